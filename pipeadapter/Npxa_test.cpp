/*
 * Drives the loaded pipe adapter through its operation table and checks return codes, error
 * records, trace lines and pipe handles. The fixture gives each test its own pipe directory and a
 * freshly loaded Layer, and its helpers turn an address text into an NlAddress and open a
 * Connection with it. The usual path is listen, call, accept, transfer and disconnect, with a
 * second thread where one end has to wait for the other. Clock and wait hooks are shared by the
 * whole process, so teardown puts them back, and it also expects that no pipe is still open.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pipeadapter/Npxa.h"
#include "pipeadapter/NpxaPeer.h"
#include "platform/namedpipe/NamedPipe.h"

// Handed to the spawned programs, so they inherit the DBSHIFT_PIPE_DIR that SetUp put into the
// environment and meet in this test's directory.
extern char** environ;

using namespace dbshift::npxa;
using namespace dbshift::netlayer;
namespace np = dbshift::namedpipe;

namespace {

std::string PipeNameOf(const NlAddress& a) { return std::string(a.pipeName, a.pipeNameLength); }

// Counts the lines that contain the text, not its occurrences: a line holding it twice counts
// once.
int CountLines(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

class NpxaTest : public ::testing::Test {
 protected:
  // The directory has to exist and be in the environment before the adapter is loaded. mkdtemp
  // rewrites the X characters in place, which is why the name is a writable array.
  void SetUp() override {
    char dir[] = "/tmp/npxa-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv("DBSHIFT_PIPE_DIR", dir_.c_str(), 1);
    np::SetWaitDivisorForTesting(1);
    std::string why;
    ASSERT_TRUE(layer_.Load(AdapterPath(DBSHIFT_BIN_DIR), &why)) << why;
  }
  // Restores the hooks even when a test stopped halfway through a fatal assertion. The handle
  // count is an EXPECT, so the directory is still removed when a test has left a pipe open.
  void TearDown() override {
    nltmSetClockForTesting(nullptr);
    np::SetWaitDivisorForTesting(1);
    g_base40AllocSwitch = 0;
    EXPECT_EQ(np::OpenHandleCountForTesting(), 0) << "a test left pipes open";
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Returns -2 when the address doesn't bind, which keeps that apart from the adapter's own -1.
  // The bind error is dropped; only connect writes to listener.error.
  int Listen(const std::string& address, Connection& listener, uint16_t options = 0) {
    NlAddress addr;
    NlError err{};
    if (layer_.Bind(address, &addr, &err) != 0) return -2;
    listener.info.options = options;
    return layer_.ops().connect(kConnListen, &addr, &listener.ops, &listener.object,
                                &listener.info, &listener.error);
  }
  // The retry class is set after Bind because it lives in the address that Bind fills. It decides
  // how long a call keeps trying a busy pipe.
  int Call(const std::string& address, Connection& conn, uint8_t retryClass = 0,
           uint16_t options = 0) {
    NlAddress addr;
    NlError err{};
    if (layer_.Bind(address, &addr, &err) != 0) return -2;
    addr.retryClass = retryClass;
    conn.info.options = options;
    return layer_.ops().connect(kConnCall, &addr, &conn.ops, &conn.object, &conn.info,
                                &conn.error);
  }
  // Works on the listener's object but fills the target's ops and info. Errors go to
  // listener.error, so a failed accept is looked up there and not in the target.
  int Accept(Connection& listener, Connection& target) {
    listener.object.acceptTarget = &target.object;
    return layer_.ops().connect(kConnAccept, nullptr, &target.ops, &listener.object,
                                &target.info, &listener.error);
  }
  // A null context means there is nothing to close. A failed call leaves it null, so tests can
  // pass such a connection here without ops being touched.
  static void Disconnect(Connection& c) {
    if (c.object.context != nullptr) c.ops->disconnect(&c.object);
  }
  // Valid only between a successful connect and the disconnect, since it reads through the context
  // pointer without a check.
  static const ContextHeader& Header(Connection& c) {
    return static_cast<Context*>(c.object.context)->header;
  }

  std::string dir_;
  Layer layer_;
};

TEST_F(NpxaTest, InitialisationFillsTheAdapterRecord) {
  const NlAdapterRecord& r = layer_.record();
  EXPECT_STREQ(r.description, "Windows NT Named Pipes IPC NT Protocol Adaptor");
  EXPECT_EQ(r.descriptionLength, std::strlen(r.description));
  EXPECT_EQ(std::string(r.banner, r.bannerLength),
            "Windows NT Named Pipes IPC NT Protocol Adaptor for Linux: Version 8.0.4.0.0 - "
            "Production");
  EXPECT_GE(layer_.initResult(), 255);
  const NlOpTable& ops = layer_.ops();
  // Several slots of the table share one function, so a caller may go through any of them with the
  // same effect.
  EXPECT_EQ(ops.read, ops.read21);
  EXPECT_EQ(ops.read, ops.read23);
  EXPECT_EQ(ops.write, ops.write20);
  EXPECT_EQ(ops.write, ops.write22);

  Connection c;
  EXPECT_EQ(ops.nop(&c.object), 0);
  // The record is cleared before each call, so each 504 comes from the slot just called and not
  // from the one before.
  for (NlConnFn fn : {ops.unsupported9, ops.unsupported12_17[0], ops.unsupported12_17[5],
                      ops.unsupported24_25[0], ops.unsupported24_25[1]}) {
    c.error = NlError{};
    EXPECT_EQ(fn(&c.object), -1);
    EXPECT_EQ(c.error.transport, 504u);
  }
  c.error = NlError{};
  EXPECT_EQ(ops.unsupported18(&c.object), -1);
  EXPECT_EQ(c.error.transport, 0u) << "slot 18 leaves the error record alone";

  // Connect kinds with the result and transport code they should give. Kind 7 is the one that
  // succeeds, and it leaves the error record at 0.
  struct {
    int kind;
    int rc;
    uint32_t transport;
  } kinds[] = {{4, -1, 504}, {5, -1, 502}, {8, -1, 502}, {7, 0, 0}};
  for (auto k : kinds) {
    NlError err{};
    NlInfo info{};
    info.magic1024 = 10;  // first word: the handle count asked for
    EXPECT_EQ(ops.connect(k.kind, nullptr, nullptr, &c.object, &info, &err), k.rc) << k.kind;
    EXPECT_EQ(err.transport, k.transport) << k.kind;
  }
}

TEST_F(NpxaTest, BindFormsPipeNamesFromTheAddressKeywords) {
  char host[64];
  np::DWORD hostSize = sizeof host;
  ASSERT_TRUE(np::GetComputerNameA(host, &hostSize));
  // 128 characters is the longest PIPE or KEY value accepted, so these strings sit on the limit
  // and one past it.
  const std::string p128(128, 'p'), p129(129, 'p'), k129(129, 'k');
  // One address and what binding it should give. An empty trace means that no particular trace
  // line is looked for; name and flags are compared only when rc is 0.
  struct Case {
    std::string keywords;
    int rc;
    uint32_t transport;
    std::string name;
    uint8_t flags;
    std::string trace;
  } cases[] = {
      {"(PROTOCOL=IPC)", 0, 0, "", kAddrNoPipe, ""},
      {"(PROTOCOL=IPC)(SERVER=h)", 0, 0, "", kAddrNoPipe, ""},
      {"(PIPE=abc)", 0, 0, R"(\\.\pipe\abc)", kAddrLocal, ""},
      {"(SERVER=host)(PIPE=abc)", 0, 0, R"(\\host\pipe\abc)", 0, ""},
      {"(KEY=k)", 0, 0, R"(\\.\pipe\kipc)", kAddrLocal, ""},
      {"(SVR=h)(PIPE=a)(KEY=k)", 0, 0, R"(\\h\pipe\akipc)", 0, ""},
      {"(SERVER=h)(PIPENAME=\\\\x\\pipe\\y)(PIPE=ignored)", 0, 0, R"(\\x\pipe\y)", 0, ""},
      {"(PIPE=" + p128 + ")", 0, 0, R"(\\.\pipe\)" + p128, kAddrLocal, ""},
      {"(PIPE=" + p129 + ")", -1, 509, "", 0,
       "Pipe of length 129 is longer than 128 characters."},
      {"(KEY=" + k129 + ")", -1, 509, "", 0, "Key of length 129 is longer than 128 characters."},
      {"(SERVER=" + std::string(117, 's') + ")(PIPE=" + p128 + ")(KEY=" + std::string(128, 'k') +
           ")",
       0, 0, R"(\\)" + std::string(117, 's') + R"(\pipe\)" + p128 + std::string(128, 'k') + "ipc",
       0, ""},
      {"(SERVER=" + std::string(118, 's') + ")(PIPE=" + p128 + ")(KEY=" + std::string(128, 'k') +
           ")",
       -1, 509, "", 0, ""},
      {"(PIPENAME=" + std::string(385, 'n') + ")", -1, 509, "", 0, ""},
      {"(PIPE=x)(HOST=y)", -1, 503, "", 0, "failed to recognize: HOST"},
      {"(PRO=ipc)(DEVICE=d)(COMMUNITY=c)(PAR=1)(QUE=5)(VENDOR=v)(SUBCOMMUNITY=s)"
       "(LOCAL_LOOKUP=1)(PARAMETERS=p)(PIPE=x)",
       0, 0, R"(\\.\pipe\x)", kAddrLocal, ""},
  };
  layer_.SetTracing(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keywords.substr(0, 60));
    // Entry and exit are counted per address, so lines from the previous case must be gone.
    layer_.ClearTrace();
    NlAddress addr;
    NlError err{};
    ASSERT_EQ(layer_.Bind("(ADDRESS=" + c.keywords + ")", &addr, &err), c.rc);
    EXPECT_EQ(err.transport, c.transport);
    if (c.rc == 0) {
      EXPECT_EQ(PipeNameOf(addr), c.name);
      EXPECT_EQ(addr.flags, c.flags);
      EXPECT_EQ(addr.protocolFlags & kProtoIpc, kProtoIpc);
    }
    auto lines = layer_.TraceLines();
    // Failing binds must also trace their exit, hence the same counts for each case whatever its
    // rc.
    EXPECT_EQ(CountLines(lines, "ntnbnd2ddr: entry"), 1);
    EXPECT_EQ(CountLines(lines, "ntnbnd2ddr: exit"), 1);
    if (!c.trace.empty()) {
      EXPECT_EQ(CountLines(lines, c.trace), 1);
    }
  }

  // No name-value list at all is no address.
  NlAddress addr{};
  // Here the adapter's bind is called directly through the table, so the address gets its global
  // context by hand.
  addr.global = layer_.global();
  NlError err{};
  EXPECT_EQ(layer_.ops().bind(layer_.global(), nullptr, &addr, &err), -1);
  EXPECT_EQ(err.transport, 503u);
}

TEST_F(NpxaTest, AddressGoesBackToTextAsPipeName) {
  NlAddress addr;
  NlError err{};
  ASSERT_EQ(layer_.Bind("(ADDRESS=(SERVER=h)(PIPE=abc))", &addr, &err), 0);
  NlNvList* list = nullptr;
  // The text is passed with its length: (ADDRESS= is 9 characters, (PROTOCOL=IPC) is 14 and the
  // last bracket is 1, which makes 24.
  ASSERT_EQ(nlnvcrs("(ADDRESS=(PROTOCOL=IPC))", 24, &list), 0);
  ASSERT_EQ(layer_.ops().addressToText(layer_.global(), list, &addr, &err), 0);
  char text[128];
  nlnvtos(list, text, sizeof text);
  // The full pipe name is appended to the list as PIPENAME, next to the PROTOCOL entry that was
  // there already. SERVER and PIPE don't come back as separate keywords.
  EXPECT_STREQ(text, R"((ADDRESS=(PROTOCOL=IPC)(PIPENAME=\\h\pipe\abc)))");
  nlnvdes(list);
  EXPECT_EQ(layer_.ops().addressToText(layer_.global(), nullptr, &addr, &err), -1);
  EXPECT_EQ(err.transport, 501u);
}

TEST_F(NpxaTest, ListenWithoutANameMakesOneUp) {
  Connection ipc, net;
  ASSERT_EQ(Listen("(ADDRESS=(PROTOCOL=IPC))", ipc), 0);
  char expected[64];
  // The made-up name starts with the process id in upper-case hex: process 4660 gives NPXA_1234_.
  // Only this start and the .XAN ending are compared, because the part between them varies.
  std::snprintf(expected, sizeof expected, R"(\\.\pipe\NPXA_%X_)", static_cast<unsigned>(getpid()));
  std::string made = PipeNameOf(ipc.info.address);
  EXPECT_EQ(made.rfind(expected, 0), 0u) << made;
  EXPECT_EQ(made.substr(made.size() - 4), ".XAN");

  // Another protocol names this machine; clients use that form.
  NlAddress addr;
  NlError err{};
  ASSERT_EQ(layer_.Bind("(ADDRESS=(PROTOCOL=IPC))", &addr, &err), 0);
  // Clearing the flags removes the kProtoIpc bit that Bind has set, and with it the local form of
  // the name.
  addr.protocolFlags = 0;
  ASSERT_EQ(layer_.ops().connect(kConnListen, &addr, &net.ops, &net.object, &net.info, &net.error),
            0);
  char host[64];
  np::DWORD size = sizeof host;
  ASSERT_TRUE(np::GetComputerNameA(host, &size));
  std::string name = PipeNameOf(net.info.address);
  EXPECT_EQ(name.rfind(std::string(R"(\\)") + host + R"(\pipe\)", 0), 0u) << name;
  // Two listeners in one process share the process id, so the varying part has to keep their names
  // apart.
  EXPECT_NE(name, made);
  Connection client;
  ASSERT_EQ(Call("(ADDRESS=(PIPENAME=" + name + "))", client), 0);
  Disconnect(client);
  Disconnect(ipc);
  Disconnect(net);
}

// The main conversation: a server thread and a client thread over real
// sockets, a megabyte each way, then the client leaves.
TEST_F(NpxaTest, ServerAndClientExchangeAMegabyteEachWay) {
  const std::string address = "(ADDRESS=(PROTOCOL=IPC)(SERVER=localhost)(PIPE=talk))";
  const std::size_t kSize = 1 << 20;
  std::vector<uint8_t> up(kSize), down(kSize);
  // Both patterns repeat after 256 bytes but differ from each other, so an echo of the wrong
  // direction would show: up starts 3, 10, 17 and down starts 1, 14, 27.
  for (std::size_t i = 0; i < kSize; ++i) {
    up[i] = static_cast<uint8_t>(i * 7 + 3);
    down[i] = static_cast<uint8_t>(i * 13 + 1);
  }
  Connection listener, served;
  ASSERT_EQ(Listen(address, listener), 0);
  EXPECT_EQ(Header(listener).state, kStateListening);
  EXPECT_EQ(listener.info.magic1024, 1024u);
  EXPECT_EQ(listener.info.one, 1);
  EXPECT_EQ(listener.info.magic776, 776);
  EXPECT_EQ(PipeNameOf(listener.info.address), R"(\\localhost\pipe\talk)")
      << "the address keeps the network form";
  // Remembered now because accept hands this pipe to the served connection; the end of the test
  // compares the two.
  intptr_t listening = 0;
  ASSERT_EQ(listener.ops->handle(&listener.object, &listening), 0);

  // The thread returns early on any failure and leaves this false, so the main thread can report
  // the result after the join.
  std::atomic<bool> serverOk{false};
  std::thread server([&] {
    if (Accept(listener, served) != 0) return;
    std::vector<uint8_t> got(kSize);
    if (!ReadExactly(served, got.data(), kSize) || got != up) return;
    if (!WriteAll(served, down.data(), kSize)) return;
    // The client leaves: the readable test sees the broken pipe, the read
    // then reports the end.
    NlConnection* entries[] = {&served.object};
    NlPollDescriptor pd{};
    pd.lists[0] = entries;
    pd.counts[0] = 1;
    pd.options = kPollOptPoll;
    served.object.pollTests = kPollReadable;
    NlError err{};
    // A time-out of -1 sets no limit. The poll returns when the client has gone, because a broken
    // pipe counts as readable.
    if (served.ops->poll(layer_.global(), &pd, -1, &err) != 0) return;
    if (served.object.pollResult != kPollReadable || pd.ready != 1) return;
    uint8_t b;
    std::size_t n = 1;
    if (served.ops->read(&served.object, &b, &n) != -1 || served.error.transport != 507) return;
    serverOk = true;
  });

  Connection client;
  ASSERT_EQ(Call(address, client), 0);
  EXPECT_EQ(Header(client).state, kStateClient | kStateConnected);
  intptr_t clientPipe = 0;
  client.ops->handle(&client.object, &clientPipe);
  // The connection name is the pipe handle written in decimal, so handle 5 gives the text 5.
  EXPECT_EQ(std::string(client.info.address.connName, client.info.address.connNameLength),
            std::to_string(clientPipe));
  EXPECT_EQ(client.info.address2.connNameLength, 0u);
  EXPECT_EQ(Header(client).infoTag, 776);
  EXPECT_EQ(Header(client).two, 2);
  EXPECT_EQ(Header(client).oneA, 1);
  EXPECT_EQ(Header(client).oneB, 1);

  // Non-blocking, so the megabyte goes out in short writes that the adapter
  // completes.
  ASSERT_EQ(client.ops->control(&client.object, 2, 1), 0);
  ASSERT_TRUE(WriteAll(client, up.data(), kSize));
  // Blocking mode returns before the answer is read, because a non-blocking read that finds no
  // data yet fails with 506.
  ASSERT_EQ(client.ops->control(&client.object, 3, 1), 0);
  std::vector<uint8_t> got(kSize);
  ASSERT_TRUE(ReadExactly(client, got.data(), kSize));
  EXPECT_TRUE(got == down);
  // The server thread is waiting in its poll for this disconnect, so it must come before the join.
  Disconnect(client);
  server.join();
  EXPECT_TRUE(serverOk);

  // The served connection took the listening pipe; the listener has a new one.
  intptr_t servedPipe = 0, nextListening = 0;
  served.ops->handle(&served.object, &servedPipe);
  listener.ops->handle(&listener.object, &nextListening);
  // Accept doesn't open a pipe for the served side: it passes on the one that was listening and
  // gives the listener another.
  EXPECT_EQ(servedPipe, listening);
  EXPECT_NE(nextListening, listening);
  EXPECT_EQ(served.info.address.connNameLength, std::to_string(servedPipe).size());
  EXPECT_EQ(Header(served).options, 0);
  Disconnect(served);
  Disconnect(listener);
}

TEST_F(NpxaTest, PollWithZeroTimeOutMakesOnePassAndTimeOutIsInHundredths) {
  Connection listener;
  ASSERT_EQ(Listen("(ADDRESS=(PIPE=poll))", listener), 0);
  NlConnection* entries[] = {&listener.object};
  NlPollDescriptor pd{};
  pd.lists[1] = entries;
  pd.counts[1] = 1;
  pd.options = kPollOptNonBlocking | kPollOptPoll | kPollOptBlockingAfter;
  listener.object.pollTests = kPollIncoming;
  layer_.SetTracing(true);
  NlError err{};
  ASSERT_EQ(listener.ops->poll(layer_.global(), &pd, 0, &err), 0);
  // Each pass over the single entry traces ntnpeek once, so counting its entries counts the
  // passes.
  EXPECT_EQ(CountLines(layer_.TraceLines(), "ntnpeek: entry"), 1);
  EXPECT_EQ(pd.ready, 0u);

  // One unit per reading of the clock: a time-out of 1 is 100 units.
  static std::atomic<uint32_t> now{1000};
  nltmSetClockForTesting([] { return now++; });
  layer_.ClearTrace();
  ASSERT_EQ(listener.ops->poll(layer_.global(), &pd, 1, &err), 0);
  // The clock moves one unit per reading, so the limit of 100 units is reached after 100 passes
  // without any real waiting.
  EXPECT_EQ(CountLines(layer_.TraceLines(), "ntnpeek: entry"), 100);
  layer_.SetTracing(false);

  // Between passes: 0 ms for the first 100, 10 ms for the next 900, then 30.
  // A time-out of 20 is 2000 units, so 2000 passes and 1999 sleeps.
  static std::vector<np::DWORD> sleeps;
  sleeps.clear();
  np::SetSleepObserverForTesting([](np::DWORD ms) { sleeps.push_back(ms); });
  // At full length these sleeps would take 900 * 10 + 999 * 30 = 38970 ms. The divisor shortens
  // the real waits to about 4 ms, while the observer still receives the undivided values.
  np::SetWaitDivisorForTesting(10000);
  ASSERT_EQ(listener.ops->poll(layer_.global(), &pd, 20, &err), 0);
  np::SetSleepObserverForTesting(nullptr);
  np::SetWaitDivisorForTesting(1);
  ASSERT_EQ(sleeps.size(), 1999u);
  // The three ranges cover the whole list: 100 + 900 + 999 = 1999. The order matters as much as
  // the counts, hence the fixed bounds.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.begin() + 100, 0u), 100);
  EXPECT_EQ(std::count(sleeps.begin() + 100, sleeps.begin() + 1000, 10u), 900);
  EXPECT_EQ(std::count(sleeps.begin() + 1000, sleeps.end(), 30u), 999);
  nltmSetClockForTesting(nullptr);

  // Without a limit the poll waits for the client; accept then takes it
  // without asking again.
  Connection client, served;
  std::thread caller([&] {
    // The delay lets the poll below start first, so it really has to wait for a client.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Call("(ADDRESS=(PIPE=poll))", client), 0);
  });
  ASSERT_EQ(listener.ops->poll(layer_.global(), &pd, -1, &err), 0);
  caller.join();
  EXPECT_EQ(listener.object.pollResult, kPollIncoming);
  EXPECT_EQ(pd.ready, 1u);
  // Poll leaves the connected bit set on the listener to tell accept that a client is already
  // there. Accept clears it, since the new listening pipe has no client yet.
  EXPECT_EQ(Header(listener).state & kStateConnected, kStateConnected);
  ASSERT_EQ(Accept(listener, served), 0);
  EXPECT_EQ(Header(listener).state & kStateConnected, 0);
  const uint8_t hi[] = {'h', 'i'};
  ASSERT_TRUE(WriteAll(client, hi, 2));
  intptr_t more = 0;
  // Asks again up to 100 times until the two bytes are reported. Once they have been read the
  // count must fall to 0.
  for (int i = 0; i < 100 && more == 0; ++i) served.ops->moreData(&served.object, &more);
  EXPECT_EQ(more, 2);
  uint8_t got[2];
  ASSERT_TRUE(ReadExactly(served, got, 2));
  served.ops->moreData(&served.object, &more);
  EXPECT_EQ(more, 0);

  // Writable entries are ready at once.
  served.object.pollTests = kPollWritable;
  NlConnection* writable[] = {&served.object};
  NlPollDescriptor wd{};
  wd.lists[2] = writable;
  wd.counts[2] = 1;
  wd.options = kPollOptPoll;
  ASSERT_EQ(served.ops->poll(layer_.global(), &wd, -1, &err), 0);
  EXPECT_EQ(served.object.pollResult, kPollWritable);
  Disconnect(client);
  Disconnect(served);
  Disconnect(listener);
}

TEST_F(NpxaTest, PollRebuildsTheInstanceAClientBrokeAndFailsWith506) {
  Connection listener;
  ASSERT_EQ(Listen("(ADDRESS=(PIPE=broken))", listener), 0);
  {
    // The client connects and leaves before anyone accepts, so the listener's only pipe is broken
    // by the time the poll looks at it.
    Connection gone;
    ASSERT_EQ(Call("(ADDRESS=(PIPE=broken))", gone), 0);
    Disconnect(gone);
  }
  NlConnection* entries[] = {&listener.object};
  NlPollDescriptor pd{};
  pd.lists[0] = entries;
  pd.counts[0] = 1;
  pd.options = kPollOptNonBlocking | kPollOptPoll | kPollOptBlockingAfter;
  listener.object.pollTests = kPollIncoming;
  layer_.SetTracing(true);
  NlError err{};
  // The poll has no time limit, yet it returns at once with an error after putting a new pipe in
  // place. The caller can go on using the same listener.
  EXPECT_EQ(listener.ops->poll(layer_.global(), &pd, -1, &err), -1);
  EXPECT_EQ(err.transport, 506u);
  EXPECT_EQ(err.os, 232);
  auto lines = layer_.TraceLines();
  EXPECT_EQ(CountLines(lines, "Client broke pipe"), 1);
  EXPECT_EQ(CountLines(lines, "ntn2err"), 0) << "506 is recorded without a trace";

  // The fresh instance serves the next client, in blocking mode again.
  Connection client, served;
  ASSERT_EQ(Call("(ADDRESS=(PIPE=broken))", client), 0);
  ASSERT_EQ(Accept(listener, served), 0);
  Disconnect(client);
  Disconnect(served);
  Disconnect(listener);
}

TEST_F(NpxaTest, BusyPipeMakesAClassZeroClientWaitThenGiveUp) {
  // The waits add up to 2 + 4 + 8 + 16 = 30 seconds; divided by 100 the test needs about 0.3
  // seconds.
  np::SetWaitDivisorForTesting(100);
  Connection listener, first;
  ASSERT_EQ(Listen("(ADDRESS=(PIPE=busy))", listener), 0);
  ASSERT_EQ(Call("(ADDRESS=(PIPE=busy))", first), 0);  // holds the only free instance

  layer_.SetTracing(true);
  Connection second;
  EXPECT_EQ(Call("(ADDRESS=(PIPE=busy))", second, 0), -1);
  EXPECT_EQ(second.error.transport, 530u);
  EXPECT_EQ(second.error.os, 231);
  // No context remains after a failed call, so second and third need no disconnect at the end.
  EXPECT_EQ(second.object.context, nullptr);
  std::vector<std::string> waits;
  // Cuts off whatever stands before the word waiting, so only the message is compared. The wait
  // doubles each time, and after 16 seconds the client gives up.
  for (const auto& l : layer_.TraceLines()) {
    if (l.find("waiting") != std::string::npos) waits.push_back(l.substr(l.find("waiting")));
  }
  EXPECT_EQ(waits, (std::vector<std::string>{
                       "waiting 2 seconds for open pipe...", "waiting 4 seconds for open pipe...",
                       "waiting 8 seconds for open pipe...",
                       "waiting 16 seconds for open pipe..."}));
  EXPECT_EQ(CountLines(layer_.TraceLines(), "pipe busy past retry time - aborting..."), 1);

  // Any other class gives up without trying.
  layer_.ClearTrace();
  Connection third;
  EXPECT_EQ(Call("(ADDRESS=(PIPE=busy))", third, 1), -1);
  // The refusal comes before the pipe is tried even once, so no attempt may appear in the trace.
  EXPECT_EQ(CountLines(layer_.TraceLines(), "CreateFile: trying"), 0);
  layer_.SetTracing(false);

  // Class 2 waits long enough for the server to take the first client.
  Connection served, fourth;
  // Accept takes the first client and puts up a new pipe, which the retrying fourth client can
  // then open. The real 100 ms delay has to fit within that client's shortened waits.
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Accept(listener, served), 0);
  });
  EXPECT_EQ(Call("(ADDRESS=(PIPE=busy))", fourth, 2), 0);
  server.join();
  for (Connection* c : {&first, &fourth, &served, &listener}) Disconnect(*c);
}

TEST_F(NpxaTest, CallFailuresMapToTransportErrors) {
  // A pipe that nobody serves gives 511, on this machine or another. A name that isn't a pipe name
  // gives the general 530. The system's own code is kept beside either one.
  struct Case {
    const char* address;
    uint32_t transport;
    uint16_t os;
  } cases[] = {
      {"(ADDRESS=(PIPE=nobody))", 511, 2},
      {"(ADDRESS=(SERVER=elsewhere)(PIPE=nobody))", 511, 2},
      {"(ADDRESS=(PIPENAME=not-a-pipe))", 530, 123},
  };
  layer_.SetTracing(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    layer_.ClearTrace();
    Connection conn;
    EXPECT_EQ(Call(c.address, conn), -1);
    EXPECT_EQ(conn.error.transport, c.transport);
    EXPECT_EQ(conn.error.os, c.os);
    EXPECT_EQ(conn.object.context, nullptr);
    EXPECT_EQ(CountLines(layer_.TraceLines(), "op=1, nt[0]=" + std::to_string(c.os)), 1);
  }

  // A transport error already in the record stays.
  {
    Connection conn;
    conn.error.transport = 777;
    EXPECT_EQ(Call("(ADDRESS=(PIPENAME=not-a-pipe))", conn), -1);
    EXPECT_EQ(conn.error.transport, 777u);
    // Only the transport code is kept from before; the system code is still that of the failed
    // call.
    EXPECT_EQ(conn.error.os, 123);
  }

  // Connection options are checked before anything else.
  struct {
    uint16_t options;
    // No server listens on pipe x, which would give 511. Getting 502 or 504 instead shows that the
    // options were refused before the pipe was tried.
    uint32_t transport;
  } options[] = {{0x02, 502}, {0x100, 502}, {0x20, 504}, {0x80, 504}};
  for (auto o : options) {
    Connection conn;
    EXPECT_EQ(Call("(ADDRESS=(PIPE=x))", conn, 0, o.options), -1);
    EXPECT_EQ(conn.error.transport, o.transport) << o.options;
  }
  // Zero-initialised and never bound, so its global pointer is null. The error goes to the
  // separate record passed as the last argument.
  NlAddress addr{};
  NlError err{};
  Connection conn;
  EXPECT_EQ(layer_.ops().connect(kConnCall, &addr, &conn.ops, &conn.object, nullptr, &err), -1);
  EXPECT_EQ(err.transport, 503u) << "an address without the global context";
}

TEST_F(NpxaTest, WriteFailsWhileAReadIsBlockedUnlessOptionBitZeroIsSet) {
  // Both rounds use the same pipe name, so each has to disconnect its three connections before the
  // next can listen.
  for (uint16_t options : {0, 1}) {
    SCOPED_TRACE(options);
    Connection listener, served, client;
    ASSERT_EQ(Listen("(ADDRESS=(PIPE=marker))", listener), 0);
    ASSERT_EQ(Call("(ADDRESS=(PIPE=marker))", client, 0, options), 0);
    ASSERT_EQ(Accept(listener, served), 0);
    std::atomic<int> readRc{0};
    std::thread reader([&] {
      uint8_t b;
      std::size_t n = 1;
      readRc = client.ops->read(&client.object, &b, &n);
    });
    auto* ctx = static_cast<Context*>(client.object.context);
    // Waits up to about a second for the reader to be marked as blocked; writing earlier would
    // miss the case under test. With option 1 the marker isn't consulted, so a fixed 20 ms gives
    // the reader time to start.
    for (int i = 0; i < 1000 && options == 0 && !ctx->readBlocked; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (options == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint8_t x = 'x';
    std::size_t n = 1;
    int rc = client.ops->write(&client.object, &x, &n);
    if (options == 0) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(client.error.transport, 530u);
      EXPECT_EQ(client.error.os, 232);
    } else {
      EXPECT_EQ(rc, 0);
      uint8_t got;
      ASSERT_TRUE(ReadExactly(served, &got, 1));
    }
    // This byte is what the blocked read is waiting for. Without it the reader would never return
    // and the join would hang.
    uint8_t y = 'y';
    ASSERT_TRUE(WriteAll(served, &y, 1));
    reader.join();
    EXPECT_EQ(readRc, 0);
    for (Connection* c : {&client, &served, &listener}) Disconnect(*c);
  }
}

TEST_F(NpxaTest, ControlSwitchesModesAndANonBlockingReadFindsNothing) {
  Connection listener, served, client;
  ASSERT_EQ(Listen("(ADDRESS=(PIPE=ctl))", listener), 0);
  ASSERT_EQ(Call("(ADDRESS=(PIPE=ctl))", client), 0);
  ASSERT_EQ(Accept(listener, served), 0);
  EXPECT_EQ(served.ops->control(&served.object, 1, 0), 0);
  EXPECT_EQ(served.ops->control(&served.object, 2, 0), 0) << "bit 0 clear: nothing";
  EXPECT_EQ(served.ops->control(&served.object, 2, 1), 0);
  uint8_t b;
  std::size_t n = 1;
  // With nothing sent yet, a non-blocking read fails at once instead of waiting.
  EXPECT_EQ(served.ops->read(&served.object, &b, &n), -1);
  EXPECT_EQ(served.error.transport, 506u);
  EXPECT_EQ(served.ops->control(&served.object, 3, 1), 0);
  // Clears the 506 left by the read, so the 502 below can only come from the unknown command.
  served.error = NlError{};
  EXPECT_EQ(served.ops->control(&served.object, 9, 1), -1);
  EXPECT_EQ(served.error.transport, 502u);

  // Accept on a connection that is not listening.
  Connection other;
  client.object.acceptTarget = &other.object;
  NlError err{};
  EXPECT_EQ(layer_.ops().connect(kConnAccept, nullptr, &other.ops, &client.object, nullptr, &err),
            -1);
  EXPECT_EQ(err.transport, 502u);

  // Information query, with and without a record of the caller's.
  NlInfo info{};
  EXPECT_EQ(layer_.ops().connect(kConnInfo, nullptr, nullptr, &served.object, &info, &err), 0);
  EXPECT_EQ(info.magic1024, 1024u);
  EXPECT_EQ(info.one, 0) << "only listen, accept and call write it";
  EXPECT_EQ(info.magic776, 776);
  EXPECT_EQ(info.address.connNameLength, served.info.address.connNameLength);
  EXPECT_EQ(info.address2.connNameLength, 0u);
  EXPECT_EQ(layer_.ops().connect(kConnInfo, nullptr, nullptr, &served.object, nullptr, &err), 0);
  for (Connection* c : {&client, &served, &listener}) Disconnect(*c);
}

TEST_F(NpxaTest, ContextsGoBackToTheHeapTheyCameFrom) {
  // Counts are compared with this starting value, so blocks that were live before the test don't
  // matter.
  long before = Base40LiveBlocks();
  // While the switch is 1 a context comes from the counted heap, while it is 0 from the other one.
  // Only the listener therefore adds to the count.
  g_base40AllocSwitch = 1;
  Connection listener;
  ASSERT_EQ(Listen("(ADDRESS=(PIPE=heap))", listener), 0);
  EXPECT_EQ(Base40LiveBlocks(), before + 1);
  g_base40AllocSwitch = 0;
  Connection client;
  ASSERT_EQ(Call("(ADDRESS=(PIPE=heap))", client), 0);
  EXPECT_EQ(Base40LiveBlocks(), before + 1);
  // The client's context was allocated with the switch at 0 and is released with it at 1. If
  // release followed the switch instead of the block's origin, the client would go back to the
  // wrong heap.
  g_base40AllocSwitch = 1;
  Disconnect(client);
  Disconnect(listener);
  EXPECT_EQ(Base40LiveBlocks(), before);
}

TEST_F(NpxaTest, TracesEntryAndExitOnlyWhenTracingIsOn) {
  Connection listener;
  ASSERT_EQ(Listen("(ADDRESS=(PIPE=quiet))", listener), 0);
  EXPECT_TRUE(layer_.TraceLines().empty());
  // A local switch whose address is placed in the adapter's global context. It has to be taken out
  // again before this function returns, or the context would point at a dead variable.
  NlTraceSwitch sw{0, 1};
  layer_.global()->trace->traceSwitch = &sw;
  Disconnect(listener);
  layer_.global()->trace->traceSwitch = nullptr;
  auto lines = layer_.TraceLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[80] ntndisc: entry");
  EXPECT_EQ(lines.back(), "[80] ntndisc: exit");
  EXPECT_EQ(CountLines(lines, "sntndisc: Closed pipe"), 1);
}

// Two processes: the program pair talks through the adapter.
TEST_F(NpxaTest, ProgramPairCarriesAConversationBetweenProcesses) {
  std::string bin = DBSHIFT_BIN_DIR;
  std::string address = "(ADDRESS=(PROTOCOL=IPC)(PIPE=pair))";
  // Carries the server's standard output to the test: out[1] becomes descriptor 1 in the child,
  // and the test reads out[0].
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string serverPath = bin + "/npxa_server";
  // The argument arrays point into the strings, so these have to stay alive and unchanged until
  // the program has been spawned.
  char* serverArgv[] = {serverPath.data(), address.data(), nullptr};
  pid_t server = 0;
  ASSERT_EQ(posix_spawn(&server, serverPath.c_str(), &actions, nullptr, serverArgv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, fgets sees end of file if the server dies
  // early; otherwise it would wait for ever.
  close(out[1]);
  FILE* serverOut = fdopen(out[0], "r");
  char line[256] = {};
  // Blocks until the server reports that it is listening, so the client can't call too soon.
  ASSERT_NE(fgets(line, sizeof line, serverOut), nullptr);
  EXPECT_STREQ(line, "listening \\\\.\\pipe\\pair\n");

  std::string clientPath = bin + "/npxa_client";
  std::string size = "1048576";
  char* clientArgv[] = {clientPath.data(), address.data(), size.data(), nullptr};
  pid_t client = 0;
  ASSERT_EQ(posix_spawn(&client, clientPath.c_str(), nullptr, nullptr, clientArgv, environ), 0);
  int status = 0;
  // The client is waited for first, because the server finishes only after the client has left.
  // Its last line is then already in the pipe.
  ASSERT_EQ(waitpid(client, &status, 0), client);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(waitpid(server, &status, 0), server);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_NE(fgets(line, sizeof line, serverOut), nullptr);
  EXPECT_STREQ(line, "served 1048576 bytes\n");
  fclose(serverOut);
}

}  // namespace
