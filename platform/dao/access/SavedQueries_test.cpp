// Saved queries read from real files (checked by hand and against what
// mdb-export says of MSysQueries) and from exact in-memory cases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dao/access/AccessDatabase.h"
#include "platform/dao/access/MemoryAccessDatabase.h"
#include "platform/dao/access/SavedQueries.h"
#include "platform/dao/access/tests/AccessFixtures.h"

namespace dbshift::dao::access {
namespace {

// Matches the exact letters of the name and takes the first hit. The result refers into `qs`, so
// the list must outlive it; that is why the tests keep the list in a local variable instead of
// passing the call's result straight in.
const SavedQuery& Find(const std::vector<SavedQuery>& qs, const std::string& name) {
  for (const auto& q : qs) {
    if (q.Name == name) return q;
  }
  ADD_FAILURE() << "no query " << name;
  // Static because a reference is returned: a plain local would be gone by the time the caller
  // reads it. After a miss the test goes on with this empty query, and the failure already added
  // still marks it failed.
  static const SavedQuery none;
  return none;
}

// The rows of a system table as mdb-export prints them, split on separators
// no fixture holds (expressions run over several lines).
std::vector<std::vector<std::string>> Export(const std::string& file, const std::string& table) {
  // -Q turns off quoting of text, -d sets the column separator and -R the row separator. The shell
  // needs the quotes around the path for names with spaces; the table name goes in bare.
  const std::string cmd = "mdb-export -Q -d '|#|' -R '@#@' '" + file + "' " + table;
  FILE* p = ::popen(cmd.c_str(), "r");
  // A missing mdb-export does not end here: popen still starts a shell, which then prints nothing
  // to the pipe. Both cases give an empty list, so a caller that needs rows has to check for that.
  if (!p) return {};
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
  ::pclose(p);
  // Keeps empty pieces, so a cell's index stays its column number: "a|#||#|b" gives "a", "", "b".
  // A text with n separators gives n + 1 pieces, and an empty text gives one empty piece.
  auto split = [](const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
      const size_t next = s.find(sep, at);
      out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
      if (next == std::string::npos) return out;
      at = next + sep.size();
    }
  };
  std::vector<std::vector<std::string>> rows;
  // A row separator at the very end of the output leaves an empty last piece, which is skipped so
  // that it does not count as a row.
  for (const auto& line : split(all, "@#@")) {
    if (!line.empty()) rows.push_back(split(line, "|#|"));
  }
  // The check matters because erasing begin() of an empty vector is undefined.
  if (!rows.empty()) rows.erase(rows.begin());  // the header
  return rows;
}

class QueryFiles : public ::testing::TestWithParam<std::string> {};

// Every query named in MSysObjects is read, each with exactly the joins,
// tables and output columns its MSysQueries rows hold, in their order.
TEST_P(QueryFiles, AgreeWithMdbExport) {
  // Has to stand in the test body itself: GTEST_SKIP returns from the function it is written in,
  // so inside a helper it would not stop the test.
  NEED_FIXTURES();
  const std::string path = Fixture(GetParam());
  auto db = OpenAccessDatabase(path, false, true);
  const auto queries = ReadSavedQueries(*db);

  std::map<std::string, std::string> idOf;  // name -> ObjectId
  const auto objects = Export(path, "MSysObjects");
  // Without this, an export that failed would leave idOf empty, and a reader that found no queries
  // would then pass with 0 == 0.
  ASSERT_FALSE(objects.empty());
  for (const auto& r : objects) {
    ASSERT_GE(r.size(), 4u);
    // Cell 0 is the object's id, cell 2 its name and cell 3 its type, where 5 is a query. Names
    // starting with '~' are dropped because ReadSavedQueries is called here without `withHidden`.
    if (r[3] == "5" && !r[2].starts_with('~')) idOf[r[2]] = r[0];
  }
  // Together with the lookup of each name below, equal counts show that neither side has a query
  // the other lacks.
  ASSERT_EQ(queries.size(), idOf.size());

  const auto rows = Export(path, "MSysQueries");
  for (const auto& q : queries) {
    SCOPED_TRACE(q.Name);
    // Checked before the next line because operator[] would quietly insert an empty id for an
    // unknown name, and no row would then match it.
    ASSERT_TRUE(idOf.count(q.Name));
    const std::string& id = idOf[q.Name];
    std::vector<QueryJoin> joins;
    std::vector<std::string> tables, columns, unionParts;
    std::string type = "1";  // no type row: a select query
    // The whole table is walked again for each query, in export order, so the lists built here can
    // be compared element by element with the reader's.
    for (const auto& r : rows) {
      // The highest cell read below is r[6], so a shorter row has to stop the test before it is
      // indexed.
      ASSERT_GE(r.size(), 7u);
      if (r[0] != id) continue;
      if (r[1] == "1") type = r[6];
      // Cells 3 and 4 are the two sides, 5 the condition and 6 the kind. std::stoi throws on an
      // empty cell, so a join row without a kind fails the test.
      if (r[1] == "7") joins.push_back({r[3], r[4], std::stoi(r[6]), r[5]});
      if (r[1] == "5" && r[5].empty()) tables.push_back(r[3] + "/" + r[4]);
      // Goes by the expression alone, not by the query's type. A file with a subquery in FROM
      // would fail here, since the reader puts that text in Tables; the in-memory test covers that
      // case.
      if (r[1] == "5" && !r[5].empty()) unionParts.push_back(r[5]);
      if (r[1] == "6") columns.push_back(r[5] + "/" + r[3]);
    }
    EXPECT_EQ(std::to_string(q.Type), type);
    // An ASSERT rather than an EXPECT, since the loop below indexes both lists with the same i.
    ASSERT_EQ(q.Joins.size(), joins.size());
    for (size_t i = 0; i < joins.size(); ++i) {
      EXPECT_EQ(q.Joins[i].Left, joins[i].Left);
      EXPECT_EQ(q.Joins[i].Right, joins[i].Right);
      EXPECT_EQ(q.Joins[i].Kind, joins[i].Kind);
      EXPECT_EQ(q.Joins[i].Condition, joins[i].Condition);
      EXPECT_FALSE(q.Joins[i].Condition.empty());
    }
    // Each pair is folded into one string so that a mismatch prints readably: table Customers with
    // alias c becomes "Customers/c", without an alias "Customers/". A column's Target and Flag are
    // not compared here; the tests by hand look at those.
    std::vector<std::string> gotTables, gotColumns;
    for (const auto& t : q.Tables) gotTables.push_back(t.Name + "/" + t.Alias);
    for (const auto& c : q.Columns) gotColumns.push_back(c.Expression + "/" + c.Alias);
    EXPECT_EQ(gotTables, tables);
    EXPECT_EQ(gotColumns, columns);
    EXPECT_EQ(q.UnionParts, unionParts);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, QueryFiles,
                         ::testing::Values("northwind.mdb", "queryTestV2000.mdb", "testV1997.mdb",
                                           "testV2007.accdb", "linkerTestV2007.accdb", "assetItems.accdb",
                                           "longtextV2016.accdb"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the name
                           // is cut at the first dot: "northwind.mdb" becomes "northwind". Two
                           // files that differ only in extension would get the same name, which
                           // gtest does not accept.
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

TEST(SavedQueries, NorthwindByHand) {
  NEED_FIXTURES();
  auto db = OpenAccessDatabase(Fixture("northwind.mdb"), false, true);
  const auto qs = ReadSavedQueries(*db);
  ASSERT_EQ(qs.size(), 22u);
  // First and last name together check the sort by name, at least at its ends.
  EXPECT_EQ(qs.front().Name, "Alphabetical List of Products");
  EXPECT_EQ(qs.back().Name, "Ten Most Expensive Products");

  const SavedQuery& alpha = Find(qs, "Alphabetical List of Products");
  EXPECT_EQ(alpha.Type, static_cast<int32_t>(QueryType::Select));
  EXPECT_TRUE(alpha.DistinctRow);
  EXPECT_FALSE(alpha.Distinct);
  EXPECT_TRUE(alpha.Top.empty());
  ASSERT_EQ(alpha.Tables.size(), 2u);
  EXPECT_EQ(alpha.Tables[0].Name, "Categories");
  EXPECT_EQ(alpha.Tables[1].Name, "Products");
  ASSERT_EQ(alpha.Joins.size(), 1u);
  EXPECT_EQ(alpha.Joins[0].Left, "Categories");
  EXPECT_EQ(alpha.Joins[0].Right, "Products");
  EXPECT_EQ(alpha.Joins[0].Kind, static_cast<int32_t>(JoinKind::Inner));
  EXPECT_EQ(alpha.Joins[0].Condition, "Categories.CategoryID = Products.CategoryID");
  ASSERT_EQ(alpha.Columns.size(), 2u);
  EXPECT_EQ(alpha.Columns[0].Expression, "Products.*");
  EXPECT_EQ(alpha.Columns[1].Expression, "Categories.CategoryName");
  EXPECT_EQ(alpha.Where, "(((Products.Discontinued)=No))");

  const SavedQuery& ten = Find(qs, "Ten Most Expensive Products");
  EXPECT_EQ(ten.Top, "10");
  EXPECT_FALSE(ten.TopPercent);
  EXPECT_TRUE(ten.DistinctRow);
  ASSERT_EQ(ten.Columns.size(), 2u);
  EXPECT_EQ(ten.Columns[0].Alias, "TenMostExpensiveProducts");
  EXPECT_EQ(ten.Columns[0].Expression, "Products.ProductName");
  ASSERT_EQ(ten.OrderBy.size(), 1u);
  EXPECT_EQ(ten.OrderBy[0].Expression, "Products.UnitPrice");
  EXPECT_TRUE(ten.OrderBy[0].Descending);

  const SavedQuery& quarterly = Find(qs, "Quarterly Orders");
  ASSERT_EQ(quarterly.Joins.size(), 1u);
  EXPECT_EQ(quarterly.Joins[0].Kind, static_cast<int32_t>(JoinKind::Right));
  // The date literals come back as stored, with two-digit years and # marks; a reader that
  // normalised them would fail here.
  EXPECT_EQ(quarterly.Where, "(((Orders.OrderDate) Between #1/1/95# And #12/31/95#))");

  const SavedQuery& byCategory = Find(qs, "Products by Category");
  ASSERT_EQ(byCategory.OrderBy.size(), 2u);
  EXPECT_EQ(byCategory.OrderBy[0].Expression, "Categories.CategoryName");
  EXPECT_FALSE(byCategory.OrderBy[0].Descending);
  EXPECT_EQ(byCategory.OrderBy[1].Expression, "Products.ProductName");

  const SavedQuery& invoices = Find(qs, "Invoices");
  EXPECT_EQ(invoices.Joins.size(), 5u);

  const SavedQuery& bySales = Find(qs, "Employee Sales by Country");
  ASSERT_EQ(bySales.Parameters.size(), 2u);
  // The name is expected bare, without the square brackets that Access SQL puts around a name with
  // a space.
  EXPECT_EQ(bySales.Parameters[0].Name, "Beginning Date");
  EXPECT_EQ(bySales.Parameters[0].Type, dbDate);
  EXPECT_EQ(bySales.Parameters[1].Name, "Ending Date");

  const SavedQuery& cities = Find(qs, "Customers and Suppliers by City");
  EXPECT_EQ(cities.Type, static_cast<int32_t>(QueryType::Union));
  ASSERT_EQ(cities.UnionParts.size(), 2u);
  EXPECT_TRUE(cities.UnionParts[0].starts_with("SELECT City, CompanyName, ContactName, \"Customers\" AS [Relationship]"));
  EXPECT_TRUE(cities.UnionParts[1].starts_with("SELECT City, CompanyName, ContactName, \"Suppliers\""));
  // The SELECT texts of a union go to UnionParts and leave Tables empty, while the ORDER BY of the
  // whole union still lands in OrderBy.
  EXPECT_TRUE(cities.Tables.empty());
  ASSERT_EQ(cities.OrderBy.size(), 2u);
  EXPECT_EQ(cities.OrderBy[0].Expression, "City");

  // A crosstab's rows: the row headings (the bit 2), the PIVOT (bit 1), the
  // TRANSFORM value (neither); its PIVOT is grouped by in a row of its own.
  const SavedQuery& byProduct = Find(qs, "Quarterly Orders by Product");
  EXPECT_EQ(byProduct.Type, static_cast<int32_t>(QueryType::Crosstab));
  std::vector<std::string> rows, pivots, values;
  // The row bit is tested first, then the pivot bit, and a column with neither is the value. The
  // parentheses around the conditional make push_back apply to whichever list was chosen.
  for (const auto& c : byProduct.Columns) {
    (c.Flag & kCrosstabRow ? rows : c.Flag & kCrosstabPivot ? pivots : values).push_back(c.Expression);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Products.ProductName", "Orders.CustomerID", "Year([OrderDate])"}));
  // The fixed headings are not split off: the In (...) list stays part of the one pivot
  // expression.
  EXPECT_EQ(pivots, (std::vector<std::string>{"\"Qtr \" & DatePart(\"q\",[OrderDate],1,0) In (\"Qtr 1\",\"Qtr 2\",\"Qtr 3\",\"Qtr 4\")"}));
  EXPECT_EQ(values, (std::vector<std::string>{"Sum(CCur([Order Details].[UnitPrice]*[Quantity]*(1-[Discount])/100)*100)"}));
  EXPECT_EQ(byProduct.GroupBy, rows);
}

TEST(SavedQueries, EachTypeOfQueryTestFile) {
  NEED_FIXTURES();
  auto db = OpenAccessDatabase(Fixture("queryTestV2000.mdb"), false, true);
  const auto qs = ReadSavedQueries(*db);
  const std::map<std::string, std::pair<QueryType, std::string>> want = {
      {"SelectQuery", {QueryType::Select, "select"}},
      {"UpdateQuery", {QueryType::Update, "update"}},
      {"AppendQuery", {QueryType::Append, "append"}},
      {"DeleteQuery", {QueryType::Delete, "delete"}},
      {"MakeTableQuery", {QueryType::MakeTable, "make-table"}},
      {"CrosstabQuery", {QueryType::Crosstab, "crosstab"}},
      {"UnionQuery", {QueryType::Union, "union"}},
      {"PassthroughQuery", {QueryType::PassThrough, "pass-through"}},
      {"DataDefinitionQuery", {QueryType::DataDefinition, "data-definition"}},
  };
  // With equal sizes and each wanted name found below, the file can hold no query beyond these
  // nine.
  ASSERT_EQ(qs.size(), want.size());
  for (const auto& [name, type] : want) {
    SCOPED_TRACE(name);
    const SavedQuery& q = Find(qs, name);
    EXPECT_EQ(q.Type, static_cast<int32_t>(type.first));
    // QueryTypeName returns a const char*, so the text has to be compared with STREQ; EXPECT_EQ
    // would compare pointers.
    EXPECT_STREQ(QueryTypeName(q.Type), type.second.c_str());
  }

  const SavedQuery& select = Find(qs, "SelectQuery");
  EXPECT_TRUE(select.Distinct);
  EXPECT_FALSE(select.DistinctRow);
  ASSERT_EQ(select.Joins.size(), 3u);
  EXPECT_EQ(select.Joins[0].Kind, static_cast<int32_t>(JoinKind::Left));
  EXPECT_EQ(select.Joins[0].Condition, "Table1.col1 = Table3.col1");
  EXPECT_EQ(select.Where, "(((Table2.col2)=\"foo\" Or (Table2.col2) In (\"buzz\",\"bazz\")))");
  ASSERT_EQ(select.OrderBy.size(), 1u);
  EXPECT_EQ(select.OrderBy[0].Expression, "Table2.col1");

  const SavedQuery& update = Find(qs, "UpdateQuery");
  ASSERT_EQ(update.Parameters.size(), 1u);
  EXPECT_EQ(update.Parameters[0].Name, "User Name");
  EXPECT_EQ(update.Parameters[0].Type, dbText);
  ASSERT_EQ(update.Columns.size(), 3u);
  // In an update the column being set is in Target and the new value in Expression, so this one
  // reads SET Table1.col2 = [Table2].[col3].
  EXPECT_EQ(update.Columns[1].Target, "Table1.col2");
  EXPECT_EQ(update.Columns[1].Expression, "[Table2].[col3]");

  EXPECT_EQ(Find(qs, "AppendQuery").Target, "Table3");
  const SavedQuery& make = Find(qs, "MakeTableQuery");
  EXPECT_EQ(make.Target, "Table4");
  EXPECT_EQ(make.Having, "(((Max(Table2.col1))=\"buzz\") AND ((Table2.col2)<>\"blah\"))");
  EXPECT_EQ((std::vector<std::string>{"Table2.col2", "Table3.col2"}), make.GroupBy);

  const SavedQuery& crosstab = Find(qs, "CrosstabQuery");
  ASSERT_EQ(crosstab.Tables.size(), 3u);
  EXPECT_EQ(crosstab.Tables[2].Name, "Table2");
  // The columns below use both Table2 and Table2_1, so the alias is the only thing that tells the
  // two uses of the table apart.
  EXPECT_EQ(crosstab.Tables[2].Alias, "Table2_1");
  std::vector<std::string> rows, pivots, values;
  for (const auto& c : crosstab.Columns) {
    (c.Flag & kCrosstabRow ? rows : c.Flag & kCrosstabPivot ? pivots : values).push_back(c.Expression);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Table2_1.col1", "[Table2].[col3]", "Avg(Table2_1.col2)"}));
  EXPECT_EQ(pivots, (std::vector<std::string>{"[Table1].[col1]"}));
  EXPECT_EQ(values, (std::vector<std::string>{"Count([Table2].[col2])"}));
  // Shorter than the row headings: Avg(Table2_1.col2) is shown as a row heading but is an
  // aggregate, so it is not grouped by. GroupBy therefore cannot be derived from the row bit of
  // the columns.
  EXPECT_EQ(crosstab.GroupBy, (std::vector<std::string>{"Table2_1.col1", "[Table2].[col3]"}));

  const SavedQuery& pass = Find(qs, "PassthroughQuery");
  EXPECT_EQ(pass.Connect, "ODBC;");
  EXPECT_EQ(pass.SqlText, "ALTER TABLE Table4 DROP COLUMN col5;");
  EXPECT_EQ(Find(qs, "DataDefinitionQuery").SqlText, "CREATE TABLE Table5 (col1 CHAR, col2 CHAR);");
  EXPECT_EQ(Find(qs, "UnionQuery").UnionParts.size(), 2u);
}

// A file whose system tables hold no queries at all (as Access makes them
// for a new database) and one without MSysQueries both give none.
TEST(SavedQueries, NoneWithoutQueries) {
  NEED_FIXTURES();
  auto db = OpenAccessDatabase(Fixture("testV2000.mdb"), false, true);
  EXPECT_TRUE(ReadSavedQueries(*db).empty());
  // No table is added, so this database lacks MSysObjects as well as MSysQueries, and the reader
  // must give an empty list instead of raising an error.
  MemoryAccessDatabase bare("/data/bare.mdb");
  EXPECT_TRUE(ReadSavedQueries(bare).empty());
}

Field MakeField(const std::string& name, int32_t type) {
  Field f;
  f.Name = name;
  f.Type = type;
  return f;
}

// Holds the columns these tests fill, under the names Access uses. AddRow takes its values by
// position, so the order of Fields here fixes the order of values in each row below.
MemoryAccessDatabase WithSystemTables() {
  MemoryAccessDatabase db("/data/q.mdb");
  TableDef objects;
  objects.Name = "MSysObjects";
  objects.Attributes = dbSystemObject;
  objects.Fields = {MakeField("Id", dbLong), MakeField("Name", dbText), MakeField("Type", dbInteger),
                    MakeField("Flags", dbLong)};
  db.AddTable(objects);
  TableDef queries;
  queries.Name = "MSysQueries";
  queries.Attributes = dbSystemObject;
  queries.Fields = {MakeField("ObjectId", dbLong), MakeField("Attribute", dbByte), MakeField("Name1", dbText),
                    MakeField("Name2", dbText),    MakeField("Expression", dbMemo), MakeField("Flag", dbInteger)};
  db.AddTable(queries);
  return db;
}

// Rows of other objects, of Access's own hidden queries and of no object
// are left out; Null cells read as empty; TOP PERCENT is decoded; the type
// comes from the type row, else from the object's flags.
TEST(SavedQueries, ExactRowsInMemory) {
  MemoryAccessDatabase db = WithSystemTables();
  // Flags that contradict the type row: the row wins.
  db.AddRow("MSysObjects", {Value(10), Value("Top Quarter"), Value(5), Value(128)});
  // This object also gets a type row below, so only its name can keep it out of the result.
  db.AddRow("MSysObjects", {Value(11), Value("~sq_fForm1"), Value(5), Value(3)});
  // Type 1 is not a query. Object 12 has a row in MSysQueries too, which must not turn it into
  // one.
  db.AddRow("MSysObjects", {Value(12), Value("Customers"), Value(1), Value(0)});
  // No type row: the flags say what it is.
  db.AddRow("MSysObjects", {Value(13), Value("Cities"), Value(5), Value(128)});
  // Has no row at all in MSysQueries, yet must still be returned, as an update query going by the
  // flags 48 alone.
  db.AddRow("MSysObjects", {Value(14), Value("Raise Prices"), Value(5), Value(48)});
  // Arguments follow the column order of MSysQueries: object, attribute, Name1, Name2, Expression,
  // Flag. A Value() without argument stands for a Null cell.
  auto row = [&](int id, int attr, Value n1, Value n2, Value expr, Value flag) {
    db.AddRow("MSysQueries", {Value(id), Value(attr), n1, n2, expr, flag});
  };
  row(10, 1, Value(), Value(), Value(), Value(1));
  // The count is text in Name1. The flag 0x30 sets two bits, and the checks below expect them to
  // give TopPercent without turning on Distinct or DistinctRow.
  row(10, 3, Value("25"), Value(), Value(), Value(0x30));
  row(10, 5, Value("Customers"), Value("c"), Value(), Value());
  row(10, 6, Value(), Value(), Value("c.Name"), Value(0));
  // "D" in Name1 marks a descending key; the next row leaves it Null and must come out ascending.
  row(10, 11, Value("D"), Value(), Value("c.Total"), Value());
  row(10, 11, Value(), Value(), Value("c.Name"), Value());
  row(11, 1, Value(), Value(), Value(), Value(1));
  row(12, 1, Value(), Value(), Value(), Value(1));
  // No object has the id 99. The row is a join, so if it were credited to another query, the check
  // that Joins is empty would catch it for Top Quarter.
  row(99, 7, Value("A"), Value("B"), Value("A.x = B.x"), Value(1));

  const auto qs = ReadSavedQueries(db);
  // Of the five objects, 10, 13 and 14 remain: 11 is hidden and 12 is not a query. They come back
  // by name, not in the order they were added.
  ASSERT_EQ(qs.size(), 3u);
  EXPECT_EQ(qs[0].Name, "Cities");
  EXPECT_EQ(qs[0].Type, static_cast<int32_t>(QueryType::Union));
  EXPECT_EQ(qs[1].Name, "Raise Prices");
  EXPECT_EQ(qs[1].Type, static_cast<int32_t>(QueryType::Update));
  const SavedQuery& q = qs[2];
  EXPECT_EQ(q.Name, "Top Quarter");
  EXPECT_EQ(q.Type, static_cast<int32_t>(QueryType::Select));
  EXPECT_EQ(q.Top, "25");
  EXPECT_TRUE(q.TopPercent);
  EXPECT_FALSE(q.Distinct);
  EXPECT_FALSE(q.DistinctRow);
  ASSERT_EQ(q.Tables.size(), 1u);
  EXPECT_EQ(q.Tables[0].Alias, "c");
  EXPECT_TRUE(q.Joins.empty());
  ASSERT_EQ(q.Columns.size(), 1u);
  EXPECT_EQ(q.Columns[0].Alias, "");
  ASSERT_EQ(q.OrderBy.size(), 2u);
  EXPECT_TRUE(q.OrderBy[0].Descending);
  EXPECT_FALSE(q.OrderBy[1].Descending);
}

// A table row holding a SELECT is a union query's part there, and a
// subquery in FROM elsewhere: a table of the query, named by its alias.
TEST(SavedQueries, SelectRowsAreUnionPartsOrSubqueriesInFrom) {
  MemoryAccessDatabase db = WithSystemTables();
  db.AddRow("MSysObjects", {Value(20), Value("Busy"), Value(5), Value(0)});
  db.AddRow("MSysObjects", {Value(21), Value("Both"), Value(5), Value(128)});
  auto row = [&](int id, int attr, Value n1, Value n2, Value expr, Value flag) {
    db.AddRow("MSysQueries", {Value(id), Value(attr), n1, n2, expr, flag});
  };
  row(20, 1, Value(), Value(), Value(), Value(1));
  row(20, 5, Value("Customers"), Value(), Value(), Value());
  // Name1 is Null and the SELECT sits in Expression, so the reader has to take the table's Name
  // from there and keep "c" as its alias.
  row(20, 5, Value(), Value("c"), Value("SELECT CustomerID, Count(*) AS N FROM Orders GROUP BY CustomerID"), Value());
  row(20, 6, Value(), Value(), Value("c.N"), Value(0));
  row(21, 1, Value(), Value(), Value(), Value(9));
  // The alias of a union part has no place in the result: UnionParts keeps the SELECT text only.
  row(21, 5, Value(), Value("Alias1"), Value("SELECT City FROM Customers"), Value());
  row(21, 5, Value(), Value("Alias2"), Value("SELECT City FROM Suppliers"), Value());

  const auto qs = ReadSavedQueries(db);
  ASSERT_EQ(qs.size(), 2u);
  // "Both" was added second but sorts before "Busy".
  const SavedQuery& u = qs[0];
  EXPECT_EQ(u.Name, "Both");
  EXPECT_TRUE(u.Tables.empty());
  EXPECT_EQ(u.UnionParts, (std::vector<std::string>{"SELECT City FROM Customers", "SELECT City FROM Suppliers"}));
  const SavedQuery& q = qs[1];
  EXPECT_EQ(q.Name, "Busy");
  EXPECT_TRUE(q.UnionParts.empty());
  ASSERT_EQ(q.Tables.size(), 2u);
  EXPECT_EQ(q.Tables[0].Name, "Customers");
  EXPECT_EQ(q.Tables[0].Alias, "");
  EXPECT_EQ(q.Tables[1].Name, "SELECT CustomerID, Count(*) AS N FROM Orders GROUP BY CustomerID");
  EXPECT_EQ(q.Tables[1].Alias, "c");
}

TEST(SavedQueries, TypeNames) {
  // 0 and 10 lie just outside the codes 1 to 9. SavedQuery keeps such a type as stored, so the
  // name lookup has to answer for it.
  EXPECT_STREQ(QueryTypeName(0), "unknown");
  EXPECT_STREQ(QueryTypeName(10), "unknown");
  EXPECT_STREQ(QueryTypeName(1), "select");
}

}  // namespace
}  // namespace dbshift::dao::access
