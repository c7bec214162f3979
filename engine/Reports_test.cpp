// The reports of a session: the definition files, the data they read for
// Northwind built on the fake server (with one statement refused), each
// report in each format, and the errors of writing a report file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "mover/Mover.h"
#include "mover/tests/FakeServer.h"
#include "platform/errors/Error.h"
#include "reports/Render.h"
#include "reports/ReportData.h"
#include "reports/ReportDefinition.h"
#include "reports/Reports.h"
#include "repository/RepositoryTestSupport.h"
#include "repository/Tables.h"
#include "repository/Verification.h"

namespace dbshift::reports {
namespace {

namespace fs = std::filesystem;

// Both paths come from macros set at build time. When no file stands at kNorthwind the suite below
// builds nothing and its tests skip, while the tests that need only the definition files still
// run.
const std::string kNorthwind = std::string(DBSHIFT_FIXTURES_DIR) + "/northwind.mdb";
const std::string kDefinitions = std::string(DBSHIFT_SOURCE_DIR) + "/reports/resources";

// Reads in binary, so that two files are compared byte for byte. A file that cannot be opened
// gives an empty string and no error. Where the catalogue test compares two copies, one of them
// has been loaded as a definition just before, so a missing second copy shows up as a difference.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives what the command writes to its standard output. The exit status is dropped and a command
// that cannot be started gives an empty string, so callers judge by the text they get: the page
// count tests print it when their pattern finds nothing.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  // The count fread returned is what gets appended, because the last block is usually shorter than
  // the buffer and the buffer has no terminating zero to stop at.
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// The shell's own "command -v" ends with status 0 when the program is on the PATH. Its output is
// thrown away, since the tests only need to know whether to skip.
bool HavePdfToText() { return std::system("command -v pdftotext >/dev/null 2>&1") == 0; }

// Blanks and line breaks of any run as one blank: a PDF's text and a
// wrapped text report break lines where the layout wants.
std::string Flat(const std::string& s) {
  // "a \n\n  b" becomes "a b". A run at the start or end is kept as one blank too, not trimmed.
  // Text searched for in a flattened report must be flattened the same way, or a double blank in
  // it would never match.
  return std::regex_replace(s, std::regex(R"(\s+)"), " ");
}

// Gives the number of the Error that f throws, or 0 when f returns normally. A call that wrongly
// succeeds therefore fails a comparison with a nonzero error number. An exception that is no Error
// passes through and fails the test by itself.
int32_t NumberOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

// ---- definitions ----

TEST(ReportDefinitionTest, ReadsSettingsColumnsAndContinuationLines) {
  // The page line stands last, under the second section, yet it sets the whole report. The detail
  // line has "code" as a third part, and the bar column names after the word "bar" the field it is
  // measured against.
  const ReportDefinition d = ParseReportDefinition(
      "# a comment\n"
      "title  The title\n"
      "section  One\n"
      "query  SELECT [a] AS [A]\n"
      "   FROM [t] WHERE {selection}\n"
      "group  A | N\n"
      "verdict  T\n"
      "column  First | A | 30\n"
      "column  Second | B | 20 | right\n"
      "column  Third | C | 40 | bar B\n"
      "detail  Statement | D | code\n"
      "reply  E\n"
      "empty  Nothing.\n"
      "section  Two\n"
      "source  summary.tables\n"
      "column  X | AccessName | 100 | code\n"
      "page  landscape\n",
      "t.rpt");
  EXPECT_EQ(d.title, "The title");
  ASSERT_EQ(d.sections.size(), 2u);
  const SectionDef& one = d.sections[0];
  // The continuation line is joined to the query with one blank in place of its indentation: "[A]"
  // and "   FROM" give "[A] FROM".
  EXPECT_EQ(one.query, "SELECT [a] AS [A] FROM [t] WHERE {selection}");
  EXPECT_EQ(one.group, "A");
  EXPECT_EQ(one.groupNote, "N");
  EXPECT_EQ(one.verdictOf, "T");
  // The second section has neither line, so this shows that a group note or a verdict does not
  // carry over from the section before it.
  EXPECT_TRUE(d.sections[1].groupNote.empty());
  EXPECT_TRUE(d.sections[1].verdictOf.empty());
  ASSERT_EQ(one.columns.size(), 3u);
  EXPECT_EQ(one.columns[0].heading, "First");
  EXPECT_EQ(one.columns[0].width, 30);
  EXPECT_FALSE(one.columns[0].right);
  EXPECT_TRUE(one.columns[1].right);
  EXPECT_EQ(one.columns[2].barOf, "B");
  EXPECT_EQ(one.detailHeading, "Statement");
  EXPECT_EQ(one.detailField, "D");
  EXPECT_TRUE(one.detailCode);
  EXPECT_EQ(one.replyField, "E");
  EXPECT_EQ(one.empty, "Nothing.");
  EXPECT_EQ(d.sections[1].source, "summary.tables");
  EXPECT_TRUE(d.sections[1].columns[0].code);
  EXPECT_TRUE(d.landscape);
  // With no page line a report is upright. This definition also has single blanks between a
  // setting and its value, where the one above has two.
  EXPECT_FALSE(ParseReportDefinition("title T\nsection S\nsource summary.log\ncolumn A | Subsystem | 9\n", "p.rpt").landscape);
}

TEST(ReportDefinitionTest, RefusesWhatItCannotReadSayingWhere) {
  const std::string head = "title T\nsection S\n";
  // The query carries {selection} because a query without it is itself refused, as the third case
  // shows. Left out here, it would hide the error that each later case is about.
  const std::string query = "query SELECT 1 WHERE {selection}\n";
  struct Case {
    std::string text;
    std::string why;
  } cases[] = {
      {"section S\n" + query + "column A | A | 10\n", "no title"},
      {"title T\n", "no section"},
      {head + "query SELECT * FROM [tblCommand]\ncolumn A | A | 10\n", "line 3: the query does not hold"},
      {head + "column A | A | 10\n", "needs a query or a source"},
      {head + query + "source summary.tables\ncolumn A | A | 10\n", "needs a query or a source"},
      {head + "source summary.nothing\ncolumn A | A | 10\n", "line 3: 'summary.nothing' is no source"},
      {head + query, "has no columns"},
      {head + query + "column A | A\n", "line 4: a column is"},
      {head + query + "column A | A; DROP | 10\n", "line 4: 'A; DROP' is not a field name"},
      {head + query + "column A | A | wide\n", "line 4: 'wide' is not a width"},
      {head + query + "column A | A | 0\n", "line 4: a column's width is 1 to 100"},
      {head + query + "column A | A | 10 | centre\n", "line 4: 'centre' is not right, code or bar"},
      {head + query + "column A | A | 60\ncolumn B | B | 41\n", "wider than the page"},
      {head + query + "column A | A | 10\ndetail X\n", "line 5: a detail is"},
      {head + query + "column A | A | 10\ncolour red\n", "line 5: 'colour' is not a setting"},
      {"title T\ncolumn A | A | 10\n", "line 2: 'column' comes before any section"},
      {"  continued\ntitle T\n", "line 1: a continuation line"},
      {head + query + "column A | A | 10\ngroup\n", "line 5: 'group' has no value"},
      {head + query + "column A | A | 10\npage sideways\n", "line 5: a page is portrait or landscape"},
      {head + query + "column A | A | 10\ngroup A | B | C\n", "line 5: a group is 'field [| note field]'"},
      {head + query + "column A | A | 10\ngroup A | B;C\n", "line 5: a group is 'field [| note field]'"},
      {head + query + "column A | A | 10\nverdict Id Table\n", "line 5: 'Id Table' is not a field name"},
      {head + "source summary.tables\ncolumn A | AccessName | 10\nverdict Id\n", "a verdict is read for a query's rows only"},
      {head + query + "column A | A | 10\nfit two pages\n", "line 5: a report fits 'one page'"},
  };
  // The error's text is searched for the expected words and not compared whole, so the wording
  // around them may change. The two columns of 60 and 41 are each within 1 to 100 and are refused
  // for their sum, 101.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseReportDefinition(c.text, "bad.rpt");
      // ADD_FAILURE records the failure and goes on, where FAIL would leave the test at the first
      // case that was accepted and hide the rest.
      ADD_FAILURE() << "accepted";
    } catch (const ReportError& e) {
      EXPECT_EQ(e.number(), kReportBadDefinition);
      EXPECT_EQ(e.file(), "bad.rpt");
      EXPECT_NE(e.info().Description.find(c.why), std::string::npos) << e.info().Description;
    }
  }
}

// A field that the rows do not have would print blank: a source's fields
// are known as the definition is read.
TEST(ReportDefinitionTest, AFieldTheSourceLacksIsRefusedAsTheDefinitionIsRead) {
  // These four lines are a valid definition by themselves, so the line each case adds is what gets
  // it refused. In the bar case the column's own field, Moved, exists: the error must come from
  // the field named after "bar".
  const std::string head = "title T\nsection Rows\nsource summary.tables\ncolumn Table | AccessName | 20\n";
  struct Case {
    std::string lines;
    std::string field;
  } cases[] = {
      {"column Rows | RowsScanned | 10\n", "RowsScanned"},
      {"column Moved | Moved | 20 | bar Rows\n", "Rows"},
      {"group Schema\n", "Schema"},
      {"detail | Why\n", "Why"},
      {"reply Refusal\n", "Refusal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    try {
      ParseReportDefinition(head + c.lines, "lacks.rpt");
      ADD_FAILURE() << "accepted";
    } catch (const ReportError& e) {
      EXPECT_EQ(e.number(), kReportBadDefinition);
      EXPECT_NE(e.info().Description.find("section 'Rows' names the field '" + c.field +
                                          "', which summary.tables does not have"),
                std::string::npos)
          << e.info().Description;
    }
  }
  // The fields it has are taken.
  EXPECT_NO_THROW(ParseReportDefinition(head + "column Moved | Moved | 20 | bar Scanned\ndetail | Detail\n", "ok.rpt"));
}

TEST(ReportDefinitionTest, AMissingFileIsReportFileNotFoundWithItsPath) {
  const std::string path = "/nonexistent/folder/error.rpt";
  try {
    LoadReportDefinition(path);
    FAIL() << "loaded";
  } catch (const ReportError& e) {
    EXPECT_EQ(e.number(), kReportFileNotFound);
    EXPECT_EQ(e.info().Description, "Report file not found :'" + path + "'");
  }
  // A folder exists and yet is no report file, so it has to give the same error as a path with
  // nothing there.
  EXPECT_EQ(NumberOf([] { LoadReportDefinition("/tmp"); }), kReportFileNotFound);
}

TEST(ReportDefinitionTest, EveryReportOfTheCatalogueHasAReadableDefinition) {
  // The count is a reminder as much as a check: a report added to the catalogue changes it, and
  // then needs its kind in the list that NorthwindFormatsTest is instantiated with below, which
  // also has seven.
  ASSERT_EQ(ReportCatalogue().size(), 7u);
  for (const auto& e : ReportCatalogue()) {
    SCOPED_TRACE(e.file);
    // Loading throws on a definition that cannot be read, so the expectations after it deal with a
    // file that parsed.
    const ReportDefinition d = LoadReportDefinition(DefinitionPath(e, kDefinitions));
    EXPECT_FALSE(d.sections.empty());
    // The build tree holds the same file, where the program finds it.
    EXPECT_EQ(Read(DefinitionPath(e, std::string(DBSHIFT_BIN_DIR) + "/../share/dbshift")),
              Read(DefinitionPath(e, kDefinitions)));
  }
}

TEST(ReportDefinitionTest, SelectionFormulaBecomesTheSessionCondition) {
  // The braces become brackets around each of the two names and the session's number is added at
  // the end: "{tblCommand.idSession} =" with 12 gives "[tblCommand].[idSession] = 12". The blank
  // after the equals sign may be left out.
  EXPECT_EQ(SelectionCondition("{tblErrorLog1.idSession} = ", 7), "[tblErrorLog1].[idSession] = 7");
  EXPECT_EQ(SelectionCondition("{tblCommand.idSession} =", 12), "[tblCommand].[idSession] = 12");
  // The result goes into a query as it stands, so just the one form is taken. Refused here are a
  // formula without braces, one with text after the equals sign, one with another operator and one
  // with a blank in a name.
  for (const char* bad : {"tblCommand.idSession = ", "{tblCommand.idSession} = 1 OR 1=1", "{a.b} <> ", "{a b.c} = "})
    EXPECT_EQ(NumberOf([&] { SelectionCondition(bad, 1); }), kReportBadDefinition) << bad;
}

TEST(ReportFormatTest, FormatComesFromTheExtension) {
  // The extension is read without regard to case, and folders before the name do not matter.
  const std::pair<const char*, OutputFormat> good[] = {{"a.pdf", OutputFormat::Pdf},   {"/x/b.PDF", OutputFormat::Pdf},
                                                       {"c.html", OutputFormat::Html}, {"d.htm", OutputFormat::Html},
                                                       {"e.txt", OutputFormat::Text},  {"error.rep", OutputFormat::Text}};
  for (const auto& [name, format] : good) EXPECT_EQ(FormatOfFile(name), format) << name;
  // A name must have something before the dot and a known extension after it: ".pdf" has no name,
  // "a." has no extension, "dir/" names no file.
  for (const char* bad : {"report", "report.doc", ".pdf", "dir/", "", "a."})
    EXPECT_EQ(NumberOf([&] { FormatOfFile(bad); }), kReportInvalidName) << bad;
}

TEST(ReportSecretsTest, SchemaUserPasswordsAreHidden) {
  // The three cases mark where hiding starts and stops. A bare password is replaced up to the end.
  // A quoted one is replaced with its quotes and the blank inside it, while the semicolon and the
  // next line stay. The word IDENTIFIED without BY is an ordinary name and nothing is hidden.
  EXPECT_EQ(HideSecrets("CREATE USER NORTHWIND IDENTIFIED BY s3cret"), "CREATE USER NORTHWIND IDENTIFIED BY ********");
  EXPECT_EQ(HideSecrets("create user a identified  by \"p w\";\nnext"), "create user a identified  by ********;\nnext");
  EXPECT_EQ(HideSecrets("CREATE TABLE IDENTIFIED (A NUMBER)"), "CREATE TABLE IDENTIFIED (A NUMBER)");
}

// Two databases each with a table "Table1": two groups, each with its own
// columns, its database and its schema.
class TwoDatabasesReportTest : public repository::RepositoryTest {};

TEST_F(TwoDatabasesReportTest, TablesOfTheSameNameStayApartByDatabaseAndSchema) {
  // The helpers write the repository rows directly, without a scan or a server, so the test alone
  // decides the ids. The two tables share their Access name and differ in database, schema and
  // server name.
  AddSession(1, "two");
  AddDatabase(1, 1, "/data/first/one.mdb", false);  // server user USER1
  AddDatabase(1, 2, "/data/second/two.mdb", true);  // USER2
  AddTable(1, 1, 1, "Table1");                      // server name T1
  AddTable(1, 2, 2, "Table1");                      // T2
  AddColumn(1, 1, 1, "A");
  AddColumn(1, 2, 1, "B");
  AddColumn(1, 3, 2, "C");
  AddColumn(1, 4, 2, "D");
  db().Execute("UPDATE tblTable SET NumberOfRows = 1, NumberOfRowsMovedToXandor = 1 WHERE idSession = 1",
               dao::dbFailOnError);
  // MOD 2 gives columns 1 to 4 the positions 1, 0, 1, 0. Within each table the column with the
  // higher id thus comes first, B before A and D before C, so a report that sorted by id or by
  // name would fail the checks below.
  db().Execute("UPDATE tblColumn SET ColumnOrdinalPosition = idColumn MOD 2 WHERE idSession = 1", dao::dbFailOnError);
  const ReportEntry& e = EntryOf(ReportKind::Tables);
  const Report r = ProduceReport(LoadReportDefinition(DefinitionPath(e, kDefinitions)), e.selection, db(), 1);
  const auto& groups = r.sections.at(0).groups;
  // Grouping by the Access name alone would give one group of four columns here.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "one.mdb:  Table1  ->  USER1.T1   (1 rows scanned, 1 moved)");
  EXPECT_EQ(groups[1].name, "two.mdb:  Table1  ->  USER2.T2   (1 rows scanned, 1 moved)");
  ASSERT_EQ(groups[0].rows.size(), 2u);
  ASSERT_EQ(groups[1].rows.size(), 2u);
  EXPECT_EQ(groups[0].rows[0].cells[1].text, "B");  // position 0 first, shown as 1
  EXPECT_EQ(groups[0].rows[0].cells[0].text, "1");
  EXPECT_EQ(groups[0].rows[1].cells[1].text, "A");
  EXPECT_EQ(groups[1].rows[0].cells[1].text, "D");
  EXPECT_EQ(groups[1].rows[1].cells[1].text, "C");
}

// ---- Northwind built on the fake server ----

constexpr const char* kRefusedIndex = "CREATE INDEX City ON";
// The fake server answers the refused statement with this text, and the tests look for the same
// text in the reports. It stands in one place so that both sides stay equal.
constexpr const char* kServerReason = "XAN-01408: such column list already indexed";

// One scan, generation and build of Northwind is made for the whole suite and kept in static
// members, and the tests read its repository. A test that changes rows of that shared session has
// to put them back, or the tests after it see the change. Tests that need another state make a
// session of their own in the same repository, as the reports are selected by session id.
class NorthwindReportsTest : public ::testing::Test {
 protected:
  // Runs once per suite. NorthwindFormatsTest inherits it and the static members, so it runs again
  // for that suite and fills them anew. The steps depend on each other: the repository is created
  // before it is opened, the session likewise, and the scan comes before the scripts, which come
  // before the build.
  static void SetUpTestSuite() {
    if (!fs::exists(kNorthwind)) return;
    // mkdtemp writes the folder's final name over the X's, so this has to be an array that can be
    // changed and not a pointer to a literal.
    char tmpl[] = "/tmp/reports_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The variables are set before the server and repository objects are made, so that code
    // reading them finds the temporary folder and not the settings and data of the user who runs
    // the tests.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    server_ = new Server;
    server_->Initialize();
    ds_ = new DS;
    ds_->CreateDS(dir_ + "/ds.mdb");
    ds_->OpenDS(dir_ + "/ds.mdb");
    // release() takes the session out of its smart pointer. From here the static pointer owns it
    // and TearDownTestSuite deletes it.
    session_ = ds_->NewSession().release();
    session_->CreateSession("NW reports");
    session_->OpenSession("NW reports");
    session_->AddApplicationDatabase(kNorthwind);
    session_->Scan();
    session_->GenerateDDLScripts();
    // The mover's options outlive a single test, so they are put back to their defaults before the
    // build: what another test left set would otherwise change this one.
    mover::Options() = mover::RunOptions{};
    // The fake server is local to this function and gone when it returns. What the tests read
    // afterwards is what the build recorded in the repository.
    testing::FakeServer fake;
    fake.AddAccount("SYSTEM", "manager");
    // One index refused, as a server refuses a second index on the same columns.
    fake.refuse = [](const std::string& sql) -> std::optional<std::string> {
      // The whole beginning of the statement, with the index name and ON, is looked for. A shorter
      // text such as "CREATE INDEX" would refuse every index, and the tests count on exactly one
      // refusal.
      if (sql.find(kRefusedIndex) != std::string::npos) return kServerReason;
      return std::nullopt;
    };
    session_->BuildSchemaAndMoveDataToServer("XANDOR", "SYSTEM", "manager");
  }
  // Takes things down in the reverse order of their making: the session, the repository it came
  // from, the server, and last the folder that holds the repository file. Without fixtures the
  // pointers are null and dir_ is empty, hence the two tests.
  static void TearDownTestSuite() {
    delete session_;
    if (ds_) ds_->CloseDS();
    delete ds_;
    delete server_;
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    // A null session means that SetUpTestSuite found no fixture file and returned early. The test
    // is then skipped, before its body can use the null pointers.
    if (!session_) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  }

  static dao::Database& Repo() { return *ds_->Database(); }
  // Gives the first field of each row as text, a null as an empty string, so a row with a null
  // still counts. Many tests use just the size of the result as a row count that does not come
  // from the report code.
  static std::vector<std::string> Column(const std::string& sql) {
    auto rs = Repo().OpenRecordset(sql, dao::RecordsetType::Snapshot);
    std::vector<std::string> out;
    for (; !rs->EOF_(); rs->MoveNext()) out.push_back(rs->Field(0).IsNull() ? "" : rs->Field(0).AsText());
    return out;
  }
  static std::string Id() { return std::to_string(session_->SessionID()); }

  // Reads the definition and the repository anew on each call and keeps nothing. A test that
  // changes the repository sees its change in the next report it produces, and in no report
  // produced before.
  static Report Produce(ReportKind kind) {
    const ReportEntry& e = EntryOf(kind);
    return ProduceReport(LoadReportDefinition(DefinitionPath(e, kDefinitions)), e.selection, Repo(),
                         session_->SessionID());
  }
  // The report as a reader finds its words: the text, the HTML's text, or
  // the PDF's through pdftotext.
  std::string Words(ReportKind kind, OutputFormat format) {
    const Report r = Produce(kind);
    const std::string path = dir_ + "/out-" + EntryOf(kind).word + "." + FormatWord(format);
    // WriteReport is called below without leave to overwrite and would refuse a file left by an
    // earlier call for the same kind and format.
    fs::remove(path);
    OffscreenGui gui;
    WriteReport(r, path, format, false);
    // The final "-" makes pdftotext write to its standard output, which Shell collects.
    if (format == OutputFormat::Pdf) return Flat(Shell("pdftotext '" + path + "' -"));
    std::string text = Read(path);
    if (format == OutputFormat::Html) {
      // Tags go before the entities are decoded. In the other order a "&lt;b&gt;" in the content
      // would turn into "<b>" and then be removed as if it were markup.
      text = std::regex_replace(text, std::regex("<[^>]*>"), " ");
      text = std::regex_replace(text, std::regex("&nbsp;"), " ");
      text = std::regex_replace(text, std::regex("&gt;"), ">");
      text = std::regex_replace(text, std::regex("&lt;"), "<");
      text = std::regex_replace(text, std::regex("&quot;"), "\"");
      // The ampersand comes last, so that each entity is decoded once: "&amp;lt;" has to end as
      // "&lt;", and decoding the ampersand first would make it "<".
      text = std::regex_replace(text, std::regex("&amp;"), "&");
    }
    return Flat(text);
  }

  static std::string dir_;
  static Server* server_;
  static DS* ds_;
  static Session* session_;
};

std::string NorthwindReportsTest::dir_;
Server* NorthwindReportsTest::server_ = nullptr;
DS* NorthwindReportsTest::ds_ = nullptr;
Session* NorthwindReportsTest::session_ = nullptr;

TEST_F(NorthwindReportsTest, LogGroupsBySubsystemWithTheRefusedStatementAndReason) {
  const Report r = Produce(ReportKind::Log);
  ASSERT_EQ(r.sections.size(), 1u);
  const Section& sec = r.sections[0];
  // Every entry of the session, once.
  EXPECT_EQ(sec.RowCount(), Column("SELECT Seq FROM tblErrorLog WHERE idSession = " + Id()).size());
  const auto subsystems = Column("SELECT SubSystem FROM tblErrorLog WHERE idSession = " + Id() + " ORDER BY Seq");
  // The groups are expected in the order in which their subsystem first appears in the log.
  // Entries that run mover, scanner, mover would give two groups, mover first, and not three.
  std::vector<std::string> firstSeen;
  for (const auto& s : subsystems)
    if (std::find(firstSeen.begin(), firstSeen.end(), s) == firstSeen.end()) firstSeen.push_back(s);
  std::vector<std::string> groups;
  for (const auto& g : sec.groups) groups.push_back(g.name);
  EXPECT_EQ(groups, firstSeen);
  const auto mover = std::find_if(sec.groups.begin(), sec.groups.end(), [](const Group& g) { return g.name == "SCHEMA MOVER"; });
  ASSERT_NE(mover, sec.groups.end());
  // One refused statement makes one entry of this subsystem. The row's cells are the entry's
  // number, its table and its message.
  ASSERT_EQ(mover->rows.size(), 1u);
  const std::string message = mover->rows[0].cells[2].text;
  EXPECT_NE(message.find(kRefusedIndex), std::string::npos) << message;
  EXPECT_NE(message.find(kServerReason), std::string::npos) << message;
  // A message may have line ends of the Windows kind in the repository. The report must not pass
  // the carriage returns on.
  EXPECT_EQ(message.find('\r'), std::string::npos);
  // The entry names its table.
  const auto table = Column("SELECT t.TableName FROM tblErrorLog e INNER JOIN tblTable t ON t.idSession = e.idSession "
                            "AND t.idTable = e.idTable WHERE e.idSession = " + Id() + " AND e.SubSystem = 'SCHEMA MOVER'");
  // The table is looked up through a join on the entry's idTable. A result of exactly one row also
  // shows that the entry was stored with a table that exists.
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(mover->rows[0].cells[1].text, table[0]);
  // The rule or default an entry is about stands under it; no column is
  // kept for what most entries lack.
  ASSERT_EQ(sec.columns.size(), 3u);
  // Maps the number shown in a row's first cell to the rule stored with the entry. The report
  // counts from 1 and Seq from 0, hence Seq + 1 in the query. Each line is cut at its first bar:
  // "3|>0" gives rule ">0" for entry 3, and a bar inside the rule itself stays in it.
  std::map<std::string, std::string> rules;
  for (const auto& line : Column("SELECT (Seq + 1) & '|' & Trim(Nz(ValidationRule, '')) FROM tblErrorLog WHERE idSession = " + Id()))
    rules[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
  for (const auto& g : sec.groups)
    for (const auto& row : g.rows) EXPECT_EQ(row.detail, rules.at(row.cells[0].text)) << row.cells[2].text;
}

TEST_F(NorthwindReportsTest, ScriptsComeInTheOrderTheBuildRunsThem) {
  const Report r = Produce(ReportKind::Scripts);
  const Section& sec = r.sections[0];
  ASSERT_EQ(sec.groups.size(), 1u);
  const auto& rows = sec.groups[0].rows;
  EXPECT_EQ(rows.size(), Column("SELECT Seq FROM tblCommand WHERE idSession = " + Id()).size());
  // The build's order of groups: drops first, then tablespace, user, table,
  // index, relation, the sequences and checks.
  const std::vector<std::string> creates = {"TABLESPACE", "USER", "FUNCTION", "TABLE", "INDEX", "RELATION", "SEQCHECKDEFAULT"};
  // Drops run against the order of creation, as an object has to go before what it rests on:
  // relations before indexes and tables, tables before their user.
  const std::vector<std::string> drops = {"SEQCHECKDEFAULT", "RELATION", "INDEX", "TABLE", "USER", "TABLESPACE"};
  // Gives a statement its place in the build: its position in the list of drops, or 100 plus its
  // position in the list of creates. Dropping a table is 3 and creating an index is 104, so all
  // drops come before all creates. A group that is in neither list fails the check inside.
  auto rank = [&](const Row& row) {
    std::string g = row.cells[1].text;
    for (auto& c : g) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto& order = row.cells[2].text == "Drop" ? drops : creates;
    const auto at = std::find(order.begin(), order.end(), g);
    EXPECT_NE(at, order.end()) << g;
    return (&order == &drops ? 0 : 100) + static_cast<int>(at - order.begin());
  };
  int dropCount = 0, createCount = 0, rejected = 0;
  // Neighbours may have the same rank, since a group holds many statements. What is checked is
  // that the rank never falls from one row to the next.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LE(rank(rows[i - 1]), rank(rows[i])) << "row " << i;
  // Groups spelt as the summary spells them, whatever the queue holds ("INDEX").
  const std::set<std::string> spellings = {"Tablespace", "User",     "Function",        "Table",
                                           "Index",      "Relation", "SeqCheckDefault", "View"};
  for (const auto& row : rows) {
    EXPECT_EQ(spellings.count(row.cells[1].text), 1u) << row.cells[1].text;
    (row.cells[2].text == "Drop" ? dropCount : createCount)++;
    // The state in the sixth cell decides what the detail has to hold: for a refused statement its
    // text with the server's reason after it, for any other no word of a refusal.
    if (row.cells[5].text == "REJECTED") {
      ++rejected;
      EXPECT_NE(row.detail.find(kRefusedIndex), std::string::npos) << row.detail;
      // The server's words follow the statement, without the log's frame.
      EXPECT_NE(row.detail.find(std::string("-- The server refused it: ") + kServerReason), std::string::npos)
          << row.detail;
    } else {
      EXPECT_EQ(row.detail.find("refused"), std::string::npos) << row.detail;
    }
    // The build's markers are not shown: the script files do not have them.
    EXPECT_EQ(row.detail.find("%R%"), std::string::npos) << row.detail;
    EXPECT_EQ(row.detail.find("%S%"), std::string::npos) << row.detail;
    // The schema user's password is not shown.
    if (row.detail.find("IDENTIFIED BY") != std::string::npos) {
      EXPECT_NE(row.detail.find("IDENTIFIED BY ********"), std::string::npos) << row.detail;
    }
  }
  // The loop above proves nothing about a kind of statement that is not there, so both kinds must
  // have been met.
  EXPECT_GT(dropCount, 0);
  EXPECT_GT(createCount, 0);
  EXPECT_EQ(rejected, 1);
  // Northwind's triggers carry them in the repository.
  EXPECT_FALSE(Column("SELECT Seq FROM tblCommand WHERE idSession = " + Id() + " AND InStr(Command, '%R%D%') > 0").empty());
  // The password is taken from the stored command and not from the report, so the test knows the
  // very text that must not appear.
  const auto passwords = Column("SELECT Command FROM tblCommand WHERE idSession = " + Id() + " AND [Group] = 'USER' AND CmdType = 'Create'");
  ASSERT_FALSE(passwords.empty());
  // "IDENTIFIED BY " is 14 characters long, so the cut begins at the first character of the
  // password and runs to the end of the command.
  const std::string secret = passwords[0].substr(passwords[0].find("IDENTIFIED BY ") + 14);
  // An empty text is found in any string at position 0, so the two searches below need a secret
  // that is not empty.
  ASSERT_FALSE(secret.empty());
  EXPECT_EQ(RenderText(r).find(secret), std::string::npos);
  EXPECT_EQ(RenderHtml(r).find(secret), std::string::npos);
}

TEST_F(NorthwindReportsTest, TablesShowBothNamesTypesAndRows) {
  const Report r = Produce(ReportKind::Tables);
  const Section& sec = r.sections[0];
  const auto tables = Column("SELECT TableName FROM tblTable WHERE idSession = " + Id() + " ORDER BY TableName");
  // Each table makes a group and each of its columns a row. The counts come from separate queries,
  // so a join in the report's own query that lost or doubled rows would show.
  ASSERT_EQ(sec.groups.size(), tables.size());
  EXPECT_EQ(sec.RowCount(), Column("SELECT idColumn FROM tblColumn WHERE idSession = " + Id()).size());
  // "northwind.mdb:  Order Details  ->  NORTHWIND.ORDER_DETAILS   (2155 rows scanned, 2155 moved)", read independently.
  auto rs = Repo().OpenRecordset("SELECT TableName, XandorTableName, NumberOfRows, NumberOfRowsMovedToXandor, d.XandorUser "
                                 "FROM tblTable t INNER JOIN tblDatabase d ON d.idSession = t.idSession AND "
                                 "d.idDatabase = t.idDatabase WHERE t.idSession = " + Id() +
                                 " AND TableName = 'Order Details'",
                                 dao::RecordsetType::Snapshot);
  ASSERT_FALSE(rs->EOF_());
  // The title is put together from the stored values instead of being written out, so the test
  // does not depend on the names the session gave to the schema and the table.
  const std::string title = "northwind.mdb:  Order Details  ->  " + rs->Field(4).AsText() + "." +
                            rs->Field(1).AsText() + "   (" + rs->Field(2).AsText() + " rows scanned, " +
                            rs->Field(3).AsText() + " moved)";
  const auto g = std::find_if(sec.groups.begin(), sec.groups.end(), [&](const Group& x) { return x.name == title; });
  ASSERT_NE(g, sec.groups.end()) << title;
  // Makes sure that the title compared real counts: if nothing had been moved, a report that
  // printed 0 for every table would pass.
  EXPECT_GT(rs->Field(3).AsInt(), 0);
  // Its columns in their order, with both names and types.
  auto cols = Repo().OpenRecordset("SELECT ColumnName, XandorColumnName, XandorDataType, ColumnTypeDesc, ColumnTextSize "
                                   "FROM tblColumn WHERE idSession = " +
                                       Id() + " AND idTable = (SELECT idTable FROM tblTable WHERE idSession = " + Id() +
                                       " AND TableName = 'Order Details') ORDER BY ColumnOrdinalPosition",
                                   dao::RecordsetType::Snapshot);
  size_t i = 0;
  // Repository and report are walked side by side. ASSERT_LT stops before a missing row is read,
  // and the comparison after the loop catches rows the report has too many.
  for (; !cols->EOF_(); cols->MoveNext(), ++i) {
    ASSERT_LT(i, g->rows.size());
    // The number shown counts the columns from 1 in their order, whatever position value is
    // stored.
    EXPECT_EQ(g->rows[i].cells[0].text, std::to_string(i + 1));
    EXPECT_EQ(g->rows[i].cells[1].text, cols->Field(0).AsText());
    // "Text(5)", "Long": a size only where Access declares one.
    const std::string type = cols->Field(3).AsText();
    EXPECT_EQ(g->rows[i].cells[2].text, type == "Text" ? type + "(" + cols->Field(4).AsText() + ")" : type);
    EXPECT_EQ(g->rows[i].cells[3].text, cols->Field(1).AsText());
    // rfind with position 0 gives 0 only when the text begins with the type. What the report
    // writes after the type is left open here.
    EXPECT_EQ(g->rows[i].cells[4].text.rfind(cols->Field(2).AsText(), 0), 0u) << g->rows[i].cells[4].text;
  }
  EXPECT_EQ(i, g->rows.size());
}

TEST_F(NorthwindReportsTest, RelationsShowTablesColumnsAndRules) {
  const Report r = Produce(ReportKind::Relations);
  const Section& sec = r.sections[0];
  EXPECT_EQ(sec.RowCount(), Column("SELECT idRelation FROM tblRelation WHERE idSession = " + Id()).size());
  // Products -> Order Details on ProductID, read independently.
  auto rs = Repo().OpenRecordset(
      "SELECT p.XandorTableName, c.XandorTableName, pc.XandorColumnName, cc.XandorColumnName, r.XandorRelationName, "
      "r.IsEnforced FROM tblRelation r INNER JOIN tblTable p ON p.idSession = r.idSession AND p.idTable = r.ParentTableID "
      "INNER JOIN tblTable c ON c.idSession = r.idSession AND c.idTable = r.ChildTableID "
      "INNER JOIN tblRelationColumn rc ON rc.idSession = r.idSession AND rc.idRelation = r.idRelation "
      "INNER JOIN tblColumn pc ON pc.idSession = r.idSession AND pc.idColumn = rc.idParentColumn "
      "INNER JOIN tblColumn cc ON cc.idSession = r.idSession AND cc.idColumn = rc.idChildColumn "
      "WHERE r.idSession = " + Id() + " AND p.TableName = 'Products' AND c.TableName = 'Order Details'",
      dao::RecordsetType::Snapshot);
  ASSERT_FALSE(rs->EOF_());
  // Each side of the relation is shown as the server's table name with its column in parentheses.
  // The child below is built the same way.
  const std::string parent = rs->Field(0).AsText() + " (" + rs->Field(2).AsText() + ")";
  const std::string child = rs->Field(1).AsText() + " (" + rs->Field(3).AsText() + ")";
  const auto& rows = sec.groups.at(0).rows;
  // The row is found by the relation's server name in the second cell, so the order of the
  // relations does not matter to the test.
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& x) { return x.cells[1].text == rs->Field(4).AsText(); });
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(row->cells[2].text, parent);
  EXPECT_EQ(row->cells[3].text, child);
  // Only the beginning is compared, because the rules of the relation may follow in the same cell.
  EXPECT_EQ(row->cells[4].text.rfind(rs->Field(5).AsBool() ? "enforced" : "not enforced", 0), 0u) << row->cells[4].text;
  // The fake server took every relation's statement.
  EXPECT_EQ(row->cells[5].text, rs->Field(5).AsBool() ? "created" : "no key: not enforced");
  // A relation that the server took has nothing to explain, so the space under its row stays
  // empty.
  EXPECT_EQ(row->detail, "");
}

TEST_F(NorthwindReportsTest, SummaryCountsStatementsAndRowsWithBars) {
  const Report r = Produce(ReportKind::Summary);
  // Finds a section by its heading, so the test does not depend on the order of sections. A
  // missing heading throws and so fails the test with its name. The reference given back points
  // into r, which has to stay alive while it is used.
  auto section = [&](const std::string& heading) -> const Section& {
    for (const auto& s : r.sections)
      if (s.heading == heading) return s;
    throw std::runtime_error("no section " + heading);
  };
  // The refused index shows in its group.
  const Section& statements = section("Statements by group");
  int rejected = 0;
  for (const auto& row : statements.groups.at(0).rows) {
    std::string g = row.cells[0].text;
    for (auto& c : g) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (g == "INDEX" && row.cells[1].text == "Create") {
      EXPECT_EQ(row.cells[5].text, "1");
    }
    // The refusals are added up over all rows. Together with the check on the index row this shows
    // that the one refusal is counted in that group and in no other.
    rejected += std::stoi(row.cells[5].text);
  }
  EXPECT_EQ(rejected, 1);
  // Rows moved against scanned, per table, with full bars: everything arrived.
  const Section& rows = section("Rows moved per table");
  // Sorted as the report sorts its rows, by database and table, because the loop below compares
  // the two by position.
  const auto scanned = Column("SELECT NumberOfRows FROM tblTable WHERE idSession = " + Id() + " ORDER BY idDatabase, idTable");
  ASSERT_EQ(rows.RowCount(), scanned.size());
  for (size_t i = 0; i < scanned.size(); ++i) {
    const Row& row = rows.groups[0].rows[i];
    EXPECT_EQ(row.cells[2].text, scanned[i]);
    EXPECT_EQ(row.cells[3].text, scanned[i]);
    // The fraction sets the length of the bar and the text is what stands beside it. Both are
    // checked, as one could be right without the other. A table with no rows would be held to the
    // same full bar.
    EXPECT_DOUBLE_EQ(row.cells[4].fraction, 1.0);
    EXPECT_EQ(row.cells[4].text, "100%");
    EXPECT_EQ(row.cells[5].text, "complete");
  }
  EXPECT_NE(r.facts.end(), std::find(r.facts.begin(), r.facts.end(), std::make_pair(std::string("Session"), std::string("NW reports"))));
}

TEST_F(NorthwindReportsTest, AShortTableShowsAShortBar) {
  // Half the rows of Shippers lost, as a failed movement leaves them.
  const auto before = Column("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE idSession = " + Id() + " AND TableName = 'Shippers'");
  ASSERT_EQ(before.size(), 1u);
  // Changes the shared repository and not a copy. The report has to be produced between this
  // statement and the one that puts the old count back.
  Repo().Execute("UPDATE tblTable SET NumberOfRowsMovedToXandor = NumberOfRows / 2 WHERE idSession = " + Id() +
                 " AND TableName = 'Shippers'");
  const Report r = Produce(ReportKind::Summary);
  // The count is restored before the first assertion on the report, because an ASSERT that fails
  // leaves the test at once and would leave the short count to the tests that follow.
  Repo().Execute("UPDATE tblTable SET NumberOfRowsMovedToXandor = " + before[0] + " WHERE idSession = " + Id() +
                 " AND TableName = 'Shippers'");
  const Section* rows = nullptr;
  for (const auto& s : r.sections)
    if (s.heading == "Rows moved per table") rows = &s;
  ASSERT_NE(rows, nullptr);
  const auto& all = rows->groups[0].rows;
  const auto row = std::find_if(all.begin(), all.end(), [](const Row& x) { return x.cells[0].text == "Shippers"; });
  ASSERT_NE(row, all.end());
  const double scanned = std::stod(row->cells[2].text), moved = std::stod(row->cells[3].text);
  // Half of an odd count is expected to be rounded down. With 3 rows scanned 1 counts as moved,
  // and the bar's fraction is one third.
  EXPECT_EQ(moved, std::floor(scanned / 2));
  EXPECT_NEAR(row->cells[4].fraction, moved / scanned, 1e-9);
  EXPECT_EQ(row->cells[5].text, "SHORT");
  // This is the colour of a bar that falls short of its whole. ReportBarsTest below checks that a
  // bar which merely shows a share does not get it.
  EXPECT_NE(RenderHtml(r).find("#c0392b"), std::string::npos);
}

// Inherits the build of Northwind and adds a pair of report and format as the parameter, so that
// one test body covers every pairing of the two lists below.
class NorthwindFormatsTest : public NorthwindReportsTest,
                             public ::testing::WithParamInterface<std::tuple<ReportKind, OutputFormat>> {};

TEST_P(NorthwindFormatsTest, EachReportInEachFormatCarriesItsContent) {
  const auto [kind, format] = GetParam();
  if (format == OutputFormat::Pdf && !HavePdfToText()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  const std::string words = Words(kind, format);
  const ReportEntry& e = EntryOf(kind);
  // What a report must contain is collected from the repository, from its definition and from the
  // server's reason, never from the produced report. These first words are expected in all of
  // them.
  std::vector<std::string> expected = {"NW reports", "northwind.mdb"};
  expected.push_back(LoadReportDefinition(DefinitionPath(e, kDefinitions)).title);
  switch (kind) {
    case ReportKind::Log: expected.push_back(kServerReason); expected.push_back("SCHEMA MOVER"); break;
    case ReportKind::Scripts: {
      // The objects of the statements that create tables stand for the whole list: each of their
      // names has to be found in the report.
      const auto objects = Column("SELECT ObjectName FROM tblCommand WHERE idSession = " + Id() + " AND [Group] = 'TABLE' AND CmdType = 'Create'");
      expected.insert(expected.end(), objects.begin(), objects.end());
      expected.push_back("REJECTED");
      expected.push_back(kServerReason);
      break;
    }
    case ReportKind::Tables:
    case ReportKind::Summary: {
      const auto names = Column("SELECT XandorTableName FROM tblTable WHERE idSession = " + Id());
      expected.insert(expected.end(), names.begin(), names.end());
      break;
    }
    case ReportKind::Queries:
      // Views of saved queries are made for PostgreSQL only.
      expected.push_back("The session has no saved queries");
      break;
    case ReportKind::Relations: {
      const auto names = Column("SELECT XandorRelationName FROM tblRelation WHERE idSession = " + Id());
      expected.insert(expected.end(), names.begin(), names.end());
      break;
    }
    case ReportKind::Overview:
      expected.push_back(kServerReason);
      expected.push_back("SQL Scripts report");
      break;
  }
  // A long name may wrap in a narrow column: its characters in order count.
  const auto squeeze = [](const std::string& s) { return std::regex_replace(s, std::regex(R"(\s+)"), ""); };
  // Both sides lose all their blanks before they are compared, so "ORDER_ DETAILS", broken in a
  // narrow column, still matches "ORDER_DETAILS". EXPECT lets the loop name every missing word in
  // one run.
  for (const auto& w : expected)
    EXPECT_NE(squeeze(words).find(squeeze(w)), std::string::npos) << "'" << w << "' missing";
  if (format == OutputFormat::Pdf) {
    // Takes the page count out of the footer: a text with "Page 1 of 12" becomes "12". The pattern
    // must match the whole text for this, which works because Words has already turned its line
    // breaks into blanks. Without a match the text comes back unchanged, which the next line reads
    // as missing page numbers.
    const std::string pages = std::regex_replace(words, std::regex(R"(.*Page 1 of (\d+).*)"), "$1");
    ASSERT_NE(pages, words) << "no page numbers";
    // The last page has to carry the same total, for instance "Page 12 of 12".
    EXPECT_NE(words.find("Page " + pages + " of " + pages), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, NorthwindFormatsTest,
    ::testing::Combine(::testing::Values(ReportKind::Log, ReportKind::Scripts, ReportKind::Tables, ReportKind::Relations,
                                         ReportKind::Queries, ReportKind::Summary, ReportKind::Overview),
                       ::testing::Values(OutputFormat::Text, OutputFormat::Html, OutputFormat::Pdf)),
    [](const auto& info) {
      // The words make test names such as "overview_pdf". GoogleTest allows just letters, digits
      // and underscores in them and needs each to be unique, so a new report or format word has to
      // keep to that.
      return std::string(EntryOf(std::get<0>(info.param)).word) + "_" + FormatWord(std::get<1>(info.param));
    });

TEST_F(NorthwindReportsTest, ASessionThatIsNotThereIsRefused) {
  const ReportEntry& e = EntryOf(ReportKind::Log);
  EXPECT_EQ(NumberOf([&] {
              // The session number is one that this small repository does not reach. The error is
              // expected to be the numbered message and not a report with nothing in it.
              ProduceReport(LoadReportDefinition(DefinitionPath(e, kDefinitions)), e.selection, Repo(), 9999);
            }),
            MessageErrorNumber(827));
}

TEST_F(NorthwindReportsTest, AQueryTheRepositoryRefusesNamesItsSection) {
  // The definition itself is well formed: that a table does not exist is found out when the query
  // runs. So parsing stands outside the try block, and the error expected is the one from
  // ProduceReport.
  const ReportDefinition d = ParseReportDefinition(
      "title T\nsection Broken part\nquery SELECT [Seq] FROM [tblCommand], [tblNope] WHERE {selection}\ncolumn A | A | 10\n", "x.rpt");
  try {
    ProduceReport(d, "{tblCommand.idSession} = ", Repo(), session_->SessionID());
    FAIL() << "produced";
  } catch (const ReportError& err) {
    EXPECT_EQ(err.number(), kReportBadDefinition);
    EXPECT_NE(err.info().Description.find("Broken part"), std::string::npos) << err.info().Description;
  }
}

// A query's fields are known when it runs: one the section names and the
// query does not give is refused, even when no row comes back.
TEST_F(NorthwindReportsTest, AFieldTheQueryLacksIsRefusedWhenItRuns) {
  // The verdict's field is given only where a verdict is read, and the
  // field it reads the table from must be the query's.
  struct Case {
    // The lines added to the definition and the field the error has to name. With a verdict line
    // the Verification note is accepted, and the field missing is then IdTable, which the query
    // would have to give.
    std::string lines, field;
  } cases[] = {
      {"column Text | Command | 80\n", "Command"},
      {"group Seq | Verification\n", "Verification"},
      {"group Seq | Verification\nverdict IdTable\n", "IdTable"},
  };
  // Each case runs twice, the second time with a condition that no row meets. The refusal must
  // come from the fields of the result and not from reading a row, so that an empty table does not
  // hide a mistake in a definition.
  for (const auto& c : cases)
    for (const char* condition : {"", " AND 1 = 0"}) {
      SCOPED_TRACE(c.lines + condition);
      const ReportDefinition d = ParseReportDefinition(
          std::string("title T\nsection Statements\nquery SELECT [Seq] AS [Seq] FROM [tblCommand] WHERE {selection}") +
              condition + "\ncolumn No. | Seq | 10\n" + c.lines,
          "x.rpt");
      try {
        ProduceReport(d, "{tblCommand.idSession} = ", Repo(), session_->SessionID());
        ADD_FAILURE() << "produced";
      } catch (const ReportError& err) {
        EXPECT_EQ(err.number(), kReportBadDefinition);
        EXPECT_NE(err.info().Description.find("Statements"), std::string::npos) << err.info().Description;
        EXPECT_NE(err.info().Description.find("names the field '" + c.field + "', which its query does not give"),
                  std::string::npos)
            << err.info().Description;
      }
    }
}

// The summary says what the last verification found, kept in the
// repository: "verified" only for a table it found equal, a difference
// with its words and never "complete" beside it.
TEST_F(NorthwindReportsTest, SummaryShowsTheVerdictsKeptInTheRepository) {
  // The verdicts are written by table id, which the scan gave out. at(0) throws for a table that
  // is not there, so a misspelt name fails the test instead of reading past the end.
  auto idOf = [&](const char* table) {
    return std::stoi(Column("SELECT idTable FROM tblTable WHERE idSession = " + Id() + " AND TableName = '" + table +
                            "'").at(0));
  };
  const std::string difference = "the row EmployeeID=1 is missing on the server (rows: Access 9, server 8)";
  // Orders is written as equal and Employees as different, with its words and the row counts of
  // both sides. The other tables get no verdict, which is a third state the report has to show.
  repository::WriteVerification(Repo(), session_->SessionID(),
                                {{idOf("Orders"), true, "", 830, 830, ""},
                                 {idOf("Employees"), false, difference, 9, 8, ""}},
                                "2027-01-03T09:14:15Z");
  const Report r = Produce(ReportKind::Summary);
  const std::string text = RenderText(r);
  // The verdicts are deleted once the report and its text are made, so that the tests after this
  // one find the session without them. The checks below work on r and text alone.
  repository::DeleteVerification(Repo(), session_->SessionID());
  // The pointers lead into r, so r must neither change nor go away while the map is in use.
  std::map<std::string, const Row*> byTable;
  std::map<std::string, std::string> totals;
  for (const auto& sec : r.sections) {
    if (sec.heading == "Rows moved per table")
      for (const auto& g : sec.groups)
        for (const auto& row : g.rows) byTable[row.cells[0].text] = &row;
    if (sec.heading == "In brief")
      for (const auto& row : sec.groups.at(0).rows) totals[row.cells[0].text] = row.cells[1].text;
  }
  const size_t tables = Column("SELECT idTable FROM tblTable WHERE idSession = " + Id()).size();
  ASSERT_EQ(byTable.size(), tables);
  // The number of seconds in the expected detail is the same moment as the time written with the
  // verdicts. It goes through Produced, as the report's own times do, so the expectation does not
  // fix how a time is spelt or in which zone.
  struct Case {
    const char* table;
    const char* status;
    std::string detail;
  } cases[] = {
      {"Orders", "verified", ""},
      {"Employees", "DIFFERS", "Verification on " + Produced(std::chrono::system_clock::from_time_t(1798967655)) +
                                   " found a difference: " + difference},
      {"Customers", "complete", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    ASSERT_EQ(byTable.count(c.table), 1u);
    EXPECT_EQ(byTable[c.table]->cells[5].text, c.status);
    EXPECT_EQ(byTable[c.table]->detail, c.detail);
  }
  EXPECT_EQ(totals["Tables verified"], "1");
  EXPECT_EQ(totals["Tables whose values differ"], "1");
  // Two tables were given a verdict, one equal and one different, and all the others count as not
  // verified. With 8 tables that would be 6.
  EXPECT_EQ(totals["Tables chosen but not verified"], std::to_string(tables - 2));
  // The dot does not match a line break, so this looks at single lines of the text report: no line
  // may have Employees followed by "complete".
  EXPECT_FALSE(std::regex_search(text, std::regex(R"(Employees .*complete)"))) << text;
  // Without verdicts no table is called verified.
  for (const auto& sec : Produce(ReportKind::Summary).sections)
    for (const auto& g : sec.groups)
      for (const auto& row : g.rows)
        for (const auto& cell : row.cells) EXPECT_NE(cell.text, "verified") << sec.heading;
}

// The Tables report says under each table what the last verification
// found, read from the repository; one made before verdicts were kept,
// without their table, still gives the report.
TEST_F(NorthwindReportsTest, TablesSayWhatTheLastVerificationFound) {
  auto idOf = [&](const char* table) {
    return std::stoi(Column("SELECT idTable FROM tblTable WHERE idSession = " + Id() + " AND TableName = '" + table +
                            "'").at(0));
  };
  // Produces the Tables report and maps each Access table name to the note under its group. It is
  // called before and after the verdicts are written, to compare the two states.
  auto notes = [&] {
    std::map<std::string, std::string> out;
    const Report r = Produce(ReportKind::Tables);
    // The name is cut out of the group's title between ":  " and "  ->". In "northwind.mdb:
    // Orders  ->  ..." these stand at 13 and 22, so the cut starts at 16 and is 22 - 13 - 3 = 6
    // characters long: "Orders".
    for (const auto& g : r.sections.at(0).groups)
      out[g.name.substr(g.name.find(":  ") + 3, g.name.find("  ->") - g.name.find(":  ") - 3)] = g.note;
    return out;
  };
  // Brings the repository to the state without the table. Whether the table is there depends on
  // which tests ran before, so this asks first. The verdicts below are then written with no table
  // in place.
  if (repository::HasTable(Repo(), repository::kVerificationTable))
    Repo().Execute("DROP TABLE [tblVerification]", dao::dbFailOnError);
  const auto before = notes();
  // Without the table the report must still list all tables, each with a note, and must not fail
  // or come out empty.
  ASSERT_EQ(before.size(), Column("SELECT idTable FROM tblTable WHERE idSession = " + Id()).size());
  for (const auto& [table, note] : before) EXPECT_EQ(note, "Verification: not verified") << table;

  const std::string difference = "the row OrderID=10300 differs in Freight (Access 17.68, server 17.6)";
  repository::WriteVerification(Repo(), session_->SessionID(),
                                {{idOf("Customers"), true, "", 91, 91, ""},
                                 {idOf("Orders"), false, difference, 830, 830, ""}},
                                "2027-01-03T09:14:15Z");
  // The notes and the three written reports are all made before the verdicts are deleted below,
  // since each of them reads the repository when it is produced.
  const auto after = notes();
  const std::string text = Words(ReportKind::Tables, OutputFormat::Text);
  const std::string html = Words(ReportKind::Tables, OutputFormat::Html);
  // Stays empty where pdftotext is not installed. The PDF check in the loop is then left out, and
  // the text and HTML checks still run.
  const std::string pdf = HavePdfToText() ? Words(ReportKind::Tables, OutputFormat::Pdf) : std::string();
  repository::DeleteVerification(Repo(), session_->SessionID());
  const std::string when = Produced(std::chrono::system_clock::from_time_t(1798967655));
  struct Case {
    const char* table;
    std::string note;
  } cases[] = {
      {"Customers", "Verification: verified on " + when},
      {"Orders", "Verification: DIFFERS (verified on " + when + "): " + difference},
      {"Employees", "Verification: not verified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    ASSERT_EQ(after.count(c.table), 1u);
    EXPECT_EQ(after.at(c.table), c.note);
    // Words gives flattened text, so the note is flattened as well. A note that the layout broke
    // over two lines is still found as one.
    EXPECT_NE(text.find(Flat(c.note)), std::string::npos);
    EXPECT_NE(html.find(Flat(c.note)), std::string::npos);
    if (!pdf.empty()) {
      EXPECT_NE(pdf.find(Flat(c.note)), std::string::npos) << pdf.substr(0, 2000);
    }
  }
}

// The queue spells groups as its generators did ("INDEX", "Table"); the
// summary spells each one way.
TEST_F(NorthwindReportsTest, SummarySpellsEachGroupOneWay) {
  const auto queued = Column("SELECT DISTINCT [Group] FROM tblCommand WHERE idSession = " + Id());
  // A precondition of the test: if the queue no longer held the capital spelling, there would be
  // nothing to respell and the checks below would pass without showing anything.
  ASSERT_NE(std::find(queued.begin(), queued.end(), "INDEX"), queued.end()) << "the queue spells INDEX otherwise now";
  const Report r = Produce(ReportKind::Summary);
  std::vector<std::string> shown;
  for (const auto& sec : r.sections)
    if (sec.heading == "Statements by group")
      for (const auto& row : sec.groups.at(0).rows) shown.push_back(row.cells[0].text);
  // The loop after this passes on an empty list, so a heading that was renamed or lost has to be
  // caught here.
  ASSERT_FALSE(shown.empty());
  const std::vector<std::string> words = {"Tablespace", "User", "Function", "Table", "Index",
                                          "Relation", "SeqCheckDefault", "View"};
  for (const auto& g : shown) EXPECT_NE(std::find(words.begin(), words.end(), g), words.end()) << g;
}

// The one page for a manager: what moved as bars, the refused index with
// the server's words, and what to do about it.
TEST_F(NorthwindReportsTest, OverviewSaysWhatMovedWhatDidNotAndWhatToDo) {
  const Report r = Produce(ReportKind::Overview);
  // The sections are taken by position from here on: the brief facts, what moved, what did not
  // move, and what to do. A section put in between would shift them all.
  ASSERT_EQ(r.sections.size(), 4u);
  std::map<std::string, std::string> glance;
  for (const auto& row : r.sections[0].groups.at(0).rows) glance[row.cells[0].text] = row.cells[1].text;
  // The total beside the refusals counts the statements that were sent, not all that were
  // generated, so the query asks for SentToXandor.
  const auto sent = Column("SELECT Seq FROM tblCommand WHERE idSession = " + Id() + " AND SentToXandor <> 0");
  EXPECT_EQ(glance["The migration"], "needs attention: see below");
  EXPECT_EQ(glance["Statements the server refused"], "1 of " + std::to_string(sent.size()) + " sent");
  const Section& moved = r.sections[1];
  // This section has one row for each database, not one for each table, and the session has a
  // single database.
  ASSERT_EQ(moved.RowCount(), 1u);
  const Row& db = moved.groups[0].rows[0];
  EXPECT_EQ(db.cells[0].text, "northwind.mdb");
  // The fake server took every row.
  EXPECT_DOUBLE_EQ(db.cells[1].fraction, 1.0);
  EXPECT_DOUBLE_EQ(db.cells[2].fraction, 1.0);
  // The rows of all tables are added up here and compared with the count shown for the database,
  // which appears once as moved and once as the total.
  int64_t rows = 0;
  for (const auto& n : Column("SELECT NumberOfRows FROM tblTable WHERE idSession = " + Id())) rows += std::stoll(n);
  EXPECT_EQ(db.cells[3].text, std::to_string(rows) + " of " + std::to_string(rows));

  const Section& notDone = r.sections[2];
  ASSERT_EQ(notDone.RowCount(), 1u) << RenderText(r);
  const Row& refused = notDone.groups[0].rows[0];
  EXPECT_EQ(refused.cells[0].text, "Statement refused");
  // The statement has to come first in the cell. The server's reason may stand anywhere after it.
  EXPECT_EQ(refused.cells[2].text.rfind(kRefusedIndex, 0), 0u) << refused.cells[2].text;
  EXPECT_NE(refused.cells[2].text.find(kServerReason), std::string::npos) << refused.cells[2].text;

  const Section& todo = r.sections[3];
  ASSERT_EQ(todo.RowCount(), 1u) << RenderText(r);
  // What to do is a numbered list. One problem gives one step, which sends the reader to the
  // report that has the full statement.
  EXPECT_EQ(todo.groups[0].rows[0].cells[0].text, "1");
  EXPECT_NE(todo.groups[0].rows[0].cells[1].text.find("SQL Scripts report"), std::string::npos);
}

TEST_F(NorthwindReportsTest, OverviewIsOnePageWithItsTextSelectable) {
  if (!HavePdfToText() || std::system("command -v pdfinfo >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils) are not installed";
  // Words also leaves the PDF in the temporary folder as out-overview.pdf. The pdfinfo call below
  // reads that file, so this line has to run first.
  const std::string words = Words(ReportKind::Overview, OutputFormat::Pdf);
  for (const char* w : {"Migration Overview", "What moved", "What did not", "What to do", "Page 1 of 1"})
    EXPECT_NE(words.find(w), std::string::npos) << w << " in " << words;
  EXPECT_NE(words.find(Flat(kServerReason)), std::string::npos) << words;
  const std::string info = Shell("pdfinfo '" + dir_ + "/out-overview.pdf'");
  // The line end in the pattern belongs to the check: without it "Pages: 12" would match as well,
  // by its first digit.
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;
}

// Generated and not built: the overview says so, and how to build it,
// instead of calling it complete.
TEST_F(NorthwindReportsTest, OverviewOfASessionNotBuiltSaysHowToBuildIt) {
  // A second session in the shared repository has its own id, so its rows do not show in reports
  // of the suite's session. The build is left out on purpose: scripts that were generated and
  // never sent are the state this test needs.
  auto s = ds_->NewSession();
  s->CreateSession("NW not built");
  s->OpenSession("NW not built");
  s->AddApplicationDatabase(kNorthwind);
  s->Scan();
  s->GenerateDDLScripts();
  const ReportEntry& e = EntryOf(ReportKind::Overview);
  const Report r =
      ProduceReport(LoadReportDefinition(DefinitionPath(e, kDefinitions)), e.selection, Repo(), s->SessionID());
  ASSERT_EQ(r.sections.size(), 4u);
  const auto& glance = r.sections[0].groups.at(0).rows;
  ASSERT_FALSE(glance.empty());
  EXPECT_EQ(glance[0].cells[1].text, "is not built: see below");
  const auto& notDone = r.sections[2].groups.at(0).rows;
  // The many statements that were not sent make one line together and not one each.
  ASSERT_EQ(notDone.size(), 1u) << RenderText(r);
  EXPECT_EQ(notDone[0].cells[0].text, "Not built");
  const auto& todo = r.sections[3].groups.at(0).rows;
  ASSERT_EQ(todo.size(), 1u) << RenderText(r);
  // Only the start of the command is fixed, up to the server option. The session's name is in
  // quotes because it contains blanks.
  EXPECT_EQ(todo[0].cells[1].text.rfind("Build it on the server: dbshift build 'NW not built' --server ", 0), 0u)
      << todo[0].cells[1].text;
}

// Many refusals still make one page: a handful are named, the rest counted.
TEST_F(NorthwindReportsTest, OverviewOfManyRefusalsStaysOnOnePage) {
  if (!HavePdfToText() || std::system("command -v pdfinfo >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils) are not installed";
  auto s = ds_->NewSession();
  s->CreateSession("NW many refused");
  s->OpenSession("NW many refused");
  s->AddApplicationDatabase(kNorthwind);
  s->Scan();
  s->GenerateDDLScripts();
  testing::FakeServer fake;
  fake.AddAccount("SYSTEM", "manager");
  fake.refuse = [](const std::string& sql) -> std::optional<std::string> {
    // Every statement that begins with CREATE INDEX is refused here, unlike in the shared build,
    // where a single one is.
    if (sql.rfind("CREATE INDEX", 0) == 0) return kServerReason;
    return std::nullopt;
  };
  s->BuildSchemaAndMoveDataToServer("XANDOR", "SYSTEM", "manager");
  // Sent and not accepted is what counts as refused. Statements that never went out must not be
  // mixed in, as they have no answer from the server.
  const auto refused = Column("SELECT Seq FROM tblCommand WHERE idSession = " + std::to_string(s->SessionID()) +
                              " AND SentToXandor <> 0 AND AcceptedByXandor = 0");
  // The section shows at most eight rows, so more than eight refusals are needed for the rest to
  // be gathered into a last line.
  ASSERT_GT(refused.size(), 8u);
  const ReportEntry& e = EntryOf(ReportKind::Overview);
  const Report r =
      ProduceReport(LoadReportDefinition(DefinitionPath(e, kDefinitions)), e.selection, Repo(), s->SessionID());
  const Section& notDone = r.sections.at(2);
  ASSERT_EQ(notDone.heading, "What did not");
  ASSERT_EQ(notDone.RowCount(), 8u);
  const Row& last = notDone.groups[0].rows.back();
  EXPECT_EQ(last.cells[0].text, "And more");
  // Seven refusals are named and the eighth row counts the others: 20 refusals would give "13
  // problems".
  EXPECT_EQ(last.cells[1].text, std::to_string(refused.size() - 7) + " problems");
  const std::string path = dir_ + "/many.pdf";
  {
    OffscreenGui gui;
    WriteReport(r, path, OutputFormat::Pdf, true);
  }
  const std::string info = Shell("pdfinfo '" + path + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;
}

// ---- writing files ----

TEST_F(NorthwindReportsTest, WritingAFileRefusesOverwritesAndBadNames) {
  const Report r = Produce(ReportKind::Relations);
  const std::string folder = dir_ + "/out";
  fs::create_directories(folder);
  const std::string existing = folder + "/kept.txt";
  // The stream is a temporary, destroyed at the end of this statement, so the text is written and
  // the file closed before WriteReport looks at it.
  std::ofstream(existing) << "the user's own file";
  try {
    WriteReport(r, existing, OutputFormat::Text, false);
    FAIL() << "overwritten";
  } catch (const ReportError& e) {
    EXPECT_EQ(e.number(), kReportFileExists);
    EXPECT_EQ(e.info().Description, "File already exists :'" + existing + "'");
  }
  // An error alone would not show that the file was left alone. It could have been emptied before
  // the error was thrown.
  EXPECT_EQ(Read(existing), "the user's own file");
  // Asked for, it is replaced whole.
  WriteReport(r, existing, OutputFormat::Text, true);
  // The whole content is compared, so nothing of the former text may be left before or after the
  // report.
  EXPECT_EQ(Read(existing), RenderText(r));

  const std::string missingFolder = folder + "/no/such/folder/r.txt";
  try {
    WriteReport(r, missingFolder, OutputFormat::Text, false);
    FAIL() << "written";
  } catch (const ReportError& e) {
    EXPECT_EQ(e.number(), kReportCannotCreate);
    EXPECT_EQ(e.info().Description.rfind("File could not be created :'" + missingFolder + "'", 0), 0u)
        << e.info().Description;
  }
  // Overwriting is allowed here, so that each of these is refused for its name and not because
  // something exists there: nothing at all, a folder, a folder with a slash, and a path that ends
  // in two dots.
  for (const std::string& bad : {std::string(), folder, folder + "/", folder + "/.."})
    EXPECT_EQ(NumberOf([&] { WriteReport(r, bad, OutputFormat::Text, true); }), kReportInvalidName) << bad;
  // Nothing half-written is left behind.
  std::vector<std::string> left;
  // Lists what the successful write and the refused ones have left. A temporary file that was not
  // removed would stand beside kept.txt.
  for (const auto& f : fs::directory_iterator(folder)) left.push_back(f.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"kept.txt"});
}

// A report may hold server names and refused rows: the owner's only,
// whatever the umask, also where it replaces a file others could read.
TEST_F(NorthwindReportsTest, AReportFileIsTheOwnersOnly) {
  const Report r = Produce(ReportKind::Summary);
  const std::string folder = dir_ + "/modes";
  fs::create_directories(folder);
  // Under this mask a file made in the ordinary way comes out as 0644, readable by others. The
  // 0600 expected below therefore has to come from WriteReport. The mask belongs to the whole
  // process and is put back at the end.
  const mode_t before = ::umask(022);
  const std::string older = folder + "/older.html";
  std::ofstream(older) << "an older report";
  ::chmod(older.c_str(), 0644);
  for (const auto& [path, format, overwrite] :
       {std::tuple{folder + "/new.txt", OutputFormat::Text, false}, std::tuple{folder + "/new.html", OutputFormat::Html, false},
        std::tuple{older, OutputFormat::Html, true}}) {
    SCOPED_TRACE(path);
    WriteReport(r, path, format, overwrite);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 keeps the permission bits with the set-id and sticky bits, and drops the bits
    // for the type of file that stat puts into the same number.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  ::umask(before);
}

TEST_F(NorthwindReportsTest, AFolderThatCannotBeWrittenIsCannotCreate) {
  // Permission bits do not stop root, so the write would succeed and the test would fail for no
  // fault of the program.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  const std::string folder = dir_ + "/readonly";
  fs::create_directories(folder);
  chmod(folder.c_str(), 0555);
  // NumberOf turns the error into a number, so the next line still runs and gives the folder its
  // write permission back. With that, whatever is in it can be removed when the suite ends.
  const int n = NumberOf([&] { WriteReport(Produce(ReportKind::Log), folder + "/r.html", OutputFormat::Html, false); });
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(n, kReportCannotCreate);
}

}  // namespace
}  // namespace dbshift::reports

namespace {

// A bar that shows a share of a whole is drawn in the bar's colour; one
// short of its whole, in the colour of a shortfall.
// A heading is never the last thing on a page, its rows on the next:
// sections of 1 to 30 rows put headings at every height of a page.
TEST(ReportPagesTest, NoPageEndsWithAHeading) {
  using namespace dbshift::reports;
  // HavePdfToText and Shell are in the unnamed namespace inside dbshift::reports. The using
  // directive above makes them visible here too.
  if (!HavePdfToText()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  // The report is put together by hand, with no definition and no repository, so the number of
  // rows under each heading is exactly what the loop says.
  Report r;
  r.title = "Pages";
  r.session = "s";
  for (int n = 1; n <= 30; ++n) {
    Section s;
    s.heading = "Section " + std::to_string(n);
    ColumnDef c;
    c.heading = "Value";
    c.field = "V";
    c.width = 50;
    s.columns = {c};
    Group g;
    // Every third section has a named group, so that a heading with a group's name below it is
    // tried as well as one directly above its table.
    if (n % 3 == 0) g.name = "Group " + std::to_string(n);
    // Each row is a single cell with its section and number, such as "row 4.2", and an empty
    // detail. The 30 sections have 465 rows in all, which makes many page breaks.
    for (int i = 1; i <= n; ++i) g.rows.push_back(Row{{Cell{"row " + std::to_string(n) + "." + std::to_string(i)}}, {}});
    s.groups.push_back(g);
    r.sections.push_back(s);
  }
  char dir[] = "/tmp/report_pages_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/pages.pdf";
  {
    OffscreenGui gui;
    WriteReport(r, path, OutputFormat::Pdf, false);
  }
  const std::string info = Shell("pdfinfo '" + path + "'");
  // The match keeps positions inside info and no copy, so info has to stay alive while m is read.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) << info;
  const int pages = std::stoi(m[1].str());
  // With few pages there would be few breaks, and a heading could miss the foot of a page by luck.
  ASSERT_GT(pages, 5);
  int headings = 0;
  // The last page is left out, since what it ends with is the end of the report and not a break.
  // Options -f and -l with the same number give the text of one page.
  for (int p = 1; p < pages; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    std::istringstream lines(Shell("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" + path + "' -"));
    std::string last;
    for (std::string l; std::getline(lines, l);) {
      // Takes off the blanks at both ends and the form feed that pdftotext puts at the end of a
      // page. Otherwise a line with nothing but a form feed would count as the last one.
      l = std::regex_replace(l, std::regex(R"(^\s+|\s+$|\f)"), "");
      // The footer: the report's name and the page number.
      if (l.empty() || l == "Pages - s" || l.rfind("Page ", 0) == 0) continue;
      last = l;
      // The comparison adds 1 for a section heading and 0 for any other line.
      headings += l.rfind("Section ", 0) == 0;
    }
    // Three kinds of line may not end a page: a section's heading, a group's name, and the header
    // of a table, which here is the word Value.
    EXPECT_EQ(last.rfind("Section ", 0), std::string::npos) << last;
    EXPECT_EQ(last.rfind("Group ", 0), std::string::npos) << last;
    EXPECT_NE(last, "Value") << "a table's header ends the page";
  }
  // If no heading was recognised in the text, the checks in the loop could not have failed, so at
  // least one must have been seen.
  EXPECT_GT(headings, 0);
  fs::remove_all(dir);
}

TEST(ReportBarsTest, ASharePartIsNoShortfall) {
  using namespace dbshift::reports;
  // The same bar of 40% is drawn twice and differs in the share flag alone, so a difference in
  // colour can come from nothing else.
  for (bool share : {true, false}) {
    Report r;
    r.title = "Bars";
    Section s;
    s.heading = "Shares";
    ColumnDef what;
    what.heading = "What";
    what.width = 40;
    ColumnDef bar;
    bar.heading = "Share";
    bar.width = 60;
    // A column is drawn as bars when it names what they are measured against. The renderer gets
    // the finished fraction in the cell, so no such field has to exist in this report.
    bar.barOf = "whole";
    s.columns = {what, bar};
    Cell c;
    c.text = "40%";
    c.fraction = 0.4;
    c.share = share;
    s.groups.push_back(Group{"", {Row{{Cell{"part"}, c}, {}}}});
    r.sections.push_back(s);
    const std::string html = RenderHtml(r);
    // Each colour is checked both ways. With share set the bar's own colour appears and the
    // shortfall's does not; without it, at 0.4 of the whole, it is the reverse.
    EXPECT_EQ(html.find("#c0392b") != std::string::npos, !share) << share;
    EXPECT_EQ(html.find("#3d6fb4") != std::string::npos, share) << share;
    // The length comes from the fraction, 0.4 giving 40%, and is the same in both runs.
    EXPECT_NE(html.find("width=\"40%\""), std::string::npos);
  }
}

}  // namespace
