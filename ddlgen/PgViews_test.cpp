// Saved queries as PostgreSQL view text, and the queries refused.
#include "ddlgen/PgViews.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace dbshift::ddlgen {
namespace {

using dao::access::JoinKind;
using dao::access::QueryType;
using dao::access::SavedQuery;

// The server side of a small Northwind: the names a scan would give,
// including a renamed column and reserved words.
std::optional<PgViewSource> Sources(std::string_view access) {
  // Built once and only read afterwards. Each entry gives the server name, the columns with their
  // Access types, the primary key and the counters, under the lower-case Access name. Keys matter
  // as much as columns: the DISTINCTROW cases turn on them, for example Order Details needing both
  // OrderID and ProductID. Its Unit Price becomes unit_price, so a translator that merely lowered
  // names would be caught.
  static const std::map<std::string, PgViewSource> sources = {
      {"products",
       {"app.products",
        {{"ProductID", {"productid", 4}},
         {"ProductName", {"productname", 10}},
         {"CategoryID", {"categoryid", 4}},
         {"UnitPrice", {"unitprice", 5}},
         {"Discontinued", {"discontinued", 1}}},
        {"ProductID"}, {}}},
      {"categories",
       {"app.categories", {{"CategoryID", {"categoryid", 4}}, {"CategoryName", {"categoryname", 10}}}, {"CategoryID"}, {}}},
      {"orders",
       {"app.orders",
        {{"OrderID", {"orderid", 4}}, {"OrderDate", {"orderdate", 8}}, {"ShipRegion", {"shipregion", 10}}},
        {"OrderID"}, {}}},
      {"order details",
       {"app.order_details",
        {{"OrderID", {"orderid", 4}}, {"ProductID", {"productid", 4}}, {"Unit Price", {"unit_price", 5}}},
        {"OrderID", "ProductID"}, {}}},
      {"select", {"app.\"select\"", {{"From", {"\"from\"", 10}}, {"Memo", {"memo", 12}}}, {}, {}}},
      {"current product list", {"app.current_product_list", {{"ProductName", {"productname", 10}}}, {}, {}}},
  };
  // A copy is lowered because the view cannot be written to. Products, PRODUCTS and products all
  // find the same entry.
  std::string key(access);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = sources.find(key);
  // Nothing for an unknown name is what the refusal cases with Missing Query and Nowhere rely on.
  if (it == sources.end()) return std::nullopt;
  return it->second;
}

// Columns as {expression} or {expression, alias}.
SavedQuery Select(std::vector<dao::access::QueryTable> tables, const std::vector<std::vector<std::string>>& columns) {
  // Builds a plain select query that the cases then change: joins, conditions and flags are added
  // afterwards, and other query types overwrite Type. An entry of columns must hold at least the
  // expression, as at(0) throws on an empty one; without a second string the alias stays empty.
  SavedQuery q;
  for (const auto& c : columns) {
    dao::access::QueryColumn col;
    col.Expression = c.at(0);
    if (c.size() > 1) col.Alias = c[1];
    q.Columns.push_back(col);
  }
  q.Name = "q";
  q.Type = static_cast<int32_t>(QueryType::Select);
  q.Tables = std::move(tables);
  return q;
}

// The order is left, right, kind, condition, as the join row is filled by position. The kind is
// stored as a number, which lets a case pass one that JoinKind does not have.
dao::access::QueryJoin Join(std::string l, std::string r, JoinKind k, std::string on) {
  return {std::move(l), std::move(r), static_cast<int32_t>(k), std::move(on)};
}

// One query that must be translated, with the whole SELECT expected of it, compared character by
// character; what only labels a failure.
struct Case {
  std::string what;
  SavedQuery query;
  std::string select;
};

// The blocks below only collect cases; the loop at the end translates them all. Its checks are
// EXPECT, so one wrong case does not hide those after it.
TEST(PgViews, TranslatesSelectQueries) {
  std::vector<Case> cases;
  {
    // Northwind's "Alphabetical List of Products", as its parts are saved.
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}}, {{"Products.*"}, {"Categories.CategoryName"}});
    q.DistinctRow = true;
    q.Joins = {Join("Categories", "Products", JoinKind::Inner, "Categories.CategoryID = Products.CategoryID")};
    // Parentheses are read as grouping and not copied, so those round the column alone disappear
    // and one pair remains round the comparison. The Access constant No becomes false.
    q.Where = "(((Products.Discontinued)=No))";
    cases.push_back({"inner join, DISTINCTROW with every table in the output", q,
                     "SELECT app.products.*, app.categories.categoryname FROM app.categories INNER JOIN "
                     "app.products ON app.categories.categoryid = app.products.categoryid WHERE "
                     "(app.products.discontinued = false)"});
  }
  {
    SavedQuery q = Select({{"Categories", "C"}, {"Products", "P"}}, {{"C.CategoryName"}, {"[P].[ProductName]"}});
    // The bracketed [C].[CategoryID] and the bare P.CategoryID resolve alike. Once a table has an
    // alias the columns are qualified by it, because PostgreSQL no longer accepts the table's own
    // name there.
    q.Joins = {Join("C", "P", JoinKind::Left, "[C].[CategoryID] = P.CategoryID")};
    cases.push_back({"left join with aliases", q,
                     "SELECT c.categoryname, p.productname FROM app.categories AS c LEFT JOIN app.products AS p "
                     "ON c.categoryid = p.categoryid"});
  }
  {
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}}, {{"Categories.CategoryName"}, {"Products.ProductName"}});
    // Both tables are new at the first join row, so they stand as saved and RIGHT need not be
    // turned round.
    q.Joins = {Join("Categories", "Products", JoinKind::Right, "Categories.CategoryID = Products.CategoryID")};
    cases.push_back({"right join", q,
                     "SELECT app.categories.categoryname, app.products.productname FROM app.categories RIGHT "
                     "JOIN app.products ON app.categories.categoryid = app.products.categoryid"});
  }
  {
    // The second join row links the table the first one brings in.
    SavedQuery q = Select({{"Orders", ""}, {"Order Details", ""}, {"Products", ""}},
                          {{"Orders.OrderID"}, {"Products.ProductName"}});
    // The second row names the new table, Orders, on its left, yet Orders is added on the right of
    // what is already joined. For an inner join that gives the same rows, and the condition keeps
    // its saved order.
    q.Joins = {Join("Products", "Order Details", JoinKind::Inner, "Products.ProductID = [Order Details].ProductID"),
               Join("Orders", "Order Details", JoinKind::Inner, "Orders.OrderID = [Order Details].OrderID")};
    cases.push_back({"a chain of inner joins", q,
                     "SELECT app.orders.orderid, app.products.productname FROM app.products INNER JOIN "
                     "app.order_details ON app.products.productid = app.order_details.productid INNER JOIN "
                     "app.orders ON app.orders.orderid = app.order_details.orderid"});
  }
  {
    // The join row that keeps every product names the new table on its
    // left, so it turns round.
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}, {"Order Details", ""}},
                          {{"Categories.CategoryName"}, {"Products.ProductName"}});
    // The second row keeps the rows of its right side, Products, which is already joined.
    // Categories RIGHT JOIN Products keeps the same rows as Products LEFT JOIN Categories, so the
    // kind changes when the new table moves to the right.
    q.Joins = {Join("Products", "Order Details", JoinKind::Inner, "Products.ProductID = [Order Details].ProductID"),
               Join("Categories", "Products", JoinKind::Right, "Categories.CategoryID = Products.CategoryID")};
    cases.push_back({"a right join turned round", q,
                     "SELECT app.categories.categoryname, app.products.productname FROM app.products INNER JOIN "
                     "app.order_details ON app.products.productid = app.order_details.productid LEFT JOIN "
                     "app.categories ON app.categories.categoryid = app.products.categoryid"});
  }
  {
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}, {"Order Details", ""}}, {{"Products.ProductName"}});
    // The outer parentheses of the second condition stay in its ON text, while brackets and
    // spacing are written anew.
    q.Joins = {Join("Categories", "Products", JoinKind::Left, "Categories.CategoryID = Products.CategoryID"),
               Join("Products", "Order Details", JoinKind::Left, "([Products].[ProductID]=[Order Details].ProductID)")};
    cases.push_back({"a chain of left joins on column equalities", q,
                     "SELECT app.products.productname FROM app.categories LEFT JOIN app.products ON "
                     "app.categories.categoryid = app.products.categoryid LEFT JOIN app.order_details ON "
                     "(app.products.productid = app.order_details.productid)"});
  }
  {
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}},
                          {{"Products.*"}, {"Categories.CategoryID", "Category"}, {"UnitPrice * 2"}, {"UnitPrice + 1"}});
    // Products.* can stay a star because the alias Category keeps the other CategoryID from
    // clashing with it. Bare UnitPrice resolves because only one of the two tables has it. The
    // count of unnamed columns passes over the star and the aliased column, so the two
    // calculations get expr1000 and expr1001.
    q.Joins = {Join("Categories", "Products", JoinKind::Inner, "Categories.CategoryID = Products.CategoryID")};
    cases.push_back({"one name per output column; calculated columns counted", q,
                     "SELECT app.products.*, app.categories.categoryid AS category, (app.products.unitprice * 2) AS "
                     "expr1000, (app.products.unitprice + 1) AS expr1001 FROM app.categories INNER JOIN app.products ON "
                     "app.categories.categoryid = app.products.categoryid"});
  }
  {
    // A join on two column pairs is saved as two rows.
    SavedQuery q = Select({{"Orders", ""}, {"Order Details", ""}}, {{"Orders.OrderDate"}});
    // Both rows link the same two tables, so they must become one join with both conditions under
    // AND. A second JOIN would bring Order Details in twice.
    q.Joins = {Join("Orders", "Order Details", JoinKind::Inner, "Orders.OrderID = [Order Details].OrderID"),
               Join("Orders", "Order Details", JoinKind::Inner, "Orders.OrderID = [Order Details].ProductID")};
    cases.push_back({"a join on two columns", q,
                     "SELECT app.orders.orderdate FROM app.orders INNER JOIN app.order_details ON "
                     "(app.orders.orderid = app.order_details.orderid) AND (app.orders.orderid = "
                     "app.order_details.productid)"});
  }
  {
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}}, {{"Categories.CategoryName"}, {"Products.ProductName"}});
    // Without join rows the tables are listed with commas, in the order of Tables.
    cases.push_back({"no join: a cross product", q,
                     "SELECT app.categories.categoryname, app.products.productname FROM app.categories, "
                     "app.products"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"ProductName"}, {"Products.UnitPrice"}});
    q.Top = "10";
    // The true asks for descending order. UnitPrice is no text, so it is ordered as it is, without
    // lower().
    q.OrderBy = {{"Products.UnitPrice", true}};
    cases.push_back({"TOP with ORDER BY keeps the ties, bare names resolve", q,
                     "SELECT app.products.productname, app.products.unitprice FROM app.products ORDER BY "
                     "app.products.unitprice DESC NULLS LAST FETCH FIRST 10 ROWS WITH TIES"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Max(Products.ProductName)", "Name"}});
    // A plain max() would compare by the collation of the column, and max(lower()) would return a
    // value that no row holds. Sorting the group's values by their lower case and taking the first
    // gives a real one. NULLS LAST lets a Null win only when there is nothing else, and over no
    // rows the result is Null.
    cases.push_back({"the greatest text without regard to case, one of its own values", q,
                     "SELECT (array_agg(app.products.productname ORDER BY lower(app.products.productname) COLLATE "
                     "\"C\" DESC NULLS LAST))[1] AS name FROM app.products"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}});
    q.Top = "5";
    // PostgreSQL allows WITH TIES only together with ORDER BY, and without an order there are no
    // ties to keep, so LIMIT does.
    cases.push_back({"TOP without ORDER BY", q, "SELECT app.products.productname FROM app.products LIMIT 5"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}});
    q.Top = "25";
    // The number of rows is worked out by a second SELECT with the same FROM and WHERE. Dividing
    // by 100.0 keeps the fraction for ceil to round up: 10 rows at 25 percent give 2.5 and so 3
    // rows, where whole-number division would give 2.
    q.TopPercent = true;
    q.Where = "Products.UnitPrice > 10";
    q.OrderBy = {{"Products.ProductName", false}};
    cases.push_back({"TOP PERCENT counts the rows", q,
                     "SELECT app.products.productname FROM app.products WHERE app.products.unitprice > 10 ORDER BY "
                     "lower(app.products.productname) COLLATE \"C\" NULLS FIRST FETCH FIRST (SELECT ceil(count(*) * 25 / 100.0)::bigint FROM (SELECT "
                     "app.products.productname FROM app.products WHERE app.products.unitprice > 10) AS top_rows) "
                     "ROWS WITH TIES"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.CategoryID"}});
    // DISTINCTROW compares records and not output values, so two products of one category stay two
    // rows. A DISTINCT here would lose one of them.
    q.DistinctRow = true;
    cases.push_back({"DISTINCTROW over one table changes nothing", q,
                     "SELECT app.products.categoryid FROM app.products"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}});
    q.Where = "Products.CategoryID In (SELECT CategoryID FROM Categories WHERE CategoryName Like \"B*\")";
    // The two halves together keep the three results of In. For 3 against the rows 1 and 3 the
    // first EXISTS is true. Against 1 and Null it is false, but the CASE finds a comparison that
    // is Null and gives NULL. Against 1 and 2, or against no rows, the result is false. Under a
    // Not, the difference between NULL and false decides whether the row comes.
    cases.push_back({"In a subquery", q,
                     "SELECT app.products.productname FROM app.products WHERE EXISTS (SELECT 1 FROM (SELECT "
                     "app.categories.categoryid FROM app.categories WHERE app.categories.categoryname ~* '^B.*$') AS "
                     "in_rows(v) WHERE app.products.categoryid = in_rows.v) OR (CASE WHEN EXISTS (SELECT 1 FROM "
                     "(SELECT app.categories.categoryid FROM app.categories WHERE app.categories.categoryname ~* "
                     "'^B.*$') AS in_rows(v) WHERE (app.products.categoryid = in_rows.v) IS NULL) THEN NULL ELSE false "
                     "END)"});
  }
  {
    // Text compares without case; the subquery names the outer query's table.
    SavedQuery q = Select({{"Categories", "C"}}, {{"C.CategoryName"}});
    q.Where = "Not Exists (SELECT * FROM Products AS P WHERE P.CategoryID = C.CategoryID) Or C.CategoryName In "
              "(Select [ProductName] From Products)";
    // The subquery's own FROM has no C, so C.CategoryID is looked up in the query outside it. In
    // over text lowers both sides of each comparison, also in the half that tests for Null, so
    // both halves ask the same question.
    cases.push_back({"Exists, correlated, and In over text", q,
                     "SELECT c.categoryname FROM app.categories AS c WHERE (NOT EXISTS (SELECT * FROM app.products AS "
                     "p WHERE p.categoryid = c.categoryid)) OR (EXISTS (SELECT 1 FROM (SELECT app.products.productname "
                     "FROM app.products) AS in_rows(v) WHERE lower(c.categoryname) = lower(in_rows.v)) OR (CASE WHEN "
                     "EXISTS (SELECT 1 FROM (SELECT app.products.productname FROM app.products) AS in_rows(v) WHERE "
                     "(lower(c.categoryname) = lower(in_rows.v)) IS NULL) THEN NULL ELSE false END))"});
  }
  {
    SavedQuery q = Select({{"Products", ""}},
                          {{"Products.ProductName"}, {"(SELECT Max(UnitPrice) FROM Products AS Q WHERE Q.CategoryID = "
                                                      "Products.CategoryID)", "Dearest"}});
    // Both queries read Products, and the alias Q tells them apart. The bare UnitPrice goes to the
    // nearest query, as q.unitprice, while Products.CategoryID still means the outer row. The
    // subquery's own column is counted as expr1000 by itself, without using up a number of the
    // outer query.
    cases.push_back({"a correlated scalar subquery in the output", q,
                     "SELECT app.products.productname, (SELECT max(q.unitprice) AS expr1000 FROM app.products AS q "
                     "WHERE q.categoryid = app.products.categoryid) AS dearest FROM app.products"});
  }
  {
    // Access names the two CategoryID columns by their tables.
    SavedQuery q = Select({{"Categories", ""}, {"Products", "P"}}, {{"P.*"}, {"Categories.CategoryID"}});
    q.Joins = {Join("Categories", "P", JoinKind::Inner, "Categories.CategoryID = P.CategoryID")};
    // A star cannot rename one of its columns, so P.* is written out. Only the clashing CategoryID
    // gets a qualified name, and the qualifier is the alias P, not the table name; the other
    // columns keep their plain names.
    cases.push_back({"two output columns of one name", q,
                     "SELECT p.productid, p.productname, p.categoryid AS \"P.CategoryID\", p.unitprice, p.discontinued, "
                     "app.categories.categoryid AS \"Categories.CategoryID\" FROM app.categories INNER JOIN "
                     "app.products AS p ON app.categories.categoryid = p.categoryid"});
  }
  {
    // A crosstab with fixed headings: one total per heading, over the rows
    // whose PIVOT gives it.
    SavedQuery q = Select({{"Products", ""}},
                          {{"Products.CategoryID"}, {"Products.Discontinued In (\"x\", 5)"}, {"Count(Products.ProductID)", "N"}});
    q.Type = static_cast<int32_t>(QueryType::Crosstab);
    // The flag and not the position tells a row heading from the pivot. The column left without a
    // flag is the value to total.
    q.Columns[0].Flag = dao::access::kCrosstabRow;
    q.Columns[1].Flag = dao::access::kCrosstabPivot;
    // Replaces the pivot given above. The In list is part of the expression's text and fixes both
    // the output columns and their order: chai, then chang.
    q.Columns[1].Expression = "Products.ProductName In (\"Chai\", \"Chang\")";
    q.GroupBy = {"Products.CategoryID"};
    // A count is Null, not 0, in a cell without rows.
    cases.push_back({"a crosstab with fixed headings", q,
                     "SELECT app.products.categoryid, CASE WHEN count(CASE WHEN lower(app.products.productname) = "
                     "'chai' THEN 1 ELSE NULL END) = 0 THEN NULL ELSE count(CASE WHEN lower(app.products.productname) "
                     "= 'chai' THEN app.products.productid ELSE NULL END) END AS chai, CASE WHEN count(CASE WHEN "
                     "lower(app.products.productname) = 'chang' THEN 1 ELSE NULL END) = 0 THEN NULL ELSE count(CASE "
                     "WHEN lower(app.products.productname) = 'chang' THEN app.products.productid ELSE NULL END) END AS "
                     "chang FROM app.products GROUP BY app.products.categoryid"});
  }
  {
    // Each product matches one category at most, on the category's key.
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}}, {{"Products.ProductName"}});
    q.DistinctRow = true;
    // CategoryID is the whole key of Categories, so the join cannot repeat a product and the flag
    // can be dropped. With the output taken from Categories instead, the same join is refused
    // further down, because Products is not matched on its key.
    q.Joins = {Join("Categories", "Products", JoinKind::Inner, "Categories.CategoryID = Products.CategoryID")};
    cases.push_back({"DISTINCTROW where the table without output matches once, on its key", q,
                     "SELECT app.products.productname FROM app.categories INNER JOIN app.products ON "
                     "app.categories.categoryid = app.products.categoryid"});
  }
  {
    SavedQuery q = Select({{"Products", ""}, {"Order Details", ""}, {"Orders", ""}},
                          {{"Products.ProductName"}, {"Sum([Order Details].[Unit Price])", "Sales"}});
    // A repeated row would be added twice by Sum, so it matters that none can arise. Products
    // gives an output column, Order Details gives one through the Sum, and Orders is matched on
    // its whole key OrderID, at most once for each detail row. The flag can therefore go without
    // changing a total.
    q.DistinctRow = true;
    q.GroupBy = {"Products.ProductName"};
    q.Joins = {Join("Products", "Order Details", JoinKind::Inner, "Products.ProductID = [Order Details].ProductID"),
               Join("Order Details", "Orders", JoinKind::Left, "(Orders.OrderID=[Order Details].OrderID)")};
    cases.push_back({"DISTINCTROW with totals, the table without output on the nullable side, on its key", q,
                     "SELECT min(app.products.productname) AS productname, sum(app.order_details.unit_price) AS sales "
                     "FROM app.products "
                     "INNER JOIN app.order_details ON app.products.productid = app.order_details.productid LEFT JOIN "
                     "app.orders ON (app.orders.orderid = app.order_details.orderid) GROUP BY lower(app.products.productname)"});
  }
  {
    // The output holds the key of the one table it reads from: one row per
    // record is one row per distinct output row.
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}},
                          {{"Categories.CategoryID", "Id"}, {"Categories.CategoryName"}});
    q.DistinctRow = true;
    // Several products of one category repeat its row, and Products is not joined on its key, so
    // the flag cannot just be dropped. DISTINCT folds the repeats, and as CategoryID is in the
    // output it cannot fold two different categories into one.
    q.Joins = {Join("Categories", "Products", JoinKind::Right, "Categories.CategoryID = Products.CategoryID")};
    cases.push_back({"DISTINCTROW with the key in the output", q,
                     "SELECT DISTINCT app.categories.categoryid AS id, app.categories.categoryname FROM "
                     "app.categories RIGHT JOIN app.products ON app.categories.categoryid = app.products.categoryid"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.CategoryID"}});
    // With both flags set, DISTINCT wins. The column is no text, so the plain keyword will do and
    // no DISTINCT ON over lower() is needed.
    q.Distinct = true;
    q.DistinctRow = true;
    cases.push_back({"DISTINCT", q, "SELECT DISTINCT app.products.categoryid FROM app.products"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}});
    // The star becomes .* and the pattern is anchored at both ends, since Like must match the
    // whole value. The case of Ch is kept because ~* ignores case anyway.
    q.Where = "Products.ProductName Like \"Ch*\"";
    cases.push_back({"Like with Access wildcards", q,
                     "SELECT app.products.productname FROM app.products WHERE app.products.productname ~* '^Ch.*$'"});
  }
  {
    SavedQuery q =
        Select({{"Products", ""}}, {{"IIf(Products.Discontinued, \"gone\", \"sold\")", "State"}, {"Nz(UnitPrice, 0)"}});
    // A yes/no column serves as the condition of the CASE by itself. The unnamed column stands
    // second but is the first without a name, so its number is 1000.
    cases.push_back({"IIf and Nz; an unnamed calculated column is Expr1000", q,
                     "SELECT CASE WHEN app.products.discontinued THEN 'gone' ELSE 'sold' END AS state, "
                     "coalesce(app.products.unitprice, 0) AS expr1000 FROM app.products"});
  }
  {
    SavedQuery q = Select({{"Orders", ""}}, {{"Orders.OrderID"}});
    // Access date literals put the month first, so 1/15/1997 is 15 January. The server gets the
    // year-month-day form, which reads the same under every date setting.
    q.Where = "Orders.OrderDate >= #1/15/1997#";
    cases.push_back({"a date", q,
                     "SELECT app.orders.orderid FROM app.orders WHERE app.orders.orderdate >= TIMESTAMP "
                     "'1997-01-15 00:00:00'"});
  }
  {
    SavedQuery q = Select({{"Orders", ""}}, {{"\"Region: \" & [ShipRegion]", "Label"}});
    // The || operator would turn the whole label into Null for an order without a region; concat()
    // skips Null arguments and leaves 'Region: '.
    cases.push_back({"& treats Null as empty text", q,
                     "SELECT concat('Region: ', app.orders.shipregion) AS label FROM app.orders"});
  }
  {
    SavedQuery q = Select({{"Select", ""}}, {{"[Select].[From]", "Order"}});
    // The ! between table and column means the same as a dot. The alias Order is reserved and is
    // quoted with its capital kept, while an ordinary alias such as Total is written in lower
    // case.
    q.Where = "[Select]![From] = \"x\"";
    cases.push_back({"reserved words as names", q,
                     "SELECT app.\"select\".\"from\" AS \"Order\" FROM app.\"select\" WHERE lower(app.\"select\".\"from\") = 'x'"});
  }
  {
    SavedQuery q = Select({{"Order Details", "od"}}, {{"od.[Unit Price]"}});
    cases.push_back({"a renamed column", q, "SELECT od.unit_price FROM app.order_details AS od"});
  }
  {
    SavedQuery q = Select({{"Current Product List", ""}}, {{"[Current Product List].ProductName"}});
    cases.push_back({"a query used as a table", q,
                     "SELECT app.current_product_list.productname FROM app.current_product_list"});
  }
  {
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}},
                          {{"Categories.CategoryName"}, {"Sum([UnitPrice])", "Total"}, {"Count(*)", "N"}});
    q.Joins = {Join("Categories", "Products", JoinKind::Inner, "Categories.CategoryID = Products.CategoryID")};
    q.GroupBy = {"Categories.CategoryName"};
    // HAVING and ORDER BY repeat the totals themselves and do not use the output names total and
    // n. PostgreSQL does not accept an output name in HAVING.
    q.Having = "Count(*) > 2";
    q.OrderBy = {{"Sum([UnitPrice])", true}};
    cases.push_back({"totals with GROUP BY, HAVING and an ORDER BY on a total", q,
                     // Text groups without regard to case, showing one of the group's values.
                     "SELECT min(app.categories.categoryname) AS categoryname, sum(app.products.unitprice) AS total, "
                     "count(*) AS n FROM app.categories INNER JOIN app.products ON app.categories.categoryid = "
                     "app.products.categoryid GROUP BY lower(app.categories.categoryname) HAVING count(*) > 2 ORDER BY "
                     "sum(app.products.unitprice) "
                     "DESC NULLS LAST"});
  }
  {
    // First of a grouped value is that value; an unnamed total is Expr1000.
    SavedQuery q = Select({{"Products", ""}}, {{"First(Products.CategoryID)", "Category"}, {"Avg(ProductID)"}});
    q.GroupBy = {"Products.CategoryID"};
    // Every row of a group has the same CategoryID, so First needs no aggregate and becomes the
    // column. The cast to float8 makes avg() return a Double as in Access; over an integer column
    // it would return numeric.
    cases.push_back({"First of a grouped column, Avg as a Double", q,
                     "SELECT app.products.categoryid AS category, avg(app.products.productid::float8) AS expr1000 FROM "
                     "app.products GROUP BY app.products.categoryid"});
  }
  // Makes a union query from its saved SELECT texts. The flag applies between those texts only; a
  // UNION written inside one of them keeps its own meaning.
  auto united = [](std::vector<std::string> parts, bool distinct) {
    SavedQuery q;
    q.Name = "u";
    q.Type = static_cast<int32_t>(QueryType::Union);
    q.Distinct = distinct;
    q.UnionParts = std::move(parts);
    return q;
  };
  {
    // The texts come as Access saves them: the first ends in a line break, the last in a
    // semicolon, and neither reaches the output.
    SavedQuery q = united({"SELECT ProductName AS Name, UnitPrice FROM Products WHERE Discontinued = No\r\n",
                           "SELECT [CategoryName], 0 FROM [Categories];"},
                          true);
    // Both ways of naming a column must find one of the first part: the alias Name in brackets,
    // and UnitPrice qualified by a table that is out of reach once the union is made.
    q.OrderBy = {{"[Name]", false}, {"Products.UnitPrice", true}};
    // The second column is a price in one part and the constant 0 in the other, so its type in the
    // union is asked of the server with pg_typeof. Were it text, the first CASE would compare its
    // lower case and the second would be Null. For a number the first is Null and the second
    // compares the value itself, so one of the pair always does the work.
    cases.push_back({"a union drops duplicates; its ORDER BY names the first part's columns", q,
                     "SELECT * FROM (SELECT DISTINCT ON (lower(u.name), CASE WHEN pg_typeof(u.unitprice) IN "
                     "('text'::regtype, 'character varying'::regtype) THEN lower(u.unitprice::text) END, CASE WHEN "
                     "pg_typeof(u.unitprice) IN ('text'::regtype, 'character varying'::regtype) THEN NULL ELSE "
                     "u.unitprice END) * FROM (SELECT app.products.productname AS name, app.products.unitprice FROM "
                     "app.products WHERE app.products.discontinued = false UNION ALL SELECT "
                     "app.categories.categoryname, 0 AS expr1000 FROM app.categories) AS u) AS u ORDER BY "
                     "lower(name) COLLATE \"C\" NULLS FIRST, unitprice DESC NULLS LAST"});
  }
  {
    // Without the DISTINCT bit the saved parts join with UNION ALL; a part
    // keeps the joins written in its own text.
    SavedQuery q = united({"SELECT ProductName FROM Products UNION SELECT CategoryName FROM Categories",
                           "SELECT TOP 1 o.ShipRegion FROM Orders AS o ORDER BY o.ShipRegion"},
                          false);
    // Puts the second part in without its ORDER BY, because a part with one of its own is refused.
    q.UnionParts[1] = "SELECT TOP 1 o.ShipRegion FROM Orders AS o";
    // DISTINCT ON covers only the UNION written inside the first text. The parentheses round the
    // second part hold LIMIT to that part; without them it would cut the whole union to one row.
    cases.push_back({"UNION ALL between saved parts, UNION inside one, TOP in a part", q,
                     "SELECT DISTINCT ON (lower(u.productname)) * FROM (SELECT app.products.productname FROM "
                     "app.products UNION ALL SELECT app.categories.categoryname FROM app.categories) AS u UNION ALL "
                     "(SELECT o.shipregion FROM app.orders AS o LIMIT 1)"});
  }
  // A part without FROM is one row of its values, as in Access.
  cases.push_back({"a union part without FROM", united({"SELECT 1", "SELECT CategoryName FROM Categories"}, false),
                   "SELECT 1 AS expr1000 UNION ALL SELECT app.categories.categoryname FROM app.categories"});
  for (const auto& c : cases) {
    const PgViewTranslation t = TranslateToPgView(c.query, Sources);
    // The refusal is checked first, so a query refused by mistake shows its reason before the
    // empty SELECT.
    EXPECT_EQ(t.refusal, "") << c.what;
    EXPECT_EQ(t.select, c.select) << c.what;
  }
}

// Joins nest in the order Access saved them, each onto the joins before it,
// as Access's SQL view writes them; where the nesting decides the rows the
// note says which was taken.
// A union query's declared parameters are its function's arguments, read by
// every part.
TEST(PgViews, UnionParametersAreArguments) {
  SavedQuery q;
  q.Name = "u";
  q.Type = static_cast<int32_t>(QueryType::Union);
  // Declared once for the whole union. Both parts must read it as the same $1, so the list of
  // parameters holds one type and not one for each part.
  q.Parameters = {{"Since", 8}};
  q.UnionParts = {"SELECT OrderID FROM Orders WHERE OrderDate >= [Since]",
                  "SELECT ProductID FROM Products WHERE [Since] Is Null"};
  const PgViewTranslation t = TranslateToPgView(q, Sources);
  EXPECT_EQ(t.refusal, "");
  EXPECT_EQ(t.parameters, std::vector<std::string>{"timestamp(0)"});
  EXPECT_EQ(t.select,
            "SELECT app.orders.orderid FROM app.orders WHERE app.orders.orderdate >= $1 UNION ALL SELECT "
            "app.products.productid FROM app.products WHERE $1 IS NULL");
  // A name no part declares and no table holds is refused, as before.
  q.Parameters.clear();
  // Nothing but the declaration has gone, so it alone made the query translatable. The reason has
  // to give the name, so that the user can tell what is unknown.
  EXPECT_NE(TranslateToPgView(q, Sources).refusal.find("Since"), std::string::npos);
}

// The FROM clause of a union part, as its text writes it: tables, aliases,
// joins nested left or right, subqueries. Hand-written server forms.
TEST(PgViews, UnionPartsReadTheirOwnFrom) {
  struct From {
    std::string access;  // after FROM
    std::string server;  // after FROM, or a piece of the refusal
    bool refused = false;
  };
  // PostgreSQL text is written as one chain of joins from left to right. A join nested on the
  // right is therefore written first and the left table added to it with the kind turned round:
  // Categories LEFT JOIN (Products with details) becomes that join RIGHT JOIN Categories, and
  // every category is still kept. Where both sides are joins there is no single table to add, so
  // that case is refused. In refused cases server holds a lower-case piece of the reason.
  const std::vector<From> cases = {
      {"Products INNER JOIN Categories ON Products.CategoryID = Categories.CategoryID",
       "app.products INNER JOIN app.categories ON app.products.categoryid = app.categories.categoryid"},
      {"(Products AS P INNER JOIN [Order Details] AS D ON P.ProductID = D.ProductID) LEFT OUTER JOIN Orders ON "
       "D.OrderID = Orders.OrderID",
       "app.products AS p INNER JOIN app.order_details AS d ON p.productid = d.productid LEFT JOIN app.orders ON "
       "d.orderid = app.orders.orderid"},
      // Nested on the right: that join is made first, the left table joins it.
      {"Categories LEFT JOIN (Products INNER JOIN [Order Details] ON Products.ProductID = [Order Details].ProductID) "
       "ON Categories.CategoryID = Products.CategoryID",
       "app.products INNER JOIN app.order_details ON app.products.productid = app.order_details.productid RIGHT JOIN "
       "app.categories ON app.categories.categoryid = app.products.categoryid"},
      {"Products P, (SELECT CategoryID AS C FROM Categories) AS K",
       "app.products AS p, (SELECT app.categories.categoryid AS c FROM app.categories) AS k"},
      {"(Products INNER JOIN Categories ON Products.CategoryID = Categories.CategoryID) INNER JOIN (Orders INNER JOIN "
       "[Order Details] ON Orders.OrderID = [Order Details].OrderID) ON Products.ProductID = [Order Details].ProductID",
       "two joins of tables", true},
      {"Products INNER JOIN Categories", "without on", true},
      {"Products INNER JOIN (Categories", "parenthesis", true},
  };
  for (const auto& c : cases) {
    SavedQuery q;
    q.Name = "u";
    q.Type = static_cast<int32_t>(QueryType::Union);
    // The output is constant, so only the FROM clause differs between cases. It ends the text,
    // which leaves the open parenthesis of the last case with nothing to close it. The second part
    // is there to make a union.
    q.UnionParts = {"SELECT 1 AS N FROM " + c.access, "SELECT 2 FROM Categories"};
    const PgViewTranslation t = TranslateToPgView(q, Sources);
    if (c.refused) {
      std::string why = t.refusal;
      for (char& ch : why) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_NE(why.find(c.server), std::string::npos) << c.access << ": " << t.refusal;
      EXPECT_EQ(t.select, "") << c.access;
      // The checks after this are for translated cases only; a refused one has no SELECT to
      // compare.
      continue;
    }
    EXPECT_EQ(t.refusal, "") << c.access;
    EXPECT_EQ(t.select, "SELECT 1 AS n FROM " + c.server + " UNION ALL SELECT 2 AS expr1000 FROM app.categories")
        << c.access;
  }
}

TEST(PgViews, JoinsNestAsSaved) {
  struct Nesting {
    std::string what;
    std::vector<dao::access::QueryJoin> joins;
    std::string from;  // what follows FROM
    // Whether the note must mention the nesting. It is false where every nesting gives the same
    // rows, so a needless caveat fails the test as well as a lacking one.
    bool noted;
  };
  // The part of the note that is looked for; it must stay the same as the translator's wording.
  const std::string nested = "its joins nest as Access saved and writes them";
  // Take a category without products in the first case. The left join gives it a Null ProductID,
  // which equals no detail row, so the inner join drops it; had Products and Order Details been
  // joined first, it would have stayed. In the third case the Is Null test can let a row of Nulls
  // match, so nesting matters again. In the last, an equality on Null matches nothing under either
  // nesting and no note is due.
  const std::vector<Nesting> cases = {
      {"an inner join onto the outer side of a left join",
       {Join("Categories", "Products", JoinKind::Left, "Categories.CategoryID = Products.CategoryID"),
        Join("Products", "Order Details", JoinKind::Inner, "Products.ProductID = [Order Details].ProductID")},
       "app.categories LEFT JOIN app.products ON app.categories.categoryid = app.products.categoryid INNER JOIN "
       "app.order_details ON app.products.productid = app.order_details.productid",
       true},
      {"an outer join keeping a new table against two joined ones",
       {Join("Products", "Order Details", JoinKind::Inner, "Products.ProductID = [Order Details].ProductID"),
        Join("Categories", "Products", JoinKind::Left, "Categories.CategoryID = Products.CategoryID")},
       "app.products INNER JOIN app.order_details ON app.products.productid = app.order_details.productid RIGHT JOIN "
       "app.categories ON app.categories.categoryid = app.products.categoryid",
       true},
      {"a left join onto a left join's outer side, on a condition Nulls can pass",
       {Join("Categories", "Products", JoinKind::Left, "Categories.CategoryID = Products.CategoryID"),
        Join("Products", "Order Details", JoinKind::Left,
             "Products.ProductID = [Order Details].ProductID Or [Order Details].ProductID Is Null")},
       "app.categories LEFT JOIN app.products ON app.categories.categoryid = app.products.categoryid LEFT JOIN "
       "app.order_details ON (app.products.productid = app.order_details.productid) OR "
       "(app.order_details.productid IS NULL)",
       true},
      {"left joins on equalities, where every nesting gives the same rows",
       {Join("Categories", "Products", JoinKind::Left, "Categories.CategoryID = Products.CategoryID"),
        Join("Products", "Order Details", JoinKind::Left, "Products.ProductID = [Order Details].ProductID")},
       "app.categories LEFT JOIN app.products ON app.categories.categoryid = app.products.categoryid LEFT JOIN "
       "app.order_details ON app.products.productid = app.order_details.productid",
       false},
  };
  for (const auto& c : cases) {
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}, {"Order Details", ""}}, {{"Products.ProductName"}});
    q.Joins = c.joins;
    const PgViewTranslation t = TranslateToPgView(q, Sources);
    EXPECT_EQ(t.refusal, "") << c.what;
    EXPECT_EQ(t.select, "SELECT app.products.productname FROM " + c.from) << c.what;
    // Compares two truth values, so it checks that the note is there where expected and absent
    // elsewhere.
    EXPECT_EQ(t.note.find(nested) != std::string::npos, c.noted) << c.what << ": " << t.note;
  }
}

struct Refusal {
  std::string what;
  SavedQuery query;
  // Searched for in the refusal after that has been put in lower case, so it must itself be
  // written in lower case or it is never found.
  std::string reasonHas;
};

TEST(PgViews, RefusesWhatHasNoExactForm) {
  std::vector<Refusal> cases;
  // The query is one that translates as a select, so the type alone accounts for the refusal.
  auto typed = [](QueryType t) {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}});
    q.Type = static_cast<int32_t>(t);
    return q;
  };
  cases.push_back({"crosstab", typed(QueryType::Crosstab), "crosstab"});
  cases.push_back({"make-table", typed(QueryType::MakeTable), "make-table"});
  cases.push_back({"append", typed(QueryType::Append), "append"});
  cases.push_back({"update", typed(QueryType::Update), "update"});
  cases.push_back({"delete", typed(QueryType::Delete), "delete"});
  cases.push_back({"pass-through", typed(QueryType::PassThrough), "pass-through"});
  cases.push_back({"data-definition", typed(QueryType::DataDefinition), "data-definition"});
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}});
    // The type is what refuses it: a declared parameter compared with text in the same way is
    // accepted in ParametersBecomeArguments, where type 10 becomes text.
    q.Parameters = {{"Which", 15}};
    q.Where = "Products.ProductName = [Which]";
    cases.push_back({"a parameter of a type no argument takes", q, "parameter \"which\""});
  }
  {
    SavedQuery q = Select({{"Orders", ""}}, {{"Format(Orders.OrderDate, \"mmm\")", "Month"}});
    // For this and the next two cases the reason must carry the function's name, as that is what
    // the reader has to replace by hand.
    cases.push_back({"Format", q, "format"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"DLookUp(\"CategoryName\", \"Categories\")", "Name"}});
    cases.push_back({"a domain function", q, "dlookup"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"MyVbaFunction(Products.ProductID)", "X"}});
    cases.push_back({"a user function", q, "myvbafunction"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}});
    // Compared with no column: the form's value has no type to take.
    q.Where = "Products.ProductName Like Forms!Search!Name & \"*\"";
    // An undeclared name takes its type from a column across = or Between. Like with a joined-on
    // pattern offers neither, so no argument type can be given.
    cases.push_back({"a form reference of no type", q, "forms!search!name, a value of no declared type"});
  }
  {
    SavedQuery q = Select({{"Missing Query", ""}}, {{"[Missing Query].X"}});
    cases.push_back({"a source with no server object (a left-out query)", q, "missing query"});
  }
  {
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}}, {{"CategoryID"}});
    // A bare name resolves only when a single source has it. Taking either table's CategoryID
    // would be a guess, and the two can differ in rows that an outer join fills with Nulls.
    cases.push_back({"a bare name two tables hold", q, "categoryid"});
  }
  // Each cell is a total over a CASE that passes its argument only for that heading, which
  // explains the four refusals. Without an In list there are no columns to name. Sum(...) / 2 is a
  // calculation round a total, and Count(*) has no argument to wrap. [x] is no fixed value and so
  // cannot name a column.
  for (const auto& [value, pivot, why] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"Sum(Products.UnitPrice)", "Products.Discontinued", "without a fixed list"},
           {"Sum(Products.UnitPrice) / 2", "Products.Discontinued In (Yes, No)", "not one sum"},
           {"Count(*)", "Products.CategoryID In (1, 2)", "count(*)"},
           {"Max(Products.UnitPrice)", "Products.CategoryID In (1, [x])", "no text or whole number"},
       }) {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}, {pivot}, {value, "V"}});
    q.Type = static_cast<int32_t>(QueryType::Crosstab);
    q.Columns[0].Flag = dao::access::kCrosstabRow;
    q.Columns[1].Flag = dao::access::kCrosstabPivot;
    q.GroupBy = {"Products.ProductName"};
    cases.push_back({"a crosstab: " + value + " by " + pivot, q, why});
  }
  {
    // A text group is keyed by its lower case: First of it is no value of its own.
    SavedQuery q = Select({{"Products", ""}}, {{"First(Products.ProductName)", "Name"}, {"Count(*)", "N"}});
    // Chai and CHAI fall into one group here, so the group has no single value that First could
    // stand for. First of the number CategoryID is accepted above, since there all values of a
    // group are equal.
    q.GroupBy = {"Products.ProductName"};
    cases.push_back({"First of a text group", q, "'first'"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}});
    // The same subquery would do inside Exists; as the right side of > it must give exactly one
    // column.
    q.Where = "Products.UnitPrice > (SELECT UnitPrice, ProductID FROM Products)";
    cases.push_back({"a subquery of two columns read as a value", q, "gives 2 columns"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}});
    // The failure lies inside the subquery and must refuse the whole query, with the unknown name
    // carried out to the reason.
    q.Where = "Products.ProductID In (SELECT ProductID FROM Nowhere)";
    cases.push_back({"a subquery over an unknown table", q, "\"nowhere\", which has no table"});
  }
  {
    // Products joins on its category, not on its own key: a category with
    // two products would come twice without DISTINCTROW.
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}}, {{"Categories.CategoryName"}});
    q.DistinctRow = true;
    q.Joins = {Join("Categories", "Products", JoinKind::Inner, "Categories.CategoryID = Products.CategoryID")};
    cases.push_back({"DISTINCTROW with a table that gives no output, joined on other columns than its key", q,
                     "distinctrow"});
  }
  {
    // Orders is the kept side of the outer join: its rows without a match
    // would come as rows of Nulls, once each.
    SavedQuery q = Select({{"Orders", ""}, {"Order Details", ""}}, {{"[Order Details].ProductID"}});
    q.DistinctRow = true;
    // The join does cover the whole key of Orders, so the rule of matching at most once would let
    // it pass. That Orders is the kept side decides instead: two orders without details would give
    // two rows of Nulls.
    q.Joins = {Join("Orders", "Order Details", JoinKind::Left, "Orders.OrderID = [Order Details].OrderID")};
    cases.push_back({"DISTINCTROW where the table without output is the kept side of an outer join", q,
                     "distinctrow"});
  }
  {
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}},
                          {{"Categories.CategoryID"}, {"Count(*)"}});
    q.DistinctRow = true;
    q.GroupBy = {"Categories.CategoryID"};
    // CategoryID, the key, is in the output, which without totals would allow DISTINCT. DISTINCT
    // acts after grouping, though, when Count(*) has already counted each product, so it cannot
    // mend the number.
    q.Joins = {Join("Categories", "Products", JoinKind::Inner, "Categories.CategoryID = Products.CategoryID")};
    cases.push_back({"DISTINCTROW with totals where the key does not match the other table once", q, "distinctrow"});
  }
  {
    // Both outputs would be called productname, and a view cannot hold one name twice.
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}, {"Products.UnitPrice", "ProductName"}});
    cases.push_back({"an alias taking a column's name", q, "productname"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}});
    q.Top = "10";
    // The share is fetched WITH TIES, which needs an order. Only a plain TOP with a fixed number
    // can do without one.
    q.TopPercent = true;
    cases.push_back({"TOP PERCENT without an order", q, "order by"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}});
    // The table has UnitPrice but no Price; a name must match a whole column name.
    q.Where = "Products.Price > 1";
    cases.push_back({"a column the table does not have", q, "price"});
  }
  {
    SavedQuery q = Select({{"Categories", ""}, {"Products", ""}}, {{"Products.ProductName"}});
    // The cast makes a kind that the enumeration lacks, as a file could hold. The reason must show
    // the number, because there is no name to give.
    q.Joins = {Join("Categories", "Products", static_cast<JoinKind>(7), "Categories.CategoryID = Products.CategoryID")};
    cases.push_back({"an unknown join kind", q, "kind 7"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.CategoryID"}});
    // WHERE picks rows before they are grouped, so no total exists yet, and PostgreSQL rejects an
    // aggregate there.
    q.Where = "Sum(Products.UnitPrice) > 10";
    cases.push_back({"a total in WHERE", q, "'sum'"});
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Last(Products.ProductName)", "Name"}});
    // The value differs within a group, so Last would depend on the order in which rows are read,
    // which a PostgreSQL table does not define.
    q.GroupBy = {"Products.CategoryID"};
    cases.push_back({"Last of a value that is not grouped", q, "'last'"});
  }
  // Unlike the helper of the translating test, this one leaves Distinct at its default, as the
  // flag plays no part in these refusals.
  auto united = [](std::vector<std::string> parts) {
    SavedQuery q;
    q.Name = "u";
    q.Type = static_cast<int32_t>(QueryType::Union);
    q.UnionParts = std::move(parts);
    return q;
  };
  // The counts are given in the order of the parts, so the reason shows which SELECT is too
  // narrow.
  cases.push_back({"union parts of different widths",
                   united({"SELECT ProductName, UnitPrice FROM Products", "SELECT CategoryName FROM Categories"}),
                   "2 and 1 columns"});
  cases.push_back({"a union part using Format",
                   united({"SELECT Format(OrderDate, \"mmm\") FROM Orders", "SELECT CategoryName FROM Categories"}),
                   "format"});
  {
    SavedQuery q = united({"SELECT ProductName FROM Products", "SELECT CategoryName FROM Categories"});
    // CategoryID is a column of a table that the union reads, but after a union only the output
    // names of its first part can be ordered by.
    q.OrderBy = {{"CategoryID", false}};
    cases.push_back({"a union ordered by a name that is no output column", q, "order by"});
  }
  for (const auto& c : cases) {
    const PgViewTranslation t = TranslateToPgView(c.query, Sources);
    // A refusal must come without any text, so that a caller cannot take half a translation for a
    // view.
    EXPECT_EQ(t.select, "") << c.what;
    std::string reason = t.refusal;
    for (char& ch : reason) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << c.what << ": " << t.refusal;
  }
}

// The Access SQL the ledger keeps, written from the saved parts.
// A query is made after the queries its subqueries read.
// A parameter query's select names its parameters as arguments, each
// reference as Access writes it, Forms references too.
TEST(PgViews, ParametersBecomeArguments) {
  SavedQuery q = Select({{"Orders", ""}}, {{"Orders.OrderID"}, {"[Forms]![Picker]![Extra] + 1", "Later"}});
  // The order of declaration sets the numbers. The form reference is declared without brackets and
  // read with them, and Region is read as [region]; both must still be recognised as the declared
  // names.
  q.Parameters = {{"Beginning Date", 8}, {"Forms!Picker!Extra", 4}, {"Region", 10}};
  q.Where = "Orders.OrderDate Between [Beginning Date] And #1/1/2000# And Orders.ShipRegion = [region] And "
            "Orders.OrderID > (SELECT Min(OrderID) FROM Orders AS O WHERE O.OrderDate > [Beginning Date])";
  const PgViewTranslation t = TranslateToPgView(q, Sources);
  ASSERT_EQ(t.refusal, "");
  EXPECT_EQ(t.parameters, (std::vector<std::string>{"timestamp(0)", "integer", "text"}));
  // $2 stands first in the text because numbers follow the declarations and not the reading order.
  // The subquery reads the same $1 as the outer WHERE, so a caller passes the date once.
  EXPECT_EQ(t.select,
            "SELECT app.orders.orderid, ($2 + 1) AS later FROM app.orders WHERE ((app.orders.orderdate BETWEEN $1 AND "
            "TIMESTAMP '2000-01-01 00:00:00') AND (lower(app.orders.shipregion) = lower($3))) AND (app.orders.orderid > "
            "(SELECT min(o.orderid) AS expr1000 FROM app.orders AS o WHERE o.orderdate > $1))");
  // A form's value not declared is an argument of the type of the column it
  // is compared with, after the declared ones.
  SavedQuery f = Select({{"Products", ""}}, {{"Products.ProductName"}});
  // The form's value stands once to the right of = and once to the left, and takes the column's
  // type either way. As nothing is declared, the numbers follow the order of reading: ProductID
  // gives $1 as integer, ProductName gives $2 as text.
  f.Where = "(((Products.ProductID)=[Forms]![Orders]![ProductID])) Or Forms!Search!Name = Products.ProductName";
  const PgViewTranslation ft = TranslateToPgView(f, Sources);
  ASSERT_EQ(ft.refusal, "");
  EXPECT_EQ(ft.parameters, (std::vector<std::string>{"integer", "text"}));
  EXPECT_EQ(ft.select, "SELECT app.products.productname FROM app.products WHERE (app.products.productid = $1) OR "
                       "(lower($2) = lower(app.products.productname))");
  // Names that are no column, undeclared, in a Between: of the type of what lies between.
  SavedQuery b = Select({{"Orders", ""}}, {{"Orders.OrderID"}});
  // Both bounds take the type of OrderDate, the value between them, although one is a bare
  // bracketed name and the other a form reference.
  b.Where = "(((Orders.OrderDate) Between [Start] And [Forms]![Dialog]![End]))";
  const PgViewTranslation bt = TranslateToPgView(b, Sources);
  ASSERT_EQ(bt.refusal, "");
  EXPECT_EQ(bt.parameters, (std::vector<std::string>{"timestamp(0)", "timestamp(0)"}));
  EXPECT_EQ(bt.select, "SELECT app.orders.orderid FROM app.orders WHERE (app.orders.orderdate BETWEEN $1 AND $2)");
  // One compared with nothing has no type.
  b.Where = "[Start] Is Null";
  // Is Null works with any type and so gives none. This search does not lower the reason, so the
  // name must come back as the query spells it.
  EXPECT_NE(TranslateToPgView(b, Sources).refusal.find("Start, a value of no declared type"), std::string::npos);
  // A view has none.
  q.Parameters.clear();
  q.Where.clear();
  // Takes away the last column, which reads the form's value. Left in, that reference would still
  // ask for an argument once the declarations are gone.
  q.Columns.pop_back();
  EXPECT_TRUE(TranslateToPgView(q, Sources).parameters.empty());
}

TEST(PgViews, SourcesIncludeWhatSubqueriesRead) {
  SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}, {"(SELECT Max(X) FROM [Dear Lines])", "Top"}});
  q.Where = "Products.ProductID In (SELECT ProductID FROM Cheap WHERE 1 = 1) And Exists (select * from [Old Orders])";
  // The list follows FROM, then WHERE, then the output columns, which is why Dear Lines comes
  // last. Names lose their brackets, and the keywords are found in lower case too. No lookup is
  // involved, so the names need not exist.
  EXPECT_EQ(QuerySourceNames(q), (std::vector<std::string>{"Products", "Cheap", "Old Orders", "Dear Lines"}));
}

// A subquery in FROM: its own SELECT, read as a table by its name; the
// names it reads are the query's sources; Access's SQL shows it in parentheses.
TEST(PgViews, SubqueryInFrom) {
  // The table entry holds the SELECT text where a name would stand. Only its alias c makes it
  // readable from outside, with the output names CategoryID and N as its columns.
  SavedQuery q = Select({{"SELECT CategoryID, Count(*) AS N FROM [Products] GROUP BY CategoryID", "c"},
                         {"Categories", ""}},
                        {{"Categories.CategoryName"}, {"c.N"}});
  q.Joins = {Join("c", "Categories", JoinKind::Inner, "c.CategoryID = Categories.CategoryID")};
  const PgViewTranslation t = TranslateToPgView(q, Sources);
  EXPECT_EQ(t.refusal, "");
  EXPECT_EQ(t.select,
            "SELECT app.categories.categoryname, c.n FROM (SELECT app.products.categoryid, count(*) AS n FROM "
            "app.products GROUP BY app.products.categoryid) AS c INNER JOIN app.categories ON c.categoryid = "
            "app.categories.categoryid");
  // The subquery is the first table, yet the names it reads come after the plain ones. Its text
  // and its alias c are not listed, as neither is an object that must exist beforehand.
  EXPECT_EQ(QuerySourceNames(q), (std::vector<std::string>{"Categories", "Products"}));
  EXPECT_NE(AccessSqlText(q).find("FROM (SELECT CategoryID, Count(*) AS N FROM [Products] GROUP BY CategoryID) AS c "
                                  "INNER JOIN Categories"),
            std::string::npos)
      << AccessSqlText(q);
  // A name the subquery gives no column of is refused, in words.
  q.Columns = {{"c.Missing", "", "", 0}};
  // The subquery gives only CategoryID and N, so the check on columns must reach into sources that
  // the lookup never supplied.
  EXPECT_NE(TranslateToPgView(q, Sources).refusal.find("Missing"), std::string::npos);
}

TEST(PgViews, AccessSqlFromTheSavedParts) {
  // Each saved query with the exact Access SQL expected. Lines are parted by \r\n, and nothing is
  // looked up or translated, so names that no source knows are fine here.
  std::vector<std::pair<SavedQuery, std::string>> cases;
  {
    SavedQuery q = Select({{"Categories", ""}, {"Products", "P"}}, {{"Categories.CategoryName"}, {"Sum(P.UnitPrice)", "Total"}});
    // Declared parameters open the text in a line of their own, with the type written as Access
    // names it: 5 comes out as Currency.
    q.Parameters = {{"Least", 5}};
    q.DistinctRow = true;
    q.Joins = {Join("Categories", "P", JoinKind::Left, "Categories.CategoryID = P.CategoryID")};
    q.Where = "P.UnitPrice >= [Least]";
    q.GroupBy = {"Categories.CategoryName"};
    q.Having = "Sum(P.UnitPrice) > 100";
    q.OrderBy = {{"Categories.CategoryName", true}};
    cases.emplace_back(q,
                       "PARAMETERS Least Currency;\r\nSELECT DISTINCTROW Categories.CategoryName, Sum(P.UnitPrice) AS "
                       "Total\r\nFROM Categories LEFT JOIN Products AS P ON Categories.CategoryID = P.CategoryID\r\n"
                       "WHERE P.UnitPrice >= [Least]\r\nGROUP BY Categories.CategoryName\r\nHAVING Sum(P.UnitPrice) > "
                       "100\r\nORDER BY Categories.CategoryName DESC;");
  }
  {
    // Joins nest as they link: the second one takes the first as its left side.
    SavedQuery q = Select({{"Orders", ""}, {"Order Details", ""}, {"Products", ""}}, {{"Orders.OrderID"}});
    q.Top = "10";
    q.TopPercent = true;
    // Access SQL needs parentheses for nested joins, so the first join is wrapped when the second
    // takes it as its left side. The PostgreSQL form of such a chain goes without them.
    q.Joins = {Join("Orders", "Order Details", JoinKind::Inner, "Orders.OrderID = [Order Details].OrderID"),
               Join("Order Details", "Products", JoinKind::Right, "[Order Details].ProductID = Products.ProductID")};
    cases.emplace_back(q,
                       "SELECT TOP 10 PERCENT Orders.OrderID\r\nFROM (Orders INNER JOIN [Order Details] ON "
                       "Orders.OrderID = [Order Details].OrderID) RIGHT JOIN Products ON [Order Details].ProductID = "
                       "Products.ProductID;");
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.UnitPrice * 1.1"}});
    // In an update each column holds the new value as its expression and the column it goes to as
    // its target, which gives SET target = expression.
    q.Columns[0].Target = "Products.UnitPrice";
    q.Type = static_cast<int32_t>(QueryType::Update);
    q.Where = "Products.Discontinued = No";
    cases.emplace_back(q, "UPDATE Products\r\nSET Products.UnitPrice = Products.UnitPrice * 1.1\r\nWHERE "
                          "Products.Discontinued = No;");
  }
  {
    SavedQuery q = Select({{"Products", ""}}, {{"Products.ProductName"}});
    q.Columns[0].Target = "Name";
    q.Type = static_cast<int32_t>(QueryType::Append);
    // The query's target is the table appended to, while each column's target is a name in the
    // list after it. Old Products has a space and so gets brackets.
    q.Target = "Old Products";
    cases.emplace_back(q, "INSERT INTO [Old Products] (Name)\r\nSELECT Products.ProductName\r\nFROM Products;");
  }
  {
    SavedQuery q = Select({{"Orders", ""}}, {{"Orders.ShipRegion"}, {"Year(Orders.OrderDate)"}, {"Count(*)", "N"}});
    // The saved order is row heading, pivot, value, and the flags send them to different clauses:
    // the value to TRANSFORM, the row heading to SELECT, the pivot to PIVOT.
    q.Type = static_cast<int32_t>(QueryType::Crosstab);
    q.Columns[0].Flag = dao::access::kCrosstabRow;
    q.Columns[1].Flag = dao::access::kCrosstabPivot;
    q.Columns[2].Flag = 0;  // the value
    q.GroupBy = {"Orders.ShipRegion"};
    cases.emplace_back(q, "TRANSFORM Count(*) AS N\r\nSELECT Orders.ShipRegion\r\nFROM Orders\r\nGROUP BY "
                          "Orders.ShipRegion\r\nPIVOT Year(Orders.OrderDate);");
  }
  {
    SavedQuery q;
    q.Type = static_cast<int32_t>(QueryType::Union);
    // The line break that the first part already ends with must not be doubled before UNION ALL.
    q.UnionParts = {"SELECT City FROM Customers\r\n", "SELECT City FROM Suppliers"};
    q.OrderBy = {{"City", false}};
    cases.emplace_back(q, "SELECT City FROM Customers\r\nUNION ALL SELECT City FROM Suppliers\r\nORDER BY City;");
    // The same query with the one flag changed, so the only difference in the text is UNION in
    // place of UNION ALL.
    q.Distinct = true;
    cases.emplace_back(q, "SELECT City FROM Customers\r\nUNION SELECT City FROM Suppliers\r\nORDER BY City;");
  }
  {
    SavedQuery q;
    q.Type = static_cast<int32_t>(QueryType::DataDefinition);
    // A data-definition query is kept as whole text and not in parts, so it comes back untouched,
    // without an added semicolon.
    q.SqlText = "CREATE TABLE T (A LONG)";
    cases.emplace_back(q, "CREATE TABLE T (A LONG)");
  }
  for (const auto& [q, sql] : cases) EXPECT_EQ(AccessSqlText(q), sql) << sql;
}

}  // namespace
}  // namespace dbshift::ddlgen
