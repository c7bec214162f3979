// dbshift migrate as a user runs it: usage errors, session naming, the
// summary (JSON read with jq), exit statuses and Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/MigrateTestSupport.h"

namespace {

using namespace dbshift::testing_support;

// A piece of the road that this build lacks stops the run with its own message.
bool NotInThisBuild(const Outcome& r) { return r.err.find("not available in this build") != std::string::npos; }

TEST_F(MigrateTest, UsageErrorsTouchNothing) {
  struct Case {
    std::string args, says;
  };
  const Case cases[] = {
      {"", "migrate: missing ACCESS_FILE"},
      {"a.mdb --bogus", "migrate: unknown option '--bogus'"},
      {"a.mdb --password s3cret", "--password-file or --password-env"},
      {"a.mdb --session", "option '--session' needs a value"},
      {"a.mdb --target oracle", "--target takes xandor or postgresql"},
      {"a.mdb --account system", "--account needs --server"},
      {"a.mdb --structure-only", "--structure-only needs --server"},
      {"a.mdb --modify-access", "--modify-access needs --server"},
      {"a.mdb --server XANDOR8 --account system", "--server needs the account's password"},
      {"a.mdb --server XANDOR8 --password-env PW", "--server needs --account"},
      {"a.mdb --server XANDOR8 --account s --password-file f --password-env PW", "either --password-file or"},
      {"a.mdb --server 'DSN=x;PWD=y' --account s --password-env PW", "holds a password"},
      {"a.mdb --server postgresql://u:pw@h/d --password-env PW", "holds a password"},
      {"a.mdb --acess-user u", "unknown option '--acess-user'; did you mean '--access-user'?"},
      {"a.mdb --json=yes", "option '--json' takes no value"},
      {"a.mdb --app-account clerk", "--app-account needs --modify-access"},
      {"a.mdb --server XANDOR8 --account s --password-env PW --modify-access --app-server db.example",
       "--app-server is for PostgreSQL links"},
      {"a.mdb --server postgresql://u@h/d --password-env PW --modify-access --app-server 'h;Driver=x'",
       "--app-server takes HOST or HOST:PORT"},
      {"a.mdb --server postgresql://u@h/d --password-env PW --modify-access --app-server /tmp",
       "--app-server takes HOST or HOST:PORT"},
      // Refused here, not after the build: a port that is empty or no number.
      {"a.mdb --server postgresql://u@h/d --password-env PW --modify-access --app-server db:",
       "--app-server takes HOST or HOST:PORT, not db:"},
      {"a.mdb --server postgresql://u@h/d --password-env PW --modify-access --app-server db:54x2",
       "--app-server takes HOST or HOST:PORT, not db:54x2"},
      {"a.mdb --server postgresql://u@h/d --password-env PW --modify-access --app-driver 'x};UID=y'",
       "--app-driver: a driver name holds no braces"},
  };
  for (const auto& c : cases) {
    Outcome r = Dbshift("migrate " + c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
  // No repository was made for any of them.
  EXPECT_FALSE(Exists("data/dbshift/ds.mdb"));
}

// The summary counts in words a person reads: "1 table", one casing for
// the statement groups. Tables and rows as mdb-tables and mdb-export count them.
TEST_F(MigrateTest, TheSummaryReadsAsEnglish) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  const struct {
    const char* file;
    const char* counts;
  } cases[] = {{"northwind.mdb", "  8 tables, 3202 rows\n"}, {"numericV2000.mdb", "  1 table, 1 row\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = std::string(DBSHIFT_FIXTURES_DIR) + "/" + c.file;
    const Outcome r = Dbshift("migrate '" + file + "' --quiet --scripts sql-" + c.file);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find(c.counts), std::string::npos) << r.out;
    std::istringstream lines(r.out.substr(r.out.find("Server statements:\n")));
    std::string line;
    std::getline(lines, line);
    int groups = 0;
    while (std::getline(lines, line) && line.rfind("  total", 0) != 0) {
      const std::string group = line.substr(2, line.find(' ', 2) - 2);
      EXPECT_TRUE(group == "Tablespace" || group == "User" || group == "Table" || group == "Index" ||
                  group == "Relation" || group == "SeqCheckDefault" || group == "View")
          << line;
      ++groups;
    }
    EXPECT_GT(groups, 0) << r.out;
  }
}

TEST_F(MigrateTest, HelpDocumentsTheExitStatuses) {
  Outcome r = Dbshift("migrate --help");
  EXPECT_EQ(r.status, 0);
  // The help is wrapped to the terminal's width: compare with single blanks.
  std::string out;
  for (char c : r.out)
    if (!(std::isspace(static_cast<unsigned char>(c)) && !out.empty() && out.back() == ' '))
      out += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
  for (const char* s : {"--server CONNECT", "--password-env VAR", "--access-password-file", "--no-validation",
                        "3 everything ran, with problems", "130 cancelled"})
    EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << r.out;
  EXPECT_EQ(Dbshift("help migrate").out, r.out);
  EXPECT_NE(Dbshift("--help").out.find("migrate ACCESS_FILE..."), std::string::npos);
  EXPECT_NE(Dbshift("").err.find("Usage: dbshift"), std::string::npos);
}

TEST_F(MigrateTest, RefusalsStopBeforeAnySessionIsMade) {
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  // A missing file, and a target this build cannot write for.
  Outcome missing = Dbshift("migrate nowhere.mdb --json");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(dir_ + "/nowhere.mdb: no such file"), std::string::npos) << missing.err;
  EXPECT_EQ(Jq(missing.out, ".outcome, .exit_status, .session"), "failed\n1\nnull\n");

  std::ofstream(dir_ + "/a.mdb") << "x";

  Outcome noEnv = Shell("env -u DBSHIFT_TEST_UNSET " + Env() + DBSHIFT_BIN_DIR +
                        "/dbshift migrate a.mdb --server X --account s --password-env DBSHIFT_TEST_UNSET");
  EXPECT_EQ(noEnv.status, 1);
  EXPECT_NE(noEnv.err.find("DBSHIFT_TEST_UNSET is not set"), std::string::npos) << noEnv.err;
  EXPECT_FALSE(Exists("data/dbshift/ds.mdb"));
}

// The JSON names the repository only when the run opened one: a run that
// stopped before gives null, not an empty path.
TEST_F(MigrateTest, TheJsonRepositoryIsNullUntilOneIsOpened) {
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  std::ofstream(dir_ + "/notarepo.mdb") << "not a repository";
  std::ofstream(dir_ + "/empty.mdb").close();
  struct Case {
    std::string args, step, repository;
  } cases[] = {
      {"migrate nowhere.mdb --json", "check the files", "null"},
      {"--repository notarepo.mdb migrate empty.mdb --json", "open the repository", "null"},
      {"--repository missing/ds.mdb migrate empty.mdb --json", "open the repository", "null"},
      {"migrate empty.mdb --scripts sql --json", "", dir_ + "/data/dbshift/ds.mdb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Dbshift(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Jq(r.out, ".repository"), c.repository + "\n") << r.out;
    if (!c.step.empty()) {
      EXPECT_EQ(Jq(r.out, ".error.step"), c.step + "\n") << r.out;
    }
  }
}

TEST_F(MigrateTest, SessionNamesAndReplace) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  // A name derived from the file and the time.
  Outcome first = Dbshift("migrate '" + Northwind() + "' --quiet --scripts sql");
  ASSERT_NE(first.status, 2) << first.err;
  Outcome list = Dbshift("session list --format tsv");
  EXPECT_NE(list.out.find("\tnorthwind-20"), std::string::npos) << list.out;

  Outcome named = Dbshift("migrate '" + Northwind() + "' --quiet --session nw --scripts sql");
  ASSERT_NE(named.status, 2) << named.err;
  Outcome again = Dbshift("migrate '" + Northwind() + "' --quiet --session nw --scripts sql");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("A session of this name is already in the repository"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("--replace"), std::string::npos) << again.err;

  Outcome replaced = Dbshift("migrate '" + Northwind() + "' --quiet --session nw --replace --scripts sql");
  EXPECT_EQ(replaced.status, named.status) << replaced.err;
  list = Dbshift("session list --format tsv");
  // Still two sessions, the replaced one under its name, scanned.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2) << list.out;
  EXPECT_NE(list.out.find("\tnw\ttrue\t"), std::string::npos) << list.out;
}

// A run that stops before its scan is complete leaves no session of its
// own behind: not for an empty file, not for one of random bytes.
TEST_F(MigrateTest, StoppedBeforeTheScanLeavesNoSession) {
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  ASSERT_EQ(Dbshift("session create keep").status, 0);
  std::ofstream(dir_ + "/empty.mdb").close();
  std::string noise(4096, '\0');
  unsigned seed = 12345;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  std::ofstream(dir_ + "/random.mdb", std::ios::binary) << noise;
  for (const std::string& args : {std::string("migrate empty.mdb --scripts sql --json"),
                                  std::string("migrate random.mdb --scripts sql --json"),
                                  std::string("migrate random.mdb --session named --scripts sql --json"),
                                  std::string("migrate '") + Northwind() + "' empty.mdb --scripts sql --json"}) {
    SCOPED_TRACE(args);
    if (args.find("northwind") != std::string::npos && !HaveNorthwind()) continue;
    const Outcome r = Dbshift(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Jq(r.out, ".outcome, .session"), "failed\nnull\n") << r.out;
    const Outcome list = Dbshift("session list --format tsv");
    EXPECT_EQ(list.out, "session\t1\tkeep\tfalse\tfalse\t0\n");
  }
}

// A replacement that stops before its scan is complete leaves the session
// it was to replace as it was, under its name.
TEST_F(MigrateTest, StoppedReplacementKeepsTheOldSession) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  ASSERT_NE(Dbshift("migrate '" + Northwind() + "' --quiet --session nw --scripts sql").status, 2);
  const Outcome before = Dbshift("session show nw --format json");
  ASSERT_EQ(before.status, 0);
  std::ofstream(dir_ + "/empty.mdb").close();
  const Outcome r = Dbshift("migrate empty.mdb --session nw --replace --scripts sql2 --json");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Jq(r.out, ".outcome, .session"), "failed\nnull\n") << r.out;
  EXPECT_EQ(Dbshift("session list --format tsv").out, "session\t1\tnw\ttrue\ttrue\t1\n");
  EXPECT_EQ(Dbshift("session show nw --format json").out, before.out);
  // A replacement that gets through its scan replaces it.
  const Outcome replaced = Dbshift("migrate '" + Northwind() + "' --quiet --session nw --replace --scripts sql3");
  EXPECT_NE(replaced.status, 1) << replaced.err;
  const Outcome list = Dbshift("session list --format tsv");
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << list.out;
  EXPECT_NE(list.out.find("\tnw\ttrue\ttrue\t1\n"), std::string::npos) << list.out;
}

// Northwind, scripts only: the summary agrees with the repository and the
// exit status with the summary.
TEST_F(MigrateTest, NorthwindScriptsOnly) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  Outcome r = Dbshift("migrate '" + Northwind() + "' --session nw --target xandor --scripts sql --json");
  if (NotInThisBuild(r)) GTEST_SKIP() << r.err;
  ASSERT_TRUE(r.status == 0 || r.status == 3) << r.err;
  EXPECT_EQ(Jq(r.out, ".exit_status"), std::to_string(r.status) + "\n");
  std::string problems = Jq(r.out, "(.error_log.total + .commands.rejected) > 0");
  EXPECT_EQ(problems, r.status == 3 ? "true\n" : "false\n");
  EXPECT_EQ(Jq(r.out, ".session.name, .session.scanned, .session.generated"), "nw\ntrue\ntrue\n");
  EXPECT_EQ(Jq(r.out, ".databases | length"), "1\n");
  EXPECT_EQ(Jq(r.out, ".scripts"), dir_ + "/sql\n");
  EXPECT_EQ(Jq(r.out, ".server"), "null\n");
  // Nothing went to a server: nothing sent, nothing moved.
  EXPECT_EQ(Jq(r.out, "[.commands.groups[].sent] | add"), "0\n");
  EXPECT_EQ(Jq(r.out, "[.tables[].rows_moved | select(. != null)] | length"), "0\n");
  EXPECT_TRUE(Exists("sql/CTABLE.SQL"));
  EXPECT_TRUE(Exists("sql/DTABLE.SQL"));
  EXPECT_TRUE(Exists("sql/CUSER.SQL"));

  // What session show reports: the same tables and error-log entries.
  Outcome show = Dbshift("session show nw --format json");
  ASSERT_EQ(show.status, 0) << show.err;
  const std::string shown = Jq(show.out, ".tables | length");
  EXPECT_NE(shown, "0\n");
  EXPECT_EQ(Jq(r.out, ".tables | length"), shown);
  EXPECT_EQ(Jq(r.out, ".databases[0].tables"), shown);
  EXPECT_EQ(Jq(r.out, ".error_log.total"), Jq(show.out, ".errors | length"));
  // Table rows as scanned: Orders holds 830 rows in Northwind.
  EXPECT_EQ(Jq(r.out, ".tables[] | select(.name == \"Orders\") | .rows_in_access"), "830\n");

  // The text summary names the session and where to look further.
  Outcome text = Dbshift("migrate '" + Northwind() + "' --session nw --replace --scripts sql --quiet");
  EXPECT_EQ(text.status, r.status);
  EXPECT_EQ(text.out.rfind(r.status == 3 ? "Migration completed with problems\n" : "Migration completed\n", 0), 0u)
      << text.out;
  EXPECT_NE(text.out.find("Session nw in " + dir_ + "/data/dbshift/"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("dbshift session show 'nw'"), std::string::npos);
  EXPECT_EQ(text.err, "");  // --quiet
}

// A secured Access file: refused without its password, refused with a wrong
// one, migrated with the right one (the password from a file, never argv).
TEST_F(MigrateTest, SecuredAccessFile) {
  const std::string file = std::string(DBSHIFT_FIXTURES_DIR) + "/passwordV2000.mdb";
  if (!fs::exists(file)) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  std::ofstream(dir_ + "/right") << "password\n";
  std::ofstream(dir_ + "/wrong") << "not-it\n";
  struct Case {
    std::string options, outcome, says;
    int status;
  };
  const Case cases[] = {
      {"", "failed", "The database you have selected is a secure database.", 1},
      {"--access-user Admin --access-password-file wrong", "failed",
       "The Access password given does not open this database.", 1},
      {"--access-user Admin --access-password-file right", "completed", "", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    Outcome r = Dbshift("migrate '" + file + "' --session s" + std::to_string(++n) + " --scripts sql --quiet --json " +
                        c.options);
    EXPECT_EQ(r.status, c.status) << c.options << "\n" << r.err;
    EXPECT_EQ(Jq(r.out, ".outcome"), c.outcome + "\n") << c.options;
    if (!c.says.empty()) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_NE(Jq(r.out, ".error.message").find(c.says), std::string::npos) << r.out;
    }
  }
}

// A run that stops with an error still says, in JSON, how far it came.
TEST_F(MigrateTest, StoppedRunReportsItsStep) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  std::ofstream(dir_ + "/not-a-folder") << "x";
  Outcome r = Dbshift("migrate '" + Northwind() + "' --session nw --scripts not-a-folder/sql --json --quiet");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Jq(r.out, ".outcome, .error.step, .session.scanned"), "failed\nwrite the script files\ntrue\n") << r.out;
}

// Ctrl-C at a given moment of the run; the repository must be consistent:
// a session is scanned exactly when it holds tables, and generated exactly
// when it holds commands.
class MigrateInterruptTest : public MigrateTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MigrateInterruptTest, CtrlCLeavesAConsistentRepository) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  const std::string trigger = GetParam();
  Interrupted run = RunAndInterrupt({"migrate", Northwind(), "--session", "nw", "--scripts", dir_ + "/sql", "--json"},
                                    trigger);
  ASSERT_TRUE(run.sent) << "never saw " << trigger << " in:\n" << run.err;
  ASSERT_GE(run.status, 0) << run.err;
  const std::string& err = run.err;
  const std::string& json = run.out;
  int status = run.status;
  if (status == 130) {
    // The words fit the step the run was at: the scan's only for the scan.
    std::string step = Jq(json, ".error.step");
    if (!step.empty() && step.back() == '\n') step.pop_back();
    const bool betweenSteps =
        err.find("The migration was cancelled at your request before the step '" + step + "'.") != std::string::npos ||
        err.find("The migration was cancelled at your request after the step '" + step + "'.") != std::string::npos;
    const bool inTheStep =
        step == "scan"       ? err.find("The Session Scan was aborted at your request.") != std::string::npos
        : step == "generate" ? err.find("The generation of the Session's statements was cancelled at your request; "
                                        "the statements of its last generation are kept.") != std::string::npos
                             : false;
    EXPECT_TRUE(betweenSteps || inTheStep) << step << ": " << err;
    if (step != "scan") {
      EXPECT_EQ(err.find("Scan was aborted"), std::string::npos) << err;
    }
    EXPECT_EQ(Jq(json, ".outcome"), "cancelled\n");
  } else {
    // The signal came after the last step that listens; then the run ends as it would.
    EXPECT_TRUE(status == 0 || status == 3 || NotInThisBuild({0, "", err})) << err;
  }
  // Stopped before its scan was complete, the run leaves no session.
  Outcome list = Dbshift("session list --format tsv");
  EXPECT_EQ(list.status, 0);
  if (Jq(json, ".session") == "null\n") {
    EXPECT_EQ(list.out, "") << json;
    return;
  }
  EXPECT_EQ(Jq(json, "(.session.scanned == ((.tables | length) > 0))"), "true\n") << json;
  EXPECT_EQ(Jq(json, "(.session.generated == (.commands.total > 0))"), "true\n") << json;
  // The repository says the same when read again.
  EXPECT_EQ(list.out.find("\tnw\ttrue\t") != std::string::npos, Jq(json, ".session.scanned") == "true\n")
      << list.out;
}

INSTANTIATE_TEST_SUITE_P(Phases, MigrateInterruptTest,
                         ::testing::Values("Adding ", "Scanning", "Generating"));

}  // namespace

namespace {

// assess tells, before anything is relinked, what Access will do on links
// to the server; for Northwind, read by hand (mdb-schema for the Memo, OLE
// and Single columns; MSysQueries through mdb-export for the functions).
TEST_F(MigrateTest, AssessTellsWhatAccessWillDoOnTheLinks) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  Outcome json = Dbshift("assess '" + Northwind() + "' --json");
  ASSERT_NE(json.out, "") << json.err;
  EXPECT_EQ(Jq(json.out, ".files[0].readiness[] | .kind + \"|\" + (.table // .query) + \"|\" + .column"),
            "write-conflicts|Categories|Description\n"
            "write-conflicts|Employees|Photo\n"
            "write-conflicts|Order Details|Discount\n"
            "write-conflicts|Suppliers|HomePage\n"
            "runs-on-client|Quarterly Orders by Product|DatePart\n"
            "runs-on-client|Sales by Year|Format\n");
  EXPECT_EQ(Jq(json.out, "[.files[0].readiness[] | select(.todo == \"\")] | length"), "0\n");
  Outcome text = Dbshift("assess '" + Northwind() + "'");
  EXPECT_NE(text.out.find("Readiness for relinking (--modify-access) (6)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("query Sales by Year  [runs-on-client]\n        The query Sales by Year calls Format"),
            std::string::npos)
      << text.out;
  Outcome report = Dbshift("assess '" + Northwind() + "' --report r.html");
  const std::string page = Slurp(dir_ + "/r.html");
  for (const char* s : {"Readiness for relinking: ", "Tables that give write conflicts (4)",
                        "Queries and record sources Access works out itself (2)", "query Sales by Year"})
    EXPECT_NE(page.find(s), std::string::npos) << s;
}

}  // namespace
