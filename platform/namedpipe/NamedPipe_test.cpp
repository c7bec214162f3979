/*
 * Drives the pipe calls end to end over real sockets, with each test working in a temporary folder
 * of its own. Server and Client open the two ends with common settings, and the tests then move
 * bytes or force a failure and check the error number. GetLastError is read straight after the
 * call it explains, because a later call may replace the number. Handles have to be closed before
 * a test ends, since the teardown counts those still open. Threads are used where one side must
 * wait for the other, and a forked child plays the second process.
 */
#include "platform/namedpipe/NamedPipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

using namespace dbshift::namedpipe;

namespace {

class NamedPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen characters over the X's, so the template has to be a writable
    // array.
    char dir[] = "/tmp/np-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // Must be set before the first pipe call of a test, or its sockets would land in another
    // folder; the 1 replaces the value left by the previous test.
    setenv("DBSHIFT_PIPE_DIR", dir_.c_str(), 1);
    SetWaitDivisorForTesting(1);
  }
  void TearDown() override {
    // The count covers the whole process, so an ASSERT that returns before its CloseHandle calls
    // shows up here as well.
    EXPECT_EQ(OpenHandleCountForTesting(), 0) << "a test left handles open";
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static HANDLE Server(const char* name, DWORD mode = PIPE_TYPE_BYTE, DWORD max = 255,
                       const SECURITY_ATTRIBUTES* sa = nullptr) {
    return CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, mode, max, 512, 512, 0, sa);
  }
  static HANDLE Client(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
  }
  std::string dir_;
};

TEST_F(NamedPipeTest, NamesMapToSocketsOfThisMachineOnly) {
  char host[64];
  DWORD size = sizeof host;
  ASSERT_TRUE(GetComputerNameA(host, &size));
  std::string local = PipeSocketPathForTesting(R"(\\.\pipe\Abc)");
  // The letters are lowered before the path is built, which is how the differently cased names
  // below reach the same socket.
  EXPECT_EQ(local, dir_ + "/np-abc");
  EXPECT_EQ(PipeSocketPathForTesting((std::string(R"(\\)") + host + R"(\PIPE\abc)").c_str()),
            local);
  EXPECT_EQ(PipeSocketPathForTesting(R"(\\localhost\pipe\ABC)"), local);
  // A blank becomes %20 and a slash %2F, so a pipe name cannot point into a subfolder.
  EXPECT_EQ(std::string(PipeSocketPathForTesting(R"(\\.\pipe\a b/c)")), dir_ + "/np-a%20b%2Fc");
  // A Unix socket address has room for only about a hundred path bytes, so 200 letters need a
  // shorter form; only its prefix is checked, after skipping the folder and one slash.
  EXPECT_EQ(std::string(PipeSocketPathForTesting(std::string(R"(\\.\pipe\)" + std::string(200, 'x')).c_str()))
                .substr(dir_.size() + 1, 3),
            "nh-");

  // A serverError of 0 skips the server half: creating "missing" would succeed, as only clients
  // need the name to exist.
  struct Case {
    const char* name;
    DWORD clientError;
    DWORD serverError;
  } cases[] = {
      {R"(\\elsewhere\pipe\abc)", ERROR_FILE_NOT_FOUND, ERROR_INVALID_NAME},
      {R"(\\.\pipe\missing)", ERROR_FILE_NOT_FOUND, 0},
      {R"(\\.\pipe\)", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
      {R"(\\.\notpipe\abc)", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
      {R"(\\.\pipe\a\b)", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
      {R"(.\pipe\abc)", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Client(c.name), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.clientError);
    EXPECT_FALSE(WaitNamedPipeA(c.name, 10));
    EXPECT_EQ(GetLastError(), c.clientError);
    if (c.serverError != 0) {
      EXPECT_EQ(Server(c.name), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.serverError);
    }
  }
}

TEST_F(NamedPipeTest, ConversationEndOfDataAndBrokenPipe) {
  HANDLE s = Server(R"(\\.\pipe\talk)");
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  char buf[16];
  // With no client yet, the read fails at once instead of waiting for one.
  EXPECT_FALSE(ReadFile(s, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);

  HANDLE c = Client(R"(\\.\PIPE\TALK)");
  ASSERT_NE(c, INVALID_HANDLE_VALUE);
  // The client came before the server asked: Windows says "connected".
  EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);

  ASSERT_TRUE(WriteFile(c, "hello", 5, &n, nullptr));
  EXPECT_EQ(n, 5u);
  DWORD avail = 0;
  // Peeking copies 2 of the 5 bytes and removes none, so the read that follows still gets all of
  // "hello".
  ASSERT_TRUE(PeekNamedPipe(s, buf, 2, &n, &avail, nullptr));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(avail, 5u);
  ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "hello");

  // Non-blocking read with nothing there.
  DWORD nowait = PIPE_NOWAIT;
  // The client is still open and silent here, so a blocking read would never return.
  ASSERT_TRUE(SetNamedPipeHandleState(s, &nowait, nullptr, nullptr));
  EXPECT_FALSE(ReadFile(s, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  ASSERT_TRUE(PeekNamedPipe(s, nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(avail, 0u);

  // Everything sent has been read by now, so the calls below see a departed peer and no leftover
  // data.
  ASSERT_TRUE(CloseHandle(c));
  EXPECT_FALSE(PeekNamedPipe(s, nullptr, 0, nullptr, &avail, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  ASSERT_TRUE(ReadFile(s, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u) << "end of data reads as zero bytes";
  EXPECT_FALSE(WriteFile(s, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  // A closed handle must be refused the second time, not closed again.
  EXPECT_FALSE(CloseHandle(c));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ASSERT_TRUE(CloseHandle(s));
  struct stat st;
  EXPECT_NE(stat(PipeSocketPathForTesting(R"(\\.\pipe\talk)"), &st), 0)
      << "the name goes with its last instance";
}

TEST_F(NamedPipeTest, ClientsFindThePipeBusyWhenNoInstanceIsFree) {
  const char* name = R"(\\.\pipe\busy)";
  HANDLE s1 = Server(name);
  ASSERT_NE(s1, INVALID_HANDLE_VALUE);
  HANDLE c1 = Client(name);
  ASSERT_NE(c1, INVALID_HANDLE_VALUE);
  // The first client holds the only instance even though the server has not called
  // ConnectNamedPipe yet.
  EXPECT_EQ(Client(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

  // Taking the client leaves no free instance: still busy.
  EXPECT_FALSE(ConnectNamedPipe(s1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  EXPECT_EQ(Client(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  EXPECT_FALSE(WaitNamedPipeA(name, 50));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

  // A second instance admits exactly one more client, which it serves.
  HANDLE s2 = Server(name);
  ASSERT_NE(s2, INVALID_HANDLE_VALUE);
  HANDLE c2 = Client(name);
  ASSERT_NE(c2, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Client(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  EXPECT_FALSE(ConnectNamedPipe(s2, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  DWORD n = 0;
  char b = 0;
  // The byte goes in through c2 and must come out of s2, which proves that the second client was
  // paired with the second instance and not with s1.
  ASSERT_TRUE(WriteFile(c2, "2", 1, &n, nullptr));
  ASSERT_TRUE(ReadFile(s2, &b, 1, &n, nullptr));
  EXPECT_EQ(b, '2');

  // Disconnecting frees the instance for the next client.
  ASSERT_TRUE(DisconnectNamedPipe(s1));
  // The client left behind by the disconnect sees end of data, a successful read of zero bytes.
  ASSERT_TRUE(ReadFile(c1, &b, 1, &n, nullptr));
  EXPECT_EQ(n, 0u);
  HANDLE c3 = Client(name);
  ASSERT_NE(c3, INVALID_HANDLE_VALUE);
  for (HANDLE h : {c1, c2, c3, s1, s2}) EXPECT_TRUE(CloseHandle(h));
}

TEST_F(NamedPipeTest, InstanceLimitAndTypeAreEnforced) {
  const char* name = R"(\\.\pipe\limit)";
  HANDLE a = Server(name, PIPE_TYPE_BYTE, 2);
  HANDLE b = Server(name, PIPE_TYPE_BYTE, 2);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Server(name, PIPE_TYPE_BYTE, 2), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  // Closing b brings the count to 1 of 2, so the next refusal can only come from the differing
  // type and not from the limit.
  ASSERT_TRUE(CloseHandle(b));
  EXPECT_EQ(Server(name, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 2), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The name is new, so this refusal comes from the modes alone: message reads need a message type
  // pipe.
  EXPECT_EQ(Server(R"(\\.\pipe\x)", PIPE_READMODE_MESSAGE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(a));
}

TEST_F(NamedPipeTest, WaitHoldsTheInstanceThatBecameFree) {
  const char* name = R"(\\.\pipe\wait)";
  HANDLE s1 = Server(name);
  HANDLE c1 = Client(name);
  ASSERT_NE(c1, INVALID_HANDLE_VALUE);
  // c1 already fills s1, so the main thread's wait can succeed only once this thread creates s2,
  // about 100 ms later.
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ConnectNamedPipe(s1, nullptr);
    HANDLE s2 = Server(name);
    // Both outcomes are right, because the waiting client may connect before or after this call
    // starts.
    ASSERT_TRUE(ConnectNamedPipe(s2, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    DWORD n = 0;
    char b = 0;
    ASSERT_TRUE(ReadFile(s2, &b, 1, &n, nullptr));
    EXPECT_EQ(b, 'w');
    CloseHandle(s2);
  });
  // The 5000 ms are an upper limit; the wait ends as soon as an instance is free. CreateFileA must
  // follow on this same thread to pick up the held connection.
  ASSERT_TRUE(WaitNamedPipeA(name, 5000));
  HANDLE c2 = Client(name);
  ASSERT_NE(c2, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(c2, "w", 1, &n, nullptr));
  // Joining first keeps s1 and c2 open until the server thread has finished with them; s2 is
  // closed by that thread.
  server.join();
  for (HANDLE h : {c1, c2, s1}) EXPECT_TRUE(CloseHandle(h));
}

TEST_F(NamedPipeTest, NonBlockingConnectReportsListeningConnectedAndDeparted) {
  const char* name = R"(\\.\pipe\nowait)";
  HANDLE s = Server(name, PIPE_TYPE_BYTE | PIPE_NOWAIT);
  EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
  HANDLE c = Client(name);
  EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  // Asking again while the client stays gives the same answer, so a polling server may repeat the
  // call.
  EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  CloseHandle(c);
  EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  // Lets go of the departed client, so that the instance can take the next one.
  ASSERT_TRUE(DisconnectNamedPipe(s));
  // A client that leaves before the server looks is reported departed too.
  CloseHandle(Client(name));
  EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  CloseHandle(s);
}

TEST_F(NamedPipeTest, ClosingUnblocksAWaitingConnect) {
  HANDLE s = Server(R"(\\.\pipe\cancel)");
  std::thread waiter([&] {
    EXPECT_FALSE(ConnectNamedPipe(s, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  });
  // Gives the waiter time to block inside ConnectNamedPipe, so that the close meets a call in
  // progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CloseHandle(s);
  waiter.join();
}

TEST_F(NamedPipeTest, PermissionsFollowTheSecurityDescriptorAndNamesHaveOneOwner) {
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  ACL acl{PIPE_EVERYONE_CONNECT};
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE));
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  HANDLE open = Server(R"(\\.\pipe\everyone)", PIPE_TYPE_BYTE, 255, &sa);
  HANDLE own = Server(R"(\\.\pipe\owner)");
  struct stat st;
  ASSERT_EQ(stat(PipeSocketPathForTesting(R"(\\.\pipe\everyone)"), &st), 0);
  // The mask drops the file type and keeps the permission bits with the set-id and sticky bits, so
  // any extra bit fails the check.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  ASSERT_EQ(stat(PipeSocketPathForTesting(R"(\\.\pipe\owner)"), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Another process cannot add instances to a name this one serves.
  pid_t child = fork();
  if (child == 0) {
    HANDLE h = Server(R"(\\.\pipe\owner)");
    // _exit leaves the child without running the teardown, which would delete the folder the
    // parent is still using.
    _exit(h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseHandle(open);
  CloseHandle(own);
}

TEST_F(NamedPipeTest, PipeFolderMustNotBeOpenToEveryone) {
  std::string loose = dir_ + "/loose";
  ASSERT_EQ(mkdir(loose.c_str(), 0777), 0);
  // The umask trims the mode given to mkdir but not the one given to chmod, so this makes the
  // folder exactly 0777.
  ASSERT_EQ(chmod(loose.c_str(), 0777), 0);
  setenv("DBSHIFT_PIPE_DIR", loose.c_str(), 1);
  EXPECT_EQ(Server(R"(\\.\pipe\x)"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // With the sticky bit, other accounts can no longer remove or rename a socket they do not own,
  // and the same folder is accepted.
  ASSERT_EQ(chmod(loose.c_str(), 01777), 0);
  HANDLE h = Server(R"(\\.\pipe\x)");
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

}  // namespace
