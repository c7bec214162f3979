/*
 * Exercises the scan by its visible result: a test registers Access databases in a throwaway
 * repository, runs the scan in a transaction as the Session would, and reads the recorded rows
 * back with SQL. Most databases are built in memory and served by a workspace under the path of a
 * placeholder file; the later tests open real Access files and skip when these are absent. A
 * database needs its tablespace rows before it is scanned, so adding one runs the attachment scan
 * and then the tablespace step. The database id counter, the target server and the source of name
 * suffixes carry over from one step of a test to the next.
 */
#include "scanner/Scan.h"
#include "scanner/ComplexNotes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "diagnostics/tests/StatusCallbacks.h"
#include "platform/dao/JetErrors.h"
#include "platform/dao/access/MemoryAccessDatabase.h"
#include "platform/nls/Nls.h"
#include "platform/secret/Secret.h"
#include "scanner/XandorNames.h"
#include "repository/AccessQueries.h"
#include "repository/RepositoryTestSupport.h"
#include "scanner/XandorNames.h"

namespace dbshift::scan {
namespace {

using dao::Value;
using namespace dao::access;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kFixtures = DBSHIFT_FIXTURES_DIR;
std::string Fixture(const std::string& name) { return kFixtures + "/" + name; }
// One file stands for the whole folder: with northwind.mdb in place the tests run, and any other
// fixture that is absent then makes its test fail instead of skipping it.
bool HaveFixtures() {
  struct stat st {};
  return ::stat(Fixture("northwind.mdb").c_str(), &st) == 0;
}
// A macro and not a function because GTEST_SKIP returns from the function it is expanded in:
// inside a helper it would leave the helper alone and the test would carry on. Put it first in a
// test, before anything opens a fixture.
#define REQUIRE_FIXTURES()                                 \
  do {                                                     \
    if (!HaveFixtures()) {                                 \
      GTEST_SKIP() << "no Access fixtures at " << kFixtures; \
    }                                                      \
  } while (0)

// Turns the number of a raised error back into the message number it was made from, so tests can
// compare with 549, 551 or 818. MessageErrorNumber goes the other way. Errors of the database
// engine are compared by their plain number instead.
int MessageOfError(const Error& e) { return MessageOf(e.number()); }

// Records the relays' calls; cancels at a chosen poll.
class RecordingCallback : public StatusCallback {
 public:
  void Register(bool) override {}
  void StartStatus() override { calls.push_back("Start"); }
  void Title(const std::string& a, const std::string& b) override {
    calls.push_back("Title(" + a + "," + b + ")");
  }
  // The call is noted before the hook runs, so it stays in the list even when the hook raises. The
  // first argument is the total number of steps and the second the steps done, as in
  // "Status(12,4)".
  void Status(int32_t r, int32_t i) override {
    calls.push_back("Status(" + std::to_string(r) + "," + std::to_string(i) + ")");
    if (onStatus) onStatus(r, i);
  }
  void StopStatus() override { calls.push_back("Stop"); }
  // Counts every poll and answers true at exactly one of them. With cancelAt at 8 the first seven
  // polls let the scan go on, the eighth cancels it, and a ninth would let it go on again.
  bool CancelServer() override { return ++polls == cancelAt; }

  std::vector<std::string> calls;
  // Keeps running from one scan to the next. A test that scans several times with cancelAt set has
  // to put it back to 0 before each scan.
  int polls = 0;
  // No poll can match -1, because the count starts at 0 and goes up, so by default nothing is
  // cancelled.
  int cancelAt = -1;
  // Optional hook run inside a progress report, that is, in the middle of the scan's transaction.
  // The killed-scan test uses it to die at a chosen step.
  std::function<void(int32_t, int32_t)> onStatus;
};

// Takes the place of the terminal for message boxes: it keeps the prompt and answers 1 without
// waiting, so a test can check that the scan asked or showed nothing.
class RecordingUi : public MessageUi {
 public:
  int Show(Icon icon, const std::string&, const std::string& prompt) override {
    shown.push_back({icon, prompt});
    return 1;
  }
  std::vector<std::pair<Icon, std::string>> shown;
};

// Size stays 0 for Memo and Long Binary fields, which declare none. Precision, Scale and
// ForeignName are not set here: a Decimal field or the field of a relationship needs them filled
// in by the caller.
Field MakeField(const std::string& name, int32_t type, int32_t size = 0, int32_t attributes = 0) {
  Field f;
  f.Name = name;
  f.Type = type;
  f.Size = size;
  f.Attributes = attributes;
  return f;
}

// Builds an index whose key order is the order of `fields`. The three flags decide the prefix of
// the name the scan derives: primary gives PK_, unique UQ_ and foreign REF_.
Index MakeIndex(const std::string& name, std::vector<std::string> fields, bool primary = false,
                bool unique = false, bool foreign = false) {
  Index i;
  i.Name = name;
  i.Primary = primary;
  // A primary key is unique by definition, so the caller need not say so twice.
  i.Unique = unique || primary;
  i.Foreign = foreign;
  for (auto& f : fields) i.Fields.push_back({f, false});
  return i;
}

// A linked table holds no fields here, since its columns belong to the source. `attributes` tells
// an Access-style link (dbAttachedTable) from an ODBC one, and `source` is the table's name at the
// other end, which may differ from the link's own name.
TableDef Link(const std::string& name, int32_t attributes, const std::string& connect,
              const std::string& source = {}) {
  TableDef t;
  t.Name = name;
  t.Attributes = attributes;
  t.Connect = connect;
  t.SourceTableName = source;
  // DAO reports -1 as the record count of a linked table, so the made-up links do the same.
  t.RecordCount = -1;
  return t;
}

// Holds what a scan needs: a repository with session 1, a recording progress callback, a recording
// message box, and the workspace the databases come from. A test builds a database, gives it to
// ws_, calls AddApplication, then Scan, then reads rows with One, Texts or Count. Ids are handed
// out in order, so expected values may rely on them: the first database is 1, and the first table
// and column of a scan are 1 as well.
class ScanTest : public repository::RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // Comes after XDG_CONFIG_HOME has been pointed into the test's own folder, so nothing under
    // the user's own configuration directory can change the names that the tests expect.
    scanner::LoadReservedWords();
    status_.Register(&callback_);
    // Drops whatever registering the callback may have recorded, so the list begins with the
    // test's own calls.
    callback_.calls.clear();
    SetMessageUi(&ui_);
    int draws = 0;
    // Replaces chance by a counter, so that a clash of names gives a known result: the first clash
    // gets the suffix 0001, the second 0002. The lambda keeps its own copy of `draws`, which is
    // why a test that wants to start again at 1 has to set a new source.
    scanner::SetNameRandomSource([draws]() mutable { return ++draws; });
    repository::InsertNewSessionRows(db(), 1, "S");
  }
  // The random source and the message box are set for the whole process, while ui_ dies with this
  // object: leaving the pointer in place would let a later test write into freed memory.
  void TearDown() override {
    scanner::SetNameRandomSource(nullptr);
    SetMessageUi(nullptr);
    // The killed-scan test takes its registration back while it runs and may stop at a failed
    // assertion before it registers again, hence the question first.
    if (status_.Registered()) status_.Unregister();
    RepositoryTest::TearDown();
  }

  // A file of `bytes` standing for an Access database, so that tablespace
  // sizes come from a real file size.
  std::string File(const std::string& name, uint64_t bytes = 1 << 20) {
    // The file is filled up with zeros to the wanted size and is no Access database. Only its path
    // and size count: the in-memory workspace answers for the content, while the tablespace step
    // measures the file. The default of 1 MB falls under the smallest tablespace and so gives 2.
    std::string path = (dir_ / name).string();
    std::ofstream(path).close();
    std::filesystem::resize_file(path, bytes);
    return path;
  }

  // Adds an application database row as the Session does, then the
  // attachment scan and the tablespaces.
  void AddApplication(const std::string& path, const std::string& user = {},
                      const std::string& password = {}) {
    // The id is taken from the counter that Run hands to the scan as nextDatabaseId. A back end
    // found while this database is added therefore gets the following id: application 1, back end
    // 2.
    const int id = ++nextId_;
    AddDatabase(1, id, path, false, user, password);
    // The user has to be stored before the tablespaces are made, because their names are built
    // from it: the file Sales.mdb has the user Sales, which gives T_Sales and I_Sales.
    db().Execute("UPDATE tblDatabase SET XandorUser = " + Quote(scanner::sGetXandorUser(path)) +
                     " WHERE idSession = 1 AND idDatabase = " + std::to_string(id),
                 dao::dbFailOnError);
    // The order matters: the first step may add rows for back ends, and the second makes two
    // tablespaces for each database row it finds. The other way round, a back end would be left
    // without any and the scan could not place its tables. Both steps replace their earlier rows,
    // so a second AddApplication renews the result for the whole session.
    Run([](ScanContext& c) {
      DoScanForAttachedDatabases(c);
      DoCreateTableSpaces(c);
    });
  }

  // Runs `f` in a transaction as the Session does: rolled back on failure.
  void Run(const std::function<void(ScanContext&)>& f) {
    // The session record and the log are opened anew on each call, so a change a test makes to
    // tblSession with plain SQL is seen by the next scan.
    auto session = db().OpenRecordset("SELECT * FROM tblSession WHERE idSession = 1");
    clsErrorLog log(db());
    log.SessionID(1);
    // The members are given in the order ScanContext declares them. nextId_ goes in by reference:
    // ids given out in `f` stay used even when the transaction is rolled back. readPivotHeadings
    // is left at its default, so no crosstab headings are read from data.
    ScanContext ctx{db(), 1, *session, log, *workspace_, nextId_, target_};
    db().BeginTrans();
    try {
      f(ctx);
    } catch (...) {
      // The scan's routines raise and leave the rollback to their caller, which is this function.
      // The error is passed on unchanged afterwards, so that ScanError can look at its number and
      // source.
      db().Rollback();
      throw;
    }
    db().CommitTrans();
  }
  // Runs the scan proper on the databases added so far. It does not make tablespaces or look for
  // back ends: AddApplication, or the two calls it makes, must have come first.
  void Scan() { Run([](ScanContext& c) { DoScan(c); }); }

  // The error a scan raises; fails the test when it raises nothing.
  Error ScanError() {
    try {
      Scan();
    } catch (const Error& e) {
      // Only dao errors are caught. Any other exception leaves the function and fails the test by
      // itself.
      return e;
    }
    ADD_FAILURE() << "the scan raised nothing";
    // Reached after the failure is noted. Number 0 lets the caller's comparisons go on and fail in
    // their turn instead of stopping the whole program.
    return Error(0, "", "");
  }

  // Gives the first column of the first row. An assertion that stops the test is not possible in a
  // function that returns a value, so an empty result is noted as a failure with its SQL, and a
  // Null value is returned for the caller to go on with.
  Value One(const std::string& sql) {
    auto rs = db().OpenRecordset(sql, dao::RecordsetType::Snapshot);
    EXPECT_FALSE(rs->EOF_()) << sql;
    if (rs->EOF_()) return Value();
    Value v = rs->Field(0);
    rs->Close();
    return v;
  }
  // Reads the first column alone, one text per row. Tests that compare several columns join them
  // in the SQL with & or ||, and those that expect a fixed order need an ORDER BY.
  std::vector<std::string> Texts(const std::string& sql) {
    auto rs = db().OpenRecordset(sql, dao::RecordsetType::Snapshot);
    std::vector<std::string> out;
    for (; !rs->EOF_(); rs->MoveNext()) out.push_back(rs->Field(0).AsText());
    return out;
  }
  // Rows of every table the scan writes, for "nothing changed" checks.
  std::map<std::string, long> ScanRowCounts() {
    // tblCommand and tblErrorLog belong in the list: a scan empties the first and writes to the
    // second before it can fail, so a rollback must bring the one back and clear the other.
    std::map<std::string, long> counts;
    for (const char* t : {"tblTable", "tblColumn", "tblIndex", "tblIndexColumn", "tblRelation",
                          "tblRelationColumn", "tblTableAttachment", "tblDatabase",
                          "tblTableSpace", "tblErrorLog", "tblCommand"})
      counts[t] = Count(std::string("SELECT * FROM ") + t);
    return counts;
  }

  testing::CallbackRegistration status_;
  RecordingCallback callback_;
  RecordingUi ui_;
  // Opens the databases added to it by path. It can also ask for a password or raise a chosen
  // error for a path, which stands for a protected, missing or damaged file.
  MemoryWorkspace ws_;
  // Where the scan opens databases: the in-memory ones unless a test says.
  AccessWorkspace* workspace_ = &ws_;
  int32_t nextId_ = 0;  // the last database id given out
  // Read by Run at each call. Set it before AddApplication, so that the tablespaces and the scan
  // work for the same server.
  ServerTarget target_ = ServerTarget::Xandor;
};

// ---- Helpers ----------------------------------------------------------------

TEST(ScanHelpers, TableKindIsTestedInOrder) {
  // Entries with two bits show the order of the tests: 2 together with dbAttachedTable is a system
  // table, 1 together with dbAttachedTable a hidden one, and both link bits together make
  // ATTACHED, not ODBC. Either of the two system bits is enough alone: the sign bit, hence the
  // cast from unsigned, or 2.
  struct Case {
    int32_t attributes;
    const char* kind;
  } cases[] = {
      {0, "LOCAL"},
      {static_cast<int32_t>(0x80000000u), "SYSTEM TABLE"},
      {2, "SYSTEM TABLE"},
      {2 | dbAttachedTable, "SYSTEM TABLE"},
      {1, "HIDDEN TABLE"},
      {1 | dbAttachedTable, "HIDDEN TABLE"},
      {dbAttachedTable, "ATTACHED"},
      {dbAttachedTable | dbAttachedODBC, "ATTACHED"},
      {dbAttachedODBC, "ODBC"},
  };
  for (const auto& c : cases) EXPECT_EQ(sGetTabelType(c.attributes), c.kind) << c.attributes;
}

TEST(ScanHelpers, FieldTypeTexts) {
  const std::map<int32_t, std::string> known = {
      {1, "Boolean"}, {2, "Byte"}, {3, "Integer"}, {4, "Long"},     {5, "Currency"},   {6, "Single"},
      {7, "Double"},  {8, "Date"}, {10, "Text"},   {11, "LongBinary"}, {12, "Memo"},
      {9, "Binary"},  {15, "GUID"}, {16, "BigInt"}, {20, "Decimal"}, {26, "DateTimeExtended"}};
  // Besides the known codes, the list holds 0 and 101, which have no text and must come out as
  // "<Unknown>". The unmapped-type test further down relies on that for 101, the attachment
  // column.
  for (int32_t code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 20, 26, 101}) {
    auto it = known.find(code);
    EXPECT_EQ(sFieldTypeToText(code), it == known.end() ? "<Unknown>" : it->second) << code;
  }
}

// The name is what follows DATABASE=, spaces and drive letter included, whether the key comes
// first or after other settings. A string without the key gives an empty name, though its kind can
// still be told: an ODBC source named by its DSN is "ODBC".
TEST(ScanHelpers, DatabaseNameAndKindOfAConnectString) {
  EXPECT_EQ(sGetDBName(";DATABASE=/data/a b.mdb"), "/data/a b.mdb");
  EXPECT_EQ(sGetDBName("MS Access;PWD=x;DATABASE=C:\\x.mdb"), "C:\\x.mdb");
  EXPECT_EQ(sGetDBName("ODBC;DSN=x"), "");
  // The kind is the link's real source (the cases are in the Access layer's tests).
  EXPECT_EQ(sGetDBType(";DATABASE=/data/a b.mdb"), "Access");
  EXPECT_EQ(sGetDBType("ODBC;DSN=x"), "ODBC");
  EXPECT_EQ(sGetDBType("Excel 8.0;HDR=YES;IMEX=2;DATABASE=C:\\Customers.xls"), "Excel");
  EXPECT_EQ(sGetDBType("Text;DSN=Customers Link Specification;FMT=Delimited;DATABASE=C:\\Chapter12"), "Text");
}

TEST(ScanHelpers, HiddenUserTablesAreScannedAndHiddenSystemOnesAreNot) {
  // Being hidden does not decide the matter. The hidden Lokal is the user's and is scanned, while
  // MSysResources and ~TMPCLP123451 with the same attribute are told apart by their names. A text
  // in `unreadable` rules out even a user's table, and a link stays out whether hidden or not.
  struct Case {
    const char* name;
    int32_t attributes;
    const char* unreadable;
    bool scanned;
  } cases[] = {
      {"Orders", 0, "", true},
      {"Lokal", dbHiddenObject, "", true},
      {"Lokal", dbHiddenObject, "a column name is not valid text", false},
      {"MSysResources", dbHiddenObject, "", false},
      {"~TMPCLP123451", dbHiddenObject, "", false},
      {"MSysObjects", dbSystemObject, "", false},
      {"Table2", dbAttachedTable, "", false},
      {"Table2", dbAttachedTable | dbHiddenObject, "", false},
      {"Ordrar", dbAttachedODBC, "", false},
  };
  for (const auto& c : cases) {
    TableDef t;
    t.Name = c.name;
    t.Attributes = c.attributes;
    t.Unreadable = c.unreadable;
    EXPECT_EQ(IsScannedTable(t), c.scanned) << c.name << " " << c.attributes << " " << c.unreadable;
  }
}

TEST(ScanHelpers, TableSpaceSizesRoundHalvesToEven) {
  constexpr double MB = 1024.0 * 1024.0;
  // With factor 1, 2.5 MB gives 2 and 3.5 MB gives 4, since halves go to the even neighbour; 4.5
  // gives 4 but 4.51 gives 5. With 1.15, 10 MB is 11.5 and becomes 12, while 30 MB is 34.5 and
  // becomes 34. An empty file gets the smallest size, 2, and 1e12 bytes, some 953,674 MB, stop at
  // 32767, the largest value the result type can hold.
  struct Case {
    double bytes, factor;
    int16_t size;
  } cases[] = {
      {0, 1.0, 2},          {1.4 * MB, 1.0, 2},   {2.5 * MB, 1.0, 2},  {3.5 * MB, 1.0, 4},
      {4.5 * MB, 1.0, 4},   {4.51 * MB, 1.0, 5},  {10 * MB, 1.15, 12}, {30 * MB, 1.15, 34},
      {3424256, 1.15, 4},   {3424256, 1.0, 3},    {1e12, 1.0, 32767},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TableSpaceSizeMB(c.bytes, c.factor), c.size) << c.bytes << " x " << c.factor;
}

TEST(ScanHelpers, CounterNextValue) {
  MemoryAccessDatabase db("/m.mdb");
  TableDef t;
  t.Name = "T";
  t.Fields = {MakeField("ID", dbLong, 4, dbAutoIncrField)};
  db.AddTable(t);
  // No rows means no largest value, and the counter starts at 1.
  EXPECT_EQ(lGetNextID("ID", "T", db), 1);
  db.AddRow("T", {Value(41)});
  db.AddRow("T", {Value(7)});
  db.AddRow("T", {Value()});
  // Taken from the largest value, 41, and not from the last row or the number of rows. The Null in
  // the third row is passed over.
  EXPECT_EQ(lGetNextID("ID", "T", db), 42);
  // The largest 32-bit value: one more would overflow, so an error is raised instead of a wrapped
  // number. The table has just four rows, which is why it is message 551 and not 557.
  db.AddRow("T", {Value(int64_t{2147483647})});
  try {
    lGetNextID("ID", "T", db);
    ADD_FAILURE() << "no error at the top of the range";
  } catch (const Error& e) {
    EXPECT_EQ(MessageOfError(e), 551);
    EXPECT_EQ(e.info().Source, "ZIROduduza....Private->ScanHelp.lGetNextID");
  }
}

// ---- The scan on exact in-memory databases ----------------------------------

// Customers (counter, Text, Memo, a rule), Orders pointing at it, and every
// kind of table definition that the scan leaves out.
MemoryAccessDatabase SalesDatabase(const std::string& path) {
  // The order in which tables are added fixes the ids the tests expect: Customers is table 1 with
  // columns 1 to 4, Order Details table 2 with columns 5 and 6, and Order_Details table 3 with
  // column 7. Inserting a table or a field shifts these numbers in several tests.
  MemoryAccessDatabase db(path);
  TableDef customers;
  customers.Name = "Customers";
  customers.ValidationRule = "[Name]<>'x'";
  customers.ValidationText = "no x";
  customers.Fields = {MakeField("CustomerID", dbLong, 4, dbAutoIncrField),
                      MakeField("Name", dbText, 40), MakeField("Notes", dbMemo),
                      MakeField("Date", dbDate, 8)};
  customers.Fields[1].DefaultValue = "\"n/a\"";
  customers.Fields[1].Required = true;
  customers.Fields[1].ValidationRule = "<>''";
  customers.Fields[1].ValidationText = "empty";
  customers.Indexes = {MakeIndex("PrimaryKey", {"CustomerID"}, true),
                       MakeIndex("ByName", {"Name", "Date"}, false, true)};
  db.AddTable(customers);
  // The rows are chosen for what the scan measures. The largest CustomerID is 41, not in the first
  // row, so the next counter value is 42; the longest Name is Bartholomew with 11 characters; and
  // the Memo holds exactly 2000 characters, the last length that still fits VARCHAR2.
  db.AddRow("Customers", {Value(40), Value("Ann"), Value(std::string(2000, 'm')), Value()});
  db.AddRow("Customers", {Value(3), Value(), Value(), Value()});
  db.AddRow("Customers", {Value(41), Value("Bartholomew"), Value(), Value()});

  TableDef orders;
  orders.Name = "Order Details";
  orders.Fields = {MakeField("OrderID", dbLong, 4), MakeField("CustomerID", dbLong, 4)};
  orders.Indexes = {MakeIndex("CustomersOrders", {"CustomerID"}, false, false, true)};
  db.AddTable(orders);
  // Its name is what the table before it turns into once the space is replaced, so one of the two
  // has to get a suffix.
  TableDef orders2;
  orders2.Name = "Order_Details";
  orders2.Fields = {MakeField("X", dbByte, 1)};
  db.AddTable(orders2);

  TableDef system;
  system.Name = "MSysObjects";
  system.Attributes = dbSystemObject;
  db.AddTable(system);
  // Hidden and named like Access's own tables: not the user's.
  TableDef hidden;
  hidden.Name = "MSysHidden";
  hidden.Attributes = dbHiddenObject;
  db.AddTable(hidden);
  db.AddTable(Link("Remote", dbAttachedODBC, "ODBC;DSN=x"));

  // Table is the referenced side and ForeignTable the referencing one, so Customers becomes the
  // parent and Order Details the child. In the field, Name is the parent's column and ForeignName
  // the child's.
  Relation rel;
  rel.Name = "CustomersOrder Details";
  rel.Table = "Customers";
  rel.ForeignTable = "Order Details";
  rel.Attributes = dbRelationUpdateCascade | dbRelationDeleteCascade;
  Field rf = MakeField("CustomerID", dbLong);
  rf.ForeignName = "CustomerID";
  rel.Fields = {rf};
  db.AddRelation(rel);
  // A copy that differs in name and attributes alone: it could be recorded like the first, so its
  // absence afterwards can only come from the inherited flag.
  Relation inherited = rel;
  inherited.Name = "Inherited";
  inherited.Attributes = dbRelationInherited;
  db.AddRelation(inherited);
  Relation loose = rel;
  loose.Name = "Loose";
  // Replaces the cascade flags of the copied relationship instead of adding to them, so the scan
  // must record it as unique, not enforced and without cascades.
  loose.Attributes = dbRelationDontEnforce | dbRelationUnique;
  db.AddRelation(loose);
  return db;
}

TEST_F(ScanTest, RecordsLocalTablesColumnsIndexesAndRelationships) {
  const std::string path = File("Sales.mdb");
  ws_.Add(SalesDatabase(path));
  AddApplication(path);
  // A command left from an earlier run. The scan has to empty the queue, which the count of 0
  // below confirms.
  db().Execute("INSERT INTO tblCommand (idSession, Seq, Command) VALUES (1, 1, 'old')",
               dao::dbFailOnError);
  Scan();

  EXPECT_EQ(Count("SELECT * FROM tblCommand"), 0);
  EXPECT_THAT(Texts("SELECT TableName FROM tblTable ORDER BY idTable"),
              ElementsAre("Customers", "Order Details", "Order_Details"));
  // Order Details and Order_Details derive the same name; the second is randomised.
  EXPECT_THAT(Texts("SELECT XandorTableName FROM tblTable ORDER BY idTable"),
              ElementsAre("Customers", "Order_Details", "Order_Details0001"));

  auto t = db().OpenRecordset("SELECT * FROM tblTable WHERE idTable = 1", dao::RecordsetType::Snapshot);
  EXPECT_EQ(t->Field("ValidationRule").AsText(), "[Name]<>'x'");
  EXPECT_EQ(t->Field("XandorConstraintRule").AsText(), "[Name]<>'x'");
  EXPECT_EQ(t->Field("XandorConstraintMessage").AsText(), "no x");
  EXPECT_EQ(t->Field("XandorConstraintName").AsText(), "Customers");
  EXPECT_EQ(t->Field("ValidationText").AsText(), "no x");
  EXPECT_EQ(t->Field("NumberOfRows").AsInt(), 3);
  EXPECT_EQ(t->Field("NumberOfRowsMovedToXandor").AsInt(), 0);
  EXPECT_EQ(t->Field("TableSpace").AsText(), "T_Sales");
  EXPECT_FALSE(t->Field("CachingTable").AsBool());
  t = db().OpenRecordset("SELECT * FROM tblTable WHERE idTable = 2", dao::RecordsetType::Snapshot);
  // A table without a rule stores an empty text, not Null; IsText tells the two apart. For columns
  // the scan does it differently: a missing default, rule or message is a single blank there.
  for (const char* f : {"ValidationRule", "XandorConstraintRule", "XandorConstraintMessage", "ValidationText"}) {
    EXPECT_TRUE(t->Field(f).IsText()) << f;
    EXPECT_EQ(t->Field(f).AsText(), "") << f;
  }

  auto c = db().OpenRecordset("SELECT * FROM tblColumn WHERE idTable = 1 ORDER BY idColumn",
                              dao::RecordsetType::Snapshot);
  // CustomerID: a counter one above its largest value.
  EXPECT_EQ(c->Field("idColumn").AsInt(), 1);
  EXPECT_TRUE(c->Field("ColumnAutoIncr").AsBool());
  EXPECT_EQ(c->Field("NextCounterValue").AsInt(), 42);
  // Lengths are measured for Text, Memo and Long Binary columns. For other types the two measures
  // stay Null, which differs from 0, the result for a text column holding nothing but empty texts.
  EXPECT_TRUE(c->Field("MaxLengthSource").IsNull());
  EXPECT_TRUE(c->Field("AvgLengthSource").IsNull());
  EXPECT_EQ(c->Field("ColumnTypeDesc").AsText(), "Long");
  EXPECT_EQ(c->Field("XandorDataType").AsText(), "NUMBER");
  EXPECT_EQ(c->Field("XandorDeclaredPrecision").AsInt(), 11);
  EXPECT_EQ(c->Field("DefaultValue").AsText(), " ");
  EXPECT_EQ(c->Field("ValidationRule").AsText(), " ");
  EXPECT_EQ(c->Field("ValidationText").AsText(), " ");
  c->MoveNext();  // Name: Text(40), measured, typed by its size
  EXPECT_FALSE(c->Field("ColumnAutoIncr").AsBool());
  EXPECT_TRUE(c->Field("NextCounterValue").IsNull());
  // The 11 characters of Bartholomew, well under the declared 40. The server type follows the
  // declared size all the same, as the length of 40 further down shows.
  EXPECT_EQ(c->Field("MaxLengthSource").AsInt(), 11);
  EXPECT_EQ(c->Field("AvgLengthSource").AsInt(), 0);
  EXPECT_EQ(c->Field("ColumnType").AsInt(), dbText);
  EXPECT_EQ(c->Field("ColumnTextSize").AsInt(), 40);
  EXPECT_EQ(c->Field("XandorDataType").AsText(), "VARCHAR2");
  EXPECT_EQ(c->Field("XandorDeclaredLength").AsInt(), 40);
  EXPECT_EQ(c->Field("DefaultValue").AsText(), "\"n/a\"");
  EXPECT_TRUE(c->Field("ColumnRequired").AsBool());
  EXPECT_EQ(c->Field("ValidationRule").AsText(), "<>''");
  EXPECT_EQ(c->Field("ValidationText").AsText(), "empty");
  EXPECT_EQ(c->Field("ColumnOrdinalPosition").AsInt(), 1);
  c->MoveNext();  // Notes: Memo of exactly 2000 characters stays VARCHAR2 (2000)
  EXPECT_EQ(c->Field("MaxLengthSource").AsInt(), 2000);
  EXPECT_EQ(c->Field("XandorDataType").AsText(), "VARCHAR2");
  EXPECT_EQ(c->Field("XandorDeclaredLength").AsInt(), 2000);
  c->MoveNext();  // Date is reserved
  EXPECT_EQ(c->Field("XandorColumnName").AsText(), "Date_R");
  EXPECT_EQ(c->Field("XandorDataType").AsText(), "DATE");
  c->Close();
  // The columns of the three local tables. Nothing may come from the system table, the hidden MSys
  // table or the link.
  EXPECT_EQ(Count("SELECT * FROM tblColumn"), 4 + 2 + 1);

  // The primary and the foreign index are named after their table, the unique one after itself.
  // That is why the index CustomersOrders appears as REF_Order_Details.
  EXPECT_THAT(Texts("SELECT XandorIndexName FROM tblIndex ORDER BY idIndex"),
              ElementsAre("PK_Customers", "UQ_ByName", "REF_Order_Details"));
  EXPECT_EQ(One("SELECT IndexSpace FROM tblIndex WHERE idIndex = 1").AsText(), "I_Sales");
  EXPECT_TRUE(One("SELECT IsPrimary FROM tblIndex WHERE idIndex = 1").AsBool());
  EXPECT_TRUE(One("SELECT IsForeign FROM tblIndex WHERE idIndex = 3").AsBool());
  // Index columns point at their columns, in key order.
  EXPECT_THAT(Texts("SELECT c.ColumnName & ':' & ic.FieldOrder FROM tblIndexColumn ic, tblColumn c "
                    "WHERE ic.idColumn = c.idColumn AND ic.idIndex = 2 ORDER BY ic.FieldOrder"),
              ElementsAre("Name:1", "Date:2"));

  // The inherited relationship is left out; the others keep their flags.
  EXPECT_THAT(Texts("SELECT XandorRelationName FROM tblRelation ORDER BY idRelation"),
              ElementsAre("CustomersOrder_Details", "Loose"));
  auto r = db().OpenRecordset("SELECT * FROM tblRelation ORDER BY idRelation", dao::RecordsetType::Snapshot);
  EXPECT_EQ(r->Field("ParentTableID").AsInt(), 1);
  EXPECT_EQ(r->Field("ChildTableID").AsInt(), 2);
  EXPECT_TRUE(r->Field("IsUpdateCascade").AsBool());
  EXPECT_TRUE(r->Field("IsDeleteCascade").AsBool());
  EXPECT_TRUE(r->Field("IsEnforced").AsBool());
  EXPECT_FALSE(r->Field("IsUnique").AsBool());
  EXPECT_EQ(r->Field("idOwner").AsInt(), 0);
  r->MoveNext();
  EXPECT_FALSE(r->Field("IsEnforced").AsBool());
  EXPECT_TRUE(r->Field("IsUnique").AsBool());
  EXPECT_FALSE(r->Field("IsUpdateCascade").AsBool());
  r->Close();
  // Column ids run on from one table to the next: Customers takes 1 to 4, OrderID is 5, and
  // CustomerID of Order Details is 6.
  EXPECT_EQ(One("SELECT idParentColumn & ',' & idChildColumn FROM tblRelationColumn WHERE idRelation = 1").AsText(),
            "1,6");
  // Two notes: the ODBC link left out, and the relationship Access does not
  // enforce, kept and named.
  const auto log = Texts("SELECT SubSystem & '|' & ErrorMessage FROM tblErrorLog");
  // MSysObjects and MSysHidden are left out as well but leave no entry: the user has nothing to do
  // about Access's own tables.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_THAT(log, ::testing::UnorderedElementsAre(
                       StartsWith("NOTE|Linked table 'Remote' is left out: it links to an ODBC data source, not "
                                  "to an Access database (connect 'ODBC;DSN=x')"),
                       ::testing::AllOf(StartsWith(std::string(kNoteSubSystem) + "|"),
                                        ::testing::HasSubstr("relationship 'Loose'"),
                                        ::testing::HasSubstr("does not enforce referential integrity"))));
}

// Two databases with the same relationships: one name set for the session
// on Xandor, where the second database's names get suffixes; one per
// database on PostgreSQL, where each keeps the names it has alone.
TEST_F(ScanTest, RelationshipNamesAreUniquePerSessionOnXandorAndPerDatabaseOnPostgres) {
  // `tables` shows that the names of tables are kept apart per database on both targets, since
  // Customers comes twice without a suffix. Only the relationship names differ in their reach
  // between the two servers.
  struct Case {
    ServerTarget target;
    std::vector<std::string> names;
    std::vector<std::string> tables;
  };
  // Draws 1 and 2 go to the tables named Order_Details of each database; on
  // PostgreSQL a clash is counted instead.
  const Case cases[] = {
      {ServerTarget::Xandor,
       {"CustomersOrder_Details", "Loose", "CustomersOrder_Details0003", "Loose0004"},
       {"Customers", "Order_Details", "Order_Details0001", "Customers", "Order_Details", "Order_Details0002"}},
      {ServerTarget::PostgreSQL,
       {"customersorder_details", "loose", "customersorder_details", "loose"},
       {"customers", "order_details", "order_details_2", "customers", "order_details", "order_details_2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ServerTargetName(c.target));
    // Both targets use the same repository, so the rows of the first pass have to go before the
    // second.
    for (const char* table : {"tblTable", "tblColumn", "tblIndex", "tblIndexColumn", "tblRelation",
                              "tblRelationColumn", "tblTableSpace", "tblDatabase"})
      db().Execute(std::string("DELETE FROM ") + table, dao::dbFailOnError);
    nextId_ = 0;
    // Restarted for each target to keep the suffixes predictable. On Xandor draws 3 and 4 go to
    // the two relationships of the second file, which gives CustomersOrder_Details0003 and
    // Loose0004.
    int draws = 0;
    scanner::SetNameRandomSource([draws]() mutable { return ++draws; });
    target_ = c.target;
    for (const char* name : {"Sales.mdb", "Sales2.mdb"}) {
      const std::string path = File(name);
      ws_.Add(SalesDatabase(path));
      AddApplication(path);
    }
    // A single scan for both files. The names can clash between databases only because they are
    // collected over the whole run.
    Scan();
    EXPECT_EQ(Texts("SELECT XandorRelationName FROM tblRelation ORDER BY idRelation"), c.names);
    EXPECT_EQ(Texts("SELECT XandorTableName FROM tblTable ORDER BY idTable"), c.tables);
  }
}

TEST_F(ScanTest, ProgressTitlesAndCountsFollowTheScan) {
  const std::string path = File("Sales.mdb");
  ws_.Add(SalesDatabase(path));
  AddApplication(path);
  // Drops the calls made while the database was added, so that the exact list below holds the
  // scan's alone.
  callback_.calls.clear();
  Scan();
  // 3 local tables + 3 relationships + 6 table definitions for attachments;
  // each phase names the database it reads.
  const std::string scanning = NlsLoadString(821);
  // The count runs on through the three phases instead of starting again, and it includes what is
  // looked at and then left out: the inherited relationship is one of steps 4 to 6, and the system
  // table, the hidden table and the ODBC link take part in steps 7 to 12.
  EXPECT_THAT(callback_.calls,
              ElementsAre("Start", "Title(" + scanning + ",)", "Status(0,0)",
                          "Title(" + scanning + ",Sales.mdb: " + NlsLoadString(651) + ")", "Status(12,1)",
                          "Status(12,2)", "Status(12,3)",
                          "Title(" + scanning + ",Sales.mdb: " + NlsLoadString(650) + ")", "Status(12,4)",
                          "Status(12,5)", "Status(12,6)",
                          "Title(" + scanning + ",Sales.mdb: " + NlsLoadString(649) + ")", "Status(12,7)",
                          "Status(12,8)", "Status(12,9)", "Status(12,10)", "Status(12,11)",
                          "Status(12,12)", "Status(0,0)", "Stop"));
}

TEST_F(ScanTest, SessionOptionsAreCopiedIntoTheRows) {
  const std::string path = File("Sales.mdb");
  ws_.Add(SalesDatabase(path));
  AddApplication(path);
  // A pattern unlike the defaults, so that a wrong source field shows.
  const std::map<std::string, bool> options = {
      {"CnvRI", false},          {"CnvTableStruct", true},   {"CnvMoveData", false},
      {"CnvValidation", true},   {"CnvDefault", false},      {"CnvAddTimeStamp", true},
      {"SavePassword", true},    {"CnvMakeUpdateable", false}, {"RetainLocalCopy", true},
      {"SyncWithServer", false}, {"CnvAttachToAccess", true}, {"CnvIndex", false}};
  for (const auto& [f, v] : options)
    db().Execute("UPDATE tblSession SET " + f + " = " + (v ? "TRUE" : "FALSE"), dao::dbFailOnError);
  Scan();
  for (const auto& [f, v] : options) {
    // The option for indexes is stored with the index rows and has no column in tblTable.
    if (f == "CnvIndex") {
      EXPECT_EQ(One("SELECT CnvIndex FROM tblIndex WHERE idIndex = 1").AsBool(), v);
    } else {
      // The only option here whose column has another name in tblTable than in tblSession.
      const std::string column = f == "CnvAttachToAccess" ? "AttachTableBackToAccess" : f;
      EXPECT_EQ(One("SELECT " + column + " FROM tblTable WHERE idTable = 1").AsBool(), v) << f;
    }
  }
  EXPECT_EQ(One("SELECT CnvRelation FROM tblRelation WHERE idRelation = 1").AsBool(), false);
}

TEST_F(ScanTest, SecondLongColumnSwitchesTheTableOffAndIsLogged) {
  const std::string path = File("Long.mdb");
  MemoryAccessDatabase m(path);
  TableDef t;
  t.Name = "Docs";
  t.Fields = {MakeField("A", dbMemo), MakeField("Pic", dbLongBinary), MakeField("B", dbMemo),
              MakeField("N", dbLong, 4)};
  m.AddTable(t);
  // Text A is one character over the 2000 that fit VARCHAR2, the smallest length that makes a
  // column LONG. Pic is binary and becomes LONG RAW whatever its size.
  m.AddRow("Docs", {Value(std::string(2001, 'a')), Value(dao::Bytes(5)), Value(std::string(3000, 'b')),
                    Value(1)});
  // The counter-check: a table with a single long column is allowed and keeps its switches on.
  TableDef ok;
  ok.Name = "Fine";
  ok.Fields = {MakeField("A", dbMemo)};
  m.AddTable(ok);
  m.AddRow("Fine", {Value(std::string(2001, 'a'))});
  ws_.Add(m);
  AddApplication(path);
  Scan();
  // LONG and LONG RAW are counted together: A brings the count to one, Pic to two, B to three. N
  // is a plain NUMBER, but it gets an entry too, because the count is still at least two when it
  // is reached.
  EXPECT_THAT(Texts("SELECT XandorDataType FROM tblColumn WHERE idTable = 1 ORDER BY idColumn"),
              ElementsAre("LONG", "LONG RAW", "LONG", "NUMBER"));
  EXPECT_EQ(One("SELECT MaxLengthSource FROM tblColumn WHERE idColumn = 3").AsInt(), 3000);
  for (const char* f : {"CnvTableStruct", "CnvMoveData", "CnvRI", "CnvValidation", "AttachTableBackToAccess"})
    EXPECT_FALSE(One(std::string("SELECT ") + f + " FROM tblTable WHERE idTable = 1").AsBool()) << f;
  // Not among the switches that are turned off: it keeps the value copied from the session.
  EXPECT_TRUE(One("SELECT CnvDefault FROM tblTable WHERE idTable = 1").AsBool());
  EXPECT_TRUE(One("SELECT CnvTableStruct FROM tblTable WHERE idTable = 2").AsBool());
  // From the column that brings the count to two, one entry per column.
  EXPECT_THAT(Texts("SELECT SubSystem & '|' & ErrorMessage & '|' & idDatabase & '|' & idTable & '|' & "
                    "idColumn FROM tblErrorLog ORDER BY Seq"),
              ElementsAre("Scan|" + NlsLoadString(820) + "|1|1|2", "Scan|" + NlsLoadString(820) + "|1|1|3",
                          "Scan|" + NlsLoadString(820) + "|1|1|4"));
}

TEST_F(ScanTest, EmptyTextsMeasureZeroAndIdsRestartPerScan) {
  const std::string path = File("E.mdb");
  MemoryAccessDatabase m(path);
  TableDef t;
  t.Name = "T";
  t.Fields = {MakeField("ID", dbLong, 4, dbAutoIncrField), MakeField("S", dbText, 10)};
  m.AddTable(t);
  // A row with no counter value and a text of length 0. The counter column has rows but no largest
  // value, so the next value is 1 as for an empty table; the text column was measured, so its
  // length is 0 and not Null.
  m.AddRow("T", {Value(), Value("")});
  ws_.Add(m);
  AddApplication(path);
  Scan();
  EXPECT_EQ(One("SELECT MaxLengthSource FROM tblColumn WHERE ColumnName = 'S'").AsInt(), 0);
  EXPECT_EQ(One("SELECT NextCounterValue FROM tblColumn WHERE ColumnName = 'ID'").AsInt(), 1);
  // A new scan numbers its objects from 1 again.
  db().Execute("DELETE FROM tblColumn", dao::dbFailOnError);
  // The rows of the first scan are taken away by hand, so the ids 1 and 2 read below can only come
  // from the second scan. The database and tablespace rows stay, since a scan needs them.
  db().Execute("DELETE FROM tblTable", dao::dbFailOnError);
  db().Execute("DELETE FROM tblIndex", dao::dbFailOnError);
  Scan();
  EXPECT_THAT(Texts("SELECT idColumn FROM tblColumn ORDER BY idColumn"), ElementsAre("1", "2"));
}

TEST_F(ScanTest, ASessionWithoutDatabasesRaises549) {
  Error e = ScanError();
  EXPECT_EQ(MessageOfError(e), 549);
  EXPECT_EQ(e.info().Source, "ZIROduduza.DoScan");
  // The closing call comes on the failure path too; without it the client's progress display would
  // stay open.
  EXPECT_EQ(callback_.calls.back(), "Stop");
}

TEST_F(ScanTest, DatabasesWithoutTablesScanToNothingAndEmptyTheCommandQueue) {
  const std::string path = File("Empty.mdb");
  ws_.Add(MemoryAccessDatabase(path));
  AddApplication(path);
  AddCommand(1, 1, "x", "Table");
  callback_.calls.clear();
  Scan();
  EXPECT_EQ(Count("SELECT * FROM tblCommand"), 0);
  EXPECT_EQ(Count("SELECT * FROM tblTable"), 0);
  // The file has no tables and no relationships, so there is no step to count. A report such as
  // Status(1,1) would show that the scan had found something to do.
  EXPECT_THAT(callback_.calls, ::testing::Not(::testing::Contains(::testing::StartsWith("Status(1"))));
}

TEST_F(ScanTest, CancellingAtAnyPhaseRaises818AndTheRollbackLeavesNothing) {
  const std::string path = File("Sales.mdb");
  ws_.Add(SalesDatabase(path));
  AddApplication(path);
  AddCommand(1, 1, "kept", "Table");
  // Taken after the command was added. A scan empties the command queue, so equal counts
  // afterwards prove that the deletion was rolled back along with the new rows.
  const auto before = ScanRowCounts();
  // Polls: 6 table definitions, then 3 relationships, then 6 attachments.
  struct Case {
    int cancelAt;
    const char* source;
  } cases[] = {{1, "ZIROduduza.Scan.ScanTables"},
               {6, "ZIROduduza.Scan.ScanTables"},
               {8, "ZIROduduza.ScanRelations"},
               {12, "ZIROduduza....Private->Scan.ScanAttachedTables"}};
  // The polls run on through the phases: 1 to 6 fall in the tables, 7 to 9 in the relationships
  // and 10 to 15 in the attachments. So 8 hits the second relationship and 12 the third definition
  // looked at for attachments. The first phase polls for all six definitions, though it reports
  // progress for just the three tables it records.
  for (const auto& c : cases) {
    // The counter goes on from the previous scan and would already be past the next chosen poll.
    callback_.polls = 0;
    callback_.cancelAt = c.cancelAt;
    callback_.calls.clear();
    Error e = ScanError();
    EXPECT_EQ(MessageOfError(e), 818) << c.cancelAt;
    EXPECT_EQ(e.info().Source, c.source);
    EXPECT_EQ(callback_.calls.back(), "Stop");
    EXPECT_EQ(ScanRowCounts(), before) << c.cancelAt;
  }
}

TEST_F(ScanTest, TraceLinesBalanceOnTheFailurePath) {
  const std::string path = File("Sales.mdb");
  ws_.Add(SalesDatabase(path));
  AddApplication(path);
  ASSERT_TRUE(OpenDebugLog((dir_ / "DEBUG.LOG").string()));
  // Read before the scan and compared after it: each routine that noted its entry must also note
  // its exit, even though the error leaves through several of them at once.
  const int depth = DebugTraceDepth();
  // Cancels inside the relationships, two calls deep, so that both ScanRelations and DoScan have
  // to write their leaving lines.
  callback_.cancelAt = 8;
  EXPECT_EQ(MessageOfError(ScanError()), 818);
  EXPECT_EQ(DebugTraceDepth(), depth);
  // The log is closed before it is read, so that lines still held in a buffer reach the file.
  CloseDebugLog();
  std::ifstream in(dir_ / "DEBUG.LOG");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(log, ::testing::HasSubstr("In DoScan... "));
  EXPECT_THAT(log, ::testing::HasSubstr("Leaving ScanRelations"));
  EXPECT_THAT(log, ::testing::HasSubstr("Leaving DoScan"));
}

// A relationship with a linked table cannot be recorded: the log names the
// file, the relationship and the table, and the database's other
// relationships are still recorded. Nothing goes to the terminal.
TEST_F(ScanTest, RelationshipToAnOdbcTableIsLoggedAndTheOthersRecorded) {
  const std::string a = File("A.mdb"), b = File("B.mdb");
  MemoryAccessDatabase ma(a);
  TableDef t;
  t.Name = "P";
  t.Fields = {MakeField("K", dbLong, 4)};
  ma.AddTable(t);
  t.Name = "C";
  ma.AddTable(t);
  ma.AddTable(Link("Remote", dbAttachedODBC, "ODBC;DSN=x"));
  Relation ok;
  ok.Name = "first";
  ok.Table = "P";
  ok.ForeignTable = "C";
  Field f = MakeField("K", dbLong);
  f.ForeignName = "K";
  ok.Fields = {f};
  // The same relationship with its parent replaced by the link. It stands between two good ones,
  // so the test shows that the scan goes on after it.
  Relation broken = ok;
  broken.Name = "toRemote";
  broken.Table = "Remote";
  Relation after = ok;
  after.Name = "after";
  ma.AddRelation(ok);
  ma.AddRelation(broken);
  ma.AddRelation(after);
  MemoryAccessDatabase mb(b);
  // The second file has tables of the same names, which get ids 3 and 4. Its relationship must
  // find those and not P and C of the first file, so the lookup by name has to stay within one
  // database.
  t.Name = "P";
  mb.AddTable(t);
  t.Name = "C";
  mb.AddTable(t);
  Relation other = ok;
  other.Name = "other";
  mb.AddRelation(other);
  ws_.Add(ma);
  ws_.Add(mb);
  AddApplication(a);
  AddApplication(b);
  Scan();
  EXPECT_THAT(Texts("SELECT RelationName FROM tblRelation ORDER BY idRelation"),
              ElementsAre("first", "after", "other"));
  EXPECT_TRUE(ui_.shown.empty());
  // Besides the note on the ODBC link itself (left out like every such link):
  const auto log = Texts("SELECT SubSystem & '|' & idDatabase & '|' & idTable & '|' & ErrorMessage FROM tblErrorLog "
                         "WHERE ErrorMessage NOT LIKE 'Linked table %'");
  ASSERT_EQ(log.size(), 1u);
  // Enforced in the file, so a problem; the table it keeps is C (id 2).
  EXPECT_EQ(log[0], "Scan|1|2|'" + a +
                        "': relationship 'toRemote' from C to Remote is not recorded: Remote is a table linked "
                        "over ODBC, so no foreign key can be made for it. Make the foreign key on the server by "
                        "hand where both tables arrive in one schema.");
  // The other database's relationship points at its own tables.
  EXPECT_EQ(One("SELECT t.idDatabase FROM tblRelation r, tblTable t WHERE r.ParentTableID = t.idTable "
                "AND r.RelationName = 'other'").AsInt(),
            2);
}

TEST_F(ScanTest, TypesOfLaterAccessVersionsAreMapped) {
  const std::string path = File("Types.mdb");
  MemoryAccessDatabase m(path);
  TableDef t;
  t.Name = "T";
  // The size of a Decimal says nothing about its digits. The field's own Precision and Scale must
  // reach the repository, as 18 and 4 do here.
  Field dec = MakeField("Amount", dbDecimal, 16);
  dec.Precision = 18;
  dec.Scale = 4;
  t.Fields = {dec, MakeField("Id", dbGUID, 16), MakeField("Hash", dbBinary, 20), MakeField("Big", dbBigInt, 8)};
  m.AddTable(t);
  ws_.Add(m);
  AddApplication(path);
  Scan();
  // Joining a text with Null gives Null in SQL, so each value that may be missing is replaced by a
  // dash before it is joined.
  EXPECT_THAT(Texts("SELECT ColumnTypeDesc || ' ' || XandorDataType || ' ' || ifnull(XandorDeclaredLength, '-') || ' ' "
                    "|| ifnull(XandorDeclaredPrecision, '-') || ' ' || ifnull(XandorDeclaredScale, '-') "
                    "FROM tblColumn ORDER BY idColumn"),
              ElementsAre("Decimal NUMBER - 18 4", "GUID CHAR 38 - -", "Binary RAW 20 - -", "BigInt NUMBER - 19 0"));
  EXPECT_EQ(Count("SELECT * FROM tblErrorLog"), 0);
}

// A column without a conversion row is logged and its table left out of
// the conversion; the other tables and the scan go on.
TEST_F(ScanTest, UnmappedTypeIsLoggedAndItsTableNotConverted) {
  const std::string path = File("Complex.accdb");
  MemoryAccessDatabase m(path);
  TableDef t;
  t.Name = "Items";
  // Attachment has type code 101, for which sFieldTypeToText gives "<Unknown>". The session has no
  // conversion under that key, so the column's server type stays Null.
  t.Fields = {MakeField("Id", dbLong, 4), MakeField("Photos", dbAttachment, 4)};
  m.AddTable(t);
  TableDef plain;
  plain.Name = "Plain";
  plain.Fields = {MakeField("Id", dbLong, 4)};
  m.AddTable(plain);
  ws_.Add(m);
  AddApplication(path);
  Scan();
  EXPECT_EQ(One("SELECT CnvTableStruct FROM tblTable WHERE TableName = 'Items'").AsBool(), false);
  EXPECT_EQ(One("SELECT CnvMoveData FROM tblTable WHERE TableName = 'Items'").AsBool(), false);
  EXPECT_EQ(One("SELECT CnvTableStruct FROM tblTable WHERE TableName = 'Plain'").AsBool(), true);
  EXPECT_TRUE(One("SELECT XandorDataType FROM tblColumn WHERE ColumnName = 'Photos'").IsNull());
  ASSERT_EQ(Count("SELECT * FROM tblErrorLog"), 1);
  const std::string logged = One("SELECT ErrorMessage FROM tblErrorLog").AsText();
  EXPECT_EQ(One("SELECT SubSystem FROM tblErrorLog").AsText(), "Scan");
  for (const char* part : {"'Items'", "'Photos'", "Attachment", "101"})
    EXPECT_NE(logged.find(part), std::string::npos) << logged;
  EXPECT_EQ(One("SELECT idColumn FROM tblErrorLog").AsInt(),
            One("SELECT idColumn FROM tblColumn WHERE ColumnName = 'Photos'").AsInt());

  // A conversion row the user adds is used.
  for (const char* table : {"tblTable", "tblColumn", "tblIndex", "tblIndexColumn", "tblErrorLog"})
    db().Execute(std::string("DELETE FROM ") + table, dao::dbFailOnError);
  // Conversions are looked up by the type's text, not by its code, so a row for "<Unknown>" serves
  // the attachment column. The second scan then gives it a server type, and the table no longer
  // has to be held back.
  AddConvert(1, "<Unknown>");
  Scan();
  EXPECT_EQ(One("SELECT XandorDataType FROM tblColumn WHERE ColumnName = 'Photos'").AsText(), "NUMBER");
}

// A complex column the Access layer could not read is a problem of the
// scan naming it and the reason; its table still converts and moves.
TEST_F(ScanTest, AComplexColumnLeftOutIsAProblemAndItsTableStillMoves) {
  const std::string path = File("Complex.accdb");
  MemoryAccessDatabase m(path);
  TableDef t;
  t.Name = "Items";
  t.Fields = {MakeField("Id", dbLong, 4)};
  t.Indexes = {MakeIndex("PrimaryKey", {"Id"}, true, true)};
  // The last member is the reason the column could not be read; a text there marks the column as
  // left out. The column is not among t.Fields, so the table itself has nothing that cannot be
  // converted.
  t.ComplexColumns = {{"Photos", ComplexKind::Attachment, "", "the attachment 'a.png' of the row Id=3 cannot be "
                                                              "decoded: its header names an unknown packing (7)"}};
  m.AddTable(t);
  ws_.Add(m);
  AddApplication(path);
  Scan();
  // Both switches stay on, unlike in the test before, where a column without a type stops its
  // whole table.
  EXPECT_EQ(Count("SELECT * FROM tblTable WHERE TableName = 'Items' AND CnvTableStruct AND CnvMoveData"), 1);
  ASSERT_EQ(Count("SELECT * FROM tblErrorLog"), 1);
  EXPECT_EQ(One("SELECT SubSystem FROM tblErrorLog").AsText(), "Scan");
  EXPECT_EQ(One("SELECT idTable FROM tblErrorLog").AsInt(),
            One("SELECT idTable FROM tblTable WHERE TableName = 'Items'").AsInt());
  EXPECT_EQ(One("SELECT ErrorMessage FROM tblErrorLog").AsText(),
            "Table 'Items', complex column 'Photos' (attachments) cannot be read: the attachment 'a.png' of the "
            "row Id=3 cannot be decoded: its header names an unknown packing (7). The column is left out; the "
            "table moves without it.");
}

TEST_F(ScanTest, ADatabaseWithoutTablespaceRowsFailsWithNoCurrentRecord) {
  const std::string path = File("A.mdb");
  MemoryAccessDatabase m(path);
  TableDef t;
  t.Name = "T";
  t.Fields = {MakeField("K", dbLong, 4)};
  m.AddTable(t);
  ws_.Add(m);
  // Adds the row directly instead of through AddApplication, so no tablespaces are made. The scan
  // takes the tablespace of each table from them and fails with the engine's own error when there
  // is no such record.
  AddDatabase(1, 1, path, false);
  EXPECT_EQ(ScanError().number(), dao::kJetNoCurrentRecord);
}

// Files whose names are long or alike still get users and tablespaces that
// the name check accepts, unique in the session, and the tables follow them.
TEST_F(ScanTest, LongFileNamesGiveValidUniqueUsersAndTablespaces) {
  struct Case {
    std::string stem, user, dataSpace, indexSpace;
  };
  const std::string forty = "Quarterly_Sales_Figures_Northern_Region";
  const std::vector<Case> cases = {
      {forty + "A", "Quarterly_Sales_Figures_No", "T_Quarterly_Sales_Figures_", "I_Quarterly_Sales_Figures_"},
      {forty + "B", "Quarterly_Sales_Figure0017", "T_Quarterly_Sales_Figure00", "I_Quarterly_Sales_Figure00"},
      {"Quarterly Sales Figures XY", "Quarterly_Sales_Figures_XY", "T_Quarterly_Sales_Figu0018",
       "I_Quarterly_Sales_Figu0019"},
  };
  // The first draw is 17. The names of files A and B are the same once cut to 26 characters, so
  // B's user ends in 0017. T_ and that user, cut again to 26, give T_Quarterly_Sales_Figure00,
  // which is free. The third file's user is free too, but its tablespace names equal those of the
  // first, so the data space takes 0018 and the index space 0019.
  int next = 16;
  scanner::SetNameRandomSource([next]() mutable { return ++next; });
  for (const Case& c : cases) {
    const std::string path = File(c.stem + ".mdb");
    MemoryAccessDatabase m(path);
    TableDef t;
    t.Name = "T";
    t.Fields = {MakeField("K", dbLong, 4)};
    t.Indexes = {MakeIndex("PrimaryKey", {"K"}, true)};
    m.AddTable(t);
    ws_.Add(m);
    // AddApplication is not used here because it stores the plain derived user, without looking at
    // the users already given out.
    const int id = ++nextId_;
    AddDatabase(1, id, path, false);
    // The user as the Session gives it to a database it adds.
    Run([&](ScanContext& ctx) {
      // The user is stored before the next file is added, because the next call of NewDatabaseUser
      // compares with the users it finds in the session's rows.
      db().Execute("UPDATE tblDatabase SET XandorUser = " + Quote(NewDatabaseUser(ctx, path)) +
                       " WHERE idSession = 1 AND idDatabase = " + std::to_string(id),
                   dao::dbFailOnError);
    });
  }
  // Run once for all three databases, after their users are in place, so the tablespace names are
  // made unique against each other in the order of the databases.
  Run([](ScanContext& c) { DoCreateTableSpaces(c); });
  Scan();

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.stem);
    const std::string id = std::to_string(i + 1);
    EXPECT_EQ(One("SELECT XandorUser FROM tblDatabase WHERE idDatabase = " + id).AsText(), c.user);
    EXPECT_EQ(One("SELECT s.Name FROM tblTableSpace s, tblDatabase d WHERE s.idTableSpace = d.DefaultTableSpace "
                  "AND d.idDatabase = " + id).AsText(),
              c.dataSpace);
    EXPECT_EQ(One("SELECT s.Name FROM tblTableSpace s, tblDatabase d WHERE s.idTableSpace = d.DefaultIndexSpace "
                  "AND d.idDatabase = " + id).AsText(),
              c.indexSpace);
    EXPECT_EQ(One("SELECT TableSpace FROM tblTable WHERE idDatabase = " + id).AsText(), c.dataSpace);
    EXPECT_EQ(One("SELECT IndexSpace FROM tblIndex i, tblTable t WHERE i.idTable = t.idTable "
                  "AND t.idDatabase = " + id).AsText(),
              c.indexSpace);
    // A suffix replaces the end of a long name instead of making it longer, so a changed name must
    // still pass the check for length and characters.
    for (const std::string& name : {c.user, c.dataSpace, c.indexSpace})
      EXPECT_EQ(scanner::CallCheckXanObj(name).result, scanner::NameCheck::Valid) << name;
  }
  EXPECT_EQ(Count("SELECT * FROM tblTableSpace"), 6);
}

TEST_F(ScanTest, StoredPasswordIsUnprotectedForTheOpen) {
  const std::string path = File("Secure.mdb");
  MemoryAccessDatabase m(path);
  TableDef t;
  t.Name = "T";
  t.Fields = {MakeField("K", dbLong, 4)};
  m.AddTable(t);
  // The workspace opens this database with the right password alone, so a scan that passed on the
  // stored, protected form would fail.
  ws_.Add(m, "s3cret");
  AddApplication(path, "admin", secret::Protect("s3cret"));
  Scan();
  EXPECT_EQ(Count("SELECT * FROM tblTable"), 1);

  db().Execute("DELETE FROM tblTable", dao::dbFailOnError);
  db().Execute("DELETE FROM tblColumn", dao::dbFailOnError);
  // The wrong password is stored in protected form like the right one. The error then comes from
  // opening the file, not from reading the stored value.
  db().Execute("UPDATE tblDatabase SET DatabasePassword = " + Quote(secret::Protect("wrong")),
               dao::dbFailOnError);
  EXPECT_EQ(ScanError().number(), kJetInvalidPassword);
}

// ---- Attached databases and tablespaces ------------------------------------

TEST_F(ScanTest, AttachedSourcesAreAddedOnceAndAttachmentsRecorded) {
  // The back end has 3 MB so that its tablespaces differ from the smallest size: the data space is
  // 3 x 1.15 = 3.45, rounded to 3, and the index space is 3. The front end with its 1 MB gets 2
  // for both.
  const std::string src = File("Source Data.mdb", 3 << 20), app = File("App.mdb");
  MemoryAccessDatabase ms(src);
  TableDef t;
  t.Name = "Items";
  t.Fields = {MakeField("K", dbLong, 4)};
  ms.AddTable(t);
  t.Name = "Prices";
  ms.AddTable(t);
  MemoryAccessDatabase ma(app);
  // Two links to the same file must give one database row. The second link has another name than
  // its source table, so the recorded attachment must point at Prices and not look for MyPrices.
  ma.AddTable(Link("Items", dbAttachedTable, ";DATABASE=" + src, "Items"));
  ma.AddTable(Link("MyPrices", dbAttachedTable, ";DATABASE=" + src, "Prices"));
  // The connect string has a DATABASE= part and a path that looks like an Access file, but the
  // kind of the link is ODBC, so nothing may be registered for it.
  ma.AddTable(Link("Remote", dbAttachedODBC, "ODBC;DSN=x;DATABASE=/nowhere.mdb"));
  ws_.Add(ms);
  ws_.Add(ma);
  AddApplication(app);

  auto d = db().OpenRecordset("SELECT * FROM tblDatabase WHERE idDatabase = 2", dao::RecordsetType::Snapshot);
  ASSERT_FALSE(d->EOF_());
  EXPECT_EQ(d->Field("DatabaseName").AsText(), src);
  EXPECT_TRUE(d->Field("IsDatabaseAttached").AsBool());
  EXPECT_FALSE(d->Field("IsApplicationDatabase").AsBool());
  EXPECT_FALSE(d->Field("ConvertDatabase").AsBool());
  EXPECT_EQ(d->Field("DatabaseType").AsText(), "Access");
  EXPECT_EQ(d->Field("DatabaseConnection").AsText(), "DIRECT");
  EXPECT_EQ(d->Field("XandorUser").AsText(), "Source_Data");
  d->Close();
  EXPECT_EQ(Count("SELECT * FROM tblDatabase"), 2);
  EXPECT_EQ(nextId_, 2);

  // Two tablespaces per database, sized from the file, pointed at by its row.
  EXPECT_THAT(Texts("SELECT s.Name & '=' & s.DiskFile & ':' & s.Size FROM tblTableSpace s, tblDatabase d "
                    "WHERE s.idTableSpace IN (d.DefaultTableSpace, d.DefaultIndexSpace) AND d.idDatabase = 2 "
                    "ORDER BY s.idTableSpace"),
              ElementsAre("T_Source_Data=T_Source_Data:3", "I_Source_Data=I_Source_Data:3"));
  // Two databases with two tablespaces each. The storage settings are left Null.
  EXPECT_EQ(Count("SELECT * FROM tblTableSpace WHERE Initial IS NULL AND MaxExtents IS NULL"), 4);

  Scan();
  EXPECT_THAT(Texts("SELECT AttachmentName & ':' & idSourceDB & ':' & idClientDB & ':' & idSourceTable "
                    "FROM tblTableAttachment ORDER BY AttachmentName"),
              ElementsAre("Items:2:1:1", "MyPrices:2:1:2"));

  // A second attachment scan replaces the attached rows instead of adding.
  db().Execute("UPDATE tblSession SET IsScanned = FALSE", dao::dbFailOnError);
  // Runs outside AddApplication, so no new application row is added and any change in the table
  // comes from the attachment scan alone.
  Run([](ScanContext& c) { DoScanForAttachedDatabases(c); });
  EXPECT_EQ(Count("SELECT * FROM tblDatabase WHERE IsDatabaseAttached"), 1);
  // The old row with id 2 was deleted and the new one took the next number. The counter does not
  // go back, so an id is not used twice in a session.
  EXPECT_EQ(One("SELECT idDatabase FROM tblDatabase WHERE IsDatabaseAttached").AsInt(), 3);
}

// A back end that cannot be used costs its links, not the front end: the
// attachment scan registers nothing, and the scan names the back end, the
// links and what to do.
TEST_F(ScanTest, MovedOrDamagedBackEndsAreNamedAndTheFrontEndStillScans) {
  struct Case {
    int32_t failure;
    const char* says;
    const char* todo;
  } cases[] = {
      {dao::kJetInvalidPath, "is not on this machine, neither at that path nor beside the front end",
       "Put the back end beside the front end"},
      {dao::kJetFileNotFound, "is not on this machine", "'dbshift session add-database'"},
      {dao::kJetUnrecognizedFormat, "cannot be read (", "Make the back end readable"},
      {dao::kJetFileInUse, "cannot be read (", "Make the back end readable"},
  };
  // The first two codes stand for a file that is not there, the other two for one that is there
  // but cannot be opened. The entry words them differently, because the user has to fetch the file
  // in one case and repair or free it in the other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    db().Execute("DELETE FROM tblDatabase", dao::dbFailOnError);
    db().Execute("DELETE FROM tblTable", dao::dbFailOnError);
    db().Execute("DELETE FROM tblColumn", dao::dbFailOnError);
    db().Execute("DELETE FROM tblErrorLog", dao::dbFailOnError);
    // Starts the ids again, so that the front end is database 1 in each round, as the expected
    // entry says.
    nextId_ = 0;
    const std::string app = File("App.mdb");
    MemoryAccessDatabase ma(app);
    ma.AddTable(Link("Items", dbAttachedTable, ";DATABASE=Z:\\gone\\src.mdb", "Items"));
    ma.AddTable(Link("Prices", dbAttachedTable, ";DATABASE=Z:\\gone\\src.mdb", "Prices"));
    TableDef local;
    local.Name = "Notes";
    local.Fields = {MakeField("K", dbLong, 4)};
    ma.AddTable(local);
    ws_.Add(ma);
    // Makes the workspace raise the chosen error when this path is opened, in place of a file that
    // is really missing or damaged.
    ws_.AddFailure("Z:\\gone\\src.mdb", c.failure);
    AddApplication(app);
    EXPECT_EQ(Count("SELECT * FROM tblDatabase"), 1);
    Scan();
    EXPECT_THAT(Texts("SELECT TableName FROM tblTable"), ElementsAre("Notes"));
    EXPECT_EQ(Count("SELECT * FROM tblTableAttachment"), 0);
    const auto entries = Texts("SELECT SubSystem & '|' & idDatabase & '|' & ErrorMessage FROM tblErrorLog");
    // One entry for the back end, listing both of its links, and not one for each link: there is a
    // single thing for the user to put right.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_THAT(entries[0], StartsWith(std::string(kLinkSubSystem) + "|1|The Access back end 'Z:\\gone\\src.mdb' "
                                       "of the linked tables 'Items', 'Prices' of '" + app + "' "));
    EXPECT_THAT(entries[0], HasSubstr(c.says));
    EXPECT_THAT(entries[0], HasSubstr(std::string(kToDo)));
    EXPECT_THAT(entries[0], HasSubstr(c.todo));
  }
}

// A back end the user added from another folder is the one its links name
// by file name, when the recorded path is not on this machine.
TEST_F(ScanTest, BackEndAddedFromAnotherFolderServesTheLinksThatNameItsFile) {
  const std::string back = File("Orders_be.mdb"), app = File("Front.mdb");
  MemoryAccessDatabase mb(back);
  TableDef orders;
  orders.Name = "Orders";
  orders.Fields = {MakeField("OrderID", dbLong, 4)};
  mb.AddTable(orders);
  MemoryAccessDatabase ma(app);
  // The link writes the file name in capitals while the added file is Orders_be.mdb, so the match
  // has to ignore letter case as well as the folder.
  ma.AddTable(Link("Orders", dbAttachedTable, ";DATABASE=C:\\ASC08\\Chapter12\\ORDERS_BE.mdb", "Orders"));
  ws_.Add(mb);
  ws_.Add(ma);
  ws_.AddFailure("C:\\ASC08\\Chapter12\\ORDERS_BE.mdb", dao::kJetInvalidPath);
  AddApplication(app);
  // The back end is added as an application database of its own and after the front end, so it is
  // number 2 and is itself scanned. The link must settle on that row; the count of 2 below shows
  // that no second row is made for the same file.
  AddApplication(back);
  EXPECT_EQ(Count("SELECT * FROM tblDatabase"), 2);
  Scan();
  EXPECT_THAT(Texts("SELECT AttachmentName & ':' & idSourceDB & ':' & idClientDB & ':' & idSourceTable "
                    "FROM tblTableAttachment"),
              ElementsAre("Orders:2:1:1"));
  EXPECT_EQ(Count("SELECT * FROM tblErrorLog"), 0);
}

// Links to Excel, text files, HTML, dBASE and ODBC are left out, each with a
// note naming the table, the kind and the source, its password masked.
TEST_F(ScanTest, LinksToOtherSourcesAreLeftOutWithANoteEach) {
  const std::string app = File("App.mdb");
  MemoryAccessDatabase ma(app);
  ma.AddTable(Link("Sheet", dbAttachedTable, "Excel 8.0;HDR=YES;IMEX=2;DATABASE=C:\\x\\Customers.xls", "Customers$"));
  ma.AddTable(Link("Flat", dbAttachedTable, "Text;DSN=Spec;FMT=Delimited;DATABASE=C:\\x", "Customers#txt"));
  ma.AddTable(Link("Page", dbAttachedTable, "HTML Import;HDR=NO;DATABASE=C:\\x\\list.html", "List"));
  ma.AddTable(Link("Old", dbAttachedTable, "dBASE IV;DATABASE=C:\\dbf", "OLD"));
  ma.AddTable(Link("Remote", dbAttachedODBC, "ODBC;DSN=x;UID=u;PWD=secret;DATABASE=sales", "dbo.Remote"));
  ws_.Add(ma);
  AddApplication(app);
  EXPECT_EQ(Count("SELECT * FROM tblDatabase"), 1);
  Scan();
  const auto notes = Texts("SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = 'NOTE' ORDER BY Seq");
  // Counted over all kinds of entries: with five notes expected, no link may cause a further entry
  // as a problem.
  EXPECT_EQ(Count("SELECT * FROM tblErrorLog"), 5);
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_THAT(notes[0], StartsWith("Linked table 'Sheet' is left out: it links to an Excel workbook, not to an "
                                   "Access database (path 'C:\\x\\Customers.xls', connect 'Excel 8.0;HDR=YES;IMEX=2;', "
                                   "source table 'Customers$')"));
  EXPECT_THAT(notes[1], StartsWith("Linked table 'Flat' is left out: it links to a text file, not to an Access "
                                   "database (path 'C:\\x', connect 'Text;DSN=Spec;FMT=Delimited;', source table "
                                   "'Customers#txt')"));
  EXPECT_THAT(notes[2], StartsWith("Linked table 'Page' is left out: it links to an HTML table"));
  EXPECT_THAT(notes[3], StartsWith("Linked table 'Old' is left out: it links to a dBASE file"));
  // For ODBC, DATABASE= names a database on a server and not a path, so it stays in the connect
  // string and no path is shown. For the file kinds above, the same part is taken out and given as
  // the path.
  EXPECT_THAT(notes[4], StartsWith("Linked table 'Remote' is left out: it links to an ODBC data source, not to an "
                                   "Access database (connect 'ODBC;DSN=x;UID=u;PWD=***;DATABASE=sales', source "
                                   "table 'dbo.Remote')"));
  for (const auto& n : notes) {
    EXPECT_THAT(n, HasSubstr(std::string(kToDo)));
    // Looks through the whole text of each note, so the password may not turn up in any other part
    // of it either.
    EXPECT_EQ(n.find("secret"), std::string::npos);
  }
}

// Hidden tables of the user's own are scanned; a deleted one Access keeps
// until the file is compacted, and one whose definition cannot be read, are
// left out with an entry each; Access's own hidden tables go unmentioned.
TEST_F(ScanTest, HiddenTablesAreScannedOrNamedAsLeftOut) {
  const std::string path = File("Hidden.mdb");
  MemoryAccessDatabase ma(path);
  auto hidden = [&](const char* name, const char* unreadable) {
    TableDef t;
    t.Name = name;
    t.Attributes = dbHiddenObject;
    t.Fields = {MakeField("ID", dbLong, 4)};
    t.Unreadable = unreadable;
    ma.AddTable(t);
  };
  // The four names cover the outcomes: the first is scanned, the second and third are left out
  // with an entry, and the fourth is left out in silence. All four are hidden and have the same
  // field, so the name and the reason text alone make the difference.
  hidden("Lokal", "");
  hidden("~TMPCLP123451", "");
  hidden("Damaged", "Unrecognized database format: a column name is not valid text");
  hidden("MSysNavPaneGroups2", "");
  ma.AddRow("Lokal", {int64_t{7}});
  ws_.Add(ma);
  AddApplication(path);
  Scan();
  EXPECT_THAT(Texts("SELECT TableName & ':' & NumberOfRows FROM tblTable"), ElementsAre("Lokal:1"));
  // The deleted table is a note, since nothing is lost by leaving it out. The unreadable one is a
  // problem of the scan, because the user's data stays behind.
  EXPECT_THAT(Texts("SELECT SubSystem & '|' & ErrorMessage FROM tblErrorLog ORDER BY Seq"),
              ElementsAre("NOTE|The hidden table '~TMPCLP123451' is left out: Access keeps a deleted table under "
                          "such a name until the file is compacted.",
                          "Scan|The hidden table 'Damaged' is left out: its definition cannot be read (Unrecognized "
                          "database format: a column name is not valid text)."));
}

// A link whose back end lacks its source table is left out alone.
TEST_F(ScanTest, AttachmentWhoseSourceTableIsMissingIsLeftOutWithItsReason) {
  const std::string src = File("Src.mdb"), app = File("App.mdb");
  MemoryAccessDatabase ms(src);
  TableDef prices;
  prices.Name = "Prices";
  prices.Fields = {MakeField("K", dbLong, 4)};
  ms.AddTable(prices);
  ws_.Add(ms);
  MemoryAccessDatabase ma(app);
  // The back end can be opened and read, so the fault lies with one link: its entry names that
  // link, and the link to Prices is still recorded.
  ma.AddTable(Link("Items", dbAttachedTable, ";DATABASE=" + src, "Items"));
  ma.AddTable(Link("Prices", dbAttachedTable, ";DATABASE=" + src, "Prices"));
  ws_.Add(ma);
  AddApplication(app);
  Scan();
  EXPECT_THAT(Texts("SELECT AttachmentName FROM tblTableAttachment"), ElementsAre("Prices"));
  EXPECT_THAT(Texts("SELECT SubSystem & '|' & ErrorMessage FROM tblErrorLog"),
              ElementsAre(std::string(kLinkSubSystem) + "|The linked table 'Items' of '" + app +
                          "' is left out: its source table 'Items' is not in the Access back end '" + src + "'." +
                          std::string(kToDo) + "Link the table again in Access, or migrate the back end on its own."));
}

// ---- A scan killed in the middle leaves the repository as it was ------------

TEST_F(ScanTest, KilledScanLeavesTheRepositoryAsItWas) {
  const std::string path = File("Sales.mdb");
  ws_.Add(SalesDatabase(path));
  AddApplication(path);
  const auto before = ScanRowCounts();
  // The repository is closed before the fork, so that parent and child do not share one open file.
  // Each opens its own afterwards.
  db_->Close();
  db_.reset();
  // The child registers a callback of its own, so the one set up for the test has to be gone
  // before the process is doubled.
  status_.Unregister();

  pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Dies by SIGKILL in the middle of the relationships, inside the transaction.
    db_ = dao::OpenDatabase(path_, true, false);
    RecordingCallback dying;
    dying.onStatus = [](int32_t, int32_t i) {
      // Steps 1 to 3 are the tables and 4 to 6 the relationships, so step 5 is the second
      // relationship, with table rows already written. SIGKILL cannot be caught: neither a
      // rollback nor a destructor runs in the child.
      if (i == 5) ::raise(SIGKILL);
    };
    status_.Register(&dying);
    try {
      Scan();
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child whose scan ended or raised leaves with status 3 and not by a signal, which shows up
  // here. It leaves through _exit so that it does not run the rest of the test program a second
  // time.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // Opening the file again has to undo the transaction the dead process left open; the comparison
  // of the counts checks that.
  db_ = dao::OpenDatabase(path_, true, false);
  EXPECT_EQ(ScanRowCounts(), before);
  status_.Register(&callback_);
  // A scan must also work afterwards, so no lock or half-written row of the dead process may be in
  // the way.
  Scan();
  EXPECT_EQ(Count("SELECT * FROM tblTable"), 3);
}

// A query catalogue that cannot be read (here: system tables without the
// columns they must have) costs the queries alone: the tables are scanned and the log says
// why the queries are missing.
TEST_F(ScanTest, UnreadableSavedQueriesAreLeftOutWithANote) {
  // Saved queries are read for PostgreSQL sessions alone; with the default target the scan would
  // not look at the table made below.
  target_ = ServerTarget::PostgreSQL;
  const std::string path = File("Sales.mdb");
  MemoryAccessDatabase file = SalesDatabase(path);
  TableDef queries;
  // The table is there, so this is not the case of a file without queries, but it has just two
  // columns and the reading of the catalogue fails.
  queries.Name = "MSysQueries";
  queries.Attributes = dbSystemObject;
  queries.Fields = {MakeField("ObjectId", dbLong), MakeField("Attribute", dbByte)};
  file.AddTable(queries);
  ws_.Add(file);
  AddApplication(path);
  Scan();
  EXPECT_EQ(Count("SELECT * FROM tblTable"), 3);
  // Nothing is kept of a catalogue that fails: the list is empty instead of holding a part of the
  // queries.
  EXPECT_TRUE(repository::ReadAccessQueries(db(), 1, 1).empty());
  const auto notes = Texts("SELECT SubSystem & '|' & idDatabase & '|' & ErrorMessage FROM tblErrorLog "
                           "WHERE ErrorMessage LIKE '%saved queries%'");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with(std::string(kNoteSubSystem) + "|1|The saved queries of '" + path +
                                   "' cannot be read"))
      << notes[0];
}

// A file without MSysQueries (not one Access made) scans without queries,
// with a note on PostgreSQL, where they would have been kept.
TEST_F(ScanTest, AFileWithoutAQueryTableIsNotedOnPostgresOnly) {
  for (ServerTarget target : {ServerTarget::Xandor, ServerTarget::PostgreSQL}) {
    SCOPED_TRACE(ServerTargetName(target));
    for (const char* table : {"tblTable", "tblColumn", "tblIndex", "tblIndexColumn", "tblRelation",
                              "tblRelationColumn", "tblTableSpace", "tblDatabase", "tblErrorLog"})
      db().Execute(std::string("DELETE FROM ") + table, dao::dbFailOnError);
    nextId_ = 0;
    target_ = target;
    const std::string path = File("Sales.mdb");
    // The sample database has no MSysQueries table, which is all this test needs.
    ws_.Add(SalesDatabase(path));
    AddApplication(path);
    Scan();
    EXPECT_EQ(Count("SELECT * FROM tblTable"), 3);
    const auto notes = Texts("SELECT SubSystem & '|' & idDatabase & '|' & ErrorMessage FROM tblErrorLog "
                             "WHERE ErrorMessage LIKE '%MSysQueries%'");
    if (target == ServerTarget::Xandor) {
      EXPECT_TRUE(notes.empty());
    } else {
      EXPECT_THAT(notes, ElementsAre(std::string(kNoteSubSystem) + "|1|'" + path +
                                     "' has no MSysQueries table: it is scanned without saved queries."));
    }
  }
}

// ---- Real files ---------------------------------------------------------------


// ---- Names, left-out definitions and failures on made-up files ----------------

// A damaged index the Access layer left out is named in the log, and its
// table is recorded without it.
TEST_F(ScanTest, ADamagedIndexLeftOutIsLoggedAndItsTableRecorded) {
  const std::string path = File("Sales.mdb");
  MemoryAccessDatabase file = SalesDatabase(path);
  // The four parts are the table, the kind of object, the object's name and the reason. When the
  // table itself is what is damaged, the third part is empty, as in the next entry.
  file.AddLeftOut({"Customers", "index", "Ext Document No", "it has no columns"});
  file.AddLeftOut({"Gone", "table", "", "9 rows cannot fit in a file of 8 bytes"});
  ws_.Add(file);
  AddApplication(path);
  Scan();
  EXPECT_EQ(Count("SELECT * FROM tblTable"), 3);
  const auto log = Texts("SELECT SubSystem & '|' & idTable & '|' & ErrorMessage FROM tblErrorLog "
                         "WHERE SubSystem = 'Scan' AND idTable IS NOT NULL");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Scan|1|'" + path +
                        "': the definition of index 'Ext Document No' of table 'Customers' (it has no columns) is "
                        "damaged: it is left out, and the table moves without it. Compact and repair the file in "
                        "Access and scan again, or make it on the server by hand.");
  // A table left out has no row to point at.
  const auto table = Texts("SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = 'Scan' AND idTable IS NULL");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0], "'" + path +
                          "': the definition of table 'Gone' (9 rows cannot fit in a file of 8 bytes) is damaged: it "
                          "is left out, and the table is not moved. Compact and repair the file in Access and scan "
                          "again, or make it on the server by hand.");
}

// A failure while recording names the database, the table and the object.
TEST_F(ScanTest, AFailureNamesTheDatabaseTableAndObject) {
  const std::string path = File("Clash.mdb");
  MemoryAccessDatabase file(path);
  TableDef t;
  t.Name = "T";
  // All three names turn into a_b. The first column takes it, the second gets a_b0007 from the
  // fixed source, and the third finds both taken however often it draws.
  t.Fields = {MakeField("a b", dbLong, 4), MakeField("a_b", dbLong, 4), MakeField("a-b", dbLong, 4)};
  file.AddTable(t);
  ws_.Add(file);
  AddApplication(path);
  scanner::SetNameRandomSource([] { return 7; });  // every suffix the same: the third column finds none
  const Error e = ScanError();
  // The number is that of the first failure, so a caller can still tell what went wrong. The
  // source and the description are the ones changed to say where it happened.
  EXPECT_EQ(e.number(), MessageErrorNumber(561));
  EXPECT_EQ(e.info().Source, kScanObjectErrorSource);
  EXPECT_NE(e.info().Description.find(NlsLoadString(561)), std::string::npos) << e.what();
  EXPECT_NE(e.info().Description.find("while recording column 'a-b' of table 'T' of the database '" + path + "'"),
            std::string::npos)
      << e.what();
}

// On PostgreSQL an index, a table and a foreign key of one file share one
// namespace: a table keeps its name, an index or a relationship called like
// a table (in any letter case) gets another. On Xandor each kind keeps its own.
TEST_F(ScanTest, PostgresIndexesAndForeignKeysTakeNoTableName) {
  for (ServerTarget target : {ServerTarget::Xandor, ServerTarget::PostgreSQL}) {
    SCOPED_TRACE(ServerTargetName(target));
    for (const char* table : {"tblTable", "tblColumn", "tblIndex", "tblIndexColumn", "tblRelation",
                              "tblRelationColumn", "tblTableSpace", "tblDatabase", "tblErrorLog"})
      db().Execute(std::string("DELETE FROM ") + table, dao::dbFailOnError);
    nextId_ = 0;
    target_ = target;
    const std::string path = File("Data.mdb");
    MemoryAccessDatabase file(path);
    TableDef a;
    a.Name = "Alpha";
    a.Fields = {MakeField("K", dbLong, 4)};
    a.Indexes = {MakeIndex("data", {"K"})};  // named like the table after it
    file.AddTable(a);
    TableDef d;
    d.Name = "data";
    d.Fields = {MakeField("K", dbLong, 4)};
    d.Indexes = {MakeIndex("DATA", {"K"})};
    file.AddTable(d);
    // The relationship is called like the table Alpha, the referencing one, so on PostgreSQL its
    // foreign key would clash with that table's name.
    Relation r;
    r.Name = "Alpha";
    r.Table = "data";
    r.ForeignTable = "Alpha";
    Field f = MakeField("K", dbLong);
    f.ForeignName = "K";
    r.Fields = {f};
    file.AddRelation(r);
    ws_.Add(file);
    AddApplication(path);
    Scan();
    EXPECT_THAT(Texts("SELECT XandorTableName FROM tblTable ORDER BY idTable"),
                ElementsAre(target == ServerTarget::Xandor ? "Alpha" : "alpha", "data"));
    const auto indexes = Texts("SELECT XandorIndexName FROM tblIndex ORDER BY idIndex");
    const auto relations = Texts("SELECT XandorRelationName FROM tblRelation");
    ASSERT_EQ(indexes.size(), 2u);
    ASSERT_EQ(relations.size(), 1u);
    if (target == ServerTarget::Xandor) {
      // Xandor's sets: tables, indexes and relationships apart; index names
      // of one database unique without regard to case.
      EXPECT_EQ(indexes[0], "data");
      // Index names of one file are compared without regard to case, so DATA clashes with the data
      // of the first table and gets a suffix of four digits: eight characters in all.
      EXPECT_TRUE(indexes[1].starts_with("DATA") && indexes[1].size() == 8) << indexes[1];
      EXPECT_EQ(relations[0], "Alpha");
    } else {
      std::set<std::string> seen;
      // NameKey brings a name into the form in which names are compared, so names that differ in
      // letter case alone count as the same. Inserting a second equal key gives false, and the
      // message then names the one that clashed.
      for (const auto& n : {std::string("Alpha"), std::string("data"), indexes[0], indexes[1], relations[0]})
        EXPECT_TRUE(seen.insert(scanner::NameKey(n)).second) << n;
    }
  }
}

// The same steps on real files. Tests of this class have to begin with REQUIRE_FIXTURES, because
// opening a fixture that is not there would fail the test.
class FixtureScanTest : public ScanTest {
 protected:
  // Exchanges the workspace before any test code runs, so ws_ is not used here. A test may still
  // point workspace_ elsewhere.
  FixtureScanTest() { workspace_ = &FileWorkspace(); }
  // Adds and scans real files through the file workspace.
  void ScanFiles(const std::vector<std::string>& names) {
    // All files are added before the one scan, so the ids of the databases follow the order of the
    // list and names are made unique across all of them.
    for (const auto& n : names) AddApplication(Fixture(n));
    Scan();
  }
};

TEST_F(FixtureScanTest, Northwind) {
  REQUIRE_FIXTURES();
  ScanFiles({"northwind.mdb"});
  EXPECT_EQ(Count("SELECT * FROM tblTable"), 8);
  EXPECT_EQ(One("SELECT XandorTableName FROM tblTable WHERE TableName = 'Order Details'").AsText(),
            "Order_Details");

  // Counters: one above the largest value of the column.
  auto counters = db().OpenRecordset(
      "SELECT t.TableName, c.ColumnName, c.NextCounterValue FROM tblColumn c, tblTable t "
      "WHERE c.idTable = t.idTable AND c.ColumnAutoIncr",
      dao::RecordsetType::Snapshot);
  // The same file, opened by the test itself, supplies the expected values, so the comparison is
  // with the file and not with fixed numbers.
  auto file = OpenAccessDatabase(Fixture("northwind.mdb"), false, true);
  int n = 0;
  for (; !counters->EOF_(); counters->MoveNext(), ++n) {
    auto stats = file->CounterStatistics(counters->Field(0).AsText(), counters->Field(1).AsText());
    // A counter column without values has no largest one. The test stops there instead of reading
    // an empty result.
    ASSERT_TRUE(stats.Max);
    EXPECT_EQ(counters->Field(2).AsInt(), *stats.Max + 1) << counters->Field(0).AsText();
  }
  // Without a lower bound the loop above would also pass if no counter column had been recorded at
  // all.
  EXPECT_GE(n, 3);
  EXPECT_EQ(One("SELECT NextCounterValue FROM tblColumn WHERE ColumnName = 'OrderID' AND ColumnAutoIncr").AsInt(),
            11078);

  // Memo columns: measured, VARCHAR2 (2000) up to 2000 characters, LONG above.
  auto memos = db().OpenRecordset(
      "SELECT c.MaxLengthSource, c.XandorDataType, c.XandorDeclaredLength, c.ColumnName, t.TableName "
      "FROM tblColumn c, tblTable t WHERE c.idTable = t.idTable AND c.ColumnTypeDesc = 'Memo'",
      dao::RecordsetType::Snapshot);
  int memoCount = 0;
  for (; !memos->EOF_(); memos->MoveNext(), ++memoCount) {
    // Asks for one column, so the result has a single element: the longest text in that column.
    auto longest = file->LongestLengths(memos->Field(4).AsText(), {memos->Field(3).AsText()});
    EXPECT_EQ(memos->Field(0).AsInt(), longest[0]);
    if (longest[0] > 2000) {
      EXPECT_EQ(memos->Field(1).AsText(), "LONG");
    } else {
      EXPECT_EQ(memos->Field(1).AsText(), "VARCHAR2");
      EXPECT_EQ(memos->Field(2).AsInt(), 2000);
    }
  }
  EXPECT_GE(memoCount, 1);
  // Employees holds a Memo and an OLE column: LONG RAW plus at most one LONG.
  EXPECT_EQ(Count("SELECT * FROM tblColumn WHERE XandorDataType = 'LONG RAW'"), 2);

  EXPECT_EQ(Count("SELECT * FROM tblRelation"), 7);
  auto rels = db().OpenRecordset("SELECT RelationName, IsUpdateCascade, IsDeleteCascade FROM tblRelation",
                                 dao::RecordsetType::Snapshot);
  std::map<std::string, std::pair<bool, bool>> cascade;
  for (; !rels->EOF_(); rels->MoveNext())
    cascade[rels->Field(0).AsText()] = {rels->Field(1).AsBool(), rels->Field(2).AsBool()};
  // Goes through the relationships of the file and looks each one up by name, so one that was not
  // recorded is reported. The check that at least one cascade is set keeps the comparison from
  // passing on nothing but false values.
  for (const auto& r : file->Relations()) {
    ASSERT_TRUE(cascade.count(r.Name)) << r.Name;
    EXPECT_EQ(cascade[r.Name].first, (r.Attributes & dbRelationUpdateCascade) != 0) << r.Name;
    EXPECT_EQ(cascade[r.Name].second, (r.Attributes & dbRelationDeleteCascade) != 0) << r.Name;
  }
  EXPECT_GE(Count("SELECT * FROM tblRelation WHERE IsUpdateCascade"), 1);
  EXPECT_EQ(Count("SELECT * FROM tblRelationColumn"), 7);

  auto discount = db().OpenRecordset(
      "SELECT c.ValidationRule, c.DefaultValue FROM tblColumn c, tblTable t WHERE c.idTable = t.idTable "
      "AND t.TableName = 'Order Details' AND c.ColumnName = 'Discount'",
      dao::RecordsetType::Snapshot);
  ASSERT_FALSE(discount->EOF_());
  EXPECT_EQ(discount->Field(0).AsText(), "Between 0 And 1");
  EXPECT_EQ(discount->Field(1).AsText(), "0");

  // 3 424 256 bytes = 3.27 MB: data 1.15 x 3.27 = 3.76 -> 4, index 3.
  EXPECT_THAT(Texts("SELECT Name & ':' & Size FROM tblTableSpace ORDER BY idTableSpace"),
              ElementsAre("T_northwind:4", "I_northwind:3"));
  // One primary key for each of the eight tables.
  EXPECT_EQ(Count("SELECT * FROM tblIndex WHERE IsPrimary"), 8);
}

TEST_F(FixtureScanTest, LinkerAddsTheLinkeeFoundBesideIt) {
  REQUIRE_FIXTURES();
  ScanFiles({"linkerTestV2007.accdb"});
  EXPECT_THAT(Texts("SELECT DatabaseName FROM tblDatabase WHERE IsDatabaseAttached"),
              ElementsAre(Fixture("linkeeTest.accdb")));
  EXPECT_EQ(Count("SELECT * FROM tblTableSpace"), 4);
  EXPECT_GE(Count("SELECT * FROM tblTableAttachment"), 1);
  // Counts the attachments whose source table lies in the attached database they name, and
  // compares with all attachments. The two are equal only when none points at a table of another
  // database.
  EXPECT_EQ(Count("SELECT * FROM tblTableAttachment a, tblTable t, tblDatabase d WHERE "
                  "a.idSourceTable = t.idTable AND t.idDatabase = d.idDatabase AND d.IsDatabaseAttached "
                  "AND a.idSourceDB = d.idDatabase"),
            Count("SELECT * FROM tblTableAttachment"));
}

// A real application names an index ID on one table and id on another: the
// repository takes them for one name, and so do the name sets now.
TEST_F(FixtureScanTest, IndexNamesDifferingOnlyInCaseScanOnBothTargets) {
  REQUIRE_FIXTURES();
  for (ServerTarget target : {ServerTarget::Xandor, ServerTarget::PostgreSQL}) {
    SCOPED_TRACE(ServerTargetName(target));
    for (const char* table : {"tblTable", "tblColumn", "tblIndex", "tblIndexColumn", "tblRelation",
                              "tblRelationColumn", "tblTableSpace", "tblDatabase", "tblErrorLog"})
      db().Execute(std::string("DELETE FROM ") + table, dao::dbFailOnError);
    nextId_ = 0;
    target_ = target;
    // Before anything is compared the scan has to get through: a clash of these index names would
    // raise and end it.
    ASSERT_NO_THROW(ScanFiles({"garmentInventory.mdb"}));
    EXPECT_EQ(Count("SELECT * FROM tblTable"), 23);
    // The repository compares texts without regard to case, so the condition alone would also
    // match the other spelling. The exact text is therefore compared once more here.
    EXPECT_EQ(One("SELECT IndexName FROM tblIndex i, tblTable t WHERE i.idTable = t.idTable AND "
                  "t.TableName = 'dept_details' AND i.IndexName = 'ID'").AsText(),
              "ID");
    EXPECT_EQ(One("SELECT IndexName FROM tblIndex i, tblTable t WHERE i.idTable = t.idTable AND "
                  "t.TableName = 'colour_details' AND i.IndexName = 'id'").AsText(),
              "id");
    EXPECT_EQ(Count("SELECT * FROM tblErrorLog WHERE SubSystem <> 'NOTE'"), 0);
  }
}

// An index named like its table: PostgreSQL keeps both in one namespace.
TEST_F(FixtureScanTest, AnIndexNamedLikeItsTableGetsAnotherNameOnPostgres) {
  REQUIRE_FIXTURES();
  target_ = ServerTarget::PostgreSQL;
  ScanFiles({"testEmoticonsV2010.accdb"});
  EXPECT_EQ(One("SELECT XandorTableName FROM tblTable WHERE TableName = 'data'").AsText(), "data");
  const std::string index =
      One("SELECT XandorIndexName FROM tblIndex i, tblTable t WHERE i.idTable = t.idTable AND t.TableName = 'data' "
          "AND i.IndexName = 'data'")
          .AsText();
  // Compared through NameKey, because a name such as DATA would still be the table's name to the
  // name sets. The beginning shows that the new name is built from the index's own.
  EXPECT_NE(scanner::NameKey(index), "data") << index;
  EXPECT_TRUE(index.starts_with("data")) << index;
}

// schoolLibrary's one relationship does not enforce referential integrity:
// it is recorded as such and named in a note on its referencing table.
TEST_F(FixtureScanTest, AnUnenforcedRelationshipIsKeptAndNoted) {
  REQUIRE_FIXTURES();
  ScanFiles({"schoolLibrary.mdb"});
  // mdb-schema: Relationship from "tblTrans" ("memberid") to "tblMember"("id") does not enforce integrity.
  EXPECT_THAT(Texts("SELECT r.RelationName & '|' & p.TableName & '|' & c.TableName & '|' & r.IsEnforced "
                    "FROM tblRelation r, tblTable p, tblTable c WHERE r.ParentTableID = p.idTable AND "
                    "r.ChildTableID = c.idTable"),
              ElementsAre("tblMembertblTrans|tblMember|tblTrans|0"));
  // The join on idTable shows where the note hangs: on tblTrans, the table that refers, where a
  // foreign key would be made.
  const auto notes = Texts("SELECT t.TableName & '|' & l.ErrorMessage FROM tblErrorLog l, tblTable t "
                           "WHERE l.idTable = t.idTable AND l.SubSystem = 'NOTE'");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("tblTrans|'" + Fixture("schoolLibrary.mdb") +
                                   "': relationship 'tblMembertblTrans' from tblTrans (MemberID) to tblMember (ID) "
                                   "does not enforce referential integrity in Access"))
      << notes[0];
}

// The linker's relationship joins its own Table1 to the linked Table2: it
// is named in the log with the file and the table, and nothing reaches the
// terminal.
TEST_F(FixtureScanTest, ARelationshipWithALinkedTableIsNamedInTheLog) {
  REQUIRE_FIXTURES();
  ScanFiles({"linkerTestV2007.accdb"});
  EXPECT_TRUE(ui_.shown.empty());
  const auto log = Texts("SELECT SubSystem & '|' & ErrorMessage FROM tblErrorLog WHERE ErrorMessage LIKE "
                         "'%Table1Table2%'");
  // A note and not a problem, because Access does not enforce this relationship either. The
  // in-memory test with an enforced one expects an entry of "Scan" instead.
  ASSERT_EQ(log.size(), 1u);
  // MSysRelationships: Table1Table2, grbit 2 (not enforced), Table2.Field1 -> Table1.Field1.
  EXPECT_TRUE(log[0].starts_with("NOTE|'" + Fixture("linkerTestV2007.accdb") +
                                 "': relationship 'Table1Table2' from Table2 to Table1 is not recorded: Table2 is a "
                                 "table linked from '"))
      << log[0];
  EXPECT_NE(log[0].find("linkeeTest.accdb"), std::string::npos) << log[0];
  EXPECT_EQ(Count("SELECT * FROM tblRelation"), 0);
}

// The ODBC link is left out with a note; the hidden local table Lokal (its
// definition and its one row as mdb-export reads them) is a table like any.
TEST_F(FixtureScanTest, OdbcLinkIsLeftOutWithANoteAndTheHiddenTableIsScanned) {
  REQUIRE_FIXTURES();
  for (ServerTarget target : {ServerTarget::Xandor, ServerTarget::PostgreSQL}) {
    SCOPED_TRACE(ServerTargetName(target));
    for (const char* table : {"tblTable", "tblColumn", "tblIndex", "tblIndexColumn", "tblRelation",
                              "tblRelationColumn", "tblTableSpace", "tblDatabase", "tblErrorLog"})
      db().Execute(std::string("DELETE FROM ") + table, dao::dbFailOnError);
    nextId_ = 0;
    target_ = target;
    ScanFiles({"odbcLinkerTestV2007.accdb"});
    EXPECT_EQ(Count("SELECT * FROM tblDatabase"), 1);
    EXPECT_EQ(Count("SELECT * FROM tblTableAttachment"), 0);
    EXPECT_THAT(Texts("SELECT TableName & ':' & NumberOfRows FROM tblTable"), ElementsAre("Lokal:1"));
    EXPECT_THAT(Texts("SELECT c.ColumnName FROM tblColumn c, tblTable t WHERE c.idTable = t.idTable "
                      "AND t.TableName = 'Lokal' ORDER BY c.ColumnOrdinalPosition"),
                ElementsAre("ID", "Version", "Användare", "Fysisk plats", "Mallar plats", "Rapport plats",
                            "DropboxPath", "LogPath", "BackEnd", "KiddeArkivPath", "Staging"));
    EXPECT_THAT(Texts("SELECT SubSystem & '|' & ErrorMessage FROM tblErrorLog WHERE ErrorMessage LIKE 'Linked%'"),
                ElementsAre(StartsWith(
                    "NOTE|Linked table 'Ordrar' is left out: it links to an ODBC data source, not to an Access "
                    "database (connect 'ODBC;DSN=Magnapinna;Description=Safexit;UID=safexit;PWD=***;APP=Microsoft "
                    "Office;DATABASE=safexit', source table 'dbo.Ordrar')")));
    // The password in the link's connect string must not appear in any entry, not just in the note
    // compared above.
    EXPECT_EQ(Count("SELECT * FROM tblErrorLog WHERE ErrorMessage LIKE '%DummyPassword%'"), 0);
  }
}

namespace {
// The real file's links alone: its local tables are another matter's, and
// they are left aside so that what is read here is the links as the file
// records them.
class LinksOnlyWorkspace : public AccessWorkspace {
 public:
  std::unique_ptr<AccessDatabase> OpenDatabase(const std::string& path, bool exclusive, bool readOnly,
                                               const std::string& user, const std::string& password,
                                               const std::string& codePage) override {
    auto file = FileWorkspace().OpenDatabase(path, exclusive, readOnly, user, password, codePage);
    // Keeps the path of the real file as its name, so that back ends are looked for beside that
    // file and the log names it.
    auto links = std::make_unique<MemoryAccessDatabase>(file->Name());
    for (const auto& t : file->TableDefs())
      if (t.Attributes & (dbAttachedTable | dbAttachedODBC)) links->AddTable(t);
    return links;
  }
};
}  // namespace

// sampleFrontEnd.mdb links seven tables from an Access back end that is not
// beside it, one from an Excel sheet and two from text files. Adding it
// registers no back end and refuses nothing.
TEST_F(FixtureScanTest, FrontEndWhoseBackEndIsElsewhereIsAddedWithoutIt) {
  REQUIRE_FIXTURES();
  AddApplication(Fixture("sampleFrontEnd.mdb"));
  EXPECT_THAT(Texts("SELECT DatabaseName FROM tblDatabase"), ElementsAre(Fixture("sampleFrontEnd.mdb")));
  EXPECT_EQ(Count("SELECT * FROM tblDatabase WHERE IsApplicationDatabase"), 1);
  // The two tablespaces of the front end itself; the back end that was not found gets none.
  EXPECT_EQ(Count("SELECT * FROM tblTableSpace"), 2);
}

// Its links: each one to another source is named with its kind and source;
// the missing back end with the path the links record, its tables and what
// to do.
TEST_F(FixtureScanTest, FrontEndLinksAreNamedWithTheirSourcesAndTheMissingBackEnd) {
  REQUIRE_FIXTURES();
  LinksOnlyWorkspace links;
  // Replaces the file workspace set by the constructor. The object lives until the end of the test
  // and so through all calls that open a database with it.
  workspace_ = &links;
  ScanFiles({"sampleFrontEnd.mdb"});
  EXPECT_EQ(Count("SELECT * FROM tblDatabase"), 1);
  EXPECT_EQ(Count("SELECT * FROM tblTableAttachment"), 0);
  const std::string dir = "C:\\ASC08\\AccessInsideOutVBA\\CodeExamples\\Chapter12";
  const auto notes = Texts("SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = 'NOTE' ORDER BY Seq");
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_THAT(notes[0], StartsWith("Linked table 'Customers2' is left out: it links to a text file, not to an Access "
                                   "database (path '" + dir + "', connect 'Text;DSN=Customers2 Link Specification;"
                                   "FMT=Fixed;HDR=NO;IMEX=2;CharacterSet=1252;', source table 'Customers2#txt')"));
  EXPECT_THAT(notes[1], StartsWith("Linked table 'Customers_Excel' is left out: it links to an Excel workbook, not "
                                   "to an Access database (path '" + dir + "\\Customers.xls', connect 'Excel 8.0;"
                                   "HDR=YES;IMEX=2;', source table 'Customers$')"));
  EXPECT_THAT(notes[2], StartsWith("Linked table 'Customers_Txt' is left out: it links to a text file, not to an "
                                   "Access database (path '" + dir + "', connect 'Text;DSN=Customers Link "
                                   "Specification;FMT=Delimited;HDR=NO;IMEX=2;CharacterSet=1252;', source table "
                                   "'Customers#txt')"));
  const auto backEnds = Texts("SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = " +
                              Quote(kLinkSubSystem));
  ASSERT_EQ(backEnds.size(), 1u);
  EXPECT_EQ(backEnds[0], "The Access back end '" + dir + "\\Orders_be.mdb' of the linked tables 'Categories', "
                         "'Customers', 'Order Details', 'Orders', 'Products', 'Shippers', 'Suppliers' of '" +
                         Fixture("sampleFrontEnd.mdb") + "' is not on this machine, neither at that path nor beside "
                         "the front end: these tables are left out." + std::string(kToDo) +
                         "Put the back end beside the front end, or give it to the same 'dbshift migrate' run, or "
                         "add it to the session with 'dbshift session add-database', and run again.");
  // Three notes and one entry for the back end, though ten links were left out: the seven to the
  // missing back end share theirs.
  EXPECT_EQ(Count("SELECT * FROM tblErrorLog"), 4);
}

TEST_F(FixtureScanTest, DecimalColumnsTakeTheirOwnPrecisionAndScale) {
  REQUIRE_FIXTURES();
  ScanFiles({"fixedNumericTestV2000.mdb"});
  auto file = OpenAccessDatabase(Fixture("fixedNumericTestV2000.mdb"), false, true);
  int decimals = 0;
  for (const auto& t : file->TableDefs()) {
    for (const auto& f : t.Fields) {
      // Links and system tables also appear among the definitions, but they have no rows in
      // tblColumn to compare with.
      if (f.Type != dbDecimal || sGetTabelType(t.Attributes) != "LOCAL") continue;
      ++decimals;
      EXPECT_EQ(One("SELECT XandorDeclaredPrecision || ',' || XandorDeclaredScale FROM tblColumn c, tblTable t "
                    "WHERE c.idTable = t.idTable AND t.TableName = " + Quote(t.Name) + " AND c.ColumnName = " +
                    Quote(f.Name)).AsText(),
                std::to_string(f.Precision) + "," + std::to_string(f.Scale));
    }
  }
  // The loop checks nothing when it finds no Decimal column, so at least one must have been
  // compared.
  EXPECT_GE(decimals, 1);
}

// Attachment, multi-valued and version-history columns no longer keep their
// table from converting: each is a table of its own, tied to its parent, not
// linked back, and the error log notes what became of it.
TEST_F(FixtureScanTest, ComplexColumnsBecomeTablesOfTheirOwn) {
  REQUIRE_FIXTURES();
  // Linking back is turned on for the whole session, so the tables made from complex columns can
  // only be without it because the scan turned it off for them.
  db().Execute("UPDATE tblSession SET CnvAttachToAccess = TRUE", dao::dbFailOnError);
  ScanFiles({"complexDataTestV2010.accdb"});
  EXPECT_THAT(Texts("SELECT TableName FROM tblTable WHERE CnvTableStruct AND CnvMoveData ORDER BY idTable"),
              ElementsAre("Table1", "Table1_attach-data", "Table1_multi-value-data", "Table1_VersionHistory"));
  EXPECT_THAT(Texts("SELECT TableName FROM tblTable WHERE AttachTableBackToAccess"), ElementsAre("Table1"));
  // The three complex columns are gone from the parent, and its ordinary columns keep their order.
  EXPECT_THAT(Texts("SELECT c.ColumnName FROM tblColumn c, tblTable t WHERE c.idTable = t.idTable AND "
                    "t.TableName = 'Table1' ORDER BY c.idColumn"),
              ElementsAre("id", "memo-data", "append-memo-data"));
  EXPECT_THAT(Texts("SELECT c.ColumnName || ' ' || c.XandorDataType FROM tblColumn c, tblTable t WHERE "
                    "c.idTable = t.idTable AND t.TableName = 'Table1_attach-data' ORDER BY c.idColumn"),
              ElementsAre("id VARCHAR2", "FileName VARCHAR2", "FileType VARCHAR2", "FileData LONG RAW"));
  // Each new table refers to its parent by the parent's key column, and the delete cascade makes
  // its rows go with the parent's, as the values inside a column would.
  EXPECT_THAT(Texts("SELECT c.TableName || ' ' || pc.ColumnName || '=' || cc.ColumnName FROM tblRelation r, "
                    "tblTable p, tblTable c, tblRelationColumn rc, tblColumn pc, tblColumn cc WHERE "
                    "r.ParentTableID = p.idTable AND r.ChildTableID = c.idTable AND rc.idRelation = r.idRelation "
                    "AND pc.idColumn = rc.idParentColumn AND cc.idColumn = rc.idChildColumn AND p.TableName = "
                    "'Table1' AND r.IsDeleteCascade ORDER BY c.TableName"),
              ElementsAre("Table1_attach-data id=id", "Table1_multi-value-data id=id", "Table1_VersionHistory id=id"));
  EXPECT_EQ(Count("SELECT * FROM tblErrorLog WHERE SubSystem <> 'NOTE'"), 0);
  const auto notes = Texts("SELECT e.ErrorMessage FROM tblErrorLog e, tblTable t WHERE e.idTable = t.idTable AND "
                           "t.TableName = 'Table1' AND e.SubSystem = 'NOTE' ORDER BY e.Seq");
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_THAT(notes[0], ::testing::HasSubstr("'Table1_VersionHistory', one row per change (id, ChangeID, "
                                             "append-memo-data, Modified)"));
  EXPECT_THAT(notes[1], ::testing::HasSubstr("'Table1_multi-value-data', one row per value (id, Value), rather "
                                             "than in an array column"));
  EXPECT_THAT(notes[2], ::testing::HasSubstr("'Table1_attach-data', one row per file (id, FileName, FileType, "
                                             "FileData"));
  std::vector<std::string> read;
  for (const auto& n : notes) {
    // Reads the notes back as their later users do, so the wording of the note and its reader are
    // tested together: a change of the text in one place alone shows up here.
    const scanner::ComplexNoteRead r = scanner::ComplexNoteOf(n);
    read.push_back(std::string(r.kind == scanner::ComplexNoteKind::Carried ? "carried " : "? ") + r.column);
  }
  EXPECT_THAT(read, ElementsAre("carried VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880",
                                "carried multi-value-data", "carried attach-data"));
}

// What the error log says of a complex column left out, and how it is read back.
TEST(ComplexNotes, ALeftOutColumnIsAProblemNamingItsReason) {
  TableDef t;
  t.Name = "Items";
  ComplexColumn c{"Photos", ComplexKind::Attachment, "", "the attachment 'a.png' of the row Id=3 cannot be decoded"};
  const scanner::ComplexNote note = scanner::ComplexColumnNote(t, c, nullptr);
  EXPECT_TRUE(note.problem);
  EXPECT_EQ(note.text, "Table 'Items', complex column 'Photos' (attachments) cannot be read: the attachment 'a.png' "
                       "of the row Id=3 cannot be decoded. The column is left out; the table moves without it.");
  const scanner::ComplexNoteRead read = scanner::ComplexNoteOf(note.text);
  EXPECT_EQ(read.kind, scanner::ComplexNoteKind::LeftOut);
  EXPECT_EQ(read.column, "Photos");
  // Other texts of the log must not be taken for notes on complex columns. The first one is close
  // on purpose: it begins alike but speaks of an ordinary column. The empty text must not be taken
  // for one either.
  for (const char* other : {"Table 'Items', column 'Photos': the Access type has no data type conversion",
                            "PostgreSQL: no tablespace statements were made", ""})
    EXPECT_EQ(scanner::ComplexNoteOf(other).kind, scanner::ComplexNoteKind::None) << other;
}

// mdb-schema reads NUMERIC (18, 6) and NUMERIC (18, 0) from these files;
// mdb-prop gives the expressions of the calculated columns.
TEST_F(FixtureScanTest, DecimalShapeAndCalculatedColumnsAsMdbtoolsShowThem) {
  REQUIRE_FIXTURES();
  ScanFiles({"calcFieldTestV2010.accdb", "numericV2000.mdb"});
  // Looks a column up by its name alone, across both files. It suits names that occur once; with
  // several, the first row found would answer.
  auto shape = [&](const std::string& column) {
    return One("SELECT XandorDeclaredPrecision || ',' || XandorDeclaredScale FROM tblColumn WHERE ColumnName = " +
               Quote(column)).AsText();
  };
  EXPECT_EQ(shape("Popularity"), "18,6");
  EXPECT_EQ(shape("col2"), "18,0");
  // Leaves out expressions marked as not readable. Since the full list is expected, none of the
  // file's calculated columns may carry that mark.
  EXPECT_THAT(Texts("SELECT c.ColumnName & '=' & k.Expression FROM tblColumnCalculated k, tblColumn c WHERE "
                    "k.idSession = c.idSession AND k.idColumn = c.idColumn AND k.Readable ORDER BY c.idColumn"),
              ElementsAre("LastFirst=[LastName] & \", \" & [FirstName]", "LastFirstLen=Len([LastFirst])",
                          "MonthlySalary=[Salary]/12", "IsRich=[Salary]>100000",
                          "AllNames=[LastName] & \", \" & [FirstName] & \"=\" & [LastFirst]",
                          "WeeklySalary=[Salary]/52", "SalaryTest=[Salary]", "BoolTest=True",
                          "DecimalTest=[Popularity]", "FloatTest=[Salary]*0.13/[DecimalTest]",
                          "BigNumTest=([Salary]*[MonthlySalary]/[DecimalTest])*34.12342134"));
  // The result types decide the columns' types.
  EXPECT_THAT(Texts("SELECT ColumnName & ':' & ColumnTypeDesc FROM tblColumn WHERE ColumnName IN ('LastFirst', "
                    "'LastFirstLen', 'MonthlySalary', 'IsRich', 'AllNames', 'FloatTest') ORDER BY idColumn"),
              ElementsAre("LastFirst:Text", "LastFirstLen:Long", "MonthlySalary:Currency", "IsRich:Boolean",
                          "AllNames:Memo", "FloatTest:Single"));
  // Every calculated column is readable: the table converts whole.
  EXPECT_EQ(Count("SELECT * FROM tblTable WHERE TableName = 'Table1' AND CnvTableStruct AND CnvMoveData"), 1);
}

// Every fixture mdbtools reads scans to the end: each in a session of its
// own, then all of them in one.
TEST_F(FixtureScanTest, EveryReadableFixtureScans) {
  REQUIRE_FIXTURES();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kFixtures)) {
    const std::string n = e.path().filename().string();
    if (n.ends_with(".mdb") || n.ends_with(".accdb")) names.push_back(n);
  }
  std::sort(names.begin(), names.end());  // linkeeTest before its linker
  // Fixes the number of files, so a folder with a part of them cannot pass as complete.
  ASSERT_EQ(names.size(), 32u);
  auto add = [&](const std::string& n) {
    // The file name tells which fixtures are protected; the others are added with an empty
    // password.
    const std::string password = n.starts_with("password") ? secret::Protect("password") : "";
    AddDatabase(1, ++nextId_, Fixture(n), false, "", password);
    Run([](ScanContext& c) {
      DoScanForAttachedDatabases(c);
      DoCreateTableSpaces(c);
    });
  };
  // Leaves nextId_ running on, so database ids are not used again from file to file. Nothing below
  // relies on their values.
  auto clear = [&] {
    for (const char* table : {"tblTable", "tblColumn", "tblIndex", "tblIndexColumn", "tblRelation",
                              "tblRelationColumn", "tblTableAttachment", "tblErrorLog", "tblDatabase",
                              "tblTableSpace"})
      db().Execute(std::string("DELETE FROM ") + table, dao::dbFailOnError);
  };
  long tables = 0;
  for (const auto& n : names) {
    if (n == "encryptedV2010.accdb") continue;  // mdbtools cannot read it
    clear();
    try {
      add(n);
      Scan();
    } catch (const Error& e) {
      ADD_FAILURE() << n << ": " << e.number() << " " << e.what();
      continue;
    }
    // Allows a column without a server type only when the log has an entry for it: the two counts
    // must agree for each file.
    EXPECT_EQ(Count("SELECT * FROM tblColumn WHERE XandorDataType IS NULL"),
              Count("SELECT * FROM tblErrorLog WHERE SubSystem = 'Scan' AND idColumn IS NOT NULL "
                    "AND ErrorMessage LIKE '%no data type conversion%'"))
        << n;
    // An attached database is scanned with its linker: count each file once.
    tables += Count("SELECT * FROM tblTable t, tblDatabase d WHERE t.idDatabase = d.idDatabase "
                    "AND d.IsApplicationDatabase");
  }
  clear();
  // Files are added in sorted order. A back end that is already there as an application database
  // serves the links of the front end after it, instead of getting a second row.
  for (const auto& n : names)
    if (n != "encryptedV2010.accdb") add(n);
  Scan();
  // Scanning all files together must record as many tables as scanning them one by one. A table
  // lost, or a back end scanned twice, would make the two numbers differ.
  EXPECT_EQ(Count("SELECT * FROM tblTable"), tables);
}

TEST_F(FixtureScanTest, PasswordDatabaseScansWithItsStoredPassword) {
  REQUIRE_FIXTURES();
  const std::string path = Fixture("passwordV2000.mdb");
  // The protected password has to be in the row before the next step, because the attachment scan
  // already opens the file, not just the scan after it.
  AddDatabase(1, ++nextId_, path, false, "", secret::Protect("password"));
  Run([](ScanContext& c) {
    DoScanForAttachedDatabases(c);
    DoCreateTableSpaces(c);
  });
  Scan();
  EXPECT_GE(Count("SELECT * FROM tblTable"), 1);
}

}  // namespace
}  // namespace dbshift::scan

namespace dbshift::scan {
namespace {

// A PostgreSQL session keeps each file's saved queries with their joins; a
// Xandor session's scan stays as it was, without them.
TEST_F(FixtureScanTest, SavedQueriesAreKeptForPostgresSessionsOnly) {
  REQUIRE_FIXTURES();
  target_ = ServerTarget::PostgreSQL;
  ScanFiles({"northwind.mdb", "queryTestV2000.mdb"});
  EXPECT_EQ(Count("SELECT * FROM tblQuery WHERE idSession = 1 AND idDatabase = 1"), 22);
  EXPECT_EQ(Count("SELECT * FROM tblErrorLog"), 0);
  const auto northwind = repository::ReadAccessQueries(db(), 1, 1);
  // Points into `northwind`, so that list has to stay alive and unchanged for as long as `alpha`
  // is used.
  const SavedQuery* alpha = nullptr;
  for (const auto& q : northwind) {
    if (q.Name == "Alphabetical List of Products") alpha = &q;
  }
  ASSERT_NE(alpha, nullptr);
  ASSERT_EQ(alpha->Joins.size(), 1u);
  EXPECT_EQ(alpha->Joins[0].Kind, static_cast<int32_t>(JoinKind::Inner));
  EXPECT_EQ(alpha->Joins[0].Condition, "Categories.CategoryID = Products.CategoryID");

  std::map<std::string, int32_t> types;
  // The second file's queries, collected by name, so that the comparison does not depend on the
  // order in which they were stored.
  for (const auto& q : repository::ReadAccessQueries(db(), 1, 2)) types[q.Name] = q.Type;
  // The whole map is compared, so a query too many fails as well as one that is missing or has the
  // wrong type. The file holds one query of each of the nine types.
  EXPECT_EQ(types, (std::map<std::string, int32_t>{{"AppendQuery", 3},
                                                   {"CrosstabQuery", 6},
                                                   {"DataDefinitionQuery", 7},
                                                   {"DeleteQuery", 5},
                                                   {"MakeTableQuery", 2},
                                                   {"PassthroughQuery", 8},
                                                   {"SelectQuery", 1},
                                                   {"UnionQuery", 9},
                                                   {"UpdateQuery", 4}}));
}

TEST_F(FixtureScanTest, XandorSessionsKeepNoSavedQueries) {
  REQUIRE_FIXTURES();
  target_ = ServerTarget::Xandor;
  ScanFiles({"northwind.mdb"});
  EXPECT_EQ(Count("SELECT * FROM tblTable"), 8);
  const auto names = db().TableNames();
  // Stronger than finding no rows: the two query tables must not even exist in the repository
  // after a Xandor scan.
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string(repository::kQueryTable)), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string(repository::kQueryPartTable)), 0);
}

}  // namespace
}  // namespace dbshift::scan
