// Real Access files read through the layer, checked against what mdbtools'
// own tools (mdb-tables, mdb-count, mdb-prop, mdb-export) say of them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dao/JetErrors.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"
#include "platform/dao/access/tests/AccessFixtures.h"

namespace dbshift::dao::access {
namespace {

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Output of a bash command line.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(("bash -c " + Quote(command) + " 2>/dev/null").c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

bool IsLink(const TableDef& t) { return (t.Attributes & (dbAttachedTable | dbAttachedODBC)) != 0; }
// The tables the file holds: not those the layer makes of complex columns.
bool IsUser(const TableDef& t) {
  return !IsLink(t) && !(t.Attributes & dbSystemObject) && t.Complex == ComplexKind::None;
}

int32_t NumberOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

const char* kReadable[] = {
    "northwind.mdb",         "testV1997.mdb",          "testV2000.mdb",
    "testV2007.accdb",       "testV2010.accdb",        "indexTestV2000.mdb",
    "compIndexTestV2000.mdb", "bigIndexTestV2000.mdb", "testIndexPropertiesV2003.mdb",
    "linkerTestV2007.accdb", "linkeeTest.accdb",       "odbcLinkerTestV2007.accdb",
    "fixedNumericTestV2000.mdb", "numericV2000.mdb",   "queryTestV2000.mdb",
    "testRefGlobalV2000.mdb", "empty.mdb",             "empty2003.mdb",
    "assetItems.accdb",      "longtextV2016.accdb",    "currencyV2016.accdb",
};

// Every readable fixture: the same user tables as mdb-tables and the same row
// counts as mdb-count, both in the definitions and by walking the rows.
TEST(MdbFiles, EveryFixtureAgreesWithMdbTablesAndMdbCount) {
  NEED_FIXTURES();
  for (const char* name : kReadable) {
    SCOPED_TRACE(name);
    const std::string path = Fixture(name);
    auto db = OpenAccessDatabase(path, false, true);
    std::set<std::string> ours;
    for (const auto& t : db->TableDefs()) {
      if (IsUser(t)) ours.insert(t.Name);
    }
    std::set<std::string> theirs;
    for (const auto& line : Split(Shell("mdb-tables -1 " + Quote(path)), '\n')) theirs.insert(line);
    EXPECT_EQ(ours, theirs);
    for (const auto& t : ours) {
      const int64_t expected = std::stoll(Shell("mdb-count " + Quote(path) + " " + Quote(t)));
      EXPECT_EQ(db->GetTableDef(t).RecordCount, expected) << t;
      auto rows = db->OpenRows(t);
      int64_t walked = 0;
      while (rows->Next()) ++walked;
      EXPECT_EQ(walked, expected) << t;
    }
  }
}

// The column properties as mdb-prop lists them, by table and column.
std::map<std::string, std::map<std::string, std::string>> PropsOf(const std::string& path,
                                                                  const std::string& table) {
  std::map<std::string, std::map<std::string, std::string>> props;
  std::string current;
  for (const auto& line : Split(Shell("mdb-prop " + Quote(path) + " " + Quote(table)), '\n')) {
    if (line.rfind("name: ", 0) == 0) {
      current = line.substr(6);
    } else if (!line.empty() && line[0] == '\t') {
      const auto colon = line.find(": ");
      if (colon != std::string::npos) props[current][line.substr(1, colon - 1)] = line.substr(colon + 2);
    }
  }
  return props;
}

TEST(MdbFiles, NorthwindFieldPropertiesAgreeWithMdbProp) {
  NEED_FIXTURES();
  const std::string path = Fixture("northwind.mdb");
  auto db = OpenAccessDatabase(path, false, true);
  int checked = 0, described = 0;
  for (const auto& t : db->TableDefs()) {
    if (!IsUser(t)) continue;
    auto props = PropsOf(path, t.Name);
    EXPECT_EQ(t.Description, props["(none)"]["Description"]) << t.Name;
    described += !t.Description.empty();
    for (const auto& f : t.Fields) {
      SCOPED_TRACE(t.Name + "." + f.Name);
      auto& p = props[f.Name];
      EXPECT_EQ(f.DefaultValue, p["DefaultValue"]);
      EXPECT_EQ(f.ValidationRule, p["ValidationRule"]);
      EXPECT_EQ(f.ValidationText, p["ValidationText"]);
      EXPECT_EQ(f.Description, p["Description"]);
      described += !f.Description.empty();
      EXPECT_EQ(f.Required, p["Required"] == "yes");
      EXPECT_EQ(f.AllowZeroLength, p["AllowZeroLength"] == "yes");
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
  EXPECT_EQ(described, 50);  // 8 tables and 42 columns carry one in mdb-prop
}

// Currency comes as exact text with its four places, as mdb-export writes
// it, for every Currency column of every readable fixture.
TEST(MdbFiles, CurrencyValuesAreExactText) {
  NEED_FIXTURES();
  int checked = 0;
  for (const char* name : kReadable) {
    const std::string path = Fixture(name);
    auto db = OpenAccessDatabase(path, false, true);
    for (const auto& t : db->TableDefs()) {
      if (!IsUser(t)) continue;
      std::vector<size_t> money;
      for (size_t i = 0; i < t.Fields.size(); ++i)
        if (t.Fields[i].Type == dbCurrency) money.push_back(i);
      if (money.empty()) continue;
      SCOPED_TRACE(std::string(name) + " " + t.Name);
      // Rows in file order on both sides; Null is the empty field. Rows and
      // fields are split on control characters, as texts may hold line breaks.
      std::vector<std::string> lines =
          Split(Shell("mdb-export -H -Q -d '\x1f' -R '\x1e' " + Quote(path) + " " + Quote(t.Name)), '\x1e');
      auto rows = db->OpenRows(t.Name);
      size_t row = 0;
      while (rows->Next()) {
        ASSERT_LT(row, lines.size());
        std::vector<std::string> theirs = Split(lines[row++] + "\x1f", '\x1f');
        for (size_t i : money) {
          const std::string ours = rows->IsNull(static_cast<int>(i)) ? "" : rows->Get(static_cast<int>(i)).AsText();
          ASSERT_LT(i, theirs.size());
          EXPECT_EQ(ours, theirs[i]) << t.Fields[i].Name << " row " << row;
          ++checked;
        }
      }
      EXPECT_EQ(row, lines.size());
    }
  }
  EXPECT_GT(checked, 2000);  // Northwind alone has 3,062
}

TEST(MdbFiles, NorthwindDefinitions) {
  NEED_FIXTURES();
  auto db = OpenAccessDatabase(Fixture("northwind.mdb"), false, true);
  std::vector<std::string> user;
  for (const auto& t : db->TableDefs()) {
    if (IsUser(t)) user.push_back(t.Name);
  }
  // By name, as Jet enumerates them.
  EXPECT_EQ(user, (std::vector<std::string>{"Categories", "Customers", "Employees", "Order Details",
                                            "Orders", "Products", "Shippers", "Suppliers"}));

  const TableDef& od = db->GetTableDef("Order Details");
  std::vector<int32_t> types;
  for (const auto& f : od.Fields) types.push_back(f.Type);
  EXPECT_EQ(types, (std::vector<int32_t>{dbLong, dbLong, dbCurrency, dbInteger, dbSingle}));
  EXPECT_EQ(od.Fields[4].ValidationRule, "Between 0 And 1");
  EXPECT_EQ(od.Fields[4].DefaultValue, "0");
  EXPECT_TRUE(od.Fields[4].Required);
  EXPECT_FALSE(od.Fields[0].Required);
  EXPECT_EQ(od.Fields[3].OrdinalPosition, 3);

  const TableDef& orders = db->GetTableDef("Orders");
  EXPECT_EQ(orders.RecordCount, 830);
  EXPECT_EQ(orders.Fields[0].Name, "OrderID");
  EXPECT_TRUE(orders.Fields[0].Attributes & dbAutoIncrField);
  EXPECT_FALSE(orders.Fields[1].Attributes & dbAutoIncrField);

  const TableDef& customers = db->GetTableDef("Customers");
  EXPECT_EQ(customers.Fields[0].Type, dbText);
  EXPECT_EQ(customers.Fields[0].Size, 5);
  EXPECT_EQ(customers.Fields[1].Size, 40);
  const TableDef& employees = db->GetTableDef("Employees");
  auto typeOf = [&](const std::string& name) {
    for (const auto& f : employees.Fields) {
      if (f.Name == name) return f.Type;
    }
    return 0;
  };
  EXPECT_EQ(typeOf("Notes"), dbMemo);
  EXPECT_EQ(typeOf("Photo"), dbLongBinary);
  EXPECT_EQ(typeOf("BirthDate"), dbDate);
}

TEST(MdbFiles, NorthwindIndexes) {
  NEED_FIXTURES();
  auto db = OpenAccessDatabase(Fixture("northwind.mdb"), false, true);
  auto find = [&](const std::string& table, const std::string& index) -> const Index* {
    for (const auto& ix : db->GetTableDef(table).Indexes) {
      if (ix.Name == index) return &ix;
    }
    return nullptr;
  };
  const Index* pk = find("Order Details", "PrimaryKey");
  ASSERT_NE(pk, nullptr);
  EXPECT_TRUE(pk->Primary && pk->Unique && pk->Required);
  ASSERT_EQ(pk->Fields.size(), 2u);
  EXPECT_EQ(pk->Fields[0].Name, "OrderID");
  EXPECT_EQ(pk->Fields[1].Name, "ProductID");

  const Index* fk = find("Order Details", "OrdersOrder Details");
  ASSERT_NE(fk, nullptr);
  EXPECT_TRUE(fk->Foreign);
  EXPECT_FALSE(fk->Primary);
  ASSERT_EQ(fk->Fields.size(), 1u);
  EXPECT_EQ(fk->Fields[0].Name, "OrderID");
  const Index* ship = find("Orders", "ShippersOrders");
  ASSERT_NE(ship, nullptr);
  ASSERT_EQ(ship->Fields.size(), 1u);
  EXPECT_EQ(ship->Fields[0].Name, "ShipVia");

  const Index* unique = find("Categories", "CategoryName");
  ASSERT_NE(unique, nullptr);
  EXPECT_TRUE(unique->Unique);
  EXPECT_FALSE(unique->Primary);

  // Every index has key fields, and none is Jet's own back reference.
  for (const auto& t : db->TableDefs()) {
    for (const auto& ix : t.Indexes) {
      EXPECT_FALSE(ix.Fields.empty()) << t.Name << "." << ix.Name;
      EXPECT_NE(ix.Name.front(), '.') << t.Name << "." << ix.Name;
    }
  }
}

// libmdb cannot resolve the key columns of some of these indexes; the layer
// reads them from the table definition.
TEST(MdbFiles, IndexKeysOfAccess2003Layouts) {
  NEED_FIXTURES();
  auto db = OpenAccessDatabase(Fixture("testIndexPropertiesV2003.mdb"), false, true);
  std::map<std::string, std::vector<std::string>> keys;
  for (const auto& t : db->TableDefs()) {
    if (!IsUser(t)) continue;
    for (const auto& ix : t.Indexes) {
      std::vector<std::string> names;
      for (const auto& f : ix.Fields) names.push_back(f.Name);
      keys[t.Name + "." + ix.Name] = names;
    }
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(keys["TableIgnoreNulls2.DataIndex"], (V{"data1", "data2"}));
  EXPECT_EQ(keys["TableIgnoreNulls2.PrimaryKey"], (V{"row"}));
  EXPECT_EQ(keys["TableUnique1_temp.DataIndex"], (V{"data"}));
  EXPECT_EQ(keys["TableUnique1_temp.PrimaryKey"], (V{"row"}));
  EXPECT_EQ(keys["TableIgnoreNulls1.DataIndex"], (V{"data"}));
  for (const auto& [name, fields] : keys) EXPECT_FALSE(fields.empty()) << name;
}

TEST(MdbFiles, NorthwindRelationsAgreeWithMSysRelationships) {
  NEED_FIXTURES();
  const std::string path = Fixture("northwind.mdb");
  auto db = OpenAccessDatabase(path, false, true);
  // szRelationship|grbit|ccolumn|icolumn|szObject|szColumn|szReferencedObject|szReferencedColumn
  std::map<std::string, std::vector<std::string>> rows;
  for (const auto& line :
       Split(Shell("mdb-export -H -Q -d '|' " + Quote(path) + " MSysRelationships"), '\n')) {
    auto cols = Split(line, '|');
    if (cols.size() == 8 && cols[4].rfind("MSys", 0) != 0) rows[cols[0]] = cols;
  }
  ASSERT_EQ(rows.size(), 7u);
  ASSERT_EQ(db->Relations().size(), 7u);
  for (const auto& r : db->Relations()) {
    SCOPED_TRACE(r.Name);
    ASSERT_TRUE(rows.count(r.Name));
    const auto& c = rows[r.Name];
    EXPECT_EQ(r.Attributes, std::stoi(c[1]));
    EXPECT_EQ(r.ForeignTable, c[4]);
    EXPECT_EQ(r.Table, c[6]);
    ASSERT_EQ(r.Fields.size(), 1u);
    EXPECT_EQ(r.Fields[0].ForeignName, c[5]);
    EXPECT_EQ(r.Fields[0].Name, c[7]);
  }
  EXPECT_EQ(db->Relations()[1].Name, "CustomersOrders");
  EXPECT_EQ(db->Relations()[1].Attributes, dbRelationUpdateCascade);
  EXPECT_EQ(db->Relations()[3].Attributes, dbRelationDeleteCascade);
}

// Every value of every text and whole-number column of Northwind equals what
// mdb-export prints for it; Null stays Null where mdb-export prints nothing.
TEST(MdbFiles, NorthwindValuesAgreeWithMdbExport) {
  NEED_FIXTURES();
  const std::string path = Fixture("northwind.mdb");
  auto db = OpenAccessDatabase(path, false, true);
  int compared = 0;
  for (const auto& t : db->TableDefs()) {
    if (!IsUser(t)) continue;
    SCOPED_TRACE(t.Name);
    const auto lines =
        Split(Shell("mdb-export -H -Q -d $'\\x1f' -R $'\\x1e' " + Quote(path) + " " + Quote(t.Name)), '\x1e');
    auto rows = db->OpenRows(t.Name);
    size_t r = 0;
    while (rows->Next()) {
      ASSERT_LT(r, lines.size());
      std::vector<std::string> cols;
      std::string cur;
      for (char c : lines[r]) {
        if (c == '\x1f') {
          cols.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      cols.push_back(cur);
      ASSERT_EQ(cols.size(), t.Fields.size()) << "row " << r;
      for (int i = 0; i < rows->FieldCount(); ++i) {
        const int32_t type = t.Fields[static_cast<size_t>(i)].Type;
        if (type != dbText && type != dbMemo && type != dbLong && type != dbInteger && type != dbByte) {
          continue;
        }
        const Value v = rows->Get(i);
        if (v.IsNull()) {
          EXPECT_EQ(cols[static_cast<size_t>(i)], "") << "row " << r << " field " << i;
        } else {
          EXPECT_EQ(v.AsText(), cols[static_cast<size_t>(i)]) << "row " << r << " field " << i;
        }
        ++compared;
      }
      ++r;
    }
    EXPECT_EQ(r, lines.size());
  }
  EXPECT_GT(compared, 10000);
}

TEST(MdbFiles, NorthwindAggregatesAndLongValues) {
  NEED_FIXTURES();
  auto db = OpenAccessDatabase(Fixture("northwind.mdb"), false, true);
  const CounterStats s = db->CounterStatistics("Orders", "OrderID");
  EXPECT_EQ(s.Rows, 830);
  ASSERT_TRUE(s.Max.has_value());
  EXPECT_EQ(*s.Max, 11077);

  // Longest lengths against a walk that reads each whole value.
  const auto longest = db->LongestLengths("Employees", {"LastName", "Notes", "Photo"});
  int64_t name = 0, notes = 0, photo = 0;
  auto rows = db->OpenRows("Employees");
  const int cName = rows->FieldIndex("LastName"), cNotes = rows->FieldIndex("Notes"),
            cPhoto = rows->FieldIndex("Photo");
  std::vector<uint8_t> piece(kLongPieceSize);
  while (rows->Next()) {
    name = std::max<int64_t>(name, static_cast<int64_t>(rows->Get(cName).AsText().size()));
    notes = std::max<int64_t>(notes, static_cast<int64_t>(rows->Get(cNotes).AsText().size()));
    // The photo read piece by piece equals the whole value.
    const Bytes whole = rows->Get(cPhoto).AsBytes();
    Bytes joined;
    for (int64_t at = 0; at < rows->LongSize(cPhoto);) {
      const size_t n = rows->ReadLong(cPhoto, at, piece.data(), piece.size());
      ASSERT_GT(n, 0u);
      joined.insert(joined.end(), piece.begin(), piece.begin() + static_cast<long>(n));
      at += static_cast<int64_t>(n);
    }
    EXPECT_EQ(joined, whole);
    EXPECT_GT(whole.size(), kLongPieceSize);  // every Northwind photo takes several pieces
    photo = std::max<int64_t>(photo, static_cast<int64_t>(whole.size()));
  }
  // The Northwind names and notes are plain ASCII: bytes = characters.
  EXPECT_EQ(longest, (std::vector<int64_t>{name, notes, photo}));
  EXPECT_GT(notes, 200);
}

// Two cursors of one database walked in turn give what each gives alone.
TEST(MdbFiles, InterleavedCursorsKeepTheirOwnRows) {
  NEED_FIXTURES();
  auto db = OpenAccessDatabase(Fixture("northwind.mdb"), false, true);
  auto all = [&](const std::string& table) {
    std::vector<std::vector<Value>> rows;
    auto c = db->OpenRows(table);
    while (c->Next()) {
      rows.emplace_back();
      for (int i = 0; i < c->FieldCount(); ++i) rows.back().push_back(c->Get(i));
    }
    return rows;
  };
  const auto orders = all("Orders"), employees = all("Employees");
  auto a = db->OpenRows("Orders");
  auto b = db->OpenRows("Employees");
  std::vector<std::vector<Value>> gotA, gotB;
  bool moreA = true, moreB = true;
  while (moreA || moreB) {
    if (moreA && (moreA = a->Next())) {
      gotA.emplace_back();
      for (int i = 0; i < a->FieldCount(); ++i) gotA.back().push_back(a->Get(i));
    }
    if (moreB && (moreB = b->Next())) {
      gotB.emplace_back();
      // Read the long values after the other cursor has moved on.
      for (int i = 0; i < b->FieldCount(); ++i) gotB.back().push_back(b->Get(i));
    }
  }
  EXPECT_EQ(gotA, orders);
  EXPECT_EQ(gotB, employees);
}

TEST(MdbFiles, AttachedTableResolvesBesideTheLinker) {
  NEED_FIXTURES();
  auto db = OpenAccessDatabase(Fixture("linkerTestV2007.accdb"), false, true);
  const TableDef& t = db->GetTableDef("Table2");
  EXPECT_TRUE(t.Attributes & dbAttachedTable);
  EXPECT_EQ(t.StoredDatabase, "Z:\\jackcess_test\\linkeeTest.accdb");
  EXPECT_EQ(t.Connect, ";DATABASE=" + Fixture("linkeeTest.accdb"));
  EXPECT_EQ(t.SourceTableName, "Table1");
  EXPECT_EQ(t.RecordCount, -1);
  EXPECT_EQ(NumberOf([&] { db->OpenRows("Table2"); }), kJetNoSuchTable);
  auto source = OpenAccessDatabase(ConnectDatabase(t.Connect), false, false);
  EXPECT_FALSE(source->GetTableDef(t.SourceTableName).Fields.empty());
}

TEST(MdbFiles, OdbcLinkIsMarkedAndKeepsItsConnectText) {
  NEED_FIXTURES();
  auto db = OpenAccessDatabase(Fixture("odbcLinkerTestV2007.accdb"), false, true);
  const TableDef& t = db->GetTableDef("Ordrar");
  EXPECT_TRUE(t.Attributes & dbAttachedODBC);
  EXPECT_FALSE(t.Attributes & dbAttachedTable);
  EXPECT_EQ(t.Connect.rfind("ODBC;DSN=Magnapinna;", 0), 0u) << t.Connect;
  EXPECT_EQ(t.SourceTableName, "dbo.Ordrar");
}

TEST(MdbFiles, Jet3TextSizesAreCharacters) {
  NEED_FIXTURES();
  auto db = OpenAccessDatabase(Fixture("testV1997.mdb"), false, true);
  const TableDef& t = db->GetTableDef("Table1");
  EXPECT_EQ(t.Fields[0].Type, dbText);
  EXPECT_EQ(t.Fields[0].Size, 50);
  EXPECT_EQ(t.Fields[1].Size, 100);
  auto db4 = OpenAccessDatabase(Fixture("testV2000.mdb"), false, true);
  EXPECT_EQ(db4->GetTableDef("Table1").Fields[0].Size, 50);
}

TEST(MdbFiles, DecimalColumnsReadAsDecimal) {
  NEED_FIXTURES();
  auto db = OpenAccessDatabase(Fixture("fixedNumericTestV2000.mdb"), false, true);
  bool found = false;
  for (const auto& t : db->TableDefs()) {
    if (!IsUser(t)) continue;
    for (const auto& f : t.Fields) found |= f.Type == dbDecimal;
  }
  EXPECT_TRUE(found);
}

TEST(MdbFiles, PasswordDatabasesNeedTheirPassword) {
  NEED_FIXTURES();
  for (const char* name : {"passwordV2000.mdb", "passwordV2003.mdb"}) {
    SCOPED_TRACE(name);
    const std::string path = Fixture(name);
    EXPECT_EQ(NumberOf([&] { OpenAccessDatabase(path, false, true); }), kJetSecured);
    EXPECT_EQ(NumberOf([&] { OpenAccessDatabase(path, false, true, "", "wrong"); }), kJetInvalidPassword);
    EXPECT_EQ(NumberOf([&] { OpenAccessDatabase(path, false, true, "", "PASSWORD"); }), kJetInvalidPassword);
    EXPECT_EQ(NumberOf([&] { OpenAccessDatabase(path, false, true, "", "passwordx"); }), kJetInvalidPassword);
    auto db = OpenAccessDatabase(path, false, true, "admin", "password");
    int user = 0;
    for (const auto& t : db->TableDefs()) user += IsUser(t);
    EXPECT_EQ(user, 1);
  }
  // A database without a password ignores one given.
  EXPECT_NE(OpenAccessDatabase(Fixture("testV2000.mdb"), false, true, "", "password"), nullptr);
}

TEST(MdbFiles, EncryptedAceFileIsSecured) {
  NEED_FIXTURES();
  const std::string path = Fixture("encryptedV2010.accdb");
  EXPECT_EQ(NumberOf([&] { OpenAccessDatabase(path, false, true); }), kJetSecured);
  EXPECT_EQ(NumberOf([&] { OpenAccessDatabase(path, false, true, "", "password"); }), kJetSecured);
}

TEST(MdbFiles, ExclusiveOpenHoldsTheFile) {
  NEED_FIXTURES();
  // A private copy: other tests running at the same time open the fixture.
  const std::string path = ::testing::TempDir() + "exclusive_testV2000.mdb";
  std::filesystem::copy_file(Fixture("testV2000.mdb"), path,
                             std::filesystem::copy_options::overwrite_existing);
  {
    auto a = OpenAccessDatabase(path, false, true);
    auto b = OpenAccessDatabase(path, false, true);  // shared opens coexist
    EXPECT_EQ(NumberOf([&] { OpenAccessDatabase(path, true, false); }), kJetFileInUse);
  }
  {
    auto x = OpenAccessDatabase(path, true, false);
    EXPECT_EQ(NumberOf([&] { OpenAccessDatabase(path, false, true); }), kJetFileInUse);
  }
  EXPECT_NE(OpenAccessDatabase(path, true, false), nullptr);  // released on close
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace dbshift::dao::access

namespace dbshift::dao::access {
namespace {

// "6/14/2021 10:45:12.3456789 PM" or "6/17/2020", as Access shows a
// Date/Time Extended value in text, to "2021-06-14 22:45:12.3456789".
std::string FromAccessText(const std::string& shown) {
  int m = 0, d = 0, y = 0, h = 0, mi = 0, s = 0, used = 0;
  char fraction[16] = "0000000", half[3] = "AM";
  const int got = std::sscanf(shown.c_str(), "%d/%d/%d %d:%d:%d.%7[0-9] %2s%n", &m, &d, &y, &h, &mi, &s, fraction,
                              half, &used);
  if (got != 3 && got != 8) return "unreadable: " + shown;
  if (got == 8) {
    if (h == 12) h = 0;
    if (std::string(half) == "PM") h += 12;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%s", y, m, d, h, mi, s, fraction);
  return buf;
}

// Access 2019's Date/Time Extended: every value as the column beside it
// (its text, written by Access) says, read with mdb-export.
TEST(MdbFiles, DateTimeExtendedValuesAreWhatAccessShows) {
  NEED_FIXTURES();
  const std::string path = Fixture("extDateTestV2019.accdb");
  auto db = OpenAccessDatabase(path, false, true);
  const TableDef& t = db->GetTableDef("Table1");
  const Field* ext = nullptr;
  for (const auto& f : t.Fields)
    if (f.Name == "DateExt") ext = &f;
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->Type, dbDateTimeExtended);

  std::map<int64_t, std::string> expected;  // ID -> text; empty for Null
  for (const auto& line :
       Split(Shell("mdb-export -Q -d '|' " + Quote(path) + " Table1 | cut -d '|' -f 1,5 | tail -n +2"), '\n')) {
    const auto bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    const std::string shown = line.substr(bar + 1);
    expected[std::stoll(line.substr(0, bar))] = shown.empty() ? "" : FromAccessText(shown);
  }
  ASSERT_EQ(expected.size(), 9u);
  auto rows = db->OpenRows("Table1");
  const int id = rows->FieldIndex("ID"), value = rows->FieldIndex("DateExt");
  int64_t seen = 0, nulls = 0;
  while (rows->Next()) {
    ++seen;
    const Value v = rows->Get(value);
    const std::string want = expected.at(rows->Get(id).AsInt());
    if (want.empty()) {
      EXPECT_TRUE(v.IsNull());
      ++nulls;
      continue;
    }
    ASSERT_TRUE(v.IsText());
    EXPECT_EQ(v.AsText(), want) << "ID " << rows->Get(id).AsInt();
  }
  EXPECT_EQ(seen, 9);
  EXPECT_EQ(nulls, 1);
}

}  // namespace
}  // namespace dbshift::dao::access

namespace dbshift::dao::access {
namespace {

// A copy of testV1997.mdb (Jet 3, its header saying code page 1252) in a
// folder of its own, with the text "hijklmnop" of Table1 replaced by nine
// bytes written by hand: GBK's 编码测试 and an "a". What they read as comes
// from mdb-export with MDB_JET3_CHARSET.
class Jet3CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFixtures()) GTEST_SKIP() << "no Access fixtures at " << kDir;
    char tmpl[] = "/tmp/dbshift-codepage-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ifstream in(Fixture("testV1997.mdb"), std::ios::binary);
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const size_t at = data_.find("hijklmnop");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(data_.find("hijklmnop", at + 1), std::string::npos);
    const unsigned char gbk[] = {0xb1, 0xe0, 0xc2, 0xeb, 0xb2, 0xe2, 0xca, 0xd4, 'a'};
    data_.replace(at, 9, reinterpret_cast<const char*>(gbk), 9);
    file_ = Write("gbk.mdb", data_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Column B of the row whose A is "abcdefg", as mdb-export reads it.
  static std::string Exported(const std::string& path, const std::string& charset) {
    std::string out = Shell((charset.empty() ? std::string() : "MDB_JET3_CHARSET=" + charset + " ") +
                            "mdb-export -Q -d '|' " + Quote(path) + " Table1 | grep '^abcdefg|' | cut -d '|' -f 2");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  static std::string Read(const std::string& path, const std::string& codePage) {
    auto db = OpenAccessDatabase(path, false, true, "", "", codePage);
    auto rows = db->OpenRows("Table1");
    while (rows->Next())
      if (rows->Get(rows->FieldIndex("A")).AsText() == "abcdefg") return rows->Get(rows->FieldIndex("B")).AsText();
    return "no such row";
  }
  std::string dir_, data_, file_;
};

TEST_F(Jet3CodePageTest, TextReadsInTheCodePageGiven) {
  const std::string gbk = Exported(file_, "CP936");
  ASSERT_EQ(gbk, "编码测试a");
  const std::string asLatin = Exported(file_, "");
  ASSERT_NE(asLatin, gbk);
  EXPECT_EQ(Read(file_, "CP936"), gbk);
  EXPECT_EQ(Read(file_, "936"), gbk);
  EXPECT_EQ(Read(file_, "cp936"), gbk);
  EXPECT_EQ(Read(file_, ""), asLatin);  // the header says 1252
}

// The header's code page (at 0x3c, under the header's RC4 mask) is used
// where it is not 1252 and none is given; one given comes first.
TEST_F(Jet3CodePageTest, TheHeadersCodePageIsUsedWhereItIsNot1252) {
  std::string header936 = data_;
  // Masked bytes change as the clear ones do: 1252 is E4 04, 936 is A8 03.
  header936[0x3c] = static_cast<char>(header936[0x3c] ^ 0xe4 ^ 0xa8);
  header936[0x3d] = static_cast<char>(header936[0x3d] ^ 0x04 ^ 0x03);
  const std::string file = Write("header936.mdb", header936);
  EXPECT_EQ(Read(file, ""), Exported(file, "CP936"));
  EXPECT_EQ(Read(file, ""), "编码测试a");
  EXPECT_EQ(Read(file, "CP1252"), Exported(file, "CP1252"));
}

TEST_F(Jet3CodePageTest, AnUnknownCodePageIsRefusedByName) {
  for (const char* bad : {"NO-SUCH-PAGE", "CP936;rm", "99999"}) {
    try {
      Read(file_, bad);
      ADD_FAILURE() << bad << " was taken";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), kFaultInvalidCall) << bad;
      EXPECT_NE(std::string(e.what()).find(std::string("'") + bad + "'"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(CheckedCodePage("1251"), "CP1251");
  EXPECT_EQ(CheckedCodePage(""), "");
}

// Later formats store Unicode: a code page given changes nothing.
TEST_F(Jet3CodePageTest, FilesOfLaterFormatsIgnoreIt) {
  auto plain = OpenAccessDatabase(Fixture("testV2000.mdb"), false, true);
  auto given = OpenAccessDatabase(Fixture("testV2000.mdb"), false, true, "", "", "CP936");
  auto a = plain->OpenRows("Table1"), b = given->OpenRows("Table1");
  int rows = 0;
  while (a->Next()) {
    ASSERT_TRUE(b->Next());
    ++rows;
    for (int i = 0; i < a->FieldCount(); ++i) EXPECT_EQ(a->Get(i), b->Get(i)) << i;
  }
  EXPECT_FALSE(b->Next());
  EXPECT_GT(rows, 0);
}

}  // namespace
}  // namespace dbshift::dao::access
