// A whole migration onto a real PostgreSQL server through the session
// operations (create for PostgreSQL, add the file, scan, generate, build
// with data), then every row of every table compared with what the Access
// layer reads, and the keys, cascades, counters, defaults and rules tried
// on the server.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <set>

#include "diagnostics/CallbackHelpRoutines.h"
#include "ddlgen/PgViews.h"
#include "ddlgen/PostgresRenderer.h"
#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "mover/Mover.h"
#include "engine/tests/PgSessionTest.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/dao/access/SavedQueries.h"
#include "repository/AccessQueries.h"
#include "scanner/PgNames.h"

namespace dbshift {
namespace {

namespace access = dao::access;

struct ColumnInfo {
  std::string access, server;
  int type = 0;
};
struct TableInfo {
  int id = 0;
  std::string access, server;
  std::vector<ColumnInfo> columns;
};

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

using testing::Timestamp;

std::string Shortest(double v, bool single) {
  char buf[64];
  auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v)) : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A decimal text without trailing zeros after the point ("1.500" -> "1.5").
std::string Decimal(std::string s) {
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

// One field as the comparison writes it, from the Access side.
std::string FromAccess(access::RowCursor& rows, int i, int type) {
  if (rows.IsNull(i)) return "\\N";
  const dao::Value v = rows.Get(i);
  switch (type) {
    case access::dbBoolean: return v.AsBool() ? "t" : "f";
    case access::dbByte: case access::dbInteger: case access::dbLong: case access::dbBigInt:
      return std::to_string(v.AsInt());
    case access::dbCurrency: return Decimal(v.AsText());
    case access::dbSingle: return Shortest(v.AsDouble(), true);
    case access::dbDouble: return Shortest(v.AsDouble(), false);
    case access::dbDate: return Timestamp(v.AsDate().serial);
    case access::dbDecimal: return Decimal(v.AsText());
    case access::dbGUID: {
      std::string g = v.AsText();
      g.erase(std::remove_if(g.begin(), g.end(), [](char c) { return c == '{' || c == '}'; }), g.end());
      std::transform(g.begin(), g.end(), g.begin(), [](unsigned char c) { return std::tolower(c); });
      return g;
    }
    case access::dbLongBinary: case access::dbBinary: {
      const auto& b = v.AsBytes();  // v is held above
      return "\\x" + Hex(b.data(), b.size());
    }
    default: return v.AsText();
  }
}

// The same from the server's text (COPY's escapes already undone).
std::string FromServer(const std::string& text, bool isNull, int type) {
  if (isNull) return "\\N";
  switch (type) {
    case access::dbSingle: return Shortest(std::strtod(text.c_str(), nullptr), true);
    case access::dbDouble: return Shortest(std::strtod(text.c_str(), nullptr), false);
    case access::dbCurrency: case access::dbDecimal: return Decimal(text);
    default: return text;
  }
}

class PgMigrationTest : public testing::PgSessionTest {
 protected:
  PgMigrationTest() : PgSessionTest("pg_migration_test") {}

  // The session's error log, one entry a line.
  std::string Log() {
    std::string out;
    for (auto rs = Repo().OpenRecordset("SELECT * FROM tblErrorLog WHERE idSession = " + Id() + " ORDER BY Seq",
                                        dao::RecordsetType::Snapshot);
         !rs->EOF_(); rs->MoveNext())
      out += rs->Field("SubSystem").AsText() + " table " +
             (rs->Field("idTable").IsNull() ? std::string("-") : rs->Field("idTable").AsText()) + ": " +
             rs->Field("ErrorMessage").AsText() + "\n";
    return out;
  }

  std::vector<TableInfo> Tables(int idDatabase) {
    std::vector<TableInfo> out;
    for (auto t = Repo().OpenRecordset("SELECT idTable, TableName, XandorTableName FROM tblTable WHERE idSession = " +
                                           Id() + " AND idDatabase = " + std::to_string(idDatabase) +
                                           " AND CnvTableStruct = TRUE ORDER BY idTable",
                                       dao::RecordsetType::Snapshot);
         !t->EOF_(); t->MoveNext()) {
      TableInfo ti{static_cast<int>(t->Field(0).AsInt()), t->Field(1).AsText(), t->Field(2).AsText(), {}};
      for (auto c = Repo().OpenRecordset("SELECT ColumnName, XandorColumnName, ColumnType FROM tblColumn WHERE "
                                         "idSession = " + Id() + " AND idTable = " + std::to_string(ti.id) +
                                             " ORDER BY idColumn",
                                         dao::RecordsetType::Snapshot);
           !c->EOF_(); c->MoveNext())
        ti.columns.push_back({c->Field(0).AsText(), c->Field(1).AsText(), static_cast<int>(c->Field(2).AsInt())});
      out.push_back(std::move(ti));
    }
    return out;
  }

  // Every row of the table on both sides, sorted; empty when equal, else
  // the first difference.
  std::string CompareTable(access::AccessDatabase& db, const std::string& schema, const TableInfo& t,
                           int64_t& accessRows) {
    std::vector<std::string> mine, theirs;
    auto rows = db.OpenRows(t.access);
    std::vector<int> index;
    for (const auto& c : t.columns) index.push_back(rows->FieldIndex(c.access));
    while (rows->Next()) {
      std::string line;
      for (size_t i = 0; i < t.columns.size(); ++i) line += FromAccess(*rows, index[i], t.columns[i].type) + '\x1f';
      mine.push_back(std::move(line));
    }
    accessRows = static_cast<int64_t>(mine.size());
    std::string select;
    for (const auto& c : t.columns) select += (select.empty() ? "" : ", ") + scanner::sPgIdentifier(c.server);
    const std::string copy =
        pg_.Psql("COPY (SELECT " + select + " FROM " + schema + "." + scanner::sPgIdentifier(t.server) + ") TO STDOUT");
    size_t start = 0;
    while (start < copy.size() || (start == 0 && !copy.empty())) {
      size_t end = copy.find('\n', start);
      if (end == std::string::npos) end = copy.size();
      std::string line = copy.substr(start, end - start), out;
      start = end + 1;
      size_t col = 0;
      std::string field;
      bool isNull = false;
      auto flush = [&] {
        out += FromServer(field, isNull, col < t.columns.size() ? t.columns[col].type : 0) + '\x1f';
        field.clear();
        isNull = false;
        ++col;
      };
      for (size_t i = 0; i < line.size(); ++i) {
        char ch = line[i];
        if (ch == '\t') {
          flush();
        } else if (ch == '\\' && i + 1 < line.size()) {
          char n = line[++i];
          if (n == 'N') isNull = true;
          else if (n == 'n') field += '\n';
          else if (n == 'r') field += '\r';
          else if (n == 't') field += '\t';
          else field += n;
        } else {
          field += ch;
        }
      }
      flush();
      theirs.push_back(std::move(out));
    }
    std::sort(mine.begin(), mine.end());
    std::sort(theirs.begin(), theirs.end());
    if (mine.size() != theirs.size())
      return "rows: Access " + std::to_string(mine.size()) + ", server " + std::to_string(theirs.size());
    for (size_t i = 0; i < mine.size(); ++i)
      if (mine[i] != theirs[i]) return "Access row  " + mine[i] + "\nserver row  " + theirs[i];
    return {};
  }
};

using testing::Exists;
using testing::Fixture;

TEST_F(PgMigrationTest, NorthwindArrivesCompleteAndEqual) {
  const std::string file = Fixture("northwind.mdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixtures";
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  const std::string log = Log();
  EXPECT_EQ(log.find("MOVER"), std::string::npos) << log;
  const std::string schema = users_.at(0);

  auto db = access::FileWorkspace().OpenDatabase(file, false, true, "", "");
  const auto tables = Tables(databases_.at(0));
  ASSERT_EQ(tables.size(), 8u);
  for (const auto& t : tables) {
    int64_t accessRows = 0;
    EXPECT_EQ(CompareTable(*db, schema, t, accessRows), "") << t.access;
    EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + schema + "." + scanner::sPgIdentifier(t.server)),
              std::to_string(accessRows)) << t.access;
  }

  auto count = [&](const std::string& where) {
    return pg_.Psql("SELECT count(*) FROM pg_constraint c JOIN pg_namespace n ON n.oid = c.connamespace "
                    "WHERE n.nspname = '" + schema + "' AND " + where);
  };
  EXPECT_EQ(count("contype = 'p'"), "8");
  EXPECT_EQ(count("contype = 'f'"), "7");
  // Access's relationships: which cascade on delete and on update.
  int deletes = 0, updates = 0;
  for (const auto& r : db->Relations()) {
    deletes += (r.Attributes & 4096) != 0;
    updates += (r.Attributes & 256) != 0;
  }
  EXPECT_EQ(count("contype = 'f' AND confdeltype = 'c'"), std::to_string(deletes));
  EXPECT_EQ(count("contype = 'f' AND confupdtype = 'c'"), std::to_string(updates));
  EXPECT_GT(updates, 0);
  int uniques = 0, plain = 0;
  for (const auto& t : db->TableDefs())
    for (const auto& ix : t.Indexes) {
      if (t.Name.rfind("MSys", 0) == 0 || ix.Primary || ix.Foreign) continue;
      (ix.Unique ? uniques : plain)++;
    }
  EXPECT_GT(std::stoi(pg_.Psql("SELECT count(*) FROM pg_indexes WHERE schemaname = '" + schema + "'")), 8);

  // The next counter: one above the largest, as Access would give.
  const std::string next = pg_.Psql("SELECT max(categoryid) + 1 FROM " + schema + ".categories");
  EXPECT_EQ(pg_.Psql("INSERT INTO " + schema + ".categories (categoryname) VALUES ('Fresh') RETURNING categoryid"),
            next);
  // Defaults of Order Details (Access: UnitPrice 0, Quantity 1, Discount 0).
  const std::string pair = pg_.Psql(
      "SELECT o.orderid || ',' || p.productid FROM " + schema + ".orders o, " + schema +
      ".products p WHERE NOT EXISTS (SELECT 1 FROM " + schema +
      ".order_details d WHERE d.orderid = o.orderid AND d.productid = p.productid) LIMIT 1");
  ASSERT_NE(pair, "");
  EXPECT_EQ(pg_.Psql("INSERT INTO " + schema + ".order_details (orderid, productid) VALUES (" + pair +
                     ") RETURNING unitprice || ' ' || quantity || ' ' || discount"),
            "0.0000 1 0");
  // The Discount rule: 1.5 refused, 0.5 accepted.
  EXPECT_EQ(pg_.Psql("DO $$BEGIN UPDATE " + schema + ".order_details SET discount = 1.5 WHERE (orderid, productid) = (" +
                     pair + "); RAISE EXCEPTION 'accepted'; EXCEPTION WHEN check_violation THEN NULL; END$$; "
                     "UPDATE " + schema + ".order_details SET discount = 0.5 WHERE (orderid, productid) = (" + pair +
                     ") RETURNING discount"),
            "0.5");
  EXPECT_NE(pg_.Psql("SELECT obj_description(oid, 'pg_constraint') FROM pg_constraint WHERE conname = 'ck_discount'"),
            "");

  // Employees.Photo byte for byte.
  auto rows = db->OpenRows("Employees");
  const int id = rows->FieldIndex("EmployeeID"), photo = rows->FieldIndex("Photo");
  int checked = 0;
  while (rows->Next()) {
    if (rows->IsNull(photo)) continue;
    const dao::Value value = rows->Get(photo);
    const auto& bytes = value.AsBytes();
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, bytes.data(), bytes.size());
    EXPECT_EQ(pg_.Psql("SELECT encode(sha256(photo), 'hex') FROM " + schema + ".employees WHERE employeeid = " +
                       rows->Get(id).AsText()),
              Hex(h, sizeof h));
    ++checked;
  }
  EXPECT_EQ(checked, 9);
}

// Names that need quotes on the server: a copy of Northwind whose Shippers
// table and CompanyName columns the test renames inside the file, in the
// same number of characters (Jet 4 keeps names as UTF-16 and, compressed,
// as single bytes). Every row must arrive in every table.
// Northwind's "Alphabetical List of Products" made a view over the migrated
// tables returns the rows the Access layer's own tables give for it:
// products not discontinued, each with its category's name.
// mdb-export's text of a query's output.
std::string MdbExport(const std::string& file, const std::string& table) {
  std::string out;
  const std::string command = "mdb-export -Q -d '|' '" + file + "' '" + table + "' 2>/dev/null";
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// "6/14/2021 10:45:12.3456789 PM" (how Access writes a Date/Time Extended
// value as text) to the microsecond, as PostgreSQL's to_char writes it.
std::string MicrosecondsOf(const std::string& shown) {
  int m = 0, d = 0, y = 0, h = 0, mi = 0, s = 0;
  char fraction[16] = "0000000", half[3] = "AM";
  const int got = std::sscanf(shown.c_str(), "%d/%d/%d %d:%d:%d.%7[0-9] %2s", &m, &d, &y, &h, &mi, &s, fraction, half);
  if (got != 3 && got != 8) return "unreadable: " + shown;
  if (got == 8) {
    if (h == 12) h = 0;
    if (std::string(half) == "PM") h += 12;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%.6s", y, m, d, h, mi, s, fraction);
  return buf;
}

// Access 2019's Date/Time Extended arrives as timestamp(6), each value to
// the microsecond what Access shows (the column DateExtStr holds its text,
// read with mdb-export), every row moved, and a note names the column whose
// 100-ns digits were cut.
TEST_F(PgMigrationTest, DateTimeExtendedArrivesToTheMicrosecond) {
  const std::string file = Fixture("extDateTestV2019.accdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixtures";
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  const std::string log = Log();
  EXPECT_EQ(log.find("MOVER"), std::string::npos) << log;
  EXPECT_NE(log.find("NOTE table 1: Table 'Table1', column 'DateExt' (Date/Time Extended): 2 values have a 100-ns "
                     "digit, which timestamp(6) does not keep"),
            std::string::npos)
      << log;
  std::string expected;
  const std::string exported = MdbExport(file, "Table1");
  std::vector<std::pair<long, std::string>> rows;
  for (size_t at = exported.find('\n') + 1; at < exported.size();) {
    size_t end = exported.find('\n', at);
    if (end == std::string::npos) end = exported.size();
    const std::string line = exported.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> cells;
    for (size_t from = 0;;) {
      const size_t bar = line.find('|', from);
      cells.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    ASSERT_GE(cells.size(), 5u) << line;
    rows.emplace_back(std::stol(cells[0]), cells[4].empty() ? "" : MicrosecondsOf(cells[4]));
  }
  ASSERT_EQ(rows.size(), 9u);
  std::sort(rows.begin(), rows.end());
  for (const auto& [id, text] : rows) expected += std::to_string(id) + "|" + text + "\n";
  const std::string schema = users_.at(0);
  EXPECT_EQ(pg_.Psql("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = '" + schema +
                     ".table1'::regclass AND attname = 'dateext'"),
            "timestamp(6) without time zone");
  std::string got = pg_.Psql("SELECT id || '|' || coalesce(to_char(dateext, 'YYYY-MM-DD HH24:MI:SS.US'), '') FROM " +
                             schema + ".table1 ORDER BY id");
  if (!got.empty() && got.back() != '\n') got += '\n';
  EXPECT_EQ(got, expected);
  auto moved = Repo().OpenRecordset("SELECT NumberOfRows, NumberOfRowsMovedToXandor FROM tblTable WHERE idSession = " +
                                        Id() + " AND TableName = 'Table1'",
                                    dao::RecordsetType::Snapshot);
  EXPECT_EQ(moved->Field(0).AsInt(), 9);
  EXPECT_EQ(moved->Field(1).AsInt(), 9);
}

TEST_F(PgMigrationTest, NorthwindQueryAsAViewReturnsWhatAccessReturns) {
  const std::string file = Fixture("northwind.mdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixtures";
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  const std::string schema = users_.at(0);
  const auto tables = Tables(databases_.at(0));
  auto sources = [&](std::string_view name) -> std::optional<ddlgen::PgViewSource> {
    for (const auto& t : tables) {
      if (t.access.size() != name.size() ||
          !std::equal(name.begin(), name.end(), t.access.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                  std::tolower(static_cast<unsigned char>(b)); }))
        continue;
      ddlgen::PgViewSource s{schema + "." + scanner::sPgIdentifier(t.server), {}, {}, {}};
      for (const auto& c : t.columns)
        s.columns.emplace_back(c.access, PgColumn{scanner::sPgIdentifier(c.server), static_cast<int16_t>(c.type)});
      return s;
    }
    return std::nullopt;
  };

  auto db = access::FileWorkspace().OpenDatabase(file, false, true, "", "");
  const access::SavedQuery* query = nullptr;
  const auto queries = access::ReadSavedQueries(*db);
  for (const auto& q : queries) {
    if (q.Name == "Alphabetical List of Products") query = &q;
  }
  ASSERT_NE(query, nullptr);
  const ddlgen::PgViewTranslation view = ddlgen::TranslateToPgView(*query, sources);
  ASSERT_EQ(view.refusal, "");
  // psql reports a refused statement as a failure of the test.
  pg_.Psql("CREATE VIEW " + schema + ".by_hand_alphabetical_list AS " + view.select);

  std::map<int64_t, std::string> categories;
  for (auto rows = db->OpenRows("Categories"); rows->Next();) {
    categories[rows->Get(rows->FieldIndex("CategoryID")).AsInt()] =
        rows->Get(rows->FieldIndex("CategoryName")).AsText();
  }
  std::map<int64_t, std::string> byId;
  for (auto rows = db->OpenRows("Products"); rows->Next();) {
    if (rows->Get(rows->FieldIndex("Discontinued")).AsBool()) continue;
    const int c = rows->FieldIndex("CategoryID");
    if (rows->IsNull(c) || !categories.count(rows->Get(c).AsInt())) continue;
    const int64_t id = rows->Get(rows->FieldIndex("ProductID")).AsInt();
    byId[id] = std::to_string(id) + "|" + rows->Get(rows->FieldIndex("ProductName")).AsText() + "|" +
               categories.at(rows->Get(c).AsInt());
  }
  ASSERT_FALSE(byId.empty());
  std::string want;
  for (const auto& [id, row] : byId) want += (want.empty() ? "" : "\n") + row;
  EXPECT_EQ(pg_.Psql("SELECT productid || '|' || productname || '|' || categoryname FROM " + schema +
                     ".by_hand_alphabetical_list ORDER BY productid"),
            want);
}

// Access rows of `table` as maps of column name -> value text (FromAccess).
std::vector<std::map<std::string, std::string>> AccessRows(access::AccessDatabase& db, const std::string& table) {
  std::vector<std::map<std::string, std::string>> out;
  auto rows = db.OpenRows(table);
  while (rows->Next()) {
    std::map<std::string, std::string> row;
    for (int i = 0; i < rows->FieldCount(); ++i) row[rows->FieldName(i)] = FromAccess(*rows, i, rows->FieldType(i));
    out.push_back(std::move(row));
  }
  return out;
}

std::string Lines(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : "\n") + r;
  return out;
}

// Each view generation made of Northwind's saved queries returns the rows
// the Access layer's own tables give for that query, computed here; every
// other query is in the ledger with its reason.
TEST_F(PgMigrationTest, NorthwindViewsReturnWhatTheQueriesReturnInAccess) {
  const std::string file = Fixture("northwind.mdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixtures";
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  const std::string schema = users_.at(0);
  std::map<std::string, std::string> views, reasons;
  for (const auto& e : repository::ReadQueryLedger(Repo(), session_->SessionID())) {
    if (e.View.empty()) reasons[e.Query] = e.Reason;
    else views[e.Query] = schema + "." + scanner::sPgIdentifier(e.View);
    EXPECT_FALSE(e.AccessSql.empty()) << e.Query;
  }
  // Currency amounts (CCur of a Double), DISTINCTROW that changes nothing and
  // subqueries, columns named by their tables, pictures, crosstabs with fixed
  // headings and parameters (as functions) carry all 22; their rows are
  // checked in pg_queries_test.
  EXPECT_EQ(views.size(), 22u);
  EXPECT_EQ(views.size() + reasons.size(), 22u);
  // The server accepted every view.
  for (auto rs = Repo().OpenRecordset("SELECT * FROM tblCommand WHERE idSession = " + Id() +
                                          " AND [Group] = 'View' AND CmdType = 'Create'",
                                      dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext())
    EXPECT_TRUE(rs->Field("AcceptedByXandor").AsBool()) << rs->Field("Command").AsText() << "\n" << Log();
  // Left out for their own fault, or for a query they read.
  EXPECT_TRUE(views.count("Quarterly Orders by Product")) << reasons["Quarterly Orders by Product"];
  // A parameter query is a function of its parameters.
  EXPECT_NE(views["Sales by Year"].find("sales_by_year(timestamp(0), timestamp(0))"), std::string::npos);
  EXPECT_TRUE(views.count("Sales Totals by Amount")) << reasons["Sales Totals by Amount"];
  // A form's value it reads: an argument, as Access asks for it.
  EXPECT_NE(views["Invoices Filter"].find("invoices_filter(integer)"), std::string::npos);

  auto db = access::FileWorkspace().OpenDatabase(file, false, true, "", "");
  const auto products = AccessRows(*db, "Products");
  const auto categories = AccessRows(*db, "Categories");
  const auto orders = AccessRows(*db, "Orders");
  const auto customers = AccessRows(*db, "Customers");
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  auto server = [&](const std::string& query, const std::string& columns) {
    EXPECT_TRUE(views.count(query)) << query << " is no view: " << reasons[query];
    if (!views.count(query)) return std::string();
    return pg_.Psql("SELECT concat_ws('|', " + columns + ") FROM " + views[query] + " ORDER BY 1");
  };

  {
    std::vector<std::string> want;  // current products with their category's name
    for (const auto& p : products) {
      if (p.at("Discontinued") == "t") continue;
      for (const auto& c : categories)
        if (c.at("CategoryID") == p.at("CategoryID"))
          want.push_back(p.at("ProductID") + "|" + p.at("ProductName") + "|" + c.at("CategoryName"));
    }
    ASSERT_GT(want.size(), 60u);
    EXPECT_EQ(server("Alphabetical List of Products", "productid, productname, categoryname"), Lines(want));
  }
  {
    std::vector<std::string> want;
    for (const auto& p : products)
      if (p.at("Discontinued") == "f") want.push_back(p.at("ProductID") + "|" + p.at("ProductName"));
    EXPECT_EQ(server("Current Product List", "productid, productname"), Lines(want));
  }
  {
    // Customer ids join as Access compares text: without regard to case.
    std::vector<std::string> want;
    for (const auto& o : orders)
      for (const auto& c : customers)
        if (o.at("CustomerID") != "\\N" && lower(c.at("CustomerID")) == lower(o.at("CustomerID")))
          want.push_back(o.at("OrderID") + "|" + c.at("CompanyName") + "|" + o.at("ShipCity"));
    ASSERT_GT(want.size(), 800u);
    EXPECT_EQ(server("Orders Qry", "orderid, companyname, shipcity"), Lines(want));
  }
  {
    std::vector<std::string> want;
    for (const auto& p : products) {
      if (p.at("Discontinued") == "t") continue;
      for (const auto& c : categories)
        if (c.at("CategoryID") == p.at("CategoryID"))
          want.push_back(c.at("CategoryName") + "|" + p.at("ProductName") + "|" + p.at("UnitsInStock"));
    }
    EXPECT_EQ(server("Products by Category", "categoryname, productname, unitsinstock"), Lines(want));
  }
  {
    // UNION: each city, company and contact once per relationship.
    std::set<std::string> want;
    for (const auto& [table, relationship] : {std::pair{"Customers", "Customers"}, std::pair{"Suppliers", "Suppliers"}})
      for (const auto& r : AccessRows(*db, table))
        want.insert(r.at("City") + "|" + r.at("CompanyName") + "|" + r.at("ContactName") + "|" + relationship);
    ASSERT_GT(want.size(), 100u);
    EXPECT_EQ(server("Customers and Suppliers by City", "city, companyname, contactname, relationship"),
              Lines({want.begin(), want.end()}));
  }
  {
    // The ten dearest, and any that cost as much as the tenth.
    std::vector<std::pair<double, std::string>> prices;
    for (const auto& p : products) prices.emplace_back(std::stod(p.at("UnitPrice")), p.at("ProductName"));
    std::sort(prices.begin(), prices.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> want;
    for (const auto& [price, name] : prices)
      if (price >= prices.at(9).first) want.push_back(name);
    ASSERT_GE(want.size(), 10u);
    EXPECT_EQ(server("Ten Most Expensive Products", "tenmostexpensiveproducts"), Lines(want));
  }
}

// A view the server refuses is logged with the server's text; the other
// views are made and the build finishes.
TEST_F(PgMigrationTest, ARefusedViewIsLoggedAndTheBuildGoesOn) {
  const std::string file = Fixture("northwind.mdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixtures";
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  // One view's statement as a later edit or a server of another version might refuse it.
  Repo().Execute("UPDATE tblCommand SET Command = 'CREATE VIEW orders_qry AS SELECT no_such_column FROM orders' "
                 "WHERE idSession = " + Id() + " AND [Group] = 'View' AND CmdType = 'Create' AND "
                 "ObjectName = 'Orders_Qry'",
                 dao::dbFailOnError);
  session_->BuildSchemaAndMoveDataToServer(pg_.odbc, pg_.user, pg_.password);
  int accepted = 0, refused = 0;
  for (auto rs = Repo().OpenRecordset("SELECT * FROM tblCommand WHERE idSession = " + Id() +
                                          " AND [Group] = 'View' AND CmdType = 'Create'",
                                      dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext())
    (rs->Field("AcceptedByXandor").AsBool() ? accepted : refused) += 1;
  // Every other view of the ledger is made.
  int views = 0, functions = 0;  // a function's entry names its arguments
  for (const auto& e : repository::ReadQueryLedger(Repo(), session_->SessionID()))
    (e.View.find('(') != std::string::npos ? functions : views) += e.View.empty() ? 0 : 1;
  ASSERT_GT(views, 1);
  EXPECT_EQ(accepted, views + functions - 1);
  EXPECT_EQ(refused, 1);
  const std::string log = Log();
  EXPECT_NE(log.find("no_such_column"), std::string::npos) << log;
  EXPECT_NE(log.find("does not exist"), std::string::npos) << log;  // the server's own words
  EXPECT_TRUE(session_->LastBuild() && session_->LastBuild()->Finished());
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + users_.at(0) + ".orders"), "830");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM information_schema.views WHERE table_schema = '" + users_.at(0) + "'"),
            std::to_string(views - 1));
}

// Every query type of the query test file ends in the ledger with its
// reason or note: the select and delete queries are carried, with what is
// noted of them; the other action queries as saved are none Access runs or
// none carried exactly.
TEST_F(PgMigrationTest, EachQueryTypeEndsInTheLedgerWithItsReason) {
  const std::string file = Fixture("queryTestV2000.mdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixtures";
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"AppendQuery", {"appends two values to col2", "INSERT INTO"}},
      // The scan tried its headings over the three joined tables: its WHERE
      // holds a total, which Access refuses there too.
      {"CrosstabQuery", {"without a fixed list of column headings takes its columns from the data, which the scan "
                         "could not read exactly: its WHERE", "TRANSFORM"}},
      {"DataDefinitionQuery", {"data-definition query changes the design of the Access file: not carried", ""}},
      // Carried, with what the ledger says of them.
      {"DeleteQuery", {"compares text by order ignoring case", "DELETE"}},
      {"MakeTableQuery", {"two of its columns are named col2, which Access refuses too", " INTO "}},
      {"PassthroughQuery", {"pass-through query runs on the server its connect string names: not carried", ""}},
      {"SelectQuery", {"its joins nest as Access saved", "SELECT"}},
      // Its saved SELECTs have no FROM; the saved parts join with UNION ALL.
      {"UnionQuery", {"Access asks for its names as parameters", "UNION ALL"}},
      {"UpdateQuery", {"a column of a table it does not read", "UPDATE"}},
  };
  const auto ledger = repository::ReadQueryLedger(Repo(), session_->SessionID());
  ASSERT_EQ(ledger.size(), want.size());
  for (const auto& e : ledger) {
    ASSERT_TRUE(want.count(e.Query)) << e.Query;
    const auto& [reason, sql] = want.at(e.Query);
    const std::map<std::string, std::string> carried = {
        {"DeleteQuery", "deletequery()"},
        {"SelectQuery", "selectquery"},
        {"UnionQuery", "unionquery(text, text, text, text, text, text, text)"}};
    EXPECT_EQ(e.View, carried.count(e.Query) ? carried.at(e.Query) : "") << e.Query;
    EXPECT_NE(e.Reason.find(reason), std::string::npos) << e.Query << ": " << e.Reason;
    EXPECT_NE(e.AccessSql.find(sql), std::string::npos) << e.Query << ": " << e.AccessSql;
    EXPECT_FALSE(e.AccessSql.empty()) << e.Query;
  }
}

struct Renaming {
  const char* table;   // for "Shippers"
  const char* column;  // for "CompanyName"
};

std::u16string Utf16Of(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    size_t n;
    if (c < 0x80) cp = c, n = 1;
    else if ((c >> 5) == 6) cp = c & 0x1f, n = 2;
    else cp = c & 0x0f, n = 3;  // the names here need no more
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    out.push_back(static_cast<char16_t>(cp));
    i += n;
  }
  return out;
}

// Replaces every stored form of `from` by `to` (as many UTF-16 units);
// returns how many places changed.
int RenameInFile(std::string& data, const std::string& from, const std::string& to) {
  const std::u16string a = Utf16Of(from), b = Utf16Of(to);
  EXPECT_EQ(a.size(), b.size()) << to;
  auto bytes = [](const std::u16string& u, bool wide) {
    std::string out;
    for (char16_t c : u) {
      out += static_cast<char>(c & 0xff);
      if (wide) out += static_cast<char>(c >> 8);
    }
    return out;
  };
  int changed = 0;
  auto replace = [&](const std::string& x, const std::string& y) {
    for (size_t p = data.find(x); p != std::string::npos; p = data.find(x, p + y.size())) {
      data.replace(p, x.size(), y);
      ++changed;
    }
  };
  replace(bytes(a, true), bytes(b, true));
  // Compressed texts hold one byte a character: only where the new name fits.
  if (std::all_of(b.begin(), b.end(), [](char16_t c) { return c < 0x100; })) replace(bytes(a, false), bytes(b, false));
  return changed;
}

class PgNamesTest : public PgMigrationTest, public ::testing::WithParamInterface<Renaming> {};

TEST_P(PgNamesTest, EveryRowArrives) {
  const std::string source = Fixture("northwind.mdb");
  if (!Exists(source)) GTEST_SKIP() << "no Access fixtures";
  std::ifstream in(source, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GT(RenameInFile(data, "Shippers", GetParam().table), 0);
  EXPECT_GT(RenameInFile(data, "CompanyName", GetParam().column), 0);
  const std::string file = dir_ + "/nwnames.mdb";
  std::ofstream(file, std::ios::binary) << data;
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  const std::string log = Log();
  EXPECT_EQ(log.find("MOVER"), std::string::npos) << log;
  const std::string schema = users_.at(0);
  auto db = access::FileWorkspace().OpenDatabase(file, false, true, "", "");
  const auto tables = Tables(databases_.at(0));
  ASSERT_EQ(tables.size(), 8u);
  bool renamed = false;
  for (const auto& t : tables) {
    renamed = renamed || t.access == GetParam().table;
    int64_t accessRows = 0;
    EXPECT_EQ(CompareTable(*db, schema, t, accessRows), "") << t.access;
    EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + schema + "." + scanner::sPgIdentifier(t.server)),
              std::to_string(accessRows)) << t.access;
    EXPECT_GT(accessRows, 0) << t.access;
    auto moved = Repo().OpenRecordset("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE idTable = " +
                                          std::to_string(t.id),
                                      dao::RecordsetType::Snapshot);
    EXPECT_EQ(moved->Field(0).AsInt(), accessRows) << t.access;
  }
  EXPECT_TRUE(renamed) << "the scan did not see the renamed table";
}

INSTANTIATE_TEST_SUITE_P(
    Renamed, PgNamesTest,
    ::testing::Values(Renaming{"Shippérs", "CompanyNamé"}, Renaming{"SHÏPPÉRS", "COMPANYNAMÉ"},
                      Renaming{"Σhippers", "ΣompanyName"}, Renaming{"Ship#ers", "Company#ame"},
                      Renaming{"Ship\"ers", "Company\"ame"}, Renaming{"Ship;ers", "Company;ame"}));

// Calculated columns on both roads (COPY, and INSERT through the driver):
// each value on the server, computed there or sent, equals what the Access
// layer reads, and nothing is sent for a generated column.
class PgCalculatedTest : public PgMigrationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PgCalculatedTest, EveryValueEqualsWhatAccessStored) {
  const std::string file = Fixture("calcFieldTestV2010.accdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixture " << file;
  mover::SetMoveByCopy(GetParam());
  struct Restore {
    ~Restore() { mover::SetMoveByCopy(true); }
  } restore;
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  const std::string log = Log();
  EXPECT_EQ(log.find("DATA MOVER"), std::string::npos) << log;
  EXPECT_EQ(log.find("SCHEMA MOVER"), std::string::npos) << log;
  EXPECT_EQ(Repo().OpenRecordset("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE idSession = " + Id(),
                                 dao::RecordsetType::Snapshot)
                ->Field(0)
                .AsInt(),
            4);
  auto db = access::FileWorkspace().OpenDatabase(file, false, true, "", "");
  const std::string schema = users_.front();
  const auto tables = Tables(databases_.front());
  ASSERT_EQ(tables.size(), 1u);
  int64_t rows = 0;
  EXPECT_EQ(CompareTable(*db, schema, tables.front(), rows), "") << log;
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_attribute WHERE attrelid = '" + schema +
                     ".table1'::regclass AND attgenerated = 's'"),
            "7");
}

INSTANTIATE_TEST_SUITE_P(Roads, PgCalculatedTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Copy" : "Insert"; });

TEST(PreparePgCommand, TheRunOptionsSwitchDefaultsAndChecks) {
  const std::string def = "%R%D%B\r\nALTER TABLE t ALTER COLUMN c SET DEFAULT 0\r\n%R%D%E\r\n";
  const std::string check = "%R%V%B\r\nALTER TABLE t VALIDATE CONSTRAINT ck_c\r\n%R%V%E\r\n";
  EXPECT_EQ(mover::PreparePgCommand(def, true, false), "ALTER TABLE t ALTER COLUMN c SET DEFAULT 0\r\n");
  EXPECT_EQ(mover::PreparePgCommand(def, false, true), "");
  EXPECT_EQ(mover::PreparePgCommand(check, true, false), "");
  EXPECT_EQ(mover::PreparePgCommand(check, false, true), "ALTER TABLE t VALIDATE CONSTRAINT ck_c\r\n");
  EXPECT_EQ(mover::PreparePgCommand("CREATE INDEX i ON t (c)", false, false), "CREATE INDEX i ON t (c)");
}

// The other files the Access layer reads: each arrives equal, or the error
// log names each table it left out or could not fill. The linker file
// brings the file it links to through the scan.
class PgFixtureTest : public PgMigrationTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(PgFixtureTest, MigratesOrLogsWhatItLeftOut) {
  std::vector<std::string> files;
  for (const auto& name : GetParam()) {
    files.push_back(Fixture(name));
    if (!Exists(files.back())) GTEST_SKIP() << "no Access fixture " << name;
  }
  ASSERT_NO_FATAL_FAILURE(Migrate(files));
  const std::string log = Log();
  std::vector<std::string> names;
  for (auto rs = Repo().OpenRecordset("SELECT idDatabase, DatabaseName, XandorUser FROM tblDatabase WHERE idSession = " +
                                          Id() + " ORDER BY idDatabase",
                                      dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext()) {
    const int idDatabase = static_cast<int>(rs->Field(0).AsInt());
    auto db = access::FileWorkspace().OpenDatabase(rs->Field(1).AsText(), false, true, "", "");
    const std::string schema = ddlgen::PostgresRenderer::RoleIdentifier(rs->Field(2).AsText());
    for (const auto& t : Tables(idDatabase)) {
      if (log.find("table " + std::to_string(t.id) + ":") != std::string::npos) continue;  // logged
      int64_t rows = 0;
      EXPECT_EQ(CompareTable(*db, schema, t, rows), "") << t.access << "\n" << log;
    }
  }
  std::cout << "error log of " << GetParam().front() << ":\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PgFixtureTest,
    ::testing::Values(std::vector<std::string>{"linkerTestV2007.accdb"},
                      std::vector<std::string>{"testV1997.mdb"}, std::vector<std::string>{"testV2007.accdb"},
                      std::vector<std::string>{"testV2010.accdb"}, std::vector<std::string>{"fixedNumericTestV2000.mdb"},
                      std::vector<std::string>{"currencyV2016.accdb"}, std::vector<std::string>{"bigIndexTestV2000.mdb"}));

}  // namespace
}  // namespace dbshift
