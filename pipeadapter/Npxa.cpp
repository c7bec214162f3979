/*
 * Implements a network layer adapter on top of named pipes. _npxaini hands the layer a table of
 * functions, and the layer calls the adapter through it. Bind turns an address list into a pipe
 * name; Connect creates a context for a call, a listen or an accept and stores it in the
 * connection, where read, write, poll and disconnect find it. An accepted connection takes over
 * the listener's pipe, and the listener gets a new instance of the same name. Handlers report
 * failure with -1 and put the details into an NlError.
 */
#include "pipeadapter/Npxa.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>

namespace dbshift::npxa {

using namespace netlayer;
namespace np = namedpipe;

namespace {

// ------------------------------------------------------------------ trace --

class Trace {
 public:
  // Whether tracing is on is decided once, here, so a routine that writes its entry line also
  // writes its exit line even if the switch changes in between. A null global turns tracing off.
  Trace(NlGlobal* global, const char* routine)
      : global_(global), routine_(routine),
        on_(global != nullptr && nlTraceOn(global->trace)) {
    if (on_) Line("entry");
  }
  ~Trace() {
    if (on_) Line("exit");
  }
  // A copy would write a second exit line for the same routine.
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // The attribute counts the hidden object pointer as argument 1, so the format is 2 and its
  // values start at 3.
  void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!on_) return;
    va_list args;
    va_start(args, format);
    nldtr1v(global_->traceId, global_->trace, routine_, format, args);
    va_end(args);
  }

 private:
  void Line(const char* text) { nldtr1(global_->traceId, global_->trace, routine_, "%s", text); }
  NlGlobal* global_;
  const char* routine_;
  bool on_;
};

// ----------------------------------------------------------------- errors --

void SetTransport(NlError* err, uint32_t number) {
  // Callers may pass no error record, which makes this a no-op. Otherwise old system error values
  // are cleared, so they cannot be taken for part of the new error.
  if (err == nullptr) return;
  err->transport = number;
  err->os = 0;
  err->second = 0;
}

// Records Windows error `e` of operation `op`: 1 connect or accept, 3 create
// a pipe, 5 read, 6 write, 7 change pipe mode, 9 poll, 14 end of data.
void RecordError(NlGlobal* global, NlError* err, np::HANDLE pipe, np::DWORD e, int op) {
  if (err == nullptr) return;
  // The record keeps the low 16 bits of the system error.
  err->os = static_cast<uint16_t>(e);
  err->second = 0;
  if (op == 1 && (e == np::ERROR_FILE_NOT_FOUND || e == np::ERROR_PATH_NOT_FOUND)) {
    err->transport = kErrNoSuchPipe;
  } else if ((op == 5 || op == 9) && e == np::ERROR_NO_DATA) {
    // Returns ahead of the trace below, so a closing pipe leaves no error line.
    err->transport = kErrClosing;
    return;
  } else if (op == 14) {
    err->transport = kErrEndOfFile;
  } else if (err->transport == 0) {
    // A transport number that is already set is kept, and just the system error is replaced. The
    // more specific cases above overwrite it.
    err->transport = kErrOther;
  }
  Trace trace(global, "ntn2err");
  trace("error: handle=%d, op=%d, nt[0]=%d, nt[1]=%d", static_cast<int>(pipe), op,
        static_cast<int>(e), 0);
}

// ---------------------------------------------------------------- context --

NlOpTable MakeOps();
// MakeOps is declared ahead because CreateContext copies this table, while the functions it lists
// are defined further down.
const NlOpTable g_ops = MakeOps();

void FreeContext(Context* ctx) {
  if (ctx == nullptr) return;
  // The flag lies inside the context, so it has to be read before the destructor ends the object's
  // life.
  bool fromBase40 = ctx->fromBase40 != 0;
  ctx->~Context();
  if (fromBase40) {
    Base40Free(ctx);
  } else {
    std::free(ctx);
  }
}

// Creates a zero-filled context for `conn` from `addr`; -1 with the error
// record filled on failure.
Context* CreateContext(const NlAddress* addr, uint16_t options, NlConnection* conn, NlError* err) {
  // Bits outside 0xE1 are a bad operation. Of the bits inside it just the lowest is supported, so
  // 0 and 1 pass, 0x02 is a bad operation and 0x20 is unsupported.
  if (options & ~0xE1) {
    SetTransport(err, kErrBadOperation);
    return nullptr;
  }
  if (options > 1) {
    SetTransport(err, kErrUnsupported);
    return nullptr;
  }
  if (addr == nullptr || addr->global == nullptr || conn == nullptr) {
    SetTransport(err, kErrAddress);
    return nullptr;
  }
  // The switch may change while a context lives; the block remembers where
  // it came from so it goes back to the same heap.
  bool fromBase40 = g_base40AllocSwitch != 0;
  void* block = fromBase40 ? Base40Allocate(sizeof(Context)) : std::malloc(sizeof(Context));
  if (block == nullptr) {
    SetTransport(err, kErrMemory);
    return nullptr;
  }
  std::memset(block, 0, sizeof(Context));
  // Placement new starts the object's life in the raw block; FreeContext therefore has to call the
  // destructor itself before it returns the block.
  auto* ctx = new (block) Context{};
  ctx->fromBase40 = fromBase40 ? 1 : 0;
  ctx->header.global = addr->global;
  ctx->header.oneA = 1;
  ctx->header.oneB = 1;
  ctx->header.options = options;
  // The context works on its own copies of the address, so changes the caller makes to its
  // NlAddress afterwards do not reach it.
  ctx->address = *addr;
  ctx->address2 = *addr;
  ctx->address2.connNameLength = 0;
  // Each context carries its own table, and newOps later points at this one. Such a pointer is
  // valid until FreeContext.
  ctx->ops = g_ops;
  ctx->pipe = np::INVALID_HANDLE_VALUE;
  // The connection refers to the context from here on. A caller that fails later must reset this
  // pointer before it frees the context, or the connection would keep a dangling one.
  conn->context = ctx;
  return ctx;
}

// The connection is named after its handle in decimal, so handle 12 gives "12". A failed snprintf
// returns a negative number, which becomes an empty name.
void NameByHandle(Context* ctx) {
  int n = std::snprintf(ctx->address.connName, sizeof ctx->address.connName, "%d",
                        static_cast<int>(ctx->pipe));
  ctx->address.connNameLength = static_cast<uint32_t>(std::max(n, 0));
}

// InfoQuery passes false for connecting and so leaves the field "one" as it was. The second
// address is the same as the first without the connection name.
void WriteInfo(Context* ctx, NlInfo* info, bool connecting) {
  info->magic1024 = 1024;
  if (connecting) info->one = 1;
  info->magic776 = 776;
  info->address = ctx->address;
  info->address2 = ctx->address;
  info->address2.connNameLength = 0;
  ctx->header.infoTag = 776;
  ctx->header.two = 2;
}

std::string PipeName(const NlAddress& addr) {
  // The stored name has no closing zero, so its length decides where it ends; the cap keeps a
  // wrong length from reading past the field.
  return std::string(addr.pipeName, std::min<std::size_t>(addr.pipeNameLength, kPipeNameMax));
}

// A pipe can only be created on this machine: "\\server\pipe\x" becomes
// "\\.\pipe\x"; clients keep the network form.
std::string LocalName(const std::string& name) {
  // The lower-case copy is used just for the search, so the result keeps its spelling:
  // "\\srv\PIPE\Ab" becomes "\\.\PIPE\Ab". A name without a pipe part comes back unchanged.
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = lower.find("\\pipe\\");
  if (at == std::string::npos) return name;
  return "\\\\." + name.substr(at);
}

constexpr np::DWORD kOpenMode = 0xC0000003u;  // duplex, overlapped, write-through

// Every account may connect, read and write; none may change the pipe's
// security. Null when that cannot be built (the pipe then gets the default).
struct Security {
  np::SECURITY_DESCRIPTOR sd{};
  np::ACL acl{np::PIPE_EVERYONE_CONNECT};
  np::SECURITY_ATTRIBUTES sa{};
  // The attributes point to the descriptor and the descriptor points to the access list, all
  // inside this object. It must not be copied or moved after Build and has to outlive the call
  // that uses the result.
  const np::SECURITY_ATTRIBUTES* Build() {
    if (!np::InitializeSecurityDescriptor(&sd, np::SECURITY_DESCRIPTOR_REVISION) ||
        !np::SetSecurityDescriptorDacl(&sd, np::TRUE, &acl, np::FALSE))
      return nullptr;
    sa = np::SECURITY_ATTRIBUTES{sizeof sa, &sd, np::FALSE};
    return &sa;
  }
};

// Every instance is a byte pipe: the layer's traffic is a byte stream and
// all instances of one name must share a type.
np::HANDLE CreateInstance(const std::string& localName) {
  // Stays on the stack until CreateNamedPipeA has returned, since the attributes point into it.
  // 255 is the Windows value for an unlimited number of instances.
  Security security;
  return np::CreateNamedPipeA(localName.c_str(), kOpenMode,
                              np::PIPE_TYPE_BYTE | np::PIPE_READMODE_BYTE | np::PIPE_WAIT, 255,
                              512, 512, 0, security.Build());
}

Context* ContextOf(NlConnection* conn) {
  return conn == nullptr ? nullptr : static_cast<Context*>(conn->context);
}

// Falls back on the connection's own global when there is no context, so routines can trace even
// when called without one.
NlGlobal* GlobalOf(NlConnection* conn) {
  Context* ctx = ContextOf(conn);
  if (ctx != nullptr) return ctx->header.global;
  return conn == nullptr ? nullptr : conn->global;
}

// -------------------------------------------------------------- slot 1, 2 --

const char* const kKeywords[] = {"SERVER:SRV:SVR", "PIPE", "PIPENAME", "KEY"};
// Keywords that an address may contain without effect on the pipe name. Colons separate the
// spellings of one keyword. Anything outside both lists makes Bind fail.
const char* const kAccepted[] = {"PROTOCOL:PRO",  "DEV:DEVICE",   "COMMUNITY",
                                 "PARTIAL:PAR",   "QUEUESIZE:QUE", "VENDOR",
                                 "SUBCOMMUNITY",  "LOCAL_LOOKUP", "PARAM:PARAMETERS"};
constexpr std::size_t kPartMax = 128;

int Bind(NlGlobal* global, NlNvList* list, NlAddress* addr, NlError* err) {
  Trace trace(global, "ntnbnd2ddr");
  if (addr == nullptr) {
    SetTransport(err, kErrAddress);
    return -1;
  }
  if (addr->protocol != nullptr && addr->protocol->name != nullptr &&
      Base40CompareN(addr->protocol->name, "ipc", 3) == 0)
    addr->protocolFlags |= kProtoIpc;

  // Filled in the order of kKeywords: server, pipe, pipe name, key. A keyword that is absent is a
  // null pointer, which the branches below rely on.
  const char* values[4];
  std::size_t lengths[4];
  if (nlnvlet(list, kKeywords, 4, values, lengths) != 0) {
    SetTransport(err, kErrAddress);
    return -1;
  }
  char stranger[21];
  if (nlnvcet(list, kKeywords, 4, kAccepted, std::size(kAccepted), stranger) != 0) {
    trace("failed to recognize: %s", stranger);
    SetTransport(err, kErrAddress);
    return -1;
  }
  // Cleared first because an address can be bound again, and a flag from the earlier binding would
  // steer Listen wrongly.
  addr->flags &= static_cast<uint8_t>(~(kAddrNoPipe | kAddrLocal));
  const char *server = values[0], *pipe = values[1], *pipeName = values[2], *key = values[3];

  std::string name;
  // A complete PIPENAME wins over the other keywords and is taken as it stands. It does not set
  // kAddrLocal, so Listen still converts it to the local form.
  if (pipeName != nullptr) {
    name.assign(pipeName, lengths[2]);
  } else if (pipe == nullptr && key == nullptr) {
    // With neither pipe nor key the binding succeeds without a name, and Listen makes one up when
    // it sees this flag.
    addr->flags |= kAddrNoPipe;
    return 0;
  } else {
    if (pipe != nullptr && lengths[1] > kPartMax) {
      trace("Pipe of length %d is longer than 128 characters.", static_cast<int>(lengths[1]));
      SetTransport(err, kErrNameTooLong);
      return -1;
    }
    if (key != nullptr && lengths[3] > kPartMax) {
      trace("Key of length %d is longer than 128 characters.", static_cast<int>(lengths[3]));
      SetTransport(err, kErrNameTooLong);
      return -1;
    }
    name = "\\\\";
    if (server != nullptr) {
      name.append(server, lengths[0]);
    } else {
      // Without a server the name is already in the local form, and the flag tells Listen to use
      // it unchanged.
      name += '.';
      addr->flags |= kAddrLocal;
    }
    name += "\\pipe\\";
    if (pipe != nullptr) name.append(pipe, lengths[1]);
    // KEY=sales alone gives "\\.\pipe\salesipc". With PIPE=p and KEY=k the last part is "pkipc".
    if (key != nullptr) {
      name.append(key, lengths[3]);
      name += "ipc";
    }
  }
  // This check has to come before the copy below, because a PIPENAME has not been measured until
  // now and the target field has a fixed size.
  if (name.size() > kPipeNameMax) {
    SetTransport(err, kErrNameTooLong);
    return -1;
  }
  std::memcpy(addr->pipeName, name.data(), name.size());
  addr->pipeNameLength = static_cast<uint32_t>(name.size());
  return 0;
}

int AddressToText(NlGlobal*, NlNvList* list, NlAddress* addr, NlError* err) {
  if (addr == nullptr) {
    SetTransport(err, kErrMemory);
    return -1;
  }
  // The full name is written under PIPENAME, the keyword that Bind takes over whole, so the text
  // leads back to the same pipe.
  const char* keys[] = {"PIPENAME"};
  std::string name = PipeName(*addr);
  const char* values[] = {name.c_str()};
  std::size_t lengths[] = {name.size()};
  if (nlnviet(list, keys, 1, values, lengths) != 0) {
    SetTransport(err, kErrMemory);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------- slot 3 kinds --

// Made-up names carry the time number; two listens within one tick would get
// the same pipe, so the number never repeats within the process.
uint32_t UniqueTimeNumber() {
  static std::atomic<uint32_t> last{0};
  uint32_t now = snltmgcs();
  uint32_t prev = last.load();
  uint32_t next;
  do {
    // With a previous number of 100, a time of 100 or 99 gives 101, and 105 is taken as it is. The
    // unsigned difference makes 99 look far ahead, which marks it as older, and lets a counter
    // that has wrapped past zero still count as newer. When another thread was faster, the
    // exchange reloads prev and the number is worked out again.
    next = (now == prev || now - prev > 0x80000000u) ? prev + 1 : now;
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

int Listen(NlAddress* addr, NlOpTable** newOps, NlConnection* conn, NlInfo* info, NlError* err) {
  Trace trace(addr != nullptr ? addr->global : nullptr, "ntnlsn");
  // The made-up name goes into the caller's address, so the caller can learn it and pass it to
  // clients. The flag stays set, so another listen on the same address gets another name.
  if (addr != nullptr && addr->global != nullptr && (addr->flags & kAddrNoPipe)) {
    char name[kPipeNameMax + 1];
    unsigned long now = UniqueTimeNumber();
    // Such names stay on this machine and carry the process number, which sets processes with the
    // same time apart: process 6699 at time 95 gives "NPXA_1A2B_5F.XAN". The other branch uses the
    // computer's name, so clients elsewhere can open the pipe.
    if (addr->protocolFlags & kProtoIpc) {
      std::snprintf(name, sizeof name, "\\\\.\\pipe\\NPXA_%X_%lX.XAN",
                    static_cast<unsigned>(getpid()), now);
    } else {
      char host[65] = ".";
      np::DWORD size = sizeof host - 1;
      // A failed call may have changed the buffer, so the dot is written again.
      if (!np::GetComputerNameA(host, &size)) std::strcpy(host, ".");
      std::snprintf(name, sizeof name, "\\\\%s\\pipe\\%lX.XAN", host, now);
    }
    std::size_t n = std::strlen(name);
    std::memcpy(addr->pipeName, name, n);
    addr->pipeNameLength = static_cast<uint32_t>(n);
    trace("nmp = %s", name);
  }
  Context* ctx = CreateContext(addr, info ? info->options : 0, conn, err);
  if (ctx == nullptr) return -1;
  std::string name = PipeName(ctx->address);
  // Just the name used for creation is made local; the context's address keeps the network form.
  if (!(ctx->address.flags & kAddrLocal)) name = LocalName(name);
  trace("creating pipe %s", name.c_str());
  np::HANDLE h = CreateInstance(name);
  if (h == np::INVALID_HANDLE_VALUE) {
    RecordError(ctx->header.global, err, h, np::GetLastError(), 3);
    // The pointer is cleared before the context goes, so a later Disconnect finds nothing to
    // close.
    conn->context = nullptr;
    FreeContext(ctx);
    return -1;
  }
  ctx->pipe = h;
  trace("listening on pipe %d", static_cast<int>(h));
  ctx->header.state |= kStateListening;
  if (info != nullptr) WriteInfo(ctx, info, true);
  if (newOps != nullptr) *newOps = &ctx->ops;
  return 0;
}

// Hands the listener's pipe, with its client, to a new context and then gives the listener a fresh
// instance. On success the caller has two usable connections.
int Accept(NlOpTable** newOps, NlConnection* conn, NlInfo* info, NlError* err) {
  Context* lctx = ContextOf(conn);
  Trace trace(GlobalOf(conn), "ntnans");
  if (lctx == nullptr || (lctx->header.state & kStateClient) || (lctx->header.options & 0x80) ||
      !(lctx->header.state & kStateListening) || conn->acceptTarget == nullptr) {
    SetTransport(err, kErrBadOperation);
    return -1;
  }
  NlGlobal* global = lctx->header.global;
  NlConnection* target = conn->acceptTarget;
  Context* nctx = CreateContext(&lctx->address, info ? info->options : 0, target, err);
  if (nctx == nullptr) return -1;
  trace("accepting connection on %s...", PipeName(lctx->address).c_str());
  // A poll may already have found the client and set this state; connecting again is then not
  // needed.
  if (!(lctx->header.state & kStateConnected)) {
    // ERROR_PIPE_CONNECTED means the client arrived before this call, which is as good as success.
    if (!np::ConnectNamedPipe(lctx->pipe, nullptr) &&
        np::GetLastError() != np::ERROR_PIPE_CONNECTED) {
      np::DWORD e = np::GetLastError();
      trace("Connect Name pipe error %d...", static_cast<int>(e));
      RecordError(global, err, lctx->pipe, e, 1);
      target->context = nullptr;
      FreeContext(nctx);
      return -1;
    }
  }
  // Both contexts hold the same handle from here until the listener gets another one or is marked
  // as having none. Closing both in between would close one handle twice.
  nctx->pipe = lctx->pipe;
  nctx->header.state |= kStateConnected;
  NameByHandle(nctx);

  trace("replacing pipe handle in listen context.");
  std::string name = LocalName(PipeName(lctx->address));
  trace("Change pipename to %s", name.c_str());
  np::HANDLE next = CreateInstance(name);
  if (next == np::INVALID_HANDLE_VALUE) {
    RecordError(global, err, next, np::GetLastError(), 3);
    // The handle now belongs to the new context alone. With the listening state cleared, a later
    // accept is refused at the top instead of using an invalid pipe.
    lctx->pipe = np::INVALID_HANDLE_VALUE;
    lctx->header.state &= static_cast<uint16_t>(~(kStateListening | kStateConnected));
    // Accept fails, so nobody will disconnect the new connection: close it
    // here rather than leave its client waiting on a pipe nobody reads.
    np::CloseHandle(nctx->pipe);
    target->context = nullptr;
    FreeContext(nctx);
    return -1;
  }
  lctx->pipe = next;
  // The fresh instance has no client yet, so the next accept has to wait for one. The listening
  // state stays.
  lctx->header.state &= static_cast<uint16_t>(~kStateConnected);
  // Whatever options the caller asked for, the accepted connection runs with none, so Read marks
  // it as busy while it waits.
  nctx->header.options = 0;
  if (info != nullptr) WriteInfo(nctx, info, true);
  trace("listening on pipe %d", static_cast<int>(lctx->pipe));
  trace("connecting on pipe %d", static_cast<int>(nctx->pipe));
  if (newOps != nullptr) *newOps = &nctx->ops;
  return 0;
}

int Call(NlAddress* addr, NlOpTable** newOps, NlConnection* conn, NlInfo* info, NlError* err) {
  Trace trace(addr != nullptr ? addr->global : nullptr, "ntncall");
  Context* ctx = CreateContext(addr, info ? info->options : 0, conn, err);
  if (ctx == nullptr) return -1;
  NlGlobal* global = ctx->header.global;
  std::string name = PipeName(ctx->address);
  // Retry class 0 waits in rounds of 2, 4, 8 and 16 seconds and then gives up; class 2 goes on
  // through 32 and 64. Other classes get a limit of 0, so the first check ends the call without an
  // attempt.
  unsigned long limit = ctx->address.retryClass == 2 ? 32 : ctx->address.retryClass == 0 ? 8 : 0;
  unsigned long wait = 1;
  np::DWORD lastError = 0;
  while (true) {
    if (wait > limit) {
      trace("pipe busy past retry time - aborting...");
      // No attempt, or every wait ran out: the pipe stayed busy.
      RecordError(global, err, np::INVALID_HANDLE_VALUE, lastError, 1);
      conn->context = nullptr;
      FreeContext(ctx);
      return -1;
    }
    wait *= 2;
    np::DWORD timeout = static_cast<np::DWORD>(wait * 1000);
    while (true) {
      trace("CreateFile: trying to connect to: %s ...", name.c_str());
      np::HANDLE h = np::CreateFileA(name.c_str(), np::GENERIC_READ | np::GENERIC_WRITE,
                                     np::FILE_SHARE_READ | np::FILE_SHARE_WRITE, nullptr,
                                     np::OPEN_EXISTING, np::FILE_FLAG_WRITE_THROUGH, 0);
      if (h != np::INVALID_HANDLE_VALUE) {
        ctx->pipe = h;
        ctx->header.state |= kStateClient | kStateConnected;
        NameByHandle(ctx);
        if (info != nullptr) WriteInfo(ctx, info, true);
        trace("DosOpen returned pipe %d", static_cast<int>(h));
        if (newOps != nullptr) *newOps = &ctx->ops;
        return 0;
      }
      np::DWORD e = np::GetLastError();
      // Waiting helps just against a busy pipe. Other errors end the call at once, and a name that
      // does not exist is reported as kErrNoSuchPipe.
      if (e != np::ERROR_PIPE_BUSY) {
        RecordError(global, err, h, e, 1);
        conn->context = nullptr;
        FreeContext(ctx);
        return -1;
      }
      lastError = e;
      trace("waiting %lu seconds for open pipe...", wait);
      // When an instance becomes free, the inner loop tries again with the same timeout, since
      // another client may take it first; a round can therefore outlast its timeout. A failed wait
      // goes on to the next, longer round.
      if (!np::WaitNamedPipeA(name.c_str(), timeout)) break;
    }
  }
}

int InfoQuery(NlConnection* conn, NlInfo* info, NlError* err) {
  Context* ctx = ContextOf(conn);
  if (ctx == nullptr) {
    SetTransport(err, kErrAddress);
    return -1;
  }
  // Without an info block the values go to a local one, so the context's header is still updated.
  NlInfo scratch{};
  WriteInfo(ctx, info != nullptr ? info : &scratch, false);
  return 0;
}

int Connect(int kind, NlAddress* addr, NlOpTable** newOps, NlConnection* conn, NlInfo* info,
            NlError* err) {
  switch (kind) {
    case kConnCall:
      return Call(addr, newOps, conn, info, err);
    case kConnListen:
      return Listen(addr, newOps, conn, info, err);
    case kConnAccept:
      return Accept(newOps, conn, info, err);
    case kConnUnsupported:
      SetTransport(err, kErrUnsupported);
      return -1;
    case kConnInfo:
      return InfoQuery(conn, info, err);
    case kConnHandleLimit: {
      uint32_t count = 0;
      // For this kind the info pointer leads to a plain 32-bit count and not to an NlInfo. The
      // count is capped at 225 before 30 is added, so 10 gives 40, 1000 gives 255, and a huge
      // value cannot wrap around.
      if (info != nullptr) std::memcpy(&count, info, sizeof count);
      np::SetHandleCount(std::min<uint32_t>(count, 255 - 30) + 30);
      return 0;
    }
    default:
      SetTransport(err, kErrBadOperation);
      return -1;
  }
}

// ------------------------------------------------------- connection slots --

int Disconnect(NlConnection* conn) {
  Trace outer(GlobalOf(conn), "ntndisc");
  Context* ctx = ContextOf(conn);
  // A connection without a context counts as disconnected, so a second call does no harm.
  if (ctx == nullptr) return 0;
  Trace trace(ctx->header.global, "sntndisc");
  if (ctx->pipe != np::INVALID_HANDLE_VALUE) {
    // On Windows this waits until the other end has read what was written; closing right away
    // would discard it. A failure is traced and the pipe is closed anyway.
    if (!np::FlushFileBuffers(ctx->pipe)) {
      trace("Ignoring FlushFileBuffers return value %d for pipe %d",
            static_cast<int>(np::GetLastError()), static_cast<int>(ctx->pipe));
    }
    np::CloseHandle(ctx->pipe);
    trace("Closed pipe %ld", static_cast<long>(ctx->pipe));
  }
  conn->context = nullptr;
  // The trace objects still write their exit lines after this. They hold the global pointer
  // themselves and do not need the context.
  FreeContext(ctx);
  return 0;
}

int Write(NlConnection* conn, uint8_t* buffer, std::size_t* length) {
  Trace trace(GlobalOf(conn), "ntnwr");
  Context* ctx = ContextOf(conn);
  NlError* err = conn != nullptr ? conn->error : nullptr;
  if (ctx == nullptr || length == nullptr) {
    SetTransport(err, kErrAddress);
    return -1;
  }
  // While a marked Read is waiting on this connection, a write is refused at once with
  // ERROR_NO_DATA and a length of 0 instead of being tried.
  if (ctx->readBlocked.load()) {
    RecordError(ctx->header.global, err, ctx->pipe, np::ERROR_NO_DATA, 6);
    *length = 0;
    return -1;
  }
  std::size_t want = *length, total = 0;
  while (total < want) {
    // The pipe call takes a 32-bit count, so a larger buffer goes out in several pieces. If one
    // fails, the caller's length holds the bytes that did go out.
    np::DWORD chunk = static_cast<np::DWORD>(std::min<std::size_t>(want - total, 0x7FFFFFFF));
    np::DWORD written = 0;
    if (!np::WriteFile(ctx->pipe, buffer + total, chunk, &written, nullptr)) {
      np::DWORD e = np::GetLastError();
      trace("failed to write %d bytes", static_cast<int>(want));
      RecordError(ctx->header.global, err, ctx->pipe, e, 6);
      *length = total;
      return -1;
    }
    total += written;
    if (written == 0) std::this_thread::yield();  // non-blocking pipe with a full buffer
  }
  *length = total;
  trace("wrote %d bytes", static_cast<int>(total));
  return 0;
}

int Read(NlConnection* conn, uint8_t* buffer, std::size_t* length) {
  Trace trace(GlobalOf(conn), "ntnrd");
  Context* ctx = ContextOf(conn);
  NlError* err = conn != nullptr ? conn->error : nullptr;
  if (ctx == nullptr || length == nullptr) {
    SetTransport(err, kErrAddress);
    return -1;
  }
  // Option bit 1 turns the marking off, and writes are then tried even while a read is waiting.
  bool mark = !(ctx->header.options & 1);
  if (mark) ctx->readBlocked.store(1);
  np::DWORD got = 0;
  np::DWORD want = static_cast<np::DWORD>(std::min<std::size_t>(*length, 0x7FFFFFFF));
  bool ok = np::ReadFile(ctx->pipe, buffer, want, &got, nullptr);
  // The error is fetched before the flag, trace and record calls below, which might change it; it
  // is looked at just when the read failed.
  np::DWORD e = np::GetLastError();
  // Cleared ahead of the error exits, or a failed read would leave this connection refusing
  // writes.
  if (mark) ctx->readBlocked.store(0);
  if (!ok) {
    trace("failed to read %d bytes", static_cast<int>(want));
    RecordError(ctx->header.global, err, ctx->pipe, e, 5);
    *length = 0;
    return -1;
  }
  // A successful read of no bytes is treated as the end of the data and reported as an error. A
  // shorter read than asked for is success, and the caller has to look at the length.
  if (got == 0) {
    RecordError(ctx->header.global, err, ctx->pipe, 0, 14);
    *length = 0;
    return -1;
  }
  *length = got;
  trace("read in %d bytes", static_cast<int>(got));
  return 0;
}

bool SetMode(Context* ctx, np::DWORD mode, NlError* err) {
  if (np::SetNamedPipeHandleState(ctx->pipe, &mode, nullptr, nullptr)) return true;
  np::DWORD e = np::GetLastError();
  // A pipe that is still waiting for a client is accepted as a success here.
  if (e == np::ERROR_PIPE_LISTENING) return true;
  RecordError(ctx->header.global, err, ctx->pipe, e, 7);
  return false;
}

int Control(NlConnection* conn, int kind, uint32_t argument) {
  Context* ctx = ContextOf(conn);
  NlError* err = conn != nullptr ? conn->error : nullptr;
  switch (kind) {
    case 1:
      return 0;
    case 2:
    case 3:
      // Kind 2 makes the pipe non-blocking and kind 3 blocking, but just when the lowest bit of
      // the argument is set. Otherwise nothing is asked for, so this succeeds even without a
      // context.
      if (!(argument & 1)) return 0;
      if (ctx == nullptr) {
        SetTransport(err, kErrAddress);
        return -1;
      }
      return SetMode(ctx, kind == 2 ? np::PIPE_NOWAIT : np::PIPE_WAIT, err) ? 0 : -1;
    default:
      SetTransport(err, kErrBadOperation);
      return -1;
  }
}

int Nop(NlConnection*) { return 0; }

int Unsupported(NlConnection* conn) {
  SetTransport(conn != nullptr ? conn->error : nullptr, kErrUnsupported);
  return -1;
}

// Unlike Unsupported, this leaves the connection's error record as it was.
int FailQuietly(NlConnection*) { return -1; }

int MoreData(NlConnection* conn, intptr_t* result) {
  Trace trace(GlobalOf(conn), "ntnmoredata");
  Context* ctx = ContextOf(conn);
  if (result != nullptr) *result = 0;
  if (ctx == nullptr) return 0;
  trace("Calling PeekNamedPipe on pipe %d", static_cast<int>(ctx->pipe));
  np::DWORD available = 0;
  // Peeking leaves the bytes in the pipe. A failure is traced and looks like an empty pipe, with
  // result 0 and success returned.
  if (!np::PeekNamedPipe(ctx->pipe, nullptr, 0, nullptr, &available, nullptr)) {
    trace("Ignoring return code %d", static_cast<int>(np::GetLastError()));
  } else if (available > 0 && result != nullptr) {
    *result = 2;
  }
  return 0;
}

int Handle(NlConnection* conn, intptr_t* result) {
  Context* ctx = ContextOf(conn);
  if (result != nullptr) *result = ctx != nullptr ? ctx->pipe : np::INVALID_HANDLE_VALUE;
  return 0;
}

// ------------------------------------------------------------------- poll --

// Tests one entry; false when the test failed (an error was recorded).
bool TestEntry(NlConnection* conn, NlError* err, int* result) {
  *result = 0;
  Context* ctx = ContextOf(conn);
  if (ctx == nullptr) return true;
  NlGlobal* global = ctx->header.global;
  Trace trace(global, "ntnpeek");
  // Stands in when the caller gave no record, so the check at the end can still tell a failure
  // from success.
  NlError mine{};
  NlError* record = err != nullptr ? err : &mine;
  bool recorded = false;
  auto fail = [&](np::DWORD e, np::HANDLE h) {
    RecordError(global, record, h, e, 9);
    recorded = true;
  };
  uint8_t tests = conn->pollTests;

  if (tests & kPollIncoming) {
    // The pipe has to be non-blocking for this, or the call would wait for a client and hold up
    // the other entries. Poll switches the mode beforehand when asked to.
    np::DWORD e = np::ConnectNamedPipe(ctx->pipe, nullptr) ? np::ERROR_PIPE_CONNECTED
                                                           : np::GetLastError();
    if (e == np::ERROR_PIPE_CONNECTED) {
      *result = kPollIncoming;
      // Lets Accept skip its own wait for this client.
      ctx->header.state |= kStateConnected;
    } else if (e == np::ERROR_PIPE_LISTENING) {
      // nobody yet
    } else if (e == np::ERROR_NO_DATA || e == np::ERROR_BROKEN_PIPE) {
      trace("Client broke pipe %d - establishing pipe again.", static_cast<int>(ctx->pipe));
      // The client came and left before it was accepted. This instance is of no more use, so a new
      // one of the same name takes its place.
      np::DisconnectNamedPipe(ctx->pipe);
      np::CloseHandle(ctx->pipe);
      ctx->header.state &= static_cast<uint16_t>(~kStateConnected);
      std::string name = LocalName(PipeName(ctx->address));
      trace("Creating pipe %s", name.c_str());
      ctx->pipe = CreateInstance(name);
      if (ctx->pipe == np::INVALID_HANDLE_VALUE) {
        ctx->header.state &= static_cast<uint16_t>(~kStateListening);
        fail(np::GetLastError(), ctx->pipe);
      } else {
        // New instances are created blocking, and the next poll would hang on this one. The entry
        // still counts as failed for this round, although the listener is ready for clients again.
        np::DWORD nowait = np::PIPE_NOWAIT;
        np::SetNamedPipeHandleState(ctx->pipe, &nowait, nullptr, nullptr);
        trace("Failed to connect to pipe %d when testing for connection requests.",
              static_cast<int>(ctx->pipe));
        fail(e, ctx->pipe);
      }
    } else {
      trace("Failed to connect to pipe %d when testing for connection requests.",
            static_cast<int>(ctx->pipe));
      fail(e, ctx->pipe);
    }
  }
  // An entry that asks for no known test is checked for data as well.
  if ((tests & kPollReadable) || !(tests & (kPollWritable | kPollReadable | kPollIncoming))) {
    np::DWORD available = 0;
    if (np::PeekNamedPipe(ctx->pipe, nullptr, 0, nullptr, &available, nullptr)) {
      if (available > 0) *result = kPollReadable;
    } else if (np::GetLastError() == np::ERROR_BROKEN_PIPE) {
      *result = kPollReadable;  // the next read reports the end
    } else {
      np::DWORD e = np::GetLastError();
      trace("Failed to peek into pipe %d when testing for incoming data.",
            static_cast<int>(ctx->pipe));
      fail(e, ctx->pipe);
    }
  }
  // A writable test succeeds without asking the pipe. The result holds one value, so this replaces
  // a readable one.
  if (tests & kPollWritable) *result = kPollWritable;
  return !(recorded && record->os != 0);
}

template <typename F>
void ForModeSwitched(NlPollDescriptor* pd, F f) {
  // Just the first two of the four lists that Poll tests are switched, and there just entries
  // waiting for clients whose option bit 1 is clear.
  for (int l = 0; l < 2; ++l) {
    if (pd->lists[l] == nullptr) continue;
    for (uint32_t i = 0; i < pd->counts[l]; ++i) {
      NlConnection* conn = pd->lists[l][i];
      Context* ctx = ContextOf(conn);
      if (ctx == nullptr || !(conn->pollTests & kPollIncoming) || (ctx->header.options & 1))
        continue;
      f(ctx);
    }
  }
}

void SwitchModes(NlPollDescriptor* pd, np::DWORD mode, NlError* err) {
  ForModeSwitched(pd, [&](Context* ctx) {
    if (np::SetNamedPipeHandleState(ctx->pipe, &mode, nullptr, nullptr)) return;
    np::DWORD e = np::GetLastError();
    // Both errors describe a pipe with or without a client and are no reason to report a failed
    // switch.
    if (e != np::ERROR_PIPE_CONNECTED && e != np::ERROR_PIPE_LISTENING)
      RecordError(ctx->header.global, err, ctx->pipe, e, 7);
  });
}

int Poll(NlGlobal* global, NlPollDescriptor* pd, int32_t timeout, NlError* err) {
  Trace trace(global, "ntnpoll");
  if (pd == nullptr) return 0;
  // Must come before the first pass, because testing a blocking listener would wait for a client.
  if (pd->options & kPollOptNonBlocking) SwitchModes(pd, np::PIPE_NOWAIT, err);
  int rc = 0;
  if (pd->options & kPollOptPoll) {
    uint32_t start = snltmgcs();
    // One timeout unit is 100 units of nltmdif, so 5 gives 500. The 64-bit product cannot
    // overflow. A timeout of 0 means one pass, and -1 no time limit.
    const int64_t limit = static_cast<int64_t>(timeout) * 100;
    for (long pass = 1;; ++pass) {
      uint32_t ready = 0;
      bool failed = false;
      for (int l = 0; l < 4 && !failed; ++l) {
        if (pd->lists[l] == nullptr) continue;
        for (uint32_t i = 0; i < pd->counts[l]; ++i) {
          NlConnection* conn = pd->lists[l][i];
          if (conn == nullptr) continue;
          int result = 0;
          failed = !TestEntry(conn, err, &result);
          conn->pollResult = static_cast<uint8_t>(result);
          if (result != 0) ++ready;
          // The entries after a failed one are not tested in this pass and keep their old results.
          if (failed) break;
        }
      }
      // Added to what is there, so a caller that wants the count of this call has to reset it
      // first.
      pd->ready += ready;
      if (failed) {
        rc = -1;
        break;
      }
      // An error record that already holds a transport number ends the loop after one pass, so a
      // caller that wants to wait must pass a cleared one.
      if (timeout == 0 || ready > 0 || (err != nullptr && err->transport != 0) ||
          (timeout != -1 && static_cast<int64_t>(nltmdif(start)) >= limit))
        break;
      // The first 100 passes just give up the processor, up to pass 1000 they sleep 10 ms and
      // later 30 ms. Short waits are thus answered quickly and long ones cost little.
      np::Sleep(pass <= 100 ? 0 : pass <= 1000 ? 10 : 30);
    }
  }
  // Also after a failed pass: a listening pipe left non-blocking would make
  // the next accept fail.
  if (pd->options & kPollOptBlockingAfter) SwitchModes(pd, np::PIPE_WAIT, err);
  return rc;
}

NlOpTable MakeOps() {
  // Starts out empty, so a slot that is not assigned below stays null. Several slots share the
  // same read and write functions.
  NlOpTable ops{};
  ops.bind = Bind;
  ops.addressToText = AddressToText;
  ops.connect = Connect;
  ops.disconnect = Disconnect;
  ops.write = Write;
  ops.read = Read;
  ops.control = Control;
  ops.nop = Nop;
  ops.unsupported9 = Unsupported;
  ops.moreData = MoreData;
  ops.poll = Poll;
  for (auto& slot : ops.unsupported12_17) slot = Unsupported;
  ops.unsupported18 = FailQuietly;
  ops.handle = Handle;
  ops.write20 = Write;
  ops.read21 = Read;
  ops.write22 = Write;
  ops.read23 = Read;
  for (auto& slot : ops.unsupported24_25) slot = Unsupported;
  return ops;
}

}  // namespace
}  // namespace dbshift::npxa

// Entry point with C linkage and default visibility, so it can be looked up by this plain name in
// the shared library. It fills the caller's record with the function table, the description and
// the banner built from it.
extern "C" __attribute__((visibility("default"))) int _npxaini(
    void*, dbshift::netlayer::NlAdapterRecord* record) {
  using namespace dbshift;
  if (record == nullptr) return -1;
  record->ops = npxa::g_ops;
  record->description = npxa::kDescription;
  record->descriptionLength = static_cast<uint32_t>(std::strlen(npxa::kDescription));
  netlayer::nlbamsg(0x8004000, record->description, record->descriptionLength, record->banner,
                    sizeof record->banner, &record->bannerLength);
  // The result is what SetHandleCount returns and not a zero for success; -1 above stands for a
  // missing record.
  return static_cast<int>(namedpipe::SetHandleCount(255));
}
