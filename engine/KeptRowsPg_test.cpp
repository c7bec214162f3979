// Rows that Access keeps though they break a rule it enforces only on new
// rows (a Required column, an enforced relationship): what assess says of
// them and what a migration into PostgreSQL then does, on a real server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ddlgen/PostgresRenderer.h"
#include "engine/Assess.h"
#include "engine/DS.h"
#include "engine/NorthwindCopies.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "diagnostics/tests/StatusCallbacks.h"
#include "engine/tests/PgSessionTest.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/dao/access/MemoryAccessDatabase.h"

namespace dbshift {
namespace {

namespace ax = dao::access;

ax::Field F(const char* name, int32_t type, bool required = false) {
  ax::Field f;
  f.Name = name;
  f.Type = type;
  f.Size = type == ax::dbText ? 40 : 4;
  f.Required = required;
  return f;
}

class KeptRowsPgTest : public testing::PgSessionTest {
 protected:
  KeptRowsPgTest() : PgSessionTest("kept_rows_test", {}, &callback_) {}
  // A PostgreSQL session on `file`, scanned and generated; `workspace` reads it when given.
  void Open(const std::string& file, ax::AccessWorkspace* workspace = nullptr) {
    session_ = ds_.NewSession();
    if (workspace) session_->SetAccessWorkspace(*workspace);
    session_->CreateSession("pg", ServerTarget::PostgreSQL);
    session_->OpenSession("pg");
    session_->AddApplicationDatabase(file);
    session_->Scan();
    user_ = ddlgen::PostgresRenderer::RoleIdentifier(One("SELECT XandorUser FROM tblDatabase"));
    DropOnTearDown(user_);
    session_->GenerateDDLScripts();
    workspace_ = workspace;
  }
  std::vector<std::string> Log(const std::string& subsystem) {
    std::vector<std::string> out;
    for (auto rs = ds_.Database()->OpenRecordset(
             "SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = '" + subsystem + "' ORDER BY Seq",
             dao::RecordsetType::Snapshot);
         !rs->EOF_(); rs->MoveNext())
      out.push_back(rs->Field(0).AsText());
    return out;
  }
  // "kind table|column|key|rows" of the data findings.
  std::vector<std::string> DataFindings() {
    const Assessment a = AssessSession(*ds_.Database(), session_->SessionID(), ServerTarget::PostgreSQL,
                                       workspace_ ? *workspace_ : ax::FileWorkspace());
    std::vector<std::string> out;
    for (const auto& f : a.files)
      for (const auto& x : f.findings)
        if (std::string(FindingGroup(x.kind)) == "data")
          out.push_back(std::string(FindingKindName(x.kind)) + " " + x.table + "|" + x.column + "|" + x.key + "|" +
                        std::to_string(x.rows));
    return out;
  }
  void Build() { session_->BuildSchemaAndMoveDataToServer(pg_.odbc, pg_.user, pg_.password); }
  std::string Psql(const std::string& sql) { return pg_.Psql(sql); }
  // "name validated" of the table's constraints of kind `type` ('c' check, 'f' foreign key).
  std::string Constraints(const std::string& table, char type) {
    return Psql("SELECT string_agg(conname || ' ' || convalidated, ',' ORDER BY conname) FROM pg_constraint WHERE "
                "conrelid = '" + user_ + "." + table + "'::regclass AND contype = '" + std::string(1, type) + "'");
  }
  // A new row the server must refuse with `condition`; taken, psql fails the test.
  void ExpectRefused(const std::string& insert, const std::string& condition) {
    Psql("DO $t$BEGIN BEGIN " + insert + "; RAISE EXCEPTION 'the server took it'; EXCEPTION WHEN " + condition +
         " THEN NULL; END; END$t$");
  }
  std::string NotNull(const std::string& table, const std::string& column) {
    return Psql("SELECT attnotnull FROM pg_attribute WHERE attrelid = '" + user_ + "." + table +
                "'::regclass AND attname = '" + column + "'");
  }

  std::string user_;
  testing::SilentCallback callback_;
  ax::AccessWorkspace* workspace_ = nullptr;
};

// One employee without a title (Required), one order of an employee that
// does not exist: assess names both and says what happens, and the
// migration does it: every row arrives, the title is checked for new rows
// only, the foreign key stays for new rows and its validation is reported.
TEST_F(KeptRowsPgTest, AnOrphanAndAMissingRequiredValueAreKeptAndReported) {
  const std::string path = dir_ + "/staff.mdb";
  std::ofstream(path) << std::string(100000, 'x');
  ax::MemoryAccessDatabase db(path);
  ax::TableDef e;
  e.Name = "Employees";
  e.Fields = {F("EmployeeID", ax::dbLong), F("LastName", ax::dbText, true), F("Title", ax::dbText, true)};
  e.Indexes = {{"PrimaryKey", true, false, true, false, true, {{"EmployeeID"}}}};
  ax::TableDef o;
  o.Name = "Orders";
  o.Fields = {F("OrderID", ax::dbLong), F("EmployeeID", ax::dbLong)};
  o.Indexes = {{"PrimaryKey", true, false, true, false, true, {{"OrderID"}}}};
  db.AddTable(e);
  db.AddTable(o);
  db.AddRow("Employees", {int64_t{1}, "Davolio", "Sales Representative"});
  db.AddRow("Employees", {int64_t{2}, "Fuller", dao::Value()});
  db.AddRow("Orders", {int64_t{10}, int64_t{1}});
  db.AddRow("Orders", {int64_t{11}, int64_t{99}});
  db.AddRow("Orders", {int64_t{12}, dao::Value()});
  db.AddRow("Orders", {int64_t{13}, int64_t{2}});
  ax::Relation r;
  r.Name = "EmployeesOrders";
  r.Table = "Employees";
  r.ForeignTable = "Orders";
  ax::Field rf;
  rf.Name = "EmployeeID";
  rf.ForeignName = "EmployeeID";
  r.Fields = {rf};
  db.AddRelation(r);
  ax::MemoryWorkspace ws;
  ws.Add(db);
  Open(path, &ws);

  EXPECT_THAT(DataFindings(), ::testing::UnorderedElementsAre("required-kept Employees|Title|EmployeeID=2|1",
                                                              "orphan-rows Orders|EmployeeID|OrderID=11|1"));
  Build();
  EXPECT_EQ(Psql("SELECT count(*) FROM " + user_ + ".employees"), "2");
  EXPECT_EQ(Psql("SELECT count(*) FROM " + user_ + ".orders"), "4");
  EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Employees'"), "2");
  EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Orders'"), "4");
  EXPECT_THAT(Log("DATA MOVER"), ::testing::IsEmpty());
  // Title: a check for new rows; LastName, held by every row, NOT NULL.
  EXPECT_EQ(Constraints("employees", 'c'), "nn_title false");
  EXPECT_EQ(NotNull("employees", "title"), "f");
  EXPECT_EQ(NotNull("employees", "lastname"), "t");
  ExpectRefused("INSERT INTO " + user_ + ".employees (employeeid, lastname) VALUES (3, 'King')", "check_violation");
  const auto notes = Log("NOTE");
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& n) {
                            return n.find("no value in the required column Title (EmployeeID=2)") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(notes);
  // The foreign key is there, unvalidated: new orders are checked.
  const std::string fk = Constraints("orders", 'f');
  EXPECT_THAT(fk, ::testing::EndsWith(" false")) << fk;
  ExpectRefused("INSERT INTO " + user_ + ".orders (orderid, employeeid) VALUES (14, 98)", "foreign_key_violation");
  const auto schema = Log("SCHEMA MOVER");
  ASSERT_EQ(schema.size(), 1u) << ::testing::PrintToString(schema);
  EXPECT_NE(schema[0].find("VALIDATE CONSTRAINT"), std::string::npos) << schema[0];
  EXPECT_NE(schema[0].find("(employeeid)=(99)"), std::string::npos) << schema[0];
  EXPECT_NE(schema[0].find("The constraint stays and checks new rows"), std::string::npos) << schema[0];
}

// A refusal names its row by the key, or by its place in reading order in
// a table without one, and the columns holding what the server cannot
// store (a NUL, which PostgreSQL names no column for).
TEST_F(KeptRowsPgTest, ARefusedRowIsNamedByKeyOrPlaceAndColumn) {
  const std::string path = dir_ + "/notes.mdb";
  std::ofstream(path) << std::string(100000, 'x');
  ax::MemoryAccessDatabase db(path);
  ax::TableDef keyed;
  keyed.Name = "Notes";
  keyed.Fields = {F("Id", ax::dbLong), F("Title", ax::dbText), F("Body", ax::dbMemo)};
  keyed.Indexes = {{"PrimaryKey", true, false, true, false, true, {{"Id"}}}};
  ax::TableDef loose = keyed;
  loose.Name = "Loose";
  loose.Indexes.clear();
  db.AddTable(keyed);
  db.AddTable(loose);
  for (const char* table : {"Notes", "Loose"}) {
    db.AddRow(table, {int64_t{1}, "one", "plain"});
    db.AddRow(table, {int64_t{2}, "two", std::string("be\0fore", 7)});
    db.AddRow(table, {int64_t{3}, "three", "plain"});
  }
  ax::MemoryWorkspace ws;
  ws.Add(db);
  Open(path, &ws);
  Build();
  EXPECT_THAT(Log("DATA MOVER"),
              ::testing::UnorderedElementsAre(
                  ::testing::StartsWith("Error sending data to PostgreSQL. The server refused a row of Notes (Id=2), "
                                        "column Body: ERROR: "),
                  ::testing::StartsWith("Error sending data to PostgreSQL. The server refused a row of Loose (row 2 in "
                                        "reading order), column Body: ERROR: ")));
  EXPECT_EQ(Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + user_ + ".notes"), "1,3");
  EXPECT_EQ(Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + user_ + ".loose"), "1,3");
  EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Notes'"), "2");
}

// The book's Northwind with two employees without a title (EmployeeID 5
// and 6, read with mdb-export): assess predicts exactly that, and every
// employee arrives with the foreign key from Orders made and validated.
TEST_F(KeptRowsPgTest, NorthwindProblemsArrivesWhole) {
  const std::string file = std::string(DBSHIFT_FIXTURES_DIR) + "/northwindProblems.mdb";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) GTEST_SKIP() << "no Access fixtures";
  Open(file);
  EXPECT_THAT(DataFindings(), ::testing::ElementsAre("required-kept Employees|Title|EmployeeID=5|2"));
  Build();
  EXPECT_EQ(Psql("SELECT count(*) FROM " + user_ + ".employees"), "9");
  EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Employees'"), "9");
  EXPECT_EQ(Psql("SELECT count(*) FROM " + user_ + ".employees WHERE title IS NULL"), "2");
  EXPECT_THAT(Log("DATA MOVER"), ::testing::IsEmpty());
  EXPECT_THAT(Log("SCHEMA MOVER"), ::testing::IsEmpty());
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_constraint WHERE conrelid = '" + user_ +
                 ".orders'::regclass AND confrelid = '" + user_ + ".employees'::regclass AND convalidated"),
            "1");
  const auto notes = Log("NOTE");
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& n) {
                            return n.find("2 rows hold no value in the required column Title (EmployeeID=5; "
                                          "EmployeeID=6)") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(notes);
}

// The Northwind copy with order 10248 of employee 99: every order
// arrives, the foreign key from Orders to Employees is kept for new rows,
// and its refused validation names the missing key, as assess says.
TEST_F(KeptRowsPgTest, AnOrderOfAMissingEmployeeKeepsItsRowAndTheKey) {
  struct stat st {};
  if (::stat(testing_support::NorthwindPath().c_str(), &st) != 0) GTEST_SKIP() << "no Access fixtures";
  const std::string copy = testing_support::OrphanOrderCopy(dir_ + "/northwind.mdb");
  ASSERT_FALSE(copy.empty()) << "order 10248 of employee 5 is not once in the file";
  Open(copy);
  EXPECT_THAT(DataFindings(), ::testing::ElementsAre("orphan-rows Orders|EmployeeID|OrderID=10248|1"));
  Build();
  EXPECT_EQ(Psql("SELECT count(*) FROM " + user_ + ".orders"), "830");
  EXPECT_EQ(Psql("SELECT employeeid FROM " + user_ + ".orders WHERE orderid = 10248"), "99");
  EXPECT_THAT(Log("DATA MOVER"), ::testing::IsEmpty());
  EXPECT_EQ(Psql("SELECT string_agg(convalidated::text, ',') FROM pg_constraint WHERE conrelid = '" + user_ +
                 ".orders'::regclass AND confrelid = '" + user_ + ".employees'::regclass"),
            "false");
  const auto schema = Log("SCHEMA MOVER");
  ASSERT_EQ(schema.size(), 1u) << ::testing::PrintToString(schema);
  EXPECT_NE(schema[0].find("VALIDATE CONSTRAINT"), std::string::npos) << schema[0];
  EXPECT_NE(schema[0].find("(employeeid)=(99)"), std::string::npos) << schema[0];
  EXPECT_NE(schema[0].find("The constraint stays and checks new rows"), std::string::npos) << schema[0];
}

}  // namespace
}  // namespace dbshift
