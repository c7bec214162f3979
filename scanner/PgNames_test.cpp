// PostgreSQL's reserved key words and identifiers as its users write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "diagnostics/tests/PgCluster.h"
#include "scanner/PgNames.h"
#include "scanner/XandorNames.h"

namespace dbshift::scanner {
namespace {

TEST(PgNames, ReservedWordsAreTheServersCategoriesRAndT) {
  const auto words = PostgresReservedWords();
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  // The data must equal what the server itself reserves.
  const auto pg = testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << testing::kNoPgCluster;
  std::string out, err;
  pg->Script(
      "SELECT 'k|' || string_agg(word, ' ' ORDER BY word COLLATE \"C\") FROM pg_get_keywords() "
      "WHERE catcode IN ('R', 'T');\n",
      out, err);
  const auto rows = testing::PsqlRows(out);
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

TEST(PgNames, ServerNamesOfPostgresSessionsAreWhatADbaWrites) {
  const std::string long70 = "Alphabetical List of Products and their Suppliers by Category and Year";
  const std::pair<std::string, std::string> cases[] = {
      {"Order Details", "order_details"},
      {"  CategoryID ", "categoryid"},
      {"Alphabetical List of Products", "alphabetical_list_of_products"},  // no cut at 26
      {"Ten Most Expensive Products", "ten_most_expensive_products"},
      {"Unit Price ($)", "unit_price"},
      {"E-Mail  Address", "e_mail_address"},
      {"__private", "__private"},
      {"Limit", "limit_r"},  // PostgreSQL's reserved words
      {"select", "select_r"},
      {"Date", "date"},      // Xandor's words are not PostgreSQL's
      {"Level", "level"},
      {"2nd Quarter", "_2nd_quarter"},
      {"Größe", "größe"},    // other characters are kept; the statements quote them
      {"#", "o"},
      {long70, "alphabetical_list_of_products_and_their_suppliers_by_category_a"},
  };
  for (const auto& [name, server] : cases) EXPECT_EQ(sGetXandorName(name, ServerTarget::PostgreSQL), server) << name;
  EXPECT_EQ(sGetPgName(long70).size(), kPgNameMax);
  // A cut never splits a character.
  const std::string wide = std::string(62, 'a') + "é";
  EXPECT_EQ(sGetPgName(wide), std::string(62, 'a'));
  // Xandor sessions keep their rules.
  EXPECT_EQ(sGetXandorName("Limit", ServerTarget::Xandor), "Limit");
  EXPECT_EQ(sGetXandorName("Order Details"), "Order_Details");
}

TEST(PgNames, ClashesAreCountedTheSameOnEveryRun) {
  for (int run = 0; run < 2; ++run) {
    clsTableInfo names;
    // Other sessions' names do not change the count.
    NameSeedScope seed(run == 0 ? "nw-20270103-0650" : "nw-20270104-0912");
    EXPECT_EQ(sGetUniqueXandorName("Order Details", names, "t", ServerTarget::PostgreSQL), "order_details");
    EXPECT_EQ(sGetUniqueXandorName("Order_Details", names, "t", ServerTarget::PostgreSQL), "order_details_2");
    EXPECT_EQ(sGetUniqueXandorName("ORDER DETAILS", names, "t", ServerTarget::PostgreSQL), "order_details_3");
    // The suffix stays inside 63 bytes.
    const std::string longName(70, 'x');
    EXPECT_EQ(sGetUniqueXandorName(longName, names, "t", ServerTarget::PostgreSQL), std::string(63, 'x'));
    EXPECT_EQ(sGetUniqueXandorName(longName, names, "t", ServerTarget::PostgreSQL), std::string(61, 'x') + "_2");
  }
  // Users (the roles and schemas) likewise.
  clsTableInfo users;
  EXPECT_EQ(sGetUniqueXandorUser("/data/assetItems.accdb", users, "t", ServerTarget::PostgreSQL), "assetitems");
  EXPECT_EQ(sGetUniqueXandorUser("/other/AssetItems.mdb", users, "t", ServerTarget::PostgreSQL), "assetitems_2");
  EXPECT_EQ(sGetXandorUser("/data/Northwind 2007.accdb", ServerTarget::PostgreSQL), "northwind_2007");
  EXPECT_EQ(sGetXandorUser("/data/testV2000.mdb", ServerTarget::Xandor), "testV2000");
}

}  // namespace
}  // namespace dbshift::scanner
