// Saved queries of real Access files through the translator, with the
// server names a PostgreSQL scan gives plain names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "ddlgen/PgViews.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/dao/access/SavedQueries.h"
#include "scanner/PgNames.h"

namespace dbshift::ddlgen {
namespace {

namespace access = dao::access;

// Runs the saved queries of real Access files through the translator and compares the PostgreSQL
// text, the refusals and the rewritten Access SQL with what is expected. Read opens a fixture,
// turns its tables into sources and loads its queries; TranslateAll then gives each query to
// TranslateToPgView with a lookup over those tables and keys the results by query name. The lookup
// holds no query names, so a query that reads another query has to come back as a refusal naming
// it. The tests share no state: each reads its file again and skips when the fixture it checks for
// is not there.
const std::string kDir = DBSHIFT_FIXTURES_DIR;

std::string Fixture(const std::string& name) { return kDir + "/" + name; }

// stat gives 0 for whatever exists at the path. Every failure, a missing file or a folder that may
// not be read alike, counts as no fixture, so the test skips instead of failing.
bool HaveFixture(const std::string& name) {
  struct stat st {};
  return ::stat(Fixture(name).c_str(), &st) == 0;
}

// The cast to unsigned char is needed because std::tolower is undefined for a negative char, which
// a byte above 127 can be. Table keys and lookups both pass through here, so they agree whatever
// the case of the name in the query.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What one read of a file gives. The tables are plain copies of names and types, so the lookup
// built on them needs nothing from the open database.
struct FileQueries {
  std::vector<access::SavedQuery> queries;
  std::map<std::string, PgViewSource> tables;  // by lower-case Access name
};

// Tables of the file in schema "app", named as the scan writes plain names.
FileQueries Read(const std::string& file) {
  // Only sql, columns and key are filled for each table; counters stays empty, as the queries here
  // are translated as views and none as an action.
  FileQueries out;
  auto db = access::OpenAccessDatabase(Fixture(file), false, true);
  for (const auto& t : db->TableDefs()) {
    PgViewSource s;
    // The identifier is quoted only where PostgreSQL needs it: Products gives app.products, while
    // Order Details gives app."Order Details". The expected texts below depend on this naming.
    s.sql = "app." + scanner::sPgIdentifier(t.Name);
    for (const auto& f : t.Fields) s.columns.emplace_back(f.Name, PgColumn{scanner::sPgIdentifier(f.Name), static_cast<int16_t>(f.Type)});
    for (const auto& i : t.Indexes) {
      // Only the primary index fills the key, and a table without one keeps it empty. The key
      // decides DISTINCTROW: Product Sales for 1995 is translated because Orders is matched on its
      // whole key.
      if (!i.Primary) continue;
      for (const auto& f : i.Fields) s.key.push_back(f.Name);
    }
    // The key is the lower-case name because Access names do not depend on case. The lookup lowers
    // the name it is given in the same way before searching.
    out.tables[Lower(t.Name)] = s;
  }
  out.queries = access::ReadSavedQueries(*db);
  return out;
}

std::map<std::string, PgViewTranslation> TranslateAll(const std::string& file) {
  FileQueries f = Read(file);
  // Holds f by reference, so it may be used only while f lives, which the loop below keeps to. It
  // returns a copy of the source, and nothing for a name that is no table of the file.
  auto lookup = [&](std::string_view n) -> std::optional<PgViewSource> {
    auto it = f.tables.find(Lower(std::string(n)));
    if (it == f.tables.end()) return std::nullopt;
    return it->second;
  };
  std::map<std::string, PgViewTranslation> out;
  // The last argument keeps its default, false, so the expected texts are those for tables whose
  // text columns have no nondeterministic collation: text is compared through lower().
  for (const auto& q : f.queries) out[q.Name] = TranslateToPgView(q, lookup);
  return out;
}

// Only queries over tables are offered here (no query is made a view
// first), so every query over another query is refused for its source.
TEST(PgViewsFiles, NorthwindQueriesOverTables) {
  if (!HaveFixture("northwind.mdb")) GTEST_SKIP() << "no Access fixtures at " << kDir;
  const auto all = TranslateAll("northwind.mdb");
  EXPECT_EQ(all.at("Alphabetical List of Products").select,
            "SELECT app.products.*, app.categories.categoryname FROM app.categories INNER JOIN app.products ON "
            "app.categories.categoryid = app.products.categoryid WHERE (app.products.discontinued = false)");
  // PostgreSQL puts Nulls first in a descending order unless told otherwise, hence NULLS LAST.
  // WITH TIES keeps products that share the tenth price, so more than ten rows can come, as with
  // TOP in Access.
  EXPECT_EQ(all.at("Ten Most Expensive Products").select,
            "SELECT app.products.productname AS tenmostexpensiveproducts, app.products.unitprice FROM app.products "
            "ORDER BY app.products.unitprice DESC NULLS LAST FETCH FIRST 10 ROWS WITH TIES");
  // DISTINCT ON must agree with the leading ORDER BY expressions of its own SELECT, and
  // lower(city) COLLATE "C" is another expression than lower(u.city). The outer SELECT keeps the
  // two apart. The second part's expr1000 never shows, since a union takes its column names from
  // the first part.
  EXPECT_EQ(all.at("Customers and Suppliers by City").select,
            "SELECT * FROM (SELECT DISTINCT ON (lower(u.city), lower(u.companyname), lower(u.contactname), "
            "lower(u.relationship)) * FROM (SELECT app.customers.city, app.customers.companyname, "
            "app.customers.contactname, 'Customers' AS relationship FROM app.customers UNION ALL SELECT "
            "app.suppliers.city, app.suppliers.companyname, app.suppliers.contactname, 'Suppliers' AS expr1000 FROM "
            "app.suppliers) AS u) AS u ORDER BY lower(city) COLLATE \"C\" NULLS FIRST, lower(companyname) COLLATE \"C\" "
            "NULLS FIRST");
  // CCur of a Double: times 10000, rounded to even as a float8, in 19 digits.
  EXPECT_EQ(all.at("Order Subtotals").select,
            "SELECT app.\"Order Details\".orderid, sum((round((((app.\"Order Details\".unitprice * "
            "app.\"Order Details\".quantity) * (1 - app.\"Order Details\".discount))::float8 / 100::float8)::float8 "
            "* 10000)::bigint * 0.0001)::numeric(19,4) * 100) AS subtotal FROM app.\"Order Details\" GROUP BY "
            "app.\"Order Details\".orderid");
  // DISTINCTROW: Orders gives no output but matches once, on its key.
  EXPECT_NE(all.at("Product Sales for 1995")
                .select.find("SELECT min(app.categories.categoryname) AS categoryname, min(app.products.productname) AS "
                             "productname, sum("),
            std::string::npos);
  // DISTINCTROW with the customers' key in the output: DISTINCT.
  EXPECT_EQ(all.at("Quarterly Orders").select,
            "SELECT DISTINCT app.customers.customerid, app.customers.companyname, app.customers.city, "
            "app.customers.country FROM app.customers RIGHT JOIN app.orders ON lower(app.customers.customerid) = "
            "lower(app.orders.customerid) WHERE (app.orders.orderdate BETWEEN TIMESTAMP '1995-01-01 00:00:00' AND "
            "TIMESTAMP '1995-12-31 00:00:00')");
  // A scalar subquery; the average of Currency is Currency.
  EXPECT_EQ(all.at("Products Above Average Price").select,
            "SELECT app.products.productname, app.products.unitprice FROM app.products WHERE (app.products.unitprice > "
            "(SELECT (round(sum(app.products.unitprice)::float8 / count(app.products.unitprice) * 10000)::bigint * "
            "0.0001)::numeric(19,4) AS expr1000 FROM app.products)) ORDER BY app.products.unitprice DESC NULLS LAST");
  // The picture comes as it is; nothing compares it.
  EXPECT_NE(all.at("Catalog").select.find("SELECT app.categories.categoryname, app.categories.description, "
                                          "app.categories.picture, "),
            std::string::npos);
  // The company names of customer and shipper, named apart as Access names them.
  EXPECT_NE(all.at("Invoices").select.find("app.customers.companyname AS \"Customers.CompanyName\""), std::string::npos);
  // A view cannot hold two columns called companyname, and the dot and the capitals make the
  // quotes necessary.
  EXPECT_NE(all.at("Invoices").select.find("app.shippers.companyname AS \"Shippers.CompanyName\""), std::string::npos);
  const std::set<std::string> views = {"Alphabetical List of Products", "Current Product List",
                                       "Customers and Suppliers by City", "Orders Qry", "Products by Category",
                                       "Ten Most Expensive Products", "Order Details Extended", "Order Subtotals",
                                       "Product Sales for 1995", "Quarterly Orders", "Products Above Average Price",
                                       "Catalog", "Invoices", "Quarterly Orders by Product"};
  // Why each other query stays in Access.
  const std::map<std::string, std::string> refused = {
      {"Category Sales for 1995", "Product Sales for 1995"},
      {"Employee Sales by Country", "Order Subtotals"},
      {"Invoices Filter", "Invoices"},
      {"Sales by Category", "Order Details Extended"},
      {"Sales by Year", "Order Subtotals"},
      {"Sales Totals by Amount", "Order Subtotals"},
      {"Summary of Sales by Quarter", "Order Subtotals"},
      {"Summary of Sales by Year", "Order Subtotals"},
  };
  // The lists hold 14 and 8 names, so the file must give 22 queries. With the checks in the loop,
  // a query that is in neither list fails the test.
  ASSERT_EQ(all.size(), views.size() + refused.size());
  for (const auto& [name, t] : all) {
    if (views.count(name)) {
      EXPECT_EQ(t.refusal, "") << name;
      EXPECT_NE(t.select, "") << name;
    } else {
      // Stops the test before refused.at() below would throw for a name in neither list.
      ASSERT_TRUE(refused.count(name)) << name;
      EXPECT_EQ(t.select, "") << name;
      // Looks only for the name of the query that is read: the reason for Sales by Year must
      // mention Order Subtotals, but its wording is free to change.
      EXPECT_NE(t.refusal.find(refused.at(name)), std::string::npos) << name << ": " << t.refusal;
    }
  }
}

// The crosstabs' Access SQL, as Access's SQL view shows them, for finishing
// by hand.
TEST(PgViewsFiles, CrosstabSqlAsAccessShowsIt) {
  if (!HaveFixture("queryTestV2000.mdb")) GTEST_SKIP() << "no Access fixtures at " << kDir;
  // Reads the file again on each call and picks the query by its exact name.
  auto sql = [](const std::string& file, const std::string& name) {
    for (const auto& q : Read(file).queries)
      if (q.Name == name) return AccessSqlText(q);
    // An unknown name gives empty text, which then differs from the expected SQL and fails there.
    return std::string();
  };
  EXPECT_EQ(sql("northwind.mdb", "Quarterly Orders by Product"),
            "TRANSFORM Sum(CCur([Order Details].[UnitPrice]*[Quantity]*(1-[Discount])/100)*100) AS ProductAmount\r\n"
            "SELECT DISTINCTROW Products.ProductName, Orders.CustomerID, Year([OrderDate]) AS OrderYear\r\n"
            "FROM Products INNER JOIN (Orders INNER JOIN [Order Details] ON Orders.OrderID = [Order Details].OrderID) "
            "ON Products.ProductID = [Order Details].ProductID\r\n"
            "WHERE (((Orders.OrderDate) Between #1/1/95# And #12/31/95#))\r\n"
            "GROUP BY Products.ProductName, Orders.CustomerID, Year([OrderDate])\r\n"
            "PIVOT \"Qtr \" & DatePart(\"q\",[OrderDate],1,0) In (\"Qtr 1\",\"Qtr 2\",\"Qtr 3\",\"Qtr 4\");");
  // Expressions stay as they were saved, so bracketed [Table2].[col2] and bare Table2_1.col1 stand
  // side by side. Table2 is read twice and its second reading goes by the alias Table2_1. The Avg
  // in WHERE stays too, since this text is Access SQL and not a translation.
  EXPECT_EQ(sql("queryTestV2000.mdb", "CrosstabQuery"),
            "TRANSFORM Count([Table2].[col2]) AS CountOfcol2\r\n"
            "SELECT Table2_1.col1, [Table2].[col3], Avg(Table2_1.col2) AS AvgOfcol2\r\n"
            "FROM (Table1 INNER JOIN Table2 ON [Table1].[col1]=[Table2].[col1]) INNER JOIN Table2 AS Table2_1 ON "
            "[Table2].[col1]=Table2_1.col3\r\n"
            "WHERE ((([Table1].[col1])>\"10\") And ((Table2_1.col1) Is Not Null) And ((Avg(Table2_1.col2))>\"10\"))\r\n"
            "GROUP BY Table2_1.col1, [Table2].[col3]\r\n"
            "ORDER BY [Table2].[col3]\r\n"
            "PIVOT [Table1].[col1];");
}

TEST(PgViewsFiles, EachQueryTypeOfTheQueryTestFile) {
  if (!HaveFixture("queryTestV2000.mdb")) GTEST_SKIP() << "no Access fixtures at " << kDir;
  const auto all = TranslateAll("queryTestV2000.mdb");
  // A piece of the refusal for each query that must stay out of the views; the type is named in
  // words, not by its number.
  const std::map<std::string, std::string> reasons = {
      {"AppendQuery", "an append query"},
      // Its PIVOT has no fixed list of headings.
      {"CrosstabQuery", "without a fixed list of column headings"},
      {"DataDefinitionQuery", "a data-definition query"},
      {"DeleteQuery", "a delete query"},
      {"MakeTableQuery", "a make-table query"},
      {"PassthroughQuery", "a pass-through query"},
      {"UpdateQuery", "an update query"},
  };
  // The two beyond the list are UnionQuery and SelectQuery, which are translated and checked on
  // their own.
  ASSERT_EQ(all.size(), reasons.size() + 2);
  // Its saved SELECTs have no FROM: Access asks for each name once, as text.
  EXPECT_EQ(all.at("UnionQuery").refusal, "");
  // Three parts with two outputs each make six, and the last WHERE reads one name more. $1 is read
  // twice in the first part and still counts once.
  EXPECT_EQ(all.at("UnionQuery").parameters, std::vector<std::string>(7, "text"));
  // Only the first two parts stand under DISTINCT ON. The third is added by UNION ALL outside it,
  // so its rows are not compared with the others.
  EXPECT_EQ(all.at("UnionQuery").select,
            "SELECT DISTINCT ON (lower(u.expr1000), lower(u.expr1001)) * FROM (SELECT $1 AS expr1000, $2 AS expr1001 "
            "WHERE lower($1) = 'foo' UNION ALL SELECT $3 AS expr1000, $4 AS expr1001) AS u UNION ALL SELECT $5 AS "
            "expr1000, $6 AS expr1001 WHERE (lower($7) COLLATE \"C\") > ('blah' COLLATE \"C\")");
  // Its joins nest as saved; Table1.* and Table2.col1 both give col1, named
  // apart as Access names them; DISTINCT and ORDER BY compare text without case.
  EXPECT_EQ(all.at("SelectQuery").refusal, "");
  // Three levels, each needed by the next: the innermost names the columns apart, the middle one
  // keeps one row per caseless combination of all six, and the outer one orders by a name that
  // exists only by then. Table1.* is written out because a star cannot rename col1.
  EXPECT_EQ(all.at("SelectQuery").select,
            "SELECT * FROM (SELECT DISTINCT ON (lower(d.\"Table1.col1\"), lower(d.\"Table1.col2\"), "
            "lower(d.\"Table1.col3\"), lower(d.\"Table2.col1\"), lower(d.\"Table2.col2\"), lower(d.\"Table3.col3\")) * "
            "FROM (SELECT app.table1.col1 AS \"Table1.col1\", app.table1.col2 AS \"Table1.col2\", app.table1.col3 AS "
            "\"Table1.col3\", app.table2.col1 AS \"Table2.col1\", app.table2.col2 AS \"Table2.col2\", app.table3.col3 AS "
            "\"Table3.col3\" FROM app.table1 LEFT JOIN app.table3 ON lower(app.table1.col1) = lower(app.table3.col1) "
            "INNER JOIN app.table2 ON (lower(app.table3.col1) = lower(app.table2.col1)) AND (lower(app.table3.col1) = "
            "lower(app.table2.col2)) WHERE ((lower(app.table2.col2) = 'foo') OR (lower(app.table2.col2) = 'buzz' OR "
            "lower(app.table2.col2) = 'bazz'))) AS d) AS d ORDER BY lower(d.\"Table2.col1\") COLLATE \"C\" NULLS FIRST");
  for (const auto& [name, why] : reasons) {
    ASSERT_TRUE(all.count(name)) << name;
    EXPECT_EQ(all.at(name).select, "") << name;
    EXPECT_NE(all.at(name).refusal.find(why), std::string::npos) << name << ": " << all.at(name).refusal;
  }
}

}  // namespace
}  // namespace dbshift::ddlgen
