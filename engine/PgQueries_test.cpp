// Northwind's saved queries migrated into the test cluster: each view (and
// each function of a parameter query) returns, value for value, the rows
// Access computes for the query. What Access computes is worked out here from
// the Access tables by a small evaluator of its own (Jet's arithmetic in
// double, CCur's rounding to even), never through the translation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ddlgen/PgViews.h"
#include "ddlgen/PostgresRenderer.h"
#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "engine/tests/PgSessionTest.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/dao/access/SavedQueries.h"
#include "repository/AccessQueries.h"
#include "scanner/PgNames.h"
#include "engine/PivotHeadings.h"

namespace dbshift {
namespace {

namespace access = dao::access;

using testing::Exists;
using testing::Fixture;

std::string Lower(std::string t) {
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// A Currency value in ten-thousandths, from the text Access gives ("14.0000").
int64_t Ten4(const std::string& text) {
  const bool neg = !text.empty() && text[0] == '-';
  const std::string t = neg ? text.substr(1) : text;
  const size_t dot = t.find('.');
  std::string whole = dot == std::string::npos ? t : t.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : t.substr(dot + 1);
  frac.resize(4, '0');
  const int64_t v = std::stoll(whole.empty() ? "0" : whole) * 10000 + std::stoll(frac);
  return neg ? -v : v;
}

// Ten-thousandths as the shortest decimal ("168", "1.5", "-0.25").
std::string Money(int64_t v) {
  const bool neg = v < 0;
  const uint64_t a = neg ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
  std::string frac = std::to_string(a % 10000);
  frac.insert(0, 4 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return (neg ? "-" : "") + std::to_string(a / 10000) + (frac.empty() ? "" : "." + frac);
}

using testing::Timestamp;

// A day number for a calendar day at midnight.
double Serial(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return static_cast<double>((sys_days{year{y} / month{m} / day{d}} - sys_days{year{1899} / December / 30}).count());
}

// One Access row: each column's value, Null as nothing.
struct Row {
  std::map<std::string, dao::Value> v;
  bool Null(const std::string& c) const { return v.at(c).IsNull(); }
  std::string Text(const std::string& c) const { return v.at(c).AsText(); }
  int64_t Int(const std::string& c) const { return v.at(c).AsInt(); }
  double Real(const std::string& c) const { return v.at(c).AsDouble(); }
  double Date(const std::string& c) const { return v.at(c).AsDate().serial; }
};

std::vector<Row> Read(access::AccessDatabase& db, const std::string& table) {
  std::vector<Row> out;
  auto rows = db.OpenRows(table);
  while (rows->Next()) {
    Row r;
    for (int i = 0; i < rows->FieldCount(); ++i) r.v.emplace(rows->FieldName(i), rows->IsNull(i) ? dao::Value() : rows->Get(i));
    out.push_back(std::move(r));
  }
  return out;
}

// Jet's CCur([UnitPrice]*[Quantity]*(1-[Discount])/100)*100: Currency times
// Integer stays Currency; with the Single discount the product is a Double;
// CCur takes the Double times 10000 to the nearest whole number, ties to
// even; times 100 is Currency again. In ten-thousandths.
int64_t ExtendedPrice(const Row& d) {
  const int64_t amount = Ten4(d.Text("UnitPrice")) * d.Int("Quantity");
  const double x = static_cast<double>(amount) / 10000.0 * (1.0 - static_cast<double>(static_cast<float>(d.Real("Discount")))) / 100.0;
  return static_cast<int64_t>(std::nearbyint(x * 10000.0)) * 100;
}

std::string Lines(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : "\n") + r;
  return out;
}

class PgQueriesTest : public testing::PgSessionTest {
 protected:
  PgQueriesTest() : PgSessionTest("pg_queries_test", {"northwind.mdb"}) {}

  // The session's error log, one entry a line.
  std::string Log() {
    std::string out;
    for (auto rs = Repo().OpenRecordset("SELECT ErrorMessage FROM tblErrorLog WHERE idSession = " + Id() +
                                            " ORDER BY Seq",
                                        dao::RecordsetType::Snapshot);
         !rs->EOF_(); rs->MoveNext())
      out += rs->Field(0).AsText() + "\n";
    return out;
  }

  // Scans, generates and builds `file` (Northwind by default), with
  // `added` saved beside the queries the scan read; the ledger by query name.
  void Migrate(const std::string& file = "northwind.mdb", const std::vector<access::SavedQuery>& added = {}) {
    session_ = ds_.NewSession();
    session_->CreateSession("pgq", ServerTarget::PostgreSQL);
    session_->OpenSession("pgq");
    session_->AddApplicationDatabase(Fixture(file));
    session_->Scan();
    auto rs = Repo().OpenRecordset("SELECT XandorUser, idDatabase FROM tblDatabase WHERE idSession = " + Id(),
                                   dao::RecordsetType::Snapshot);
    ASSERT_FALSE(rs->EOF_());
    schema_ = ddlgen::PostgresRenderer::RoleIdentifier(rs->Field(0).AsText());
    DropOnTearDown(schema_);
    if (!added.empty()) {
      const auto idDatabase = static_cast<int32_t>(rs->Field(1).AsInt());
      auto queries = repository::ReadAccessQueries(Repo(), session_->SessionID(), idDatabase);
      queries.insert(queries.end(), added.begin(), added.end());
      repository::WriteAccessQueries(Repo(), session_->SessionID(), idDatabase, queries);
    }
    session_->GenerateDDLScripts();
    session_->BuildSchemaAndMoveDataToServer(pg_.odbc, pg_.user, pg_.password);
    for (const auto& e : repository::ReadQueryLedger(Repo(), session_->SessionID())) ledger_[e.Query] = e;
    // The server took every statement of the views.
    for (auto c = Repo().OpenRecordset("SELECT Command, AcceptedByXandor FROM tblCommand WHERE idSession = " + Id() +
                                           " AND [Group] = 'View' AND CmdType = 'Create'",
                                       dao::RecordsetType::Snapshot);
         !c->EOF_(); c->MoveNext())
      EXPECT_TRUE(c->Field(1).AsBool()) << c->Field(0).AsText() << "\n" << Log();
    db_ = access::FileWorkspace().OpenDatabase(Fixture(file), false, true, "", "");
  }

  // The view of `query`, or a failure naming the ledger's reason.
  std::string View(const std::string& query) {
    auto it = ledger_.find(query);
    if (it == ledger_.end()) {
      ADD_FAILURE() << query << " is not in the ledger";
      return {};
    }
    if (it->second.View.empty()) {
      ADD_FAILURE() << query << " is no view: " << it->second.Reason;
      return {};
    }
    return schema_ + "." + scanner::sPgIdentifier(it->second.View);
  }

  // The call of the function made of `query` with `args` (SQL literals).
  std::string Call(const std::string& query, const std::string& args) {
    auto it = ledger_.find(query);
    if (it == ledger_.end() || it->second.View.find('(') == std::string::npos) {
      ADD_FAILURE() << query << " is no function: " << (it == ledger_.end() ? "not in the ledger" : it->second.Reason);
      return {};
    }
    const std::string& f = it->second.View;
    return schema_ + "." + scanner::sPgIdentifier(f.substr(0, f.find('('))) + "(" + args + ")";
  }

  // The server's rows of `from` as "a|b|c" lines, in the server's order.
  std::vector<std::string> ServerRows(const std::string& columns, const std::string& from) {
    std::vector<std::string> out;
    if (from.empty()) return out;
    const std::string text = pg_.Psql("SELECT concat_ws('|', " + columns + ") FROM " + from);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  // The migrated tables as a view's sources, named as the scan named them.
  std::optional<ddlgen::PgViewSource> Source(std::string_view name) {
    auto t = Repo().OpenRecordset("SELECT idTable, TableName, XandorTableName FROM tblTable WHERE idSession = " + Id(),
                                  dao::RecordsetType::Snapshot);
    for (; !t->EOF_(); t->MoveNext()) {
      if (Lower(t->Field(1).AsText()) != Lower(std::string(name))) continue;
      ddlgen::PgViewSource s{schema_ + "." + scanner::sPgIdentifier(t->Field(2).AsText()), {}, {}, {}};
      for (auto c = Repo().OpenRecordset("SELECT ColumnName, XandorColumnName, ColumnType FROM tblColumn WHERE "
                                         "idSession = " + Id() + " AND idTable = " + t->Field(0).AsText(),
                                         dao::RecordsetType::Snapshot);
           !c->EOF_(); c->MoveNext())
        s.columns.emplace_back(c->Field(0).AsText(), PgColumn{scanner::sPgIdentifier(c->Field(1).AsText()),
                                                              static_cast<int16_t>(c->Field(2).AsInt())});
      return s;
    }
    return std::nullopt;
  }

  // `query` translated over the migrated tables and made a view named `name`.
  std::string MakeView(const access::SavedQuery& query, const std::string& name) {
    const auto t = ddlgen::TranslateToPgView(query, [this](std::string_view n) { return Source(n); });
    EXPECT_EQ(t.refusal, "") << query.Where;
    if (!t.refusal.empty()) return {};
    pg_.Psql("CREATE VIEW " + schema_ + "." + name + " AS " + t.select);
    return schema_ + "." + name;
  }

  std::string schema_;
  std::map<std::string, repository::QueryLedgerEntry> ledger_;
  std::unique_ptr<access::AccessDatabase> db_;
};

// The money columns of a view come back as numeric text: trailing zeros go.
std::string TrimScale(const std::string& column) { return "trim_scale(" + column + ")"; }

TEST_F(PgQueriesTest, CurrencyQueriesGiveAccessesRoundedAmounts) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  const auto details = Read(*db_, "Order Details");
  const auto orders = Read(*db_, "Orders");
  const auto products = Read(*db_, "Products");
  const auto categories = Read(*db_, "Categories");
  const auto customers = Read(*db_, "Customers");
  ASSERT_EQ(details.size(), 2155u);
  std::map<int64_t, const Row*> orderById, productById, categoryById;
  for (const auto& o : orders) orderById[o.Int("OrderID")] = &o;
  for (const auto& p : products) productById[p.Int("ProductID")] = &p;
  for (const auto& c : categories) categoryById[c.Int("CategoryID")] = &c;
  const double from1995 = Serial(1995, 1, 1), to1995 = Serial(1995, 12, 31);

  // Order Details Extended: every line with its extended price, by order.
  std::vector<std::string> want;
  std::map<int64_t, int64_t> subtotal;  // OrderID -> sum of extended prices
  for (const auto& d : details) {
    const Row* p = productById.at(d.Int("ProductID"));
    const int64_t ext = ExtendedPrice(d);
    subtotal[d.Int("OrderID")] += ext;
    want.push_back(std::to_string(d.Int("OrderID")) + "|" + std::to_string(d.Int("ProductID")) + "|" +
                   p->Text("ProductName") + "|" + Money(Ten4(d.Text("UnitPrice"))) + "|" +
                   std::to_string(d.Int("Quantity")) + "|" + Money(ext));
  }
  const auto extended = ServerRows("orderid, productid, productname, " + TrimScale("unitprice") + ", quantity, " +
                                       TrimScale("extendedprice"),
                                   View("Order Details Extended"));
  EXPECT_EQ(Lines(extended), Lines(want));
  // Its ORDER BY: by order (lines of one order in any order, as in Access).
  std::vector<int64_t> ids;
  for (const auto& line : extended) ids.push_back(std::stoll(line.substr(0, line.find('|'))));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  // Order Subtotals: the 830 orders' sums.
  want.clear();
  for (const auto& [id, sum] : subtotal) want.push_back(std::to_string(id) + "|" + Money(sum));
  ASSERT_EQ(want.size(), 830u);
  EXPECT_EQ(Lines(ServerRows("orderid, " + TrimScale("subtotal"), View("Order Subtotals"))), Lines(want));

  // Product Sales for 1995 and Category Sales for 1995: shipped in 1995.
  std::map<std::pair<std::string, std::string>, int64_t> productSales;
  std::map<std::string, int64_t> categorySales;
  for (const auto& d : details) {
    const Row* o = orderById.at(d.Int("OrderID"));
    if (o->Null("ShippedDate") || o->Date("ShippedDate") < from1995 || o->Date("ShippedDate") > to1995) continue;
    const Row* p = productById.at(d.Int("ProductID"));
    const std::string category = categoryById.at(p->Int("CategoryID"))->Text("CategoryName");
    productSales[{category, p->Text("ProductName")}] += ExtendedPrice(d);
    categorySales[category] += ExtendedPrice(d);
  }
  want.clear();
  for (const auto& [k, sum] : productSales) want.push_back(k.first + "|" + k.second + "|" + Money(sum));
  ASSERT_GT(want.size(), 70u);
  EXPECT_EQ(Lines(ServerRows("categoryname, productname, " + TrimScale("productsales"), View("Product Sales for 1995"))),
            Lines(want));
  want.clear();
  for (const auto& [k, sum] : categorySales) want.push_back(k + "|" + Money(sum));
  EXPECT_EQ(Lines(ServerRows("categoryname, " + TrimScale("categorysales"), View("Category Sales for 1995"))),
            Lines(want));

  // Sales by Category: ordered in 1995, through Order Details Extended.
  std::map<std::tuple<int64_t, std::string, std::string>, int64_t> byCategory;
  for (const auto& d : details) {
    const Row* o = orderById.at(d.Int("OrderID"));
    if (o->Null("OrderDate") || o->Date("OrderDate") < from1995 || o->Date("OrderDate") > to1995) continue;
    const Row* p = productById.at(d.Int("ProductID"));
    const Row* c = categoryById.at(p->Int("CategoryID"));
    byCategory[{c->Int("CategoryID"), c->Text("CategoryName"), p->Text("ProductName")}] += ExtendedPrice(d);
  }
  want.clear();
  for (const auto& [k, sum] : byCategory)
    want.push_back(std::to_string(std::get<0>(k)) + "|" + std::get<1>(k) + "|" + std::get<2>(k) + "|" + Money(sum));
  const auto salesByCategory =
      ServerRows("categoryid, categoryname, productname, " + TrimScale("productsales"), View("Sales by Category"));
  EXPECT_EQ(Lines(salesByCategory), Lines(want));
  std::vector<std::string> names;  // its ORDER BY ProductName
  for (const auto& line : salesByCategory) names.push_back(Lower(line.substr(line.find('|', line.find('|') + 1) + 1)));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

  // Customer ids join as Access compares text: without regard to case.
  std::map<std::string, const Row*> customerById;
  for (const auto& c : customers) customerById[Lower(c.Text("CustomerID"))] = &c;

  // Sales Totals by Amount: orders above 2500 shipped in 1995.
  want.clear();
  for (const auto& o : orders) {
    const int64_t sum = subtotal[o.Int("OrderID")];
    if (sum <= 2500 * 10000 || o.Null("ShippedDate") || o.Date("ShippedDate") < from1995 ||
        o.Date("ShippedDate") > to1995 || o.Null("CustomerID"))
      continue;
    auto c = customerById.find(Lower(o.Text("CustomerID")));
    if (c == customerById.end()) continue;
    want.push_back(Money(sum) + "|" + std::to_string(o.Int("OrderID")) + "|" + c->second->Text("CompanyName") + "|" +
                   Timestamp(o.Date("ShippedDate")));
  }
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(Lines(ServerRows(TrimScale("saleamount") + ", orderid, companyname, shippeddate", View("Sales Totals by Amount"))),
            Lines(want));

  // Summary of Sales by Quarter and by Year: every shipped order, by date.
  want.clear();
  for (const auto& o : orders) {
    if (o.Null("ShippedDate")) continue;
    want.push_back(Timestamp(o.Date("ShippedDate")) + "|" + std::to_string(o.Int("OrderID")) + "|" +
                   Money(subtotal[o.Int("OrderID")]));
  }
  ASSERT_GT(want.size(), 800u);
  for (const char* query : {"Summary of Sales by Quarter", "Summary of Sales by Year"}) {
    const auto rows = ServerRows("shippeddate, orderid, " + TrimScale("subtotal"), View(query));
    EXPECT_EQ(Lines(rows), Lines(want)) << query;
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
      return a.substr(0, 19) < b.substr(0, 19);
    })) << query;
  }
}

// Quarterly Orders: DISTINCTROW over the customers of the orders of 1995,
// the customer's key in the output: each such customer once.
TEST_F(PgQueriesTest, DistinctRowWithTheKeyInTheOutputIsOneRowPerRecord) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  const auto orders = Read(*db_, "Orders");
  std::map<std::string, const Row*> customerById;
  const auto customers = Read(*db_, "Customers");
  for (const auto& c : customers) customerById[Lower(c.Text("CustomerID"))] = &c;
  const double from1995 = Serial(1995, 1, 1), to1995 = Serial(1995, 12, 31);
  std::set<std::string> want;
  for (const auto& o : orders) {
    if (o.Null("OrderDate") || o.Date("OrderDate") < from1995 || o.Date("OrderDate") > to1995) continue;
    auto c = o.Null("CustomerID") ? customerById.end() : customerById.find(Lower(o.Text("CustomerID")));
    // The right join keeps an order without its customer as a row of Nulls.
    if (c == customerById.end()) {
      want.insert("<null>");
      continue;
    }
    const Row& r = *c->second;
    want.insert(r.Text("CustomerID") + "|" + r.Text("CompanyName") + "|" + r.Text("City") + "|" + r.Text("Country"));
  }
  EXPECT_EQ(want.size(), 84u);
  EXPECT_EQ(Lines(ServerRows("coalesce(customerid, '<null>'), companyname, city, country", View("Quarterly Orders"))),
            Lines({want.begin(), want.end()}));
}

access::SavedQuery Select(const std::string& table, const std::string& alias, std::vector<std::string> columns,
                          const std::string& where) {
  access::SavedQuery q;
  q.Name = "q";
  q.Type = static_cast<int32_t>(access::QueryType::Select);
  q.Tables = {{table, alias}};
  for (auto& c : columns) q.Columns.push_back({c, "", "", 0});
  q.Where = where;
  return q;
}

// DISTINCTROW made DISTINCT (the key is in the output), ordered by a text
// without regard to case: the orders with a line of product 11, by ship
// country, then number. Expected from the Access rows.
TEST_F(PgQueriesTest, DistinctRowOrderedByText) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  std::set<int64_t> withLine;
  for (const auto& d : Read(*db_, "Order Details"))
    if (d.Int("ProductID") == 11) withLine.insert(d.Int("OrderID"));
  std::vector<std::pair<std::string, int64_t>> want;
  for (const auto& o : Read(*db_, "Orders"))
    if (withLine.count(o.Int("OrderID"))) want.emplace_back(o.Null("ShipCountry") ? "" : o.Text("ShipCountry"), o.Int("OrderID"));
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return Lower(a.first) != Lower(b.first) ? Lower(a.first) < Lower(b.first) : a.second < b.second;
  });
  ASSERT_GE(want.size(), 10u);
  std::string expected;
  for (const auto& [country, id] : want) expected += (expected.empty() ? "" : "\n") + std::to_string(id) + "|" + country;
  // One country in capitals orders as its lower case, among the others.
  pg_.Psql("UPDATE " + schema_ + ".orders SET shipcountry = upper(shipcountry) WHERE shipcountry = 'Germany'");
  for (auto& [country, id] : want)
    if (country == "Germany") country = "GERMANY";
  expected.clear();
  for (const auto& [country, id] : want) expected += (expected.empty() ? "" : "\n") + std::to_string(id) + "|" + country;

  access::SavedQuery q = Select("Orders", "", {"Orders.OrderID", "Orders.ShipCountry"}, "[Order Details].ProductID = 11");
  q.DistinctRow = true;
  q.Tables.push_back({"Order Details", ""});
  q.Joins = {{"Orders", "Order Details", 1, "Orders.OrderID = [Order Details].OrderID"}};
  q.OrderBy = {{"Orders.ShipCountry", false}, {"Orders.OrderID", false}};
  // The scan's primary keys, which this test's lookup leaves out otherwise.
  const auto t = ddlgen::TranslateToPgView(q, [this](std::string_view n) {
    auto s = Source(n);
    if (s && Lower(std::string(n)) == "orders") s->key = {"OrderID"};
    if (s && Lower(std::string(n)) == "order details") s->key = {"OrderID", "ProductID"};
    return s;
  });
  ASSERT_EQ(t.refusal, "");
  EXPECT_EQ(t.select.rfind("SELECT * FROM (SELECT DISTINCT ", 0), 0u) << t.select;
  pg_.Psql("CREATE VIEW " + schema_ + ".orders_of_11 AS " + t.select);
  std::string got;
  for (const auto& r : ServerRows("orderid, shipcountry", schema_ + ".orders_of_11")) got += (got.empty() ? "" : "\n") + r;
  EXPECT_EQ(got, expected);
}

// Quarterly Orders by Product: per product, customer and year of the orders
// of 1995, the extended prices summed by quarter, one column a quarter.
TEST_F(PgQueriesTest, CrosstabWithFixedHeadingsGivesOneColumnPerHeading) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  std::map<int64_t, Row> orders, products;
  for (auto& r : Read(*db_, "Orders")) orders.emplace(r.Int("OrderID"), r);
  for (auto& r : Read(*db_, "Products")) products.emplace(r.Int("ProductID"), r);
  const double from1995 = Serial(1995, 1, 1), to1995 = Serial(1995, 12, 31);
  std::map<std::tuple<std::string, std::string, std::string>, std::array<std::optional<int64_t>, 4>> groups;
  for (const auto& d : Read(*db_, "Order Details")) {
    const Row& o = orders.at(d.Int("OrderID"));
    if (o.Null("OrderDate") || o.Date("OrderDate") < from1995 || o.Date("OrderDate") > to1995) continue;
    const std::string day = Timestamp(o.Date("OrderDate"));
    const int quarter = (std::stoi(day.substr(5, 2)) - 1) / 3;
    auto& cell = groups[{products.at(d.Int("ProductID")).Text("ProductName"),
                         o.Null("CustomerID") ? "<null>" : o.Text("CustomerID"), day.substr(0, 4)}][quarter];
    cell = cell.value_or(0) + ExtendedPrice(d);
  }
  std::vector<std::string> want;
  for (const auto& [k, q] : groups) {
    std::string line = std::get<0>(k) + "|" + std::get<1>(k) + "|" + std::get<2>(k);
    for (const auto& c : q) line += "|" + (c ? Money(*c) : std::string("-"));
    want.push_back(line);
  }
  EXPECT_EQ(want.size(), 914u);
  EXPECT_EQ(Lines(ServerRows("productname, coalesce(customerid, '<null>'), orderyear, "
                             "coalesce(trim_scale(\"Qtr 1\")::text, '-'), coalesce(trim_scale(\"Qtr 2\")::text, '-'), "
                             "coalesce(trim_scale(\"Qtr 3\")::text, '-'), coalesce(trim_scale(\"Qtr 4\")::text, '-')",
                             View("Quarterly Orders by Product"))),
            Lines(want));
}

// A crosstab without a list of headings: the scan reads them from the Access
// rows, in Access's order, and the view has a column for each.
TEST_F(PgQueriesTest, CrosstabHeadingsReadFromTheData) {
  auto crosstab = [](const std::string& pivot, const std::string& where) {
    access::SavedQuery q = Select("Employees", "", {}, where);
    q.Type = static_cast<int32_t>(access::QueryType::Crosstab);
    q.Columns = {{"Employees.Country", "", "", access::kCrosstabRow},
                 {"Sum(Employees.EmployeeID)", "", "", 0},
                 {pivot, "", "", access::kCrosstabPivot}};
    q.GroupBy = {"Employees.Country"};
    return q;
  };
  access::SavedQuery q = crosstab("Employees.TitleOfCourtesy", "");
  q.Name = "By Courtesy";
  {
    auto db = access::FileWorkspace().OpenDatabase(Fixture("northwind.mdb"), false, true, "", "");
    ReadPivotHeadings(*db, q);
  }
  EXPECT_EQ(q.PivotHeadingsNot, "");
  // Hand-written from mdb-export of Employees.
  EXPECT_EQ(q.PivotHeadings, (std::vector<std::string>{"\"Dr.\"", "\"Mr.\"", "\"Mrs.\"", "\"Ms.\""}));
  ASSERT_NO_FATAL_FAILURE(Migrate("northwind.mdb", {q}));
  EXPECT_NE(ledger_["By Courtesy"].Reason.find("read from the data at migration time"), std::string::npos)
      << ledger_["By Courtesy"].Reason;
  // "Mr." and "Mrs.": a mark beside the letters, ordered in character order.
  EXPECT_NE(ledger_["By Courtesy"].Reason.find("character order"), std::string::npos) << ledger_["By Courtesy"].Reason;
  EXPECT_EQ(Lines(ServerRows("country, coalesce(\"Dr.\"::text, '-'), coalesce(\"Mr.\"::text, '-'), "
                             "coalesce(\"Mrs.\"::text, '-'), coalesce(\"Ms.\"::text, '-')",
                             View("By Courtesy"))),
            Lines({"UK|-|18|-|9", "USA|2|-|4|12"}));
  // A count leaves the cells without rows empty too, as Access does.
  q.Columns[1].Expression = "Count(Employees.EmployeeID)";
  EXPECT_EQ(Lines(ServerRows("country, coalesce(\"Dr.\"::text, '-'), coalesce(\"Mr.\"::text, '-'), "
                             "coalesce(\"Mrs.\"::text, '-'), coalesce(\"Ms.\"::text, '-')",
                             MakeView(q, "count_by_courtesy"))),
            Lines({"UK|-|3|-|1", "USA|1|-|1|3"}));

  // A WHERE and a PIVOT expression are computed as Access computes them.
  // Hand-written from mdb-export of Employees (ID, courtesy, country).
  struct Case {
    access::SavedQuery q;
    std::vector<std::string> headings, rows;
  };
  const std::vector<Case> read = {
      {crosstab("Employees.TitleOfCourtesy", "Employees.EmployeeID > 3"),
       {"\"Mr.\"", "\"Mrs.\"", "\"Ms.\""},
       {"UK|18|-|9", "USA|-|4|8"}},
      {crosstab("Left(Employees.TitleOfCourtesy, 2)", ""), {"\"Dr\"", "\"Mr\"", "\"Ms\""}, {"UK|-|18|9", "USA|2|4|12"}},
      {crosstab("[EmployeeID] Mod 3 - 1", "[Country] = \"usa\""), {"-1", "0", "1"}, {"USA|3|5|10"}},
  };
  int n = 0;
  for (auto c : read) {
    ReadPivotHeadings(*db_, c.q);
    EXPECT_EQ(c.q.PivotHeadingsNot, "") << c.q.Columns[2].Expression;
    EXPECT_EQ(c.q.PivotHeadings, c.headings) << c.q.Columns[2].Expression;
    // The view's columns as the server names them: plain words in lower case.
    std::string columns = "country";
    for (auto h : c.headings) {
      if (h.front() == '"') h = h.substr(1, h.size() - 2);
      if (std::all_of(h.begin(), h.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); })) {
        h = Lower(h);
      }
      columns += ", coalesce(\"" + h + "\"::text, '-')";
    }
    EXPECT_EQ(Lines(ServerRows(columns, MakeView(c.q, "read_" + std::to_string(++n)))), Lines(c.rows))
        << c.q.Columns[2].Expression;
  }

  // What cannot be read as Access computes it stays out, saying why.
  access::SavedQuery having = crosstab("Employees.TitleOfCourtesy", "");
  having.Having = "Sum(Employees.EmployeeID) > 3";
  access::SavedQuery asks = crosstab("Employees.TitleOfCourtesy", "Employees.EmployeeID > [Lowest]");
  asks.Parameters = {{"Lowest", 4}};
  const std::vector<std::pair<access::SavedQuery, std::string>> refused = {
      {crosstab("Employees.Region", ""), "holds Nulls"},
      {crosstab("Employees.HireDate", ""), "a date"},
      {crosstab("Employees.TitleOfCourtesy", "Employees.HireDate < Date()"), "the day it runs"},
      {crosstab("Employees.TitleOfCourtesy", "Employees.NoSuchColumn > 3"), "WHERE"},
      {crosstab("Employees.TitleOfCourtesy", "Sum(Employees.EmployeeID) > 3"), "WHERE"},
      {crosstab("Employees.EmployeeID / 2", ""), "a fraction"},
      {crosstab("Employees.TitleOfCourtesy", "Employees.EmployeeID > 100"), "no rows"},
      {having, "HAVING"},
      {asks, "parameters"},
  };
  for (auto [r, why] : refused) {
    ReadPivotHeadings(*db_, r);
    EXPECT_TRUE(r.PivotHeadings.empty()) << why;
    EXPECT_NE(r.PivotHeadingsNot.find(why), std::string::npos) << r.PivotHeadingsNot;
    const auto rt = ddlgen::TranslateToPgView(r, [this](std::string_view n) { return Source(n); });
    EXPECT_EQ(rt.select, "") << why;
    EXPECT_NE(rt.refusal.find(why), std::string::npos) << rt.refusal;
  }
}

// A crosstab over joined tables: the headings are the PIVOT's values over
// the rows the joins and the WHERE give, and the view's rows are those
// worked out here from the Access tables.
TEST_F(PgQueriesTest, CrosstabHeadingsReadOverJoinedTables) {
  auto crosstab = [](std::vector<access::QueryTable> tables, std::vector<access::QueryJoin> joins,
                     const std::string& row, const std::string& value, const std::string& pivot,
                     const std::string& where) {
    access::SavedQuery q;
    q.Type = static_cast<int32_t>(access::QueryType::Crosstab);
    q.Tables = std::move(tables);
    q.Joins = std::move(joins);
    q.Columns = {{row, "", "", access::kCrosstabRow}, {value, "", "", 0}, {pivot, "", "", access::kCrosstabPivot}};
    q.GroupBy = {row};
    q.Where = where;
    return q;
  };
  const int32_t inner = static_cast<int32_t>(access::JoinKind::Inner);
  const int32_t left = static_cast<int32_t>(access::JoinKind::Left);
  const int32_t right = static_cast<int32_t>(access::JoinKind::Right);
  // The orders shipped to France by employee and city; "france" matches as
  // Access compares text.
  access::SavedQuery cities =
      crosstab({{"Employees", ""}, {"Orders", "o"}}, {{"Employees", "o", inner, "Employees.EmployeeID = o.EmployeeID"}},
               "Employees.LastName", "Count(o.OrderID)", "o.ShipCity", "o.ShipCountry = \"france\"");
  cities.Name = "France by City";
  // Quantities by category and year outside the USA, over four tables, the
  // year of a bare column name.
  access::SavedQuery years = crosstab(
      {{"Categories", ""}, {"Products", ""}, {"Order Details", ""}, {"Orders", ""}},
      {{"Categories", "Products", inner, "Categories.CategoryID = Products.CategoryID"},
       {"Products", "Order Details", inner, "Products.ProductID = [Order Details].ProductID"},
       {"Orders", "Order Details", inner, "Orders.OrderID = [Order Details].OrderID"}},
      "Categories.CategoryName", "Sum([Order Details].Quantity)", "Year([OrderDate])", "Orders.ShipCountry <> \"USA\"");
  years.Name = "Quantity by Year";
  {
    auto db = access::FileWorkspace().OpenDatabase(Fixture("northwind.mdb"), false, true, "", "");
    ReadPivotHeadings(*db, cities);
    ReadPivotHeadings(*db, years);
  }
  // Hand-written from mdb-export of Orders (ShipCity of the French orders;
  // OrderDate's years).
  EXPECT_EQ(cities.PivotHeadingsNot, "");
  EXPECT_EQ(cities.PivotHeadings,
            (std::vector<std::string>{"\"Lille\"", "\"Lyon\"", "\"Marseille\"", "\"Nantes\"", "\"Paris\"", "\"Reims\"",
                                      "\"Strasbourg\"", "\"Toulouse\"", "\"Versailles\""}));
  EXPECT_EQ(years.PivotHeadingsNot, "");
  EXPECT_EQ(years.PivotHeadings, (std::vector<std::string>{"1994", "1995", "1996"}));
  ASSERT_NO_FATAL_FAILURE(Migrate("northwind.mdb", {cities, years}));
  EXPECT_NE(ledger_["France by City"].Reason.find("made again"), std::string::npos) << ledger_["France by City"].Reason;
  // Letters alone order as Access orders them: nothing to note.
  EXPECT_EQ(ledger_["France by City"].Reason.find("character order"), std::string::npos)
      << ledger_["France by City"].Reason;

  std::map<int64_t, Row> employees, orders, products;
  for (auto& r : Read(*db_, "Employees")) employees.emplace(r.Int("EmployeeID"), r);
  for (auto& r : Read(*db_, "Orders")) orders.emplace(r.Int("OrderID"), r);
  for (auto& r : Read(*db_, "Products")) products.emplace(r.Int("ProductID"), r);
  std::map<int64_t, std::string> categories;
  for (auto& r : Read(*db_, "Categories")) categories[r.Int("CategoryID")] = r.Text("CategoryName");

  std::map<std::string, std::map<std::string, int64_t>> byCity;
  for (const auto& [id, o] : orders) {
    if (o.Null("ShipCountry") || Lower(o.Text("ShipCountry")) != "france") continue;
    ++byCity[employees.at(o.Int("EmployeeID")).Text("LastName")][o.Text("ShipCity")];
  }
  const std::vector<std::string> cityNames = {"Lille", "Lyon", "Marseille", "Nantes", "Paris",
                                              "Reims", "Strasbourg", "Toulouse", "Versailles"};
  std::vector<std::string> want;
  std::string columns = "lastname";
  for (const auto& c : cityNames) columns += ", coalesce(" + Lower(c) + "::text, '-')";
  for (const auto& [name, cells] : byCity) {
    std::string line = name;
    for (const auto& c : cityNames) line += "|" + (cells.count(c) ? std::to_string(cells.at(c)) : std::string("-"));
    want.push_back(line);
  }
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(Lines(ServerRows(columns, View("France by City"))), Lines(want));

  std::map<std::string, std::map<int, int64_t>> byYear;
  for (const auto& d : Read(*db_, "Order Details")) {
    const Row& o = orders.at(d.Int("OrderID"));
    if (!o.Null("ShipCountry") && o.Text("ShipCountry") == "USA") continue;
    const Row& p = products.at(d.Int("ProductID"));
    if (p.Null("CategoryID")) continue;
    byYear[categories.at(p.Int("CategoryID"))][std::stoi(Timestamp(o.Date("OrderDate")).substr(0, 4))] +=
        d.Int("Quantity");
  }
  want.clear();
  for (const auto& [category, cells] : byYear) {
    std::string line = category;
    for (int y : {1994, 1995, 1996}) line += "|" + (cells.count(y) ? std::to_string(cells.at(y)) : std::string("-"));
    want.push_back(line);
  }
  EXPECT_EQ(want.size(), 8u);
  EXPECT_EQ(Lines(ServerRows("categoryname, coalesce(\"1994\"::text, '-'), coalesce(\"1995\"::text, '-'), "
                             "coalesce(\"1996\"::text, '-')",
                             View("Quantity by Year"))),
            Lines(want));

  // An outer join gives Nulls for the customers without orders, whichever
  // side keeps them; Access heads those with <>, which no view gives.
  const std::vector<std::pair<access::SavedQuery, std::string>> refused = {
      {crosstab({{"Customers", ""}, {"Orders", ""}},
                {{"Customers", "Orders", left, "Customers.CustomerID = Orders.CustomerID"}}, "Customers.Country",
                "Count(Customers.CustomerID)", "Year(Orders.OrderDate)", ""),
       "holds Nulls"},
      {crosstab({{"Customers", ""}, {"Orders", ""}},
                {{"Orders", "Customers", right, "Customers.CustomerID = Orders.CustomerID"}}, "Customers.Country",
                "Count(Customers.CustomerID)", "Year(Orders.OrderDate)", ""),
       "holds Nulls"},
      {crosstab({{"Customers", ""}, {"Orders", ""}}, {}, "Customers.Country", "Count(Customers.CustomerID)",
                "[CustomerID]", ""),
       "its PIVOT"},
      {crosstab({{"Customers", ""}, {"Invoices", ""}}, {}, "Customers.Country", "Count(Customers.CustomerID)",
                "Customers.Country", ""),
       "no table of the file"},
  };
  for (auto [r, why] : refused) {
    ReadPivotHeadings(*db_, r);
    EXPECT_TRUE(r.PivotHeadings.empty()) << why;
    EXPECT_NE(r.PivotHeadingsNot.find(why), std::string::npos) << r.PivotHeadingsNot;
  }
  // The same outer joins are read once the WHERE leaves out the Nulls: the
  // join is followed, not taken for an inner one.
  access::SavedQuery kept = refused[1].first;
  kept.Where = "Orders.OrderID Is Not Null";
  ReadPivotHeadings(*db_, kept);
  EXPECT_EQ(kept.PivotHeadings, (std::vector<std::string>{"1994", "1995", "1996"})) << kept.PivotHeadingsNot;
}

// Parameter queries are functions of their parameters: the rows Access
// gives for the values it would ask for.
TEST_F(PgQueriesTest, ParameterQueriesAreFunctionsOfTheirParameters) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  const auto details = Read(*db_, "Order Details");
  std::map<int64_t, int64_t> subtotal;
  for (const auto& d : details) subtotal[d.Int("OrderID")] += ExtendedPrice(d);
  std::map<int64_t, Row> employees;
  for (auto& r : Read(*db_, "Employees")) employees.emplace(r.Int("EmployeeID"), r);
  const double from = Serial(1995, 1, 1), to = Serial(1995, 12, 31);
  std::vector<std::string> byYear, byCountry;
  for (const auto& o : Read(*db_, "Orders")) {
    if (o.Null("ShippedDate") || o.Date("ShippedDate") < from || o.Date("ShippedDate") > to) continue;
    const std::string shipped = Timestamp(o.Date("ShippedDate"));
    const std::string sum = Money(subtotal[o.Int("OrderID")]);
    byYear.push_back(shipped + "|" + std::to_string(o.Int("OrderID")) + "|" + sum + "|" + shipped.substr(0, 4));
    if (o.Null("EmployeeID")) continue;
    const Row& e = employees.at(o.Int("EmployeeID"));
    byCountry.push_back(e.Text("Country") + "|" + e.Text("LastName") + "|" + e.Text("FirstName") + "|" + shipped + "|" +
                        std::to_string(o.Int("OrderID")) + "|" + sum);
  }
  ASSERT_GT(byYear.size(), 300u);
  const std::string dates = "'1995-01-01', '1995-12-31'";
  EXPECT_EQ(Lines(ServerRows("shippeddate, orderid, " + TrimScale("subtotal") + ", year", Call("Sales by Year", dates))),
            Lines(byYear));
  EXPECT_EQ(Lines(ServerRows("country, lastname, firstname, shippeddate, orderid, " + TrimScale("saleamount"),
                             Call("Employee Sales by Country", dates))),
            Lines(byCountry));
  // Invoices Filter reads the order form's OrderID: an argument of its type.
  std::vector<std::string> lines;
  for (const auto& d : details)
    if (d.Int("OrderID") == 10248) lines.push_back(std::to_string(d.Int("ProductID")) + "|" + Money(ExtendedPrice(d)));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Lines(ServerRows("productid, " + TrimScale("extendedprice"), Call("Invoices Filter", "10248"))),
            Lines(lines));
}

// Access sorts Nulls first going up and last going down: a product without
// a price is not among the ten dearest, and is the first of the cheapest.
TEST_F(PgQueriesTest, NullsSortFirstUpAndLastDown) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  pg_.Psql("UPDATE " + schema_ + ".products SET unitprice = NULL WHERE productname = 'Chai'");
  std::vector<std::pair<int64_t, std::string>> priced;
  for (const auto& p : Read(*db_, "Products"))
    if (p.Text("ProductName") != "Chai") priced.emplace_back(Ten4(p.Text("UnitPrice")), p.Text("ProductName"));
  std::sort(priced.begin(), priced.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> want;  // the ten dearest and their ties; Chai's Null comes last
  for (const auto& [price, name] : priced)
    if (price >= priced.at(9).first) want.push_back(name);
  EXPECT_EQ(Lines(ServerRows("tenmostexpensiveproducts", View("Ten Most Expensive Products"))), Lines(want));

  access::SavedQuery cheapest = Select("Products", "", {"Products.ProductName"}, "");
  cheapest.Top = "1";
  cheapest.OrderBy = {{"Products.UnitPrice", false}};
  EXPECT_EQ(Lines(ServerRows("productname", MakeView(cheapest, "cheapest"))), "Chai");
}

// Access groups text without regard to case: 'Germany' and 'GERMANY' are
// one group, shown with one of its own values.
TEST_F(PgQueriesTest, TextGroupsWithoutRegardToCase) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  pg_.Psql("UPDATE " + schema_ + ".customers SET country = upper(country) WHERE customerid IN ('ALFKI', 'BOTTM')");
  std::map<std::string, std::pair<std::set<std::string>, int>> byCountry;  // lower case -> spellings, count
  for (const auto& c : Read(*db_, "Customers")) {
    if (c.Null("Country")) continue;
    std::string country = c.Text("Country");
    if (c.Text("CustomerID") == "ALFKI" || c.Text("CustomerID") == "BOTTM") {
      for (char& ch : country) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    auto& g = byCountry[Lower(country)];
    g.first.insert(country);
    ++g.second;
  }
  access::SavedQuery q = Select("Customers", "", {"Customers.Country", "Count(*)"}, "");
  q.Columns[1].Alias = "N";
  q.GroupBy = {"Customers.Country"};
  const auto rows = ServerRows("country, n", MakeView(q, "by_country"));
  ASSERT_EQ(rows.size(), byCountry.size());
  for (const auto& r : rows) {
    const std::string country = r.substr(0, r.find('|'));
    auto it = byCountry.find(Lower(country));
    ASSERT_NE(it, byCountry.end()) << r;
    EXPECT_TRUE(it->second.first.count(country)) << r;  // one of the group's own values
    EXPECT_EQ(r.substr(r.find('|') + 1), std::to_string(it->second.second)) << r;
  }
}

// Access groups a Memo, and makes it DISTINCT, by its first 255 characters
// and shows only those: two notes alike in them, apart from letter case, are
// one group however they end.
TEST_F(PgQueriesTest, MemoGroupsByItsFirst255Characters) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  pg_.Psql("INSERT INTO " + schema_ + ".employees (employeeid, lastname, firstname, notes) VALUES "
           "(100, 'A', 'A', repeat('ab', 127) || 'cX'), (101, 'B', 'B', repeat('AB', 127) || 'CY tail'), "
           "(102, 'C', 'C', repeat('ab', 127) || 'd')");
  access::SavedQuery grouped = Select("Employees", "", {"Employees.Notes", "Count(Employees.EmployeeID)"},
                                      "Employees.EmployeeID >= 100");
  grouped.Columns[1].Alias = "N";
  grouped.GroupBy = {"Employees.Notes"};
  const std::string ab = [] {
    std::string t;
    for (int i = 0; i < 127; ++i) t += "ab";
    return t;
  }();
  // One of each group's own first 255 characters, in lower case, its length
  // and its count.
  EXPECT_EQ(Lines(ServerRows("lower(notes), length(notes), n", MakeView(grouped, "memo_groups"))),
            Lines({ab + "c|255|2", ab + "d|255|1"}));
  access::SavedQuery distinct = Select("Employees", "", {"Employees.Notes"}, "Employees.EmployeeID >= 100");
  distinct.Distinct = true;
  EXPECT_EQ(Lines(ServerRows("lower(notes), length(notes)", MakeView(distinct, "memo_distinct"))),
            Lines({ab + "c|255", ab + "d|255"}));
}

// Min and Max of text, as Access takes them: without regard to case
// ("berlin" is no greatest beside "Stuttgart"), one of the group's own values.
TEST_F(PgQueriesTest, LeastAndGreatestTextWithoutRegardToCase) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  pg_.Psql("UPDATE " + schema_ + ".customers SET city = lower(city) WHERE customerid = 'ALFKI'");
  pg_.Psql("UPDATE " + schema_ + ".customers SET city = upper(city) WHERE country = 'Argentina'");
  std::map<std::string, std::pair<std::string, std::string>> want;  // country -> lower-case least, greatest city
  for (const auto& c : Read(*db_, "Customers")) {
    if (c.Null("Country") || c.Null("City")) continue;
    const std::string city = Lower(c.Text("City"));
    auto [it, fresh] = want.try_emplace(c.Text("Country"), city, city);
    if (!fresh) {
      it->second.first = std::min(it->second.first, city);
      it->second.second = std::max(it->second.second, city);
    }
  }
  // Hand-checked: Germany's cities run from Aachen to Stuttgart; ALFKI is in Berlin.
  ASSERT_EQ(want.at("Germany"), std::make_pair(std::string("aachen"), std::string("stuttgart")));
  access::SavedQuery q = Select("Customers", "", {"Customers.Country", "Min(Customers.City)", "Max(Customers.City)"}, "");
  q.Columns[1].Alias = "Least";
  q.Columns[2].Alias = "Greatest";
  q.GroupBy = {"Customers.Country"};
  const auto rows = ServerRows("country, coalesce(least, '-'), coalesce(greatest, '-')", MakeView(q, "city_range"));
  ASSERT_EQ(rows.size(), want.size());
  for (const auto& r : rows) {
    const size_t a = r.find('|'), b = r.find('|', a + 1);
    const std::string country = r.substr(0, a), least = r.substr(a + 1, b - a - 1), greatest = r.substr(b + 1);
    ASSERT_TRUE(want.count(country)) << r;
    EXPECT_EQ(Lower(least), want[country].first) << r;
    EXPECT_EQ(Lower(greatest), want[country].second) << r;
    if (country == "Germany") {
      EXPECT_EQ(greatest, "Stuttgart") << r;
    }
    if (country == "Argentina") {
      EXPECT_EQ(least + "|" + greatest, "BUENOS AIRES|BUENOS AIRES") << r;
    }
  }
}

// UNION, as Access runs it: 'Sales' and 'sales' are one row, showing one of
// the row's own values; UNION ALL keeps every row.
TEST_F(PgQueriesTest, UnionRowsCompareTextWithoutCase) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  pg_.Psql("UPDATE " + schema_ + ".customers SET country = upper(country) WHERE customerid = 'ALFKI'");
  // Hand-written: ALFKI is in Germany, as suppliers 11, 12 and 13 are.
  std::map<std::string, std::set<std::string>> spellings;  // lower case -> the spellings of both tables
  size_t all = 0;
  for (const char* table : {"Customers", "Suppliers"}) {
    for (const auto& r : Read(*db_, table)) {
      std::string country = r.Null("Country") ? "<null>" : r.Text("Country");
      if (std::string(table) == "Customers" && r.Text("CustomerID") == "ALFKI") {
        ASSERT_EQ(country, "Germany");
        country = "GERMANY";
      }
      spellings[Lower(country)].insert(country);
      ++all;
    }
  }
  ASSERT_EQ(spellings["germany"], (std::set<std::string>{"GERMANY", "Germany"}));
  for (const bool distinct : {true, false}) {
    access::SavedQuery q;
    q.Name = "u";
    q.Type = static_cast<int32_t>(access::QueryType::Union);
    q.Distinct = distinct;
    // The second column is a text of no known type, in two spellings.
    q.UnionParts = {"SELECT Country, \"Sales\" AS Dept FROM Customers", "SELECT Country, \"sales\" FROM Suppliers"};
    q.OrderBy = {{"Country", false}};
    const auto rows = ServerRows("coalesce(country, '<null>'), dept", MakeView(q, distinct ? "u_distinct" : "u_all"));
    if (!distinct) {
      EXPECT_EQ(rows.size(), all);
      continue;
    }
    ASSERT_EQ(rows.size(), spellings.size());
    std::set<std::string> seen;
    for (const auto& r : rows) {
      const std::string country = r.substr(0, r.find('|')), dept = r.substr(r.find('|') + 1);
      EXPECT_TRUE(dept == "Sales" || dept == "sales") << r;
      EXPECT_TRUE(seen.insert(Lower(country)).second) << r;
      auto it = spellings.find(Lower(country));
      ASSERT_NE(it, spellings.end()) << r;
      EXPECT_TRUE(it->second.count(country)) << r;  // one of the group's own values
    }
  }
}

// A union part that joins tables in its own text, and one over a subquery
// in parentheses, against the rows worked out from the Access tables.
TEST_F(PgQueriesTest, UnionPartsJoinInTheirOwnText) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  std::map<int64_t, std::string> category;
  for (const auto& c : Read(*db_, "Categories")) category[c.Int("CategoryID")] = c.Text("CategoryName");
  std::set<std::string> want;  // lower case: the UNION compares text without case
  for (const auto& p : Read(*db_, "Products"))
    if (!p.Null("CategoryID") && category.count(p.Int("CategoryID")))
      want.insert(Lower(p.Text("ProductName") + "|" + category[p.Int("CategoryID")]));
  for (const auto& r : Read(*db_, "Suppliers"))
    if (!r.Null("Country") && r.Text("Country") == "Japan") want.insert(Lower(r.Text("CompanyName") + "|Japan"));
  access::SavedQuery q;
  q.Name = "u";
  q.Type = static_cast<int32_t>(access::QueryType::Union);
  q.Distinct = true;
  q.UnionParts = {"SELECT P.ProductName, C.CategoryName FROM Products AS P INNER JOIN Categories AS C ON "
                  "P.CategoryID = C.CategoryID",
                  "SELECT S.CompanyName, S.Country FROM (SELECT * FROM Suppliers WHERE Country = \"japan\") AS S"};
  const auto rows = ServerRows("productname, categoryname", MakeView(q, "joined_union"));
  std::set<std::string> got;
  for (const auto& r : rows) got.insert(Lower(r));
  EXPECT_EQ(rows.size(), want.size());
  EXPECT_EQ(got, want);
}

std::string Hex(const dao::Value& v, size_t n) {
  static const char* d = "0123456789abcdef";
  const auto& b = v.AsBytes();
  std::string out;
  for (size_t i = 0; i < std::min(n, b.size()); ++i) out += std::string(1, d[b[i] >> 4]) + d[b[i] & 15];
  return out;
}

// Invoices: two columns of company names, named apart by their tables as
// Access names them; Catalog: the category's picture as it is.
TEST_F(PgQueriesTest, ColumnsOfOneNameAndPicturesCarry) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  const auto details = Read(*db_, "Order Details");
  std::map<int64_t, Row> orders, products, employees, shippers, categories;
  for (auto& r : Read(*db_, "Orders")) orders.emplace(r.Int("OrderID"), r);
  for (auto& r : Read(*db_, "Products")) products.emplace(r.Int("ProductID"), r);
  for (auto& r : Read(*db_, "Employees")) employees.emplace(r.Int("EmployeeID"), r);
  for (auto& r : Read(*db_, "Shippers")) shippers.emplace(r.Int("ShipperID"), r);
  for (auto& r : Read(*db_, "Categories")) categories.emplace(r.Int("CategoryID"), r);
  std::map<std::string, Row> customers;
  for (auto& r : Read(*db_, "Customers")) customers.emplace(Lower(r.Text("CustomerID")), r);
  std::vector<std::string> want;
  for (const auto& d : details) {
    const Row& o = orders.at(d.Int("OrderID"));
    if (o.Null("CustomerID") || o.Null("EmployeeID") || o.Null("ShipVia")) continue;
    auto c = customers.find(Lower(o.Text("CustomerID")));
    if (c == customers.end()) continue;
    const Row& e = employees.at(o.Int("EmployeeID"));
    want.push_back(std::to_string(d.Int("OrderID")) + "|" + std::to_string(d.Int("ProductID")) + "|" +
                   c->second.Text("CompanyName") + "|" + shippers.at(o.Int("ShipVia")).Text("CompanyName") + "|" +
                   e.Text("FirstName") + " " + e.Text("LastName") + "|" +
                   products.at(d.Int("ProductID")).Text("ProductName") + "|" + Money(ExtendedPrice(d)));
  }
  ASSERT_GT(want.size(), 2000u);
  EXPECT_EQ(Lines(ServerRows("orderid, productid, \"Customers.CompanyName\", \"Shippers.CompanyName\", salesperson, "
                             "productname, " + TrimScale("extendedprice"),
                             View("Invoices"))),
            Lines(want));

  want.clear();
  for (const auto& [id, p] : products) {
    if (p.v.at("Discontinued").AsBool()) continue;
    const Row& c = categories.at(p.Int("CategoryID"));
    want.push_back(c.Text("CategoryName") + "|" + std::to_string(id) + "|" + p.Text("ProductName") + "|" +
                   std::to_string(c.v.at("Picture").AsBytes().size()) + "|" + Hex(c.v.at("Picture"), 24));
  }
  ASSERT_EQ(want.size(), 69u);
  EXPECT_EQ(Lines(ServerRows("categoryname, productid, productname, octet_length(picture), "
                             "encode(substring(picture from 1 for 24), 'hex')",
                             View("Catalog"))),
            Lines(want));
}


// Subqueries: a scalar one (Products Above Average Price), In, Exists and
// a correlated one, each against the rows worked out from the Access tables.
TEST_F(PgQueriesTest, SubqueriesReturnWhatAccessReturns) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  const auto products = Read(*db_, "Products");
  const auto categories = Read(*db_, "Categories");
  const auto customers = Read(*db_, "Customers");
  const auto orders = Read(*db_, "Orders");

  // Above the average price, dearest first. The average of Currency is
  // Currency; no price lies within its rounding of the exact average.
  int64_t sum = 0, count = 0;
  for (const auto& p : products)
    if (!p.Null("UnitPrice")) sum += Ten4(p.Text("UnitPrice")), ++count;
  const int64_t average = static_cast<int64_t>(std::nearbyint(static_cast<double>(sum) / static_cast<double>(count)));
  std::vector<std::pair<int64_t, std::string>> above;
  for (const auto& p : products)
    if (!p.Null("UnitPrice") && Ten4(p.Text("UnitPrice")) > average)
      above.emplace_back(Ten4(p.Text("UnitPrice")), p.Text("ProductName"));
  ASSERT_EQ(above.size(), 25u);
  std::vector<std::string> want;
  for (const auto& [price, name] : above) want.push_back(name + "|" + Money(price));
  const auto rows = ServerRows("productname, " + TrimScale("unitprice"), View("Products Above Average Price"));
  EXPECT_EQ(Lines(rows), Lines(want));
  std::vector<int64_t> prices;
  for (const auto& r : rows) prices.push_back(Ten4(r.substr(r.find('|') + 1)));
  EXPECT_TRUE(std::is_sorted(prices.rbegin(), prices.rend()));  // ORDER BY UnitPrice DESC

  // In: products of the categories whose name begins with "c" or "C".
  want.clear();
  std::set<int64_t> cIds;
  for (const auto& c : categories)
    if (std::tolower(static_cast<unsigned char>(c.Text("CategoryName")[0])) == 'c') cIds.insert(c.Int("CategoryID"));
  for (const auto& p : products)
    if (!p.Null("CategoryID") && cIds.count(p.Int("CategoryID"))) want.push_back(p.Text("ProductName"));
  ASSERT_GT(want.size(), 10u);
  EXPECT_EQ(Lines(ServerRows("productname", MakeView(Select("Products", "", {"Products.ProductName"},
                                                            "Products.CategoryID In (SELECT CategoryID FROM "
                                                            "Categories WHERE CategoryName Like \"c*\")"),
                                                     "in_c"))),
            Lines(want));

  // Not Exists, correlated: customers without an order (ids compare without case).
  std::set<std::string> ordering;
  for (const auto& o : orders)
    if (!o.Null("CustomerID")) ordering.insert(Lower(o.Text("CustomerID")));
  want.clear();
  for (const auto& c : customers)
    if (!ordering.count(Lower(c.Text("CustomerID")))) want.push_back(c.Text("CustomerID"));
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(Lines(ServerRows("customerid", MakeView(Select("Customers", "", {"Customers.CustomerID"},
                                                           "Not Exists (SELECT * FROM Orders AS O WHERE "
                                                           "O.CustomerID = Customers.CustomerID)"),
                                                    "no_orders"))),
            Lines(want));

  // A correlated scalar subquery: the dearest product of each category.
  std::map<int64_t, int64_t> dearest;
  for (const auto& p : products)
    if (!p.Null("CategoryID") && !p.Null("UnitPrice"))
      dearest[p.Int("CategoryID")] = std::max(dearest[p.Int("CategoryID")], Ten4(p.Text("UnitPrice")));
  want.clear();
  for (const auto& p : products)
    if (!p.Null("CategoryID") && !p.Null("UnitPrice") && Ten4(p.Text("UnitPrice")) == dearest[p.Int("CategoryID")])
      want.push_back(p.Text("ProductName"));
  EXPECT_EQ(Lines(ServerRows("productname", MakeView(Select("Products", "P", {"P.ProductName"},
                                                            "P.UnitPrice = (SELECT Max(Q.UnitPrice) FROM Products "
                                                            "AS Q WHERE Q.CategoryID = P.CategoryID)"),
                                                     "dearest"))),
            Lines(want));
}

// A subquery in FROM: each customer's number of orders, joined to the
// customers, those with at least 15, most first, then by name without case.
// Expected from the Access rows.
TEST_F(PgQueriesTest, SubqueryInFromIsATableOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(Migrate());
  std::map<std::string, int> orders;  // lower-case customer id -> orders
  for (const auto& o : Read(*db_, "Orders"))
    if (!o.Null("CustomerID")) ++orders[Lower(o.Text("CustomerID"))];
  std::vector<std::pair<int, std::string>> want;
  for (const auto& c : Read(*db_, "Customers")) {
    const int n = orders[Lower(c.Text("CustomerID"))];
    if (n >= 15) want.emplace_back(n, c.Text("CompanyName"));
  }
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : Lower(a.second) < Lower(b.second);
  });
  ASSERT_GE(want.size(), 5u);
  std::vector<std::string> lines;
  for (const auto& [n, name] : want) lines.push_back(name + "|" + std::to_string(n));

  access::SavedQuery q = Select("SELECT Orders.CustomerID, Count(*) AS N FROM Orders GROUP BY Orders.CustomerID", "c",
                                {"Customers.CompanyName", "c.N"}, "c.N >= 15");
  q.Tables.push_back({"Customers", ""});
  q.Joins = {{"c", "Customers", 1, "c.CustomerID = Customers.CustomerID"}};
  q.OrderBy = {{"c.N", true}, {"Customers.CompanyName", false}};
  const std::string view = MakeView(q, "busy_customers");
  // In the server's order, as Access orders them.
  std::string got;
  for (const auto& r : ServerRows("companyname, n", view)) got += (got.empty() ? "" : "\n") + r;
  std::string expected;
  for (const auto& l : lines) expected += (expected.empty() ? "" : "\n") + l;
  EXPECT_EQ(got, expected);

  // Without a name the subquery cannot be read as a table.
  q.Tables[0].Alias = "";
  EXPECT_NE(ddlgen::TranslateToPgView(q, [this](std::string_view n) { return Source(n); }).refusal.find("no name"),
            std::string::npos);
}

}  // namespace
}  // namespace dbshift

namespace dbshift {
namespace {

access::SavedQuery Action(const std::string& name, access::QueryType type, const std::string& table) {
  access::SavedQuery q;
  q.Name = name;
  q.Type = static_cast<int32_t>(type);
  q.Tables = {{table, ""}};
  return q;
}

// The query test file's action queries, and action queries written here over
// its tables (which Access keeps empty), migrated: each one Access can run
// is a function of its parameters that changes the rows Access changes and
// gives their number; each other one is in the ledger with its reason.
TEST_F(PgQueriesTest, ActionQueriesAreFunctionsThatChangeTheRowsAccessChanges) {
  if (!Exists(Fixture("queryTestV2000.mdb"))) GTEST_SKIP() << "no queryTestV2000.mdb";
  using access::QueryType;
  // DELETE FROM Table1 WHERE Table1.col1 = [Which]
  access::SavedQuery del = Action("Delete By Name", QueryType::Delete, "Table1");
  del.Parameters = {{"Which", 10}};
  del.Columns = {{"Table1.*", "", "", 0}};
  del.Where = "((Table1.col1)=[Which])";
  // UPDATE Table1 SET Table1.col2 = [New Value], Table1.col3 = [col1] & "!" WHERE Table1.col1 Is Not Null
  access::SavedQuery upd = Action("Mark Rows", QueryType::Update, "Table1");
  upd.Parameters = {{"New Value", 10}};
  upd.Columns = {{"[New Value]", "", "Table1.col2", 0}, {"[col1] & \"!\"", "", "[Table1].[col3]", 0}};
  upd.Where = "(((Table1.col1) Is Not Null))";
  // INSERT INTO Table3 (col1, col3) SELECT Table1.col1, Table2.col3
  // FROM Table1 INNER JOIN Table2 ON Table1.col1 = Table2.col1 WHERE Table2.col2 = "x"
  access::SavedQuery app = Action("Copy Rows", QueryType::Append, "Table1");
  app.Tables.push_back({"Table2", ""});
  app.Target = "Table3";
  app.Joins = {{"Table1", "Table2", 1, "Table1.col1 = Table2.col1"}};
  app.Columns = {{"Table1.col1", "", "col1", 0}, {"Table2.col3", "", "col3", 0}, {"Table2.col2", "", "", 0}};
  app.Where = "(((Table2.col2)=\"x\"))";
  ASSERT_NO_FATAL_FAILURE(Migrate("queryTestV2000.mdb", {del, upd, app}));

  // The file's own: none can run in Access as saved, or is carried exactly.
  const std::map<std::string, std::string> reasons = {
      {"AppendQuery", "it appends two values to col2, which Access refuses too"},
      {"UpdateQuery", "it sets [Table2].[col1], a column of a table it does not read"},
      {"MakeTableQuery", "two of its columns are named col2, which Access refuses too"},
      {"DataDefinitionQuery", "a data-definition query changes the design of the Access file: not carried"},
      {"PassthroughQuery", "a pass-through query runs on the server its connect string names: not carried"},
  };
  for (const auto& [query, why] : reasons) {
    ASSERT_TRUE(ledger_.count(query)) << query;
    EXPECT_EQ(ledger_[query].View, "") << query;
    EXPECT_NE(ledger_[query].Reason.find(why), std::string::npos) << query << ": " << ledger_[query].Reason;
    EXPECT_FALSE(ledger_[query].AccessSql.empty()) << query;
  }
  EXPECT_EQ(ledger_["DataDefinitionQuery"].AccessSql, "CREATE TABLE Table5 (col1 CHAR, col2 CHAR);");

  // The functions exist in the file's schema, of their parameters' types.
  EXPECT_EQ(ledger_["Delete By Name"].View, "delete_by_name(text)");
  EXPECT_EQ(ledger_["Mark Rows"].View, "mark_rows(text)");
  EXPECT_EQ(ledger_["Copy Rows"].View, "copy_rows()");
  EXPECT_EQ(pg_.Psql("SELECT string_agg(p.proname || ':' || p.provolatile::text, ',' ORDER BY p.proname) FROM pg_proc p "
                     "JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = '" + schema_ + "'"),
            "copy_rows:v,delete_by_name:v,deletequery:v,mark_rows:v,unionquery:s");

  const std::string t1 = schema_ + ".table1", t2 = schema_ + ".table2", t3 = schema_ + ".table3";
  auto rows = [&](const std::string& table) {
    return Lines(ServerRows("coalesce(col1, '-'), coalesce(col2, '-'), coalesce(col3, '-')", table));
  };
  pg_.Psql("INSERT INTO " + t1 + " VALUES ('foo', 'a', 'b'), ('FOO', NULL, NULL), ('food', 'c', 'd'), (NULL, 'e', 'f')");
  // Access compares text without regard to case: both spellings go, "food" stays.
  EXPECT_EQ(pg_.Psql("SELECT " + Call("Delete By Name", "'Foo'")), "2");
  EXPECT_EQ(rows(t1), "-|e|f\nfood|c|d");

  pg_.Psql("INSERT INTO " + t1 + " VALUES ('bar', 'g', 'h')");
  // Every row whose col1 is not Null: col2 takes the argument, col3 col1 and "!".
  EXPECT_EQ(pg_.Psql("SELECT " + Call("Mark Rows", "'new'")), "2");
  EXPECT_EQ(rows(t1), "-|e|f\nbar|new|bar!\nfood|new|food!");

  pg_.Psql("INSERT INTO " + t2 + " VALUES ('BAR', 'x', 'from bar'), ('food', 'X', 'from food'), ('food', 'y', 'no'),"
           " ('none', 'x', 'unmatched')");
  pg_.Psql("INSERT INTO " + t3 + " VALUES ('kept', 'k', 'k')");
  // The inner join matches "bar" with "BAR"; the criterion column is appended nowhere.
  EXPECT_EQ(pg_.Psql("SELECT " + Call("Copy Rows", "")), "2");
  EXPECT_EQ(rows(t3), "bar|-|from bar\nfood|-|from food\nkept|k|k");
}

// The query test file's select and delete queries, over rows written here
// (Access keeps its tables empty): the select's joins nest as saved, its
// DISTINCT and ORDER BY compare text without case; the delete compares
// text by order without case. Expected rows worked out by hand.
TEST_F(PgQueriesTest, QueryTestFileSelectAndDeleteReturnWhatAccessReturns) {
  if (!Exists(Fixture("queryTestV2000.mdb"))) GTEST_SKIP() << "no queryTestV2000.mdb";
  ASSERT_NO_FATAL_FAILURE(Migrate("queryTestV2000.mdb"));
  const std::string t1 = schema_ + ".table1", t2 = schema_ + ".table2", t3 = schema_ + ".table3";
  pg_.Psql("INSERT INTO " + t1 + " VALUES ('foo', 'a', 'x'), ('FOO', 'a', 'X'), ('Buzz', 'b', 'y'), "
           "('bazz', 'c', 'z'), ('zed', 'd', 'w'), (NULL, 'e', 'v'), ('BLAH', 'f', 'u'), ('Blai', 'g', 't'), "
           "('Zoo', 'h', 's')");
  pg_.Psql("INSERT INTO " + t3 + " VALUES ('foo', 'p', 't3foo'), ('buzz', 'q', 't3buzz'), ('BAZZ', 'r', 't3bazz'), "
           "('zed', 's', 't3zed')");
  pg_.Psql("INSERT INTO " + t2 + " VALUES ('Foo', 'FOO', 't2a'), ('buzz', 'buzz', 't2b'), ('Bazz', 'Bazz', 't2c'), "
           "('zed', 'zed', 't2d'), ('foo', 'bar', 't2e')");
  // (Table1 LEFT JOIN Table3 ON col1) INNER JOIN Table2 ON Table3.col1 =
  // Table2.col1 = Table2.col2, col2 one of foo, buzz, bazz; "foo" and "FOO"
  // of Table1 give one row; ordered by Table2.col1 without case.
  const auto rows = ServerRows("\"Table1.col1\", \"Table1.col2\", \"Table1.col3\", \"Table2.col1\", "
                               "\"Table2.col2\", \"Table3.col3\"",
                               View("SelectQuery"));
  ASSERT_EQ(rows.size(), 3u) << Lines(rows);
  EXPECT_EQ(rows[0], "bazz|c|z|Bazz|Bazz|t3bazz");
  EXPECT_EQ(rows[1], "Buzz|b|y|buzz|buzz|t3buzz");
  EXPECT_TRUE(rows[2] == "foo|a|x|Foo|FOO|t3foo" || rows[2] == "FOO|a|X|Foo|FOO|t3foo") << rows[2];
  EXPECT_NE(ledger_["SelectQuery"].Reason.find("its joins nest as Access saved"), std::string::npos)
      << ledger_["SelectQuery"].Reason;

  // col1 > "blah" without case: "Blai" and "Zoo" go too, "BLAH" and "bazz" stay.
  EXPECT_EQ(ledger_["DeleteQuery"].View, "deletequery()");
  EXPECT_NE(ledger_["DeleteQuery"].Reason.find("compares text by order ignoring case"), std::string::npos);
  EXPECT_EQ(pg_.Psql("SELECT " + Call("DeleteQuery", "")), "6");
  EXPECT_EQ(Lines(ServerRows("coalesce(col1, '-'), col2", t1)), "-|e\nBLAH|f\nbazz|c");
}

// A make-table query: its table is made, empty, when the schema is built;
// the function fills it with the query's rows as Access does, replacing
// what an earlier run left. Expected rows read from the Access tables.
TEST_F(PgQueriesTest, MakeTableQueryFillsItsTableAnew) {
  using access::QueryType;
  // SELECT Orders.OrderID, Orders.ShipCountry AS Country INTO [Heavy Orders]
  // FROM Orders WHERE Orders.Freight > 500
  access::SavedQuery make = Action("Make Heavy Orders", QueryType::MakeTable, "Orders");
  make.Target = "Heavy Orders";
  make.Columns = {{"Orders.OrderID", "", "", 0}, {"Orders.ShipCountry", "Country", "", 0}};
  make.Where = "Orders.Freight > 500";
  // Access refuses a make-table query giving two columns one name.
  access::SavedQuery twice = Action("Make Twice", QueryType::MakeTable, "Orders");
  twice.Target = "Twice";
  twice.Tables.push_back({"Customers", ""});
  twice.Joins = {{"Orders", "Customers", 1, "Orders.CustomerID = Customers.CustomerID"}};
  twice.Columns = {{"Orders.CustomerID", "", "", 0}, {"Customers.CustomerID", "", "", 0}};
  // One that replaces a migrated table is not carried.
  access::SavedQuery over = Action("Make Over Shippers", QueryType::MakeTable, "Orders");
  over.Target = "Shippers";
  over.Columns = {{"Orders.OrderID", "", "", 0}};
  ASSERT_NO_FATAL_FAILURE(Migrate("northwind.mdb", {make, twice, over}));

  std::vector<std::string> want;
  for (const auto& o : Read(*db_, "Orders"))
    if (!o.Null("Freight") && Ten4(o.Text("Freight")) > 500 * 10000)
      want.push_back(std::to_string(o.Int("OrderID")) + "|" + o.Text("ShipCountry"));
  ASSERT_GE(want.size(), 5u);
  EXPECT_EQ(ledger_["Make Heavy Orders"].View, "make_heavy_orders()") << ledger_["Make Heavy Orders"].Reason;
  EXPECT_NE(ledger_["Make Heavy Orders"].Reason.find("it fills the table heavy_orders"), std::string::npos)
      << ledger_["Make Heavy Orders"].Reason;
  const std::string table = schema_ + ".heavy_orders";
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + table), "0");
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(pg_.Psql("SELECT " + Call("Make Heavy Orders", "")), std::to_string(want.size())) << run;
    EXPECT_EQ(Lines(ServerRows("orderid, country", table)), Lines(want)) << run;
  }
  EXPECT_EQ(ledger_["Make Twice"].View, "");
  EXPECT_NE(ledger_["Make Twice"].Reason.find("Access refuses too"), std::string::npos) << ledger_["Make Twice"].Reason;
  EXPECT_EQ(ledger_["Make Over Shippers"].View, "");
  EXPECT_NE(ledger_["Make Over Shippers"].Reason.find("a table that is migrated"), std::string::npos)
      << ledger_["Make Over Shippers"].Reason;
}

// The query test file's union query: its parts name no table, so Access
// asks for each name (Table1.col1, ...) once, as text, and the union is a
// function of those seven values. Rows worked out by hand:
//   (p1, p2) where p1 = "foo"  UNION  (p3, p4)  UNION ALL  (p5, p6) where p7 > "blah"
TEST_F(PgQueriesTest, QueryTestFileUnionAsksForItsNames) {
  if (!Exists(Fixture("queryTestV2000.mdb"))) GTEST_SKIP() << "no queryTestV2000.mdb";
  ASSERT_NO_FATAL_FAILURE(Migrate("queryTestV2000.mdb"));
  EXPECT_EQ(ledger_["UnionQuery"].View, "unionquery(text, text, text, text, text, text, text)")
      << ledger_["UnionQuery"].Reason;
  EXPECT_NE(ledger_["UnionQuery"].Reason.find("Access asks for its names as parameters"), std::string::npos);
  auto rows = [&](const std::string& args) {
    auto r = ServerRows("expr1000, expr1001", Call("UnionQuery", args));
    std::sort(r.begin(), r.end());
    return Lines(r);
  };
  // "FOO" is "foo"; (FOO, b) and (foo, B) are one row of the UNION; "zz" > "blah".
  const std::string both = rows("'FOO', 'b', 'foo', 'B', 'x', 'y', 'zz'");
  EXPECT_TRUE(both == "FOO|b\nx|y" || both == "foo|B\nx|y") << both;
  // "bar" is no "foo"; "Blb" is after "blah" without regard to case.
  EXPECT_EQ(rows("'bar', 'b', 'c', 'd', 'e', 'f', 'Blb'"), "c|d\ne|f");
  // "BLAH" is no more than "blah"; "Apple" comes before it.
  EXPECT_EQ(rows("'foo', 'b', 'c', 'd', 'e', 'f', 'BLAH'"), "c|d\nfoo|b");
  EXPECT_EQ(rows("'foo', 'b', 'c', 'd', 'e', 'f', 'Apple'"), "c|d\nfoo|b");
  // Null passes no comparison: only the second part's row.
  EXPECT_EQ(rows("NULL, 'b', 'c', 'd', 'e', 'f', NULL"), "c|d");
}

// Over joined tables, each other table joined on its whole primary key:
// Northwind's products of one country's suppliers, and one customer's order
// lines. Expected rows read from the Access tables with mdb-export.
TEST_F(PgQueriesTest, ActionQueriesOverJoinedTablesChangeEachRowOnce) {
  using access::QueryType;
  // UPDATE Products INNER JOIN Suppliers ON Products.SupplierID = Suppliers.SupplierID
  // SET Products.ReorderLevel = [Level] WHERE Suppliers.Country = [Country]
  access::SavedQuery upd = Action("Reorder By Country", QueryType::Update, "Products");
  upd.Tables.push_back({"Suppliers", ""});
  upd.Parameters = {{"Level", 3}, {"Country", 10}};
  upd.Joins = {{"Products", "Suppliers", 1, "Products.SupplierID = Suppliers.SupplierID"}};
  upd.Columns = {{"[Level]", "", "Products.ReorderLevel", 0}};
  upd.Where = "((Suppliers.Country)=[Country])";
  // DELETE [Order Details].* FROM [Order Details] INNER JOIN Orders
  // ON [Order Details].OrderID = Orders.OrderID WHERE Orders.CustomerID = [Customer]
  access::SavedQuery del = Action("Delete Customer Lines", QueryType::Delete, "Order Details");
  del.Tables.push_back({"Orders", ""});
  del.Parameters = {{"Customer", 10}};
  del.Joins = {{"Order Details", "Orders", 1, "[Order Details].OrderID = Orders.OrderID"}};
  del.Columns = {{"[Order Details].*", "", "", 0}, {"Orders.CustomerID", "", "", 0}};
  del.Where = "((Orders.CustomerID)=[Customer])";
  ASSERT_NO_FATAL_FAILURE(Migrate("northwind.mdb", {upd, del}));
  ASSERT_EQ(ledger_["Reorder By Country"].View, "reorder_by_country(smallint, text)")
      << ledger_["Reorder By Country"].Reason;
  ASSERT_EQ(ledger_["Delete Customer Lines"].View, "delete_customer_lines(text)")
      << ledger_["Delete Customer Lines"].Reason;

  // Suppliers 4 and 6 are in Japan; their products 9, 10, 13, 14, 15 and 74.
  EXPECT_EQ(pg_.Psql("SELECT " + Call("Reorder By Country", "7::smallint, 'JAPAN'")), "6");
  EXPECT_EQ(pg_.Psql("SELECT string_agg(productid::text, ',' ORDER BY productid) FROM " + schema_ +
                     ".products WHERE reorderlevel = 7"),
            "9,10,13,14,15,74");
  // VINET's orders 10248, 10274, 10295, 10737 and 10739 hold 10 of the 2,155 lines.
  EXPECT_EQ(pg_.Psql("SELECT " + Call("Delete Customer Lines", "'vinet'")), "10");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + schema_ + ".order_details"), "2145");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + schema_ +
                     ".order_details WHERE orderid IN (10248, 10274, 10295, 10737, 10739)"),
            "0");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + schema_ + ".orders"), "830");
}

// What an action query's function cannot do as Access does is refused.
TEST(PgActionTranslation, RefusesWhatItCannotDoExactly) {
  ddlgen::PgViewSource t{"t", {{"Name", PgColumn{"name", 10}}, {"Qty", PgColumn{"qty", 3}},
                               {"Small", PgColumn{"small", 2}}, {"ID", PgColumn{"id", 4}}}, {}, {"ID"}};
  ddlgen::PgViewSource u{"u", {{"Name", PgColumn{"name", 10}}}, {"Name"}, {}};
  auto lookup = [&](std::string_view n) -> std::optional<ddlgen::PgViewSource> {
    if (Lower(std::string(n)) == "t") return t;
    if (Lower(std::string(n)) == "u") return u;
    return std::nullopt;
  };
  using access::QueryType;
  struct Case {
    access::SavedQuery q;
    std::string why;  // empty: translated, `body` expected
    std::string body;
  };
  std::vector<Case> cases;
  {
    auto q = Action("a", QueryType::Update, "T");
    q.Columns = {{"[Qty] * 1.5", "", "Qty", 0}};
    cases.push_back({q, "converted by Access to the column's type", ""});
  }
  {
    auto q = Action("b", QueryType::Update, "T");
    q.Columns = {{"1", "", "Qty", 0}, {"2", "", "T.Qty", 0}};
    cases.push_back({q, "it sets Qty twice", ""});
  }
  {
    auto q = Action("c", QueryType::Delete, "T");
    q.Tables.push_back({"U", ""});
    q.Joins = {{"T", "U", 1, "T.Name = U.Name"}};
    cases.push_back({q, "it names no table to delete from", ""});
  }
  {
    auto q = Action("d", QueryType::Append, "U");
    q.Target = "T";
    q.Columns = {{"U.Name", "", "Missing", 0}};
    cases.push_back({q, "it appends to Missing, which \"T\" does not hold", ""});
  }
  {
    // A whole number into a Byte column: Access's range is not the server's.
    auto q = Action("e", QueryType::Update, "T");
    q.Columns = {{"[Qty]", "", "Small", 0}};
    cases.push_back({q, "converted by Access", ""});
  }
  {
    auto q = Action("f", QueryType::Update, "T");
    q.Columns = {{"[Qty] + 1", "", "Qty", 0}};
    q.Where = "T.Name = \"x\"";
    cases.push_back({q, "", "WITH changed AS (UPDATE t SET qty = (t.qty + 1) WHERE lower(t.name) = 'x' RETURNING 1) SELECT "
                            "count(*) FROM changed"});
  }
  {
    auto q = Action("g", QueryType::Delete, "T");
    cases.push_back({q, "", "WITH changed AS (DELETE FROM t RETURNING 1) SELECT count(*) FROM changed"});
  }
  {
    // T holds no key: a row of U may match it more than once.
    auto q = Action("h", QueryType::Update, "U");
    q.Tables.push_back({"T", ""});
    q.Joins = {{"U", "T", 1, "U.Name = T.Name"}};
    q.Columns = {{"\"z\"", "", "U.Name", 0}};
    cases.push_back({q, "is not joined to \"U\" on its whole primary key", ""});
  }
  {
    auto q = Action("i", QueryType::Append, "U");
    q.Target = "T";
    q.Columns = {{"U.Name", "", "Small", 0}, {"1", "", "ID", 0}};
    cases.push_back({q, "the AutoNumber column ID", ""});
  }
  {
    auto q = Action("j", QueryType::Update, "T");
    q.Tables.push_back({"U", ""});
    q.Joins = {{"T", "U", 2, "T.Name = U.Name"}};
    q.Columns = {{"1", "", "T.Qty", 0}};
    cases.push_back({q, "over an outer join", ""});
  }
  {
    auto q = Action("k", QueryType::Update, "T");
    q.Tables.push_back({"U", ""});
    q.Joins = {{"T", "U", 1, "T.Name = U.Name"}};
    q.Columns = {{"\"a\"", "", "Name", 0}};
    cases.push_back({q, "which more than one of its tables holds", ""});
  }
  {
    // Joined on U's whole key: each row of T matches once.
    auto q = Action("l", QueryType::Delete, "T");
    q.Tables.push_back({"U", "X"});
    q.Joins = {{"T", "X", 1, "T.Name = X.Name"}};
    q.Columns = {{"T.*", "", "", 0}};
    q.Where = "X.Name = \"b\"";
    cases.push_back({q, "", "WITH changed AS (DELETE FROM t USING u AS x WHERE (lower(t.name) = lower(x.name)) AND "
                            "(lower(x.name) = 'b') RETURNING 1) SELECT count(*) FROM changed"});
  }
  {
    auto q = Action("m", QueryType::Append, "T");
    q.Target = "U";
    q.Columns = {{"T.*", "", "Name", 0}};
    cases.push_back({q, "it appends whole rows", ""});
  }
  {
    auto q = Action("o", QueryType::Append, "T");
    q.Target = "U";
    q.Columns = {{"T.Name", "", "[Name]", 0}, {"T.Qty", "", "", 0}};
    q.Where = "T.Qty > 2";
    cases.push_back({q, "", "WITH changed AS (INSERT INTO u (name) SELECT t.name FROM t WHERE t.qty > 2 RETURNING 1) "
                            "SELECT count(*) FROM changed"});
  }
  for (const auto& c : cases) {
    const auto a = ddlgen::TranslateToPgAction(c.q, lookup);
    if (c.why.empty()) {
      EXPECT_EQ(a.refusal, "") << c.q.Name;
      EXPECT_EQ(a.body, c.body) << c.q.Name;
    } else {
      EXPECT_EQ(a.body, "") << c.q.Name;
      EXPECT_NE(a.refusal.find(c.why), std::string::npos) << c.q.Name << ": " << a.refusal;
    }
  }
}

}  // namespace
}  // namespace dbshift
