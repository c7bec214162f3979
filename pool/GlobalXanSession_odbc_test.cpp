// The component as another program uses it: loaded with dlopen from the
// build, registered, found again by its class name, and lending databases
// logged on through ODBC to the throwaway PostgreSQL cluster.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "diagnostics/tests/PgCluster.h"
#include "platform/errors/Error.h"
#include "platform/component/Client.h"
#include "platform/component/Registration.h"
#include "pool/GlobalXanSession.h"

extern "C" int32_t c_pool_run(const char* library, const char* database_name, const char* connect,
                              int32_t holder, const char* sql, xc_error* err);

namespace fs = std::filesystem;

namespace dbshift::pool {
namespace {

using component::Call;
using component::Ref;

constexpr const char* kLibrary = DBSHIFT_BIN_DIR "/libGlobalXanSession.so";

class PoolOdbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = dbshift::testing::FindPgCluster();
    if (!c) GTEST_SKIP() << "no PostgreSQL test cluster: start one with scripts/pg-cluster.sh and set DBSHIFT_PG_DIR";
    cluster_ = *c;
    char tmpl[] = "/tmp/pool_odbc_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    table_ = "pool_use_" + std::to_string(getpid());
    cluster_.Psql("DROP TABLE IF EXISTS " + table_ + "; CREATE TABLE " + table_ + " (holder int, pid int)");
  }
  void TearDown() override {
    if (dir_.empty()) return;
    cluster_.Psql("DROP TABLE IF EXISTS " + table_);
    fs::remove_all(dir_);
    unsetenv("XDG_CONFIG_HOME");
  }
  std::string Connect() const { return cluster_.user + "/" + cluster_.password; }

  dbshift::testing::PgCluster cluster_;
  std::string dir_, table_;
};

TEST_F(PoolOdbcTest, AnotherProgramRegistersLoadsAndBorrowsFromManyThreads) {
  {
    component::Library installer(kLibrary);
    ASSERT_EQ(installer.RegisterServer(), XC_OK);
  }
  auto entry = component::FindClass(GLOBALXANSESSION_CLASS_NAME);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->library_path, fs::canonical(kLibrary).string());
  EXPECT_EQ(entry->clsid, GLOBALXANSESSION_CLSID);

  component::LoadedClass cls = component::LoadClass(GLOBALXANSESSION_CLASS_NAME);
  {
    Ref pool = cls.Create();
    EXPECT_FALSE(cls.library->CanUnloadNow());
    EXPECT_FALSE(Call(pool.get(), "XIPVersionNumber").text.empty());
    Call(pool.get(), "OpenDatabases", {xc_text(cluster_.odbc.c_str()), xc_text(Connect().c_str()), xc_int(0)});

    // All twenty at once: twenty server processes, then the pool is empty.
    {
      std::vector<component::Result> held;
      for (int holder = 1; holder <= GLOBALXANSESSION_POOL_SIZE; ++holder) {
        held.push_back(Call(pool.get(), "GetDatabase", {xc_int(holder)}));
        ASSERT_TRUE(held.back().object);
        std::string sql = "INSERT INTO " + table_ + " VALUES (" + std::to_string(holder) + ", pg_backend_pid())";
        Call(held.back().object.get(), "ExecuteSQL", {xc_text(sql.c_str())});
      }
      EXPECT_EQ(cluster_.Psql("SELECT count(DISTINCT pid) FROM " + table_), "20");
      try {
        Call(pool.get(), "GetDatabase", {xc_int(99)});
        ADD_FAILURE() << "a 21st database was lent";
      } catch (const Error& e) {
        EXPECT_EQ(e.number(), GLOBALXANSESSION_E_POOL_EXHAUSTED);
      }
      for (int holder = 1; holder <= GLOBALXANSESSION_POOL_SIZE; ++holder)
        Call(pool.get(), "ReleaseDatabase", {xc_int(holder)});
    }
    cluster_.Psql("DELETE FROM " + table_);

    // Borrowers on many threads. Each makes a temporary table on the
    // connection it holds and drops it before returning it: if a connection
    // were lent to two at once, one CREATE would find the table there.
    constexpr int kThreads = 12;
    constexpr int kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= kThreads; ++t) {
      threads.emplace_back([&, holder = t] {
        for (int i = 0; i < kRounds; ++i) {
          try {
            component::Result db = Call(pool.get(), "GetDatabase", {xc_int(holder)});
            xc_object* d = db.object.get();
            Call(d, "ExecuteSQL", {xc_text("CREATE TEMPORARY TABLE held (n int)")});
            std::string sql = "INSERT INTO " + table_ + " VALUES (" + std::to_string(holder) + ", pg_backend_pid())";
            Call(d, "ExecuteSQL", {xc_text(sql.c_str())});
            Call(d, "ExecuteSQL", {xc_text("DROP TABLE held")});
            Call(pool.get(), "ReleaseDatabase", {xc_int(holder)});
          } catch (const Error& e) {
            failures.fetch_add(1);
            ADD_FAILURE() << "holder " << holder << ": " << e.number() << " " << e.what();
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(cluster_.Psql("SELECT count(*) FROM " + table_), std::to_string(kThreads * kRounds));
    int pids = std::stoi(cluster_.Psql("SELECT count(DISTINCT pid) FROM " + table_));
    EXPECT_GE(pids, 1);
    EXPECT_LE(pids, GLOBALXANSESSION_POOL_SIZE);

    // A statement the server refuses: its error and text reach the borrower.
    component::Result db = Call(pool.get(), "GetDatabase", {xc_int(5)});
    try {
      Call(db.object.get(), "ExecuteSQL", {xc_text("SELECT * FROM no_such_table")});
      ADD_FAILURE() << "the server accepted it";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
    }
    EXPECT_NE(Call(db.object.get(), "LastServerErrText").text.find("no_such_table"), std::string::npos);
    Call(pool.get(), "ReleaseDatabase", {xc_int(5)});
  }
  EXPECT_TRUE(cls.library->CanUnloadNow());
  EXPECT_EQ(cls.library->UnregisterServer(), XC_OK);
  EXPECT_FALSE(component::FindClass(GLOBALXANSESSION_CLASS_NAME));
}

TEST_F(PoolOdbcTest, ACallerInCBorrowsAndRunsAStatement) {
  std::string sql = "INSERT INTO " + table_ + " VALUES (42, pg_backend_pid())";
  xc_error err{};
  ASSERT_EQ(c_pool_run(kLibrary, cluster_.odbc.c_str(), Connect().c_str(), 42, sql.c_str(), &err), XC_OK)
      << err.source << ": " << err.description;
  EXPECT_EQ(cluster_.Psql("SELECT count(*) FROM " + table_ + " WHERE holder = 42"), "1");
  // A statement the server refuses comes back as an error, with its text.
  EXPECT_NE(c_pool_run(kLibrary, cluster_.odbc.c_str(), Connect().c_str(), 42, "INSERT INTO no_such_table VALUES (1)", &err),
            XC_OK);
  EXPECT_NE(std::string(err.description).find("no_such_table"), std::string::npos) << err.description;
}

TEST_F(PoolOdbcTest, ARefusedLogonReachesTheCallerWithoutThePassword) {
  component::Library lib(kLibrary);
  Ref pool = lib.Create(GLOBALXANSESSION_CLSID);
  const std::string wrong = "Wr0ng-" + std::to_string(getpid());
  try {
    Call(pool.get(), "OpenDatabases",
         {xc_text(cluster_.odbc.c_str()), xc_text((cluster_.user + "/" + wrong).c_str()), xc_int(0)});
    ADD_FAILURE() << "logged on with a wrong password";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 1017) << e.what();
    EXPECT_EQ(std::string(e.what()).find(wrong), std::string::npos) << e.what();
  }
  // Nothing was opened: the slots are free but empty.
  component::Result none = Call(pool.get(), "GetDatabase", {xc_int(1)});
  EXPECT_EQ(none.kind, XC_OBJECT);
  EXPECT_FALSE(none.object);
}

}  // namespace
}  // namespace dbshift::pool
