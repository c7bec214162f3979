/*
 * Checks the rules and the written output of DoQueryMap, which turns a scanned session into relink
 * scripts and a plan text. The first tests call single rules, such as names, connect strings and
 * script strings, with tables of inputs and expected results. The QueryMapTest fixture then builds
 * Access databases in memory, scans them into a repository, changes scan flags by SQL and compares
 * the returned plan with the files in the output folder. QueryMapFilesTest repeats this with
 * copies of real Access files and is skipped where the fixtures are absent. The order is the same
 * throughout: register the files, scan, adjust the repository, then plan, since the plan is made
 * from what the scan recorded.
 */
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
#include "platform/settings/Settings.h"
#include "diagnostics/ErrorRoutines.h"

namespace dbshift::rewriter {
namespace {

namespace fs = std::filesystem;
using namespace dao::access;
using ::testing::ElementsAre;

// ---- The rules ---------------------------------------------------------------

NumberSource Draws(std::deque<int> numbers, int* used = nullptr) {
  // The queue is shared and not held by the lambda itself: every copy of the returned function
  // then draws from the same numbers, and the lambda need not be mutable to pop them.
  auto left = std::make_shared<std::deque<int>>(std::move(numbers));
  return [left, used] {
    // Running dry is an error, so a case that draws more often than its list allows fails here and
    // does not go on with invented numbers.
    if (left->empty()) throw std::runtime_error("more numbers drawn than the case gives");
    if (used) ++*used;
    const int k = left->front();
    left->pop_front();
    return k;
  };
}

// Builds the set of names already in use in one Access file, the form in which UniqueName looks
// for clashes.
AccessNames Names(const std::vector<std::string>& names) {
  AccessNames out;
  for (const auto& n : names) out.Add(n);
  return out;
}

// The number goes between base and suffix: with Orders_L taken, a draw of 57 gives Orders57_L, and
// if that is taken too, the next draw of 3 gives Orders3_L. The number replaces the earlier one
// and is not added to it. Names clash without regard to letter case, and a free name is returned
// without drawing at all.
TEST(UniqueNameTest, TakenNamesGetANumberBeforeTheSuffix) {
  // With "  tail" added the base has 64 characters. The first 60 are the 58 x and two spaces, the
  // spaces are trimmed, and the draw of 7 gives 58 x followed by 7_R.
  const std::string sixtyX(58, 'x');
  std::string sixtyE;
  // 61 characters make 122 bytes. A cut to 60 characters must leave 120 bytes, which is what
  // substr(0, 120) expects; a cut at 60 bytes would leave only 30 letters.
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
    // The number of draws matters as well as the name: a draw made for a free name, or one too
    // many after a clash, would pass the check on the name alone.
    EXPECT_EQ(drawn, c.drawn);
  }
}

// With T_L and all of T1_L to T99_L taken, no number in the range of SeededNumbers can give a free
// name. UniqueName must then stop with kFaultInvalidCall; a loop that waited for a free draw would
// hang here.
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

// The same four arguments must give the same sequence, because a second plan of the same session
// has to arrive at the same table names. The third source differs from the others only in its
// first argument, 4 instead of 3.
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
    // The |= operator does not short-circuit, so the other source advances on every round and the
    // two sequences stay in step. One difference in 200 draws is enough, as single draws may well
    // agree.
    differs |= k != other();
  }
  EXPECT_TRUE(differs);
}

// Password attributes are dropped under both spellings, PWD and Password, in any letter case and
// with spaces around them. A value in braces counts as one piece: PWD={se;cr=et} goes as a whole,
// and Driver={Xandor; ODBC} is not split at its semicolon. A text without any attribute is taken
// as a DSN. A given user replaces the UID of the connect string, or is added at the end where
// there was none.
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

// The link is put together anew from the address and is not an edited copy of the build's string:
// Servername becomes Server, CommLog is dropped and SSLmode is kept. A missing port becomes 5432,
// values holding a semicolon are put in braces, as in UID={odd;name=x}, and UseDeclareFetch=1
// appears only for a large table.
TEST(LinkRulesTest, PostgreSqlLinksCarryTheDriverSettingsAccessNeeds) {
  struct Case {
    std::string connect, host, port, driver, account;
    bool large;
    std::string expected;
  } cases[] = {
      {"Driver={PostgreSQL Unicode};Servername=db.example;Port=5433;Database=nw;CommLog=0", "", "", "PostgreSQL Unicode(x64)",
       "nwuser", false,
       "ODBC;Driver={PostgreSQL Unicode(x64)};Server=db.example;Port=5433;Database=nw;UID=nwuser;BoolsAsChar=0;"
       "TrueIsMinus1=1;RowVersioning=1"},
      {"Driver={PostgreSQL Unicode};Server=/tmp/sock;Port=5432;Database={my;db};SSLmode=require", "apps.example", "6543",
       "PostgreSQL ANSI", "clerk", true,
       "ODBC;Driver={PostgreSQL ANSI};Server=apps.example;Port=6543;Database={my;db};UID=clerk;SSLmode=require;"
       "BoolsAsChar=0;TrueIsMinus1=1;RowVersioning=1;UseDeclareFetch=1"},
      {"Driver={PostgreSQL Unicode};Servername=h", "", "", "D", "odd;name=x", false,
       "ODBC;Driver={D};Server=h;Port=5432;UID={odd;name=x};BoolsAsChar=0;TrueIsMinus1=1;RowVersioning=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connect);
    // The address is read from the build's connect string first, then host and port are replaced
    // one by one where the case gives them. An empty field therefore means "as the build had it":
    // the first case keeps port 5433, the second changes 5432 to 6543.
    PgLinkAddress a = PgAddressOf(c.connect);
    if (!c.host.empty()) a.host = c.host;
    if (!c.port.empty()) a.port = c.port;
    EXPECT_EQ(PgLinkConnect(a, c.driver, c.account, c.large), c.expected);
  }
}

TEST(LinkRulesTest, OnlyThisMachineReachesLocalAddresses) {
  for (const char* local : {"", "/tmp/pg", "/var/run/postgresql", "localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3",
                            "::1", "[::1]", "@abstract"})
    EXPECT_TRUE(IsLocalHost(local)) << local;
  for (const char* remote : {"db.example.org", "10.0.0.5", "192.168.1.20", "localhostess.example", "fe80::1"})
    EXPECT_FALSE(IsLocalHost(remote)) << remote;
}

// The application's address as a person types it: HOST or HOST:PORT, and
// nothing that could add an attribute to a link or name a socket folder.
TEST(LinkRulesTest, TheApplicationsServerIsHostOrHostAndPort) {
  // For a refused text, host and port stay empty here and are not compared. An address with
  // several colons and no brackets, such as fe80::1, is all host; a port after an IPv6 address
  // needs the brackets, and these are not part of the host returned.
  struct Case {
    const char* typed;
    bool ok;
    const char* host;
    const char* port;
  };
  for (const Case& c : std::vector<Case>{{"db.example.org", true, "db.example.org", ""},
                                         {"db.example.org:6543", true, "db.example.org", "6543"},
                                         {"10.0.0.5:5432", true, "10.0.0.5", "5432"},
                                         {"[2001:db8::5]:5433", true, "2001:db8::5", "5433"},
                                         {"[::1]", true, "::1", ""},
                                         {"fe80::1", true, "fe80::1", ""},
                                         {"localhost", true, "localhost", ""},
                                         {"", false, "", ""},
                                         {"db:", false, "", ""},
                                         {":5432", false, "", ""},
                                         {"db:54x2", false, "", ""},
                                         {"db:123456", false, "", ""},
                                         {"/run/postgresql", false, "", ""},
                                         {"db;UID=postgres", false, "", ""},
                                         {"db}x", false, "", ""},
                                         {"db x", false, "", ""},
                                         {"[::1", false, "", ""}}) {
    std::string host, port;
    EXPECT_EQ(SplitAppServer(c.typed, host, port), c.ok) << c.typed;
    // What SplitAppServer leaves in host and port after a refusal is not part of the rule, so the
    // comparison ends here for such a case.
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.typed;
    EXPECT_EQ(port, c.port) << c.typed;
  }
}

// The suffix takes two of the 64 characters, which leaves 62 for the base: a base of 62 stays as
// it is, one of 63 loses a character. In the fifth case the cut to 62 ends on the space, and
// trimming it leaves 61.
TEST(LinkRulesTest, NamesAreCutToFitJetsSixtyFourCharacters) {
  const std::string s62(62, 'n'), s63(63, 'n'), s64(64, 'n');
  std::string e64;
  // As above, characters are counted and not bytes: 62 letters of two bytes each are the 124 bytes
  // expected, and a cut by bytes could split a letter.
  for (int i = 0; i < 64; ++i) e64 += "\xC3\xA9";  // é: 64 characters, 128 bytes
  struct Case {
    std::string base, suffix, expected;
  } cases[] = {
      {"Orders", "_L", "Orders"},
      {s62, "_L", s62},
      {s63, "_L", s62},
      {s64, "_R", s62},
      {std::string(61, 'n') + " x", "_L", std::string(61, 'n')},  // cut, then trimmed
      {e64, "_L", e64.substr(0, 124)},
  };
  for (const auto& c : cases) EXPECT_EQ(FittedBase(c.base, c.suffix), c.expected) << c.base.size();
}

// Each pair holds the Access column name first and the server's column second. The query selects
// the second and names it as the first, so forms and queries written against Orders still find
// [Ship Date] although the link offers SHIP_DATE.
TEST(MappingQueryTest, TheExampleCharacterForCharacter) {
  EXPECT_EQ(MappingQuerySql("Orders_R", {{"OrderID", "ORDERID"}, {"Ship Date", "SHIP_DATE"}}),
            "SELECT [Orders_R].[ORDERID] As [OrderID],[Orders_R].[SHIP_DATE] As [Ship Date] From [Orders_R];");
  // For this target, owner and table are both put in capitals, unlike the PostgreSQL names in the
  // next test.
  EXPECT_EQ(SourceTableName(ServerTarget::Xandor, "Sales", "orders"), "SALES.ORDERS");
}

// PostgreSQL folds unquoted names to lower case, so a plain ORDERS is the server's orders. Order#
// and SELECT can only be names when quoted, and quoted names keep their letters, so these two come
// through unchanged. The owner is passed on as given.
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
  // Each callback leaves one line of text in the order it came, so a test can compare a whole run
  // with a single list, including calls that should not have been made.
  void StartStatus() override { calls.push_back("Start"); }
  void Title(const std::string& a, const std::string& b) override { calls.push_back("Title(" + a + "," + b + ")"); }
  void Status(int32_t r, int32_t i) override { calls.push_back(std::to_string(r) + "/" + std::to_string(i)); }
  void StopStatus() override { calls.push_back("Stop"); }
  // Answering false lets every run go on to its end; the recorder only listens.
  bool CancelServer() override { return false; }
  std::vector<std::string> calls;
};

// The size is 50 for text and 4 for any other type. Required is false unless stated, which matters
// to the key warnings: a unique index over such a column may hold Nulls.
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
  // A primary index is unique and required whatever the caller passes for unique. A unique index
  // that is not primary stays without Required, so whether its columns may be empty depends on the
  // fields alone.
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

// Describes a table that lives in another Access file: Connect names that file and SourceTableName
// the table in it, which may be called differently there. The definition has no fields of its own,
// and RecordCount is -1, as DAO reports it for attached tables.
TableDef Attachment(const std::string& name, const std::string& source, const std::string& table) {
  TableDef t;
  t.Name = name;
  t.Attributes = dbAttachedTable;
  t.Connect = ";DATABASE=" + source;
  t.SourceTableName = table;
  t.RecordCount = -1;
  return t;
}

// Reads in binary mode, so that FixtureCopies can compare files byte for byte. A file that cannot
// be opened gives an empty string.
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
    // mkdtemp writes the finished name into its argument, so the template must be an array that
    // can be changed and not a string literal.
    dir_ = mkdtemp(tmpl);
    // Points the configuration folder into the test's own folder before the server starts, so that
    // settings kept there are neither read from nor written to those of the person running the
    // tests.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    server_.Initialize();
    ds_.CreateDS(dir_ + "/ds.mdb");
    ds_.OpenDS(dir_ + "/ds.mdb");
    session_ = ds_.NewSession();
    // The session looks for Access files in this workspace. A test therefore adds its databases to
    // ws_ under the same path it registers with the session, and does so before the scan.
    session_->SetAccessWorkspace(ws_);
    session_->CreateSession("S");
    session_->OpenSession("S");
    out_ = dir_ + "/scripts";
    fs::create_directories(out_);
  }
  void TearDown() override {
    // Only a test that watches the status registers the recorder. It must be taken off here
    // because recorder_ is declared after server_ and so destroyed before it, which would leave
    // the server with a dangling pointer.
    if (server_.IsCallbackRegistered()) server_.UnregisterStatusCallback(&recorder_);
    // The session goes first, as it works on the store that CloseDS closes next; the folder that
    // holds the store's file is removed last.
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
  // Returns the first column of the first row as text. The tests use it to ask the repository for
  // names the scan chose, so that they need not repeat the naming rules.
  std::string One(const std::string& sql) {
    auto rs = ds_.Database()->OpenRecordset(sql, dao::RecordsetType::Snapshot);
    return rs->Field(0).AsText();
  }
  // Calls DoQueryMap directly and not through Session.BuildAccessQueryMap, so the plan can be
  // examined and an Error arrives as it was thrown. The application options are left at their
  // defaults.
  QueryMapPlan Plan(const std::string& connect = "DSN=XANDOR;UID=SYSTEM;PWD=manager") {
    QueryMapInput in{*ds_.Database(), session_->SessionID(), ws_, session_->Target()};
    return DoQueryMap(in, connect, out_);
  }
  // Returns a pointer into the plan passed in, or null when no database has that path. The plan
  // must outlive the pointer, so pass a named plan and not a temporary one.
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

// Orders_L is in the file before the plan is made, so the copy of Orders cannot have that name and
// gets a number. Notes and Orders_L have their flags cleared after the scan, each a different one,
// and either flag alone keeps a table out of the rewrites.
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
  // The blank in the file name becomes an underscore in the script's name, so the command line
  // that runs it needs no quotes.
  EXPECT_EQ(d.script, "relink-Sales_App.js");
  ASSERT_EQ(d.rewrites.size(), 1u);
  const TableRewrite& r = d.rewrites[0];
  EXPECT_EQ(r.name, "Orders");
  EXPECT_FALSE(r.attached);
  // The number comes from a seed that includes the file's path, and the test's folder has a new
  // name each time. The pattern therefore accepts any number from 1 to 99, but insists that there
  // is one.
  EXPECT_TRUE(std::regex_match(r.localName, std::regex("Orders([1-9][0-9]?)_L"))) << r.localName;
  EXPECT_EQ(r.linkName, "Orders_R");
  EXPECT_EQ(r.connect, "ODBC;DSN=XANDOR;UID=SYSTEM");
  EXPECT_EQ(r.sourceTable, "SALES_APP.ORDERS");
  EXPECT_EQ(r.sql, "SELECT [Orders_R].[OrderID] As [OrderID],[Orders_R].[Ship_Date] As [Ship Date] From [Orders_R];");
  EXPECT_TRUE(r.warnings.empty());
  // The same session and files give the same names.
  EXPECT_EQ(Plan().databases[0].rewrites[0].localName, r.localName);
}

// One source table is attached by two clients under different names. The first client, in the
// order they were added, gets the rewrite under its own name MyItems, while the second only earns
// a note. The link still leads to the server table made from the source, SOURCE.ITEMS.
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
  // Only the two clients are registered. The scan reaches Source.mdb through their attachments,
  // which is why tblTable has a row for Items to update below.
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
  EXPECT_EQ(r.sql, "SELECT [MyItems_R].[K] As [K],[MyItems_R].[Label] As [Label] From [MyItems_R];");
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
  // Names are checked file by file: nothing in the source file is called Items_L, so the name is
  // used without a number, while the client had to avoid its own MyItems_L.
  EXPECT_EQ(both.databases[1].rewrites[0].localName, "Items_L");
  EXPECT_FALSE(both.databases[1].rewrites[0].attached);
}

// Access needs a unique key to tell the rows of a linked table apart. Plain has none, Floaty's is
// a floating-point column, whose values may not compare equal after the round trip, and Loose's
// unique column may be empty. Good shows that a unique index over a required column will do
// without a primary key.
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
  // Asks for exactly one warning, so a table that is warned about twice fails as well as one with
  // the wrong text.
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
  // Photos has a table of its own to point to, while Tags has an empty table name and a reason
  // instead. The two lead to the two different wordings of the warning checked below.
  items.ComplexColumns = {{"Photos", ComplexKind::Attachment, "Items_Photos", ""},
                          {"Tags", ComplexKind::MultiValue, "", "its kind of values is not known here"}};
  db.AddTable(items);
  TableDef photos = MakeTable("Items_Photos", {MakeField("ID", dbLong, true), MakeField("FileName", dbText, true)},
                              {MakeIndex("PrimaryKey", {"ID", "FileName"}, true, true)});
  // These three fields mark the table as made from the Photos column of Items. Without them it
  // would look like an ordinary table of the file and would be planned for a link.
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
  // SetUp opened a session for the default target. The target is chosen when a session is created,
  // so this test closes that one and opens its own before anything is scanned.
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
  // The build's admin login and its password do not come through: the link logs on as the owner
  // recorded for the database, and the driver is named as PostgreSQL Unicode(x64) instead of the
  // build's name.
  EXPECT_EQ(r.connect, "ODBC;Driver={PostgreSQL Unicode(x64)};Server=db.example;Port=5433;Database=apps;UID=" + owner +
                           ";BoolsAsChar=0;TrueIsMinus1=1;RowVersioning=1");
  EXPECT_EQ(r.sourceTable, owner + ".order_lines");
}

// The login and address the application uses, the settings psqlODBC needs
// for Access, and what the plan tells about them; a socket folder the
// build used is refused for the links.
TEST_F(QueryMapTest, PostgreSqlLinksUseTheApplicationsLoginAndAReachableAddress) {
  session_->CloseSession();
  session_->CreateSession("P", ServerTarget::PostgreSQL);
  session_->OpenSession("P");
  const std::string app = File("shop.mdb");
  MemoryAccessDatabase db(app);
  db.AddTable(MakeTable("Orders", {MakeField("OrderID", dbLong, true)}, {MakeIndex("PK", {"OrderID"}, true, true)}));
  db.AddTable(MakeTable("Phones", {MakeField("ID", dbLong, true), MakeField("Phone#", dbText)},
                        {MakeIndex("PK", {"ID"}, true, true)}));
  ws_.Add(db);
  session_->AddApplicationDatabase(app);
  session_->Scan();
  // The row count is raised in the repository, with no rows in the file, to make Orders a large
  // table. Its link then gets UseDeclareFetch=1, and Phones shows the same settings without it.
  Exec("UPDATE tblTable SET NumberOfRows = 20000 WHERE TableName = 'Orders'");
  const std::string owner = One("SELECT XandorUser FROM tblDatabase WHERE idSession = " +
                                std::to_string(session_->SessionID()));
  const std::string build = "Driver={PostgreSQL Unicode};Servername=/tmp/sock;Port=5432;Database=shop;UID=admin;PWD=pw";
  auto plan = [&](AppOptions app) {
    QueryMapInput in{*ds_.Database(), session_->SessionID(), ws_, session_->Target(), std::move(app)};
    return DoQueryMap(in, build, out_);
  };
  try {
    plan({});
    ADD_FAILURE() << "links to a socket folder were planned";
  } catch (const Error& e) {
    EXPECT_EQ(MessageOf(e.number()), 768);
    EXPECT_NE(e.info().Description.find("/tmp/sock, which is a socket folder"), std::string::npos)
        << e.info().Description;
  }
  // The refusal comes before any file is written, so the folder holds neither a plan nor a script.
  EXPECT_TRUE(fs::is_empty(out_));
  // Where the front end cannot ask (the wizard), the plan is written and says so.
  AppOptions wizard;
  // allowLocal turns the refusal into a note. Session.BuildAccessQueryMap sets the same option in
  // its version without application options.
  wizard.allowLocal = true;
  const QueryMapPlan kept = plan(wizard);
  ASSERT_EQ(kept.notes.size(), 1u);
  EXPECT_NE(kept.notes[0].find("The links reach the server at /tmp/sock, as the build did: only this machine"),
            std::string::npos)
      << kept.notes[0];
  EXPECT_NE(Read(out_ + "/relink-plan.txt").find(kept.notes[0]), std::string::npos);

  AppOptions clerk;
  clerk.account = "clerk";
  // Host and port both replace those of the build, while the database name shop is still taken
  // from the build's connect string.
  clerk.server = "db.example:6543";
  const QueryMapPlan p = plan(clerk);
  ASSERT_EQ(p.databases.size(), 1u);
  const DatabasePlan& d = p.databases[0];
  // The pointers lead into p's rewrites, which stay in place while p lives.
  std::map<std::string, const TableRewrite*> by;
  for (const auto& r : d.rewrites) by[r.name] = &r;
  ASSERT_EQ(by.size(), 2u);
  const std::string settings = ";BoolsAsChar=0;TrueIsMinus1=1;RowVersioning=1";
  EXPECT_EQ(by["Orders"]->connect, "ODBC;Driver={PostgreSQL Unicode(x64)};Server=db.example;Port=6543;Database=shop;"
                                   "UID=clerk" + settings + ";UseDeclareFetch=1");
  EXPECT_EQ(by["Phones"]->connect,
            "ODBC;Driver={PostgreSQL Unicode(x64)};Server=db.example;Port=6543;Database=shop;UID=clerk" + settings);
  const std::string phone = One("SELECT XandorColumnName FROM tblColumn WHERE ColumnName = 'Phone#' AND idSession = " +
                                std::to_string(session_->SessionID()));
  EXPECT_EQ(by["Phones"]->sql, "SELECT [Phones_R].[id] As [ID],[Phones_R].[" + phone + "] As [Phone#] From [Phones_R];");
  EXPECT_EQ(d.login.account, "clerk");
  EXPECT_EQ(d.login.address, "db.example:6543/shop");
  const std::string text = Read(out_ + "/relink-plan.txt");
  EXPECT_NE(text.find("the application logs on as clerk to db.example:6543/shop through the ODBC driver "
                      "PostgreSQL Unicode(x64)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("GRANT USAGE ON SCHEMA \"" + owner + "\" TO \"clerk\";"), std::string::npos) << text;
  // Neither the build's password nor its socket folder may appear in what is written, as these
  // files go along with the application.
  for (const std::string& file : {std::string("relink-plan.txt"), std::string("relink-shop.js")}) {
    const std::string written = Read(out_ + "/" + file);
    EXPECT_EQ(written.find("pw"), std::string::npos) << file;
    EXPECT_EQ(written.find("/tmp/sock"), std::string::npos) << file;
  }

  // Asked for on purpose, this machine is linked; the schema user is told
  // how its password is set.
  AppOptions local;
  // A local address that is typed in needs no allowLocal. It gives no port, so the build's 5432 is
  // used, as the connect string below shows.
  local.server = "localhost";
  local.setPasswordCommand = "dbshift session password P --server S --password-file FILE";
  const QueryMapPlan l = plan(local);
  // 66 is the length of the expected text, which stops at the first letter of Database, so only
  // driver, server and port are compared.
  EXPECT_EQ(l.databases.at(0).rewrites.at(0).connect.substr(0, 66),
            "ODBC;Driver={PostgreSQL Unicode(x64)};Server=localhost;Port=5432;D");
  EXPECT_NE(Read(out_ + "/relink-plan.txt").find("the schema user " + owner + " has a password only dbshift knows "
                                                 "until you set it: dbshift session password P --server S"),
            std::string::npos);

  // A session deleted after the run (the wizard's) takes the password with
  // it: only an administrator can give the schema user one.
  AppOptions gone;
  gone.server = "db.example:6543";
  gone.sessionKept = false;
  const QueryMapPlan g = plan(gone);
  ASSERT_EQ(g.databases.size(), 1u);
  const std::vector<std::string> expected{
      "the schema user " + owner + " has a random password that nobody was told; give it one as a server "
      "administrator, in psql:",
      "  \\password \"" + owner + "\""};
  // The second line is a psql command and holds the schema user in double quotes, which keeps the
  // letters of the name as they are. It is an entry of its own so that it can be copied whole.
  EXPECT_EQ(g.databases[0].login.setPassword, expected);
  const std::string goneText = Read(out_ + "/relink-plan.txt");
  EXPECT_NE(goneText.find("  " + expected[1] + "\n"), std::string::npos) << goneText;
  EXPECT_EQ(goneText.find("dbshift session password"), std::string::npos) << goneText;
  // The front ends' summary lines, from the same login.
  const std::vector<std::string> lines = AppLoginLines(app, "relink-shop.js", g.databases[0].login);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], app + ": relink-shop.js logs on as " + owner + " to db.example:6543/shop through "
                      "PostgreSQL Unicode(x64)");
  EXPECT_EQ(lines[2], expected[1]);

  // With the SchemaUserPassword setting, that is the password, on either road.
  settings::WriteValue("SchemaUserPassword", "Set-By-Admin-1");
  // The setting outranks both earlier answers: the command is passed in either round, yet no
  // advice to set a password appears, whether the session is kept or not. The password itself must
  // stay out of the plan text; only the name of the setting is told.
  for (bool kept : {true, false}) {
    AppOptions set;
    set.server = "db.example:6543";
    set.sessionKept = kept;
    set.setPasswordCommand = "dbshift session password P --server S --password-file FILE";
    const QueryMapPlan withSetting = plan(set);
    EXPECT_EQ(withSetting.databases.at(0).login.setPassword,
              std::vector<std::string>{"the schema user " + owner +
                                       " logs on with the password of the SchemaUserPassword setting"});
    const std::string settingText = Read(out_ + "/relink-plan.txt");
    EXPECT_EQ(settingText.find("Set-By-Admin-1"), std::string::npos);
    EXPECT_EQ(settingText.find("dbshift session password"), std::string::npos) << settingText;
  }
  settings::WriteValue("SchemaUserPassword", "");
}

// Jet takes names of up to 64 characters: a table name that long keeps
// its name for the query and gets shorter ones for the copy and the link.
TEST_F(QueryMapTest, ATableNameOfSixtyFourCharactersGetsNamesJetTakes) {
  const std::string long64 = "Quarterly revenue by region and product lines for the sales team";
  ASSERT_EQ(long64.size(), 64u);
  const std::string app = File("long.mdb");
  MemoryAccessDatabase db(app);
  db.AddTable(MakeTable(long64, {MakeField("ID", dbLong, true)}, {MakeIndex("PK", {"ID"}, true, true)}));
  ws_.Add(db);
  session_->AddApplicationDatabase(app);
  session_->Scan();
  const QueryMapPlan plan = Plan();
  const TableRewrite& r = plan.databases.at(0).rewrites.at(0);
  EXPECT_EQ(r.name, long64);
  // The 62 characters kept end in "sales te", so there is no space to trim, and the suffix brings
  // the name to exactly 64.
  EXPECT_EQ(r.localName, long64.substr(0, 62) + "_L");
  EXPECT_EQ(r.linkName, long64.substr(0, 62) + "_R");
}

TEST_F(QueryMapTest, StatusIsTitledAndStoppedAlsoWhenTheFileNoLongerHoldsTheTable) {
  const std::string app = File("Gone.mdb");
  MemoryAccessDatabase db(app);
  db.AddTable(MakeTable("T", {MakeField("ID", dbLong, true)}, {MakeIndex("PK", {"ID"}, true, true)}));
  ws_.Add(db);
  session_->AddApplicationDatabase(app);
  session_->Scan();
  server_.RegisterStatusCallback(&recorder_);
  // Registration comes after the scan, so the scan's own calls are not in the list. Clearing it
  // also drops anything that registering may have recorded.
  recorder_.calls.clear();
  Plan();
  const std::string title = "Title(" + NlsLoadString(789) + "," + NlsLoadString(728) + ")";
  // ElementsAre compares the whole list. The same one is expected after the failure below, which
  // shows that the status is stopped on the way out of an error too.
  EXPECT_THAT(recorder_.calls, ElementsAre("100/100", title, "0/0", "Stop"));

  // The table was renamed in the file since the scan: nothing is written.
  fs::remove(out_ + "/relink-Gone.js");
  fs::remove(out_ + "/relink-plan.txt");
  // The mismatch is made from the other side: the repository now asks for Missing while the file
  // still holds T. To the plan this is the same as a table renamed in Access.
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
  // The bytes are read right after copying, before any test opens the file, so they show its state
  // before the scan. The folder must exist already, as copy_file does not create it.
  FixtureCopies(const std::string& folder, std::vector<std::string> names) : folder_(folder) {
    for (auto& n : names) {
      fs::copy_file(kFixtures + "/" + n, folder + "/" + n);
      bytes_[n] = Read(folder + "/" + n);
    }
  }
  std::string Path(const std::string& n) const { return folder_ + "/" + n; }
  void ExpectUnchanged() const {
    // Compares inside EXPECT_TRUE because EXPECT_EQ would print both files, which are binary and
    // large, when they differ.
    for (const auto& [n, b] : bytes_) EXPECT_TRUE(Read(Path(n)) == b) << n << " was changed";
  }

 private:
  std::string folder_;
  std::map<std::string, std::string> bytes_;
};

class QueryMapFilesTest : public QueryMapTest {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp, so no folder, store or session exists. GoogleTest
    // still calls TearDown then, with session_ null and dir_ empty.
    if (!fs::exists(kFixtures + "/northwind.mdb")) GTEST_SKIP() << "no fixtures at " << kFixtures;
    QueryMapTest::SetUp();
    // Replaces the memory workspace that the base SetUp gave the session, so the scan opens the
    // files on disk. FilePlan passes the same kind of workspace, as the plan reads the files
    // again.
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
    // No name in Northwind ends in _L or _R already, so every table gets the plain suffixes and
    // the exact names can be expected here.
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
              "SELECT [Order Details_R].[OrderID] As [OrderID],[Order Details_R].[ProductID] As [ProductID],"
              "[Order Details_R].[UnitPrice] As [UnitPrice],[Order Details_R].[Quantity] As [Quantity],"
              "[Order Details_R].[Discount] As [Discount] From [Order Details_R];");
  }
  const std::string script = Read(out_ + "/relink-northwind.js");
  EXPECT_EQ(script.find("manager"), std::string::npos);
  // The placeholder stands in the script's template where the plan belongs; finding it in the
  // written file would mean that the plan was not put in.
  EXPECT_EQ(script.find("__RELINK_PLAN__"), std::string::npos);
  const std::string text = Read(out_ + "/relink-plan.txt");
  EXPECT_NE(text.find("cscript //nologo relink-northwind.js"), std::string::npos) << text;
  EXPECT_EQ(text.find("manager"), std::string::npos);
  EXPECT_NE(text.find("Readiness of the Access application, before anything is relinked:\n  Categories.Description "
                      "(write-conflicts, "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  query Sales by Year (runs-on-client, "), std::string::npos) << text;
}

// After a build on the fake server every link names a table the server
// holds, and every mapped column is one of that table's columns.
TEST_F(QueryMapFilesTest, NorthwindBuiltOnTheFakeServerIsLinkedToItsTables) {
  fs::create_directories(dir_ + "/files");
  FixtureCopies copies(dir_ + "/files", {"northwind.mdb"});
  session_->AddApplicationDatabase(copies.Path("northwind.mdb"));
  session_->Scan();
  // The order counts: the scan fills the repository, the DDL is generated from it, the build
  // creates the tables on the fake server, and only then are the links planned against what was
  // built.
  session_->GenerateDDLScripts();
  // The run options are reached through a function and shared by the whole program, so they are
  // set to their defaults to keep another test's choices out of this build.
  mover::Options() = mover::RunOptions{};
  // The fake server must exist, with this account, before the build logs on. It stays alive to the
  // end because the tables are looked up in it below.
  testing::FakeServer fake;
  fake.AddAccount("SYSTEM", "manager");
  session_->BuildSchemaAndMoveDataToServer("XANDOR", "SYSTEM", "manager");
  // This road returns no plan, so the test only checks that the script exists. The plan itself is
  // made again with FilePlan, which gives the same names for the same session and files.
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
    const std::string prefix = "[" + r.linkName + "].[";
    size_t mapped = 0;
    // Takes the server's column names back out of the query. For [Orders_R].[OrderID] As [OrderID]
    // the prefix is "[Orders_R].[", and the name runs from there to "] As [", which gives OrderID.
    // The search goes on one character further each time until the prefix is not found again.
    for (size_t at = r.sql.find(prefix); at != std::string::npos; at = r.sql.find(prefix, at + 1)) {
      const size_t start = at + prefix.size();
      const std::string column = r.sql.substr(start, r.sql.find("] As [", start) - start);
      const bool found = std::any_of(table->columns.begin(), table->columns.end(), [&](const auto& c) {
        // Letter case is ignored because the repository keeps the column's case while the server
        // may hold the name in capitals.
        return strcasecmp(c.name.c_str(), column.c_str()) == 0;
      });
      EXPECT_TRUE(found) << column;
      ++mapped;
    }
    // The loop shows that each mapped column exists on the server; equal counts add that no column
    // of the server's table was left out of the query.
    EXPECT_EQ(mapped, table->columns.size());
  }
}

// What Access will do differently on Northwind's links, read by hand:
// mdb-schema gives Memo/OLE columns in Categories (Description, Picture),
// Employees (Photo, Notes) and Suppliers (HomePage), a Single in Order
// Details (Discount), Currency in Order Details, Orders and Products; of
// the 22 saved queries (mdb-queries) only Quarterly Orders by Product
// (DatePart) and Sales by Year (Format) call what the server is not handed.
TEST_F(QueryMapFilesTest, NorthwindsReadinessIsTold) {
  fs::create_directories(dir_ + "/files");
  FixtureCopies copies(dir_ + "/files", {"northwind.mdb"});
  // The same two queries are expected for both targets, so they are kept apart and added to each
  // case's list of tables.
  const std::vector<std::string> queries = {"runs-on-client Quarterly Orders by Product DatePart",
                                            "runs-on-client Sales by Year Format"};
  struct Case {
    ServerTarget target;
    std::vector<std::string> tables;  // kind, table, column
  } cases[] = {
      {ServerTarget::Xandor,
       {"write-conflicts Categories Description", "write-conflicts Employees Photo",
        "write-conflicts Order Details Discount", "write-conflicts Suppliers HomePage"}},
      // numeric(19,4) for Currency; the links' row versioning spares the rest.
      {ServerTarget::PostgreSQL,
       {"number-as-text Order Details UnitPrice", "number-as-text Orders Freight", "number-as-text Products UnitPrice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ServerTargetName(c.target)));
    // Each target gets a session of its own over the same copy, since the findings depend on the
    // column types chosen for that target. A table with several such columns is listed once:
    // Employees appears with Photo, not with Notes.
    session_->CloseSession();
    const std::string name = std::string("R") + std::string(ServerTargetName(c.target));
    session_->CreateSession(name, c.target);
    session_->OpenSession(name);
    session_->AddApplicationDatabase(copies.Path("northwind.mdb"));
    session_->Scan();
    QueryMapInput in{*ds_.Database(), session_->SessionID(), FileWorkspace(), session_->Target()};
    std::vector<std::string> got;
    for (const auto& f : SessionReadiness(in)) {
      EXPECT_EQ(f.database, copies.Path("northwind.mdb"));
      // A finding is about a query or a table, so whichever is set is named. For a query the
      // column field holds the function it calls, as in "runs-on-client Sales by Year Format".
      got.push_back(std::string(ReadinessKindName(f.kind)) + " " + (f.query.empty() ? f.table : f.query) + " " +
                    f.column);
    }
    std::vector<std::string> expected = c.tables;
    expected.insert(expected.end(), queries.begin(), queries.end());
    // Both lists are sorted, so the order in which findings are reported is left open.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
  copies.ExpectUnchanged();
}

TEST_F(QueryMapFilesTest, TheLinkerPairIsRewrittenThroughItsAttachment) {
  if (!fs::exists(kFixtures + "/linkerTestV2007.accdb")) GTEST_SKIP() << "no linker fixture";
  fs::create_directories(dir_ + "/files");
  FixtureCopies copies(dir_ + "/files", {"linkerTestV2007.accdb", "linkeeTest.accdb"});
  // Only the linking file is registered. linkeeTest.accdb is copied beside it and must be found by
  // way of the attachment.
  session_->AddApplicationDatabase(copies.Path("linkerTestV2007.accdb"));
  session_->Scan();
  auto linker = OpenAccessDatabase(copies.Path("linkerTestV2007.accdb"), false, true);
  std::vector<std::string> attachments;
  for (const auto& t : linker->TableDefs())
    if ((t.Attributes & dbAttachedTable) && !(t.Attributes & dbAttachedODBC)) attachments.push_back(t.Name);
  // Closes the file before the plan is made, so the plan does not meet a copy this test still
  // holds open.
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
  // The lists are compared in order: the attached tables must come in the same order as the file's
  // own table definitions, with none left out.
  EXPECT_EQ(attachedRewrites, attachments);
  // The source file's own table goes in its own script.
  const DatabasePlan* source = Of(plan, copies.Path("linkeeTest.accdb"));
  ASSERT_NE(source, nullptr);
  for (const auto& r : source->rewrites) EXPECT_FALSE(r.attached) << r.name;
  // Keyed tables of a Long Integer and a Text (255) each (mdb-schema), no
  // saved queries (mdb-queries): nothing to tell before relinking.
  EXPECT_TRUE(plan.readiness.empty()) << plan.readiness.front().happens;
  EXPECT_EQ(Read(out_ + "/relink-plan.txt").find("Readiness of the Access application"), std::string::npos);
}

}  // namespace
}  // namespace dbshift::rewriter
