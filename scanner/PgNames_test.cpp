// PostgreSQL's reserved key words and identifiers as its users write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "diagnostics/PgTestServer.h"
#include "scanner/PgNames.h"
#include "scanner/XandorNames.h"

namespace dbshift::scanner {
namespace {

TEST(PgNames, ReservedWordsAreTheServersCategoriesRAndT) {
  const auto words = PostgresReservedWords();
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  // The data must equal what the server itself reserves.
  const std::string why = testing::PgTestServer::Open();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string out, err;
  testing::PgTestServer::Run(
      "SELECT 'k|' || string_agg(word, ' ' ORDER BY word COLLATE \"C\") FROM pg_get_keywords() "
      "WHERE catcode IN ('R', 'T');\n",
      out, err);
  const auto rows = testing::PgTestServer::Rows(out);
  ASSERT_TRUE(rows.count("k")) << err;
  std::string ours;
  for (auto w : words) ours += (ours.empty() ? "" : " ") + std::string(w);
  EXPECT_EQ(ours, rows.at("k"));
}

TEST(PgNames, ReservedWordTestFollowsTheTarget) {
  struct Case {
    const char* word;
    bool xandor;
    bool postgres;
  };
  const Case cases[] = {
      {"Date", true, true},        // Xandor's, kept for PostgreSQL sessions
      {"LIMIT", false, true},      // PostgreSQL's only
      {"current_user", false, true},
      {"Offset", false, true},
      {"Dates", false, false},
      {"name", false, false},      // unreserved in PostgreSQL
      {"between", true, true},     // Xandor's; PostgreSQL allows it as a column name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bIsReservedWord(c.word, ServerTarget::Xandor), c.xandor) << c.word;
    EXPECT_EQ(bIsReservedWord(c.word, ServerTarget::PostgreSQL), c.postgres) << c.word;
  }
}

TEST(PgNames, IdentifiersAreLowerCaseAndQuotedOnlyWhereTheyMustBe) {
  const std::pair<const char*, const char*> cases[] = {
      {"Order_Details", "order_details"},
      {"Unit_Price_$_", "unit_price_$_"},
      {"_x1", "_x1"},
      {"Order#", "\"Order#\""},
      {"LIMIT", "\"LIMIT\""},
      {"user", "\"user\""},
      {"Order Details", "\"Order Details\""},
      {"2nd", "\"2nd\""},
      {"Größe", "\"Größe\""},
      {"say\"hi", "\"say\"\"hi\""},
      {"", "\"\""},
  };
  for (const auto& [name, sql] : cases) EXPECT_EQ(sPgIdentifier(name), sql) << name;
}

TEST(PgNames, ServerNamesOfPostgresSessionsAvoidItsReservedWords) {
  EXPECT_EQ(sGetXandorName("Limit", ServerTarget::PostgreSQL), "Limit_R");
  EXPECT_EQ(sGetXandorName("Limit", ServerTarget::Xandor), "Limit");
  EXPECT_EQ(sGetXandorName("Limit"), "Limit");
  EXPECT_EQ(sGetXandorName("Order Details", ServerTarget::PostgreSQL), "Order_Details");
}

}  // namespace
}  // namespace dbshift::scanner
