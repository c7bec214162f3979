#include "engine/Session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "diagnostics/ErrorRoutines.h"
#include "diagnostics/TestErrors.h"
#include "diagnostics/tests/StatusCallbacks.h"
#include "engine/Server.h"
#include "platform/dao/access/MemoryAccessDatabase.h"
#include "engine/Boundary.h"
#include "engine/DS.h"
#include "mover/tests/FakeServer.h"
#include "repository/Verification.h"
#include "platform/nls/Nls.h"
#include "repository/SessionTarget.h"

namespace dbshift {
namespace {

using dao::access::MemoryAccessDatabase;
using dao::access::MemoryWorkspace;

using testing_support::MessageRaised;

MemoryAccessDatabase Orders(const std::string& path) {
  MemoryAccessDatabase db(path);
  dao::access::TableDef t;
  t.Name = "Orders";
  dao::access::Field id;
  id.Name = "OrderID";
  id.Type = dao::access::dbLong;
  id.Size = 4;
  id.Attributes = dao::access::dbAutoIncrField;
  id.OrdinalPosition = 0;
  dao::access::Field note;
  note.Name = "Note";
  note.Type = dao::access::dbText;
  note.Size = 50;
  note.OrdinalPosition = 1;
  t.Fields = {id, note};
  dao::access::Index key;
  key.Name = "PrimaryKey";
  key.Primary = key.Unique = key.Required = true;
  key.Fields = {{"OrderID", false}};
  t.Indexes = {key};
  t.RecordCount = 2;
  db.AddTable(t);
  db.AddRow("Orders", {dao::Value(1), dao::Value("a")});
  db.AddRow("Orders", {dao::Value(7), dao::Value("bb")});
  return db;
}

// Cancels at the first poll.
class CancellingCallback : public testing::SilentCallback {
 public:
  bool CancelServer() override { return true; }
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/session_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    server_.Initialize();
    ds_.CreateDS(dir_ + "/ds.mdb");
    ds_.OpenDS(dir_ + "/ds.mdb");
    // Tablespaces are sized from the files, so the files exist.
    for (const char* name : {"data/orders.mdb", "other/orders.mdb", "data/lines.mdb", "data/secure.mdb"}) {
      std::filesystem::create_directories(std::filesystem::path(P(name)).parent_path());
      std::ofstream(P(name)) << std::string(100000, 'x');
    }
    workspace_.Add(Orders(P("data/orders.mdb")));
    workspace_.Add(Orders(P("other/orders.mdb")));
    workspace_.Add(Orders(P("data/lines.mdb")));
    workspace_.Add(Orders(P("data/secure.mdb")), "password");
    workspace_.AddFailure(P("data/missing.mdb"), 3024);
    session_ = ds_.NewSession();
    session_->SetAccessWorkspace(workspace_);
    session_->CreateSession("S");
    session_->OpenSession("S");
  }
  void TearDown() override {
    session_.reset();
    ds_.CloseDS();
    std::filesystem::remove_all(dir_);
    unsetenv("XDG_CONFIG_HOME");
  }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  long Count(const std::string& sql) {
    return static_cast<long>(ds_.Database()->OpenRecordset(sql, dao::RecordsetType::Snapshot)->Field(0).AsInt());
  }

  std::string dir_;
  Server server_;
  DS ds_;
  MemoryWorkspace workspace_;
  std::unique_ptr<Session> session_;
};

TEST_F(SessionTest, PreconditionsAndNames) {
  auto other = ds_.NewSession();
  other->SetAccessWorkspace(workspace_);
  struct {
    const char* what;
    std::function<void()> call;
    int message;
  } cases[] = {
      {"create empty", [&] { other->CreateSession(""); }, 828},
      {"create existing", [&] { other->CreateSession("S"); }, 589},
      {"open missing", [&] { other->OpenSession("nope"); }, 827},
      {"open twice", [&] { session_->OpenSession("S"); }, 823},
      {"close closed", [&] { other->CloseSession(); }, 829},
      {"rename closed", [&] { other->RenameSessionTo("x"); }, 829},
      {"add closed", [&] { other->AddApplicationDatabase(P("data/orders.mdb")); }, 829},
      {"add empty", [&] { session_->AddApplicationDatabase(""); }, 828},
      {"remove absent", [&] { session_->RemoveApplicationDatabase(P("data/none.mdb")); }, 826},
      {"clear unscanned", [&] { session_->ClearSession(); }, 822},
      {"delete missing", [&] { other->DeleteSession("nope"); }, 827},
      {"scan closed", [&] { other->Scan(); }, 829},
      {"generate closed", [&] { other->GenerateDDLScripts(); }, 829},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MessageRaised(c.call), c.message);
  }
  // The failed create left no rows of its own.
  EXPECT_EQ(Count("SELECT count(*) FROM tblSession"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM tblConvert"), 16);
  other->CreateSession("T");
  other->OpenSession("T");
  EXPECT_EQ(MessageRaised([&] { other->RenameSessionTo("s"); }), 589);  // names ignore letter case
  other->RenameSessionTo("U");
  EXPECT_EQ(Count("SELECT count(*) FROM tblSession WHERE SessionName = 'U'"), 1);
}

TEST_F(SessionTest, DatabasesAddAndRemove) {
  session_->AddApplicationDatabase(P("data/orders.mdb"));
  EXPECT_TRUE(session_->IsDBAssigned());
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabase WHERE XandorUser = 'orders' AND IsApplicationDatabase = TRUE"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM tblTableSpace WHERE idSession = 1"), 2);
  EXPECT_EQ(MessageRaised([&] { session_->AddApplicationDatabase(P("data/orders.mdb")); }), 586);
  // Same file name elsewhere: added, with a unique variant of the user.
  session_->AddApplicationDatabase(P("other/orders.mdb"));
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabase WHERE XandorUser LIKE 'orders____'"), 1);
  EXPECT_EQ(Count("SELECT count(DISTINCT Name) FROM tblTableSpace WHERE idSession = 1"), 4);
  EXPECT_EQ(MessageRaised([&] { session_->AddApplicationDatabase(P("data/missing.mdb")); }), 587);
  EXPECT_EQ(MessageRaised([&] { session_->AddApplicationDatabase(P("data/secure.mdb")); }), 559);
  EXPECT_EQ(MessageRaised([&] { session_->AddApplicationDatabase(P("data/secure.mdb"), "admin", "wrong"); }), 844);
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabase"), 2);
  session_->RemoveApplicationDatabase(P("other/orders.mdb"));

  session_->AddApplicationDatabase(P("data/secure.mdb"), "admin", "password");
  auto rs = ds_.Database()->OpenRecordset("SELECT * FROM tblDatabase WHERE DatabaseName = '" + P("data/secure.mdb") + "'",
                                          dao::RecordsetType::Snapshot);
  EXPECT_EQ(rs->Field("DatabaseUser").AsText(), "admin");
  std::string stored = rs->Field("DatabasePassword").AsText();
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("password"), std::string::npos);  // never in clear

  session_->RemoveApplicationDatabase(P("data/orders.mdb"));
  EXPECT_TRUE(session_->IsDBAssigned());  // one is left
  session_->RemoveApplicationDatabase(P("data/secure.mdb"));
  EXPECT_FALSE(session_->IsDBAssigned());
  EXPECT_EQ(Count("SELECT count(*) FROM tblSession WHERE DBAssigned = TRUE"), 0);
}

// A Jet 3 file's code page goes with its database: every later open (the
// scan's among them) reads with it, a clear keeps it, a copy carries it,
// removing the database or deleting the session takes it away; one the
// system cannot read in is refused before anything is written.
TEST_F(SessionTest, TheCodePageGoesWithItsDatabase) {
  auto codePages = [&](const std::string& path) {
    std::vector<std::string> out;
    for (size_t i = 0; i < workspace_.Opened().size(); ++i)
      if (workspace_.Opened()[i] == path) out.push_back(workspace_.CodePages()[i]);
    return out;
  };
  auto kept = [&](int session) {
    return Count("SELECT count(*) FROM tblDatabaseCodePage WHERE CodePage = 'CP936' AND idSession = " +
                 std::to_string(session));
  };
  try {
    session_->AddApplicationDatabase(P("data/orders.mdb"), "", "", "no-such-page");
    ADD_FAILURE() << "an unknown code page was taken";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("'no-such-page'"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabase"), 0);
  EXPECT_TRUE(workspace_.Opened().empty());

  session_->AddApplicationDatabase(P("data/orders.mdb"), "", "", "936");
  session_->AddApplicationDatabase(P("data/lines.mdb"));
  auto all = [](const std::vector<std::string>& v, const std::string& page) {
    return !v.empty() && std::all_of(v.begin(), v.end(), [&](const std::string& x) { return x == page; });
  };
  const size_t opened = codePages(P("data/orders.mdb")).size();
  EXPECT_TRUE(all(codePages(P("data/orders.mdb")), "CP936")) << ::testing::PrintToString(codePages(P("data/orders.mdb")));
  EXPECT_TRUE(all(codePages(P("data/lines.mdb")), ""));
  const int id = session_->SessionID();
  EXPECT_EQ(kept(id), 1);
  session_->Scan();
  EXPECT_GT(codePages(P("data/orders.mdb")).size(), opened);
  EXPECT_TRUE(all(codePages(P("data/orders.mdb")), "CP936")) << ::testing::PrintToString(codePages(P("data/orders.mdb")));
  EXPECT_TRUE(all(codePages(P("data/lines.mdb")), ""));
  session_->ClearSession();
  EXPECT_EQ(kept(id), 1);
  session_->CopySessionTo("Copy");
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabaseCodePage"), 2);
  session_->RemoveApplicationDatabase(P("data/orders.mdb"));
  EXPECT_EQ(kept(id), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabaseCodePage"), 1);
  session_->DeleteSession("Copy");
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabaseCodePage"), 0);
}

// The databases a Jet 3 file attaches tables from are read in its code page.
TEST_F(SessionTest, AttachedDatabasesTakeTheCodePageOfTheirLinker) {
  for (const char* name : {"data/front.mdb", "data/back.mdb"}) std::ofstream(P(name)) << std::string(100000, 'x');
  MemoryAccessDatabase front(P("data/front.mdb"));
  dao::access::TableDef link;
  link.Name = "Orders";
  link.Attributes = dao::access::dbAttachedTable;
  link.Connect = ";DATABASE=" + P("data/back.mdb");
  link.SourceTableName = "Orders";
  link.RecordCount = -1;
  front.AddTable(link);
  workspace_.Add(front);
  workspace_.Add(Orders(P("data/back.mdb")));
  session_->AddApplicationDatabase(P("data/front.mdb"), "", "", "CP1251");
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabase"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabaseCodePage c, tblDatabase d WHERE c.idDatabase = d.idDatabase "
                  "AND d.DatabaseName = '" + P("data/back.mdb") + "' AND c.CodePage = 'CP1251'"),
            1);
  session_->ScanForAttachedDatabases();  // made again: still one row, of the new number
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabaseCodePage"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabaseCodePage c, tblDatabase d WHERE c.idDatabase = d.idDatabase "
                  "AND c.idSession = d.idSession AND d.DatabaseName = '" + P("data/back.mdb") + "'"),
            1);
  int backOpened = 0;
  for (size_t i = 0; i < workspace_.Opened().size(); ++i) {
    if (workspace_.Opened()[i] != P("data/back.mdb")) continue;
    ++backOpened;
    EXPECT_EQ(workspace_.CodePages()[i], "CP1251");
  }
  EXPECT_GT(backOpened, 0);
}

TEST_F(SessionTest, ScanStatesAndFailures) {
  // Nothing to scan: 549 reaches the caller as it is, the log is emptied.
  ds_.Database()->Execute("INSERT INTO tblErrorLog (idSession, Seq, SubSystem) VALUES (1, 0, 'Scan')",
                          dao::dbFailOnError);
  try {
    session_->Scan();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(MessageOf(e.number()), 549);
    EXPECT_EQ(e.info().Description, NlsLoadString(549));
  }
  EXPECT_FALSE(session_->IsScanned());
  EXPECT_EQ(Count("SELECT count(*) FROM tblErrorLog"), 0);

  session_->AddApplicationDatabase(P("data/orders.mdb"));
  session_->Scan();
  EXPECT_TRUE(session_->IsScanned());
  EXPECT_EQ(Count("SELECT count(*) FROM tblTable WHERE idSession = 1"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM tblSession WHERE IsScanned = TRUE"), 1);
  EXPECT_EQ(MessageRaised([&] { session_->AddApplicationDatabase(P("data/lines.mdb")); }), 824);
  EXPECT_EQ(MessageRaised([&] { session_->Scan(); }), 824);
  session_->ClearSession();
  EXPECT_FALSE(session_->IsScanned());
  EXPECT_EQ(Count("SELECT count(*) FROM tblTable"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabase"), 1);

  // A cancelled scan: 818 unchanged, nothing left behind.
  CancellingCallback cancel;
  server_.RegisterStatusCallback(&cancel);
  EXPECT_EQ(MessageRaised([&] { session_->Scan(); }), 818);
  server_.UnregisterStatusCallback(&cancel);
  EXPECT_FALSE(session_->IsScanned());
  EXPECT_EQ(Count("SELECT count(*) FROM tblTable"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM tblColumn"), 0);
}

// A re-scan clears and scans in one transaction: cancelled, it leaves the
// earlier scan and its log as they were.
TEST_F(SessionTest, CancelledRescanKeepsTheEarlierScan) {
  session_->AddApplicationDatabase(P("data/orders.mdb"));
  session_->Scan();
  session_->ErrorLog().Error("Scan", "kept");
  const long tables = Count("SELECT count(*) FROM tblTable"), columns = Count("SELECT count(*) FROM tblColumn");
  CancellingCallback cancel;
  server_.RegisterStatusCallback(&cancel);
  EXPECT_EQ(MessageRaised([&] { session_->Rescan(); }), 818);
  server_.UnregisterStatusCallback(&cancel);
  EXPECT_TRUE(session_->IsScanned());
  EXPECT_EQ(Count("SELECT count(*) FROM tblTable"), tables);
  EXPECT_EQ(Count("SELECT count(*) FROM tblColumn"), columns);
  EXPECT_EQ(Count("SELECT count(*) FROM tblErrorLog WHERE ErrorMessage = 'kept'"), 1);
  session_->Rescan();
  EXPECT_EQ(Count("SELECT count(*) FROM tblTable"), tables);
  EXPECT_EQ(Count("SELECT count(*) FROM tblErrorLog"), 0);
}

// A re-scan killed outright, at several moments, leaves the earlier scan.
TEST_F(SessionTest, KilledRescanKeepsTheEarlierScan) {
  const std::string fixtures = DBSHIFT_FIXTURES_DIR;
  if (!std::filesystem::exists(fixtures + "/northwind.mdb")) GTEST_SKIP() << "no Access fixtures at " << fixtures;
  session_->SetAccessWorkspace(dao::access::FileWorkspace());
  for (const char* name : {"northwind.mdb", "testV2000.mdb", "testRefGlobalV2000.mdb", "indexTestV2000.mdb"})
    session_->AddApplicationDatabase(fixtures + "/" + name);
  session_->Scan();
  const long tables = Count("SELECT count(*) FROM tblTable"), columns = Count("SELECT count(*) FROM tblColumn");
  ASSERT_GT(tables, 10);
  session_.reset();
  ds_.CloseDS();
  // One re-scan, whole, gives the time the kills are spread over; the
  // re-scan is repeated in one child until it is killed, so every kill lands
  // inside a re-scan whatever the machine's speed.
  auto rescanLoop = [&](bool once) {
    const pid_t child = ::fork();
    if (child == 0) {
      do {
        DS ds;
        ds.OpenDS(P("ds.mdb"));
        auto s = ds.NewSession();
        s->OpenSession("S");
        s->Rescan();
      } while (!once);
      ::_exit(0);
    }
    return child;
  };
  const auto started = std::chrono::steady_clock::now();
  pid_t whole = rescanLoop(true);
  ASSERT_GE(whole, 0);
  int status = 0;
  ::waitpid(whole, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto onePass = std::chrono::steady_clock::now() - started;
  for (int tenths : {1, 3, 5, 7, 9, 13, 27}) {
    const pid_t child = rescanLoop(false);
    ASSERT_GE(child, 0);
    std::this_thread::sleep_for(onePass * tenths / 10);
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ds_.OpenDS(P("ds.mdb"));
    EXPECT_EQ(Count("SELECT count(*) FROM tblTable"), tables) << tenths << "/10 of a re-scan";
    EXPECT_EQ(Count("SELECT count(*) FROM tblColumn"), columns) << tenths << "/10 of a re-scan";
    EXPECT_EQ(Count("SELECT count(*) FROM tblSession WHERE IsScanned = TRUE"), 1) << tenths << "/10 of a re-scan";
    ds_.CloseDS();
  }
  ds_.OpenDS(P("ds.mdb"));
}

// The options dialog writes the session row through its own record set (or
// a statement) while the session stays open; the next scan takes them.
TEST_F(SessionTest, ScanTakesOptionsWrittenWhileTheSessionIsOpen) {
  session_->AddApplicationDatabase(P("data/orders.mdb"));
  auto dialog = ds_.Database()->OpenRecordset("SELECT * FROM tblSession WHERE idSession = 1");
  dialog->Edit();
  dialog->SetField("CnvRI", false);
  dialog->SetField("CnvIndex", false);
  dialog->Update();
  ds_.Database()->Execute("UPDATE tblSession SET CnvDefault = FALSE WHERE idSession = 1", dao::dbFailOnError);
  session_->Scan();
  EXPECT_EQ(Count("SELECT count(*) FROM tblTable WHERE CnvRI = FALSE AND CnvDefault = FALSE"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM tblIndex WHERE CnvIndex = FALSE"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM tblIndex"), 1);
  // Their own flags, written by the scan, keep the options.
  EXPECT_EQ(Count("SELECT count(*) FROM tblSession WHERE IsScanned = TRUE AND CnvRI = FALSE AND "
                  "CnvIndex = FALSE AND CnvDefault = FALSE"),
            1);
}

TEST_F(SessionTest, CopyAndDelete) {
  session_->AddApplicationDatabase(P("data/orders.mdb"), "u", "p");
  session_->Scan();
  session_->CopySessionTo("Copy");
  EXPECT_EQ(Count("SELECT count(*) FROM tblTable"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabase WHERE idSession = 2 AND DatabasePassword IS NULL"), 1);
  EXPECT_EQ(MessageRaised([&] { session_->CopySessionTo("copy"); }), 589);
  session_->DeleteSession("Copy");
  EXPECT_EQ(Count("SELECT count(*) FROM tblTable"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM tblSession"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM tblConvert"), 16);
  // An object that never opened a session copies nothing.
  auto fresh = ds_.NewSession();
  fresh->CopySessionTo("Empty");
  EXPECT_EQ(Count("SELECT count(*) FROM tblSession"), 1);
  session_->CloseSession();
  session_->DeleteSession("S");
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabase"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM tblTableSpace"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM tblColumn"), 0);
}

// A file with one saved query, as Access keeps it in its system tables.
MemoryAccessDatabase OrdersWithAQuery(const std::string& path) {
  MemoryAccessDatabase db = Orders(path);
  auto field = [](const char* name, int32_t type) {
    dao::access::Field f;
    f.Name = name;
    f.Type = type;
    return f;
  };
  dao::access::TableDef objects;
  objects.Name = "MSysObjects";
  objects.Attributes = dao::access::dbSystemObject;
  objects.Fields = {field("Id", dao::access::dbLong), field("Name", dao::access::dbText),
                    field("Type", dao::access::dbInteger), field("Flags", dao::access::dbLong)};
  db.AddTable(objects);
  dao::access::TableDef queries;
  queries.Name = "MSysQueries";
  queries.Attributes = dao::access::dbSystemObject;
  queries.Fields = {field("ObjectId", dao::access::dbLong), field("Attribute", dao::access::dbByte),
                    field("Name1", dao::access::dbText),    field("Name2", dao::access::dbText),
                    field("Expression", dao::access::dbMemo), field("Flag", dao::access::dbInteger)};
  db.AddTable(queries);
  db.AddRow("MSysObjects", {dao::Value(5), dao::Value("Open Orders"), dao::Value(5), dao::Value(0)});
  db.AddRow("MSysQueries", {dao::Value(5), dao::Value(1), dao::Value(), dao::Value(), dao::Value(), dao::Value(1)});
  db.AddRow("MSysQueries",
            {dao::Value(5), dao::Value(5), dao::Value("Orders"), dao::Value(), dao::Value(), dao::Value()});
  return db;
}

// Saved queries belong to their session: a re-scan replaces them, a copy
// copies them, clearing and deleting remove them.
TEST_F(SessionTest, SavedQueriesFollowTheirSession) {
  std::filesystem::create_directories(P("q"));
  std::ofstream(P("q/orders.mdb")) << std::string(100000, 'x');
  workspace_.Add(OrdersWithAQuery(P("q/orders.mdb")));
  auto pg = ds_.NewSession();
  pg->SetAccessWorkspace(workspace_);
  pg->CreateSession("P", ServerTarget::PostgreSQL);
  pg->OpenSession("P");
  pg->AddApplicationDatabase(P("q/orders.mdb"));
  pg->Scan();
  const std::string rows = "SELECT count(*) FROM tblQuery WHERE QueryName = 'Open Orders' AND idSession = ";
  const std::string parts = "SELECT count(*) FROM tblQueryPart WHERE Name1 = 'Orders' AND idSession = ";
  const std::string id = std::to_string(Count("SELECT idSession FROM tblSession WHERE SessionName = 'P'"));
  EXPECT_EQ(Count(rows + id), 1);
  EXPECT_EQ(Count(parts + id), 1);
  pg->Rescan();
  EXPECT_EQ(Count(rows + id), 1);
  pg->CopySessionTo("P2");
  const std::string copy = std::to_string(Count("SELECT idSession FROM tblSession WHERE SessionName = 'P2'"));
  EXPECT_EQ(Count(rows + copy), 1);
  EXPECT_EQ(Count(parts + copy), 1);
  pg->DeleteSession("P2");
  EXPECT_EQ(Count(rows + copy), 0);
  EXPECT_EQ(Count(parts + copy), 0);
  EXPECT_EQ(Count(rows + id), 1);
  pg->ClearSession();
  EXPECT_EQ(Count("SELECT count(*) FROM tblQuery"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM tblQueryPart"), 0);
}

MemoryAccessDatabase People(const std::string& path) {
  MemoryAccessDatabase db(path);
  dao::access::TableDef t;
  t.Name = "People";
  auto field = [](const char* name, int32_t type, int32_t position) {
    dao::access::Field f;
    f.Name = name;
    f.Type = type;
    f.Size = type == dao::access::dbText ? 50 : 4;
    f.OrdinalPosition = position;
    return f;
  };
  auto id = field("ID", dao::access::dbLong, 0);
  auto last = field("Last", dao::access::dbText, 1);
  auto shout = field("Shout", dao::access::dbText, 2);
  shout.Calculated = true;
  shout.Expression = "UCase([Last])";
  // A result type the layer cannot read: its values are never sent.
  auto odd = field("Odd", 0, 3);
  odd.Calculated = true;
  odd.Expression = "[Last]";
  odd.Readable = false;
  t.Fields = {id, last, shout, odd};
  dao::access::Index key;
  key.Name = "PrimaryKey";
  key.Primary = key.Unique = key.Required = true;
  key.Fields = {{"ID", false}};
  t.Indexes = {key};
  t.RecordCount = 2;
  db.AddTable(t);
  db.AddRow("People", {dao::Value(1), dao::Value("ann"), dao::Value("ANN"), dao::Value("junk")});
  db.AddRow("People", {dao::Value(2), dao::Value("bo"), dao::Value("BO"), dao::Value("junk")});
  return db;
}

// Calculated columns belong to their session like its columns; one whose
// values cannot be read is left out alone, named in the log, and the table
// moves without it.
TEST_F(SessionTest, CalculatedColumnsFollowTheirSessionAndAnUnreadableOneIsLeftOutAlone) {
  std::ofstream(P("data/people.accdb")) << std::string(100000, 'x');
  workspace_.Add(People(P("data/people.accdb")));
  session_->AddApplicationDatabase(P("data/people.accdb"));
  session_->Scan();
  const std::string rows = "SELECT count(*) FROM tblColumnCalculated WHERE idSession = ";
  const std::string id = std::to_string(session_->SessionID());
  EXPECT_EQ(Count(rows + id), 2);
  EXPECT_EQ(Count(rows + id + " AND Readable = FALSE"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM tblTable WHERE CnvTableStruct AND CnvMoveData"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM tblErrorLog WHERE SubSystem = 'Scan' AND ErrorMessage LIKE "
                  "'%calculated column ''Odd''%left out%'"),
            1);

  session_->GenerateDDLScripts();
  auto& repo = *ds_.Database();
  const std::string create = repo.OpenRecordset("SELECT Command FROM tblCommand WHERE CmdType = 'Create' AND "
                                                "[Group] = 'Table'",
                                                dao::RecordsetType::Snapshot)
                                 ->Field(0)
                                 .AsText();
  EXPECT_NE(create.find("Shout"), std::string::npos) << create;
  EXPECT_EQ(create.find("Odd"), std::string::npos) << create;

  dbshift::testing::FakeServer fake;
  fake.AddAccount("SYSTEM", "manager");
  session_->BuildSchemaAndMoveDataToServer("XANDOR", "SYSTEM", "manager");
  const std::string user = repo.OpenRecordset("SELECT XandorUser FROM tblDatabase", dao::RecordsetType::Snapshot)
                               ->Field(0)
                               .AsText();
  const auto* table = fake.FindTable(user, "People");
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), 2u);
  std::string columns;
  for (const auto& c : table->columns) columns += c.name + ",";
  EXPECT_EQ(columns, "ID,LAST,SHOUT,");
  // A Xandor session holds the stored values.
  bool shouted = false;
  for (const auto& r : table->rows)
    for (const auto& v : r) shouted |= !v.IsNull() && v.AsText() == "ANN";
  EXPECT_TRUE(shouted);

  session_->CopySessionTo("Copy");
  const std::string copy = std::to_string(Count("SELECT idSession FROM tblSession WHERE SessionName = 'Copy'"));
  EXPECT_EQ(Count(rows + copy), 2);
  session_->DeleteSession("Copy");
  EXPECT_EQ(Count(rows + copy), 0);
  EXPECT_EQ(Count(rows + id), 2);
  session_->ClearSession();
  EXPECT_EQ(Count("SELECT count(*) FROM tblColumnCalculated"), 0);
}

// What a verification found belongs to its session: copied with it, gone
// with it and when it is cleared.
TEST_F(SessionTest, VerdictsFollowTheirSession) {
  std::ofstream(P("data/people.accdb")) << std::string(100000, 'x');
  workspace_.Add(People(P("data/people.accdb")));
  session_->AddApplicationDatabase(P("data/people.accdb"));
  session_->Scan();
  auto& repo = *ds_.Database();
  const auto table = static_cast<int32_t>(Count("SELECT idTable FROM tblTable WHERE TableName = 'People'"));
  repository::WriteVerification(repo, session_->SessionID(),
                                {{table, false, "the row ID=2 differs in Last", 2, 2, ""}}, "2027-01-03T09:14:15Z");
  session_->CopySessionTo("Copy");
  const auto copy = static_cast<int32_t>(Count("SELECT idSession FROM tblSession WHERE SessionName = 'Copy'"));
  const auto copied = repository::ReadVerification(repo, copy);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied.at(table).difference, "the row ID=2 differs in Last");
  EXPECT_EQ(copied.at(table).when, "2027-01-03T09:14:15Z");
  session_->DeleteSession("Copy");
  EXPECT_TRUE(repository::ReadVerification(repo, copy).empty());
  EXPECT_EQ(repository::ReadVerification(repo, session_->SessionID()).size(), 1u);
  session_->ClearSession();
  EXPECT_TRUE(repository::ReadVerification(repo, session_->SessionID()).empty());
}

TEST_F(SessionTest, ASchemaUserPasswordIsKeptOnlyWhenEveryUserTookIt) {
  auto pg = ds_.NewSession();
  pg->SetAccessWorkspace(workspace_);
  pg->CreateSession("P", ServerTarget::PostgreSQL);
  pg->OpenSession("P");
  pg->AddApplicationDatabase(P("data/orders.mdb"));
  pg->AddApplicationDatabase(P("data/lines.mdb"));
  dao::Database& repo = *ds_.Database();
  const int32_t id = static_cast<int32_t>(Count("SELECT idSession FROM tblSession WHERE SessionName = 'P'"));
  std::vector<std::string> users;
  for (auto rs = repo.OpenRecordset("SELECT XandorUser FROM tblDatabase WHERE idSession = " + std::to_string(id) +
                                        " ORDER BY idDatabase",
                                    dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext())
    users.push_back(rs->Field(0).AsText());
  ASSERT_EQ(users.size(), 2u);
  const std::string old = repository::PgSchemaUserPassword(repo, id);
  dbshift::testing::FakeServer fake;
  for (const auto& u : users) fake.AddAccount(u, old);

  // The second user's change is refused, and so is the first one's way back.
  int changes = 0;
  fake.refuse = [&](const std::string& sql) -> std::optional<std::string> {
    if (sql.rfind("ALTER ROLE CURRENT_USER PASSWORD 'SCRAM-SHA-256$", 0) == 0 && ++changes >= 2)
      return std::string("ERROR: not now");
    return std::nullopt;
  };
  std::string text;
  try {
    pg->SetSchemaUserPassword("PG", "New-Pw-1");
  } catch (const Error& e) {
    text = e.what();
  }
  EXPECT_NE(text.find("The password of " + users[1] + " could not be changed: ERROR: not now."), std::string::npos)
      << text;
  EXPECT_NE(text.find(users[0] + " could not be given the old password back and log on with the new one"),
            std::string::npos)
      << text;
  EXPECT_EQ(changes, 3);  // the first user's, the second's, the first's way back
  EXPECT_EQ(repository::PgSchemaUserPassword(repo, id), old);

  // Every user takes it: each logged on as itself, the session keeps it.
  fake.refuse = nullptr;
  fake.log.clear();
  EXPECT_EQ(pg->SetSchemaUserPassword("PG", "New-Pw-1"), users);
  EXPECT_EQ(repository::PgSchemaUserPassword(repo, id), "New-Pw-1");
  std::vector<std::string> log;
  for (const auto& line : fake.log) {
    EXPECT_EQ(line.find("New-Pw"), std::string::npos) << line;
    log.push_back(line.substr(0, line.find('$')));
  }
  const std::string first = users[0], second = users[1];
  auto upper = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  EXPECT_EQ(log, (std::vector<std::string>{"LOGON " + upper(first), "LOGON " + upper(second),
                                           upper(first) + ": ALTER ROLE CURRENT_USER PASSWORD 'SCRAM-SHA-256",
                                           upper(second) + ": ALTER ROLE CURRENT_USER PASSWORD 'SCRAM-SHA-256"}));

  // A Xandor session has no password of its own to set.
  EXPECT_EQ(MessageRaised([&] { session_->SetSchemaUserPassword("PG", "x"); }), 828);
}

TEST_F(SessionTest, DroppingTheSchemaIsAcceptedAndDoesNothing) {
  EXPECT_NO_THROW(session_->DropSchemaOnServer("c", "d"));
}

// The hand-over to the rewriter: the relink script and the plan go to the
// folder given, and a folder that is not there is refused under the
// session's name.
TEST_F(SessionTest, BuildAccessQueryMapWritesTheRelinkScriptAndPlan) {
  session_->AddApplicationDatabase(P("data/orders.mdb"));
  session_->Scan();
  const std::string folder = P("scripts");
  std::filesystem::create_directories(folder);
  session_->BuildAccessQueryMap("DSN=XANDOR;UID=u;PWD=hidden", folder);
  std::ifstream in(folder + "/relink-orders.js");
  std::stringstream script;
  script << in.rdbuf();
  EXPECT_NE(script.str().find("name: \"Orders\""), std::string::npos);
  EXPECT_NE(script.str().find("localName: \"Orders_L\""), std::string::npos);
  EXPECT_EQ(script.str().find("hidden"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(folder + "/relink-plan.txt"));
  try {
    session_->BuildAccessQueryMap("DSN=XANDOR", P("nowhere"));
    ADD_FAILURE() << "a missing folder was accepted";
  } catch (const Error& e) {
    EXPECT_NE(e.info().Source.find("Session.BuildAccessQueryMap"), std::string::npos) << e.info().Source;
  }
}

// The mover behind the session, on a scanned session whose queue is written
// here directly (the schema generator fills it in the product).
TEST_F(SessionTest, BuildsOnTheServerMovesTheRowsAndWritesScripts) {
  session_->AddApplicationDatabase(P("data/orders.mdb"));
  session_->Scan();
  auto& repo = *ds_.Database();
  auto one = [&](const std::string& sql) {
    return repo.OpenRecordset(sql, dao::RecordsetType::Snapshot)->Field(0).AsText();
  };
  const std::string user = one("SELECT XandorUser FROM tblDatabase");
  const std::string table = one("SELECT XandorTableName FROM tblTable");
  std::string columns;
  auto rs = repo.OpenRecordset("SELECT XandorColumnName FROM tblColumn ORDER BY idColumn", dao::RecordsetType::Snapshot);
  for (; !rs->EOF_(); rs->MoveNext()) columns += (columns.empty() ? "" : ", ") + rs->Field(0).AsText() + " VARCHAR2(20)";
  auto add = [&](int seq, const std::string& u, const std::string& group, const std::string& command) {
    auto q = repo.OpenRecordset("SELECT * FROM tblCommand", dao::RecordsetType::Dynaset);
    q->AddNew();
    q->SetField("idSession", static_cast<int>(session_->SessionID()));
    q->SetField("Seq", seq);
    q->SetField("XandorUser", u);
    q->SetField("Command", command);
    q->SetField("Group", group);
    q->SetField("CmdType", "Create");
    q->Update();
  };
  add(1, " ", "USER", "CREATE USER " + user + " IDENTIFIED BY OYAZSK");
  add(2, user, "TABLE", "CREATE TABLE " + table + " (" + columns + ")");

  dbshift::testing::FakeServer fake;
  fake.AddAccount("SYSTEM", "manager");
  EXPECT_FALSE(session_->LastBuild().has_value());
  session_->BuildSchemaAndMoveDataToServer("XANDOR", "SYSTEM", "manager");
  ASSERT_TRUE(session_->LastBuild().has_value());
  EXPECT_TRUE(session_->LastBuild()->Finished());
  EXPECT_EQ(session_->LastBuild()->kind, "structure-and-data");
  ASSERT_TRUE(fake.FindTable(user, table));
  EXPECT_EQ(fake.FindTable(user, table)->rows.size(), 2u);
  EXPECT_EQ(Count("SELECT NumberOfRowsMovedToXandor FROM tblTable"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM tblCommand WHERE AcceptedByXandor = TRUE"), 2);

  const std::string folder = P("scripts");
  std::filesystem::create_directories(folder);
  session_->SaveDDLScripts(folder);
  EXPECT_TRUE(std::filesystem::exists(folder + "/CTABLE.SQL"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/CUSER.SQL"));
  // A missing folder is classified at the session's boundary.
  EXPECT_THROW(session_->SaveDDLScripts(P("none")), Error);

  // Cancelling passes 818 on unclassified.
  CancellingCallback cancel;
  server_.RegisterStatusCallback(&cancel);
  try {
    session_->BuildSchemaOnServer("XANDOR", "SYSTEM", "manager");
    ADD_FAILURE() << "not cancelled";
  } catch (const Error& e) {
    EXPECT_EQ(MessageOf(e.number()), 818);
    EXPECT_NE(e.info().Source.find("TransferToXandor.DoBuildSchemaOnServer"), std::string::npos);
  }
  server_.UnregisterStatusCallback(&cancel);
  ASSERT_TRUE(session_->LastBuild().has_value());
  EXPECT_FALSE(session_->LastBuild()->Finished());
  EXPECT_EQ(session_->LastBuild()->kind, "structure");

  // A copy has never been built; a deleted session leaves no build behind.
  session_->CopySessionTo("Copy");
  auto copy = ds_.NewSession();
  copy->OpenSession("Copy");
  EXPECT_FALSE(copy->LastBuild().has_value());
  copy->CloseSession();
  session_->CloseSession();
  session_->DeleteSession("S");
  EXPECT_EQ(Count("SELECT count(*) FROM tblBuildState"), 0);
}

TEST_F(SessionTest, StubModeSkipsTheWork) {
  server_.UnlockDebugInterface("PimaVelkrud");
  DebugInterface* debug = server_.DebugInterface();  // none while stubs are on
  debug->StubsEnabled(true);
  session_->AddApplicationDatabase(P("data/orders.mdb"));
  EXPECT_EQ(MessageRaised([&] { session_->AddApplicationDatabase(""); }), 828);
  debug->StubsEnabled(false);
  EXPECT_EQ(Count("SELECT count(*) FROM tblDatabase"), 0);
}

// A failure the scan raised naming what it was recording keeps that text
// under the general message the user sees; another keeps only the message.
TEST(Boundary, WhatTheScanSaidOfItsObjectStaysWithTheMessage) {
  const std::string said =
      "duplicate values\r\nThis happened while recording index 'id' of table 'T' of the database '/d/x.mdb'.";
  for (const std::string& source : {std::string(scan::kScanObjectErrorSource), std::string("DAO.Recordset")}) {
    SCOPED_TRACE(source);
    try {
      FailAtBoundary({dao::kJetDuplicateKey, said, source}, "Session.Scan");
      ADD_FAILURE() << "nothing raised";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), MessageErrorNumber(543));
      EXPECT_EQ(e.info().Description.rfind(NlsLoadString(543), 0), 0u) << e.what();
      EXPECT_EQ(e.info().Description.find("index 'id' of table 'T' of the database '/d/x.mdb'") != std::string::npos,
                source == scan::kScanObjectErrorSource)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace dbshift
