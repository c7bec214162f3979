// The reports of Northwind moved to PostgreSQL (the CTest fixture's
// cluster): migrate --report, then each report in each format.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "cli/MigrateTestSupport.h"
#include "engine/NorthwindCopies.h"
#include "diagnostics/tests/PgCluster.h"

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
      {"DataDefinitionQuery", "data-definition",
       "a data-definition query changes the design of the Access file: not carried; its SQL is kept here",
       "CREATE TABLE Table5 (col1 CHAR, col2 CHAR);"},
      {"AppendQuery", "append", "it appends two values to col2, which Access refuses too", "INSERT INTO Table3"},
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
  // Its select query is carried: a view, with its Access SQL beside it.
  ASSERT_EQ(byQuery.count("SelectQuery"), 1u);
  EXPECT_EQ(byQuery["SelectQuery"][2], "view selectquery");
  EXPECT_EQ(detail["SelectQuery"].find("-- Left out"), std::string::npos) << detail["SelectQuery"];
  EXPECT_NE(detail["SelectQuery"].find("-- Note: its joins nest as Access saved and writes them"), std::string::npos)
      << detail["SelectQuery"];
  EXPECT_NE(detail["SelectQuery"].find("SELECT DISTINCT Table1.*"), std::string::npos) << detail["SelectQuery"];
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

namespace {

using namespace dbshift::testing_support;

// A report's words as a reader finds them: pdftotext for a PDF, the text
// of HTML; blanks of any run as one.
std::string ReadableWords(const std::string& text) {
  std::string words = std::regex_replace(text, std::regex("<[^>]*>|&nbsp;"), " ");
  for (const auto& [entity, c] : {std::pair{"&gt;", ">"}, {"&lt;", "<"}, {"&quot;", "\""}, {"&amp;", "&"}})
    words = std::regex_replace(words, std::regex(entity), c);
  return std::regex_replace(words, std::regex(R"(\s+)"), " ");
}

// One migration with every kind of problem, checked report by report
// against what the server holds (psql) and what the repository keeps
// (session show): a foreign key refused and one not validated, a row
// refused, a verification that found the table short, and saved queries
// left out.
TEST_F(MigrateTest, EveryReportTellsWhatTheServerAndTheRepositoryHold) {
  if (!HaveNorthwind()) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
  if (!HaveJq()) GTEST_SKIP() << "jq is not installed";
  if (std::system("command -v pdftotext >/dev/null 2>&1 && command -v pdfinfo >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pdftotext and pdfinfo (poppler-utils) are not installed";
  auto pg = dbshift::testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << "no PostgreSQL cluster started (scripts/pg-cluster.sh)";
  const std::string copy = DuplicateOrderFarBirthCopy(dir_ + "/everyproblem.mdb");
  ASSERT_FALSE(copy.empty()) << "the Northwind file is not as the copy expects";
  // The copy as mdbtools reads it: two orders 10249, Nancy Davolio's birth date unreadable as a date.
  // (Addresses run over lines: a row starts with its key and a comma.)
  ASSERT_EQ(Shell("mdb-export '" + copy + "' Orders | grep -c '^10249,'").out, "2\n");
  ASSERT_EQ(Shell("mdb-export '" + copy + "' Orders | grep -c '^10248,'").out, "0\n");
  ASSERT_EQ(Shell("mdb-export '" + copy + "' Employees | grep -cE '^[0-9]+,\"'").out, "9\n");
  const std::string queries = dir_ + "/everyquery.mdb";
  fs::copy_file(std::string(DBSHIFT_FIXTURES_DIR) + "/queryTestV2000.mdb", queries);
  std::vector<std::string> leftOut;
  {
    std::istringstream names(Shell("mdb-queries -L -d '|' '" + queries + "'").out);
    for (std::string n; std::getline(names, n, '|');)
      if (n.find_first_not_of(" \n") != std::string::npos) leftOut.push_back(n);
  }
  ASSERT_EQ(leftOut.size(), 9u);
  // Carried: its select query as a view, its delete and union queries as functions.
  const std::vector<std::string> carried = {"SelectQuery", "DeleteQuery", "UnionQuery"};
  for (const auto& q : carried) {
    ASSERT_EQ(std::count(leftOut.begin(), leftOut.end(), q), 1) << q;
    leftOut.erase(std::find(leftOut.begin(), leftOut.end(), q));
  }
  for (const char* schema : {"everyproblem", "everyquery"})
    pg->Psql(std::string("DROP SCHEMA IF EXISTS ") + schema + " CASCADE; DROP ROLE IF EXISTS " + schema);
  Outcome m = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" + copy +
                    "' '" + queries + "' --session every --target postgresql --server 'postgresql:///postgres?host=" +
                    pg->dir + "' --account " + pg->user + " --password-env DBSHIFT_TEST_PW --verify --quiet --json");
  ASSERT_EQ(m.status, 3) << m.out << m.err;

  // The server's facts.
  std::map<std::string, bool> keys;  // foreign key, validated
  {
    std::istringstream lines(pg->Psql("SELECT conname || '|' || convalidated FROM pg_constraint WHERE contype = 'f' "
                                      "AND connamespace = 'everyproblem'::regnamespace"));
    for (std::string line; std::getline(lines, line);)
      keys[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1) == "true";
  }
  ASSERT_EQ(keys.size(), 6u);
  ASSERT_EQ(keys.count("ordersorder_details"), 0u);
  ASSERT_EQ(keys.count("employeesorders"), 1u);
  ASSERT_FALSE(keys["employeesorders"]);
  ASSERT_EQ(pg->Psql("SELECT count(*) FROM pg_constraint WHERE conrelid = 'everyproblem.orders'::regclass AND "
                     "contype = 'p'"),
            "0");
  ASSERT_EQ(pg->Psql("SELECT string_agg(employeeid::text, ',' ORDER BY employeeid) FROM everyproblem.employees"),
            "2,3,4,5,6,7,8,9");
  ASSERT_EQ(pg->Psql("SELECT count(*) FROM pg_views WHERE schemaname = 'everyquery'"), "1");
  ASSERT_EQ(pg->Psql("SELECT count(*) FROM pg_proc WHERE pronamespace = 'everyquery'::regnamespace"), "2");

  // The repository's: the verdicts as session show reads them, and the run's own summary.
  const std::string shown = Dbshift("session show every --format json").out;
  std::map<std::string, std::string> verdicts;
  {
    std::istringstream lines(Jq(shown, ".tables[] | [.name, .verification // \"none\", .verified_at // \"\", "
                                       ".difference // \"\"] | @tsv"));
    for (std::string line; std::getline(lines, line);) {
      const std::string name = line.substr(0, line.find('\t'));
      verdicts[name] = line.substr(line.find('\t') + 1);
    }
  }
  ASSERT_EQ(verdicts.size(), 11u);
  for (const auto& [table, verdict] : verdicts) {
    SCOPED_TRACE(table);
    EXPECT_TRUE(std::regex_match(verdict, std::regex(table == "Employees"
                                                         ? R"(differs\t\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\t.*EmployeeID=1 is missing on the server.*)"
                                                         : R"(verified\t\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\t)")))
        << verdict;
  }
  EXPECT_EQ(Jq(m.out, ".tables[] | select(.name == \"Employees\") | [.rows_moved, .verified] | @tsv"), "8\tfalse\n");
  {
    const std::string text = Dbshift("session show every").out;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Table Employees \(9 rows, DIFFERS at the verification of \d{4}-\d\d-\d\dT[0-9:]{8}Z\)\n    Verification found: the row EmployeeID=1 is missing on the server)")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(Table Orders \(830 rows, verified \d{4}-\d\d-\d\dT[0-9:]{8}Z\)\n)")))
        << text;
  }

  auto report = [&](const std::string& kind, const std::string& file) {
    Outcome o = Dbshift("report " + kind + " every --output " + file);
    EXPECT_EQ(o.status, 0) << o.err;
    if (file.size() > 4 && file.substr(file.size() - 4) == ".pdf") return ReadableWords(Shell("pdftotext " + file + " -").out);
    return Slurp(dir_ + "/" + file);
  };

  // Relations: each key as the server holds it, the refused one with its words.
  {
    const auto rows = HtmlRows(report("relations", "rel.html"));
    std::map<std::string, std::string> outcome, detail;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].size() == 6) {
        outcome[rows[i][1]] = rows[i][5];
        if (i + 1 < rows.size() && rows[i + 1].size() == 1) detail[rows[i][1]] = ReadableWords(rows[i + 1][0]);
      }
    EXPECT_EQ(outcome["ordersorder_details"], "REFUSED");
    EXPECT_NE(detail["ordersorder_details"].find("there is no unique constraint matching given keys for referenced "
                                                 "table \"orders\""),
              std::string::npos)
        << detail["ordersorder_details"];
    for (const auto& [key, validated] : keys) EXPECT_EQ(outcome[key], validated ? "created" : "exists, NOT VALIDATED") << key;
  }

  // Summary: DIFFERS for Employees with its difference, verified for the rest; the queries counted.
  {
    const std::string words = report("summary", "summary.pdf");
    EXPECT_TRUE(std::regex_search(words, std::regex(R"(Employees employees 9 8 89% DIFFERS)"))) << words;
    EXPECT_NE(words.find("found a difference: the row EmployeeID=1 is missing on the server"), std::string::npos);
    EXPECT_TRUE(std::regex_search(words, std::regex(R"(Orders orders 830 830 100% verified)"))) << words;
    EXPECT_FALSE(std::regex_search(words, std::regex(R"(Employees employees 9 8 \S+ (complete|verified))")));
    // The counts as the server and the repository hold them.
    int64_t onServer = 0;
    {
      std::istringstream tables(pg->Psql("SELECT schemaname || '.' || tablename FROM pg_tables WHERE schemaname IN "
                                         "('everyproblem', 'everyquery')"));
      for (std::string t; std::getline(tables, t);) onServer += std::stoll(pg->Psql("SELECT count(*) FROM " + t));
    }
    const std::string verified = Jq(shown, "[.tables[] | select(.verification == \"verified\")] | length");
    const std::string differ = Jq(shown, "[.tables[] | select(.verification == \"differs\")] | length");
    size_t saved = 0;
    {
      std::istringstream names(Shell("mdb-queries -L -d '|' '" + copy + "'").out);
      for (std::string n; std::getline(names, n, '|');) saved += n.find_first_not_of(" \n") != std::string::npos;
    }
    const std::string views = pg->Psql("SELECT count(*) FROM pg_views WHERE schemaname = 'everyproblem'");
    const std::string functions =
        pg->Psql("SELECT count(*) FROM pg_proc WHERE pronamespace = 'everyproblem'::regnamespace");
    const std::string leftOutHere = std::to_string(saved - std::stoul(views) - std::stoul(functions));
    for (const std::string& w :
         {"Tables verified " + verified.substr(0, verified.size() - 1), "Tables whose values differ " +
          differ.substr(0, differ.size() - 1), "Rows moved " + std::to_string(onServer),
          "everyquery.mdb 9 1 2 " + std::to_string(leftOut.size()) + " 0",
          "everyproblem.mdb " + std::to_string(saved) + " " + views + " " + functions + " " + leftOutHere + " 0",
          std::string("Saved Queries report")})
      EXPECT_NE(words.find(w), std::string::npos) << w << " in " << words;
  }

  // Queries: each left-out one named, and nothing of it on the server.
  {
    const std::string words = ReadableWords(report("queries", "queries.html"));
    for (const auto& q : leftOut) EXPECT_NE(words.find(q + " " ), std::string::npos) << q;
    std::map<std::string, std::vector<std::string>> byQuery;
    for (const auto& row : HtmlRows(Slurp(dir_ + "/queries.html")))
      if (row.size() == 4) byQuery[row[0]] = row;
    for (const auto& q : leftOut) {
      SCOPED_TRACE(q);
      ASSERT_EQ(byQuery.count(q), 1u);
      EXPECT_EQ(byQuery[q][2], "left out");
      EXPECT_EQ(byQuery[q][3], "-");
    }
  }

  // Log, scripts and tables: the refused row, the refused key with the server's words, the rows the server has.
  {
    const std::string log = ReadableWords(report("log", "log.txt"));
    EXPECT_NE(log.find("The server refused a row of Employees (EmployeeID=1), column BirthDate"), std::string::npos);
    // The validation of a key the server would not add does not say the key stays.
    // The server's words, whichever connection sent the statement (the driver's frame or the SQLSTATE after them).
    const std::string validation = "ALTER TABLE order_details VALIDATE CONSTRAINT ordersorder_details PostgreSQL "
                                   "reports: ERROR: constraint \"ordersorder_details\" of relation \"order_details\" "
                                   "does not exist";
    const size_t validationAt = log.find(validation);
    ASSERT_NE(validationAt, std::string::npos) << log;
    const std::string entry = log.substr(validationAt, log.find("[DATA VERIFY]", validationAt) - validationAt);
    EXPECT_NE(entry.find("The constraint does not exist: the server refused to add it"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("The constraint stays"), std::string::npos) << entry;
    const std::string scripts = ReadableWords(report("scripts", "scripts.txt"));
    EXPECT_NE(scripts.find("ALTER TABLE orders ADD CONSTRAINT pk_orders PRIMARY KEY (orderid) -- The server refused "
                           "it: could not create unique index \"pk_orders\""),
              std::string::npos)
        << scripts;
    // A key the server would not add is not said to exist when its validation is refused too.
    EXPECT_NE(scripts.find("VALIDATE CONSTRAINT ordersorder_details -- The server refused it: constraint "
                           "\"ordersorder_details\" of relation \"order_details\" does not exist -- The constraint "
                           "does not exist: the server refused to add it"),
              std::string::npos)
        << scripts;
    EXPECT_NE(scripts.find("VALIDATE CONSTRAINT employeesorders -- The server refused it: insert or update on table "
                           "\"orders\" violates foreign key constraint \"employeesorders\" DETAIL: Key "
                           "(employeeid)=(1) is not present in table \"employees\". -- The constraint exists but is "
                           "not validated"),
              std::string::npos);
    const std::string tables = ReadableWords(report("tables", "tables.txt"));
    EXPECT_NE(tables.find("Employees -> everyproblem.employees (9 rows scanned, " +
                          pg->Psql("SELECT count(*) FROM everyproblem.employees") + " moved)"),
              std::string::npos);
    // Under each table what verification found, as session show reads the verdicts.
    EXPECT_TRUE(std::regex_search(tables, std::regex(R"(Employees -> everyproblem\.employees \(9 rows scanned, 8 moved\)\] )"
                                                     R"(Verification: DIFFERS \(verified on [^)]+\): the row )"
                                                     R"(EmployeeID=1 is missing on the server)")))
        << tables;
    EXPECT_TRUE(std::regex_search(tables, std::regex(R"(Orders -> everyproblem\.orders \(830 rows scanned, 830 )"
                                                     R"(moved\)\] Verification: verified on \d)")))
        << tables;
    EXPECT_EQ(tables.find("Verification: not verified"), std::string::npos) << tables;
  }

  // The overview: one page, its text selectable, each problem and what to do.
  {
    const std::string words = report("overview", "overview.pdf");
    const std::string info = Shell("pdfinfo overview.pdf").out;
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;
    for (const char* w : {"Rows refused Employees -> employees 8 of 9 rows moved. The server refused a row of "
                          "Employees (EmployeeID=1), column BirthDate: ERROR: timestamp out of range",
                          "Verification: the row EmployeeID=1 is missing on the server",
                          "Foreign key refused OrdersOrder Details (ordersorder_details)",
                          "Foreign key not validated EmployeesOrders (employeesorders)",
                          "Statement refused Orders ALTER TABLE orders ADD CONSTRAINT pk_orders",
                          "Saved queries left out 6 queries of 31", "What to do", "Page 1 of 1"})
      EXPECT_NE(words.find(w), std::string::npos) << w << " in " << words;
  }

  // Built again without verifying: the text summary points at the overview, and
  // no table is called verified any more, the data compared being gone.
  Outcome again = Shell("DBSHIFT_TEST_PW='" + pg->password + "' " + Env() + DBSHIFT_BIN_DIR + "/dbshift migrate '" +
                        copy + "' '" + queries + "' --session every --replace --force --target postgresql --server "
                        "'postgresql:///postgres?host=" + pg->dir + "' --account " + pg->user +
                        " --password-env DBSHIFT_TEST_PW --quiet");
  ASSERT_EQ(again.status, 3) << again.out << again.err;
  const std::string hint = "what did not arrive, on one page: dbshift report overview every --repository ";
  ASSERT_NE(again.out.find(hint), std::string::npos) << again.out;
  EXPECT_EQ(Jq(Dbshift("session show every --format json").out, "[.tables[] | select(.verification != null)] | length"),
            "0\n");
  EXPECT_EQ(again.out.find("  verified"), std::string::npos) << again.out;
  const std::string words = ReadableWords(report("summary", "summary-again.txt"));
  EXPECT_TRUE(std::regex_search(words, std::regex(R"(Orders orders 830 830 \S+ 100% complete)"))) << words;
  EXPECT_NE(words.find("Verification of the values not run"), std::string::npos) << words;
  const std::string tables = ReadableWords(report("tables", "tables-again.txt"));
  EXPECT_NE(tables.find("(830 rows scanned, 830 moved)] Verification: not verified"), std::string::npos) << tables;
  EXPECT_EQ(tables.find("Verification: verified"), std::string::npos) << tables;
}

}  // namespace
