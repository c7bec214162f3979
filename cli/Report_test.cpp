// dbshift report and migrate --report, run as the program: a Northwind
// session written as scripts, its reports on standard output and in files,
// and the refusals.
#include <gtest/gtest.h>

#include <regex>

#include "cli/MigrateTestSupport.h"

namespace {

using namespace dbshift::testing_support;

bool HavePdfToText() { return std::system("command -v pdftotext >/dev/null 2>&1") == 0; }

class ReportCommandTest : public MigrateTest {
 protected:
  void SetUp() override {
    MigrateTest::SetUp();
    if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
    Outcome m = Dbshift("migrate '" + Northwind() + "' --session nw --scripts sql --quiet");
    ASSERT_EQ(m.status, 3) << m.err;  // its note on Update Cascade
  }
};

TEST_F(ReportCommandTest, EachReportOnStandardOutput) {
  struct Case {
    const char* kind;
    const char* title;
    const char* content;
  } cases[] = {
      {"log", "Migration Log", "Update Cascade is not Supported by Xandor."},
      {"scripts", "SQL Scripts", "CREATE TABLE"},
      {"tables", "Tables", "northwind.mdb:  Order Details  ->  northwind.Order_Details"},
      {"relations", "Relations", "OrdersOrder_Details"},
      {"summary", "Migration Summary", "Rows scanned in Access"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Outcome r = Dbshift(std::string("report ") + c.kind + " nw");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(std::string(c.title) + "\n", 0), 0u) << r.out.substr(0, 200);
    EXPECT_NE(r.out.find("Session           nw\n"), std::string::npos);
    EXPECT_NE(r.out.find(c.content), std::string::npos) << r.out;
    Outcome html = Dbshift(std::string("report ") + c.kind + " nw --format html");
    EXPECT_EQ(html.status, 0) << html.err;
    EXPECT_NE(html.out.find("<h1>" + std::string(c.title) + "</h1>"), std::string::npos);
  }
  // The schema user's password stays out of the scripts report.
  const std::string users = Slurp(dir_ + "/sql/CUSER.SQL");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(users, m, std::regex(R"(IDENTIFIED BY (\S+))"))) << users;
  Outcome scripts = Dbshift("report scripts nw");
  EXPECT_EQ(scripts.out.find(m[1].str()), std::string::npos);
  EXPECT_NE(scripts.out.find("IDENTIFIED BY ********"), std::string::npos);
}

TEST_F(ReportCommandTest, FilesAreKeptUnlessForced) {
  Outcome first = Dbshift("report summary nw --output s.html");
  EXPECT_EQ(first.status, 0) << first.err;
  const std::string html = Slurp(dir_ + "/s.html");
  EXPECT_NE(html.find("<h1>Migration Summary</h1>"), std::string::npos);
  std::ofstream(dir_ + "/s.html") << "mine";
  Outcome again = Dbshift("report log nw --output s.html");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "dbshift: report: s.html: the file exists and is kept; no report was written\n"
            "  hint: name another file, or remove this one (or give --force to replace it)\n");
  EXPECT_EQ(Slurp(dir_ + "/s.html"), "mine");
  Outcome forced = Dbshift("report log nw --output s.html --force");
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(Slurp(dir_ + "/s.html").find("<h1>Migration Log</h1>"), std::string::npos);
  // --format wins over the extension.
  Outcome text = Dbshift("report tables nw --output tables.out --format text");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(Slurp(dir_ + "/tables.out").rfind("Tables\n======\n", 0), 0u);
}

TEST_F(ReportCommandTest, PdfThroughPdftotext) {
  if (!HavePdfToText()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  Outcome r = Dbshift("report log nw --output log.pdf");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = Shell("pdftotext log.pdf -").out;
  for (const char* w : {"Migration Log", "Session nw", "Update Cascade is not Supported by Xandor.", "Page 1 of 1"})
    EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
  // On standard output when it is no terminal.
  Outcome piped = Shell(Env() + DBSHIFT_BIN_DIR "/dbshift report summary nw --format pdf > s.pdf && pdftotext s.pdf -");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("Migration Summary"), std::string::npos);
}

TEST_F(ReportCommandTest, Refusals) {
  struct Case {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"report nope nw", 2, "'nope' is not log, scripts, tables, relations, queries, summary or overview"},
      {"report log nw --format doc", 2, "--format takes pdf, html or text"},
      {"report log nw --force", 2, "--force needs --output"},
      {"report log nw --output r.doc", 1,
       "dbshift: report: r.doc: the name does not end in .pdf, .html or .txt, so the report's form is not known\n"
       "  hint: name a file ending in .pdf, .html or .txt, or give --format\n"},
      {"report log nw --output nofolder/r.txt", 1,
       "dbshift: report: nofolder/r.txt: the file cannot be created; no report was written\n"},
      {"report sumary nw", 2,
       "'sumary' is not log, scripts, tables, relations, queries, summary or overview; did you mean 'summary'?"},
      {"report log other", 1, "session other: The specified Session does not exist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = Dbshift(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(Exists("r.doc"));
}

TEST_F(ReportCommandTest, AMissingDefinitionNamesItsPath) {
  // The program copied where no resource folder is beside it.
  fs::create_directories(dir_ + "/bare/bin");
  fs::copy_file(DBSHIFT_BIN_DIR "/dbshift", dir_ + "/bare/bin/dbshift");
  Outcome r = Shell(Env() + "'" + dir_ + "/bare/bin/dbshift' report relations nw");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Report file not found :'" + dir_ + "/bare/bin/Relation.rpt'"), std::string::npos) << r.err;
}

TEST_F(MigrateTest, MigrateWritesTheSummaryReport) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  Outcome r = Dbshift("migrate '" + Northwind() + "' --session nw --scripts sql --quiet --report summary.txt");
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string text = Slurp(dir_ + "/summary.txt");
  EXPECT_EQ(text.rfind("Migration Summary\n", 0), 0u) << text;
  EXPECT_NE(text.find("Session           nw\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\nRows moved +no data movement\n)"))) << text;
  // A file already there is refused before anything runs: no second session.
  Outcome again = Dbshift("migrate '" + Northwind() + "' --session nw2 --scripts sql2 --quiet --report summary.txt");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("dbshift: report: " + dir_ + "/summary.txt: the file exists and is kept"), std::string::npos)
      << again.err;
  EXPECT_EQ(again.err.find("--force"), std::string::npos) << "migrate has no --force for its report: " << again.err;
  EXPECT_FALSE(Exists("sql2"));
  EXPECT_EQ(Dbshift("session list --format tsv").out.find("nw2"), std::string::npos);
  Outcome bad = Dbshift("migrate '" + Northwind() + "' --session nw3 --quiet --report summary.doc");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("dbshift: report: " + dir_ + "/summary.doc: the name does not end in .pdf, .html or .txt"),
            std::string::npos)
      << bad.err;
}

}  // namespace
