#include "rewriter/QueryMap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "diagnostics/CallbackHelpRoutines.h"
#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "mover/Mover.h"
#include "mover/tests/FakeServer.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/dao/access/MemoryAccessDatabase.h"
#include "platform/errors/Error.h"
#include "platform/nls/Nls.h"

namespace dbshift::rewriter {
namespace {

namespace fs = std::filesystem;
using namespace dao::access;
using ::testing::ElementsAre;

// ---- The rules ---------------------------------------------------------------

NumberSource Draws(std::deque<int> numbers, int* used = nullptr) {
  auto left = std::make_shared<std::deque<int>>(std::move(numbers));
  return [left, used] {
    if (left->empty()) throw std::runtime_error("more numbers drawn than the case gives");
    if (used) ++*used;
    const int k = left->front();
    left->pop_front();
    return k;
  };
}

AccessNames Names(const std::vector<std::string>& names) {
  AccessNames out;
  for (const auto& n : names) out.Add(n);
  return out;
}

TEST(UniqueNameTest, TakenNamesGetANumberBeforeTheSuffix) {
  const std::string sixtyX(58, 'x');
  std::string sixtyE;
  for (int i = 0; i < 61; ++i) sixtyE += "\xC3\xA9";  // é, two bytes each
  struct Case {
    const char* what;
    std::vector<std::string> taken;
    std::string base, suffix;
    std::deque<int> draws;
    std::string expected;
    int drawn;
  } cases[] = {
      {"free", {"Customers"}, "Orders", "_L", {}, "Orders_L", 0},
      {"taken", {"Orders", "Orders_L"}, "Orders", "_L", {57}, "Orders57_L", 1},
      {"taken in another letter case", {"ORDERS_l"}, "Orders", "_L", {57}, "Orders57_L", 1},
      {"a query holds it", {"Orders_R"}, "Orders", "_R", {9}, "Orders9_R", 1},
      {"the variant is taken too", {"Orders_L", "Orders57_L"}, "Orders", "_L", {57, 3}, "Orders3_L", 2},
      {"long base cut to 60 and trimmed", {sixtyX + "  tail_R"}, sixtyX + "  tail", "_R", {7}, sixtyX + "7_R", 1},
      {"cut counts characters", {sixtyE + "_L"}, sixtyE, "_L", {99}, sixtyE.substr(0, 120) + "99_L", 1},
      {"short base is not cut", {"Ab_L"}, "Ab", "_L", {1}, "Ab1_L", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int drawn = 0;
    EXPECT_EQ(UniqueName(Names(c.taken), c.base, c.suffix, Draws(c.draws, &drawn)), c.expected);
    EXPECT_EQ(drawn, c.drawn);
  }
}

TEST(UniqueNameTest, GivesUpWhenEveryDrawIsTaken) {
  AccessNames names = Names({"T_L"});
  for (int k = 1; k <= 99; ++k) names.Add("T" + std::to_string(k) + "_L");
  try {
    UniqueName(names, "T", "_L", SeededNumbers(1, "db", "T", "_L"));
    ADD_FAILURE() << "a name was returned";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kFaultInvalidCall);
  }
}

TEST(UniqueNameTest, SeededNumbersRepeatAndStayInRange) {
  auto a = SeededNumbers(3, "/d/app.mdb", "Orders", "_L");
  auto b = SeededNumbers(3, "/d/app.mdb", "Orders", "_L");
  auto other = SeededNumbers(4, "/d/app.mdb", "Orders", "_L");
  bool differs = false;
  for (int i = 0; i < 200; ++i) {
    const int k = a();
    EXPECT_EQ(k, b());
    EXPECT_GE(k, 1);
    EXPECT_LE(k, 99);
    differs |= k != other();
  }
  EXPECT_TRUE(differs);
}

TEST(LinkConnectTest, NoPasswordEverReachesTheLink) {
  struct Case {
    std::string connect, user, expected;
  } cases[] = {
      {"DSN=XANDOR;UID=SYSTEM;PWD=manager", "", "ODBC;DSN=XANDOR;UID=SYSTEM"},
      {"PWD=a;DSN=X;Password=b;", "", "ODBC;DSN=X"},
      {"Driver={Xandor; ODBC};Server=h; pwd = s ;Database=d", "", "ODBC;Driver={Xandor; ODBC};Server=h;Database=d"},
      {"DSN=X;PWD={se;cr=et};UID=u", "", "ODBC;DSN=X;UID=u"},
      {"XANDOR", "", "ODBC;DSN=XANDOR"},
      {"Driver={PostgreSQL Unicode};Server=h;Port=5433;Database=nw;UID=admin;PWD=x", "NWUSER",
       "ODBC;Driver={PostgreSQL Unicode};Server=h;Port=5433;Database=nw;UID=NWUSER"},
      {"Driver={PostgreSQL Unicode};Server=/run/pg;Database=nw", "Sales",
       "ODBC;Driver={PostgreSQL Unicode};Server=/run/pg;Database=nw;UID=Sales"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connect);
    EXPECT_EQ(LinkConnect(c.connect, c.user), c.expected);
  }
}

TEST(MappingQueryTest, TheExampleCharacterForCharacter) {
  EXPECT_EQ(MappingQuerySql("Orders_R", {{"OrderID", "ORDERID"}, {"Ship Date", "SHIP_DATE"}}),
            "SELECT [Orders_R].ORDERID As [OrderID],[Orders_R].SHIP_DATE As [Ship Date] From [Orders_R];");
  EXPECT_EQ(SourceTableName(ServerTarget::Xandor, "Sales", "orders"), "SALES.ORDERS");
}

TEST(MappingQueryTest, PostgreSqlSourceTablesAreNamedAsTheServerNamesThem) {
  struct Case {
    std::string owner, table, expected;
  } cases[] = {
      {"NWUSER", "ORDERS", "NWUSER.orders"},
      {"nwuser", "Order_Details", "nwuser.order_details"},
      {"NWUSER", "Order#", "NWUSER.Order#"},
      {"NWUSER", "SELECT", "NWUSER.SELECT"},
  };
  for (const auto& c : cases) EXPECT_EQ(SourceTableName(ServerTarget::PostgreSQL, c.owner, c.table), c.expected);
}

TEST(ScriptStringTest, EverythingButPlainAsciiIsEscaped) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"Orders", "\"Orders\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\u0022b\\u005Cc\""},
      {"</script>", "\"\\u003C/script\\u003E\""},
      {"line\nfeed\r\t", "\"line\\u000Afeed\\u000D\\u0009\""},
      {"caf\xC3\xA9", "\"caf\\u00E9\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\""},
      {"bad\xFF" "byte", "\"bad\\uFFFDbyte\""},
      {"cut\xC3", "\"cut\\uFFFD\""},
      {"over\xC0\xAF", "\"over\\uFFFD\\uFFFD\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptString(c.text), c.expected) << c.expected;
}

// ---- Plans of scanned sessions -------------------------------------------------

class Recorder : public StatusCallback {
 public:
  void Register(bool) override {}
  void StartStatus() override { calls.push_back("Start"); }
  void Title(const std::string& a, const std::string& b) override { calls.push_back("Title(" + a + "," + b + ")"); }
  void Status(int32_t r, int32_t i) override { calls.push_back(std::to_string(r) + "/" + std::to_string(i)); }
  void StopStatus() override { calls.push_back("Stop"); }
  bool CancelServer() override { return false; }
  std::vector<std::string> calls;
};

Field MakeField(const std::string& name, int32_t type, bool required = false) {
  Field f;
  f.Name = name;
  f.Type = type;
  f.Size = type == dbText ? 50 : 4;
  f.Required = required;
  return f;
}

Index MakeIndex(const std::string& name, std::vector<std::string> fields, bool primary, bool unique) {
  Index ix;
  ix.Name = name;
  ix.Primary = primary;
  ix.Unique = unique || primary;
  ix.Required = primary;
  for (auto& f : fields) ix.Fields.push_back({f, false});
  return ix;
}

TableDef MakeTable(const std::string& name, std::vector<Field> fields, std::vector<Index> indexes = {}) {
  TableDef t;
  t.Name = name;
  t.Fields = std::move(fields);
  t.Indexes = std::move(indexes);
  return t;
}

TableDef Attachment(const std::string& name, const std::string& source, const std::string& table) {
  TableDef t;
  t.Name = name;
  t.Attributes = dbAttachedTable;
  t.Connect = ";DATABASE=" + source;
  t.SourceTableName = table;
  t.RecordCount = -1;
  return t;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class QueryMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/querymap_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    server_.Initialize();
    ds_.CreateDS(dir_ + "/ds.mdb");
    ds_.OpenDS(dir_ + "/ds.mdb");
    session_ = ds_.NewSession();
    session_->SetAccessWorkspace(ws_);
    session_->CreateSession("S");
    session_->OpenSession("S");
    out_ = dir_ + "/scripts";
    fs::create_directories(out_);
  }
  void TearDown() override {
    if (server_.IsCallbackRegistered()) server_.UnregisterStatusCallback(&recorder_);
    session_.reset();
    ds_.CloseDS();
    fs::remove_all(dir_);
  }
  // A file on disk for the scan's sizes; its definitions live in memory.
  std::string File(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << std::string(4096, 'x');
    return path;
  }
  void Exec(const std::string& sql) { ds_.Database()->Execute(sql, dao::dbFailOnError); }
  std::string One(const std::string& sql) {
    auto rs = ds_.Database()->OpenRecordset(sql, dao::RecordsetType::Snapshot);
    return rs->Field(0).AsText();
  }
  QueryMapPlan Plan(const std::string& connect = "DSN=XANDOR;UID=SYSTEM;PWD=manager") {
    QueryMapInput in{*ds_.Database(), session_->SessionID(), ws_, session_->Target()};
    return DoQueryMap(in, connect, out_);
  }
  const DatabasePlan* Of(const QueryMapPlan& p, const std::string& path) {
    for (const auto& d : p.databases)
      if (d.path == path) return &d;
    return nullptr;
  }

  std::string dir_, out_;
  Server server_;
  DS ds_;
  MemoryWorkspace ws_;
  Recorder recorder_;
  std::unique_ptr<Session> session_;
};

TEST_F(QueryMapTest, OwnTablesAreRenamedLinkedAndMappedInTableOrder) {
  const std::string app = File("Sales App.mdb");
  MemoryAccessDatabase db(app);
  db.AddTable(MakeTable("Orders", {MakeField("OrderID", dbLong, true), MakeField("Ship Date", dbDate)},
                        {MakeIndex("PrimaryKey", {"OrderID"}, true, true)}));
  db.AddTable(MakeTable("Orders_L", {MakeField("Old", dbLong, true)}, {MakeIndex("PK", {"Old"}, true, true)}));
  db.AddTable(MakeTable("Notes", {MakeField("NoteID", dbLong, true)}, {MakeIndex("PK", {"NoteID"}, true, true)}));
  ws_.Add(db);
  session_->AddApplicationDatabase(app);
  session_->Scan();
  // The user keeps Notes in Access only; Orders_L is not converted at all.
  Exec("UPDATE tblTable SET AttachTableBackToAccess = FALSE WHERE TableName = 'Notes'");
  Exec("UPDATE tblTable SET CnvTableStruct = FALSE WHERE TableName = 'Orders_L'");

  const QueryMapPlan plan = Plan();
  ASSERT_EQ(plan.databases.size(), 1u);
  const DatabasePlan& d = plan.databases[0];
  EXPECT_EQ(d.path, app);
  EXPECT_EQ(d.script, "relink-Sales_App.js");
  ASSERT_EQ(d.rewrites.size(), 1u);
  const TableRewrite& r = d.rewrites[0];
  EXPECT_EQ(r.name, "Orders");
  EXPECT_FALSE(r.attached);
  EXPECT_TRUE(std::regex_match(r.localName, std::regex("Orders([1-9][0-9]?)_L"))) << r.localName;
  EXPECT_EQ(r.linkName, "Orders_R");
  EXPECT_EQ(r.connect, "ODBC;DSN=XANDOR;UID=SYSTEM");
  EXPECT_EQ(r.sourceTable, "SALES_APP.ORDERS");
  EXPECT_EQ(r.sql, "SELECT [Orders_R].OrderID As [OrderID],[Orders_R].Ship_Date As [Ship Date] From [Orders_R];");
  EXPECT_TRUE(r.warnings.empty());
  // The same session and files give the same names.
  EXPECT_EQ(Plan().databases[0].rewrites[0].localName, r.localName);
}

TEST_F(QueryMapTest, AttachedTablesAreRewrittenInTheirFirstClientOnly) {
  const std::string src = File("Source.mdb"), app = File("App.mdb"), app2 = File("App2.mdb");
  MemoryAccessDatabase ms(src);
  ms.AddTable(MakeTable("Items", {MakeField("K", dbLong, true), MakeField("Label", dbText)},
                        {MakeIndex("PrimaryKey", {"K"}, true, true)}));
  MemoryAccessDatabase ma(app);
  ma.AddTable(Attachment("MyItems", src, "Items"));
  ma.AddTable(MakeTable("MyItems_L", {MakeField("Z", dbLong, true)}, {MakeIndex("PK", {"Z"}, true, true)}));
  MemoryAccessDatabase mb(app2);
  mb.AddTable(Attachment("Items", src, "Items"));
  ws_.Add(ms);
  ws_.Add(ma);
  ws_.Add(mb);
  session_->AddApplicationDatabase(app);
  session_->AddApplicationDatabase(app2);
  session_->Scan();
  // The source file itself keeps its Access table.
  Exec("UPDATE tblTable SET AttachTableBackToAccess = FALSE WHERE TableName = 'Items'");
  Exec("UPDATE tblTable SET CnvTableStruct = FALSE WHERE TableName = 'MyItems_L'");

  const QueryMapPlan plan = Plan();
  ASSERT_EQ(plan.databases.size(), 1u);
  const DatabasePlan& d = plan.databases[0];
  EXPECT_EQ(d.path, app);
  ASSERT_EQ(d.rewrites.size(), 1u);
  const TableRewrite& r = d.rewrites[0];
  EXPECT_EQ(r.name, "MyItems");
  EXPECT_TRUE(r.attached);
  EXPECT_TRUE(std::regex_match(r.localName, std::regex("MyItems([1-9][0-9]?)_L"))) << r.localName;
  EXPECT_EQ(r.linkName, "MyItems_R");
  EXPECT_EQ(r.sourceTable, "SOURCE.ITEMS");
  EXPECT_EQ(r.sql, "SELECT [MyItems_R].K As [K],[MyItems_R].Label As [Label] From [MyItems_R];");
  // The second client is left as it was and named.
  ASSERT_EQ(plan.notes.size(), 1u);
  EXPECT_NE(plan.notes[0].find(app2), std::string::npos) << plan.notes[0];

  // With its flag set the source file is rewritten as well, after the client.
  Exec("UPDATE tblTable SET AttachTableBackToAccess = TRUE WHERE TableName = 'Items'");
  const QueryMapPlan both = Plan();
  ASSERT_EQ(both.databases.size(), 2u);
  EXPECT_EQ(both.databases[0].path, app);
  EXPECT_EQ(both.databases[1].path, src);
  EXPECT_EQ(both.databases[1].rewrites[0].name, "Items");
  EXPECT_EQ(both.databases[1].rewrites[0].localName, "Items_L");
  EXPECT_FALSE(both.databases[1].rewrites[0].attached);
}

TEST_F(QueryMapTest, KeysALinkedTableCannotUseAreWarnedAbout) {
  const std::string app = File("Keys.mdb");
  MemoryAccessDatabase db(app);
  db.AddTable(MakeTable("Plain", {MakeField("A", dbLong, true)}));
  db.AddTable(MakeTable("Floaty", {MakeField("F", dbDouble, true)}, {MakeIndex("PrimaryKey", {"F"}, true, true)}));
  db.AddTable(MakeTable("Loose", {MakeField("Code", dbText, false), MakeField("N", dbLong)},
                        {MakeIndex("ByCode", {"Code"}, false, true)}));
  db.AddTable(MakeTable("Good", {MakeField("Code", dbText, true)}, {MakeIndex("ByCode", {"Code"}, false, true)}));
  db.AddTable(MakeTable("Fine", {MakeField("ID", dbLong, true)}, {MakeIndex("PrimaryKey", {"ID"}, true, true)}));
  ws_.Add(db);
  session_->AddApplicationDatabase(app);
  session_->Scan();
  const QueryMapPlan plan = Plan();
  ASSERT_EQ(plan.databases.size(), 1u);
  std::map<std::string, std::vector<std::string>> warned;
  for (const auto& r : plan.databases[0].rewrites) warned[r.name] = r.warnings;
  ASSERT_EQ(warned.size(), 5u);
  auto says = [](const std::vector<std::string>& w, const std::string& text) {
    return w.size() == 1 && w[0].find(text) != std::string::npos;
  };
  EXPECT_TRUE(says(warned["Plain"], "no primary key or unique index")) << ::testing::PrintToString(warned["Plain"]);
  EXPECT_TRUE(says(warned["Floaty"], "floating-point column F")) << ::testing::PrintToString(warned["Floaty"]);
  EXPECT_TRUE(says(warned["Loose"], "column Code, which may be empty")) << ::testing::PrintToString(warned["Loose"]);
  EXPECT_TRUE(warned["Good"].empty());
  EXPECT_TRUE(warned["Fine"].empty());
  const std::string text = Read(out_ + "/relink-plan.txt");
  EXPECT_NE(text.find("warning: Plain has no primary key"), std::string::npos) << text;
}

// A table the Access layer makes of a complex column has nothing in Access
// to link; its parent is linked, warned that the column is not in the link.
TEST_F(QueryMapTest, TablesMadeOfComplexColumnsAreNotRelinked) {
  const std::string app = File("Complex.accdb");
  MemoryAccessDatabase db(app);
  TableDef items = MakeTable("Items", {MakeField("ID", dbLong, true)}, {MakeIndex("PrimaryKey", {"ID"}, true, true)});
  items.ComplexColumns = {{"Photos", ComplexKind::Attachment, "Items_Photos", ""},
                          {"Tags", ComplexKind::MultiValue, "", "its kind of values is not known here"}};
  db.AddTable(items);
  TableDef photos = MakeTable("Items_Photos", {MakeField("ID", dbLong, true), MakeField("FileName", dbText, true)},
                              {MakeIndex("PrimaryKey", {"ID", "FileName"}, true, true)});
  photos.Complex = ComplexKind::Attachment;
  photos.ComplexOf = "Items";
  photos.ComplexColumnName = "Photos";
  db.AddTable(photos);
  ws_.Add(db);
  session_->AddApplicationDatabase(app);
  session_->Scan();
  const QueryMapPlan plan = Plan();
  ASSERT_EQ(plan.databases.size(), 1u);
  ASSERT_EQ(plan.databases[0].rewrites.size(), 1u);
  const auto& r = plan.databases[0].rewrites[0];
  EXPECT_EQ(r.name, "Items");
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_NE(r.warnings[0].find("The column Photos of Items is not in the linked table: its values are in the "
                               "server table made of Items_Photos"),
            std::string::npos)
      << r.warnings[0];
  EXPECT_NE(r.warnings[1].find("The column Tags of Items is not in the linked table: it was left out"),
            std::string::npos)
      << r.warnings[1];
}

TEST_F(QueryMapTest, PostgreSqlLinksLogOnAsTheSchemaUser) {
  session_->CloseSession();
  session_->CreateSession("P", ServerTarget::PostgreSQL);
  session_->OpenSession("P");
  const std::string app = File("nw.mdb");
  MemoryAccessDatabase db(app);
  db.AddTable(MakeTable("Order Lines", {MakeField("LineID", dbLong, true)}, {MakeIndex("PK", {"LineID"}, true, true)}));
  ws_.Add(db);
  session_->AddApplicationDatabase(app);
  session_->Scan();
  const std::string owner = One("SELECT XandorUser FROM tblDatabase WHERE idSession = " +
                                std::to_string(session_->SessionID()));
  const std::string table = One("SELECT XandorTableName FROM tblTable WHERE idSession = " +
                                std::to_string(session_->SessionID()));
  ASSERT_EQ(table, "order_lines");
  const QueryMapPlan plan = Plan("Driver={PostgreSQL Unicode};Server=db.example;Port=5433;Database=apps;UID=admin;PWD=pw");
  ASSERT_EQ(plan.databases.size(), 1u);
  const TableRewrite& r = plan.databases[0].rewrites.at(0);
  EXPECT_EQ(r.connect, "ODBC;Driver={PostgreSQL Unicode};Server=db.example;Port=5433;Database=apps;UID=" + owner);
  EXPECT_EQ(r.sourceTable, owner + ".order_lines");
}

TEST_F(QueryMapTest, StatusIsTitledAndStoppedAlsoWhenTheFileNoLongerHoldsTheTable) {
  const std::string app = File("Gone.mdb");
  MemoryAccessDatabase db(app);
  db.AddTable(MakeTable("T", {MakeField("ID", dbLong, true)}, {MakeIndex("PK", {"ID"}, true, true)}));
  ws_.Add(db);
  session_->AddApplicationDatabase(app);
  session_->Scan();
  server_.RegisterStatusCallback(&recorder_);
  recorder_.calls.clear();
  Plan();
  const std::string title = "Title(" + NlsLoadString(789) + "," + NlsLoadString(728) + ")";
  EXPECT_THAT(recorder_.calls, ElementsAre("100/100", title, "0/0", "Stop"));

  // The table was renamed in the file since the scan: nothing is written.
  fs::remove(out_ + "/relink-Gone.js");
  fs::remove(out_ + "/relink-plan.txt");
  Exec("UPDATE tblTable SET TableName = 'Missing'");
  recorder_.calls.clear();
  try {
    Plan();
    ADD_FAILURE() << "a plan for a table the file does not hold";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), dao::kJetItemNotFound) << e.info().Description;
  }
  EXPECT_THAT(recorder_.calls, ElementsAre("100/100", title, "0/0", "Stop"));
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(QueryMapTest, ScriptsAreWrittenOnlyWhereThePlanIsComplete) {
  // A folder that is not there is refused before any decision is made.
  QueryMapInput in{*ds_.Database(), session_->SessionID(), ws_, session_->Target()};
  try {
    DoQueryMap(in, "DSN=X", dir_ + "/missing");
    ADD_FAILURE() << "a missing folder was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kFaultPathNotFound);
  }
  // A session with nothing to re-point still gets its plan saying so.
  EXPECT_TRUE(DoQueryMap(in, "DSN=X", out_).databases.empty());
  EXPECT_NE(Read(out_ + "/relink-plan.txt").find("No Access database has a table to re-point"), std::string::npos);
}

// ---- Real files --------------------------------------------------------------

const std::string kFixtures = DBSHIFT_FIXTURES_DIR;

// Copies of fixture files in a folder of the test's own; checks they are
// byte for byte as they were.
class FixtureCopies {
 public:
  FixtureCopies(const std::string& folder, std::vector<std::string> names) : folder_(folder) {
    for (auto& n : names) {
      fs::copy_file(kFixtures + "/" + n, folder + "/" + n);
      bytes_[n] = Read(folder + "/" + n);
    }
  }
  std::string Path(const std::string& n) const { return folder_ + "/" + n; }
  void ExpectUnchanged() const {
    for (const auto& [n, b] : bytes_) EXPECT_TRUE(Read(Path(n)) == b) << n << " was changed";
  }

 private:
  std::string folder_;
  std::map<std::string, std::string> bytes_;
};

class QueryMapFilesTest : public QueryMapTest {
 protected:
  void SetUp() override {
    if (!fs::exists(kFixtures + "/northwind.mdb")) GTEST_SKIP() << "no fixtures at " << kFixtures;
    QueryMapTest::SetUp();
    session_->SetAccessWorkspace(FileWorkspace());
  }
  QueryMapPlan FilePlan(const std::string& connect) {
    QueryMapInput in{*ds_.Database(), session_->SessionID(), FileWorkspace(), session_->Target()};
    return DoQueryMap(in, connect, out_);
  }
};

TEST_F(QueryMapFilesTest, NorthwindGetsOneScriptForItsTablesAndStaysUnchanged) {
  fs::create_directories(dir_ + "/files");
  FixtureCopies copies(dir_ + "/files", {"northwind.mdb"});
  session_->AddApplicationDatabase(copies.Path("northwind.mdb"));
  session_->Scan();
  const QueryMapPlan plan = FilePlan("DSN=XANDOR;UID=SYSTEM;PWD=manager");
  copies.ExpectUnchanged();
  ASSERT_EQ(plan.databases.size(), 1u);
  const DatabasePlan& d = plan.databases[0];
  EXPECT_EQ(d.script, "relink-northwind.js");
  std::vector<std::string> names;
  for (const auto& r : d.rewrites) {
    names.push_back(r.name);
    EXPECT_EQ(r.localName, r.name + "_L");
    EXPECT_EQ(r.linkName, r.name + "_R");
    EXPECT_EQ(r.connect, "ODBC;DSN=XANDOR;UID=SYSTEM");
    EXPECT_EQ(r.sourceTable.substr(0, 10), "NORTHWIND.");
  }
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Categories", "Customers", "Employees", "Order Details",
                                                     "Orders", "Products", "Shippers", "Suppliers"));
  for (const auto& r : d.rewrites) {
    if (r.name != "Order Details") continue;
    EXPECT_EQ(r.sourceTable, "NORTHWIND.ORDER_DETAILS");
    EXPECT_EQ(r.sql,
              "SELECT [Order Details_R].OrderID As [OrderID],[Order Details_R].ProductID As [ProductID],"
              "[Order Details_R].UnitPrice As [UnitPrice],[Order Details_R].Quantity As [Quantity],"
              "[Order Details_R].Discount As [Discount] From [Order Details_R];");
  }
  const std::string script = Read(out_ + "/relink-northwind.js");
  EXPECT_EQ(script.find("manager"), std::string::npos);
  EXPECT_EQ(script.find("__RELINK_PLAN__"), std::string::npos);
  const std::string text = Read(out_ + "/relink-plan.txt");
  EXPECT_NE(text.find("cscript //nologo relink-northwind.js"), std::string::npos) << text;
  EXPECT_EQ(text.find("manager"), std::string::npos);
}

// After a build on the fake server every link names a table the server
// holds, and every mapped column is one of that table's columns.
TEST_F(QueryMapFilesTest, NorthwindBuiltOnTheFakeServerIsLinkedToItsTables) {
  fs::create_directories(dir_ + "/files");
  FixtureCopies copies(dir_ + "/files", {"northwind.mdb"});
  session_->AddApplicationDatabase(copies.Path("northwind.mdb"));
  session_->Scan();
  session_->GenerateDDLScripts();
  mover::Options() = mover::RunOptions{};
  testing::FakeServer fake;
  fake.AddAccount("SYSTEM", "manager");
  session_->BuildSchemaAndMoveDataToServer("XANDOR", "SYSTEM", "manager");
  session_->BuildAccessQueryMap("DSN=XANDOR;UID=SYSTEM;PWD=manager", out_);
  ASSERT_TRUE(fs::exists(out_ + "/relink-northwind.js"));

  const QueryMapPlan plan = FilePlan("DSN=XANDOR;UID=SYSTEM;PWD=manager");
  copies.ExpectUnchanged();
  ASSERT_EQ(plan.databases.size(), 1u);
  ASSERT_EQ(plan.databases[0].rewrites.size(), 8u);
  for (const auto& r : plan.databases[0].rewrites) {
    SCOPED_TRACE(r.name);
    const size_t dot = r.sourceTable.find('.');
    ASSERT_NE(dot, std::string::npos);
    const auto* table = fake.FindTable(r.sourceTable.substr(0, dot), r.sourceTable.substr(dot + 1));
    ASSERT_NE(table, nullptr) << r.sourceTable;
    const std::string prefix = "[" + r.linkName + "].";
    size_t mapped = 0;
    for (size_t at = r.sql.find(prefix); at != std::string::npos; at = r.sql.find(prefix, at + 1)) {
      const size_t start = at + prefix.size();
      const std::string column = r.sql.substr(start, r.sql.find(" As [", start) - start);
      const bool found = std::any_of(table->columns.begin(), table->columns.end(), [&](const auto& c) {
        return strcasecmp(c.name.c_str(), column.c_str()) == 0;
      });
      EXPECT_TRUE(found) << column;
      ++mapped;
    }
    EXPECT_EQ(mapped, table->columns.size());
  }
}

TEST_F(QueryMapFilesTest, TheLinkerPairIsRewrittenThroughItsAttachment) {
  if (!fs::exists(kFixtures + "/linkerTestV2007.accdb")) GTEST_SKIP() << "no linker fixture";
  fs::create_directories(dir_ + "/files");
  FixtureCopies copies(dir_ + "/files", {"linkerTestV2007.accdb", "linkeeTest.accdb"});
  session_->AddApplicationDatabase(copies.Path("linkerTestV2007.accdb"));
  session_->Scan();
  auto linker = OpenAccessDatabase(copies.Path("linkerTestV2007.accdb"), false, true);
  std::vector<std::string> attachments;
  for (const auto& t : linker->TableDefs())
    if ((t.Attributes & dbAttachedTable) && !(t.Attributes & dbAttachedODBC)) attachments.push_back(t.Name);
  linker.reset();
  ASSERT_FALSE(attachments.empty());

  const QueryMapPlan plan = FilePlan("DSN=XANDOR;UID=SYSTEM;PWD=pw");
  copies.ExpectUnchanged();
  const DatabasePlan* client = Of(plan, copies.Path("linkerTestV2007.accdb"));
  ASSERT_NE(client, nullptr);
  std::vector<std::string> attachedRewrites;
  for (const auto& r : client->rewrites) {
    EXPECT_EQ(r.connect, "ODBC;DSN=XANDOR;UID=SYSTEM");
    if (r.attached) attachedRewrites.push_back(r.name);
  }
  EXPECT_EQ(attachedRewrites, attachments);
  // The source file's own table goes in its own script.
  const DatabasePlan* source = Of(plan, copies.Path("linkeeTest.accdb"));
  ASSERT_NE(source, nullptr);
  for (const auto& r : source->rewrites) EXPECT_FALSE(r.attached) << r.name;
}

}  // namespace
}  // namespace dbshift::rewriter
