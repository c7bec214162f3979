#include "pool/XXanSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/errors/Error.h"
#include "pool/tests/TestServer.h"

namespace dbshift::pool {
namespace {

using testing::LogonOf;
using testing::TestServer;

template <typename F>
int32_t RaisedBy(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

class PoolTest : public ::testing::Test {
 protected:
  void Open() { pool_.OpenDatabases("pooldb", "scott/tiger", 0); }
  int Free() const {
    int n = 0;
    for (int slot = 1; slot <= kPoolSize; ++slot) n += pool_.HolderOf(slot) == 0;
    return n;
  }
  TestServer server_;
  XXanSession pool_;
};

TEST(PoolCreation, FailsWithTheServerObjectsError) {
  auto previous = xo::RegisterServerObject(xo::kSessionProgId, {});
  EXPECT_EQ(RaisedBy([] { XXanSession pool; }), kFaultObjectCreate);
  xo::RegisterServerObject(xo::kSessionProgId, std::move(previous));
}

TEST_F(PoolTest, OpenDatabasesLogsOnTwentyTimesWithWhatItIsGiven) {
  pool_.OpenDatabases("pooldb", "scott/tiger", 7);
  EXPECT_EQ(server_.state->logons, 20);
  EXPECT_EQ(server_.state->last_name, "pooldb");
  EXPECT_EQ(server_.state->last_connect, "scott/tiger");
  EXPECT_EQ(server_.state->last_options, 7);
  EXPECT_EQ(pool_.XIPVersionNumber(), "test 1.0");
}

TEST_F(PoolTest, TwentyHoldersGetSlotsInOrderAndTheNextIsRefused) {
  Open();
  for (int holder = 1; holder <= kPoolSize; ++holder) {
    auto db = pool_.GetDatabase(100 + holder);
    EXPECT_EQ(LogonOf(db), holder);
    EXPECT_EQ(pool_.HolderOf(holder), 100 + holder);
  }
  EXPECT_EQ(RaisedBy([&] { pool_.GetDatabase(500); }), kErrPoolExhausted);
  // Releasing one makes exactly that slot the next one lent.
  pool_.ReleaseDatabase(107);
  EXPECT_EQ(LogonOf(pool_.GetDatabase(500)), 7);
  EXPECT_EQ(pool_.HolderOf(7), 500);
}

TEST_F(PoolTest, OneHolderTwiceTakesTwoSlotsAndEachReleaseFreesTheLowest) {
  Open();
  pool_.GetDatabase(1);
  pool_.GetDatabase(5);
  pool_.GetDatabase(5);
  pool_.ReleaseDatabase(5);
  EXPECT_EQ(pool_.HolderOf(2), 0);
  EXPECT_EQ(pool_.HolderOf(3), 5);
  pool_.ReleaseDatabase(5);
  EXPECT_EQ(pool_.HolderOf(3), 0);
  EXPECT_EQ(RaisedBy([&] { pool_.ReleaseDatabase(5); }), kErrNotHeld);
  EXPECT_EQ(pool_.HolderOf(1), 1);
}

TEST_F(PoolTest, HolderZeroMarksNothing) {
  Open();
  EXPECT_EQ(LogonOf(pool_.GetDatabase(0)), 1);
  EXPECT_EQ(LogonOf(pool_.GetDatabase(0)), 1);
  EXPECT_EQ(Free(), kPoolSize);
  EXPECT_EQ(RaisedBy([&] { pool_.ReleaseDatabase(0); }), 0);  // a free slot matches
  for (int holder = 1; holder <= kPoolSize; ++holder) pool_.GetDatabase(holder);
  EXPECT_EQ(RaisedBy([&] { pool_.ReleaseDatabase(0); }), kErrNotHeld);
  EXPECT_EQ(Free(), 0);
}

TEST_F(PoolTest, HolderNumbersOutside16BitsOverflowBeforeAnySlotIsMarked) {
  Open();
  struct Case {
    int32_t holder;
    int32_t get;
  };
  const Case cases[] = {
      {32767, 0}, {-32768, 0}, {32768, kFaultOverflow}, {-32769, kFaultOverflow},
      {65537, kFaultOverflow},  // would be holder 1 if cut to 16 bits
      {INT32_MAX, kFaultOverflow}, {INT32_MIN, kFaultOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    int freeBefore = Free();
    EXPECT_EQ(RaisedBy([&] { pool_.GetDatabase(c.holder); }), c.get);
    EXPECT_EQ(Free(), freeBefore - (c.get == 0 ? 1 : 0));
    // Such a number never matches a holder.
    EXPECT_EQ(RaisedBy([&] { pool_.ReleaseDatabase(c.holder); }), c.get == 0 ? 0 : kErrNotHeld);
  }
  EXPECT_EQ(Free(), kPoolSize);
  EXPECT_EQ(RaisedBy([&] { pool_.ReleaseDatabase(1); }), kErrNotHeld);
}

TEST_F(PoolTest, BeforeOpenDatabasesTheSlotsAreFreeButEmpty) {
  EXPECT_EQ(pool_.GetDatabase(3), nullptr);
  EXPECT_EQ(pool_.HolderOf(1), 3);
  pool_.ReleaseDatabase(3);
  EXPECT_EQ(Free(), kPoolSize);
}

TEST_F(PoolTest, AReleasedDatabaseStaysUsable) {
  Open();
  auto db = pool_.GetDatabase(9);
  pool_.ReleaseDatabase(9);
  db->ExecuteSQL("SELECT 1");
  EXPECT_EQ(server_.state->log.back(), "sql 1: SELECT 1");
}

TEST_F(PoolTest, OpeningAgainLogsOnAgainAndFreesEverySlot) {
  Open();
  auto old = pool_.GetDatabase(1);
  for (int holder = 2; holder <= 6; ++holder) pool_.GetDatabase(holder);
  Open();
  EXPECT_EQ(server_.state->logons, 40);
  EXPECT_EQ(Free(), kPoolSize);
  EXPECT_EQ(LogonOf(pool_.GetDatabase(1)), 21);
  old->ExecuteSQL("SELECT 2");  // the first logon's object lives on with its borrower
  EXPECT_EQ(server_.state->log.back(), "sql 1: SELECT 2");
}

TEST_F(PoolTest, AFailedLogonKeepsTheSlotsBeforeItFilledAndTheRestAsTheyWere) {
  Open();
  for (int holder = 1; holder <= 8; ++holder) pool_.GetDatabase(holder);
  server_.state->fail_at_logon = 25;  // the fifth logon of the second round
  EXPECT_EQ(RaisedBy([&] { Open(); }), xo::kServerErrLogonRefused);
  for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(pool_.HolderOf(slot), 0) << slot;
  for (int slot = 5; slot <= 8; ++slot) EXPECT_EQ(pool_.HolderOf(slot), slot) << slot;
  for (int holder = 101; holder <= 104; ++holder) EXPECT_EQ(LogonOf(pool_.GetDatabase(holder)), holder - 100 + 20);
  EXPECT_EQ(LogonOf(pool_.GetDatabase(105)), 9);  // from the first round
}

TEST(PoolEnd, TheSessionEndsFirstThenTheDatabasesNotBorrowedOnes) {
  TestServer server;
  std::shared_ptr<xo::ServerDatabase> kept;
  {
    XXanSession pool;
    pool.OpenDatabases("pooldb", "scott/tiger", 0);
    kept = pool.GetDatabase(1);
    server.state->log.clear();
  }
  auto& log = server.state->log;
  ASSERT_EQ(log.size(), 20u);
  EXPECT_EQ(log.front(), "end session");
  EXPECT_EQ(log[1], "end database 2");
  EXPECT_EQ(std::count(log.begin(), log.end(), "end database 1"), 0);
  kept->ExecuteSQL("SELECT 3");
  EXPECT_EQ(log.back(), "sql 1: SELECT 3");
}

// Many borrowers at once, each with its own number, each using what it holds:
// no database may be lent to two of them at the same time.
TEST_F(PoolTest, ConcurrentBorrowersNeverShareADatabase) {
  Open();
  constexpr int kThreads = 32;
  constexpr int kRounds = 2000;
  std::atomic<int> exhausted{0};
  std::atomic<int> wrong{0};  // any other error, such as a release that finds its slot taken
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t) {
    threads.emplace_back([&, holder = t] {
      for (int i = 0; i < kRounds; ++i) {
        std::shared_ptr<xo::ServerDatabase> db;
        try {
          db = pool_.GetDatabase(holder);
        } catch (const Error& e) {
          (e.number() == kErrPoolExhausted ? exhausted : wrong).fetch_add(1);
          std::this_thread::yield();
          continue;
        }
        db->ExecuteSQL("SELECT " + std::to_string(holder));
        if (RaisedBy([&] { pool_.ReleaseDatabase(holder); }) != 0) wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(server_.state->overlaps.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Free(), kPoolSize);
  // Every round either used a database or was turned away.
  long used = std::count_if(server_.state->log.begin(), server_.state->log.end(),
                            [](const std::string& l) { return l.rfind("sql ", 0) == 0; });
  EXPECT_EQ(used + exhausted.load(), long{kThreads} * kRounds);
}

}  // namespace
}  // namespace dbshift::pool
