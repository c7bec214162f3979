// dbshift assess against what a migration into the throwaway PostgreSQL
// cluster then does with the same file: every problem assess announces shows
// in the migration's error log, and the migration shows none it missed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cli/MigrateTestSupport.h"
#include "engine/NorthwindCopies.h"
#include "diagnostics/tests/PgCluster.h"

namespace {

using namespace dbshift::testing_support;

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

// The problems of a migration, "kind|table", in the assessment's words.
constexpr const char* kMigrationProblems =
    ".tables as $t | .error_log.subsystems[] | select(.subsystem != \"NOTE\") | .subsystem as $s | .entries[] | "
    "(.table as $id | [$t[] | select(.id == $id) | .name] | first // \"\") as $name | "
    "(if (.message | test(\"Primary key\")) then \"no-primary-key\" "
    "elif (.message | test(\"violates foreign key constraint\")) then \"foreign-key-case\" "
    "elif (.message | test(\"VALIDATE CONSTRAINT\")) then \"rule-broken\" "
    "elif (.message | test(\"No Tables to Move\")) then \"no-tables\" "
    "elif $s == \"PARSER\" then \"expression-not-converted\" elif $s == \"Link\" then \"back-end-missing\" "
    "else \"other \" + $s end) + \"|\" + $name";
// The findings that announce a problem (not a name, a rounding, a link to another source or a note the user
// need only know about).
constexpr const char* kAnnounced =
    ".files[0].findings[] | select(.kind != \"name-changed\" and .kind != \"number-rounded\" and "
    ".kind != \"link-left-out\" and .kind != \"definition-note\" and .kind != \"complex-column\" and "
    ".kind != \"calculated-column\" and .kind != \"required-kept\" and .kind != \"time-cut\") | "
    ".kind + \"|\" + (.table // .query // \"\")";
// The findings of what a migration carries otherwise, by the table they concern, and the tables of
// the migration's notes: the one says what the other does.
constexpr const char* kNoteTablesAnnounced =
    ".files[0].findings[] | select(.kind == \"definition-note\" or .kind == \"complex-column\" or "
    ".kind == \"calculated-column\" or .kind == \"required-kept\" or .kind == \"time-cut\") | .table";
constexpr const char* kNoteTables =
    ".tables as $t | .error_log.subsystems[] | select(.subsystem == \"NOTE\") | .entries[] | select(.table != null) | "
    "(.table as $id | [$t[] | select(.id == $id) | .name] | first // \"\")";
// The links to other sources, as the assessment names them and as the migration notes them.
constexpr const char* kLinksAnnounced =
    ".files[0].findings[] | select(.kind == \"link-left-out\") | .kind + \"|\" + .table";
constexpr const char* kLinksNoted =
    ".error_log.subsystems[] | select(.subsystem == \"NOTE\") | .entries[] | .message | "
    "capture(\"^Linked table .(?<t>.*). is left out\") | \"link-left-out|\" + .t";  // "." for the quotes: the filter reaches the shell in single quotes
// The notes of a migration on its tables, and the findings that announce them.
constexpr const char* kMigrationNotes =
    ".tables as $t | .error_log.subsystems[] | select(.subsystem == \"NOTE\") | .entries[] | select(.table != null) | "
    "(.table as $id | [$t[] | select(.id == $id) | .name] | first // \"\") as $name | "
    "\"definition-note|\" + $name + \"|\" + .message";
constexpr const char* kAnnouncedNotes =
    ".files[0].findings[] | select(.kind == \"definition-note\") | .kind + \"|\" + .table + \"|\" + .happens";
// The saved queries a migration made into no view.
constexpr const char* kLeftOut = ".queries.ledger[] | select(.view == null) | \"query-left-out|\" + .name";

TEST_F(MigrateTest, AssessPredictsTheMigrationOfTheHardFiles) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  const std::string url = "postgresql:///postgres?host=" + pg->dir + "&port=5432";
  std::ofstream(dir_ + "/pw") << pg->password << "\n";
  std::ofstream(dir_ + "/access-pw") << "password\n";
  const std::string fixtures = DBSHIFT_FIXTURES_DIR;
  // Northwind with one order's customer in other letter case, and with an employee born in the future.
  const std::string caseCopy = dbshift::testing_support::CustomerCaseCopy(dir_ + "/nwcase.mdb");
  const std::string ruleCopy = dbshift::testing_support::FutureBirthCopy(dir_ + "/nwrule.mdb");
  ASSERT_FALSE(caseCopy.empty() || ruleCopy.empty());
  struct Hard {
    std::string file;
    const char* access;  // the Access logon options
  };
  const Hard files[] = {{caseCopy, ""},
                        {ruleCopy, ""},
                        {"numericV2000.mdb", ""},
                        {"fixedNumericTestV2000.mdb", ""},
                        {"linkerTestV2007.accdb", ""},
                        {"linkeeTest.accdb", ""},
                        {"passwordV2000.mdb", ""},
                        {"passwordV2000.mdb", "--user admin --access-password-file access-pw"},
                        {"passwordV2003.mdb", "--user admin --access-password-file access-pw"},
                        {"encryptedV2010.accdb", "--user admin --access-password-file access-pw"},
                        {"northwind.mdb", ""},
                        {"queryTestV2000.mdb", ""},
                        {"odbcLinkerTestV2007.accdb", ""},
                        {"sampleFrontEnd.mdb", ""},
                        {"empty.mdb", ""},
                        {"garmentInventory.mdb", ""},
                        {"testEmoticonsV2010.accdb", ""},
                        {"schoolLibrary.mdb", ""},
                        {"northwindProblems.mdb", ""},
                        {"complexDataTestV2010.accdb", ""},
                        {"calcFieldTestV2010.accdb", ""},
                        {"extDateTestV2019.accdb", ""}};
  int session = 0;
  // Each run's repository is new while the cluster keeps the schemas of the
  // runs before: --force lets this one replace them.
  for (const auto& h : files) {
    SCOPED_TRACE(h.file + " " + h.access);
    const std::string file = h.file[0] == '/' ? h.file : fixtures + "/" + h.file;
    Outcome a = Dbshift("assess '" + file + "' --target postgresql --json " + h.access);
    Outcome m = Dbshift("migrate '" + file + "' --target postgresql --session m" + std::to_string(++session) +
                        " --scripts sql --server '" + url + "' --account " + pg->user +
                        " --password-file pw --json --quiet --force " + h.access);
    // An error in one is an error in the other; findings that need a hand are problems of the run.
    ASSERT_NE(a.out, "") << a.err;
    EXPECT_EQ(Jq(a.out, ".files[0].assessed"), m.status == 1 ? "false\n" : "true\n") << m.out << a.out;
    if (m.status == 1) {
      EXPECT_EQ(a.status, 1);
      continue;
    }
    const std::set<std::string> announced = Lines(Jq(a.out, kAnnounced));
    std::set<std::string> shown = Lines(Jq(m.out, kMigrationProblems));
    shown.merge(Lines(Jq(m.out, kLeftOut)));
    EXPECT_EQ(announced, shown) << a.out << "\n" << m.out;
    EXPECT_EQ(Lines(Jq(a.out, kLinksAnnounced)), Lines(Jq(m.out, kLinksNoted))) << a.out << "\n" << m.out;
    // Each definition note is the migration's own words; every table a note concerns was announced.
    const std::set<std::string> notes = Lines(Jq(m.out, kMigrationNotes));
    for (const auto& n : Lines(Jq(a.out, kAnnouncedNotes))) EXPECT_EQ(notes.count(n), 1u) << n << "\n" << m.out;
    EXPECT_EQ(Lines(Jq(a.out, kNoteTablesAnnounced)), Lines(Jq(m.out, kNoteTables))) << a.out << "\n" << m.out;
    // The statements the server refuses are the foreign keys and rules the rows break.
    EXPECT_EQ(Jq(m.out, ".commands.rejected"),
              Jq(a.out, "[.files[0].findings[] | select(.kind == \"foreign-key-case\" or .kind == \"rule-broken\")] | "
                        "length"));
    EXPECT_EQ(Jq(m.out, "[.tables[] | select(.move_data and .rows_moved < .rows_in_access)] | length"), "0\n");
    // Left-out queries are in the migration's ledger, not among its problems.
    EXPECT_EQ(m.status, shown.size() > Lines(Jq(m.out, kLeftOut)).size() ? 3 : 0);
  }
}

TEST_F(MigrateTest, AssessOfAFolderNamesWhatItCannotReadAndKeepsNoSession) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  const std::string fixtures = DBSHIFT_FIXTURES_DIR;
  Outcome a = Dbshift("assess '" + fixtures + "' --target postgresql --json");
  EXPECT_EQ(a.status, 1) << a.err;
  const std::string listed = Shell("ls '" + fixtures + "' | grep -Ei '\\.(mdb|accdb)$' | sort").out;
  EXPECT_EQ(Jq(a.out, "[.files[].path | split(\"/\") | last] | sort | .[]"), listed);
  EXPECT_EQ(Jq(a.out, ".files[] | select(.assessed | not) | (.path | split(\"/\") | last) + \" \" + "
                      "(.error | test(\"secure database\") | tostring)"),
            "encryptedV2010.accdb true\npasswordV2000.mdb true\npasswordV2003.mdb true\n");
  // A password can open the older files; the encrypted one it cannot.
  EXPECT_EQ(Jq(a.out, ".files[] | select(.assessed | not) | (.path | split(\"/\") | last) + \" \" + "
                      "(.error | test(\"--access-password-file\") | tostring)"),
            "encryptedV2010.accdb false\npasswordV2000.mdb true\npasswordV2003.mdb true\n");
  EXPECT_EQ(Jq(a.out, ".exit_status"), "1\n");
  // The sessions the run made are gone.
  EXPECT_EQ(Dbshift("session list --format tsv").out, "");

  // One file without findings, one with; the kept session stays. (testV2000's
  // index repeating its primary key is a finding on PostgreSQL.)
  Outcome clean = Dbshift("assess '" + fixtures + "/longtextV2016.accdb' --target postgresql");
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  Outcome nw = Dbshift("assess '" + fixtures + "/northwind.mdb' --target postgresql --session kept");
  EXPECT_EQ(nw.status, 3) << nw.err;
  EXPECT_THAT(nw.out, ::testing::HasSubstr("Order Details\n        The server names the table order_details."));
  EXPECT_THAT(Dbshift("session list --format tsv").out, ::testing::HasSubstr("kept"));
  // A path that is no file is named with its reason.
  Outcome missing = Dbshift("assess '" + dir_ + "/nothing.mdb'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.out, ::testing::HasSubstr("cannot be assessed: no such file"));
}

// --report writes the findings through the report renderer, by the file's
// extension; an existing file is refused before anything is assessed.
TEST_F(MigrateTest, AssessReportWritesTheFindingsAndKeepsAnExistingFile) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext is not installed";
  Outcome html = Dbshift("assess '" + Northwind() + "' --target postgresql --json --report x.html");
  EXPECT_EQ(html.status, 3) << html.err;
  const std::string page = Slurp(dir_ + "/x.html");
  EXPECT_THAT(page, ::testing::HasSubstr("Migration assessment"));
  EXPECT_THAT(page, ::testing::HasSubstr("PostgreSQL"));
  // Every kind the JSON counts is a group of the report with the same count.
  const std::string counts = Jq(html.out, ".files[0].counts | to_entries[] | \"\\(.key) \\(.value)\"");
  ASSERT_NE(counts, "");
  std::istringstream lines(counts);
  for (std::string kind, n; lines >> kind >> n;) {
    SCOPED_TRACE(kind);
    const size_t at = page.find("\">" + kind + "</td>");
    ASSERT_NE(at, std::string::npos);
    const size_t next = page.find("</td>", at + kind.size() + 7);
    ASSERT_NE(next, std::string::npos);
    const std::string cell = page.substr(0, next);
    EXPECT_EQ(cell.substr(cell.rfind('>') + 1), n);
  }
  const std::string renames = Jq(html.out, "[.files[0].findings[] | select(.kind == \"name-changed\")] | length");
  EXPECT_THAT(page, ::testing::HasSubstr("Names the server sees differently (" +
                                         renames.substr(0, renames.find('\n')) + ")"));

  Outcome pdf = Dbshift("assess '" + Northwind() + "' --target postgresql --report x.pdf");
  EXPECT_EQ(pdf.status, 3) << pdf.err;
  ASSERT_TRUE(Exists("x.pdf"));
  const std::string text = Shell("pdftotext -layout x.pdf -").out;
  EXPECT_THAT(text, ::testing::HasSubstr("Migration assessment"));
  EXPECT_THAT(text, ::testing::HasSubstr("Order Details"));
  EXPECT_THAT(text, ::testing::HasSubstr("The server names the table order_details."));

  // An existing file: refused before the run (no session made, even one to
  // keep), and left as it was.
  const std::string before = Slurp(dir_ + "/x.pdf");
  for (const char* file : {"x.pdf", "x.html"}) {
    SCOPED_TRACE(file);
    const std::string was = Slurp(dir_ + "/" + file);
    Outcome again = Dbshift("assess '" + Northwind() + "' --session kept --report " + file);
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_THAT(again.err, ::testing::HasSubstr(file));
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(Slurp(dir_ + "/" + file), was);
  }
  EXPECT_EQ(Dbshift("session list --format tsv").out, "");
  // A name that asks for no format is refused too.
  Outcome bad = Dbshift("assess '" + Northwind() + "' --report x.doc");
  EXPECT_EQ(bad.status, 1);
  EXPECT_FALSE(Exists("x.doc"));
}

// Ctrl-C while the first of two files is scanned stops the whole run with
// status 130, prints no findings and leaves no session, even one to be kept.
TEST_F(MigrateTest, CtrlCStopsTheAssessmentAndLeavesNoSession) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  const std::string fixtures = DBSHIFT_FIXTURES_DIR;
  Interrupted run = RunAndInterrupt({"--progress", "assess", Northwind(), fixtures + "/testV2000.mdb", "--session",
                                     "kept", "--json"},
                                    "Table Information");
  ASSERT_TRUE(run.sent) << run.err;
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Dbshift("session list --format tsv").out, "");
}

}  // namespace
