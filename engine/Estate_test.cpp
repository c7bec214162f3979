// The estate's pieces without a session: the walk over a folder tree made
// here, the options' texts, families from rows, and the inventory file read
// back as it was written.
#include "engine/Estate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace dbshift::estate;

// A test of this fixture gets a folder of its own. Make fills it by relative path, the test runs
// its calls over dir_, and Names turns found paths back into relative ones, so the expected lists
// do not depend on the folder's random name.
class EstateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the six X's, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/estate_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  // remove_all deletes a symbolic link itself and does not follow it, so links between folders are
  // harmless here. A folder that a test has closed must have its mode back by now, or its content
  // could not be removed.
  void TearDown() override { fs::remove_all(dir_); }
  // Makes the missing parent folders first, since opening a file for writing does not create them.
  // A second call with the same name replaces the content, which the header test counts on.
  void Make(const std::string& relative, const std::string& content = "x") {
    fs::create_directories(fs::path(dir_ + "/" + relative).parent_path());
    // The stream is a temporary, flushed and closed at the end of this statement, so the file has
    // its full size before the next step looks at it.
    std::ofstream(dir_ + "/" + relative) << content;
  }
  // Works on the text of the paths alone, without resolving links, and keeps order and duplicates.
  // A comparison with its result therefore also checks the order Walk returns and that no file
  // comes twice.
  std::vector<std::string> Names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(fs::path(p).lexically_relative(dir_).string());
    return out;
  }
  std::string dir_;
};

TEST_F(EstateTest, WalkFindsAccessFilesByExtensionAndCountsTheRest) {
  Make("a.mdb");
  Make("B.ACCDB");
  Make("c.mde");
  Make("d.accde");
  Make("notes.txt");
  Make("e.mdb.bak");
  Make("sub/f.mdb");
  Make("sub/deeper/g.accdb");
  // If Walk went through this link, the deep walk below would also list loop/f.mdb and
  // loop/deeper/g.accdb.
  fs::create_directory_symlink(dir_ + "/sub", dir_ + "/loop");
  WalkOptions flat;
  WalkResult w = Walk({dir_}, flat);
  // The order is by bytes, so the capital B comes before the small a. B.ACCDB is found at all
  // because the letter case of the extension does not matter.
  EXPECT_EQ(Names(w.files), (std::vector<std::string>{"B.ACCDB", "a.mdb", "c.mde", "d.accde"}));
  // The two are notes.txt and e.mdb.bak: the last extension decides. The folder sub and the link
  // loop are not counted, nor is anything below them.
  EXPECT_EQ(w.notAccess, 2u);
  EXPECT_TRUE(w.refused.empty());
  WalkOptions deep;
  deep.recursive = true;
  // A folder's own files come before those of its subfolders: sub/f.mdb precedes
  // sub/deeper/g.accdb, though a plain sort of the whole paths would put deeper first.
  w = Walk({dir_}, deep);
  // The link to a folder is not followed: sub's files come once.
  EXPECT_EQ(Names(w.files),
            (std::vector<std::string>{"B.ACCDB", "a.mdb", "c.mde", "d.accde", "sub/f.mdb", "sub/deeper/g.accdb"}));
}

// One tree serves all cases: three files at the top, two of 2048 bytes and one of a single byte,
// and one copy.mdb in each of two subfolders. The cases without recursive see the top three alone,
// so files and filtered add up to 3 there.
TEST_F(EstateTest, WalkFiltersByNameSizeAndDate) {
  Make("keep.mdb", std::string(2048, 'x'));
  Make("small.mdb", "x");
  Make("old.mdb", std::string(2048, 'x'));
  Make("Backup/copy.mdb", std::string(2048, 'x'));
  Make("other/copy.mdb", std::string(2048, 'x'));
  const struct timespec times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  // Sets access and modification time alike. It is an ASSERT because the two date cases mean
  // nothing if old.mdb keeps today's date.
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/old.mdb").c_str(), times, 0), 0);
  struct Case {
    const char* what;
    WalkOptions o;
    std::vector<std::string> files;
    size_t filtered;
  };
  std::vector<Case> cases;
  {
    WalkOptions o;
    o.recursive = true;
    o.exclude = {"backup"};
    // Backup/copy.mdb is left out, yet filtered stays 0: a folder excluded by name adds nothing to
    // the count for the files inside it.
    cases.push_back({"a folder excluded by name, letter case ignored", o,
                     {"keep.mdb", "old.mdb", "small.mdb", "other/copy.mdb"}, 0});
  }
  {
    WalkOptions o;
    o.recursive = true;
    o.include = {"other/*.mdb"};
    // The four filtered files are keep.mdb, small.mdb, old.mdb and Backup/copy.mdb. Unlike an
    // excluded folder, files that miss the include pattern are counted one by one.
    cases.push_back({"a glob with / matches the path under the folder", o, {"other/copy.mdb"}, 4});
  }
  {
    WalkOptions o;
    o.minSize = 1024;
    cases.push_back({"at least 1k", o, {"keep.mdb", "old.mdb"}, 1});
  }
  {
    WalkOptions o;
    o.maxSize = 1024;
    // The same bound from the other side: 1 byte passes, and the two files of 2048 bytes are
    // filtered.
    cases.push_back({"at most 1k", o, {"small.mdb"}, 2});
  }
  {
    WalkOptions o;
    o.modifiedBefore = 978307200;  // 2001-01-01
    // Only the back-dated old.mdb lies before the bound. The files just made carry the current
    // time and are the two filtered ones.
    cases.push_back({"modified before 2001", o, {"old.mdb"}, 2});
  }
  {
    WalkOptions o;
    o.modifiedAfter = 978307200;
    cases.push_back({"modified after 2001", o, {"keep.mdb", "small.mdb"}, 1});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WalkResult w = Walk({dir_}, c.o);
    EXPECT_EQ(Names(w.files), c.files);
    EXPECT_EQ(w.filtered, c.filtered);
  }
}

TEST_F(EstateTest, WalkNamesWhatItCannotRead) {
  Make("empty/readme.txt");
  // gone.mdb is never created, so the link has a fitting extension but no target.
  fs::create_symlink(dir_ + "/gone.mdb", dir_ + "/dangling.mdb");
  fs::create_directory(dir_ + "/closed");
  Make("closed/x.mdb");
  // The mode is taken away after Make has written x.mdb, since an ordinary user could not create
  // the file in a closed folder.
  chmod((dir_ + "/closed").c_str(), 0);
  WalkOptions o;
  o.recursive = true;
  // The reasons come in the order of the arguments, then in the order met inside dir_. The folder
  // empty is visited again below dir_, but gets its reason once, as an argument of its own.
  WalkResult w = Walk({dir_ + "/empty", dir_ + "/nothing.mdb", dir_}, o);
  // Given back straight after the walk, so that TearDown can enter the folder and delete x.mdb.
  chmod((dir_ + "/closed").c_str(), 0700);
  std::vector<std::string> reasons;
  for (const auto& r : w.refused) reasons.push_back(fs::path(r.path).filename().string() + ": " + r.reason);
  std::vector<std::string> expected = {"empty: the folder holds no .mdb, .accdb, .mde or .accde file",
                                       "nothing.mdb: no such file", "dangling.mdb: a link to nothing"};
  // Root passes over the folder's mode and reads x.mdb, so this refusal is expected for other
  // users only.
  if (geteuid() != 0) expected.push_back("closed: the folder cannot be read: Permission denied");
  EXPECT_EQ(reasons, expected);
}

TEST(EstateText, SizesAndDates) {
  // Units are powers of 1024: 10k is 10 * 1024 = 10240, and 3kb means the same as 3k. A unit
  // without digits, a sign or an unknown unit gives no value, and twenty nines are beyond 64 bits,
  // which must be refused rather than wrapped.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> sizes = {
      {"1500", 1500}, {"10k", 10240}, {"2M", 2097152}, {"1G", 1073741824}, {"3kb", 3072},
      {"", std::nullopt}, {"k", std::nullopt}, {"-1", std::nullopt}, {"5x", std::nullopt},
      {"99999999999999999999", std::nullopt}};
  for (const auto& [text, n] : sizes) EXPECT_EQ(ParseSize(text), n) << text;
  // Dates are read as UTC. Noon on 2000-02-29 is 951782400 + 43200 = 951825600. A day that does
  // not exist, such as 2001-02-29, gives no value and does not roll over into March.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> dates = {
      {"2001-01-01", 978307200},  {"2000-02-29T12:00:00", 951825600}, {"2001-02-29", std::nullopt},
      {"2001-13-01", std::nullopt}, {"2001-1-1x", std::nullopt},      {"yesterday", std::nullopt}};
  for (const auto& [text, d] : dates) EXPECT_EQ(ParseDate(text), d) << text;
  EXPECT_EQ(DateText(978307200), "2001-01-01T00:00:00Z");
}

TEST_F(EstateTest, HeaderFormatReadsTheVersionByte) {
  // The 0x14th byte of a Jet or ACE header is its version, as mdb-ver names it.
  auto header = [](const char* magic, unsigned char version) {
    // Sixty-four zero bytes, with the 15 letters of the magic at offsets 4 to 18 and the version
    // at offset 20. A magic of exactly 15 letters keeps the length unchanged.
    std::string h(0x40, '\0');
    h.replace(4, 15, magic);
    h[0x14] = static_cast<char>(version);
    return h;
  };
  // The version byte counts only after a known magic: with XYZ, version 1 gives an empty text and
  // not JET4. A file too short to hold the byte gives an empty text as well.
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {header("Standard Jet DB", 0), "JET3"},  {header("Standard Jet DB", 1), "JET4"},
      {header("Standard ACE DB", 2), "ACE12"}, {header("Standard ACE DB", 3), "ACE14"},
      {header("Standard ACE DB", 6), "ACE17"}, {header("Standard XYZ DB", 1), ""},
      {"short", ""}};
  for (const auto& [content, format] : cases) {
    Make("h.mdb", content);
    EXPECT_EQ(HeaderFormat(dir_ + "/h.mdb"), format);
  }
}

// Builds a table from its name and pairs of field name and type number. Attributes are left as
// they are by default, so the caller sets them for a link or a system table.
dbshift::dao::access::TableDef Table(const std::string& name, std::vector<std::pair<std::string, int>> fields) {
  dbshift::dao::access::TableDef t;
  t.Name = name;
  for (const auto& [n, type] : fields) {
    dbshift::dao::access::Field f;
    f.Name = n;
    f.Type = type;
    t.Fields.push_back(f);
  }
  return t;
}

TEST(EstateFingerprint, SameSchemaSameHashWhateverTheOrderOrCase) {
  using dbshift::dao::access::TableDef;
  // The base schema. Each variant below differs from it in one respect, so a failing line tells
  // which part of the schema the fingerprint treats wrongly.
  const std::vector<TableDef> a = {Table("Orders", {{"ID", 4}, {"When", 8}}), Table("Items", {{"Name", 10}})};
  const std::vector<TableDef> reordered = {Table("items", {{"NAME", 10}}), Table("ORDERS", {{"When", 8}, {"id", 4}})};
  const std::vector<TableDef> otherType = {Table("Orders", {{"ID", 4}, {"When", 10}}), Table("Items", {{"Name", 10}})};
  const std::vector<TableDef> otherColumn = {Table("Orders", {{"ID", 4}, {"Then", 8}}), Table("Items", {{"Name", 10}})};
  // A column moved to the other table is another schema, though the names and types are the same.
  const std::vector<TableDef> moved = {Table("Orders", {{"ID", 4}}), Table("Items", {{"Name", 10}, {"When", 8}})};
  TableDef link;
  link.Name = "Customers";
  link.Attributes = dbshift::dao::access::dbAttachedTable;
  std::vector<TableDef> withLink = a;
  // A linked table counts even though it has no fields here, while a system table with a field is
  // left out of the hash.
  withLink.push_back(link);
  TableDef system = Table("MSysObjects", {{"Id", 4}});
  system.Attributes = dbshift::dao::access::dbSystemObject;
  std::vector<TableDef> withSystem = a;
  withSystem.push_back(system);
  const std::string fa = SchemaFingerprint(a);
  EXPECT_EQ(fa.size(), 32u);
  EXPECT_EQ(SchemaFingerprint(reordered), fa);
  EXPECT_EQ(SchemaFingerprint(withSystem), fa);
  EXPECT_NE(SchemaFingerprint(otherType), fa);
  EXPECT_NE(SchemaFingerprint(otherColumn), fa);
  EXPECT_NE(SchemaFingerprint(moved), fa);
  EXPECT_NE(SchemaFingerprint(withLink), fa);
}

// An assessed row with just the fields that Families works from. The link list is taken by value
// and moved into the row.
InventoryRow Row(const std::string& path, const std::string& fingerprint, int64_t modified,
                 std::vector<LinkTarget> links = {}) {
  InventoryRow r;
  r.path = path;
  r.fingerprint = fingerprint;
  r.modified = modified;
  r.status = "assessed";
  r.links = std::move(links);
  return r;
}

TEST(EstateFamilies, CopiesShareAFamilyAndFrontEndsJoinTheirBackEnd) {
  std::vector<InventoryRow> rows = {
      Row("/s/nw.mdb", "aaaaaaaaaaaaaaaa1", 100), Row("/s/old/nw.mdb", "aaaaaaaaaaaaaaaa1", 50),
      Row("/s/be.mdb", "bbbbbbbbbbbbbbbb2", 10), Row("/s/fe.mdb", "cccccccccccccccc3", 20, {{"Access", "/s/be.mdb", true, 3}}),
      Row("/s/fe2.mdb", "dddddddddddddddd4", 20, {{"Access", "Z:\\gone\\be.mdb", false, 2}}),
      Row("/s/alone.mdb", "eeeeeeeeeeeeeeee5", 20)};
  // A file that could not be read has no fingerprint. It must stay alone with an empty family and
  // not be grouped under the empty text.
  InventoryRow unreadable;
  unreadable.path = "/s/bad.mdb";
  unreadable.status = "unreadable";
  rows.push_back(unreadable);
  Families(rows);
  struct Expect {
    const char* role;
    const char* family;
    const char* newest;
  };
  // A family is named by the first 12 characters of a fingerprint, and newest is its member with
  // the highest modified value. The copies have 100 and 50, so both point to /s/nw.mdb. fe.mdb
  // takes the family of be.mdb and, with 20 against 10, is the newest there. The link of fe2.mdb
  // was not found, so it is a front end in a family of its own.
  const std::vector<Expect> expected = {{kRoleStandalone, "aaaaaaaaaaaa", "/s/nw.mdb"},
                                        {kRoleStandalone, "aaaaaaaaaaaa", "/s/nw.mdb"},
                                        {kRoleBackEnd, "bbbbbbbbbbbb", "/s/be.mdb"},
                                        {kRoleFrontEnd, "bbbbbbbbbbbb", "/s/fe.mdb"},
                                        {kRoleFrontEnd, "dddddddddddd", "/s/fe2.mdb"},
                                        {kRoleStandalone, "eeeeeeeeeeee", "/s/alone.mdb"},
                                        {kRoleStandalone, "", ""}};
  // The loop indexes both lists by the same number, so a difference in length has to stop the test
  // first.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].path);
    EXPECT_EQ(rows[i].role, expected[i].role);
    EXPECT_EQ(rows[i].family, expected[i].family);
    EXPECT_EQ(rows[i].newest, expected[i].newest);
  }
}

TEST(EstateGrade, FromTheFigures) {
  struct Case {
    const char* what;
    InventoryRow row;
    const char* grade;
  };
  // The rows build on each other: hand and complex start from a row with changes, which shows that
  // the heavier grade wins. relink starts from the clean row, so links to relink are enough by
  // themselves.
  InventoryRow clean;
  clean.status = "assessed";
  InventoryRow changed = clean;
  changed.changes = 2;
  InventoryRow hand = changed;
  hand.needsAHand = 1;
  InventoryRow complex = changed;
  complex.complexColumns = 1;
  InventoryRow relink = clean;
  relink.relink = 4;
  InventoryRow bad;
  bad.status = "unreadable";
  const std::vector<Case> cases = {{"nothing found", clean, kGradeAsIs},
                                   {"changes only", changed, kGradeChanges},
                                   {"a finding that needs a hand", hand, kGradeHand},
                                   {"a complex column", complex, kGradeHand},
                                   {"links to relink", relink, kGradeHand},
                                   {"unreadable", bad, kGradeUnreadable}};
  for (const auto& c : cases) EXPECT_EQ(GradeOf(c.row), c.grade) << c.what;
}

// A row full of values that are hard to write: comma, quotes, line break, tab, backslashes and a
// letter outside ASCII. The size needs more than 32 bits, and 4000000000 rows are more than a
// signed 32-bit number holds.
InventoryRow Awkward() {
  InventoryRow r;
  r.path = "/share/Sales, \"2019\"\n/naïve.mdb";
  r.size = 123456789012;
  r.modified = 978307200;
  r.format = "JET4";
  r.target = "postgresql";
  r.status = "unreadable";
  r.reason = "it said \"no\", then\ttabbed";
  r.tables = 3;
  r.rows = 4000000000;
  r.queryTypes = {{"select", 3}, {"union", 1}};
  r.linkedTables = 5;
  r.links = {{"Access", "Z:\\data\\be (old).mdb", false, 3}, {"Excel", "/x/y.xls", false, 2}};
  r.role = kRoleFrontEnd;
  r.findings = {{"no-primary-key", 2}, {"name-changed", 7}};
  r.grade = kGradeHand;
  r.tablesAsIs = 1;
  r.changes = 7;
  r.needsAHand = 2;
  r.relink = 3;
  r.fingerprint = "0123456789abcdef0123456789abcdef";
  r.family = "0123456789ab";
  r.newest = "/share/new.mdb";
  return r;
}

// Compares field by field, so a failure names the field that did not survive.
void ExpectSame(const InventoryRow& a, const InventoryRow& b) {
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.modified, b.modified);
  EXPECT_EQ(a.format, b.format);
  EXPECT_EQ(a.target, b.target);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.reason, b.reason);
  EXPECT_EQ(a.tables, b.tables);
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.queryTypes, b.queryTypes);
  EXPECT_EQ(a.linkedTables, b.linkedTables);
  // Guards the indexing below. A failed ASSERT leaves this helper only, and the calling test goes
  // on.
  ASSERT_EQ(a.links.size(), b.links.size());
  for (size_t i = 0; i < a.links.size(); ++i) {
    EXPECT_EQ(a.links[i].kind, b.links[i].kind);
    EXPECT_EQ(a.links[i].where, b.links[i].where);
    EXPECT_EQ(a.links[i].found, b.links[i].found);
    EXPECT_EQ(a.links[i].tables, b.links[i].tables);
  }
  EXPECT_EQ(a.role, b.role);
  EXPECT_EQ(a.findings, b.findings);
  EXPECT_EQ(a.grade, b.grade);
  EXPECT_EQ(a.changes, b.changes);
  EXPECT_EQ(a.needsAHand, b.needsAHand);
  EXPECT_EQ(a.relink, b.relink);
  EXPECT_EQ(a.fingerprint, b.fingerprint);
  EXPECT_EQ(a.family, b.family);
  EXPECT_EQ(a.newest, b.newest);
}

TEST_F(EstateTest, InventoryRowsReadBackAsWrittenAndTheFileStaysValidAfterEachAppend) {
  for (auto format : {InventoryFormat::Csv, InventoryFormat::Json}) {
    const std::string path = dir_ + (format == InventoryFormat::Csv ? "/inv.csv" : "/inv.json");
    SCOPED_TRACE(path);
    InventoryRow second = Awkward();
    second.path = "/share/plain.mdb";
    second.links.clear();
    AppendInventoryRow(path, format, Awkward());
    if (format == InventoryFormat::Json) {
      // Valid JSON after one row and after two: jq reads it whole.
      EXPECT_EQ(std::system(("jq -e 'length == 1' '" + path + "' >/dev/null").c_str()), 0);
    }
    AppendInventoryRow(path, format, second);
    if (format == InventoryFormat::Json) {
      // The row count is compared as a number, so it must be written unquoted and in full.
      EXPECT_EQ(std::system(("jq -e 'length == 2 and .[0].rows == 4000000000' '" + path + "' >/dev/null").c_str()), 0);
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The inventory can be read and written by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<InventoryRow> back = ReadInventory(path, format);
    ASSERT_EQ(back.size(), 2u);
    ExpectSame(back[0], Awkward());
    ExpectSame(back[1], second);
    // A row cut off mid-write (a run killed) is left out; the rows before stay.
    {
      std::ofstream cut(path, std::ios::app);
      cut << (format == InventoryFormat::Csv ? "/share/cut.mdb,12" : "{\"path\": \"/share/cut.mdb\", \"si");
    }
    back = ReadInventory(path, format);
    ASSERT_EQ(back.size(), 2u);
    // Replaces the whole file, the cut row included: two rows and a fragment become the one row
    // given.
    WriteInventory(path, format, {second});
    back = ReadInventory(path, format);
    ASSERT_EQ(back.size(), 1u);
    ExpectSame(back[0], second);
  }
  // A missing file reads as an inventory without rows and is no error, so a first run needs no
  // check of its own.
  EXPECT_TRUE(ReadInventory(dir_ + "/none.csv", InventoryFormat::Csv).empty());
}

// A JSON inventory laid out again by another tool (jq) still reads back.
TEST_F(EstateTest, JsonInventoryLaidOutAgainReadsBack) {
  const std::string path = dir_ + "/inv.json";
  InventoryRow second = Awkward();
  // Braces inside a text must not be taken for the start or end of a row.
  second.path = "/share/{braces}.mdb";
  AppendInventoryRow(path, InventoryFormat::Json, Awkward());
  AppendInventoryRow(path, InventoryFormat::Json, second);
  // The first layout spreads the array over many indented lines, the second puts it on a single
  // line, so the reader cannot rely on one row per line.
  for (const char* layout : {".", "-c ."}) {
    SCOPED_TRACE(layout);
    // jq writes to a second file, since the shell would empty the inventory before jq read it. If
    // the command failed, a result from the layout before could still be there, hence the ASSERT.
    ASSERT_EQ(std::system(("jq " + std::string(layout) + " '" + path + "' > '" + dir_ + "/again.json'").c_str()), 0);
    const auto back = ReadInventory(dir_ + "/again.json", InventoryFormat::Json);
    ASSERT_EQ(back.size(), 2u);
    ExpectSame(back[0], Awkward());
    ExpectSame(back[1], second);
  }
}

TEST_F(EstateTest, CsvInventoryIsReadByAnotherCsvReader) {
  const std::string path = dir_ + "/inv.csv";
  AppendInventoryRow(path, InventoryFormat::Csv, Awkward());
  // Python's csv module, not this code, reads the cell back.
  const std::string cmd = "python3 -c \"import csv,sys; r=list(csv.DictReader(open(sys.argv[1], newline=''))); "
                          "sys.exit(0 if len(r)==1 and r[0]['path']=='/share/Sales, \\\"2019\\\"\\n/na\\u00efve.mdb' "
                          "and r[0]['rows']=='4000000000' and r[0]['findings']=='9' else 1)\" '" + path + "'";
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  // Python exits with 0 only if the file holds one row whose path has its comma, quotes and line
  // break intact. The findings cell is the total of the kinds: 2 + 7 = 9.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Sends an assessment through EncodeAssessment and DecodeAssessment. The tab, line breaks and
// backslash in its texts would break a text form that used them as separators or escapes without
// escaping them in turn.
TEST(EstateHandOver, AssessmentsTravelWhole) {
  dbshift::FileAssessment a;
  a.idDatabase = 3;
  a.path = "/x/a\tb.mdb";
  a.tables = 4;
  a.rows = 5;
  a.relationships = 6;
  a.queries = 7;
  a.tablesAsTheyAre = 2;
  dbshift::Finding f;
  f.kind = dbshift::FindingKind::OrphanRows;
  f.database = a.path;
  f.table = "Order\nDetails";
  f.column = "ID";
  f.key = "ID=1\\2";
  f.rows = 9;
  f.happens = "what\r\nhappens";
  f.todo = "todo";
  f.query = "";
  a.findings.push_back(f);
  dbshift::rewriter::ReadinessFinding y;
  y.kind = dbshift::rewriter::ReadinessKind::RunsOnClient;
  y.database = a.path;
  y.query = "Sales by\tYear";
  y.form = "form Orders";
  y.happens = "runs on the client";
  y.todo = "make it a view";
  a.readiness.push_back(y);
  auto back = DecodeAssessment(EncodeAssessment(a));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->path, a.path);
  EXPECT_EQ(back->tablesAsTheyAre, 2);
  ASSERT_EQ(back->findings.size(), 1u);
  EXPECT_EQ(back->findings[0].kind, dbshift::FindingKind::OrphanRows);
  EXPECT_EQ(back->findings[0].table, f.table);
  EXPECT_EQ(back->findings[0].key, f.key);
  EXPECT_EQ(back->findings[0].happens, f.happens);
  EXPECT_EQ(back->findings[0].rows, 9);
  // What Access will do on the links travels too, or a folder's assessment loses it.
  ASSERT_EQ(back->readiness.size(), 1u);
  EXPECT_EQ(back->readiness[0].kind, dbshift::rewriter::ReadinessKind::RunsOnClient);
  EXPECT_EQ(back->readiness[0].query, y.query);
  EXPECT_EQ(back->readiness[0].form, y.form);
  EXPECT_EQ(back->readiness[0].todo, y.todo);
  // The other outcome: no readiness findings, but the reason why there are none. It has to arrive
  // too, or an empty list would look like nothing found.
  a.readiness.clear();
  a.readinessNot = "no server types";
  back = DecodeAssessment(EncodeAssessment(a));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->readinessNot, "no server types");
  // An empty text is no assessment, so a caller can tell it from one that found nothing.
  EXPECT_FALSE(DecodeAssessment(""));
}

}  // namespace
