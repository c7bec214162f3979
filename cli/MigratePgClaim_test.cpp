// A PostgreSQL schema belongs to one build at a time and to the file and
// repository that built it, and a build swaps its copy in only when it is
// complete: two builds of one schema at once, a same-named other file, and
// faults on the server after the rows are in. Each run is dbshift as a
// program; the server is the throwaway cluster of the CTest fixture.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include "cli/MigrateTestSupport.h"
#include "diagnostics/tests/PgCluster.h"

namespace {

using namespace dbshift::testing_support;
namespace fs = std::filesystem;

// A dbshift run in the background, its stderr in a file.
struct Background {
  pid_t pid = -1;
  std::string errFile;
  // The exit status once it has ended; -1 while it runs or when killed.
  std::optional<int> Ended() {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) != pid) return std::nullopt;
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  int Wait() {
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

class ClaimTest : public MigrateTest {
 protected:
  void SetUp() override {
    MigrateTest::SetUp();
    auto pg = dbshift::testing::FindPgCluster();
    if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
    if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
    if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
    pg_ = *pg;
    Clean();
  }
  void TearDown() override {
    for (auto* b : {&a_, &b_})
      if (b->pid > 0) {
        kill(b->pid, SIGKILL);
        b->Wait();
      }
    if (holder_) pclose(holder_);
    if (!pg_.dir.empty()) {
      pg_.Psql("DROP EVENT TRIGGER IF EXISTS dbshift_test_fault; DROP FUNCTION IF EXISTS dbshift_test_fault()");
      Clean();
    }
    MigrateTest::TearDown();
  }
  void Clean() {
    pg_.Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP SCHEMA IF EXISTS dbshift_new_northwind CASCADE; "
             "DROP ROLE IF EXISTS northwind");
  }

  std::vector<std::string> MigrateArgs(const std::string& file, const std::string& repository,
                                       const std::string& session) {
    return {"--repository", dir_ + "/" + repository, "migrate", file, "--session", session, "--replace",
            "--target", "postgresql", "--scripts", dir_ + "/sql-" + session, "--server",
            "postgresql:///postgres?host=" + pg_.dir, "--account", pg_.user, "--password-env", "DBSHIFT_TEST_PW",
            "--quiet"};
  }
  static std::string Line(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
      std::string quoted;
      for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      out += " '" + quoted + "'";
    }
    return out;
  }
  Outcome Migrate(const std::string& file, const std::string& repository, const std::string& session,
                  const std::string& extra = {}) {
    return Shell("DBSHIFT_TEST_PW='" + pg_.password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift" +
                 Line(MigrateArgs(file, repository, session)) + extra);
  }
  Background Start(const std::vector<std::string>& args, const std::string& name) {
    Background b;
    b.errFile = dir_ + "/" + name + ".err";
    std::vector<std::string> copies = args;
    std::string bin = DBSHIFT_BIN_DIR "/dbshift";
    std::vector<char*> argv{bin.data()};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    b.pid = fork();
    if (b.pid == 0) {
      setenv("XDG_CONFIG_HOME", (dir_ + "/cfg").c_str(), 1);
      setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
      setenv("DBSHIFT_TEST_PW", pg_.password.c_str(), 1);
      const int out = open((dir_ + "/" + name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(b.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    return b;
  }
  // Server sessions other than the test's own waiting for a lock while
  // changing a role.
  int WaitingOnTheRole() {
    return std::stoi(pg_.Psql("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                              "query LIKE '%ALTER ROLE%' AND pid <> pg_backend_pid()"));
  }
  // Constraints and indexes of the schema: what makes a copy whole.
  std::string Objects() {
    return pg_.Psql("SELECT (SELECT count(*) FROM pg_constraint c JOIN pg_namespace n ON n.oid = c.connamespace "
                    "WHERE n.nspname = 'northwind') || ' ' || (SELECT count(*) FROM pg_indexes WHERE schemaname = "
                    "'northwind')");
  }

  dbshift::testing::PgCluster pg_;
  Background a_, b_;
  FILE* holder_ = nullptr;
};

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Two repositories migrate the same file into one server at once. The
// second is refused while the first holds the schema, naming the first
// run; the first runs to its end, and the schema holds its complete copy.
// The first is held in the middle of its build by a transaction of the
// test's that changes the schema user's role, so both runs meet for sure.
TEST_F(ClaimTest, ASecondBuildOfTheSchemaIsRefusedWhileTheFirstRuns) {
  Outcome first = Migrate(Northwind(), "a.mdb", "nwA");
  ASSERT_EQ(first.status, 0) << first.err;
  pg_.Psql("INSERT INTO northwind.categories (categoryname) VALUES ('old copy')");
  const std::string whole = Objects();

  const std::string env = pg_.dir + "/env";
  holder_ = popen(("bash -c '. \"" + env + "\" && exec psql -X -q -v ON_ERROR_STOP=1 >/dev/null'").c_str(), "w");
  ASSERT_NE(holder_, nullptr);
  std::fputs("BEGIN;\nALTER ROLE northwind CONNECTION LIMIT 50;\n", holder_);
  std::fflush(holder_);

  a_ = Start(MigrateArgs(Northwind(), "a.mdb", "nwA"), "a");
  const pid_t aPid = a_.pid;
  std::optional<int> aEnded;
  while (!(aEnded = a_.Ended()) && WaitingOnTheRole() < 1) Pause();
  ASSERT_FALSE(aEnded) << Slurp(a_.errFile);

  b_ = Start(MigrateArgs(Northwind(), "b.mdb", "nwB"), "b");
  std::optional<int> bEnded;
  while (!(bEnded = b_.Ended()) && WaitingOnTheRole() < 2) Pause();
  std::fputs("ROLLBACK;\n", holder_);
  pclose(holder_);
  holder_ = nullptr;
  const int bStatus = bEnded ? *bEnded : b_.Wait();
  const int aStatus = a_.Wait();

  const std::string bErr = Slurp(b_.errFile);
  EXPECT_EQ(bStatus, 1) << bErr;
  EXPECT_NE(bErr.find("schema northwind is being built by another run: dbshift build nwA@"), std::string::npos)
      << bErr;
  EXPECT_NE(bErr.find(" pid " + std::to_string(aPid) + " (server process "), std::string::npos) << bErr;
  EXPECT_EQ(aStatus, 0) << Slurp(a_.errFile);

  // The first run's copy, whole: the old one's own row is gone.
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM northwind.categories WHERE categoryname = 'old copy'"), "0");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM northwind.orders"), "830");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM northwind.order_details"), "2155");
  EXPECT_EQ(Objects(), whole);
  EXPECT_EQ(pg_.Psql("SELECT obj_description(oid, 'pg_namespace')::jsonb->>'session' FROM pg_namespace "
                     "WHERE nspname = 'northwind'"),
            "nwA");
  // The refused run started no build.
  Outcome show = Dbshift("--repository " + dir_ + "/b.mdb session show nwB --format json");
  EXPECT_EQ(Jq(show.out, ".session.last_build"), "null\n") << show.out << show.err;
}

// A file of the same name from another folder makes the same schema user:
// it does not replace the copy another file built, from another repository
// or the same one, unless --force says so; the refusal names the file that
// built the copy and when. A schema without a record is replaced as before.
TEST_F(ClaimTest, ASameNamedOtherFileDoesNotReplaceTheCopyWithoutForce) {
  Outcome first = Migrate(Northwind(), "a.mdb", "nw");
  ASSERT_EQ(first.status, 0) << first.err;
  // A folder whose name a statement must quote.
  const std::string other = dir_ + "/it's $dbshift$ elsewhere/northwind.mdb";
  fs::create_directories(fs::path(other).parent_path());
  fs::copy_file(std::string(DBSHIFT_FIXTURES_DIR) + "/testV1997.mdb", other);
  const std::string built = pg_.Psql("SELECT obj_description(oid, 'pg_namespace')::jsonb->>'built' FROM "
                                     "pg_namespace WHERE nspname = 'northwind'");
  ASSERT_NE(built, "");

  for (const char* repository : {"b.mdb", "a.mdb"}) {
    Outcome r = Migrate(other, repository, "other");
    EXPECT_EQ(r.status, 1) << repository << r.err;
    EXPECT_NE(r.err.find("schema northwind was built by dbshift from " + fs::path(Northwind()).lexically_normal().string() +
                         " at " + built),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("this build is of " + other), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_tables WHERE schemaname = 'northwind'"), "8") << repository;
    EXPECT_EQ(pg_.Psql("SELECT count(*) FROM northwind.orders"), "830") << repository;
  }

  Outcome forced = Migrate(other, "b.mdb", "other", " --force");
  EXPECT_NE(forced.status, 1) << forced.err;
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_tables WHERE schemaname = 'northwind' AND tablename = 'orders'"), "0");
  EXPECT_EQ(pg_.Psql("SELECT obj_description(oid, 'pg_namespace')::jsonb->>'file' FROM pg_namespace "
                     "WHERE nspname = 'northwind'"),
            other);

  // A copy from before the record: replaced without a word.
  pg_.Psql("COMMENT ON SCHEMA northwind IS NULL");
  Outcome again = Migrate(Northwind(), "a.mdb", "nw");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM northwind.orders"), "830");
}

// A session reading the old copy (a transaction left open) holds the swap
// back. The build says who it waits for and tries again, never queueing
// behind the reader, so the other tables stay readable; Ctrl-C ends the
// wait with the old copy as it was, and once the reader lets go the swap
// goes through.
TEST_F(ClaimTest, AReaderOfTheOldCopyHoldsTheSwapBackVisibly) {
  Outcome first = Migrate(Northwind(), "a.mdb", "nw");
  ASSERT_EQ(first.status, 0) << first.err;
  pg_.Psql("INSERT INTO northwind.categories (categoryname) VALUES ('old copy')");
  const std::string whole = Objects();
  const std::string env = pg_.dir + "/env";
  holder_ = popen(("bash -c '. \"" + env + "\" && exec psql -X -q -v ON_ERROR_STOP=1 >/dev/null'").c_str(), "w");
  ASSERT_NE(holder_, nullptr);
  std::fputs("SET application_name = 'report reader';\nBEGIN;\nSELECT count(*) FROM northwind.shippers;\n", holder_);
  std::fflush(holder_);
  while (pg_.Psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'report reader' AND state = "
                  "'idle in transaction'") != "1")
    Pause();

  std::vector<std::string> args = MigrateArgs(Northwind(), "a.mdb", "nw");
  args.pop_back();  // not --quiet: the progress lines say what the build waits for
  for (const int round : {1, 2}) {
    Background run = Start(args, "swap" + std::to_string(round));
    std::optional<int> ended;
    std::string err;
    // The build as it was: queued behind the reader, silently.
    auto queued = [&] {
      return pg_.Psql("SELECT count(*) FROM pg_stat_activity w, pg_stat_activity r WHERE r.application_name = "
                      "'report reader' AND r.pid = ANY (pg_blocking_pids(w.pid))") != "0";
    };
    while ((err = Slurp(run.errFile)).find("is in use by") == std::string::npos && !(ended = run.Ended()) &&
           !queued())
      Pause();
    if (err.find("is in use by") == std::string::npos) {
      ADD_FAILURE() << "the swap waits without a word, or did not wait\n"
                    << Slurp(run.errFile) << Slurp(dir_ + "/swap" + std::to_string(round) + ".out");
      if (!ended) {
        kill(run.pid, SIGKILL);
        run.Wait();
      }
      return;
    }
    EXPECT_NE(err.find("Replace the previous copy: the previous copy is in use by server process "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("(report reader, user " + pg_.user + ", on a local socket, idle in transaction since "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("holding northwind.shippers"), std::string::npos) << err;
    // The tables nobody holds stay readable while the build waits.
    EXPECT_EQ(pg_.Psql("SET lock_timeout = '5s'; SELECT count(*) FROM northwind.orders"), "830");
    if (round == 1) {
      kill(run.pid, SIGINT);
      EXPECT_EQ(run.Wait(), 130) << Slurp(run.errFile);
      err = Slurp(run.errFile);
      EXPECT_NE(err.find("The build on the server was cancelled at your request (Replace the previous copy)"),
                std::string::npos)
          << err;
      EXPECT_NE(err.find("as they were before this build"), std::string::npos) << err;
      EXPECT_EQ(pg_.Psql("SELECT count(*) FROM northwind.categories WHERE categoryname = 'old copy'"), "1");
      EXPECT_EQ(Objects(), whole);
      EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_namespace WHERE nspname = 'dbshift_new_northwind'"), "0");
      Outcome show = Dbshift("--repository " + dir_ + "/a.mdb session show nw --format json");
      EXPECT_EQ(Jq(show.out, ".session.last_build_unfinished"), "true\n") << show.out;
    } else {
      std::fputs("ROLLBACK;\n", holder_);
      pclose(holder_);
      holder_ = nullptr;
      EXPECT_EQ(run.Wait(), 0) << Slurp(run.errFile);
      EXPECT_EQ(pg_.Psql("SELECT count(*) FROM northwind.categories WHERE categoryname = 'old copy'"), "0");
      EXPECT_EQ(pg_.Psql("SELECT count(*) FROM northwind.orders"), "830");
      EXPECT_EQ(Objects(), whole);
    }
  }
}

// A schema user the server will not let log on (here its password has
// expired; the build sets a new one, not a new expiry) builds nothing into
// its new schema: that empty copy is not swapped in, the old one stays, and
// the build does not finish.
TEST_F(ClaimTest, ASchemaUserThatCannotLogOnKeepsItsOldCopy) {
  Outcome first = Migrate(Northwind(), "a.mdb", "nw");
  ASSERT_EQ(first.status, 0) << first.err;
  pg_.Psql("INSERT INTO northwind.categories (categoryname) VALUES ('old copy'); "
           "ALTER ROLE northwind VALID UNTIL '2000-01-01'");
  const std::string whole = Objects();
  for (const char* kind : {" --structure-only", ""}) {
    Outcome r = Migrate(Northwind(), "a.mdb", "nw", std::string(kind) + " --json");
    EXPECT_EQ(r.status, 3) << kind << r.err;
    EXPECT_EQ(Jq(r.out, ".build_finished"), "false\n") << kind;
    EXPECT_NE(r.out.find("schema northwind was not replaced: its user could not log on"), std::string::npos)
        << kind << r.err;
    EXPECT_EQ(pg_.Psql("SELECT count(*) FROM northwind.categories WHERE categoryname = 'old copy'"), "1") << kind;
    EXPECT_EQ(pg_.Psql("SELECT count(*) FROM northwind.orders"), "830") << kind;
    EXPECT_EQ(Objects(), whole) << kind;
    EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_namespace WHERE nspname = 'dbshift_new_northwind'"), "0") << kind;
  }
}

struct Fault {
  const char* name;
  const char* body;  // what the server does at the build's first CREATE INDEX
  bool stops;
};

class FaultTest : public ClaimTest, public ::testing::WithParamInterface<Fault> {};

// After the rows are in, the server fails the build's first CREATE INDEX.
// A fault of the server (its connection killed, a full disk, a timeout)
// stops the build before the swap: exit 1 with the one failed statement
// logged, the old copy whole, the build marked unfinished. A refusal of
// the statement's content is logged and the build goes on to its end.
TEST_P(FaultTest, AFaultAfterTheRowsLeavesTheOldCopyWhole) {
  Outcome first = Migrate(Northwind(), "a.mdb", "nw");
  ASSERT_EQ(first.status, 0) << first.err;
  pg_.Psql("INSERT INTO northwind.categories (categoryname) VALUES ('old copy')");
  const std::string whole = Objects();
  pg_.Psql(std::string("CREATE FUNCTION dbshift_test_fault() RETURNS event_trigger LANGUAGE plpgsql AS $$BEGIN "
                       "IF current_schema() = 'dbshift_new_northwind' THEN ") +
           GetParam().body + "; END IF; END$$");
  pg_.Psql("CREATE EVENT TRIGGER dbshift_test_fault ON ddl_command_start WHEN TAG IN ('CREATE INDEX') "
           "EXECUTE FUNCTION dbshift_test_fault()");

  Outcome r = Migrate(Northwind(), "a.mdb", "nw", " --json");
  const std::string oldRows = pg_.Psql("SELECT count(*) FROM northwind.categories WHERE categoryname = 'old copy'");
  Outcome show = Dbshift("--repository " + dir_ + "/a.mdb session show nw --format json");
  const std::string unfinished = Jq(show.out, ".session.last_build_unfinished");
  const std::string logged = Jq(r.out, "[.error_log.subsystems[] | select(.subsystem == \"SCHEMA MOVER\") | "
                                       ".entries[]] | length");
  if (GetParam().stops) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Jq(r.out, ".outcome, .build_finished"), "failed\nfalse\n") << r.err;
    EXPECT_NE(r.err.find("nothing of them was replaced"), std::string::npos) << r.err;
    EXPECT_EQ(logged, "1\n") << r.out;
    EXPECT_EQ(oldRows, "1");
    EXPECT_EQ(Objects(), whole);
    EXPECT_EQ(pg_.Psql("SELECT count(*) FROM northwind.orders"), "830");
    EXPECT_EQ(unfinished, "true\n") << show.out;
  } else {
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Jq(r.out, ".outcome, .build_finished"), "completed-with-problems\ntrue\n") << r.err;
    EXPECT_EQ(oldRows, "0");
    EXPECT_EQ(unfinished, "false\n") << show.out;
  }
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_namespace WHERE nspname = 'dbshift_new_northwind'"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        Fault{"ConnectionKilled", "PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5)", true},
        Fault{"DiskFull", "RAISE EXCEPTION USING ERRCODE = 'disk_full', MESSAGE = 'could not extend file: No space "
                          "left on device'",
              true},
        Fault{"StatementTimeout", "RAISE EXCEPTION USING ERRCODE = 'query_canceled', MESSAGE = 'canceling "
                                  "statement due to statement timeout'",
              true},
        Fault{"RefusedForItsData", "RAISE EXCEPTION USING ERRCODE = 'unique_violation', MESSAGE = 'could not create "
                                   "unique index'",
              false},
        // One of Orders' indexes, built beside its others once its rows are in.
        Fault{"OneIndexOfSeveralOnAFullDisk",
              "IF current_query() LIKE 'CREATE INDEX shippeddate %' THEN RAISE EXCEPTION USING ERRCODE = 'disk_full', "
              "MESSAGE = 'could not extend file: No space left on device'; END IF",
              true}),
    [](const ::testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

}  // namespace
