// dbshift verify and migrate --verify as a user runs them, against the
// throwaway PostgreSQL cluster of the CTest fixture.
#include <gtest/gtest.h>

#include <regex>

#include "cli/MigrateTestSupport.h"
#include "diagnostics/tests/PgCluster.h"

namespace {

using namespace dbshift::testing_support;

// Runs the real dbshift program through the shell and checks exit status, printed text and, with
// jq, single values of the JSON. The first test is one chain on a single session: migrate a
// Northwind copy, change a row on the server, verify, put the row back, verify again, migrate once
// more, so its steps can't be reordered. The other two tests need no server: they check that a
// wrong command line ends with status 2 and an unsuitable session or address with status 1. Tests
// are skipped, not failed, where the fixture files, jq or the cluster are absent.
class VerifyCliTest : public MigrateTest {
 protected:
  void SetUp() override {
    MigrateTest::SetUp();
    // A skip raised in SetUp keeps the test body from running, so the tests use Northwind() and
    // Jq() without asking again.
    if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
    if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  }
  // libpq takes a host that begins with a slash as the directory of a Unix socket, so the
  // cluster's directory is all the address needs.
  std::string Url(const dbshift::testing::PgCluster& pg) const { return "postgresql:///postgres?host=" + pg.dir; }
};

// On a terminal of any width the verify phase's progress line is wiped
// before the summary: "Migration completed" begins its own line.
TEST_F(VerifyCliTest, TheVerifyProgressLineIsWipedBeforeTheSummary) {
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  if (Shell("command -v script").status != 0) GTEST_SKIP() << "script (util-linux) is not installed";
  for (int columns : {80, 120, 160}) {
    SCOPED_TRACE(columns);
    // script gives the run a terminal of that width; its output is the terminal's.
    const std::string run = "stty cols " + std::to_string(columns) + "; DBSHIFT_TEST_PW='" + pg->password + "' " +
                            Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" + Northwind() +
                            "' --session nwt --replace --target postgresql --scripts sql --server '" + Url(*pg) +
                            "' --account " + pg->user + " --password-env DBSHIFT_TEST_PW --verify --force";
    const Outcome r = Shell("script -qec " + Quoted(run) + " /dev/null");
    const size_t at = r.out.find("Migration completed");
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t lineStart = r.out.rfind('\n', at);
    const std::string before = r.out.substr(lineStart == std::string::npos ? 0 : lineStart + 1, at - lineStart - 1);
    const size_t lastReturn = before.rfind('\r');
    EXPECT_EQ(lastReturn == std::string::npos ? before : before.substr(lastReturn + 1), "")
        << "the summary follows [" << before << "]";
  }
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind");
}

TEST_F(VerifyCliTest, MigrateVerifiesAndVerifyNamesAChangeMadeAfterwards) {
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind");
  Outcome m = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                    Northwind() + "' --session nw --target postgresql --scripts sql --server '" + Url(*pg) +
                    "' --account " + pg->user + " --password-env DBSHIFT_TEST_PW --verify --json --quiet");
  ASSERT_EQ(m.status, 0) << m.err << m.out;
  EXPECT_EQ(Jq(m.out, "([.tables[] | select(.move_data)] | length), ([.tables[] | select(.verified == true)] | length)"),
            "8\n8\n");
  EXPECT_EQ(Jq(m.out, "[.tables[].difference | select(. != null)] | length"), "0\n");

  // Changed behind dbshift's back: verify names the table, key and column.
  pg->Psql("UPDATE northwind.orders SET freight = freight + 1 WHERE orderid = 10300");
  Outcome v = Dbshift("verify nw --server '" + Url(*pg) + "' --json");
  EXPECT_EQ(v.status, 3) << v.err;
  EXPECT_EQ(Jq(v.out, ".verified, (.tables[] | select(.verified | not) | .name, .difference)"),
            "false\nOrders\nthe row OrderID=10300 differs in Freight\n");
  EXPECT_EQ(Jq(v.out, "[.tables[] | select(.verified)] | length"), "7\n");
  // The same for people, and in the session's error log.
  Outcome t = Dbshift("verify nw --server '" + Url(*pg) + "'");
  EXPECT_EQ(t.status, 3) << t.err;
  EXPECT_NE(t.out.find("  Orders "), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("DIFFERS\n    the row OrderID=10300 differs in Freight\n"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("7 tables verified, 1 differs"), std::string::npos) << t.out;
  Outcome show = Dbshift("session show nw");
  EXPECT_NE(show.out.find("Orders: the row OrderID=10300 differs in Freight"), std::string::npos) << show.out;
  // The verdicts stay in the repository: session show and the summary report
  // say Orders differs, not that it is complete.
  const char* kVerdicts = ".tables[] | [.name, .verification // \"none\", .difference // \"\"] | @tsv";
  const std::string differs = Jq(Dbshift("session show nw --format json").out, kVerdicts);
  EXPECT_NE(differs.find("Orders\tdiffers\tthe row OrderID=10300 differs in Freight\n"), std::string::npos) << differs;
  EXPECT_NE(differs.find("Customers\tverified\t\n"), std::string::npos) << differs;
  const std::string summary = Dbshift("report summary nw").out;
  EXPECT_TRUE(std::regex_search(summary, std::regex(R"(Orders +orders +830 +830 +\S+ +100% +DIFFERS\n +Verification on .* found a difference: the row OrderID=10300 differs\s+in Freight)")))
      << summary;
  EXPECT_NE(summary.find("Tables whose values differ                                      1"), std::string::npos)
      << summary;

  // Put back, every table verifies again.
  pg->Psql("UPDATE northwind.orders SET freight = freight - 1 WHERE orderid = 10300");
  Outcome again = Dbshift("verify nw --server '" + Url(*pg) + "'");
  EXPECT_EQ(again.status, 0) << again.err << again.out;
  EXPECT_NE(again.out.find("8 tables verified, 0 differ"), std::string::npos) << again.out;
  // The later verification's verdicts replace the earlier's.
  EXPECT_NE(Jq(Dbshift("session show nw --format json").out, kVerdicts).find("Orders\tverified\t\n"), std::string::npos);

  // A schema user that cannot log on compares nothing: not verified (a
  // failure of the run, 1), never "differs", and no verdict is kept.
  pg->Psql("ALTER ROLE northwind PASSWORD 'changed-behind-its-back'");
  Outcome noLogon = Dbshift("verify nw --server '" + Url(*pg) + "'");
  EXPECT_EQ(noLogon.status, 1) << noLogon.err << noLogon.out;
  EXPECT_NE(noLogon.out.find("NOT VERIFIED\n    Could not log on as northwind"), std::string::npos) << noLogon.out;
  EXPECT_NE(noLogon.out.find("0 tables verified, 0 differ, 8 could not be compared"), std::string::npos) << noLogon.out;
  EXPECT_EQ(noLogon.out.find("DIFFERS"), std::string::npos) << noLogon.out;
  const std::string none = Jq(Dbshift("session show nw --format json").out, kVerdicts);
  EXPECT_NE(none.find("Orders\tnone\t\n"), std::string::npos) << none;
  EXPECT_EQ(none.find("differs"), std::string::npos) << none;

  // The text summary of migrate --verify: a verdict after each table's counts.
  Outcome text = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                       Northwind() + "' --session nw --replace --target postgresql --scripts sql --server '" +
                       Url(*pg) + "' --account " + pg->user + " --password-env DBSHIFT_TEST_PW --verify --quiet");
  EXPECT_EQ(text.status, 0) << text.err << text.out;
  EXPECT_NE(text.out.find("830 / 830  verified\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("DIFFERS"), std::string::npos) << text.out;
}

TEST_F(VerifyCliTest, RefusedWhereItCannotRun) {
  struct Case {
    const char* args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"migrate NW --verify --scripts sql", 2, "--verify needs --server"},
      {"migrate NW --verify --target postgresql --server postgresql:///x --account a --password-env P "
       "--structure-only",
       2, "--verify compares moved data"},
      {"migrate NW --verify --server NoSuchSource --account a --password-env P", 2,
       "--verify reads the data back from PostgreSQL: it needs --target postgresql"},
      {"migrate NW --verify --target xandor --server postgresql:///x --account a --password-env P", 2,
       "the server 'postgresql:///x' is PostgreSQL, not Xandor"},
      {"verify nw", 2, "missing --server"},
      {"verify nw --server 'postgresql://h/d?password=x'", 2, "holds a password"},
  };
  for (const auto& c : cases) {
    std::string args = c.args;
    if (size_t at = args.find("NW"); at != std::string::npos) args.replace(at, 2, "'" + Northwind() + "'");
    Outcome r = Dbshift(args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
  }
}

// A Xandor session is refused before anything is read, and a PostgreSQL
// session given a bare data source name is told to give the address.
TEST_F(VerifyCliTest, XandorSessionsAndDataSourceNamesAreRefused) {
  Outcome m = Dbshift("migrate '" + Northwind() + "' --session xs --scripts sql --quiet");
  // Either status will do: this step only has to leave a session behind, and findings of the
  // migration itself are not under test.
  ASSERT_TRUE(m.status == 0 || m.status == 3) << m.err;
  Outcome v = Dbshift("verify xs --server 'Driver={PostgreSQL Unicode};Servername=/nowhere;Port=1'");
  // Status 1, not 2: the command line is well formed, and the refusal comes from the kind of
  // session it names.
  EXPECT_EQ(v.status, 1) << v.err;
  EXPECT_NE(v.err.find("Only a PostgreSQL session's data can be verified"), std::string::npos) << v.err;
  EXPECT_EQ(v.out, "");

  Outcome p = Dbshift("migrate '" + Northwind() + "' --session ps --target postgresql --scripts sql2 --quiet");
  ASSERT_TRUE(p.status == 0 || p.status == 3) << p.err;
  Outcome d = Dbshift("verify ps --server SOMEDSN");
  EXPECT_EQ(d.status, 1) << d.err;
  EXPECT_NE(d.err.find("not the data source name SOMEDSN"), std::string::npos) << d.err;
}

}  // namespace
