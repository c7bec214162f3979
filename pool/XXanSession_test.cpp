#include "pool/XXanSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "platform/errors/Error.h"
#include "pool/tests/TestServer.h"
#ifdef DBSHIFT_HAVE_FAKE_SERVER
#include "mover/tests/FakeServer.h"
#endif

namespace dbshift::pool {
namespace {

using dbshift::testing::LogonOf;
using dbshift::testing::TestServer;

// Runs f and gives the number of the Error it throws, with 0 standing for no error, so one
// comparison covers success and failure.
template <typename F>
int32_t RaisedBy(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

// HolderOf takes the lock anew for each slot, so the count is exact only while no other thread
// borrows or releases.
int FreeSlots(const XXanSession& pool) {
  int n = 0;
  for (int slot = 1; slot <= kPoolSize; ++slot) n += pool.HolderOf(slot) == 0;
  return n;
}

// The servers the pool's cases run on: each installs itself for the life of
// the test, knows an account and counts logons.
struct OnTestServer {
  TestServer server;
  std::string connect = "scott/tiger";
  int Logons() const { return server.state->logons; }
};

#ifdef DBSHIFT_HAVE_FAKE_SERVER
struct OnFakeServer {
  OnFakeServer() { fake.AddAccount("scott", "tiger"); }
  dbshift::testing::FakeServer fake;
  std::string connect = "scott/tiger";
  int Logons() const {
    // rfind with position 0 tests whether the line starts with the prefix, so other log entries
    // are not counted.
    return static_cast<int>(std::count_if(fake.log.begin(), fake.log.end(),
                                          [](const std::string& l) { return l.rfind("LOGON ", 0) == 0; }));
  }
};
using Servers = ::testing::Types<OnTestServer, OnFakeServer>;
#else
using Servers = ::testing::Types<OnTestServer>;
#endif

// The base class depends on a template parameter, so the test bodies must reach its members
// through this->.
template <typename Server>
class PoolCases : public ::testing::Test {
 protected:
  void Open() { pool_.OpenDatabases("pooldb", server_.connect, 0); }
  int Free() const { return FreeSlots(pool_); }
  // Must stay ahead of pool_: it is then registered before the pool creates its session and
  // removed only after the pool has ended.
  Server server_;
  XXanSession pool_;
};
TYPED_TEST_SUITE(PoolCases, Servers);

TYPED_TEST(PoolCases, OpenDatabasesLogsOnTwentyTimes) {
  this->Open();
  EXPECT_EQ(this->server_.Logons(), 20);
  // Compared with a fresh session and not with a fixed text, so the case holds for whichever
  // server is installed.
  EXPECT_EQ(this->pool_.XIPVersionNumber(), xo::CreateServerObject(xo::kSessionProgId)->VersionNumber());
}

TYPED_TEST(PoolCases, TwentyHoldersGetSlotsInOrderAndTheNextIsRefused) {
  this->Open();
  std::vector<std::shared_ptr<xo::ServerDatabase>> lent;
  for (int holder = 1; holder <= kPoolSize; ++holder) {
    // Holders run from 101 to 120, so a mix-up of slot number and holder number would show.
    lent.push_back(this->pool_.GetDatabase(100 + holder));
    ASSERT_TRUE(lent.back());
    EXPECT_EQ(this->pool_.HolderOf(holder), 100 + holder);
  }
  EXPECT_EQ(std::set(lent.begin(), lent.end()).size(), size_t{kPoolSize});  // twenty logons, not one
  EXPECT_EQ(RaisedBy([&] { this->pool_.GetDatabase(500); }), kErrPoolExhausted);
  // Releasing one makes exactly that slot the next one lent.
  this->pool_.ReleaseDatabase(107);
  // Holder 107 had slot 7, whose database is lent[6]; with the other slots taken, it is the only
  // one GetDatabase can find.
  EXPECT_EQ(this->pool_.GetDatabase(500), lent[6]);
  EXPECT_EQ(this->pool_.HolderOf(7), 500);
}

TYPED_TEST(PoolCases, OneHolderTwiceTakesTwoSlotsAndEachReleaseFreesTheLowest) {
  this->Open();
  this->pool_.GetDatabase(1);
  this->pool_.GetDatabase(5);
  this->pool_.GetDatabase(5);
  // Slots 1 to 3 are now held by 1, 5 and 5. The search runs upwards, so this frees slot 2 and the
  // next release slot 3.
  this->pool_.ReleaseDatabase(5);
  EXPECT_EQ(this->pool_.HolderOf(2), 0);
  EXPECT_EQ(this->pool_.HolderOf(3), 5);
  this->pool_.ReleaseDatabase(5);
  EXPECT_EQ(this->pool_.HolderOf(3), 0);
  EXPECT_EQ(RaisedBy([&] { this->pool_.ReleaseDatabase(5); }), kErrNotHeld);
  EXPECT_EQ(this->pool_.HolderOf(1), 1);
}

TYPED_TEST(PoolCases, HolderZeroMarksNothing) {
  this->Open();
  auto first = this->pool_.GetDatabase(0);
  // The first call wrote 0 into slot 1, which is the mark of a free slot, so the search stops
  // there again.
  EXPECT_EQ(this->pool_.GetDatabase(0), first);
  EXPECT_EQ(this->Free(), kPoolSize);
  EXPECT_EQ(RaisedBy([&] { this->pool_.ReleaseDatabase(0); }), 0);  // a free slot matches
  EXPECT_EQ(this->pool_.GetDatabase(1), first);
  for (int holder = 2; holder <= kPoolSize; ++holder) this->pool_.GetDatabase(holder);
  // With 20 non-zero holders in place, no slot contains 0 and the same call that succeeded before
  // is refused.
  EXPECT_EQ(RaisedBy([&] { this->pool_.ReleaseDatabase(0); }), kErrNotHeld);
  EXPECT_EQ(this->Free(), 0);
}

TYPED_TEST(PoolCases, HolderNumbersOutside16BitsOverflowBeforeAnySlotIsMarked) {
  this->Open();
  struct Case {
    int32_t holder;
    int32_t get;
  };
  const Case cases[] = {
      {32767, 0}, {-32768, 0}, {32768, kFaultOverflow}, {-32769, kFaultOverflow},
      {65537, kFaultOverflow},  // would be holder 1 if cut to 16 bits
      {INT32_MAX, kFaultOverflow}, {INT32_MIN, kFaultOverflow},
  };
  // An accepted holder is released again within its own round, so each row starts with all slots
  // free.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    int freeBefore = this->Free();
    EXPECT_EQ(RaisedBy([&] { this->pool_.GetDatabase(c.holder); }), c.get);
    EXPECT_EQ(this->Free(), freeBefore - (c.get == 0 ? 1 : 0));
    // Such a number never matches a holder.
    EXPECT_EQ(RaisedBy([&] { this->pool_.ReleaseDatabase(c.holder); }), c.get == 0 ? 0 : kErrNotHeld);
  }
  EXPECT_EQ(this->Free(), kPoolSize);
  // Had 65537 been stored cut to 16 bits, holder 1 would be found here.
  EXPECT_EQ(RaisedBy([&] { this->pool_.ReleaseDatabase(1); }), kErrNotHeld);
}

TYPED_TEST(PoolCases, BeforeOpenDatabasesTheSlotsAreFreeButEmpty) {
  EXPECT_EQ(this->pool_.GetDatabase(3), nullptr);
  EXPECT_EQ(this->pool_.HolderOf(1), 3);
  this->pool_.ReleaseDatabase(3);
  EXPECT_EQ(this->Free(), kPoolSize);
}

TYPED_TEST(PoolCases, OpeningAgainLogsOnAgainAndFreesEverySlot) {
  this->Open();
  std::set<std::shared_ptr<xo::ServerDatabase>> before;
  // The set keeps the first round's objects alive, so a new database cannot be given the address
  // of an old one and pass for it.
  for (int holder = 1; holder <= 6; ++holder) before.insert(this->pool_.GetDatabase(holder));
  this->Open();
  EXPECT_EQ(this->server_.Logons(), 40);
  EXPECT_EQ(this->Free(), kPoolSize);
  for (int holder = 1; holder <= kPoolSize; ++holder)
    EXPECT_EQ(before.count(this->pool_.GetDatabase(holder)), 0u) << holder;
}

TEST(PoolCreation, FailsWithTheServerObjectsError) {
  // The empty factory stands for a server that is not installed; the old one is restored below for
  // later tests.
  auto previous = xo::RegisterServerObject(xo::kSessionProgId, {});
  EXPECT_EQ(RaisedBy([] { XXanSession pool; }), kFaultObjectCreate);
  xo::RegisterServerObject(xo::kSessionProgId, std::move(previous));
}

// What needs the stand-in's view of each logon: which logon made which
// database, a logon that fails part way, the order things end in, and two
// borrowers on one database at once.
class PoolTest : public ::testing::Test {
 protected:
  void Open() { pool_.OpenDatabases("pooldb", "scott/tiger", 0); }
  TestServer server_;
  XXanSession pool_;
};

TEST_F(PoolTest, OpenDatabasesPassesWhatItIsGivenAndSlotsFollowTheLogons) {
  pool_.OpenDatabases("pooldb", "scott/tiger", 7);
  EXPECT_EQ(server_.state->last_name, "pooldb");
  EXPECT_EQ(server_.state->last_connect, "scott/tiger");
  EXPECT_EQ(server_.state->last_options, 7);
  // Slots are filled in order, so holder n takes slot n and finds the database of logon n. LogonOf
  // gives 0 for a null pointer, which would fail here.
  for (int holder = 1; holder <= kPoolSize; ++holder) EXPECT_EQ(LogonOf(pool_.GetDatabase(holder)), holder);
}

TEST_F(PoolTest, AReleasedDatabaseStaysUsable) {
  Open();
  auto db = pool_.GetDatabase(9);
  pool_.ReleaseDatabase(9);
  db->ExecuteSQL("SELECT 1");
  EXPECT_EQ(server_.state->log.back(), "sql 1: SELECT 1");
  // Also after the pool has logged on again.
  Open();
  // The second Open replaced the pool's own pointer to this database, so db alone keeps it alive.
  db->ExecuteSQL("SELECT 2");
  EXPECT_EQ(server_.state->log.back(), "sql 1: SELECT 2");
}

TEST_F(PoolTest, AFailedLogonKeepsTheSlotsBeforeItFilledAndTheRestAsTheyWere) {
  Open();
  for (int holder = 1; holder <= 8; ++holder) pool_.GetDatabase(holder);
  // Twenty logons of the first round plus five: slots 1 to 4 get logons 21 to 24 before slot 5
  // fails.
  server_.state->fail_at_logon = 25;  // the fifth logon of the second round
  EXPECT_EQ(RaisedBy([&] { Open(); }), xo::kServerErrLogonRefused);
  for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(pool_.HolderOf(slot), 0) << slot;
  // The holder is reset only after its slot's logon has succeeded, so these four keep their marks.
  for (int slot = 5; slot <= 8; ++slot) EXPECT_EQ(pool_.HolderOf(slot), slot) << slot;
  for (int holder = 101; holder <= 104; ++holder) EXPECT_EQ(LogonOf(pool_.GetDatabase(holder)), holder - 100 + 20);
  // Slots 1 to 4 have just been taken and 5 to 8 are still held, which leaves slot 9 with its old
  // database from logon 9.
  EXPECT_EQ(LogonOf(pool_.GetDatabase(105)), 9);  // from the first round
}

TEST(PoolEnd, TheSessionEndsFirstThenTheDatabasesNotBorrowedOnes) {
  TestServer server;
  std::shared_ptr<xo::ServerDatabase> kept;
  {
    XXanSession pool;
    pool.OpenDatabases("pooldb", "scott/tiger", 0);
    kept = pool.GetDatabase(1);
    // Drops the logon entries, so what follows in the log is written by the pool's end alone.
    server.state->log.clear();
  }
  auto& log = server.state->log;
  // One entry for the session and 19 for the databases; the borrowed one has not ended.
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
  // More threads than the 20 slots, so borrowers compete and can be turned away.
  constexpr int kThreads = 32;
  constexpr int kRounds = 2000;
  std::atomic<int> exhausted{0};
  std::atomic<int> wrong{0};  // any other error, such as a release that finds its slot taken
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t) {
    // holder is a copy made for each thread, because t changes while the threads run.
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
        // A thread holds at most one slot under its own number, so the release can only find that
        // slot.
        if (RaisedBy([&] { pool_.ReleaseDatabase(holder); }) != 0) wrong.fetch_add(1);
      }
    });
  }
  // The log is read below without its lock, which is allowed only once the threads have ended.
  for (auto& t : threads) t.join();
  EXPECT_EQ(server_.state->overlaps.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(FreeSlots(pool_), kPoolSize);
  // Every round either used a database or was turned away.
  long used = std::count_if(server_.state->log.begin(), server_.state->log.end(),
                            [](const std::string& l) { return l.rfind("sql ", 0) == 0; });
  EXPECT_EQ(used + exhausted.load(), long{kThreads} * kRounds);
}

}  // namespace
}  // namespace dbshift::pool
