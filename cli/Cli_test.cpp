// The program as a user runs it: exit status, what goes to stdout and stderr.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A status of -1 means that the process did not exit by itself, or was not run. InTerminal puts
// all it reads into `err` and leaves `out` empty.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Makes one shell word of any text. Inside single quotes a quote can't be escaped, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A file that can't be opened reads as an empty string, not as an error.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Without a newline, find gives npos and the whole text is returned.
std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Gives each test a temporary folder of its own, with the program's settings under cfg, its data
// under data and the current folder under work, so tests share no repository with each other or
// with the user.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X letters, so the template has to be a writable array
    // and not a string literal.
    char tmpl[] = "/tmp/cli_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    // Just the work folder is made here. The data folder is left to the program, so a test can
    // tell from its existence whether a command created it.
    fs::create_directories(dir_ + "/work");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // These are shell assignments in front of a command and hold for that one command, so the text
  // belongs directly before the program, after any cd. The fixed language and width keep messages
  // and layout the same on every machine. The space at the end separates it from what is appended.
  std::string Env() const {
    return "XDG_CONFIG_HOME=" + Quote(dir_ + "/cfg") + " XDG_DATA_HOME=" + Quote(dir_ + "/data") +
           " LANG=C COLUMNS=80 ";
  }
  // Runs `command` (a shell command line) in the test's work folder with
  // the test's settings and data folders.
  Outcome Shell(const std::string& command) {
    // popen hands back standard output alone, so standard error goes through a file. The braces
    // make the redirections cover the whole of `command`, even a pipeline, and reading from
    // /dev/null means that no command finds a terminal to ask its questions on. The file lies
    // outside the work folder, where it can't mix with a test's own files.
    const std::string errFile = dir_ + "/stderr";
    const std::string cmd =
        "cd " + Quote(dir_ + "/work") + " && { " + command + "; } 2>" + Quote(errFile) + " </dev/null";
    Outcome r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // pclose gives a wait status, from which the exit code has to be taken. It is the shell's, so
    // for a pipeline it is normally that of the last program in it.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = Read(errFile);
    return r;
  }
  // `env` comes after the standard settings, so an assignment in it wins over one of the same name
  // there.
  Outcome Dbshift(const std::string& args, const std::string& env = {}) {
    return Shell(Env() + env + " " DBSHIFT_BIN_DIR "/dbshift " + args);
  }
  // dbshift ARGS | jq -e FILTER: the filter's output; fails the test on a parse error.
  std::string Jq(const std::string& args, const std::string& filter) {
    // With -e, jq also fails when its last result is false or null, or when there is none, so a
    // filter here has to end in a real value. The status checked is that of jq, not of dbshift.
    Outcome r = Shell(Env() + DBSHIFT_BIN_DIR "/dbshift " + args + " | jq -e -r " + Quote(filter));
    // An ASSERT would not compile here, since it returns without a value. After a failure the test
    // goes on with whatever was printed.
    EXPECT_EQ(r.status, 0) << "jq " << filter << ": " << r.err;
    // Takes off the one newline jq ends with. Newlines between several results stay, so expected
    // values can hold them.
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
  // Where the program puts its repository when no option, variable or setting names one. The
  // fallback for a bad setting is spelled DS.mdb instead, which is another file where names are
  // case-sensitive.
  std::string DefaultRepository() const { return dir_ + "/data/dbshift/ds.mdb"; }
  // Northwind copied into the work folder, so relative paths can name it.
  bool CopyNorthwind() {
    // False means that the fixture is not there, and the caller then skips its test. copy_file
    // throws if the target exists, so this can be called once per test.
    const std::string northwind = std::string(DBSHIFT_FIXTURES_DIR) + "/northwind.mdb";
    if (!fs::exists(northwind)) return false;
    fs::copy_file(northwind, dir_ + "/work/nw.mdb");
    return true;
  }
  std::string dir_;
};

TEST_F(CliTest, HelpGoesToStdoutAndCreatesNothing) {
  struct {
    const char* args;
    const char* expect;  // on the first line of stdout
  } cases[] = {
      {"--help", "Usage: dbshift [OPTIONS] COMMAND [ARGS...]"},
      {"-h", "Usage: dbshift [OPTIONS] COMMAND [ARGS...]"},
      {"help", "Usage: dbshift [OPTIONS] COMMAND [ARGS...]"},
      {"help session show", "Usage: dbshift session show SESSION [--table NAME] [--format text|json|tsv]"},
      {"session show --help", "Usage: dbshift session show SESSION [--table NAME] [--format text|json|tsv]"},
      {"--help session show", "Usage: dbshift session show SESSION [--table NAME] [--format text|json|tsv]"},
      {"scan --help", "Usage: dbshift scan SESSION"},
      {"convert -h", "Usage: dbshift convert EXPR [--target xandor|postgresql] [--default] [--rule] [--column NAME] [--type CODE]"},
      {"session --help", "Usage: dbshift session SUBCOMMAND ..."},
      {"help repository", "Usage: dbshift repository SUBCOMMAND ..."},
      {"--version", "dbshift 1.4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = Dbshift(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(FirstLine(r.out), c.expect);
    EXPECT_EQ(r.err, "");
  }
  // Each command's help lists its options and an example.
  Outcome types = Dbshift("help session types");
  EXPECT_NE(types.out.find("--set SOURCE=TYPE[(LEN|P,S)]"), std::string::npos);
  EXPECT_NE(types.out.find("Examples:\n  dbshift session types northwind"), std::string::npos);
  // verify says what it cannot see: a value the Access layer misreads.
  Outcome verify = Dbshift("help verify");
  EXPECT_NE(verify.out.find("What it cannot see: it compares the server with what the Access layer reads"),
            std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find("misreads"), std::string::npos) << verify.out;
  EXPECT_FALSE(fs::exists(dir_ + "/data")) << "help created the data folder";
}

TEST_F(CliTest, UsageErrorsNameTheWordAndExit2) {
  struct {
    const char* args;
    const char* first;  // first line of stderr
  } cases[] = {
      {"", "dbshift: no command given"},
      {"frobnicate", "dbshift: unknown command 'frobnicate'"},
      {"session", "dbshift: session: missing subcommand"},
      {"session frob", "dbshift: session: unknown subcommand 'frob'"},
      {"session show", "dbshift: session show: missing SESSION"},
      {"session copy a", "dbshift: session copy: missing NEWNAME"},
      {"session show a b", "dbshift: session show: unexpected argument 'b'"},
      {"session show a --tabel x", "dbshift: session show: unknown option '--tabel'; did you mean '--table'?"},
      {"session show a --table", "dbshift: session show: option '--table' needs a value (NAME)"},
      {"session show a --format=xml", "dbshift: session show: unknown format 'xml' (text, json or tsv)"},
      {"repository delete x --force=yes", "dbshift: repository delete: option '--force' takes no value"},
      {"session rename-object s thing a b",
       "dbshift: session rename-object: unknown kind 'thing' (table, column, index, relationship, user or "
       "tablespace)"},
      {"session types s --set Text", "dbshift: session types: 'Text' is not SOURCE=TYPE[(LEN|P,S)]"},
      {"session options s --set CnvRI=maybe", "dbshift: session options: 'CnvRI=maybe' is not NAME=yes|no"},
      {"session options s --set CnvEverything=yes",
       "dbshift: session options: 'CnvEverything' is not a migration option (indexes, relationships, defaults, "
       "validation, tables, data, attach-to-access)"},
      {"session options s --set relationship=no",
       "dbshift: session options: 'relationship' is not a migration option (indexes, relationships, defaults, "
       "validation, tables, data, attach-to-access); did you mean 'relationships'?"},
      {"session options s --set CnvAddTimeStamp=yes",
       "dbshift: session options: 'CnvAddTimeStamp' changes nothing in a migration (no effect: no time stamp "
       "column is added), so it is not set"},
      {"session options s --set update-cascade=no",
       "dbshift: session options: 'update-cascade' changes nothing in a migration (no effect: relationships keep "
       "their own cascade rules), so it is not set"},
      {"convert --target postgresql '>0'",
       "dbshift: convert: '>0' tests a column's value: name the column with --column NAME (and its --type CODE)"},
      {"convert ' Between 1 And 5'",
       "dbshift: convert: ' Between 1 And 5' tests a column's value: name the column with --column NAME (and its "
       "--type CODE)"},
      {"migrte a.mdb", "dbshift: unknown command 'migrte'; did you mean 'migrate'?"},
      {"sesion list", "dbshift: unknown command 'sesion'; did you mean 'session'?"},
      {"session lst", "dbshift: session: unknown subcommand 'lst'; did you mean 'list'?"},
      {"migrate a.mdb --verfy", "dbshift: migrate: unknown option '--verfy'; did you mean '--verify'?"},
      {"session tablespace s T_s", "dbshift: session tablespace: give --file, --size or both"},
      {"session tablespace s T_s --size 10k", "dbshift: session tablespace: '10k' is not a size"},
      {"convert --type x 1", "dbshift: convert: 'x' is not a field type code"},
      {"session list --repository", "dbshift: option '--repository' needs a value"},
      {"help nothing", "dbshift: no command 'nothing'"},
      {"scripts", "dbshift: scripts: missing SESSION"},
      {"build s --account a --password-env PW", "dbshift: build: missing --server CONNECT"},
      {"build s --server X --account a --password-file f --password-env PW",
       "dbshift: build: give the server password with either --password-file or --password-env"},
      {"build s --server X --account a --password pw",
       "dbshift: build: option '--password' is not taken: give the password with --password-file or "
       "--password-env, so that it does not show in the process list"},
      {"migrate a.mdb --target oracle", "dbshift: migrate: --target takes xandor or postgresql, not oracle"},
      {"migrate a.mdb --code-page Klingon",
       "dbshift: migrate: --code-page: 'Klingon' is not a code page this system can read text in: give its iconv "
       "name, such as CP936 (GBK), CP1251 (Cyrillic) or CP1254 (Turkish); 'iconv --list' lists them."},
      {"assess a.mdb --code-page=", "dbshift: assess: --code-page needs a value"},
      {"session add-database s a.mdb --code-page 'CP936 x'",
       "dbshift: session add-database: --code-page: 'CP936 x' is not a code page this system can read text in: "
       "give its iconv name, such as CP936 (GBK), CP1251 (Cyrillic) or CP1254 (Turkish); 'iconv --list' lists "
       "them."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = Dbshift(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FirstLine(r.err), c.first);
    EXPECT_NE(r.err.find("\nUsage: dbshift "), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(DefaultRepository())) << "a usage error created the repository";
}

TEST_F(CliTest, ReadOnlyCommandsNeverCreateTheRepository) {
  for (const char* args : {"session list", "session show s", "scan s", "session types s", "repository check"}) {
    SCOPED_TRACE(args);
    Outcome r = Dbshift(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(FirstLine(r.err), "dbshift: " + DefaultRepository() + ": File Does Not Exist");
  }
  EXPECT_FALSE(fs::exists(DefaultRepository()));
  EXPECT_EQ(Dbshift("session create s").status, 0);
  EXPECT_TRUE(fs::exists(DefaultRepository()));
  // A DSDB setting whose folder is gone: a reading command says which file
  // was meant and which exists, and makes no empty DS.mdb to show 0 sessions.
  fs::create_directories(dir_ + "/cfg/XANDOR");
  std::ofstream(dir_ + "/cfg/XANDOR/DBSHFT80.ini") << "[SOFTWARE\\XANDOR\\DBSHFT80]\nDSDB=" << dir_
                                                    << "/gone/ds.mdb\n";
  for (const char* args : {"session list", "repository check", "session show s"}) {
    SCOPED_TRACE(args);
    Outcome r = Dbshift(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("names " + dir_ + "/gone/ds.mdb"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The repository " + DefaultRepository() + " exists"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("hint: Correct DSDB"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ + "/data/dbshift/DS.mdb"));
  }
  // Named, it is used.
  EXPECT_EQ(Dbshift("session list --repository " + DefaultRepository()).status, 0);
}

TEST_F(CliTest, RepositoryFromOptionEnvironmentOrSetting) {
  // --opt value and --opt=value, before or after the command; relative
  // paths are taken from the current folder.
  EXPECT_EQ(Dbshift("--repository=a.mdb session create one").status, 0);
  EXPECT_EQ(Dbshift("session create two --repository a.mdb").status, 0);
  EXPECT_TRUE(fs::exists(dir_ + "/work/a.mdb"));
  EXPECT_EQ(Dbshift("-q --repository a.mdb session list").out,
            "ID  Name  Scanned  Generated  Databases\n1   one   no       no         0\n2   two   no       no         0\n");
  // DBSHIFT_REPOSITORY after --repository, before DSDB.
  EXPECT_EQ(Dbshift("session create three", "DBSHIFT_REPOSITORY=env.mdb").status, 0);
  EXPECT_TRUE(fs::exists(dir_ + "/work/env.mdb"));
  EXPECT_EQ(Jq("session list --format json --repository a.mdb", "length"), "2");
  EXPECT_EQ(Dbshift("session list --format tsv --repository a.mdb", "DBSHIFT_REPOSITORY=env.mdb").out,
            "session\t1\tone\tfalse\tfalse\t0\nsession\t2\ttwo\tfalse\tfalse\t0\n");
  EXPECT_FALSE(fs::exists(DefaultRepository()));
  // A DSDB setting that names a folder that does not exist falls back to
  // DS.mdb in the data folder, and says so.
  fs::create_directories(dir_ + "/cfg/XANDOR");
  std::ofstream(dir_ + "/cfg/XANDOR/DBSHFT80.ini") << "[SOFTWARE\\XANDOR\\DBSHFT80]\nDSDB=" << dir_
                                                    << "/gone/ds.mdb\n";
  Outcome fallback = Dbshift("session create four");
  EXPECT_EQ(fallback.status, 0) << fallback.err;
  EXPECT_NE(fallback.err.find("using " + dir_ + "/data/dbshift/DS.mdb"), std::string::npos) << fallback.err;
  EXPECT_TRUE(fs::exists(dir_ + "/data/dbshift/DS.mdb"));
  EXPECT_EQ(Dbshift("-q session create five").err, "");
}

// Text compared without case is a PostgreSQL session's choice, off until set.
TEST_F(CliTest, TextCaseInsensitiveIsAPostgresSessionsOption) {
  ASSERT_EQ(Dbshift("session create x").status, 0);
  ASSERT_EQ(Dbshift("session create p --target postgresql").status, 0);
  Outcome x = Dbshift("session options x --set text-case-insensitive=yes");
  EXPECT_EQ(x.status, 1);
  EXPECT_NE(x.err.find("dbshift: session x: Text compared without regard to case is a choice of PostgreSQL sessions "
                       "only."),
            std::string::npos)
      << x.err;
  // Refused with another option, neither is set.
  EXPECT_EQ(Dbshift("session options x --set indexes=no --set text-case-insensitive=yes").status, 1);
  EXPECT_EQ(Jq("session options x --format json", ".[] | select(.option == \"indexes\") | .value | tostring"),
            "true");
  // A Xandor session does not list it; a PostgreSQL one does, off.
  EXPECT_EQ(Jq("session options x --format json", "[.[] | select(.option == \"text-case-insensitive\")] | length"),
            "0");
  EXPECT_EQ(Jq("session options p --format json", ".[] | select(.option == \"text-case-insensitive\") | .value | tostring"),
            "false");
  EXPECT_EQ(Dbshift("session options p --set text-case-insensitive=yes --set indexes=no").status, 0);
  EXPECT_EQ(Jq("session options p --format json",
                "[.[] | select(.option == \"text-case-insensitive\" or .option == \"indexes\") | .value] | "
                "map(tostring) | join(\" \")"),
            "false true");
  Outcome m = Dbshift("migrate nw.mdb --target xandor --text-case-insensitive");
  EXPECT_EQ(m.status, 2);
  EXPECT_NE(m.err.find("--text-case-insensitive is a choice of PostgreSQL sessions: it needs --target postgresql"),
            std::string::npos)
      << m.err;
}

TEST_F(CliTest, ErrorsNameTheirContextWithAHint) {
  ASSERT_EQ(Dbshift("session create s").status, 0);
  const std::string empty = dir_ + "/work/empty.mdb";
  std::ofstream(empty).close();
  struct {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"session show nope", 1,
       "dbshift: session nope: The specified Session does not exist.\n"
       "  hint: See the sessions with 'dbshift session list'.\n"},
      {"session create S", 1,
       "dbshift: session S: A session of this name is already in the repository (names compare without regard to "
       "letter case).\n"
       "  hint: Choose another name, or delete that session first with 'dbshift session delete'.\n"},
      {"repository create " + dir_ + "/no/such/dir/r.mdb", 1,
       "dbshift: " + dir_ + "/no/such/dir/r.mdb: Invalid File Name.\n"
       "  hint: The folder " + dir_ + "/no/such/dir does not exist; create it first.\n"},
      {"session add-database s missing.mdb", 1,
       "dbshift: session s: " + dir_ + "/work/missing.mdb: The Database does not exist. Could not find file '" +
           dir_ + "/work/missing.mdb'.\n"
       "  hint: Check the path and that the file exists.\n"},
      {"session create " + std::string(300, 'n'), 1,
       "dbshift: session " + std::string(61, 'n') + "...: An Invalid Parameter was passed to a routine in the "
       "Session Manager.\n  hint: Session names are 1 to 255 characters long.\n"},
      {"scan s", 1,
       "dbshift: session s: There are no databases to scan.\n"
       "  hint: Add an Access database first: dbshift session add-database s FILE\n"},
      {"scripts nope", 1,
       "dbshift: session nope: The specified Session does not exist.\n"
       "  hint: See the sessions with 'dbshift session list'.\n"},
      {"build s --server X --account a --password-file no-such-pw", 1,
       "dbshift: no-such-pw: The password file cannot be read; check the path and its permissions.\n"},
      {"--repository empty.mdb session list", 1,
       "dbshift: " + empty + ": The file " + empty + " is empty (0 bytes): an empty file is not a repository. "
       "Delete it, or name another repository.\n"
       "  hint: Remove the empty file (rm " + empty + "), or give another repository with --repository FILE.\n"},
      // A file that is no repository is not called an Access database to compact.
      {"--repository /etc/passwd session list", 1,
       "dbshift: /etc/passwd: The file is not a dbshift repository, or it is damaged.\n"
       "  hint: Name the repository with --repository FILE, or create a new one with 'dbshift repository create "
       "FILE'.\n"},
      // A session never scanned is already clear.
      {"session clear s", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = Dbshift(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.err.find("untrapped"), std::string::npos);
  }
  // The hint names the file, not the session with it.
  std::ofstream(dir_ + "/work/notes.mdb") << "not an Access file\n";
  Outcome notAccess = Dbshift("session add-database s notes.mdb");
  EXPECT_EQ(notAccess.status, 1);
  EXPECT_NE(notAccess.err.find("\n  hint: Check that " + dir_ + "/work/notes.mdb is the right file"), std::string::npos)
      << notAccess.err;
  // An empty Access file is named as empty, not as one to repair.
  std::ofstream(dir_ + "/work/blank.mdb").close();
  Outcome blank = Dbshift("session add-database s blank.mdb");
  EXPECT_EQ(blank.status, 1);
  EXPECT_NE(blank.err.find("\n  hint: " + dir_ + "/work/blank.mdb is empty (0 bytes), so it holds no Access database"),
            std::string::npos)
      << blank.err;
  // Access's own encryption: what to do is in the message, and no password
  // would help, so no hint offers one.
  const std::string encrypted = std::string(DBSHIFT_FIXTURES_DIR) + "/encryptedV2010.accdb";
  if (std::filesystem::exists(encrypted)) {
    Outcome r = Dbshift("session add-database s '" + encrypted + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Decrypt it in Access"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("hint:"), std::string::npos) << r.err;
  }
  // Numbers only with --verbose.
  Outcome verbose = Dbshift("--verbose session show nope");
  EXPECT_EQ(FirstLine(verbose.err),
            "dbshift: session nope: The specified Session does not exist. [message 827, at "
            "ZIROduduza.Session.OpenSession]");
}

// One name per meaning: the old spellings are read as the new ones, with a
// note that names both, so that scripts keep working.
TEST_F(CliTest, OldOptionNamesStillWorkWithANote) {
  ASSERT_EQ(Dbshift("session create s").status, 0);
  std::ofstream(dir_ + "/work/pw") << "secret\n";
  fs::permissions(dir_ + "/work/pw", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(dir_ + "/work/a.mdb") << "not an Access file\n";
  struct {
    std::string args;
    std::vector<std::string> notes;
  } cases[] = {
      {"session add-database s a.mdb --user u --password-file pw",
       {"dbshift: session add-database: --user is now called --access-user; the old name still works\n",
        "dbshift: session add-database: --password-file is now called --access-password-file; the old name still "
        "works\n"}},
      {"access show a.mdb --password-stdin",
       {"dbshift: access show: --password-stdin is now called --access-password-file; the old name still works\n"}},
      {"assess a.mdb --user u --access-password-file pw",
       {"dbshift: assess: --user is now called --access-user; the old name still works\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome old = Dbshift(c.args);
    for (const auto& note : c.notes) EXPECT_NE(old.err.find(note), std::string::npos) << old.err;
    // The same run under the new names fails the same way, without the notes:
    // the old name was read as the new one.
    std::string now = c.args;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"--user ", "--access-user "},
                                   {"--password-file ", "--access-password-file "},
                                   {"--password-stdin", "--access-password-file -"}}) {
      const size_t at = now.find(from);
      if (at != std::string::npos && now.compare(at, 8, "--access") != 0) now.replace(at, from.size(), to);
    }
    const Outcome fresh = Dbshift(now);
    EXPECT_EQ(fresh.err.find("is now called"), std::string::npos) << fresh.err;
    EXPECT_EQ(old.status, fresh.status);
    std::string rest = old.err;
    for (const auto& note : c.notes) rest.erase(rest.find(note), note.size());
    EXPECT_EQ(rest, fresh.err);
    // --quiet keeps the notes back.
    EXPECT_EQ(Dbshift("-q " + c.args).err.find("is now called"), std::string::npos);
  }
  // A database password needs no workgroup user.
  for (const char* command : {"assess a.mdb --access-password-file pw", "migrate a.mdb --access-password-file pw"}) {
    const Outcome noUser = Dbshift(command);
    EXPECT_NE(noUser.status, 2) << command << ": " << noUser.err;
    EXPECT_EQ(noUser.err.find("needs --user"), std::string::npos) << noUser.err;
  }
}

// A password-protected Access file: the hint names the Access password's
// option, not the server's, with or without a wrong password given.
TEST_F(CliTest, AnAccessPasswordIsAskedForByItsOwnOption) {
  const std::string file = std::string(DBSHIFT_FIXTURES_DIR) + "/passwordV2000.mdb";
  if (!fs::exists(file)) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  std::ofstream(dir_ + "/work/wrong") << "not-it\n";
  fs::permissions(dir_ + "/work/wrong", fs::perms::owner_read | fs::perms::owner_write);
  struct {
    std::string options, says, hint;
  } cases[] = {
      {"--access-password-file wrong", ": The Access password given does not open this database.\n",
       "  hint: Give the database password with --access-password-file FILE.\n"},
      {"", ": The database you have selected is a secure database.",
       "  hint: Give the database password with --access-password-file FILE; for a file secured by a workgroup, its "
       "user with --access-user as well.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const Outcome r = Dbshift("migrate " + Quote(file) + " --scripts sql " + c.options);
    EXPECT_EQ(r.status, 1);
    // The file as the program names it: its absolute path, without '..'.
    EXPECT_NE(r.err.find("dbshift: " + fs::weakly_canonical(file).string() + c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--password-file FILE"), std::string::npos) << r.err;
  }
}

// A password file others can read is read with psql's warning; an empty
// one is refused before anything else happens, naming the file.
TEST_F(CliTest, PasswordFilesAreCheckedForAccessAndContent) {
  const std::string warning = "has group or world access; permissions should be u=rw (0600) or less";
  struct Case {
    const char* content;
    fs::perms mode;
    bool warns;
    bool refused;
  };
  using P = fs::perms;
  const Case cases[] = {
      {"secret\n", P::owner_read | P::owner_write, false, false},
      {"secret\n", P::owner_read, false, false},
      {"secret\n", P::owner_read | P::owner_write | P::group_read, true, false},
      {"secret\n", P::owner_read | P::owner_write | P::others_read, true, false},
      {"secret\n", P::owner_read | P::group_write, true, false},
      {"", P::owner_read | P::owner_write, false, true},
      {"\nsecret\n", P::owner_read | P::owner_write, false, true},
      {"\r\n", P::owner_read | P::owner_write, false, true},
  };
  ASSERT_EQ(Dbshift("session create s").status, 0);
  std::ofstream(dir_ + "/work/a.mdb") << "not an Access file\n";
  const std::string pw = dir_ + "/work/pw";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.content) + " mode " + std::to_string(static_cast<int>(c.mode)));
    fs::remove(pw);
    std::ofstream(pw) << c.content;
    fs::permissions(pw, c.mode);
    for (const std::string& command : {std::string("build nope --server X --account a --password-file pw"),
                                       std::string("session add-database s a.mdb --access-user u --access-password-file pw")}) {
      SCOPED_TRACE(command);
      const Outcome r = Dbshift(command);
      EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warns) << r.err;
      if (c.warns) {
        EXPECT_NE(r.err.find("warning: password file \""), std::string::npos) << r.err;
      }
      // The file is the failure's context.
      const std::string refusal = "pw: The password file is empty; write the password on its first line.\n";
      EXPECT_EQ(r.err.find(refusal) != std::string::npos, c.refused) << r.err;
      // Refused before the session or the file is looked at; read, the
      // command goes on to fail on the missing session or the non-Access file.
      EXPECT_EQ(r.status, 1);
      if (c.refused) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      } else {
        EXPECT_EQ(r.err.find("password file is empty"), std::string::npos) << r.err;
      }
    }
  }
  // An empty variable is refused like an empty file.
  const Outcome env = Dbshift("build nope --server X --account a --password-env DBSHIFT_TEST_PW", "DBSHIFT_TEST_PW=");
  EXPECT_EQ(env.status, 1);
  EXPECT_NE(env.err.find("DBSHIFT_TEST_PW is empty"), std::string::npos) << env.err;
}

// What a password path names is checked before anything is read from it:
// only a regular file is read, and only its first line, of bounded length.
// Before, /dev/zero was read until memory ran out, a FIFO hung and a folder
// read as an empty file.
TEST_F(CliTest, PasswordFilesThatAreNotFilesAreRefusedSayingWhatTheyAre) {
  const std::string w = dir_ + "/work/";
  ASSERT_EQ(::mkfifo((w + "fifo").c_str(), 0600), 0);
  fs::create_directories(w + "folder");
  std::ofstream(w + "long") << std::string(5000, 'x');
  std::ofstream(w + "empty").close();
  std::ofstream(w + "longline") << std::string(5000, 'y') << "\nrest\n";
  std::ofstream(w + "justfits") << std::string(4096, 'z');
  fs::permissions(w + "justfits", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(w + "a.mdb") << "not an Access file\n";
  struct Case {
    std::string path;
    std::string message;  // empty: read, the command fails further on
  };
  const Case cases[] = {
      {w + "fifo", "The password file is a FIFO (named pipe), not a regular file"},
      {"/dev/zero", "The password file is a character device, not a regular file"},
      {w + "folder", "The password file is a folder, not a regular file"},
      {w + "long", "The password file's first line is longer than 4096 bytes"},
      {w + "longline", "The password file's first line is longer than 4096 bytes"},
      {w + "empty", "The password file is empty; write the password on its first line."},
      {w + "justfits", ""},
  };
  ASSERT_EQ(Dbshift("session create s").status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (const std::string& command :
         {"build nope --server X --account a --password-file " + Quote(c.path),
          "session add-database s a.mdb --user u --password-file " + Quote(c.path),
          "migrate a.mdb --user u --access-password-file " + Quote(c.path),
          "assess a.mdb --user u --access-password-file " + Quote(c.path),
          "migrate a.mdb --server postgresql://h/d --account a --password-file " + Quote(c.path)}) {
      SCOPED_TRACE(command);
      // Bounded, so that a hang fails the test instead of stalling the run.
      const Outcome r = Shell(Env() + " timeout 60 " DBSHIFT_BIN_DIR "/dbshift " + command);
      EXPECT_NE(r.status, 124) << "hung";
      EXPECT_NE(r.status, 0);
      if (c.message.empty()) {
        EXPECT_EQ(r.err.find("The password file"), std::string::npos) << r.err;
      } else {
        // The file given is the failure's context.
        EXPECT_NE(r.err.find(c.path + ": " + c.message), std::string::npos) << r.err;
      }
    }
  }
}

// A repository the user may not write is refused by the commands that
// change it; the hint says why, not that the file is damaged. Commands that
// only read it work.
TEST_F(CliTest, UnwritableRepositoryHintsAtPermissions) {
  ASSERT_EQ(Dbshift("repository create ro.mdb").status, 0);
  const std::string repo = dir_ + "/work/ro.mdb";
  fs::permissions(repo, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Root writes anything: then the program runs as nobody.
  std::string as;
  if (geteuid() == 0) {
    as = "runuser -u nobody -- ";
    for (const std::string& d : {dir_, dir_ + "/work"})
      fs::permissions(d, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  Outcome r = Shell(Env() + as + DBSHIFT_BIN_DIR "/dbshift --repository " + Quote(repo) + " session create t");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dbshift: " + repo + ": The repository cannot be opened for writing.\n  hint: dbshift writes to its repository: make " + repo +
                   " and its folder writable for you, or name another repository.\n");
}

// While another process writes the repository (a build, say: here a holder
// of its writer's lock), the commands that only read work and show what is
// committed; a second writer is refused, naming the process that writes.
TEST_F(CliTest, ReadersWorkWhileAnotherProcessWritesAndASecondWriterIsTold) {
  const std::string repo = dir_ + "/busy.mdb";
  const std::string with = "--repository " + Quote(repo) + " ";
  ASSERT_EQ(Dbshift(with + "session create s").status, 0);
  // flock(1) holds the lock while its command runs, as a writing dbshift does.
  const std::string held = dir_ + "/held";
  Outcome start = Shell("(flock -n " + Quote(repo + "-writer") + " sh -c 'echo $$ > " + Quote(held) +
                        ".pid; touch " + Quote(held) + "; exec sleep 30' >/dev/null 2>&1 &)");
  ASSERT_EQ(start.status, 0);
  for (int i = 0; i < 100 && !fs::exists(held); ++i) usleep(50 * 1000);
  ASSERT_TRUE(fs::exists(held));
  Outcome list = Dbshift(with + "session list --format tsv");
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "session\t1\ts\tfalse\tfalse\t0\n");
  EXPECT_EQ(Dbshift(with + "session show s --format json").status, 0);
  Outcome create = Dbshift(with + "session create t");
  EXPECT_EQ(create.status, 1);
  EXPECT_NE(create.err.find("is in use by process "), std::string::npos) << create.err;
  EXPECT_NE(create.err.find("sleep 30"), std::string::npos) << create.err;
  Shell("kill $(cat " + Quote(held + ".pid") + ") >/dev/null 2>&1; true");
  // Once it is let go, a writer opens again.
  for (int i = 0; i < 100 && Dbshift(with + "session create t").status != 0; ++i) usleep(100 * 1000);
  EXPECT_NE(Dbshift(with + "session list --format tsv").out.find("\tt\t"), std::string::npos);
}

// Commands that only read work on a repository in a folder and a file the
// user may not write, and change nothing there.
TEST_F(CliTest, ReadingCommandsWorkOnAReadOnlyRepository) {
  const std::string folder = dir_ + "/work/ro";
  const std::string repo = folder + "/ds.mdb";
  fs::create_directory(folder);
  const std::string with = "--repository " + Quote(repo) + " ";
  ASSERT_EQ(Dbshift(with + "session create s").status, 0);
  ASSERT_EQ(Dbshift(with + "session create other").status, 0);
  ASSERT_EQ(Dbshift(with + "session options s --set CnvIndex=no").status, 0);
  fs::permissions(repo, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Root writes anything: then the program runs as nobody.
  std::string as;
  if (geteuid() == 0) {
    as = "runuser -u nobody -- ";
    for (const std::string& d : {dir_, dir_ + "/work"})
      fs::permissions(d, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  }
  const auto before = fs::last_write_time(repo);
  auto run = [&](const std::string& args) { return Shell(Env() + as + DBSHIFT_BIN_DIR "/dbshift " + with + args); };
  struct Case {
    std::string args, out;
  };
  const Case cases[] = {
      {"session list --format tsv", "session\t1\ts\tfalse\tfalse\t0\nsession\t2\tother\tfalse\tfalse\t0\n"},
      {"session options s --format tsv", ""},
      {"session types s --format tsv", ""},
      {"session show s --format json", ""},
      {"session commands s", ""},
      {"repository check", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
  }
  EXPECT_NE(run("session options s --format tsv").out.find("CnvIndex\tfalse\n"), std::string::npos);
  // A change is still refused, and says why.
  const Outcome change = run("session options s --set CnvIndex=yes");
  EXPECT_EQ(change.status, 1);
  EXPECT_NE(change.err.find("writable"), std::string::npos) << change.err;
  EXPECT_EQ(fs::last_write_time(repo), before);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(CliTest, RelativeDatabasePathsAreStoredAbsolute) {
  if (!CopyNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  ASSERT_EQ(Dbshift("session create nw").status, 0);
  ASSERT_EQ(Dbshift("session add-database nw ./nw.mdb").status, 0);
  // The leading "./" is gone as well, so the stored path is tidied and not just put behind the
  // folder's name.
  EXPECT_EQ(Jq("session show nw --format json", ".databases[0].path"), dir_ + "/work/nw.mdb");
  // A scan from another folder finds it.
  Outcome scan = Shell("cd / && " + Env() + DBSHIFT_BIN_DIR "/dbshift scan nw");
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.err, "") << "progress drawn where stderr is not a terminal";
  Outcome again = Dbshift("session add-database nw nw.mdb");
  EXPECT_EQ(again.status, 1);
  // The same file again, named without "./". The scan is what blocks it: a scanned session takes
  // no more databases until it is cleared.
  EXPECT_EQ(again.err, "dbshift: session nw: " + dir_ +
                           "/work/nw.mdb: The Session has been scanned and contains DAO Schema Information.\n"
                           "  hint: Clear the scan first: dbshift session clear nw\n");
}

// A database's path may be as long as Linux allows: before, one of 256
// characters or more failed with an untrapped error (3163) at add-database.
TEST_F(CliTest, DatabasesAtLongPathsAreAddedScannedAndMigrated) {
  const std::string fixture = std::string(DBSHIFT_FIXTURES_DIR) + "/indexTestV2000.mdb";
  if (!fs::exists(fixture)) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  for (const size_t length : {300u, 4000u}) {
    SCOPED_TRACE(length);
    // Nested folders, each within a name's limit of 255 bytes.
    std::string folder = dir_ + "/work/l" + std::to_string(length);
    const std::string file = "/it.mdb";
    while (folder.size() + file.size() < length)
      folder += "/" + std::string(std::min<size_t>(200, length - folder.size() - file.size() - 1), 'd');
    const std::string path = folder + file;
    ASSERT_EQ(path.size(), length);
    fs::create_directories(folder);
    fs::copy_file(fixture, path);
    const std::string s = "s" + std::to_string(length);
    ASSERT_EQ(Dbshift("session create " + s).status, 0);
    const Outcome add = Dbshift("session add-database " + s + " " + Quote(path));
    EXPECT_EQ(add.status, 0) << add.err;
    const Outcome scan = Dbshift("scan " + s);
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(Jq("session show " + s + " --format json", ".databases[0].path"), path);
    const std::string scripts = dir_ + "/scripts" + std::to_string(length);
    // Exit 3: the file has a cascading update Xandor does not take.
    const Outcome migrate = Dbshift("migrate " + Quote(path) + " --target xandor --scripts " + scripts);
    EXPECT_EQ(migrate.status, 3) << migrate.err;
    EXPECT_EQ(migrate.err.find("untrapped"), std::string::npos) << migrate.err;
    EXPECT_TRUE(fs::exists(scripts + "/CTABLE.SQL"));
  }
}

// A run of migrate --replace killed during its scan left the old session
// renamed "NAME (replaced 1)" for good. The next run puts it back when the
// replacement was not scanned, and removes it when it was.
TEST_F(CliTest, ASessionSetAsideByAKilledRunIsPutBack) {
  const std::string fixture = std::string(DBSHIFT_FIXTURES_DIR) + "/indexTestV2000.mdb";
  if (!fs::exists(fixture)) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  const std::string file = dir_ + "/work/it.mdb";
  fs::copy_file(fixture, file);
  const std::string sessions = "[.[] | \"\\(.name):\\(.scanned)\"] | join(\",\")";
  const std::string migrate = "migrate it.mdb --target xandor --scripts " + Quote(dir_ + "/scripts") + " --session big";
  // The state the kill leaves: the old session set aside, scanned; its
  // replacement made, its file added, its scan not done.
  auto killedDuringScan = [&] {
    ASSERT_EQ(Dbshift(migrate).status, 3);
    ASSERT_EQ(Dbshift("session rename big 'big (replaced 1)'").status, 0);
    ASSERT_EQ(Dbshift("session create big").status, 0);
    ASSERT_EQ(Dbshift("session add-database big it.mdb").status, 0);
    ASSERT_EQ(Jq("session list --format json", sessions), "big (replaced 1):true,big:false");
  };
  killedDuringScan();
  // Without --replace, the old session is back, and kept.
  Outcome refused = Dbshift(migrate);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("session big: put back as it was"), std::string::npos) << refused.err;
  EXPECT_EQ(Jq("session list --format json", sessions), "big:true");
  ASSERT_EQ(Dbshift("session delete big").status, 0);

  killedDuringScan();
  // With --replace, the old one is put back and then replaced as asked.
  Outcome replaced = Dbshift(migrate + " --replace");
  EXPECT_EQ(replaced.status, 3) << replaced.err;
  EXPECT_EQ(Jq("session list --format json", sessions), "big:true");

  // Killed after the replacement's scan: the old one goes, as that run
  // would have done next.
  ASSERT_EQ(Dbshift("session copy big 'big (replaced 1)'").status, 0);
  Outcome finished = Dbshift(migrate + " --replace");
  EXPECT_EQ(finished.status, 3) << finished.err;
  EXPECT_NE(finished.err.find("session big (replaced 1): removed"), std::string::npos) << finished.err;
  EXPECT_EQ(Jq("session list --format json", sessions), "big:true");
}

// One flipped bit in the map of the Orders table's pages: `access show`
// read the file and assess and migrate refused it as unrecognizable. Now all
// three refuse it, saying which table's rows cannot be read. (libmdb reads
// on quietly: mdb-export gives two more lines of Orders than the file holds.)
TEST_F(CliTest, RowsThatCannotBeReadAreDamageForShowAssessAndMigrate) {
  const std::string northwind = std::string(DBSHIFT_FIXTURES_DIR) + "/northwind.mdb";
  if (!fs::exists(northwind)) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  std::string bytes = Read(northwind);
  ASSERT_GT(bytes.size(), 3015062u);
  ASSERT_EQ(bytes[3015062], '\0');
  bytes[3015062] = '\x08';
  std::ofstream(dir_ + "/work/damaged.mdb", std::ios::binary) << bytes;
  const std::string damage = "The rows of table 'Orders' cannot be read";
  for (const std::string& command : {std::string("access show damaged.mdb"), std::string("assess damaged.mdb"),
                                     std::string("migrate damaged.mdb --target xandor --scripts sql")}) {
    SCOPED_TRACE(command);
    const Outcome r = Dbshift(command);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE((r.out + r.err).find(damage), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("Check that session"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Dbshift("access show " + Quote(northwind)).status, 0);
}

// A Jet 3 file's code page, given once, is kept with the database and
// shown in its session; the scan reads the file's text in it.
TEST_F(CliTest, TheCodePageIsKeptWithTheDatabase) {
  if (!fs::exists(std::string(DBSHIFT_FIXTURES_DIR) + "/testV1997.mdb")) GTEST_SKIP() << "no fixtures";
  fs::create_directories(dir_ + "/work");
  fs::copy_file(std::string(DBSHIFT_FIXTURES_DIR) + "/testV1997.mdb", dir_ + "/work/old.mdb");
  ASSERT_EQ(Dbshift("session create old").status, 0);
  const Outcome add = Dbshift("session add-database old " + dir_ + "/work/old.mdb --code-page 1251");
  ASSERT_EQ(add.status, 0) << add.err;
  ASSERT_EQ(Dbshift("session copy old old2").status, 0);
  const Outcome kept = Shell("sqlite3 '" + DefaultRepository() +
                             "' 'SELECT idSession, CodePage FROM tblDatabaseCodePage ORDER BY idSession'");
  EXPECT_EQ(kept.out, "1|CP1251\n2|CP1251\n") << kept.err;
  const Outcome scan = Dbshift("scan old");
  EXPECT_EQ(scan.status, 0) << scan.err;
}

// Starts each test with a session nw that holds Northwind and has been scanned but not generated.
// Each test gets its own copy and its own scan, so it may rename, clear or delete freely.
class ScannedNorthwind : public CliTest {
 protected:
  void SetUp() override {
    // Has to come first, since it makes the folder the copy goes into.
    CliTest::SetUp();
    // A skip or a failed ASSERT in SetUp also keeps the test's body from running, so the tests
    // below need no check of their own.
    if (!CopyNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
    ASSERT_EQ(Dbshift("session create nw").status, 0);
    ASSERT_EQ(Dbshift("session add-database nw nw.mdb").status, 0);
    Outcome scan = Dbshift("scan nw");
    ASSERT_EQ(scan.status, 0) << scan.err;
  }
};

TEST_F(ScannedNorthwind, ShowReadsLikeATableDescription) {
  Outcome show = Dbshift("session show nw");
  ASSERT_EQ(show.status, 0) << show.err;
  const std::string& t = show.out;
  EXPECT_EQ(FirstLine(t), "Session nw (id 1, target xandor): scanned, statements not generated");
  // The spaces are part of what is tested: columns line up by their widest entry, and "yes" and
  // "no" stand under their heading.
  EXPECT_NE(t.find("\n  Table Order Details -> Order_Details (2155 rows, tablespace T_nw)\n"
                   "    Column     Server name  Access type  Server type   Not null  Default  Rule\n"
                   "    OrderID    OrderID      Long         NUMBER(11,0)  no\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("    UnitPrice  UnitPrice    Currency     NUMBER(15,2)  yes       0        >=0\n"), std::string::npos);
  EXPECT_NE(t.find("    PrimaryKey   PK_Customers  primary key, required  (CustomerID)\n"), std::string::npos);
  EXPECT_NE(t.find("    CustomersOrders: Customers(CustomerID) -> Orders(CustomerID), enforced, on update cascade\n"),
            std::string::npos);
  std::istringstream lines(t);
  // Padding the last column would leave blanks at the end of lines, which this looks for over the
  // whole listing.
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.empty() || line.back() != ' ') << line;

  // The table is found by its server name Order_Details, whatever the letter case. Its Access name
  // has a space instead of the underscore.
  Outcome one = Dbshift("session show nw --table ORDER_DETAILS");
  EXPECT_NE(one.out.find("Table Order Details -> Order_Details"), std::string::npos);
  EXPECT_EQ(one.out.find("Table Orders "), std::string::npos);
  // The table at the other end keeps its name, though not shown itself.
  EXPECT_NE(one.out.find("    OrdersOrder Details -> OrdersOrder_Details: Orders(OrderID) -> Order_Details(OrderID)"),
            std::string::npos)
      << one.out;
  Outcome none = Dbshift("session show nw --table Nope");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "dbshift: session nw: There is no table 'Nope' in the session.\n");
}

TEST_F(ScannedNorthwind, MachineReadableForms) {
  const std::string json = "session show nw --format json";
  // @tsv joins several values with tabs, so one comparison covers them all.
  EXPECT_EQ(Jq(json, ".session | [.name, .scanned, .generated] | @tsv"), "nw\ttrue\tfalse");
  EXPECT_EQ(Jq(json, ".tables | length"), "8");
  EXPECT_EQ(Jq(json, ".columns[] | select(.table == \"Order Details\" and .name == \"UnitPrice\") | "
                     "[.server_type, .precision, .scale, .not_null, .default, .rule] | @tsv"),
            "NUMBER\t15\t2\ttrue\t0\t>=0");
  EXPECT_EQ(Jq(json, ".indexes[] | select(.server_name == \"PK_Order_Details\") | .columns | join(\",\")"),
            "OrderID,ProductID");
  EXPECT_EQ(Jq(json, ".relationships[] | select(.name == \"OrdersOrder Details\") | "
                     "[.parent, (.parent_columns | join(\",\")), .child, .delete_cascade] | @tsv"),
            "Orders\tOrderID\tOrder_Details\ttrue");
  EXPECT_EQ(Jq(json + " --table Orders", "[.tables[].name] | join(\",\")"), "Orders");
  // Stable keys, in the order the help gives them.
  EXPECT_EQ(Jq(json, ".columns[0] | keys_unsorted | join(\",\")"),
            "table,name,server_name,position,access_type,server_type,server_type_full,length,precision,scale,"
            "not_null,counter,default,rule");

  // TSV: one record per line, the kind first, a fixed number of fields per kind.
  Outcome tsv = Dbshift("session show nw --format tsv");
  ASSERT_EQ(tsv.status, 0);
  std::istringstream lines(tsv.out);
  int columns = 0;
  for (std::string line; std::getline(lines, line);) {
    // Lines of other kinds have their own number of fields and are passed over.
    if (line.rfind("column\t", 0) != 0) continue;
    ++columns;
    // 14 tabs separate 15 fields: the kind and the 14 keys listed above. An empty value keeps its
    // tab, as the missing length of Discount does below, so a field can be found by its position.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 14) << line;
  }
  // Also guards the loop: if no line began with "column", the tab check would pass without having
  // looked at anything.
  EXPECT_EQ(columns, std::stoi(Jq(json, ".columns | length")));
  EXPECT_NE(tsv.out.find("\ncolumn\tOrder Details\tDiscount\tDiscount\t4\tSingle\tNUMBER\tNUMBER(12,2)\t\t12\t2\ttrue\t"
                         "false\t0\tBetween 0 And 1\n"),
            std::string::npos);
}

TEST_F(ScannedNorthwind, EditingCommandsApplyTheDialogsRules) {
  struct {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"session rename-object nw table Order_Details ORDER_LINES", 0, ""},
      {"session rename-object nw column Orders.ShipVia ship-via", 1,
       "dbshift: session nw: column Orders.ShipVia: Not a valid Name. Name contains invalid character :'-'\n"
       "  hint: Server names take letters, digits and the characters _ $ #.\n"},
      {"session rename-object nw column Orders.ShipVia ShipName", 1,
       "dbshift: session nw: column Orders.ShipVia: Column Name already exists. Please choose a different name.\n"
       "  hint: Choose a name no other object of its kind has; see 'dbshift session show nw'.\n"},
      {"session rename-object nw table orders SELECT", 1,
       "dbshift: session nw: table orders: Not a valid Name. This is a Reserved word in Xandor.\n"
       "  hint: Choose a name that is not a reserved word of the server.\n"},
      {"session rename-object nw user nw NW_OWNER", 0, ""},
      {"session rename-object nw tablespace T_nw T_NW_DATA", 0, ""},
      {"session tablespace nw T_NW_DATA --file \"/u01/nw's.dbf\" --size 32000", 0, ""},
      {"session tablespace nw t_nw_data --size 31999", 1,
       "dbshift: session nw: tablespace t_nw_data: The size of tablespace 'T_NW_DATA' can be 32000 to 32767, not "
       "31999.\n"},
      {"session types nw --set 'Text=VARCHAR2(100)' --set 'Currency=NUMBER(20,4)'", 0,
       "dbshift: session nw: the new types apply at the next scan: dbshift scan nw\n"},
      {"session types nw --set 'Text=VARCHAR2(256)'", 1,
       "dbshift: session nw: The length 256 of Text is outside the range 1 to 255.\n"},
      {"session types nw --set 'Currency=(14,2)'", 1,
       "dbshift: session nw: The precision 14 of Currency is outside the range 15 to 38.\n"},
      {"session options nw --set cnvri=no --set CnvDefault=no", 0,
       "dbshift: session nw: the options apply at the next scan: dbshift scan nw\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = Dbshift(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  const std::string json = "session show nw --format json";
  EXPECT_EQ(Jq(json, ".tables[] | select(.name == \"Order Details\") | [.server_name, .tablespace] | @tsv"),
            "ORDER_LINES\tT_NW_DATA");
  EXPECT_EQ(Jq(json, ".databases[0] | [.server_user, .data_tablespace] | @tsv"), "NW_OWNER\tT_NW_DATA");
  EXPECT_EQ(Jq(json, ".tablespaces[] | select(.name == \"T_NW_DATA\") | [.file, .size] | @tsv"),
            "/u01/nw's.dbf\t32000");
  EXPECT_EQ(Jq("session types nw --format json", ".[] | select(.source == \"Currency\") | [.type, .precision, .scale] | @tsv"),
            "NUMBER\t20\t4");
  EXPECT_EQ(Jq("session types nw --format json", ".[] | select(.source == \"Text\") | .length"), "100");
  EXPECT_EQ(Jq("session options nw --format json", "map(select(.value == false) | .name) | join(\",\")"),
            "CnvRI,CnvDefault");
  // The readable names set the same fields.
  ASSERT_EQ(Dbshift("-q session options nw --set relationships=yes --set Indexes=no --set data=no").status, 0);
  EXPECT_EQ(Jq("session options nw --format json", "map(select(.value == false) | .option) | join(\",\")"),
            "indexes,defaults,data");
  // The next scan applies the new type.
  ASSERT_EQ(Dbshift("scan nw").status, 0);
  EXPECT_EQ(Jq(json, ".columns[] | select(.table == \"Order Details\" and .name == \"UnitPrice\") | .server_type_full"),
            "NUMBER(20,4)");
}

// Two scans of the same file in sessions of the same name give the same
// server names, so generated output compares between runs.
TEST_F(ScannedNorthwind, SameFileSameSessionNameSameServerNames) {
  // A second repository allows a second session of the same name, which one repository would
  // refuse.
  ASSERT_EQ(Dbshift("--repository other.mdb session create nw").status, 0);
  ASSERT_EQ(Dbshift("--repository other.mdb session add-database nw nw.mdb").status, 0);
  ASSERT_EQ(Dbshift("--repository other.mdb scan nw").status, 0);
  const std::string names = "[.columns[].server_name, .indexes[].server_name] | join(\",\")";
  const std::string first = Jq("session show nw --format json", names);
  // Makes sure that real names are compared. Two empty lists would be equal as well.
  EXPECT_NE(first.find("PostalCode"), std::string::npos);
  EXPECT_EQ(Jq("--repository other.mdb session show nw --format json", names), first);
}

// A file's relationship names: on PostgreSQL the same whether it is scanned
// alone or beside a copy of itself, each file's in its own schema; on Xandor
// unique in the session, so the copy's differ.
TEST_F(ScannedNorthwind, RelationshipNamesBesideACopyOfTheFile) {
  // The same content under another file name, so each relationship of the one has a twin in the
  // other.
  fs::copy_file(dir_ + "/work/nw.mdb", dir_ + "/work/nw2.mdb");
  const std::string names = "[.relationships[].server_name] | join(\",\")";
  for (const std::string target : {"postgresql", "xandor"}) {
    SCOPED_TRACE(target);
    // Both sessions begin with nw.mdb, and the pair gets the copy afterwards. That order is what
    // lets the slices below tell the two files apart.
    for (const std::string& s : {"alone-" + target, "pair-" + target}) {
      ASSERT_EQ(Dbshift("session create " + s + " --target " + target).status, 0);
      ASSERT_EQ(Dbshift("session add-database " + s + " nw.mdb").status, 0);
    }
    ASSERT_EQ(Dbshift("session add-database pair-" + target + " nw2.mdb").status, 0);
    ASSERT_EQ(Dbshift("scan alone-" + target).status, 0);
    ASSERT_EQ(Dbshift("scan pair-" + target).status, 0);
    const std::string alone = Jq("session show alone-" + target + " --format json", names);
    const long count = std::stol(Jq("session show alone-" + target + " --format json", ".relationships | length"));
    // With no relationships both slices would be empty and the comparisons would pass without
    // testing anything.
    ASSERT_GT(count, 0);
    // In database order: the first file's, then the copy's.
    const std::string half = "[.relationships[:" + std::to_string(count) + "][].server_name] | join(\",\")";
    // Together the slices cover the whole list: with 7 relationships per file they are [:7] and
    // [7:].
    const std::string rest = "[.relationships[" + std::to_string(count) + ":][].server_name] | join(\",\")";
    const std::string first = Jq("session show pair-" + target + " --format json", half);
    const std::string second = Jq("session show pair-" + target + " --format json", rest);
    EXPECT_EQ(first, alone);
    // No digits means that no number had to be added to make a name unique while the file was
    // alone.
    EXPECT_EQ(alone.find_first_of("0123456789"), std::string::npos) << alone;
    if (target == "postgresql") {
      EXPECT_EQ(second, alone);
    } else {
      // Every one of the copy's names differs from every one of the first file's.
      EXPECT_EQ(Jq("session show pair-" + target + " --format json",
                   "[.relationships[].server_name | ascii_upcase] | (unique | length) == length"),
                "true");
      EXPECT_NE(second, alone);
    }
  }
}

// A scanned session's database goes after its scan: the error says how.
TEST_F(ScannedNorthwind, RemovingAScannedDatabaseSaysToClearFirst) {
  Outcome refused = Dbshift("session remove-database nw nw.mdb");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "dbshift: session nw: " + dir_ + "/work/nw.mdb: The Session has been scanned and contains "
                         "DAO Schema Information.\n  hint: Clear the scan first: dbshift session clear nw\n");
  // Clearing drops the scan but keeps the session and its database, so the same command that was
  // refused now succeeds.
  ASSERT_EQ(Dbshift("session clear nw").status, 0);
  EXPECT_EQ(Dbshift("session remove-database nw nw.mdb").status, 0);
  EXPECT_EQ(Jq("session show nw --format json", ".databases | length"), "0");
}

TEST_F(ScannedNorthwind, DeleteAsksOrNeedsForce) {
  const std::string repo = DefaultRepository();
  // Shell gives the program no terminal, so it can't ask and refuses instead.
  // DeleteAsksOnATerminal covers the question itself.
  Outcome refused = Dbshift("repository delete " + repo);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "dbshift: " + repo + ": the repository holds 1 session\n  hint: Give --force to delete it all the same.\n");
  EXPECT_TRUE(fs::exists(repo));
  EXPECT_EQ(Dbshift("repository delete --force " + repo).status, 0);
  EXPECT_FALSE(fs::exists(repo));
  // An empty repository goes without asking.
  ASSERT_EQ(Dbshift("repository create empty.mdb").status, 0);
  EXPECT_EQ(Dbshift("repository delete empty.mdb").status, 0);
  EXPECT_FALSE(fs::exists(dir_ + "/work/empty.mdb"));
}

TEST_F(ScannedNorthwind, CompletionOffersCommandsOptionsAndSessions) {
  auto words = [&](const std::string& args) {
    std::vector<std::string> out;
    std::istringstream in(Dbshift("__complete " + args).out);
    for (std::string w; std::getline(in, w);) out.push_back(w);
    return out;
  };
  auto has = [](const std::vector<std::string>& v, const std::string& w) {
    return std::find(v.begin(), v.end(), w) != v.end();
  };
  EXPECT_TRUE(has(words("''"), "session"));
  EXPECT_TRUE(has(words("session ''"), "rename-object"));
  EXPECT_TRUE(has(words("''"), "migrate"));
  EXPECT_TRUE(has(words("migrate nw.mdb --"), "--password-env"));
  EXPECT_TRUE(has(words("build nw --"), "--structure-only"));
  EXPECT_EQ(words("session show ''"), std::vector<std::string>{"nw"});
  EXPECT_TRUE(has(words("session show nw --"), "--table"));
  EXPECT_EQ(words("session show nw --format ''"), (std::vector<std::string>{"text", "json", "tsv"}));
  EXPECT_TRUE(words("session add-database nw ''").empty());  // a file: the shell completes it
  // The words an operand or option lists are offered, then sessions.
  EXPECT_EQ(words("report ''"),
            (std::vector<std::string>{"log", "scripts", "tables", "relations", "queries", "summary", "overview"}));
  EXPECT_EQ(words("report summary ''"), std::vector<std::string>{"nw"});
  EXPECT_EQ(words("migrate nw.mdb --target ''"), (std::vector<std::string>{"xandor", "postgresql"}));
  EXPECT_EQ(words("session create x --target ''"), (std::vector<std::string>{"xandor", "postgresql"}));
  EXPECT_EQ(words("report log nw --format ''"), (std::vector<std::string>{"pdf", "html", "text"}));
}

// Help tells what the program does: required options unbracketed, exit
// statuses as the commands use them.
TEST_F(CliTest, HelpSaysWhatIsRequiredAndWhatEachStatusMeans) {
  const Outcome verify = Dbshift("verify --help");
  EXPECT_EQ(FirstLine(verify.out),
            "Usage: dbshift verify SESSION --server CONNECT [--account NAME] [--password-file FILE] "
            "[--password-env VAR] [--json]");
  EXPECT_EQ(verify.out.find("server to build on"), std::string::npos) << verify.out;
  EXPECT_EQ(FirstLine(Dbshift("build --help").out).rfind("Usage: dbshift build SESSION --server CONNECT [", 0), 0u);
  // migrate takes a server only when it builds.
  EXPECT_NE(FirstLine(Dbshift("migrate --help").out).find("[--server CONNECT]"), std::string::npos);
  const Outcome help = Dbshift("help");
  for (const char* command : {"migrate", "build", "assess", "verify"}) {
    const size_t at = help.out.find("\n  3 ");
    ASSERT_NE(at, std::string::npos) << help.out;
    EXPECT_NE(help.out.find(command, at), std::string::npos) << command;
    EXPECT_NE(Dbshift("help " + std::string(command)).out.find("3 "), std::string::npos) << command;
  }
  EXPECT_NE(FirstLine(Dbshift("help").out.substr(Dbshift("help").out.find("\n\n") + 2)).find("PostgreSQL"),
            std::string::npos);
}

// verify logs on as the schema users: a DBA's --account and password file
// are not refused, but said to be unneeded, and the file is not read.
TEST_F(CliTest, VerifySaysItNeedsNoAccount) {
  ASSERT_EQ(Dbshift("session create s").status, 0);
  const Outcome r = Dbshift("verify nope --server 'postgresql:///x?host=/nowhere' --account dba --password-file "
                            "no-such-file");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("dbshift: verify: --account is ignored: verify logs on as the session's schema users"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--password-file is ignored"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("no-such-file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("session nope"), std::string::npos) << r.err;
}

// Runs dbshift in a pseudo-terminal `columns` wide. Once `interruptOn`
// appears in the output, types `reply`, or Ctrl-C when there is no reply.
Outcome InTerminal(const std::vector<std::string>& args, const std::string& dir, int columns,
                   const std::string& interruptOn = {}, const std::string& reply = {}) {
  // The width given here is what the program finds when it asks the terminal for its size.
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = 24;
  int master = -1;
  // The child gets the terminal as its input, output and error, so the parent reads both kinds of
  // output mixed together, in the order they were written.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    // Otherwise a COLUMNS value inherited from the test's own environment could hide the width
    // under test.
    unsetenv("COLUMNS");
    // The child must not return into the test program, where it would run tests a second time. It
    // leaves with _exit, 126 when the folder can't be entered and 127 when the program can't be
    // started.
    if (chdir((dir + "/work").c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    std::string program = DBSHIFT_BIN_DIR "/dbshift";
    argv.push_back(program.data());
    // execv wants pointers to writable characters with a null pointer at the end. The copy
    // provides them and has to live until the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Outcome r;
  bool interrupted = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Gives up reading after 60 seconds without any output, so the limit applies to silence and
    // not to the length of the run.
    if (poll(&p, 1, 60000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    // This is the normal end as well: on Linux, reading from the master side fails once the child
    // has closed the terminal.
    if (n <= 0) break;
    r.err.append(buf, static_cast<size_t>(n));
    // Searches all that has been read so far, because the text may arrive split over two reads.
    // The flag makes sure that the reply or the signal is sent once, since the text stays in the
    // buffer.
    if (!interruptOn.empty() && !interrupted && r.err.find(interruptOn) != std::string::npos) {
      if (reply.empty()) {
        // The signal goes straight to the process and not through the terminal as a key, so it
        // does not depend on how the terminal is set.
        kill(pid, SIGINT);
      } else if (write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
        break;
      }
      interrupted = true;
    }
  }
  int st = 0;
  // Has to come before the close: closing the master hangs up the terminal, and a program still
  // finishing could be ended by that instead of with its own status.
  waitpid(pid, &st, 0);
  close(master);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Every line of text migrate writes to the terminal (its steps, the summary)
// begins on a line whose progress was erased, at any width.
TEST_F(ScannedNorthwind, MigrateWritesNothingOverItsProgressLine) {
  for (int columns : {80, 120, 160}) {
    SCOPED_TRACE(columns);
    fs::remove_all(dir_ + "/work/sql");
    Outcome r = InTerminal({"migrate", "nw.mdb", "--scripts", "sql"}, dir_, columns);
    EXPECT_EQ(r.status, 3) << r.err;
    int checked = 0;
    for (const char* text : {"Adding ", "Writing the script files", "Migration completed", "Databases scanned:"}) {
      const size_t at = r.err.find(text);
      ASSERT_NE(at, std::string::npos) << text << "\n" << r.err;
      const size_t lineStart = r.err.rfind('\n', at);
      const std::string before = r.err.substr(lineStart == std::string::npos ? 0 : lineStart + 1, at - lineStart - 1);
      // What was drawn on this line was wiped ("\r   \r") or never drawn.
      const size_t lastReturn = before.rfind('\r');
      const std::string left = lastReturn == std::string::npos ? before : before.substr(lastReturn + 1);
      EXPECT_EQ(left, "") << text << " follows [" << before << "]";
      ++checked;
    }
    EXPECT_EQ(checked, 4);
  }
}

TEST_F(ScannedNorthwind, ProgressStaysOnOneLineOfANarrowTerminal) {
  // The width of 40 is too small for the full text of the bar, so the program has to shorten it.
  Outcome r = InTerminal({"scan", "nw"}, dir_, 40);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\n'), std::string::npos) << "the bar scrolled";
  // Every redraw fits the 40 columns, and names the step and the database.
  std::istringstream draws(r.err);
  int count = 0;
  for (std::string draw; std::getline(draws, draw, '\r');) {
    // One less than the 40 columns: a line that fills the last one may wrap, and a carriage return
    // would then go back to the start of the wrong line.
    EXPECT_LE(draw.size(), 39u) << draw;
    ++count;
  }
  // A run that drew nothing would satisfy the checks inside the loop, so this asks for a bar that
  // really moved.
  EXPECT_GT(count, 10);
  // In the narrow form the word "Scanning" is dropped and "Information" cut to "Info". The forced
  // run below, at 80 columns, shows the full form.
  EXPECT_NE(r.err.find("\rnw.mdb: Table Info"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/"), std::string::npos);
  // Where stderr is not a terminal, only --progress draws.
  EXPECT_EQ(Dbshift("scan nw").err, "");
  Outcome forced = Dbshift("scan nw --progress");
  EXPECT_EQ(forced.status, 0);
  EXPECT_NE(forced.err.find("\rScanning: nw.mdb: Relationship Information ["), std::string::npos) << forced.err;
}

TEST_F(ScannedNorthwind, CtrlCCancelsWithStatus130) {
  // 80 columns are needed for the text to appear in full. At 40 it would be shortened, and the
  // signal would not be sent.
  Outcome r = InTerminal({"scan", "nw"}, dir_, 80, "Scanning: nw.mdb: Table Information");
  // 130 is the usual shell value for an interrupt, 128 plus signal number 2. A program that SIGINT
  // had simply killed would give -1 here, so the scan has to stop in order and exit by itself.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("dbshift: session nw: The Session Scan was aborted at your request."), std::string::npos)
      << r.err;
}

// Ctrl-C while the statements are made names the generation, not the scan.
TEST_F(ScannedNorthwind, CtrlCDuringGenerateSaysTheGenerationWasCancelled) {
  // Northwind's generation takes a few milliseconds: a run may end before
  // Ctrl-C reaches it, so it is tried until one is cancelled.
  Outcome r;
  bool generatedBefore = false;
  for (int attempt = 0; attempt < 20; ++attempt) {
    r = InTerminal({"generate", "nw"}, dir_, 80, "Generating");
    if (r.status == 130) break;
    // Ended by the signal itself: it came after the generation, once the
    // progress (and its handler) had gone.
    if (r.status == -1) {
      generatedBefore = true;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    generatedBefore = true;
  }
  ASSERT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("dbshift: session nw: The generation of the Session's statements was cancelled at your "
                       "request; the statements of its last generation are kept."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Scan was aborted"), std::string::npos) << r.err;
  // Cancelled, the session is as it was before the run.
  EXPECT_EQ(Jq("session list --format json", ".[0].generated | tostring"), generatedBefore ? "true" : "false");
}

TEST_F(ScannedNorthwind, DeleteAsksOnATerminal) {
  const std::string repo = DefaultRepository();
  // The answer needs its newline, since a terminal normally passes on input a line at a time.
  Outcome no = InTerminal({"repository", "delete", repo}, dir_, 80, "[y/N]", "n\n");
  EXPECT_EQ(no.status, 1) << no.err;
  EXPECT_NE(no.err.find(repo + ": the repository holds 1 session. Delete it? [y/N]"), std::string::npos) << no.err;
  EXPECT_TRUE(fs::exists(repo));
  // The same file again, which works because the first answer left it in place.
  Outcome yes = InTerminal({"repository", "delete", repo}, dir_, 80, "[y/N]", "y\n");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_FALSE(fs::exists(repo));
}

TEST_F(CliTest, ManualPageComesFromTheHelp) {
  const std::string page = std::string(DBSHIFT_BIN_DIR) + "/../share/man/man1/dbshift.1";
  if (!fs::exists(page)) GTEST_SKIP() << "no manual page built (help2man missing)";
  const std::string text = Read(page);
  EXPECT_NE(text.find("session rename\\-object"), std::string::npos);
  EXPECT_NE(text.find("DBSHIFT_REPOSITORY"), std::string::npos);
  EXPECT_NE(text.find(".SH NAME\ndbshift \\- migrate Microsoft Access databases to PostgreSQL and to the Xandor "
                      "server\n"),
            std::string::npos)
      << text.substr(0, 300);
}

TEST_F(CliTest, ConvertForEitherTarget) {
  // The inner quotes keep the shell from reading > as a redirection. The rule names no column, so
  // the converter puts the one given with --column in front of the comparison.
  Outcome xandor = Dbshift("convert --column Qty --type 4 '>0'");
  EXPECT_EQ(xandor.status, 0);
  EXPECT_EQ(xandor.out, "text: :new.[Qty] > 0\nkind: 990\n");
  Outcome pg = Dbshift("convert --target postgresql --column 'Unit Price' --type 5 '>=0 Or Is Null'");
  EXPECT_EQ(pg.status, 0);
  // The column is repeated for each half of the Or, and its name is quoted because of the space.
  // On this target no "kind" line follows.
  EXPECT_EQ(pg.out, "text: (\"Unit Price\" >= 0) OR (\"Unit Price\" IS NULL)\n");
  Outcome refused = Dbshift("convert --target PostgreSQL --default --column Code --type 10 'Format(1)'");
  EXPECT_EQ(refused.status, 1);
  // The failure is looked for on stdout: it is the result of the conversion, and the status 1
  // tells a script about it. The target is also accepted in mixed case.
  EXPECT_NE(refused.out.find("error: 'Format': Function Could not be converted."), std::string::npos) << refused.out;
  // The converter's error number only with --verbose.
  EXPECT_EQ(refused.out.find("error number:"), std::string::npos) << refused.out;
  Outcome verbose = Dbshift("-v convert --target PostgreSQL --default --column Code --type 10 'Format(1)'");
  EXPECT_EQ(verbose.status, 1);
  EXPECT_NE(verbose.out.find("error number: 100"), std::string::npos) << verbose.out;
  EXPECT_EQ(Dbshift("convert --target oracle '>0'").status, 2);
}

TEST_F(CliTest, GenerateNorthwindAndListItsCommands) {
  if (!CopyNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  ASSERT_EQ(Dbshift("session create nw").status, 0);
  ASSERT_EQ(Dbshift("session add-database nw nw.mdb").status, 0);
  Outcome unscanned = Dbshift("generate nw");
  EXPECT_EQ(unscanned.status, 1);
  EXPECT_EQ(unscanned.err, "dbshift: session nw: The Session has not been scanned.\n  hint: Scan it first: dbshift scan nw\n");
  ASSERT_EQ(Dbshift("scan nw").status, 0);
  Outcome generate = Dbshift("generate nw");
  ASSERT_EQ(generate.status, 0) << generate.err;
  EXPECT_EQ(generate.out, "");
  EXPECT_NE(Dbshift("session open nw").out.find("statements generated"), std::string::npos);

  Outcome relations = Dbshift("session commands nw --group relation");
  ASSERT_EQ(relations.status, 0) << relations.err;
  EXPECT_EQ(relations.out.rfind("-- 52 Relation Create nw CategoriesProducts\n"
                                "ALTER TABLE Products ADD CONSTRAINT \n"
                                "CategoriesProducts FOREIGN KEY(CategoryID )\n"
                                "REFERENCES Categories(CategoryID )\n\n",
                                0),
            0u)
      << relations.out;
  size_t headers = 0;
  for (size_t at = relations.out.find("-- "); at != std::string::npos; at = relations.out.find("\n-- ", at + 1))
    ++headers;
  EXPECT_EQ(headers, 7u);
  EXPECT_EQ(Jq("session commands nw --group relation --format json", "length"), "7");

  // The schema users' password stays out of the listing.
  Outcome users = Dbshift("session commands nw --group User");
  EXPECT_NE(users.out.find("CREATE USER nw IDENTIFIED BY ********\n"), std::string::npos) << users.out;
  EXPECT_EQ(users.out.find("OYAZSK"), std::string::npos);
  EXPECT_EQ(Dbshift("session commands nw --format json").out.find("OYAZSK"), std::string::npos);
  EXPECT_NE(Dbshift("session commands nw").out.find("-- 87 User Create - nw\n"), std::string::npos);

  // The text spells each group one way whatever the queue holds ("INDEX",
  // "TABLESPACE"); JSON keeps the queue's spelling.
  const std::string queued = Jq("session commands nw --format json", "[.[].group] | unique | join(\",\")");
  EXPECT_NE(queued.find("INDEX"), std::string::npos) << queued;
  EXPECT_NE(queued.find("TABLESPACE"), std::string::npos) << queued;
  const std::string listing = Dbshift("session commands nw").out;
  const std::set<std::string> words = {"Tablespace", "User", "Function", "Table", "Index", "Relation", "SeqCheckDefault", "View"};
  std::set<std::string> seen;
  const std::regex header(R"(^-- \d+ (\S+) )");
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (std::smatch m; std::regex_search(line, m, header)) seen.insert(m[1].str());
  for (const auto& g : seen) EXPECT_EQ(words.count(g), 1u) << g;
  EXPECT_EQ(seen.count("Index"), 1u);
  EXPECT_EQ(seen.count("Tablespace"), 1u);

  Outcome missing = Dbshift("generate nope");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(FirstLine(missing.err), "dbshift: session nope: The specified Session does not exist.");
  EXPECT_EQ(Dbshift("generate").status, 2);
  EXPECT_EQ(FirstLine(Dbshift("help generate").out), "Usage: dbshift generate SESSION");

  // The script folder is made when missing, relative to where we are.
  Outcome scripts = Dbshift("scripts nw --folder out/sql");
  EXPECT_EQ(scripts.status, 0) << scripts.err;
  EXPECT_TRUE(fs::exists(dir_ + "/work/out/sql/CTABLE.SQL"));
  // Without --folder, where migrate puts them: scripts/SESSION in the data
  // folder, named on stderr; the current folder is left alone.
  Outcome byDefault = Dbshift("scripts nw");
  EXPECT_EQ(byDefault.status, 0) << byDefault.err;
  EXPECT_TRUE(fs::exists(dir_ + "/data/dbshift/scripts/nw/CTABLE.SQL"));
  EXPECT_FALSE(fs::exists(dir_ + "/work/CTABLE.SQL"));
  EXPECT_EQ(byDefault.err, "dbshift: the script files are in " + dir_ + "/data/dbshift/scripts/nw\n");
  // A folder that cannot be made is named, with why and what to do.
  std::ofstream(dir_ + "/work/plain") << "a file";
  Outcome blocked = Dbshift("scripts nw --folder plain/sql");
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(FirstLine(blocked.err), "dbshift: " + dir_ + "/work/plain/sql: The folder cannot be made: Not a directory. "
                                    "Give a folder you may write to with --folder DIR.");
}

TEST_F(CliTest, PostgresSessionTargetGoesWithCopyAndGeneratesPostgresStatements) {
  Outcome oracle = Dbshift("session create pg --target oracle");
  EXPECT_EQ(oracle.status, 2);
  EXPECT_EQ(FirstLine(oracle.err), "dbshift: session create: unknown target 'oracle' (xandor or postgresql)");
  ASSERT_EQ(Dbshift("session create pg --target=postgresql").status, 0);
  ASSERT_EQ(Dbshift("session create xa").status, 0);
  EXPECT_NE(Dbshift("session open pg").out.find("target postgresql"), std::string::npos);
  EXPECT_NE(Dbshift("session open xa").out.find("target xandor"), std::string::npos);
  ASSERT_EQ(Dbshift("session copy pg pg2").status, 0);
  EXPECT_EQ(Jq("session show pg2 --format json", ".session.target"), "postgresql");
  ASSERT_EQ(Dbshift("session delete pg2").status, 0);
  ASSERT_EQ(Dbshift("session create pg2").status, 0);  // the name's new session is Xandor's again
  EXPECT_EQ(Jq("session show pg2 --format json", ".session.target"), "xandor");

  if (!CopyNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  ASSERT_EQ(Dbshift("session add-database pg nw.mdb").status, 0);
  ASSERT_EQ(Dbshift("scan pg").status, 0);
  ASSERT_EQ(Dbshift("generate pg").status, 0);
  Outcome relations = Dbshift("session commands pg --group relation");
  EXPECT_NE(relations.out.find("ON DELETE CASCADE"), std::string::npos) << relations.out;
  EXPECT_NE(relations.out.find("ON UPDATE CASCADE"), std::string::npos) << relations.out;
  Outcome users = Dbshift("session commands pg --group User");
  EXPECT_NE(users.out.find("CREATE SCHEMA IF NOT EXISTS nw AUTHORIZATION nw"), std::string::npos) << users.out;
  EXPECT_NE(users.out.find(":'schema_password'"), std::string::npos) << users.out;
  Outcome tables = Dbshift("session commands pg --group table");
  EXPECT_NE(tables.out.find("GENERATED BY DEFAULT AS IDENTITY (START WITH 9)"), std::string::npos) << tables.out;
  EXPECT_EQ(Dbshift("session commands pg --group tablespace").out, "");
  Outcome shown = Dbshift("session show pg");
  EXPECT_NE(shown.out.find("no tablespace statements were made"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("Update Cascade"), std::string::npos) << shown.out;
  // Types as the statements write them; no tablespace where none is made.
  EXPECT_EQ(Jq("session show pg --format json",
               ".columns[] | select(.table == \"Orders\" and (.name == \"CustomerID\" or .name == \"Freight\")) | "
               ".server_type_full"),
            "varchar(5)\nnumeric(19,4)");
  EXPECT_NE(shown.out.find("\n  Table Orders (830 rows)\n"), std::string::npos) << shown.out;
  // Nor tablespaces in what the session shows, in any form, nor to be set.
  EXPECT_EQ(shown.out.find("tablespace:"), std::string::npos) << shown.out;
  EXPECT_EQ(Jq("session show pg --format json",
               "(.tablespaces | length), ([.databases[].data_tablespace, .tables[].tablespace, "
               ".indexes[].tablespace] | map(select(. != null)) | length)"),
            "0\n0");
  EXPECT_EQ(Dbshift("session show pg --format tsv").out.find("tablespace\t"), std::string::npos);
  Outcome set = Dbshift("session tablespace pg T_nw --size 9");
  EXPECT_EQ(set.status, 1);
  EXPECT_NE(set.err.find("a PostgreSQL session makes no tablespaces"), std::string::npos) << set.err;
  // A Xandor session keeps them.
  ASSERT_EQ(Dbshift("session create xn").status, 0);
  ASSERT_EQ(Dbshift("session add-database xn nw.mdb").status, 0);
  EXPECT_NE(Dbshift("session show xn").out.find("Data tablespace: T_nw"), std::string::npos);
}

}  // namespace
