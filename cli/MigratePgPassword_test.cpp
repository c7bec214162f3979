// session password on a real server: the schema users of a PostgreSQL build
// log on with the password set, the old one no longer works, later builds
// keep it, a failure half-way leaves every user as it was, and the server
// never sees the password in a statement.
#include <gtest/gtest.h>

#include "cli/MigrateTestSupport.h"
#include "diagnostics/tests/PgCluster.h"

namespace {

using namespace dbshift::testing_support;

// Two Access files, so a session with two schema users: copies under names
// no other test's roles have.
constexpr const char* kUsers[] = {"pwnorth", "pwnum"};

class PgPasswordTest : public MigrateTest {
 protected:
  void SetUp() override {
    MigrateTest::SetUp();
    if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
    if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
    auto pg = dbshift::testing::FindPgCluster();
    if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
    pg_ = *pg;
    fs::copy_file(Northwind(), dir_ + "/pwnorth.mdb");
    fs::copy_file(std::string(DBSHIFT_FIXTURES_DIR) + "/numericV2000.mdb", dir_ + "/pwnum.mdb");
    DropUsers();
    // The schema users' statements go to the server's log.
    pg_.Psql("ALTER DATABASE postgres SET log_statement = 'all'");
    cleanUp_ = true;
  }
  void TearDown() override {
    if (cleanUp_) {
      pg_.Psql("ALTER DATABASE postgres RESET log_statement");
      DropUsers();
    }
    MigrateTest::TearDown();
  }
  void DropUsers() {
    for (const char* u : kUsers)
      pg_.Psql(std::string("DROP SCHEMA IF EXISTS ") + u + " CASCADE; DROP ROLE IF EXISTS " + u);
  }

  std::string Url() const { return "postgresql:///postgres?host=" + pg_.dir; }
  std::string Privileged() const {
    return "DBSHIFT_TEST_PW=" + Quoted(pg_.password) + " " + Env() + DBSHIFT_BIN_DIR + "/dbshift ";
  }
  Outcome Migrate(const std::string& files = "pwnorth.mdb pwnum.mdb") {
    return Shell(Privileged() + "migrate " + files + " --session s1 --target postgresql --scripts sql --server " +
                 Quoted(Url()) + " --account " + pg_.user + " --password-env DBSHIFT_TEST_PW --json --quiet");
  }
  Outcome Build() {
    return Shell(Privileged() + "build s1 --server " + Quoted(Url()) + " --account " + pg_.user +
                 " --password-env DBSHIFT_TEST_PW --quiet");
  }
  // The new password in a file of its own, and the command run with it.
  Outcome SetPassword(const std::string& password, const std::string& session = "s1") {
    const std::string file = dir_ + "/new-pw";
    std::ofstream(file) << password << "\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    return Dbshift("session password " + session + " --password-file " + Quoted(file) + " --server " + Quoted(Url()));
  }
  // psql as `user` with `password`, given only to psql's environment.
  Outcome PsqlAs(const std::string& user, const std::string& password, const std::string& sql) {
    return Shell(". " + Quoted(pg_.dir + "/env") + " && PGPASSFILE=/dev/null PGPASSWORD=" + Quoted(password) +
                 " psql -X -At -v ON_ERROR_STOP=1 -U " + user + " -c " + Quoted(sql));
  }
  bool LogsOn(const std::string& user, const std::string& password) {
    return PsqlAs(user, password, "SELECT current_user").out == user + "\n";
  }
  std::string ServerLog() const { return Slurp(pg_.dir + "/server.log"); }

  dbshift::testing::PgCluster pg_;
  bool cleanUp_ = false;
};

TEST_F(PgPasswordTest, TheUsersLogOnWithThePasswordSetAndLaterBuildsKeepIt) {
  Outcome migrated = Migrate();
  ASSERT_TRUE(migrated.status == 0 || migrated.status == 3) << migrated.err << migrated.out;
  // The summary names each schema user, psql's line and the command.
  EXPECT_EQ(Jq(migrated.out, ".logon.password"), "session\n");
  EXPECT_EQ(Jq(migrated.out, ".logon.users[].user"), "pwnorth\npwnum\n");
  const std::string psqlLine = Jq(migrated.out, ".logon.users[0].psql");
  EXPECT_EQ(psqlLine, "psql 'host=" + pg_.dir + " port=5432 dbname=postgres user=pwnorth'\n");
  const std::string command = Jq(migrated.out, ".logon.set_password");
  EXPECT_NE(command.find("session password s1 --server "), std::string::npos) << command;
  EXPECT_NE(command.find(" --password-file FILE"), std::string::npos) << command;

  const std::string first = "Kelp/7 ;x}y'q";  // what a connect string and SQL must carry
  size_t from = ServerLog().size();
  Outcome set = SetPassword(first);
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_NE(set.out.find("The password of 2 schema users of session s1 was set"), std::string::npos) << set.out;
  EXPECT_EQ(set.out.find("Kelp"), std::string::npos);
  std::string log = ServerLog().substr(from);
  EXPECT_NE(log.find("ALTER ROLE CURRENT_USER PASSWORD 'SCRAM-SHA-256$4096:"), std::string::npos) << log;
  EXPECT_EQ(log.find("Kelp"), std::string::npos) << log;
  EXPECT_EQ(PsqlAs("pwnorth", first, "SELECT count(*) FROM pwnorth.orders").out, "830\n");
  EXPECT_EQ(PsqlAs("pwnum", first, "SELECT count(*) FROM pwnum.test").out, "1\n");
  // psql's line from the summary, as printed.
  Outcome line = Shell(". " + Quoted(pg_.dir + "/env") + " && PGPASSFILE=/dev/null PGPASSWORD=" + Quoted(first) +
                       " " + psqlLine.substr(0, psqlLine.size() - 1) + " -X -At -c 'SELECT current_user'");
  EXPECT_EQ(line.out, "pwnorth\n") << line.err;

  // A second change: the first password is refused from then on.
  const std::string second = "Second-Pw-2";
  from = ServerLog().size();
  ASSERT_EQ(SetPassword(second).status, 0);
  EXPECT_EQ(ServerLog().substr(from).find(second), std::string::npos);
  for (const char* u : kUsers) {
    EXPECT_TRUE(LogsOn(u, second)) << u;
    EXPECT_FALSE(LogsOn(u, first)) << u;
  }

  // A later build logs on with the kept password and leaves it to the users.
  Outcome built = Build();
  EXPECT_EQ(built.status, 0) << built.err << built.out;
  EXPECT_EQ(PsqlAs("pwnorth", second, "SELECT count(*) FROM pwnorth.orders").out, "830\n");
  EXPECT_TRUE(LogsOn("pwnum", second));
  // Nothing the repository shows holds it.
  Outcome shown = Dbshift("session show s1 --format json");
  EXPECT_EQ(shown.out.find(second), std::string::npos);
}

TEST_F(PgPasswordTest, AFailureHalfWayLeavesEveryUserAsItWas) {
  Outcome migrated = Migrate();
  ASSERT_TRUE(migrated.status == 0 || migrated.status == 3) << migrated.err << migrated.out;
  const std::string kept = "Kept-Pw-1";
  ASSERT_EQ(SetPassword(kept).status, 0);

  // The second user cannot change its password: the first gets its old one back.
  pg_.Psql("ALTER ROLE pwnum SET default_transaction_read_only = on");
  Outcome failed = SetPassword("Never-Pw-2");
  pg_.Psql("ALTER ROLE pwnum RESET default_transaction_read_only");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("The password of pwnum could not be changed"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("read-only transaction"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("pwnorth got the old password back"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find("Never-Pw"), std::string::npos) << failed.err;
  for (const char* u : kUsers) {
    EXPECT_TRUE(LogsOn(u, kept)) << u;
    EXPECT_FALSE(LogsOn(u, "Never-Pw-2")) << u;
  }

  // A run that stopped half-way: one user has the new password already, the
  // other logs on with the kept one, so the session still holds that.
  pg_.Psql("ALTER ROLE pwnorth PASSWORD 'Third-Pw-3'");
  ASSERT_EQ(SetPassword("Third-Pw-3").status, 0);
  for (const char* u : kUsers) EXPECT_TRUE(LogsOn(u, "Third-Pw-3")) << u;

  // A user that is not on the server is named, and nothing changes.
  pg_.Psql("DROP SCHEMA pwnum CASCADE; DROP ROLE pwnum");
  Outcome missing = SetPassword("Fourth-Pw-4");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("The schema user pwnum has no role on this server"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("dbshift build 's1'"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("Nothing was changed."), std::string::npos) << missing.err;
  EXPECT_TRUE(LogsOn("pwnorth", "Third-Pw-3"));
  // The build makes it again with the session's password.
  Outcome built = Build();
  EXPECT_EQ(built.status, 0) << built.err << built.out;
  EXPECT_TRUE(LogsOn("pwnum", "Third-Pw-3"));
}

TEST_F(PgPasswordTest, XandorSessionsAndTheSettingAreRefused) {
  ASSERT_EQ(Dbshift("session create xs").status, 0);
  Outcome xandor = SetPassword("Any-Pw-1", "xs");
  EXPECT_EQ(xandor.status, 1);
  EXPECT_NE(xandor.err.find("builds on Xandor, whose schema users log on with the SchemaUserPassword setting"),
            std::string::npos)
      << xandor.err;

  // With the setting, the summary says the users take it and the command is refused.
  fs::create_directories(dir_ + "/cfg/XANDOR");
  std::ofstream(dir_ + "/cfg/XANDOR/DBSHFT80.ini")
      << "[SOFTWARE\\XANDOR\\DBSHFT80]\nSchemaUserPassword=Setting-Pw-9\n";
  Outcome migrated = Migrate("pwnum.mdb");
  ASSERT_TRUE(migrated.status == 0 || migrated.status == 3) << migrated.err << migrated.out;
  EXPECT_EQ(Jq(migrated.out, ".logon.password, .logon.set_password, .logon.users[].user"), "setting\nnull\npwnum\n");
  Outcome refused = SetPassword("Any-Pw-1");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("The SchemaUserPassword setting is set"), std::string::npos) << refused.err;
  EXPECT_TRUE(LogsOn("pwnum", "Setting-Pw-9"));
  EXPECT_FALSE(LogsOn("pwnum", "Any-Pw-1"));

  // The password comes from a file only.
  Outcome usage = Dbshift("session password s1 --server " + Quoted(Url()));
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--password-file"), std::string::npos) << usage.err;
}

}  // namespace
