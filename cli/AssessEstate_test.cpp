// dbshift assess over an estate: the fixtures folder's inventory against
// what mdbtools and a reading by hand say of each file, damaged copies made
// here in the middle of a tree, a run stopped with Ctrl-C and resumed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cli/MigrateTestSupport.h"

namespace {

using namespace dbshift::testing_support;

const char* const kBasename = "(.path | split(\"/\") | last)";

class EstateCliTest : public MigrateTest {
 protected:
  // A copy of a fixture at `relative` under the test's folder.
  void Copy(const std::string& fixture, const std::string& relative) {
    fs::create_directories(fs::path(dir_ + "/" + relative).parent_path());
    fs::copy_file(std::string(DBSHIFT_FIXTURES_DIR) + "/" + fixture, dir_ + "/" + relative,
                  fs::copy_options::overwrite_existing);
  }
  void Truncate(const std::string& relative, uintmax_t size) { fs::resize_file(dir_ + "/" + relative, size); }
  // Overwrites every 97th byte after the header with its complement.
  void Flip(const std::string& relative) {
    std::fstream f(dir_ + "/" + relative, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (size_t i = 4096; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(~bytes[i]);
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  void Touch(const std::string& relative, const std::string& date) {
    ASSERT_EQ(Shell("touch -d '" + date + "' '" + relative + "'").status, 0);
  }
  static std::string Lines(std::vector<std::string> lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

TEST_F(EstateCliTest, FixturesInventoryNamesEveryFileItsFormatFamilyAndGrade) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  const std::string fixtures = DBSHIFT_FIXTURES_DIR;
  Outcome a = Dbshift("assess '" + fixtures + "' --inventory inv.json --jobs 4 --json");
  // Three files cannot be read: the run says so with status 1.
  EXPECT_EQ(a.status, 1) << a.err;
  const std::string inv = Slurp(dir_ + "/inv.json");
  const std::string listed = Shell("ls '" + fixtures + "' | grep -Ei '\\.(mdb|accdb)$' | sort").out;
  EXPECT_EQ(Jq(inv, std::string(".[] | ") + kBasename), listed);
  EXPECT_EQ(Jq(a.out, ".files"), Jq(inv, "length"));
  EXPECT_EQ(Jq(a.out, ".not_access"), "1\n");  // PROVENANCE.md

  // Formats as mdb-ver reads them, saved queries as mdb-queries lists them.
  const std::string versions =
      Shell("cd '" + fixtures + "' && for f in $(ls | grep -Ei '\\.(mdb|accdb)$' | sort); do echo \"$f $(mdb-ver $f)\"; "
            "done")
          .out;
  EXPECT_EQ(Jq(inv, std::string(".[] | ") + kBasename + " + \" \" + .format"), versions);
  for (const char* file : {"northwind.mdb", "queryTestV2000.mdb", "garmentInventory.mdb", "testV2000.mdb"}) {
    SCOPED_TRACE(file);
    const std::string n = Shell("mdb-queries -L -1 '" + fixtures + "/" + file + "' | grep -c . || true").out;
    EXPECT_EQ(Jq(inv, std::string(".[] | select(") + kBasename + " == \"" + file + "\") | .queries"), n);
  }
  EXPECT_EQ(Jq(inv, ".[] | select(.path | endswith(\"queryTestV2000.mdb\")) | .query_types"),
            "append=1; crosstab=1; data-definition=1; delete=1; make-table=1; pass-through=1; select=1; union=1; "
            "update=1\n");

  // Families of two files or more: the schemas mdb-schema shows alike, and
  // the linker with the file it links to.
  EXPECT_EQ(Jq(inv, "[.[] | select(.family != \"\")] | group_by(.family) | map(select(length > 1)) | "
                    "map([.[] | " + std::string(kBasename) + "] | sort | join(\" \")) | sort | .[]"),
            Lines({"empty.mdb empty2003.mdb", "fixedNumericTestV2000.mdb numericV2000.mdb",
                   "linkeeTest.accdb linkerTestV2007.accdb",
                   "testRefGlobalV2000.mdb testV1997.mdb testV2000.mdb testV2007.accdb testV2010.accdb"}));
  EXPECT_EQ(Jq(inv, "[.[] | select(.status == \"assessed\" and (.fingerprint | test(\"^[0-9a-f]{32}$\") | not))] | "
                    "length"),
            "0\n");
  // Roles and grades read by hand from the files.
  struct Expect {
    const char* file;
    const char* role;
    const char* grade;
  };
  const std::vector<Expect> expected = {
      {"longtextV2016.accdb", "standalone", "carries as is"},     // one plain table with a key
      {"linkeeTest.accdb", "back end", "carries as is"},          // linkerTestV2007 links to it
      {"linkerTestV2007.accdb", "front end", "needs a hand"},     // its link is to be relinked
      {"sampleFrontEnd.mdb", "front end", "needs a hand"},        // links to a back end, Excel and text
      {"complexDataTestV2010.accdb", "standalone", "needs a hand"},  // attachment and multi-value columns
      {"schoolLibrary.mdb", "standalone", "changes"},             // tables without a primary key
      {"encryptedV2010.accdb", "standalone", "cannot be read"},
      {"passwordV2000.mdb", "standalone", "cannot be read"},
      {"passwordV2003.mdb", "standalone", "cannot be read"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.file);
    EXPECT_EQ(Jq(inv, std::string(".[] | select(") + kBasename + " == \"" + e.file + "\") | .role + \"|\" + .grade"),
              std::string(e.role) + "|" + e.grade + "\n");
  }
  EXPECT_EQ(Jq(inv, ".[] | select(.path | endswith(\"sampleFrontEnd.mdb\")) | .linked_tables"), "10\n");
  EXPECT_THAT(Jq(inv, ".[] | select(.path | endswith(\"passwordV2000.mdb\")) | .reason"),
              ::testing::HasSubstr("--access-password-file"));
  // The summary says the same as the rows.
  EXPECT_EQ(Jq(a.out, ".grades[\"cannot be read\"]"), "3\n");
  EXPECT_EQ(Jq(a.out, ".roles[\"front end\"]"), "2\n");
}

TEST_F(EstateCliTest, DamagedFilesInTheMiddleOfATreeStopNothing) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  Copy("northwind.mdb", "share/a/1-northwind.mdb");
  Copy("northwind.mdb", "share/a/2-cut.mdb");
  Truncate("share/a/2-cut.mdb", 300000);
  Copy("testV2000.mdb", "share/a/3-flipped.mdb");
  Flip("share/a/3-flipped.mdb");
  Copy("testV2000.mdb", "share/a/4-test.mdb");
  Copy("northwind.mdb", "share/old/Northwind COPY.MDB");
  Touch("share/old/Northwind COPY.MDB", "2015-06-01");
  Copy("testV2000.mdb", "share/compiled/test.mde");
  std::ofstream(dir_ + "/share/a/notes.txt") << "not a database";
  std::ofstream(dir_ + "/share/a/0-empty.mdb");
  Outcome a = Dbshift("assess share --recursive --jobs 3 --inventory inv.csv --json");
  EXPECT_EQ(a.status, 1) << a.err;
  ASSERT_TRUE(Exists("inv.csv"));
  // Read with jq's CSV-free view: the JSON summary, and the rows through python's csv module.
  const std::string rows =
      Shell("python3 -c \"import csv; [print(r['path'].split('/share/')[1], r['status'], r['grade'], "
            "r['family'] != '') for r in csv.DictReader(open('inv.csv', newline=''))]\"")
          .out;
  EXPECT_EQ(rows, Lines({"a/0-empty.mdb unreadable cannot be read False", "a/1-northwind.mdb assessed needs a hand True",
                         "a/2-cut.mdb unreadable cannot be read False", "a/3-flipped.mdb unreadable cannot be read False",
                         "a/4-test.mdb assessed needs a hand True", "compiled/test.mde assessed needs a hand True",
                         "old/Northwind COPY.MDB assessed needs a hand True"}));
  EXPECT_EQ(Jq(a.out, ".not_access"), "1\n");
  EXPECT_EQ(Jq(a.out, "[.unreadable[].path | split(\"/\") | last] | join(\" \")"),
            "0-empty.mdb 2-cut.mdb 3-flipped.mdb\n");
  EXPECT_EQ(Jq(a.out, "[.unreadable[] | select(.reason == \"\")] | length"), "0\n");
  // The two northwind copies are one family, the newer named; the compiled copy of testV2000 is of its family.
  EXPECT_EQ(Jq(a.out, ".families[] | ([.files[] | split(\"/share/\") | last] | join(\" \")) + \" newest \" + "
                      "(.newest | split(\"/share/\") | last)"),
            Lines({"a/1-northwind.mdb old/Northwind COPY.MDB newest a/1-northwind.mdb",
                   "a/4-test.mdb compiled/test.mde newest a/4-test.mdb"}));
  // Without an inventory each file's findings are shown, in the tree's order, with the skipped count.
  Outcome perFile = Dbshift("assess share --recursive --jobs 2 --json");
  EXPECT_EQ(perFile.status, 1) << perFile.err;
  EXPECT_EQ(Jq(perFile.out, "[.files[] | (.path | split(\"/share/\") | last) + \" \" + (.assessed | tostring)] | "
                            "join(\", \")"),
            "a/0-empty.mdb false, a/1-northwind.mdb true, a/2-cut.mdb false, a/3-flipped.mdb false, a/4-test.mdb true, "
            "compiled/test.mde true, old/Northwind COPY.MDB true\n");
  EXPECT_EQ(Jq(perFile.out, ".not_access"), "1\n");
  EXPECT_EQ(Jq(perFile.out, ".files[1].summary.tables"), "8\n");  // mdb-tables: northwind's 8
  // The compiled file says what of it is read.
  EXPECT_THAT(Shell("grep -c 'compiled (mde)' inv.csv").out, ::testing::StartsWith("1"));
}

TEST_F(EstateCliTest, ResumeSkipsTheFilesTheInventoryHoldsUnchanged) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  Copy("northwind.mdb", "share/nw-1.mdb");
  Copy("northwind.mdb", "share/nw-2.mdb");
  Copy("testV2000.mdb", "share/test.mdb");
  Outcome first = Dbshift("assess share --include 'nw-*' --inventory inv.json");
  EXPECT_EQ(first.status, 3) << first.err;
  EXPECT_EQ(Jq(Slurp(dir_ + "/inv.json"), ".[] | " + std::string(kBasename)), "nw-1.mdb\nnw-2.mdb\n");
  // A second run without --resume leaves the inventory as it is.
  const std::string before = Slurp(dir_ + "/inv.json");
  Outcome again = Dbshift("assess share --inventory inv.json");
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, ::testing::HasSubstr("--resume"));
  EXPECT_EQ(Slurp(dir_ + "/inv.json"), before);
  // Marks no reading would write: a row that is not read again keeps them.
  ASSERT_EQ(Shell("jq '(.[] | select(.path | endswith(\"nw-1.mdb\")) | .tables) = 99 | "
                  "(.[] | select(.path | endswith(\"nw-2.mdb\")) | .tables) = 99' inv.json > edited.json && "
                  "mv edited.json inv.json")
                .status,
            0);
  Touch("share/nw-2.mdb", "2016-01-01");  // changed since: read again
  Outcome resumed = Dbshift("assess share --inventory inv.json --resume --json");
  EXPECT_EQ(resumed.status, 3) << resumed.err;
  EXPECT_EQ(Jq(resumed.out, ".resumed"), "1\n");
  EXPECT_EQ(Jq(Slurp(dir_ + "/inv.json"), ".[] | " + std::string(kBasename) + " + \" \" + (.tables | tostring)"),
            "nw-1.mdb 99\nnw-2.mdb 8\ntest.mdb 4\n");
  // Rows of another target's assessment are not taken: every file is read again.
  Outcome otherTarget = Dbshift("assess share --inventory inv.json --resume --target postgresql --json");
  EXPECT_EQ(Jq(otherTarget.out, ".resumed"), "0\n");
  EXPECT_EQ(Jq(Slurp(dir_ + "/inv.json"), "[.[] | select(.target == \"postgresql\" and .tables == 8)] | length"),
            "2\n");
  Outcome usage = Dbshift("assess share --resume");
  EXPECT_EQ(usage.status, 2);
  Outcome badName = Dbshift("assess share --inventory inv.xml");
  EXPECT_EQ(badName.status, 2);
}

TEST_F(EstateCliTest, CtrlCStopsTheEstateAndResumeFinishesIt) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  // Enough files that the signal lands before the end; more on each try.
  Interrupted run;
  size_t count = 0;
  for (int attempt = 0; attempt < 4 && run.status != 130; ++attempt) {
    fs::remove_all(dir_ + "/share");
    fs::remove(dir_ + "/inv.json");
    count = 12u << attempt;
    Copy("northwind.mdb", "share/nw-0.mdb");
    for (size_t i = 1; i < count; ++i) fs::create_hard_link(dir_ + "/share/nw-0.mdb", dir_ + "/share/nw-" + std::to_string(i) + ".mdb");
    fs::create_directories(dir_ + "/scratch");
    run = RunAndInterrupt({"--progress", "assess", dir_ + "/share", "--jobs", "2", "--inventory", dir_ + "/inv.json"},
                          "files/s", {{"TMPDIR", dir_ + "/scratch"}});
  }
  ASSERT_EQ(run.status, 130) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, ::testing::HasSubstr("at your request"));
  // What was written is a whole inventory of the files done.
  const std::string partial = Jq(Slurp(dir_ + "/inv.json"), "length");
  const int done = std::atoi(partial.c_str());
  EXPECT_GE(done, 1) << partial;
  EXPECT_LT(done, static_cast<int>(count));
  Outcome resumed = Dbshift("assess share --inventory inv.json --resume --json");
  EXPECT_EQ(resumed.status, 3) << resumed.err;
  EXPECT_EQ(Jq(resumed.out, ".resumed"), std::to_string(done) + "\n");
  EXPECT_EQ(Jq(Slurp(dir_ + "/inv.json"), "[.[].path] | unique | length"), std::to_string(count) + "\n");
  // The stopped run left no scratch repository behind.
  EXPECT_TRUE(fs::is_empty(dir_ + "/scratch"));
}

TEST_F(EstateCliTest, EstateReportOpensWithTheTotalsAndAChart) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  Copy("northwind.mdb", "share/nw.mdb");
  Copy("longtextV2016.accdb", "share/clean.accdb");
  Copy("testV2000.mdb", "share/cut.mdb");
  Truncate("share/cut.mdb", 5000);
  Outcome a = Dbshift("assess share --inventory inv.csv --report estate.html");
  EXPECT_EQ(a.status, 1) << a.err;
  const std::string page = Slurp(dir_ + "/estate.html");
  EXPECT_THAT(page, ::testing::HasSubstr("Estate assessment"));
  const size_t effort = page.find("Effort to migrate");
  const size_t files = page.find(">Files<");
  ASSERT_NE(effort, std::string::npos);
  ASSERT_NE(files, std::string::npos);
  EXPECT_LT(effort, files);
  // One file of three in each of three grades: a third of the bar each.
  EXPECT_EQ(Shell("grep -o '>33%<' estate.html | wc -l").out, "3\n");
  EXPECT_THAT(page, ::testing::HasSubstr("cut.mdb"));
}

}  // namespace

namespace {

// A folder migrated without a server: each file its own session and
// scripts; a damaged file in the middle fails alone and is named.
TEST_F(EstateCliTest, MigrateFolderGivesEachFileASessionAndNamesTheFailingOne) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  Copy("longtextV2016.accdb", "share/a-clean.accdb");
  Copy("northwind.mdb", "share/sub/b-cut.mdb");
  Truncate("share/sub/b-cut.mdb", 5000);
  Copy("longtextV2016.accdb", "share/sub/c-clean.accdb");
  Outcome flat = Dbshift("migrate share --scripts sql --session est");
  // Without --recursive only the folder's own file.
  EXPECT_EQ(flat.status, 0) << flat.out << flat.err;
  EXPECT_THAT(flat.out, ::testing::HasSubstr("1 migrated, 0 with problems, 0 failed"));
  Outcome m = Dbshift("migrate share --recursive --scripts sql2 --session deep --json");
  EXPECT_EQ(m.status, 3) << m.out << m.err;
  EXPECT_EQ(Jq(m.out, ".files[] | (.path | split(\"/share/\") | last) + \" \" + .outcome + \" \" + .session"),
            "a-clean.accdb migrated deep-1\nsub/b-cut.mdb failed deep-2\nsub/c-clean.accdb migrated deep-3\n");
  EXPECT_THAT(Jq(m.out, ".files[1].reason"), ::testing::HasSubstr("b-cut.mdb"));
  EXPECT_EQ(Jq(m.out, ".files[0].summary | type"), "object\n");
  // The sessions of the files that were read are in the repository, each with its scripts.
  const std::string sessions = Dbshift("session list --format tsv").out;
  for (const char* s : {"est-1", "deep-1", "deep-3"}) EXPECT_THAT(sessions, ::testing::HasSubstr(s)) << s;
  EXPECT_THAT(sessions, ::testing::Not(::testing::HasSubstr("deep-2")));
  EXPECT_TRUE(Exists("sql2/deep-1") && Exists("sql2/deep-3"));
  // The text summary names the file with problems.
  Outcome text = Dbshift("migrate share --recursive --scripts sql3 --jobs 2");
  EXPECT_EQ(text.status, 3) << text.err;
  EXPECT_THAT(text.out, ::testing::HasSubstr("Files with problems: " + dir_ + "/share/sub/b-cut.mdb\n"));
  EXPECT_THAT(text.out, ::testing::HasSubstr("2 migrated, 0 with problems, 1 failed"));
  EXPECT_EQ(Dbshift("migrate share --report r.pdf").status, 2);
}

}  // namespace

namespace {

// Ctrl-C during a folder's migration: the files running are cancelled, no
// more are started, and the summary says how many were not.
TEST_F(EstateCliTest, CtrlCStopsAFoldersMigration) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  Interrupted run;
  size_t count = 0;
  for (int attempt = 0; attempt < 4 && run.status != 130; ++attempt) {
    fs::remove_all(dir_ + "/share");
    count = 12u << attempt;
    Copy("northwind.mdb", "share/nw-0.mdb");
    for (size_t i = 1; i < count; ++i)
      fs::create_hard_link(dir_ + "/share/nw-0.mdb", dir_ + "/share/nw-" + std::to_string(i) + ".mdb");
    run = RunAndInterrupt({"--progress", "migrate", dir_ + "/share", "--jobs", "2", "--scripts", dir_ + "/sql",
                           "--session", "cut" + std::to_string(attempt)},
                          "files/s");
  }
  ASSERT_EQ(run.status, 130) << run.err;
  EXPECT_THAT(run.err, ::testing::HasSubstr("cancelled at your request"));
  EXPECT_THAT(run.out, ::testing::HasSubstr("not started"));
  EXPECT_THAT(run.out, ::testing::Not(::testing::HasSubstr(std::to_string(count) + " migrated")));
}

}  // namespace
