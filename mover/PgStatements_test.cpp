// The statement pool on a real server: what may run beside what, and when
// a statement may start. Each statement checks on the server what the pool
// promises, so a broken promise is a failed statement.
#include "mover/PgStatements.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>

#include <string>
#include <vector>

#include "mover/PgCopy.h"
#include "mover/ServerObjects.h"
#include "diagnostics/tests/PgCluster.h"

namespace dbshift::mover {
namespace {

class PgStatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = testing::FindPgCluster();
    if (!c) GTEST_SKIP() << "no PostgreSQL cluster (scripts/pg-cluster.sh start DIR, DBSHIFT_PG_DIR=DIR)";
    pg_ = *c;
    pg_.Psql("DROP TABLE IF EXISTS dbshift_pool_test; CREATE TABLE dbshift_pool_test (mark text)");
  }
  void TearDown() override {
    if (!pg_.dir.empty()) pg_.Psql("DROP TABLE IF EXISTS dbshift_pool_test");
  }
  StatementPool Pool(std::vector<PoolStatement> statements, size_t workers) {
    return StatementPool(*xo::PgLogonFromOdbc(pg_.odbc), std::move(statements), workers, false,
                         [this](const std::string&) { return pg_.password; });
  }
  PoolStatement Statement(std::string sql, std::vector<int32_t> tables, bool readsOnly) {
    PoolStatement s;
    s.user = pg_.user;
    s.sql = std::move(sql);
    s.tables = tables;
    s.readsOnly = readsOnly;
    return s;
  }
  // Runs the pool to its end; the statements' errors, in order of ending.
  static std::vector<std::string> RunAll(StatementPool& pool) {
    pool.AllTablesIn();
    std::vector<std::string> errors;
    for (int round = 0; round < 10000 && !pool.Finished(); ++round)
      for (const auto& o : pool.Poll(50, {}))
        if (o.error) errors.push_back(o.error->info().Description);
    EXPECT_TRUE(pool.Finished());
    return errors;
  }
  testing::PgCluster pg_;
};

// A statement takes the server's advisory lock of each table it names, a
// shared one when it only reads, and holds it a moment: had the pool run a
// writer beside anything else on its table, a try for the lock would fail.
std::string Holding(const std::vector<int32_t>& tables, bool readsOnly) {
  std::string checks;
  for (int32_t t : tables)
    checks += std::string("IF NOT ") + (readsOnly ? "pg_try_advisory_xact_lock_shared(" : "pg_try_advisory_xact_lock(") +
              std::to_string(7340000 + t) + ") THEN RAISE EXCEPTION 'ran beside another on table " +
              std::to_string(t) + "'; END IF; ";
  return "DO $$BEGIN " + checks + "PERFORM pg_sleep(0.02); END$$";
}

TEST_F(PgStatementsTest, AStatementThatChangesATableNeverRunsBesideAnotherOnIt) {
  struct Case {
    std::vector<int32_t> tables;
    bool readsOnly;
  };
  const std::vector<Case> cases = {
      {{1}, true}, {{1}, true}, {{1}, false}, {{1}, true}, {{1}, true}, {{1, 2}, false}, {{2}, true},
      {{2}, true}, {{2}, false}, {{3}, true}, {{1}, true}, {{3}, false}, {{2, 3}, false}, {{1}, false},
  };
  std::vector<PoolStatement> statements;
  for (const auto& c : cases) statements.push_back(Statement(Holding(c.tables, c.readsOnly), c.tables, c.readsOnly));
  auto pool = Pool(statements, 6);
  EXPECT_EQ(RunAll(pool), std::vector<std::string>{});
}

// Nothing starts before the rows of its tables are in, a statement comes
// after those it follows have ended, and one that needs every table waits
// for all of them.
TEST_F(PgStatementsTest, AStatementStartsOnlyOnceItsTablesAndPredecessorsAreThrough) {
  auto mark = [](const char* m) { return std::string("INSERT INTO dbshift_pool_test VALUES ('") + m + "')"; };
  auto after = [](const char* m) {
    return std::string("DO $$BEGIN IF NOT EXISTS (SELECT FROM dbshift_pool_test WHERE mark = '") + m +
           "') THEN RAISE EXCEPTION 'started before %', '" + m + "'; END IF; END$$";
  };
  std::vector<PoolStatement> s = {Statement(mark("a"), {5}, false), Statement(after("a"), {6}, false),
                                  Statement(mark("c"), {6}, true), Statement(after("a"), {}, false)};
  s[0].needsIn = {5};
  s[1].needsIn = {6};
  s[1].after = {0};
  s[2].needsIn = {6};
  s[3].needsAllIn = true;
  auto pool = Pool(s, 4);
  std::vector<size_t> started;
  auto seen = [&](size_t i) { started.push_back(i); };
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.Poll(0, seen).empty());
  EXPECT_EQ(started, std::vector<size_t>{});
  pool.TableIn(6);
  std::vector<PoolOutcome> ended;
  for (int round = 0; round < 200 && ended.empty(); ++round)
    for (auto& o : pool.Poll(50, seen)) ended.push_back(o);
  // Only the statement of table 6 that follows nothing.
  EXPECT_EQ(started, std::vector<size_t>{2});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_FALSE(ended[0].error);
  pool.TableIn(5);
  for (int round = 0; round < 200 && started.size() < 2; ++round) pool.Poll(50, seen);
  EXPECT_EQ(started, (std::vector<size_t>{2, 0}));
  for (int round = 0; round < 200 && started.size() < 3; ++round) pool.Poll(50, seen);
  EXPECT_EQ(started, (std::vector<size_t>{2, 0, 1}));
  pool.AllTablesIn();
  std::vector<std::string> errors;
  for (int round = 0; round < 200 && !pool.Finished(); ++round)
    for (const auto& o : pool.Poll(50, seen))
      if (o.error) errors.push_back(o.error->info().Description);
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(started, (std::vector<size_t>{2, 0, 1, 3}));
}

// A statement the server refuses for its content is reported as refused;
// a logon refused is reported as the logon's, and the user's other
// statements can be given up.
TEST_F(PgStatementsTest, RefusalsAndLogonsAreReportedForWhatTheyAre) {
  std::vector<PoolStatement> s = {Statement("SELECT * FROM no_such_table_here", {1}, false),
                                  Statement("SELECT 1", {2}, false), Statement("SELECT 2", {3}, false)};
  s[1].user = s[2].user = "dbshift_no_such_role";
  s[2].after = {1};
  auto pool = Pool(s, 2);
  pool.AllTablesIn();
  std::vector<PoolOutcome> out;
  // As the build does: a user whose logon failed is given up at once,
  // before the pool starts anything more.
  for (int round = 0; round < 200 && !pool.Finished(); ++round)
    for (auto& o : pool.Poll(50, {})) {
      out.push_back(o);
      if (o.logon) pool.GiveUp(s[o.statement].user);
    }
  ASSERT_EQ(out.size(), 2u);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.statement < b.statement; });
  ASSERT_TRUE(out[0].error);
  EXPECT_EQ(out[0].error->number(), xo::kServerErrRefused);
  EXPECT_FALSE(out[0].logon);
  EXPECT_NE(out[0].error->info().Description.find("SQLSTATE 42P01"), std::string::npos)
      << out[0].error->info().Description;
  ASSERT_TRUE(out[1].error);
  EXPECT_TRUE(out[1].logon);
  EXPECT_EQ(out[1].statement, 1u);
  EXPECT_TRUE(pool.Finished());
  EXPECT_TRUE(pool.GivenUp(2));
}

// The one libpq logon of the COPY connections and the verification: the
// session carries the name and the encoding asked for; a wrong password is
// no connection.
TEST(PgConnect, LogsOnWithTheApplicationsNameInUtf8) {
  auto c = testing::FindPgCluster();
  if (!c) GTEST_SKIP() << "no PostgreSQL cluster (scripts/pg-cluster.sh start DIR, DBSHIFT_PG_DIR=DIR)";
  const xo::PgLogon logon = *xo::PgLogonFromOdbc(c->odbc);
  PGconn* conn = xo::PgConnect(logon, c->user, c->password, "dbshift connect test");
  ASSERT_NE(conn, nullptr);
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* r = PQexec(conn, "SELECT current_setting('application_name') || '|' || "
                             "current_setting('client_encoding') || '|' || current_user");
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(conn);
  EXPECT_EQ(std::string(PQgetvalue(r, 0, 0)), "dbshift connect test|UTF8|" + c->user);
  PQclear(r);
  PQfinish(conn);

  PGconn* refused = xo::PgConnect(logon, c->user, c->password + "-wrong", "dbshift connect test");
  ASSERT_NE(refused, nullptr);
  EXPECT_NE(PQstatus(refused), CONNECTION_OK);
  PQfinish(refused);
}

}  // namespace
}  // namespace dbshift::mover
