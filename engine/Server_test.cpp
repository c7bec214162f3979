#include "engine/Server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/ErrorRoutines.h"
#include "diagnostics/TestErrors.h"
#include "engine/DS.h"
#include "platform/dao/Database.h"
#include "platform/dao/JetErrors.h"

namespace dbshift {
namespace {

// Records every call; can fail or be busy at a chosen call.
class RecordingCallback : public StatusCallback {
 public:
  void Register(bool flag) override { Hit("Register(" + std::string(flag ? "True" : "False") + ")"); }
  void StartStatus() override { Hit("StartStatus"); }
  void Title(const std::string& a, const std::string& b) override { Hit("Title(" + a + "," + b + ")"); }
  void Status(int32_t r, int32_t i) override { Hit("Status(" + std::to_string(r) + "," + std::to_string(i) + ")"); }
  void StopStatus() override { Hit("StopStatus"); }
  bool CancelServer() override {
    Hit("CancelServer");
    return ++polls > cancelAfter;
  }

  std::vector<std::string> calls;
  std::string failAt;       // a call's prefix that fails
  int32_t failWith = 0;     // automation error number
  std::string busyAt;       // a call's prefix that answers busy
  int busyTimes = 0;        // how often
  int polls = 0;
  int cancelAfter = 1 << 30;

 private:
  void Hit(const std::string& call) {
    if (!busyAt.empty() && call.rfind(busyAt, 0) == 0 && busyTimes > 0) {
      --busyTimes;
      throw CallbackBusy();
    }
    if (!failAt.empty() && call.rfind(failAt, 0) == 0) throw Error(failWith, "Callback", "no such member");
    calls.push_back(call);
  }
};

using testing_support::MessageRaised;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Initialize();
    SetRetryRandom([] { return 0.25; });
    SetMessagePump([this] { ++pumps_; });
  }
  void TearDown() override {
    SetRetryRandom(nullptr);
    SetMessagePump(nullptr);
  }
  Server server_;
  int pumps_ = 0;
};

TEST_F(ServerTest, HandshakeMakesTheSixCallsInOrder) {
  EXPECT_EQ(server_.Name(), "ZIROduduza");
  EXPECT_EQ(server_.Version(), "1.04");
  RecordingCallback cb;
  EXPECT_FALSE(server_.IsCallbackRegistered());
  server_.RegisterStatusCallback(&cb);
  EXPECT_TRUE(server_.IsCallbackRegistered());
  EXPECT_EQ(cb.calls, (std::vector<std::string>{"Register(True)", "StartStatus", "Title(,)", "Status(0,0)",
                                                "StopStatus", "Register(False)"}));
  RecordingCallback other;
  EXPECT_EQ(MessageRaised([&] { server_.RegisterStatusCallback(&other); }), 582);
  EXPECT_EQ(MessageRaised([&] { server_.UnregisterStatusCallback(&other); }), 583);
  server_.UnregisterStatusCallback(&cb);
  EXPECT_FALSE(server_.IsCallbackRegistered());
  EXPECT_EQ(MessageRaised([&] { server_.UnregisterStatusCallback(&cb); }), 585);
  EXPECT_EQ(MessageRaised([&] { server_.RegisterStatusCallback(nullptr); }), 571);
}

TEST_F(ServerTest, ACallbackMissingAMemberIsRefusedAndLeavesNothingRegistered) {
  for (int32_t number : {438, 450}) {
    RecordingCallback broken;
    broken.failAt = "Title";
    broken.failWith = number;
    EXPECT_EQ(MessageRaised([&] { server_.RegisterStatusCallback(&broken); }), 584);
    EXPECT_FALSE(server_.IsCallbackRegistered());
  }
  RecordingCallback odd;
  odd.failAt = "Status";
  odd.failWith = 13;  // any other failure is classified under the member's location
  try {
    server_.RegisterStatusCallback(&odd);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(MessageOf(e.number()), 570);
    EXPECT_EQ(e.info().Source, "Server.RegisterStatusCallback");
  }
  RecordingCallback good;
  server_.RegisterStatusCallback(&good);
  EXPECT_TRUE(server_.IsCallbackRegistered());
  server_.UnregisterStatusCallback(&good);
}

TEST_F(ServerTest, BusyCallsAreRetriedThenTimeOut) {
  RecordingCallback slow;
  slow.busyAt = "StartStatus";
  slow.busyTimes = 30;  // exactly the retries allowed
  server_.RegisterStatusCallback(&slow);
  EXPECT_TRUE(server_.IsCallbackRegistered());
  EXPECT_EQ(slow.calls.size(), 6u);  // resumed at the call that was busy
  EXPECT_EQ(pumps_, 30 * 500);       // 2000 x 0.25 pumps per retry

  slow.busyAt = "Status";
  slow.busyTimes = 31;
  EXPECT_EQ(MessageRaised([] { RStatus(10, 1); }), 576);
  server_.UnregisterStatusCallback(&slow);

  RecordingCallback stuck;
  stuck.busyAt = "Register(False)";
  stuck.busyTimes = 1000;
  EXPECT_EQ(MessageRaised([&] { server_.RegisterStatusCallback(&stuck); }), 576);
  EXPECT_FALSE(server_.IsCallbackRegistered());
}

TEST_F(ServerTest, RelaysForwardOnlyWhileRegistered) {
  EXPECT_NO_THROW(RStartStatus());
  EXPECT_FALSE(RCancelServer());
  RecordingCallback cb;
  server_.RegisterStatusCallback(&cb);
  cb.calls.clear();
  RStartStatus();
  RTitleStatus("Scanning", "Tables");
  RStatus(3, 1);
  cb.cancelAfter = 0;
  EXPECT_TRUE(RCancelServer());
  RStopStatus();
  EXPECT_EQ(cb.calls, (std::vector<std::string>{"StartStatus", "Title(Scanning,Tables)", "Status(3,1)",
                                                "CancelServer", "StopStatus"}));
  // A relay failure carries the relay's trace name.
  cb.failAt = "Title";
  cb.failWith = 91;
  try {
    RTitleStatus("a", "b");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.info().Source, "...Private->CallbackHelpRoutines.RTitleStatus");
  }
  server_.UnregisterStatusCallback(&cb);
}

TEST_F(ServerTest, DebugInterfaceNeedsTheExactPassword) {
  char tmpl[] = "/tmp/server_test_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  EXPECT_EQ(server_.DebugInterface(), nullptr);
  server_.UnlockDebugInterface("pimavelkrud");
  EXPECT_FALSE(server_.DebugAvailable());
  server_.UnlockDebugInterface("PimaVelkrud");
  EXPECT_TRUE(server_.DebugAvailable());
  ASSERT_NE(server_.DebugInterface(), nullptr);

  RecordingCallback cb;
  server_.RegisterStatusCallback(&cb);
  cb.calls.clear();
  server_.DebugInterface()->TestCallback();
  int statuses = 0;
  for (const auto& c : cb.calls) statuses += c.rfind("Status(250,", 0) == 0;
  EXPECT_EQ(statuses, 251);
  cb.calls.clear();
  cb.polls = 0;
  cb.cancelAfter = 3;
  server_.DebugInterface()->TestCallback();
  statuses = 0;
  for (const auto& c : cb.calls) statuses += c.rfind("Status(250,", 0) == 0;
  EXPECT_EQ(statuses, 4);
  EXPECT_EQ(cb.calls.back(), "StopStatus");
  server_.UnregisterStatusCallback(&cb);
  std::filesystem::remove_all(dir);
  unsetenv("XDG_CONFIG_HOME");
}

TEST_F(ServerTest, StubModeChecksPreconditionsOnly) {
  char tmpl[] = "/tmp/server_test_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  server_.UnlockDebugInterface("PimaVelkrud");
  ASSERT_NE(server_.DSInterface(), nullptr);
  EXPECT_EQ(server_.DSInterface(), server_.DSInterface());
  server_.DebugInterface()->StubsEnabled(true);
  EXPECT_EQ(server_.DSInterface(), nullptr);
  EXPECT_EQ(server_.DebugInterface(), nullptr);
  RecordingCallback cb;
  server_.RegisterStatusCallback(&cb);
  EXPECT_TRUE(cb.calls.empty());
  EXPECT_FALSE(server_.IsCallbackRegistered());
  EXPECT_EQ(MessageRaised([&] { server_.RegisterStatusCallback(nullptr); }), 571);
  DS ds;
  ds.CreateDS(dir + "/ds.mdb");
  EXPECT_FALSE(std::filesystem::exists(dir + "/ds.mdb"));
  server_.Initialize();  // a new engine start leaves stub mode
  EXPECT_FALSE(StubMode());
  std::filesystem::remove_all(dir);
  unsetenv("XDG_CONFIG_HOME");
}

// Whether the repository file is free: the data store holds it exclusively
// while open, so a free file means the data store was closed (or freed).
bool FileIsFree(const std::string& path) {
  try {
    dao::OpenDatabase(path, true, false)->Close();
    return true;
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), dao::kJetExclusiveElsewhere);
    return false;
  }
}

// A second Server shares the data store and the debug interface; releasing
// it leaves what the first one handed out alive, and the last release frees.
TEST(ServerLifetime, SharedObjectsLiveUntilTheLastServerGoes) {
  char tmpl[] = "/tmp/server_test_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  const std::string path = dir + "/ds.mdb";
  {
    Server first;
    first.Initialize();
    DS* ds = first.DSInterface();
    ds->CreateDS(path);
    ds->OpenDS(path);
    first.UnlockDebugInterface("PimaVelkrud");
    dbshift::DebugInterface* debug = first.DebugInterface();
    ASSERT_NE(debug, nullptr);
    debug->DebuggingEnabled(true);
    {
      Server second;
      second.Initialize();
      EXPECT_EQ(second.DSInterface(), ds);
      second.UnlockDebugInterface("PimaVelkrud");
      EXPECT_EQ(second.DebugInterface(), debug);
      // A new start of the engine gives the switches their first values.
      EXPECT_FALSE(debug->DebuggingEnabled());
    }
    EXPECT_FALSE(FileIsFree(path));
    EXPECT_TRUE(ds->IsReady());
    EXPECT_EQ(first.DSInterface(), ds);
    EXPECT_EQ(first.DebugInterface(), debug);
  }
  // The last release closed the repository.
  EXPECT_TRUE(FileIsFree(path));
  {
    Server again;
    again.Initialize();
    EXPECT_FALSE(again.DSInterface()->IsReady());
  }
  std::filesystem::remove_all(dir);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace dbshift
