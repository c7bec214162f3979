// The reports of Northwind moved to PostgreSQL (the CTest fixture's
// cluster): migrate --report, then each report in each format.
#include <gtest/gtest.h>

#include <regex>

#include "cli/MigrateTestSupport.h"
#include "mover/tests/PgCluster.h"

namespace {

using namespace dbshift::testing_support;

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
      {"tables", {"Tables", "Orders -> orders (830 rows scanned, " + orders + " moved)"}},
      {"relations", {"Relations", "OrdersOrder_Details", "(OrderID)", "cascade delete"}},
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
    }
  }
}

}  // namespace
