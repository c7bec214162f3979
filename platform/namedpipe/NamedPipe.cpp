/*
 * Provides the Win32 named pipe calls on top of Unix domain sockets. A pipe name maps to a socket
 * file plus a lock file; all server instances of one name in a process share a Listener, and each
 * handle stands for a Pipe that holds one connection. The listen backlog is adjusted to the number
 * of free instances, so clients see a busy pipe as they would on Windows. Locks are taken in the
 * order registry, listener, pipe; the handle table's mutex is not held together with them.
 */
#include "platform/namedpipe/NamedPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace dbshift::namedpipe {

namespace {

// Kept per thread, as on Windows. Several calls leave it untouched when they succeed, so it should
// be read only after a failure or where a function sets it explicitly.
thread_local DWORD t_lastError = ERROR_SUCCESS;
std::atomic<unsigned> g_divisor{1};
std::atomic<void (*)(DWORD)> g_sleepObserver{nullptr};

// Sets the error and returns FALSE in one expression. ConnectNamedPipe also uses it for outcomes
// that are no real failure, such as a client that is already connected.
BOOL Fail(DWORD error) {
  t_lastError = error;
  return FALSE;
}

HANDLE FailHandle(DWORD error) {
  t_lastError = error;
  return INVALID_HANDLE_VALUE;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string HostName() {
  char host[256] = {};
  // One byte less than the buffer is offered, so a name that gets truncated still ends in the zero
  // byte from the initialisation.
  if (gethostname(host, sizeof host - 1) != 0) return "localhost";
  return host;
}

std::string ShortHostUpper() {
  std::string host = HostName();
  // Cuts the domain, so "db01.lan" becomes "DB01"; without a dot, find returns npos and the whole
  // name is kept.
  host = host.substr(0, host.find('.'));
  for (char& c : host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (host.size() > MAX_COMPUTERNAME_LENGTH) host.resize(MAX_COMPUTERNAME_LENGTH);
  return host;
}

bool IsLocalServer(std::string_view server) {
  if (server == "." || EqualNoCase(server, "localhost")) return true;
  std::string host = HostName();
  // Accepts the full name, the part before the first dot and the form GetComputerNameA reports.
  // The last one differs when the short name exceeds the length limit and has been cut.
  return EqualNoCase(server, host) || EqualNoCase(server, host.substr(0, host.find('.'))) ||
         EqualNoCase(server, ShortHostUpper());
}

std::string PipeDir() {
  const char* dir = std::getenv("DBSHIFT_PIPE_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp/.dbshift-pipes";
}

struct MappedName {
  std::string path;  // the socket
  std::string lock;  // held by the process that owns the socket
};

// One byte of sun_path is reserved for the terminating zero, which the later memcpy of size() + 1
// bytes relies on.
constexpr std::size_t kSunPathMax = sizeof(sockaddr_un::sun_path) - 1;

// Maps "\\server\pipe\name" to its socket; ERROR_FILE_NOT_FOUND for another
// machine, ERROR_INVALID_NAME for anything that is not a pipe name.
DWORD MapName(const char* name, MappedName* out) {
  // Nothing is created here; the function only checks and converts. For example "\\.\pipe\My Pipe"
  // gives the socket "np-my%20pipe" and the lock "lk-my%20pipe" in the pipe folder.
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  std::string_view text(name);
  if (text.size() < 2 || text[0] != '\\' || text[1] != '\\') return ERROR_INVALID_NAME;
  text.remove_prefix(2);
  std::size_t slash = text.find('\\');
  if (slash == std::string_view::npos || slash == 0) return ERROR_INVALID_NAME;
  std::string_view server = text.substr(0, slash);
  std::string_view rest = text.substr(slash + 1);
  if (rest.size() < 5 || !EqualNoCase(rest.substr(0, 5), "pipe\\")) return ERROR_INVALID_NAME;
  std::string_view pipe = rest.substr(5);
  if (pipe.empty() || pipe.size() > 256 || pipe.find('\\') != std::string_view::npos)
    return ERROR_INVALID_NAME;
  if (!IsLocalServer(server)) return ERROR_FILE_NOT_FOUND;

  // Readable file names where possible; anything else is escaped, and a name
  // too long for a socket address is replaced by its hash.
  std::string lower, encoded;
  // Pipe names ignore case on Windows but file names here do not, so the lower-case form decides
  // the path. The hash below uses it as well.
  for (char c : pipe) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (unsigned char c : lower) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  std::string dir = PipeDir();
  std::string file = "np-" + encoded;
  // The added 1 is the slash between folder and file. Escaping can triple the length of a
  // character, so even a name well below the 256 limit may end up here.
  if (dir.size() + 1 + file.size() > kSunPathMax) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : lower) hash = (hash ^ c) * 1099511628211ull;
    char hex[24];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    file = std::string("nh-") + hex;
    // The hashed name has a fixed length, so if it does not fit either, the folder's own path is
    // too long and no pipe name can work.
    if (dir.size() + 1 + file.size() > kSunPathMax) return ERROR_FILENAME_EXCED_RANGE;
  }
  out->path = dir + "/" + file;
  // Drops the three-character prefix and marks hashed names with ".h"; otherwise a pipe literally
  // named like the hex digits of a hash would share its lock with the hashed pipe.
  out->lock = dir + "/lk-" + file.substr(3) + (file[1] == 'h' ? ".h" : "");
  return ERROR_SUCCESS;
}

// The pipe folder is shared by every account, like /tmp/.X11-unix: it must be
// a real directory owned by root or by us and, when others may write in it,
// carry the sticky bit so nobody removes another's pipes.
DWORD EnsurePipeDir() {
  std::string dir = PipeDir();
  struct stat st {};
  // Uses lstat so that a symbolic link is seen as a link and refused by the directory check below
  // instead of being followed.
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return ERROR_ACCESS_DENIED;
    if (mkdir(dir.c_str(), 01777) == 0) {
      // The mode given to mkdir is reduced by the umask, so the full mode with the sticky bit is
      // set again explicitly.
      chmod(dir.c_str(), 01777);
    } else if (errno != EEXIST) {
      return ERROR_PATH_NOT_FOUND;
    }
    // Looks again in both cases, since with EEXIST another process created the folder in between
    // and its owner and mode still have to pass the checks.
    if (lstat(dir.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
  }
  if (!S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return ERROR_ACCESS_DENIED;
  if ((st.st_mode & (S_IWOTH | S_IWGRP)) && !(st.st_mode & S_ISVTX)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Tells whether the other end has hung up and everything it sent has been read. With unread bytes
// left the answer is false, so that the reader can still fetch them.
bool PeerGone(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (!(p.revents & (POLLHUP | POLLRDHUP | POLLERR))) return false;
  int pending = 0;
  if (ioctl(fd, FIONREAD, &pending) != 0) return true;
  return pending == 0;
}

// The listening socket of one pipe name, shared by the registry and by every server Pipe of that
// name. Its mutex guards the counters, the dummy connection and the retired flag; the descriptors
// stay open until the last owner lets go, so a thread that still polls fd does not see its number
// reused.
struct Listener {
  std::mutex m;
  int fd = -1;
  int lockFd = -1;
  std::string path, lockPath;
  DWORD type = PIPE_TYPE_BYTE;
  DWORD maxInstances = 1;
  int instances = 0;
  // Instances without a client. It falls when a client is accepted and rises again on disconnect,
  // and Rebalance has to run after each change while the pipe name stays alive.
  int freeInstances = 0;
  int dummy = -1;
  bool retired = false;
  // Lets a child process recognise a listener it merely inherited through fork.
  pid_t owner = getpid();

  ~Listener() {
    if (dummy >= 0) close(dummy);
    if (fd >= 0) close(fd);
    if (lockFd >= 0) close(lockFd);
  }

  // The kernel admits backlog + 1 waiting clients; with no free instance a
  // connection of our own takes the one place so clients find the pipe busy.
  void Rebalance() {
    if (retired) return;
    if (freeInstances > 0) {
      if (dummy >= 0) {
        // Our own connection is the first in the queue, because it was made when the one place was
        // empty. Accepting and closing it frees that place for a real client.
        int taken = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (taken >= 0) close(taken);
        close(dummy);
        dummy = -1;
      }
      // Calling listen again on a listening socket just changes its backlog. With 3 free instances
      // the backlog is 2, which lets 3 clients wait.
      listen(fd, freeInstances - 1);
    } else {
      listen(fd, 0);
      if (dummy < 0) {
        // Non-blocking, because this runs with the listener's mutex held: when a client already
        // fills the queue, connect must fail at once instead of waiting.
        int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (c >= 0 && connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
          dummy = c;
        } else if (c >= 0) {
          close(c);  // a client got in first; the next instance serves it
        }
      }
    }
  }

  // Last instance gone: the name disappears now, the socket when nobody
  // waits on it any more.
  void Retire() {
    // Called with the listener's mutex held. The files go before the lock is released, so a new
    // owner cannot have its fresh files deleted here; the shutdown then wakes threads that poll
    // the listening socket, and they find the flag set.
    retired = true;
    unlink(path.c_str());
    unlink(lockPath.c_str());
    if (lockFd >= 0) {
      close(lockFd);
      lockFd = -1;
    }
    shutdown(fd, SHUT_RDWR);
  }
};

// What a handle refers to: a server instance or the client end. The mutex guards fd, connected and
// closed, while nowait is atomic because reads and writes look at it without the lock.
struct Pipe {
  bool server = false;
  std::shared_ptr<Listener> listener;
  std::mutex m;
  int fd = -1;
  bool connected = false;
  bool closed = false;
  std::atomic<bool> nowait{false};
  // An eventfd that CloseHandle signals to wake a thread blocked in ConnectNamedPipe; client ends
  // have none and keep -1.
  int cancel = -1;
  std::vector<int> retiredFds;  // closed with the object: another thread may still use them

  ~Pipe() {
    if (fd >= 0) close(fd);
    for (int r : retiredFds) close(r);
    if (cancel >= 0) close(cancel);
  }
  // The caller holds the mutex. The shutdown makes a blocked recv or send in another thread
  // return, but the descriptor is kept open until the object dies; closing it now could let an
  // unrelated file take the same number while that thread still uses it.
  void DropConnection() {
    if (fd >= 0) {
      shutdown(fd, SHUT_RDWR);
      retiredFds.push_back(fd);
      fd = -1;
    }
    connected = false;
  }
};

std::mutex g_tableMutex;
std::unordered_map<HANDLE, std::shared_ptr<Pipe>> g_table;
// Handles go up in steps of 4 (0x100, 0x104 and so on) and are not handed out again after a close,
// so a stale handle fails the lookup instead of reaching another pipe.
HANDLE g_nextHandle = 0x100;

std::mutex g_listenersMutex;
std::unordered_map<std::string, std::shared_ptr<Listener>> g_listeners;

HANDLE Register(std::shared_ptr<Pipe> pipe) {
  std::lock_guard lock(g_tableMutex);
  HANDLE h = g_nextHandle;
  g_nextHandle += 4;
  g_table.emplace(h, std::move(pipe));
  return h;
}

// Hands out shared ownership, so the Pipe outlives a CloseHandle on another thread for as long as
// a call is working with it.
std::shared_ptr<Pipe> Lookup(HANDLE h) {
  std::lock_guard lock(g_tableMutex);
  auto it = g_table.find(h);
  return it == g_table.end() ? nullptr : it->second;
}

// The connected socket of a pipe, or the reason there is none.
int ConnectedFd(Pipe& p, DWORD* error) {
  // The lock ends with this function although the descriptor is used afterwards. That works
  // because DropConnection does not close it, provided the caller keeps its shared_ptr to the
  // pipe.
  std::lock_guard lock(p.m);
  if (p.connected) return p.fd;
  *error = p.server ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED;
  return -1;
}

// Takes the ownership lock of a name; fails when another process holds it.
DWORD TakeLock(const std::string& lockPath, int* out) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return ERROR_ACCESS_DENIED;
    }
    // The lock counts only if the path still names the file that was locked. If the previous owner
    // unlinked it between our open and flock, a third process could lock a new file of the same
    // name, and both would believe they own the pipe.
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && stat(lockPath.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      *out = fd;
      return ERROR_SUCCESS;
    }
    close(fd);  // the previous owner removed it meanwhile; take the new one
  }
  return ERROR_ACCESS_DENIED;
}

DWORD OpenListener(const MappedName& name, DWORD type, DWORD maxInstances, mode_t mode,
                   std::shared_ptr<Listener>* out) {
  if (DWORD e = EnsurePipeDir()) return e;
  auto l = std::make_shared<Listener>();
  l->path = name.path;
  l->lockPath = name.lock;
  l->type = type;
  l->maxInstances = maxInstances;
  if (DWORD e = TakeLock(name.lock, &l->lockFd)) return e;
  unlink(name.path.c_str());  // left by an owner that died; we hold the lock now
  l->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (l->fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.path.c_str(), name.path.size() + 1);
  // The order matters: bind creates the file with a mode cut by the umask, chmod sets the intended
  // one, and clients are refused until listen, so none gets in under the wrong mode.
  if (bind(l->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(name.path.c_str(), mode) != 0 || listen(l->fd, 0) != 0) {
    unlink(name.path.c_str());
    unlink(name.lock.c_str());
    return ERROR_ACCESS_DENIED;
  }
  *out = std::move(l);
  return ERROR_SUCCESS;
}

// Keeps the connection that a successful WaitNamedPipeA made, so the CreateFileA that follows on
// the same thread takes it over instead of competing for the instance again.
struct Stash {
  std::string path;
  int fd = -1;
  void Drop() {
    if (fd >= 0) close(fd);
    fd = -1;
    path.clear();
  }
  ~Stash() { Drop(); }
};
thread_local Stash t_stash;

DWORD ConnectErrno(int err) {
  switch (err) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EAGAIN:
      // A non-blocking connect to a Unix socket reports EAGAIN when the backlog is full, which
      // here means that no instance is free.
      return ERROR_PIPE_BUSY;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_FILE_NOT_FOUND;
  }
}

void SleepScaled(DWORD milliseconds) {
  unsigned divisor = std::max(1u, g_divisor.load());
  // Converts to microseconds in 64 bits before dividing, so short waits keep their fraction: 5 ms
  // with a divisor of 10 becomes 500 microseconds.
  std::this_thread::sleep_for(std::chrono::microseconds(
      static_cast<int64_t>(milliseconds) * 1000 / divisor));
}

}  // namespace

BOOL InitializeSecurityDescriptor(SECURITY_DESCRIPTOR* sd, DWORD revision) {
  if (sd == nullptr || revision != SECURITY_DESCRIPTOR_REVISION)
    return Fail(ERROR_INVALID_PARAMETER);
  *sd = SECURITY_DESCRIPTOR{revision, FALSE, 0};
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(SECURITY_DESCRIPTOR* sd, BOOL present, const ACL* acl, BOOL) {
  if (sd == nullptr || sd->revision != SECURITY_DESCRIPTOR_REVISION)
    return Fail(ERROR_INVALID_PARAMETER);
  sd->daclPresent = present;
  // Three cases: no access list gives no rights, a present but null list gives everyone full
  // rights, and a real list gives what it grants.
  sd->everyoneAccess = !present ? 0 : acl == nullptr ? 0xFFFFFFFFu : acl->everyoneAccess;
  return TRUE;
}

HANDLE CreateNamedPipeA(const char* name, DWORD, DWORD pipeMode, DWORD maxInstances, DWORD,
                        DWORD, DWORD, const SECURITY_ATTRIBUTES* security) {
  MappedName mapped;
  // The mapping reports a foreign server as not found, which suits clients; for a server it is an
  // invalid name, as a pipe can be created only on this machine.
  if (DWORD e = MapName(name, &mapped))
    return FailHandle(e == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_NAME : e);
  if (maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES)
    return FailHandle(ERROR_INVALID_PARAMETER);
  DWORD type = pipeMode & PIPE_TYPE_MESSAGE;
  if ((pipeMode & PIPE_READMODE_MESSAGE) && type != PIPE_TYPE_MESSAGE)
    return FailHandle(ERROR_INVALID_PARAMETER);
  mode_t mode = 0600;
  if (security != nullptr && security->lpSecurityDescriptor != nullptr) {
    auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(security->lpSecurityDescriptor);
    // Other accounts may connect only if all bits of the connect right are granted; a partial
    // grant leaves the socket to its owner.
    if (sd->daclPresent && (sd->everyoneAccess & PIPE_EVERYONE_CONNECT) == PIPE_EVERYONE_CONNECT)
      mode = 0666;
  }

  auto pipe = std::make_shared<Pipe>();
  pipe->server = true;
  pipe->nowait = (pipeMode & PIPE_NOWAIT) != 0;
  pipe->cancel = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (pipe->cancel < 0) return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
  {
    std::lock_guard registry(g_listenersMutex);
    // The subscript inserts an empty entry for a new name, which is why the failure path below
    // erases it again. The registry lock stays held until the instance is counted, so a concurrent
    // close cannot retire the listener in between.
    std::shared_ptr<Listener>& l = g_listeners[mapped.path];
    if (l && l->owner != getpid()) l.reset();  // inherited through fork: the parent's
    if (l) {
      std::lock_guard lock(l->m);
      // The limit and type were fixed by the call that created the first instance; the limit and
      // the access mode of later calls are not applied.
      if (static_cast<DWORD>(l->instances) >= l->maxInstances) return FailHandle(ERROR_PIPE_BUSY);
      if (l->type != type) return FailHandle(ERROR_ACCESS_DENIED);
    } else if (DWORD e = OpenListener(mapped, type, maxInstances, mode, &l)) {
      g_listeners.erase(mapped.path);
      return FailHandle(e);
    }
    std::lock_guard lock(l->m);
    ++l->instances;
    ++l->freeInstances;
    l->Rebalance();
    pipe->listener = l;
  }
  t_lastError = ERROR_SUCCESS;
  return Register(std::move(pipe));
}

BOOL ConnectNamedPipe(HANDLE h, void*) {
  auto p = Lookup(h);
  if (!p) return Fail(ERROR_INVALID_HANDLE);
  if (!p->server) return Fail(ERROR_INVALID_FUNCTION);
  Listener& l = *p->listener;
  {
    std::lock_guard ll(l.m);
    std::lock_guard pl(p->m);
    if (p->closed) return Fail(ERROR_INVALID_HANDLE);
    // A client that has left still occupies the instance until DisconnectNamedPipe is called; the
    // error tells the two situations apart.
    if (p->connected) return Fail(PeerGone(p->fd) ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED);
    // Takes a client that connected before this call. As on Windows, this is reported as FALSE
    // with ERROR_PIPE_CONNECTED, which callers must treat as a usable connection.
    int c = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      p->fd = c;
      p->connected = true;
      --l.freeInstances;
      l.Rebalance();
      if (p->nowait && PeerGone(c)) return Fail(ERROR_NO_DATA);
      return Fail(ERROR_PIPE_CONNECTED);
    }
    if (p->nowait) return Fail(ERROR_PIPE_LISTENING);
  }
  while (true) {
    // Waits without any lock, so other threads can close or disconnect meanwhile. The array is
    // rebuilt on every pass, which leaves revents at zero if a signal interrupts poll.
    pollfd fds[2] = {{l.fd, POLLIN, 0}, {p->cancel, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return Fail(ERROR_OPERATION_ABORTED);
    if (fds[1].revents & POLLIN) return Fail(ERROR_OPERATION_ABORTED);
    std::lock_guard ll(l.m);
    std::lock_guard pl(p->m);
    // The state may have changed during the wait, so it is checked again under the locks before a
    // client is accepted.
    if (p->closed || l.retired) return Fail(ERROR_OPERATION_ABORTED);
    int c = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    // Several instances can wake up for one client. The listening socket is non-blocking, so those
    // that lose get no connection here and go back to waiting.
    if (c >= 0) {
      p->fd = c;
      p->connected = true;
      --l.freeInstances;
      l.Rebalance();
      t_lastError = ERROR_SUCCESS;
      return TRUE;
    }
  }
}

BOOL DisconnectNamedPipe(HANDLE h) {
  auto p = Lookup(h);
  if (!p) return Fail(ERROR_INVALID_HANDLE);
  if (!p->server) return Fail(ERROR_INVALID_FUNCTION);
  Listener& l = *p->listener;
  std::lock_guard ll(l.m);
  std::lock_guard pl(p->m);
  // Only the connection is dropped; the handle stays valid and can wait for its next client.
  // Without a client there is nothing to do, and counting the instance as free twice would upset
  // the backlog.
  if (p->connected) {
    p->DropConnection();
    ++l.freeInstances;
    l.Rebalance();
  }
  return TRUE;
}

HANDLE CreateFileA(const char* name, DWORD, DWORD, const SECURITY_ATTRIBUTES*, DWORD, DWORD,
                   HANDLE) {
  MappedName mapped;
  if (DWORD e = MapName(name, &mapped)) return FailHandle(e);
  int fd = -1;
  if (t_stash.fd >= 0 && t_stash.path == mapped.path) {
    fd = t_stash.fd;
    // Ownership moves to the new pipe, so the stash must forget the descriptor before Drop, which
    // would otherwise close it.
    t_stash.fd = -1;
    t_stash.Drop();
  } else {
    t_stash.Drop();
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, mapped.path.c_str(), mapped.path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      DWORD e = ConnectErrno(errno);
      close(fd);
      return FailHandle(e);
    }
    // Only the connect had to be non-blocking, to report a busy pipe at once. Reads and writes
    // rely on a blocking socket and ask for MSG_DONTWAIT where needed.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  auto pipe = std::make_shared<Pipe>();
  pipe->fd = fd;
  pipe->connected = true;
  t_lastError = ERROR_SUCCESS;
  return Register(std::move(pipe));
}

BOOL WaitNamedPipeA(const char* name, DWORD timeOut) {
  MappedName mapped;
  if (DWORD e = MapName(name, &mapped)) return Fail(e);
  // A connection left from an earlier wait would itself hold a place in the queue, possibly the
  // very one this call waits for.
  t_stash.Drop();
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  if (timeOut == NMPWAIT_USE_DEFAULT_WAIT) timeOut = 50;
  timeval tv{};
  if (timeOut != NMPWAIT_WAIT_FOREVER) {
    int64_t us = static_cast<int64_t>(timeOut) * 1000 / std::max(1u, g_divisor.load());
    // A zero timeout means no limit for SO_SNDTIMEO, so a very short wait is raised to one
    // microsecond. A wait without end uses exactly that and leaves tv at zero.
    us = std::max<int64_t>(us, 1);
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
  }
  // On a blocking Unix socket, connect waits while the backlog is full, and the send timeout
  // limits that wait. 2500 ms with a divisor of 1 gives 2 s and 500000 microseconds.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, mapped.path.c_str(), mapped.path.size() + 1);
  int rc;
  do {
    // After a signal only an endless wait is repeated; repeating a limited one would start its
    // full time again, so that case is reported as a timeout below.
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR && timeOut == NMPWAIT_WAIT_FOREVER);
  if (rc != 0) {
    int err = errno;
    close(fd);
    return Fail(err == EAGAIN || err == EINTR || err == EINPROGRESS ? ERROR_SEM_TIMEOUT
                                                                      : ConnectErrno(err));
  }
  t_stash.path = mapped.path;
  t_stash.fd = fd;
  t_lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, void*) {
  if (read != nullptr) *read = 0;
  auto p = Lookup(h);
  if (!p) return Fail(ERROR_INVALID_HANDLE);
  DWORD error = ERROR_SUCCESS;
  int fd = ConnectedFd(*p, &error);
  if (fd < 0) return Fail(error);
  ssize_t n;
  do {
    n = recv(fd, buffer, toRead, p->nowait ? MSG_DONTWAIT : 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN) return Fail(ERROR_NO_DATA);
    return Fail(ERROR_BROKEN_PIPE);
  }
  if (read != nullptr) *read = static_cast<DWORD>(n);
  t_lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD toWrite, DWORD* written, void*) {
  if (written != nullptr) *written = 0;
  auto p = Lookup(h);
  if (!p) return Fail(ERROR_INVALID_HANDLE);
  DWORD error = ERROR_SUCCESS;
  int fd = ConnectedFd(*p, &error);
  if (fd < 0) return Fail(error);
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed connection into an error code; without it SIGPIPE
    // would by default end the process.
    n = send(fd, buffer, toWrite, MSG_NOSIGNAL | (p->nowait ? MSG_DONTWAIT : 0));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN) n = 0;  // no room: a non-blocking write writes nothing
    else return Fail(ERROR_NO_DATA);
  }
  if (written != nullptr) *written = static_cast<DWORD>(n);
  t_lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE h, void* buffer, DWORD size, DWORD* read, DWORD* available,
                   DWORD* leftThisMessage) {
  if (read != nullptr) *read = 0;
  if (available != nullptr) *available = 0;
  if (leftThisMessage != nullptr) *leftThisMessage = 0;
  auto p = Lookup(h);
  if (!p) return Fail(ERROR_INVALID_HANDLE);
  DWORD error = ERROR_SUCCESS;
  int fd = ConnectedFd(*p, &error);
  if (fd < 0) return Fail(error);
  int pending = 0;
  if (ioctl(fd, FIONREAD, &pending) != 0) return Fail(ERROR_BROKEN_PIPE);
  // Bytes left by a client that has gone are still reported as available; the pipe counts as
  // broken only once they are used up.
  if (pending == 0 && PeerGone(fd)) return Fail(ERROR_BROKEN_PIPE);
  if (buffer != nullptr && size > 0 && pending > 0) {
    // MSG_PEEK leaves the data queued for the next ReadFile. The count in available covers all
    // pending bytes, even when the buffer holds fewer.
    ssize_t n = recv(fd, buffer, size, MSG_PEEK | MSG_DONTWAIT);
    if (read != nullptr && n > 0) *read = static_cast<DWORD>(n);
  }
  if (available != nullptr) *available = static_cast<DWORD>(pending);
  t_lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL SetNamedPipeHandleState(HANDLE h, const DWORD* mode, const DWORD*, const DWORD*) {
  auto p = Lookup(h);
  if (!p) return Fail(ERROR_INVALID_HANDLE);
  if (mode != nullptr) {
    if ((*mode & PIPE_READMODE_MESSAGE) && p->server &&
        p->listener->type != PIPE_TYPE_MESSAGE)
      return Fail(ERROR_INVALID_PARAMETER);
    // The wait mode is replaced on each call that passes a mode, so leaving out PIPE_NOWAIT
    // switches back to blocking.
    p->nowait = (*mode & PIPE_NOWAIT) != 0;
  }
  t_lastError = ERROR_SUCCESS;
  return TRUE;
}

// Written data already sits in the peer's socket queue and outlives a close,
// so there is nothing to wait for.
BOOL FlushFileBuffers(HANDLE h) {
  if (!Lookup(h)) return Fail(ERROR_INVALID_HANDLE);
  t_lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL CloseHandle(HANDLE h) {
  std::shared_ptr<Pipe> p;
  {
    std::lock_guard lock(g_tableMutex);
    auto it = g_table.find(h);
    if (it == g_table.end()) return Fail(ERROR_INVALID_HANDLE);
    // Once out of the table the handle is invalid for new calls, while calls already running keep
    // the object through their own reference.
    p = std::move(it->second);
    g_table.erase(it);
  }
  uint64_t one = 1;
  if (p->cancel >= 0 && write(p->cancel, &one, sizeof one) < 0) {
    // a full counter still wakes the waiter
  }
  if (p->server) {
    // The registry is locked first, so that CreateNamedPipeA cannot add an instance to a listener
    // that is about to retire.
    std::lock_guard registry(g_listenersMutex);
    Listener& l = *p->listener;
    std::lock_guard ll(l.m);
    std::lock_guard pl(p->m);
    if (p->connected) {
      p->DropConnection();
    } else {
      // A connected instance was already taken off the free count when its client was accepted, so
      // only an idle one is subtracted here.
      --l.freeInstances;
    }
    p->closed = true;
    if (--l.instances == 0) {
      l.Retire();
      auto it = g_listeners.find(l.path);
      // Erases the entry only if it still refers to this listener. The reference l remains valid
      // afterwards, because p holds a share of it.
      if (it != g_listeners.end() && it->second.get() == &l) g_listeners.erase(it);
    } else {
      l.Rebalance();
    }
  } else {
    std::lock_guard pl(p->m);
    p->DropConnection();
    p->closed = true;
  }
  t_lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL GetComputerNameA(char* buffer, DWORD* size) {
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::string name = ShortHostUpper();
  // The required size includes the terminating zero, but the size reported on success does not:
  // "DB01" needs 5 and returns 4.
  if (buffer == nullptr || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    return Fail(ERROR_BUFFER_OVERFLOW);
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

void Sleep(DWORD milliseconds) {
  // The observer gets the requested time before the divisor shortens it, so a test can check the
  // real delays while running fast.
  if (auto observer = g_sleepObserver.load()) observer(milliseconds);
  SleepScaled(milliseconds);
}

void SetSleepObserverForTesting(void (*observer)(DWORD)) { g_sleepObserver = observer; }

unsigned SetHandleCount(unsigned count) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return count;
  if (lim.rlim_cur < count) {
    // Raises only the soft limit, up to the hard one; a limit that is already high enough is not
    // lowered. It is read again because setrlimit may fail, and the result is what really applies.
    lim.rlim_cur = std::min<rlim_t>(count, lim.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lim);
    getrlimit(RLIMIT_NOFILE, &lim);
  }
  return static_cast<unsigned>(std::min<rlim_t>(lim.rlim_cur, 0x7FFFFFFF));
}

void SetWaitDivisorForTesting(unsigned divisor) { g_divisor = std::max(1u, divisor); }

const char* PipeSocketPathForTesting(const char* name) {
  // The returned pointer stays valid until the next call on the same thread; a name that cannot be
  // mapped gives an empty string.
  thread_local std::string path;
  MappedName mapped;
  path = MapName(name, &mapped) == ERROR_SUCCESS ? mapped.path : std::string();
  return path.c_str();
}

long OpenHandleCountForTesting() {
  std::lock_guard lock(g_tableMutex);
  return static_cast<long>(g_table.size());
}

}  // namespace dbshift::namedpipe
