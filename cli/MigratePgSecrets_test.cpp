// The schema users' password on a real server: never in the server's log,
// even with every statement logged, and a user-drop script that leaves
// roles and schemas dbshift did not make.
#include <gtest/gtest.h>

#include "cli/MigrateTestSupport.h"
#include "diagnostics/tests/PgCluster.h"

namespace {

using namespace dbshift::testing_support;

constexpr const char* kSchemaPassword = "Qv7-schema-Kelp-31x";

class PgSecretsTest : public MigrateTest {
 protected:
  void SetUp() override {
    MigrateTest::SetUp();
    if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
    if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
    auto pg = dbshift::testing::FindPgCluster();
    if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
    pg_ = *pg;
    // The session's schema users get this password.
    fs::create_directories(dir_ + "/cfg/XANDOR");
    std::ofstream(dir_ + "/cfg/XANDOR/DBSHFT80.ini")
        << "[SOFTWARE\\XANDOR\\DBSHFT80]\nSchemaUserPassword=" << kSchemaPassword << "\n";
    // Every statement of the superuser's and the schema users' logons goes to the log.
    pg_.Psql("ALTER ROLE " + pg_.user + " SET log_statement = 'all'");
    pg_.Psql("ALTER DATABASE postgres SET log_statement = 'all'");
    logging_ = true;
  }
  void TearDown() override {
    if (logging_) {
      pg_.Psql("ALTER ROLE " + pg_.user + " RESET log_statement");
      pg_.Psql("ALTER DATABASE postgres RESET log_statement");
      pg_.Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind");
    }
    MigrateTest::TearDown();
  }

  std::string ServerLog() const { return Slurp(pg_.dir + "/server.log"); }
  Outcome Migrate(const std::string& session) {
    return Shell("DBSHIFT_TEST_PW=" + Quoted(pg_.password) + " " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                 Northwind() + "' --session " + session + " --target postgresql --scripts sql-" + session +
                 " --server 'postgresql:///postgres?host=" + pg_.dir + "' --account " + pg_.user +
                 " --password-env DBSHIFT_TEST_PW --json --quiet");
  }
  // psql on the cluster as `user` with `password` (no password file), or
  // running the script `file`; its stderr holds the notices.
  Outcome PsqlAs(const std::string& user, const std::string& password, const std::string& args) {
    return Shell(". " + Quoted(pg_.dir + "/env") + " && PGPASSFILE=/dev/null PGPASSWORD=" + Quoted(password) +
                 " psql -X -At -v ON_ERROR_STOP=1 -U " + user + " " + args);
  }

  dbshift::testing::PgCluster pg_;
  bool logging_ = false;
};

TEST_F(PgSecretsTest, ThePasswordIsInNoStatementTheServerLogs) {
  // Somebody's role of the file's name: the build refuses it, which the
  // server logs with the whole statement.
  pg_.Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind; "
           "CREATE ROLE northwind LOGIN PASSWORD 'theirs'");
  size_t from = ServerLog().size();
  Outcome refused = Migrate("refused");
  EXPECT_EQ(refused.status, 3) << refused.err;
  std::string log = ServerLog().substr(from);
  // The log has the refusal and the statement it refused, with the
  // password's verifier in place of the password.
  EXPECT_NE(log.find("exists and was not made by dbshift"), std::string::npos) << log;
  EXPECT_NE(log.find("set_config('dbshift.schema_password', 'SCRAM-SHA-256$"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSchemaPassword), std::string::npos) << log;
  EXPECT_EQ(PsqlAs("northwind", "theirs", "-c 'SELECT current_user'").out, "northwind\n");

  // A normal build: the role is made and logs on with the session's password.
  pg_.Psql("DROP ROLE northwind");
  from = ServerLog().size();
  Outcome built = Migrate("built");
  EXPECT_EQ(built.status, 0) << built.out;
  log = ServerLog().substr(from);
  EXPECT_NE(log.find("SELECT set_config('dbshift.schema_password', 'SCRAM-SHA-256$"), std::string::npos)
      << log;
  EXPECT_EQ(log.find(kSchemaPassword), std::string::npos) << log;
  EXPECT_EQ(pg_.Psql("SELECT left(rolpassword, 14) FROM pg_authid WHERE rolname = 'northwind'"), "SCRAM-SHA-256$");
  EXPECT_EQ(PsqlAs("northwind", kSchemaPassword, "-c 'SELECT count(*) FROM northwind.orders'").out, "830\n");
  EXPECT_NE(PsqlAs("northwind", "not-it", "-c 'SELECT 1'").status, 0);
  // Nor in what the run printed or the scripts it wrote.
  EXPECT_EQ(built.out.find(kSchemaPassword), std::string::npos);
  EXPECT_EQ(Slurp(dir_ + "/sql-built/CUSER.SQL").find(kSchemaPassword), std::string::npos);
}

TEST_F(PgSecretsTest, TheUserDropScriptLeavesWhatDbshiftDidNotMake) {
  pg_.Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind");
  Outcome built = Migrate("nw");
  ASSERT_EQ(built.status, 0) << built.out;
  const std::string dropScript = dir_ + "/sql-nw/DUSER.SQL";
  ASSERT_TRUE(fs::exists(dropScript));

  // Somebody's role and schema of that name, with a table in the schema.
  pg_.Psql("DROP SCHEMA northwind CASCADE; DROP ROLE northwind");
  pg_.Psql("CREATE ROLE northwind LOGIN; CREATE SCHEMA northwind AUTHORIZATION northwind; "
           "CREATE TABLE northwind.keep (id int); INSERT INTO northwind.keep VALUES (7)");
  Outcome foreign = PsqlAs(pg_.user, pg_.password, "-f " + Quoted(dropScript));
  EXPECT_EQ(foreign.status, 0) << foreign.err;
  EXPECT_NE(foreign.err.find("role northwind was not made by dbshift"), std::string::npos) << foreign.err;
  EXPECT_EQ(pg_.Psql("SELECT id FROM northwind.keep"), "7");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_roles WHERE rolname = 'northwind'"), "1");

  // A role dbshift made, owning a schema that is somebody else's: the role
  // goes only if it owns nothing there, and the schema stays.
  pg_.Psql("DROP SCHEMA northwind CASCADE; DROP ROLE northwind");
  pg_.Psql("CREATE SCHEMA northwind; CREATE TABLE northwind.keep (id int); "
           "CREATE ROLE northwind LOGIN; COMMENT ON ROLE northwind IS 'dbshift schema user'");
  Outcome theirs = PsqlAs(pg_.user, pg_.password, "-f " + Quoted(dropScript));
  EXPECT_EQ(theirs.status, 0) << theirs.err;
  EXPECT_NE(theirs.err.find("schema northwind belongs to another role"), std::string::npos) << theirs.err;
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM northwind.keep"), "0");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_roles WHERE rolname = 'northwind'"), "0");

  // dbshift's own role and schema, as the build left them: both go.
  pg_.Psql("DROP SCHEMA northwind CASCADE");
  Outcome again = Migrate("nw2");
  ASSERT_EQ(again.status, 0) << again.out;
  Outcome own = PsqlAs(pg_.user, pg_.password, "-f " + Quoted(dir_ + "/sql-nw2/DUSER.SQL"));
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_roles WHERE rolname = 'northwind'"), "0");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_namespace WHERE nspname = 'northwind'"), "0");
  // Run again on a server without it, it says so and does nothing.
  Outcome none = PsqlAs(pg_.user, pg_.password, "-f " + Quoted(dir_ + "/sql-nw2/DUSER.SQL"));
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.err.find("role northwind does not exist"), std::string::npos) << none.err;
}

}  // namespace
