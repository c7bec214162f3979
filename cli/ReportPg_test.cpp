// The reports of Northwind moved to PostgreSQL (the CTest fixture's
// cluster): migrate --report, then each report in each format.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "cli/MigrateTestSupport.h"
#include "engine/NorthwindCopies.h"
#include "mover/tests/PgCluster.h"

namespace {

using namespace dbshift::testing_support;

// The cells of each table row of an HTML report, entities as written.
std::vector<std::vector<std::string>> HtmlRows(const std::string& html) {
  std::vector<std::vector<std::string>> rows;
  const std::regex row("<tr>(.*?)</tr>"), cell("<td[^>]*>(.*?)</td>");
  for (auto r = std::sregex_iterator(html.begin(), html.end(), row); r != std::sregex_iterator(); ++r) {
    const std::string inner = (*r)[1];
    std::vector<std::string> cells;
    for (auto c = std::sregex_iterator(inner.begin(), inner.end(), cell); c != std::sregex_iterator(); ++c)
      cells.push_back(std::regex_replace(std::string((*c)[1]), std::regex("<[^>]*>"), ""));
    rows.push_back(std::move(cells));
  }
  return rows;
}

TEST_F(MigrateTest, NorthwindOnPostgresReports) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext is not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  pg->Psql("DROP SCHEMA IF EXISTS northwind CASCADE; DROP ROLE IF EXISTS northwind");
  Outcome r = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                    Northwind() + "' --session nwpg --target postgresql --scripts sql --server "
                    "'postgresql:///postgres?host=" + pg->dir + "' --account " + pg->user +
                    " --password-env DBSHIFT_TEST_PW --quiet --report summary.pdf");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string summary = Shell("pdftotext -layout summary.pdf -").out;
  for (const char* w : {"Migration Summary", "Session nwpg", "PostgreSQL", "Rows moved", "Page 1 of"})
    EXPECT_NE(summary.find(w), std::string::npos) << w << "\n" << summary;
  // Orders: 830 scanned, 830 moved, the whole bar.
  EXPECT_TRUE(std::regex_search(summary, std::regex(R"(Orders\s+orders\s+830\s+830\s+100%\s+complete)", std::regex::icase))) << summary;
  EXPECT_EQ(summary.find(pg->password), std::string::npos);

  const std::string orders = pg->Psql("SELECT count(*) FROM northwind.orders");
  struct Case {
    const char* kind;
    std::vector<std::string> words;
  } cases[] = {
      {"log", {"Migration Log", "NOTE"}},
      {"scripts", {"SQL Scripts", "CREATE TABLE", "accepted"}},
      {"tables", {"Tables", "northwind.mdb: Orders -> northwind.orders (830 rows scanned, " + orders + " moved)"}},
      {"relations", {"Relations", "OrdersOrder_Details", "(OrderID)", "cascade delete"}},
      {"queries", {"Saved Queries", "Sales by Year", "function sales_by_year(", "PARAMETERS [Beginning Date]"}},
      {"summary", {"Migration Summary", "Rows scanned in Access 3202", "Rows moved 3202"}},
  };
  for (const auto& c : cases) {
    for (const char* format : {"text", "html", "pdf"}) {
      SCOPED_TRACE(std::string(c.kind) + " " + format);
      const std::string file = std::string(c.kind) + "-pg." + (std::string(format) == "text" ? "txt" : format);
      Outcome o = Dbshift(std::string("report ") + c.kind + " nwpg --output " + file);
      ASSERT_EQ(o.status, 0) << o.err;
      std::string words = std::string(format) == "pdf" ? Shell("pdftotext " + file + " -").out : Slurp(dir_ + "/" + file);
      if (std::string(format) == "html") words = std::regex_replace(words, std::regex("<[^>]*>|&nbsp;"), " ");
      words = std::regex_replace(std::regex_replace(words, std::regex("&gt;"), ">"), std::regex(R"(\s+)"), " ");
      // The repository keeps the server names as generated; PostgreSQL folds
      // them to lower case.
      const auto lower = [](std::string t) {
        for (auto& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return t;
      };
      for (const auto& w : c.words)
        EXPECT_NE(lower(words).find(lower(w)), std::string::npos) << "'" << w << "' in\n" << words;
      EXPECT_NE(words.find("nwpg"), std::string::npos);
      // The build's markers ("%R%D%E") are not in the script files, nor here.
      EXPECT_EQ(words.find("%R%"), std::string::npos) << words;
    }
  }

  // Every saved query mdbtools lists, with the view or function the server
  // holds, as pg_views and pg_proc have them.
  std::vector<std::string> saved;
  {
    std::istringstream names(Shell("mdb-queries -L -d '|' '" + Northwind() + "'").out);
    for (std::string n; std::getline(names, n, '|');)
      if (n.find_first_not_of(" \n") != std::string::npos) saved.push_back(n.substr(0, n.find_last_not_of(" \n") + 1));
  }
  ASSERT_EQ(saved.size(), 22u);
  const std::string views = "\n" + pg->Psql("SELECT viewname FROM pg_views WHERE schemaname = 'northwind'") + "\n";
  const std::string functions =
      "\n" + pg->Psql("SELECT proname FROM pg_proc WHERE pronamespace = 'northwind'::regnamespace") + "\n";
  ASSERT_EQ(Dbshift("report queries nwpg --output queries.html").status, 0);
  std::map<std::string, std::vector<std::string>> byQuery;
  for (const auto& row : HtmlRows(Slurp(dir_ + "/queries.html")))
    if (row.size() == 4) byQuery[row[0]] = row;
  for (const auto& q : saved) {
    SCOPED_TRACE(q);
    ASSERT_EQ(byQuery.count(q), 1u);
    const auto& row = byQuery[q];
    EXPECT_EQ(row[3], "created");
    const std::string became = row[2];
    if (became.rfind("view ", 0) == 0)
      EXPECT_NE(views.find("\n" + became.substr(5) + "\n"), std::string::npos) << became << views;
    else if (became.rfind("function ", 0) == 0)
      EXPECT_NE(functions.find("\n" + became.substr(9, became.find('(') - 9) + "\n"), std::string::npos) << became;
    else
      ADD_FAILURE() << became;
  }

  // Scanned again, the session keeps its last build's rows moved, said to be
  // from the earlier scan: the server still holds every row (mdb-export
  // counts 3202 in all).
  ASSERT_EQ(Dbshift("scan nwpg").status, 0);
  const std::string rescanned =
      std::regex_replace(Dbshift("report summary nwpg").out, std::regex(R"(\s+)"), " ");
  EXPECT_NE(rescanned.find("Rows moved 3202 (by the last build, made from the earlier scan)"), std::string::npos)
      << rescanned;
  EXPECT_NE(rescanned.find("Tables short of rows 0"), std::string::npos) << rescanned;
  EXPECT_EQ(Jq(Dbshift("session show nwpg --format json").out, ".session.last_build_unfinished"), "false\n");
}

// Queries that are not made into views: each named with its type, "left
// out", the reason and its Access SQL, and nothing on the server.
TEST_F(MigrateTest, QueriesReportSaysWhyAQueryWasLeftOut) {
  const std::string file = std::string(DBSHIFT_FIXTURES_DIR) + "/queryTestV2000.mdb";
  if (!std::ifstream(file)) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  Outcome m = Dbshift("migrate '" + file + "' --session qt --target postgresql --scripts sql --quiet");
  ASSERT_NE(m.out.find("Saved queries"), std::string::npos) << m.out << m.err;
  ASSERT_EQ(Dbshift("report queries qt --output qt.html").status, 0);
  const std::string html = Slurp(dir_ + "/qt.html");
  std::map<std::string, std::vector<std::string>> byQuery;
  std::map<std::string, std::string> detail;
  const auto rows = HtmlRows(html);
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() == 4) {
      byQuery[rows[i][0]] = rows[i];
      if (i + 1 < rows.size() && rows[i + 1].size() == 1) detail[rows[i][0]] = rows[i + 1][0];
    }
  // The names and types as mdbtools reads them; the reasons hand-written.
  struct Case {
    const char* query;
    const char* type;
    const char* reason;
    const char* sql;  // a piece of its Access SQL
  } cases[] = {
      {"CrosstabQuery", "crosstab", "a crosstab without a fixed list of column headings", "TRANSFORM Count("},
      {"PassthroughQuery", "pass-through",
       "a pass-through query runs on the server its connect string names: not carried; its SQL is kept here",
       "ALTER TABLE Table4 DROP COLUMN col5"},
      {"SelectQuery", "select", "an inner join onto the outer side of an outer join", "SELECT DISTINCT Table1.*"},
      {"UnionQuery", "union", "a union part reads no table", "Select Table1.col1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ASSERT_EQ(byQuery.count(c.query), 1u);
    EXPECT_EQ(byQuery[c.query][1], c.type);
    EXPECT_EQ(byQuery[c.query][2], "left out");
    EXPECT_EQ(byQuery[c.query][3], "-");
    EXPECT_NE(detail[c.query].find(std::string("-- Left out: ") + c.reason), std::string::npos) << detail[c.query];
    EXPECT_NE(detail[c.query].find(c.sql), std::string::npos) << detail[c.query];
  }
  std::istringstream names(Shell("mdb-queries -L -d '|' '" + file + "'").out);
  size_t n = 0;
  for (std::string q; std::getline(names, q, '|');)
    if (q.find_first_not_of(" \n") != std::string::npos) ++n;
  EXPECT_EQ(byQuery.size(), n);
}

// A Northwind copy whose rows break one foreign key: PostgreSQL adds the
// key NOT VALID, refuses its validation, and the Relations report says so
// for that key alone, with the server's words, as pg_constraint has it.
TEST_F(MigrateTest, RelationsReportSaysWhatTheServerDidWithEachForeignKey) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  struct Case {
    std::string (*copy)(const std::string&);
    const char* file;
    const char* brokenKey;
    const char* serverWords;  // what PostgreSQL says of the rows that break it
  } cases[] = {
      {OrphanOrderCopy, "orphanorder", "employeesorders", "Key (employeeid)=(99) is not present in table"},
      {CustomerCaseCopy, "vinetcase", "customersorders", "Key (customerid)=(Vinet) is not present in table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = c.copy(dir_ + "/" + c.file + ".mdb");
    ASSERT_FALSE(file.empty()) << "the Northwind file is not as the copy expects";
    const std::string user = c.file;
    pg->Psql("DROP SCHEMA IF EXISTS " + user + " CASCADE; DROP ROLE IF EXISTS " + user);
    Outcome r = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                      file + "' --session " + user + " --target postgresql --server "
                      "'postgresql:///postgres?host=" + pg->dir + "' --account " + pg->user +
                      " --password-env DBSHIFT_TEST_PW --quiet");
    ASSERT_NE(r.out.find("completed with problems"), std::string::npos) << r.out << r.err;
    // The run's own summary counts the keys as the server holds them.
    EXPECT_NE(r.out.find("Foreign keys: 6 created, 1 exists, NOT VALIDATED\n"), std::string::npos) << r.out;
    // The server's facts: each foreign key of the schema, validated or not.
    std::map<std::string, bool> keys;
    std::istringstream lines(pg->Psql("SELECT conname || '|' || convalidated FROM pg_constraint WHERE contype = 'f' "
                                      "AND connamespace = '" + user + "'::regnamespace"));
    for (std::string line; std::getline(lines, line);)
      keys[line.substr(0, line.find("|"))] = line.substr(line.find("|") + 1) == "true";
    ASSERT_EQ(keys.size(), 7u);
    ASSERT_EQ(keys.count(c.brokenKey), 1u);
    EXPECT_FALSE(keys[c.brokenKey]);

    Outcome o = Dbshift("report relations " + user + " --output rel-" + user + ".html");
    ASSERT_EQ(o.status, 0) << o.err;
    const auto rows = HtmlRows(Slurp(dir_ + "/rel-" + user + ".html"));
    std::map<std::string, std::string> outcome, detail;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].size() == 6 && keys.count(rows[i][1])) {
        outcome[rows[i][1]] = rows[i][5];
        if (i + 1 < rows.size() && rows[i + 1].size() == 1) detail[rows[i][1]] = rows[i + 1][0];
      }
    ASSERT_EQ(outcome.size(), keys.size());
    for (const auto& [name, validated] : keys) {
      SCOPED_TRACE(name);
      EXPECT_EQ(outcome[name], validated ? "created" : "exists, NOT VALIDATED");
      if (validated) {
        EXPECT_EQ(detail.count(name), 0u) << detail[name];
      }
    }
    EXPECT_NE(detail[c.brokenKey].find("exists but is not validated"), std::string::npos) << detail[c.brokenKey];
    EXPECT_NE(detail[c.brokenKey].find(c.serverWords), std::string::npos) << detail[c.brokenKey];

    // The scripts report gives the refused validation the server's words.
    Outcome scripts = Dbshift("report scripts " + user);
    ASSERT_EQ(scripts.status, 0) << scripts.err;
    const std::string flat = std::regex_replace(scripts.out, std::regex(R"(\s+)"), " ");
    const std::string validate = "VALIDATE CONSTRAINT " + std::string(c.brokenKey) + " -- The server refused it: ";
    ASSERT_NE(flat.find(validate), std::string::npos) << flat;
    const std::string after = flat.substr(flat.find(validate), 400);
    EXPECT_NE(after.find(c.serverWords), std::string::npos) << after;
    EXPECT_NE(after.find("-- The constraint exists but is not validated"), std::string::npos) << after;

    // session show says the same of each key.
    if (std::system("command -v jq >/dev/null 2>&1") != 0) continue;
    std::istringstream shown(Shell(Env() + DBSHIFT_BIN_DIR + "/dbshift session show " + user +
                                   " --format json | jq -r '.relationships[] | [.server_name, .on_server] | @tsv'")
                                 .out);
    size_t n = 0;
    for (std::string line; std::getline(shown, line); ++n) {
      const std::string name = line.substr(0, line.find('\t')), said = line.substr(line.find('\t') + 1);
      ASSERT_EQ(keys.count(name), 1u) << line;
      EXPECT_EQ(said, keys[name] ? "created" : "exists, NOT VALIDATED") << line;
    }
    EXPECT_EQ(n, keys.size());
  }
}

}  // namespace
