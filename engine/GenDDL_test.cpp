// The generation run over sessions written straight into the repository.
#include "ddlgen/GenDDL.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ddlgen/PostgresRenderer.h"
#include "ddlgen/XandorRenderer.h"
#include "engine/GenTestSupport.h"
#include "diagnostics/ErrorRoutines.h"
#include "diagnostics/TestErrors.h"
#include "platform/nls/Nls.h"
#include "platform/settings/Settings.h"
#include "repository/Descriptions.h"
#include "repository/SessionTarget.h"
#include "scanner/XandorNames.h"

namespace dbshift::ddlgen {
namespace {

using ::testing::ElementsAre;
using testing_support::GenTest;
using testing_support::QueueRow;
using testing_support::RecordingCallback;

// Spells out the padding in the expected statements, where a run of blanks would be hard to count.
std::string Sp(size_t n) { return std::string(n, ' '); }

// One line per queue row: sequence, group, command type, user in brackets, database and table,
// object. Rows that belong to no table show a blank user and -1/-1.
std::string Describe(const QueueRow& r) {
  return std::to_string(r.Seq) + " " + r.Group + " " + r.CmdType + " [" + r.XandorUser + "] " +
         std::to_string(r.idDatabase) + "/" + std::to_string(r.idTable) + " " + r.ObjectName;
}

// The tests write a session's rows with the inherited helpers, run the generation, and read the
// command queue and the log back. Ids are given by hand, so the numbers in Index and Relation
// calls refer to the Column and Table calls before them.
class GenDDLTest : public GenTest {
 protected:
  // Customers and Orders of one database Sales, with a counter on Orders
  // and a cascading relationship between them.
  void SalesSession() {
    Database(1, "Sales");
    TableSpace(1, "T_Sales", 4);
    TableSpace(2, "I_Sales", 3);
    Table(1, 1, "Customers");
    Column(1, 1, 0, "CustomerID", {.Required = true});
    Column(2, 1, 1, "Company", {.Type = "VARCHAR2", .Length = 40, .Precision = {}, .Scale = {}, .AccessType = 10});
    Index(1, 1, 1, "PrimaryKey", kPrimary, {1});
    Table(2, 1, "Orders");
    // The counter makes Orders need a sequence and a trigger, and Next becomes the START WITH
    // value of the sequence.
    Column(3, 2, 0, "OrderID", {.Counter = true, .Next = 1001});
    Column(4, 2, 1, "CustomerID");
    Index(2, 2, 1, "PK_Orders", kPrimary, {3});
    Index(3, 2, 1, "CustomersOrders", kForeign, {4});
    // A pair names the parent column, then the child column: column 1 is CustomerID of Customers,
    // column 4 is CustomerID of Orders.
    Relation(1, 1, 2, "CustomersOrders", {{1, 4}}, /*deleteCascade=*/true);
  }
  void Generate() { session_->GenerateDDLScripts(); }
};

TEST_F(GenDDLTest, OneDatabaseWithoutTablesGivesTwoTablespacesAndThreeUsers) {
  // The setting supplies the password in the CREATE USER statement, so it has to be written before
  // the run.
  ASSERT_TRUE(settings::WriteValue("SchemaUserPassword", "Kelp7"));
  Database(1, "Sales");
  TableSpace(1, "T_Sales", 4);
  TableSpace(2, "I_Sales", 3);
  Generate();
  std::vector<std::string> rows;
  for (const auto& r : Queue()) rows.push_back(Describe(r) + " | " + r.Command);
  // One database gives three user rows, drop, create and grant, even without tables. The
  // tablespace sizes 4 and 3 come out as 4M and 3M.
  EXPECT_THAT(rows, ElementsAre("1 TABLESPACE Create [ ] -1/-1 T_Sales | CREATE TABLESPACE T_Sales DATAFILE "
                                "'T_Sales' SIZE 4M\r\n",
                                "2 TABLESPACE Create [ ] -1/-1 I_Sales | CREATE TABLESPACE I_Sales DATAFILE "
                                "'I_Sales' SIZE 3M\r\n",
                                "3 User Drop [ ] -1/-1 Sales | DROP USER Sales CASCADE",
                                "4 User Create [ ] -1/-1 Sales | CREATE USER Sales IDENTIFIED BY Kelp7",
                                "5 User Create [ ] -1/-1 Sales | GRANT CONNECT, RESOURCE TO  Sales"));
  EXPECT_TRUE(session_->IsDDLGenned());
}

TEST_F(GenDDLTest, SalesSessionQueueInOrder) {
  SalesSession();
  RecordingCallback cb;
  // Has to be set before the run, since the titles and counts checked at the end are collected
  // while it goes on.
  SetStatusCallback(&cb, true);
  Generate();
  std::vector<std::string> rows;
  for (const auto& r : Queue()) rows.push_back(Describe(r));
  // The order follows the dependencies: tables before their keys, the parent's primary key before
  // the foreign key that references it, and the sequence before the trigger. The foreign index
  // CustomersOrders gives no INDEX row, as the relationship stands for it.
  EXPECT_THAT(rows, ElementsAre("1 TABLESPACE Create [ ] -1/-1 T_Sales", "2 TABLESPACE Create [ ] -1/-1 I_Sales",
                                "3 Table Drop [Sales] 1/1 Customers", "4 Table Create [Sales] 1/1 Customers",
                                "5 Table Drop [Sales] 1/2 Orders", "6 Table Create [Sales] 1/2 Orders",
                                "7 INDEX Create [Sales] 1/1 PrimaryKey", "8 INDEX Create [Sales] 1/2 PK_Orders",
                                "9 Relation Create [Sales] 1/2 CustomersOrders",
                                "10 SeqCheckDefault Drop [Sales] 1/2 SEQ_Orders",
                                "11 SeqCheckDefault Create [Sales] 1/2 SEQ_Orders",
                                "12 SeqCheckDefault Drop [Sales] 1/2 TRG_Orders",
                                "13 SeqCheckDefault Create [Sales] 1/2 TRG_Orders", "14 User Drop [ ] -1/-1 Sales",
                                "15 User Create [ ] -1/-1 Sales", "16 User Create [ ] -1/-1 Sales"));
  // Positions count from 0, so q[3] is the row with sequence 4, the CREATE TABLE of Customers.
  const auto q = Queue();
  // Names are padded to 31 characters so that the types line up: CustomerID has 10 and gets 21
  // blanks, Company has 7 and gets 24.
  EXPECT_EQ(q[3].Command, "CREATE TABLE Customers  ( \r\n" + Sp(13) + "CustomerID" + Sp(21) +
                              "NUMBER   ( 11, 0) NOT NULL, \r\n" + Sp(13) + "Company" + Sp(24) +
                              "VARCHAR2 (    40)     NULL ) \r\nTABLESPACE T_Sales");
  EXPECT_EQ(q[2].Command, "DROP TABLE Customers CASCADE CONSTRAINTS ");
  EXPECT_EQ(q[6].Command, "ALTER TABLE Customers\r\nADD PRIMARY KEY  (CustomerID )  USING INDEX TABLESPACE I_Sales");
  EXPECT_EQ(q[8].Command,
            "ALTER TABLE Orders ADD CONSTRAINT \r\nCustomersOrders FOREIGN KEY(CustomerID )\r\n"
            "REFERENCES Customers(CustomerID ) ON DELETE CASCADE");
  // The drop comes before the create, for the sequence as for the trigger and the tables, so the
  // script can be run over an earlier result.
  EXPECT_EQ(q[9].Command, "DROP SEQUENCE SEQ_Orders");
  EXPECT_EQ(q[10].Command, "CREATE SEQUENCE SEQ_Orders\r\nINCREMENT BY 1 START WITH 1001");
  EXPECT_EQ(q[11].Command, "DROP TRIGGER TRG_Orders");
  EXPECT_EQ(q[12].Command.substr(0, 6), "%S%P\r\n");
  EXPECT_NE(q[12].Command.find("\r\n    iCounter Orders.OrderID%TYPE; \r\n"), std::string::npos);
  EXPECT_EQ(q[14].Command, "CREATE USER Sales IDENTIFIED BY OYAZSK");

  // Progress: 2 tablespaces, 2 tables, 2 indexes (not the foreign one), 1
  // relationship, 1 table with a counter, 1 user.
  EXPECT_EQ(cb.starts, 1);
  EXPECT_EQ(cb.stops, 1);
  EXPECT_THAT(cb.titles, ElementsAre("Generating/", "Generating/Tablespace", "Generating/Table", "Generating/Index",
                                     "Generating/Relationship",
                                     "Generating/- sequence, default and check statement(s)", "Generating/User"));
  // The total 2 + 2 + 2 + 1 + 1 + 1 = 9 is fixed from the start and the position rises by one. A
  // 0/0 before and after resets the display.
  std::vector<std::pair<int32_t, int32_t>> expected{{0, 0}};
  for (int i = 1; i <= 9; ++i) expected.emplace_back(9, i);
  expected.emplace_back(0, 0);
  EXPECT_EQ(cb.statuses, expected);
  EXPECT_TRUE(Log().empty());
}

// These counts make up the progress total, so they have to agree with what the steps report.
// Customers has neither counter, default nor rule and is missing from the sequence count.
TEST_F(GenDDLTest, CountsPerStep) {
  SalesSession();
  Table(3, 1, "Rules", {.Rule = "[A] > 0"});
  Column(5, 3, 0, "A", {.Default = "  "});
  EXPECT_EQ(CountGenTableSpace(db(), id_), 2);
  EXPECT_EQ(CountGenTable(db(), id_), 3);
  EXPECT_EQ(CountGenIndex(db(), id_), 2);
  EXPECT_EQ(CountGenRelation(db(), id_), 1);
  EXPECT_EQ(CountGenSeqCheckDef(db(), id_), 2);  // Orders (counter), Rules (table rule)
  EXPECT_EQ(CountGenUser(db(), id_), 1);
  // A session id that was not filled counts nothing, so the counts are kept apart by session.
  EXPECT_EQ(CountGenTable(db(), id_ + 1), 0);
}

// NoKey has no primary key, and its relationship asks for cascading updates. Such problems become
// log entries that name the table and column, and do not stop the run.
TEST_F(GenDDLTest, ObjectProblemsGoToTheLogAndGenerationGoesOn) {
  Database(1, "Sales");
  Table(1, 1, "Parent");
  Column(1, 1, 0, "ID");
  Index(1, 1, 1, "PK", kPrimary, {1});
  Table(2, 1, "NoKey");
  Column(2, 2, 0, "A");
  Column(3, 2, 1, "B", {.Type = "BLOB"});
  Relation(1, 1, 2, "R", {{1, 2}}, /*deleteCascade=*/false, /*updateCascade=*/true);
  Generate();
  const auto log = Log();
  ASSERT_EQ(log.size(), 3u);
  // The entries are compared with the texts loaded by number, so a change of wording does not
  // break the test.
  EXPECT_EQ(log[0].SubSystem, "DDLGen");
  EXPECT_EQ(log[0].ErrorMessage, NlsLoadString(514));
  // The entry for the missing primary key is about the table as a whole, so its column is -1.
  EXPECT_EQ(std::vector<int64_t>({log[0].idDatabase, log[0].idTable, log[0].idColumn, log[0].CommandSeq}),
            std::vector<int64_t>({1, 2, -1, 0}));
  EXPECT_EQ(log[1].ErrorMessage, NlsLoadString(544));
  EXPECT_EQ(std::vector<int64_t>({log[1].idTable, log[1].idColumn}), std::vector<int64_t>({2, 2}));
  EXPECT_EQ(log[2].ErrorMessage, NlsLoadString(526));
  EXPECT_EQ(std::vector<int64_t>({log[2].idDatabase, log[2].idTable, log[2].idColumn}),
            std::vector<int64_t>({1, 1, 0}));
  // Both tables still get their drop and create, the one with entries in the log included.
  EXPECT_EQ(Group("Table").size(), 4u);
  ASSERT_EQ(Group("Relation").size(), 1u);
  // The foreign key is made without a clause for the cascading update.
  EXPECT_EQ(Group("Relation")[0].Command,
            "ALTER TABLE NoKey ADD CONSTRAINT \r\nR FOREIGN KEY(A )\r\nREFERENCES Parent(ID )");
}

// Xandor's rule looks at single columns: two indexes of a table that have a column in common are
// both switched off, a unique one too, and a primary key alone is exempt. Indexes of different
// tables do not affect each other.
TEST_F(GenDDLTest, SharedColumnsSwitchIndexesOffButKeepPrimaryKeys) {
  Database(1, "Sales");
  Table(1, 1, "T");
  Column(1, 1, 0, "ID");
  Column(2, 1, 1, "A");
  Column(3, 1, 2, "B");
  Column(4, 1, 3, "C");
  Index(1, 1, 1, "PK_T", kPrimary, {1});
  Index(2, 1, 1, "ID", kPlain, {1});        // shares ID with the key
  Index(3, 1, 1, "AB", kPlain, {2, 3});     // shares B with BC
  Index(4, 1, 1, "BC", kUnique, {3, 4});
  Index(5, 1, 1, "Lonely", kPlain, {4}, /*cnv=*/true, "");  // shares C with BC
  Table(2, 1, "U");
  Column(5, 2, 0, "X");
  Index(6, 2, 1, "X", kPlain, {5});
  Generate();
  // The run writes its decision back to the repository, so the switches can be read here after it.
  EXPECT_TRUE(IndexConverted(1));
  for (int i : {2, 3, 4, 5}) EXPECT_FALSE(IndexConverted(i)) << i;
  EXPECT_TRUE(IndexConverted(6));
  std::vector<std::string> rows;
  for (const auto& r : Group("INDEX")) rows.push_back(r.CmdType + " " + r.ObjectName + " | " + r.Command);
  // The plain index is dropped before it is created. The primary key is added by ALTER TABLE and
  // has no drop of its own, as its table was dropped before.
  EXPECT_THAT(rows, ElementsAre("Create PK_T | ALTER TABLE T\r\nADD PRIMARY KEY  (ID )  USING INDEX TABLESPACE I_Sales",
                                "Drop X | DROP INDEX X",
                                "Create X | CREATE INDEX X ON \r\nU (X )  TABLESPACE I_Sales"));
}

// The rule for repeated indexes: only the same columns in the same order of
// one table repeat; the stronger index is kept, the first of equals.
TEST(RepeatedIndexes, OnlyExactRepeatsOfOneTable) {
  // An index is given as its id, table, primary flag, unique flag and column ids in order.
  struct Case {
    const char* what;
    std::vector<IndexColumns> indexes;
    // With three equal plain indexes, both later ones point to the first, {2, 1} and {3, 1}, and
    // not to one another in a chain.
    std::vector<std::pair<int32_t, int32_t>> repeated;  // left out, kept
  } cases[] = {
      {"plain index on the key's column", {{1, 1, true, true, {1}}, {2, 1, false, false, {1}}}, {{2, 1}}},
      {"unique before plain, whatever the order", {{1, 1, false, false, {1, 2}}, {2, 1, false, true, {1, 2}}},
       {{1, 2}}},
      {"unique repeating the key", {{1, 1, false, true, {3}}, {2, 1, true, true, {3}}}, {{1, 2}}},
      {"first of two plain", {{1, 1, false, false, {2}}, {2, 1, false, false, {2}}, {3, 1, false, false, {2}}},
       {{2, 1}, {3, 1}}},
      {"other order is no repeat", {{1, 1, false, true, {1, 2}}, {2, 1, false, false, {2, 1}}}, {}},
      {"a shared column is no repeat", {{1, 1, true, true, {1}}, {2, 1, false, true, {1, 2}}, {3, 1, false, true, {2}}},
       {}},
      {"other table", {{1, 1, false, false, {1}}, {2, 2, false, false, {1}}}, {}},
      {"no columns repeats nothing", {{1, 1, false, false, {}}, {2, 1, false, false, {}}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<int32_t, int32_t>> got;
    // The result is reduced to pairs, and their order is checked as well.
    for (const auto& r : RepeatedIndexes(c.indexes)) got.emplace_back(r.idIndex, r.keptIndex);
    EXPECT_EQ(got, c.repeated) << c.what;
  }
}

// PostgreSQL keeps every unique index (a foreign key may reference it) and
// leaves out only an index that repeats another's columns exactly, noting
// it; switching off indexes that share a column stays Xandor's rule.
TEST_F(GenDDLTest, PostgresKeepsSharedUniqueIndexesAndLeavesOutExactRepeats) {
  Database(1, "Sales");
  Table(1, 1, "T");
  Column(1, 1, 0, "ID");
  Column(2, 1, 1, "A");
  Column(3, 1, 2, "B");
  Column(4, 1, 3, "C");
  Index(1, 1, 1, "PK_T", kPrimary, {1});
  Index(2, 1, 1, "ID", kPlain, {1});     // repeats the key
  Index(3, 1, 1, "AB", kPlain, {2, 3});  // shares B with BC
  Index(4, 1, 1, "BC", kUnique, {3, 4});
  Index(5, 1, 1, "CB", kPlain, {4, 3});  // BC's columns in another order
  Index(6, 1, 1, "BC2", kPlain, {3, 4});  // repeats BC
  Index(8, 1, 1, "A_off", kPlain, {2}, /*cnv=*/false);  // off already: stands for nothing
  Index(9, 1, 1, "A", kPlain, {2});
  Table(2, 1, "U");
  Column(5, 2, 0, "X");
  Column(6, 2, 1, "Y");
  Index(7, 2, 1, "UT", kForeign, {5, 6});
  // The relationship refers to B and C of T, the columns of the unique index BC. Were BC switched
  // off for sharing a column, the foreign key would have nothing to reference.
  Relation(1, 1, 2, "TU", {{3, 5}, {4, 6}});
  static const PostgresRenderer renderer;
  // Called directly, not through Generate, so that the test chooses the renderer.
  GenDDL(db(), id_, session_->ErrorLog(), renderer);
  // Index 9 stays on although index 8 has the same column: an index that is off is not made and so
  // cannot stand in for another.
  for (int i : {1, 3, 4, 5, 9}) EXPECT_TRUE(IndexConverted(i)) << i;
  for (int i : {2, 6, 8}) EXPECT_FALSE(IndexConverted(i)) << i;
  std::vector<std::string> rows;
  // Drop rows are passed over, as the test is about which indexes get made.
  for (const auto& r : Group("INDEX"))
    if (r.CmdType == "Create") rows.push_back(r.Command);
  EXPECT_THAT(rows, ElementsAre("ALTER TABLE t ADD CONSTRAINT pk_t PRIMARY KEY (id)", "CREATE INDEX ab ON t (a, b)",
                                "ALTER TABLE t ADD CONSTRAINT bc UNIQUE (b, c)", "CREATE INDEX cb ON t (c, b)",
                                "CREATE INDEX a ON t (a)"));
  // The foreign key goes unchecked, then a statement of its own checks the
  // rows. Access's own index for it is not made, so the key gets one first.
  ASSERT_EQ(Group("Relation").size(), 3u);
  EXPECT_EQ(Group("Relation")[0].Command, "CREATE INDEX u_x_y_idx ON u (x, y)");
  EXPECT_EQ(Group("Relation")[1].Command,
            "ALTER TABLE u ADD CONSTRAINT tu FOREIGN KEY (x, y)\r\nREFERENCES t (b, c) NOT VALID");
  EXPECT_EQ(Group("Relation")[2].Command, "ALTER TABLE u VALIDATE CONSTRAINT tu");
  std::vector<std::string> notes;
  // Limited to table 1, because the index added for the foreign key of U brings a note of its own.
  for (const auto& l : Log())
    if (l.SubSystem == kNoteSubSystem && l.idTable == 1) notes.push_back(l.ErrorMessage);
  EXPECT_THAT(notes, ElementsAre("Index 'ID' repeats the columns (ID) of index 'PK_T' exactly: it is left out, as "
                                 "the server would keep two equal indexes.",
                                 "Index 'BC2' repeats the columns (B, C) of index 'BC' exactly: it is left out, as "
                                 "the server would keep two equal indexes."));
  // A second generation says it once.
  GenDDL(db(), id_, session_->ErrorLog(), renderer);
  // Indexes 2 and 6 were switched off by the first run, yet after the second they still have one
  // note each: neither lost nor doubled.
  size_t again = 0;
  for (const auto& l : Log()) again += l.SubSystem == kNoteSubSystem && l.idTable == 1;
  EXPECT_EQ(again, 2u);
}

// A PostgreSQL session comparing text without case: one collation per
// schema before its first table, on every varchar and text column and no
// other; the same session with the option off gets none of it.
TEST_F(GenDDLTest, TextWithoutCaseGivesOneCollationPerSchemaAndCollatedTextColumns) {
  // Two databases, so that the collation is needed in two schemas. V also has a timestamp, which
  // must stay without a collation, and a rule that matches text.
  Database(1, "Sales");
  Database(2, "Stock");
  Table(1, 1, "T");
  Column(1, 1, 0, "ID", {.Type = "integer", .Length = {}, .Precision = {}, .Scale = {}, .AccessType = 4});
  Column(2, 1, 1, "Name", {.Type = "varchar", .Length = 40, .Precision = {}, .Scale = {}, .AccessType = 10});
  Column(3, 1, 2, "Notes", {.Type = "text", .Length = {}, .Precision = {}, .Scale = {}, .AccessType = 12});
  Table(2, 1, "U");
  Column(4, 2, 0, "Code", {.Type = "varchar", .Length = 5, .Precision = {}, .Scale = {}, .AccessType = 10});
  Table(3, 2, "V");
  Column(5, 3, 0, "Made", {.Type = "timestamp(0)", .Length = {}, .Precision = {}, .Scale = {}, .AccessType = 8});
  Column(6, 3, 1, "Rule", {.Type = "varchar", .Length = 10, .Precision = {}, .Scale = {}, .Rule = "Like \"A*\"",
                           .AccessType = 10});
  // Written to the session as well as given through the renderer, so that both name the same
  // target.
  repository::WriteSessionTarget(db(), id_, ServerTarget::PostgreSQL);
  static const PostgresRenderer renderer;
  // The block in front stops with a readable message on a server without ICU, before CREATE
  // COLLATION would fail. Level 2 strength ignores case but not accents, and deterministic = false
  // is what lets texts of different bytes count as equal.
  const std::string collation =
      "DO $dbshift$BEGIN\r\nIF NOT EXISTS (SELECT 1 FROM pg_collation WHERE collprovider = 'i' LIMIT 1) THEN\r\n"
      "RAISE EXCEPTION '%', 'this PostgreSQL server has no ICU collations, so its text cannot compare without "
      "regard to case; use a server built with ICU, or set the session''s option off (dbshift session options "
      "SESSION --set text-case-insensitive=no)';\r\nEND IF;\r\nEND$dbshift$;\r\nCREATE COLLATION IF NOT EXISTS "
      "access_text (provider = icu, locale = 'und-u-ks-level2', deterministic = false)";
  // Off comes first and on second in the same session, so the second pass also shows that a new
  // generation replaces the Table rows of the one before.
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    repository::WriteTextCaseInsensitive(db(), id_, on);
    GenDDL(db(), id_, session_->ErrorLog(), renderer);
    std::vector<std::string> rows;
    // The collation rows belong to the Table group too, so this list shows where they stand among
    // the tables.
    for (const auto& r : Group("Table"))
      if (r.CmdType == "Create") rows.push_back("[" + r.XandorUser + "] " + r.ObjectName + ": " + r.Command);
    const std::string c = on ? " COLLATE access_text" : "";
    std::vector<std::string> expected = {
        "[Sales] T: CREATE TABLE t (\r\n  id integer,\r\n  name varchar(40)" + c + ",\r\n  notes text" + c +
            "\r\n)",
        "[Sales] U: CREATE TABLE u (\r\n  code varchar(5)" + c + "\r\n)",
        "[Stock] V: CREATE TABLE v (\r\n  made timestamp(0),\r\n  rule varchar(10)" + c + "\r\n)"};
    if (on) {
      // The later position is filled first: inserting at the front before this would shift the
      // tables, and index 2 would no longer be the one of Stock.
      expected.insert(expected.begin() + 2, "[Stock] access_text: " + collation);
      expected.insert(expected.begin(), "[Sales] access_text: " + collation);
    }
    EXPECT_EQ(rows, expected);
    // The rule over the collated column matches under the default collation.
    std::vector<std::string> checks;
    for (const auto& r : Group("SeqCheckDefault"))
      if (r.Command.find("CHECK") != std::string::npos) checks.push_back(r.Command);
    ASSERT_EQ(checks.size(), 1u);
    // The pattern A* becomes the regular expression ^A.*$ under the operator ~*, which ignores
    // case by itself. PostgreSQL refuses regular expressions under a nondeterministic collation,
    // so the column has to be put back to the default one here.
    EXPECT_NE(checks[0].find(on ? "CHECK (rule COLLATE \"default\" ~* '^A.*$')" : "CHECK (rule ~* '^A.*$')"),
              std::string::npos)
        << checks[0];
  }
}

// Access does not check a relationship without referential integrity, so
// neither target gets a foreign key for it; PostgreSQL notes on the child
// column what it refers to.
TEST_F(GenDDLTest, AnUnenforcedRelationshipIsNoForeignKey) {
  for (ServerTarget target : {ServerTarget::Xandor, ServerTarget::PostgreSQL}) {
    SCOPED_TRACE(ServerTargetName(target));
    // The second pass writes the same ids again, so the rows of the first pass have to go.
    db().Execute("DELETE FROM tblRelation");
    db().Execute("DELETE FROM tblRelationColumn");
    db().Execute("DELETE FROM tblTable");
    db().Execute("DELETE FROM tblColumn");
    db().Execute("DELETE FROM tblIndex");
    db().Execute("DELETE FROM tblIndexColumn");
    db().Execute("DELETE FROM tblDatabase");
    db().Execute("DELETE FROM tblTableSpace");
    SalesSession();
    Table(3, 1, "Loans");
    Column(5, 3, 0, "CustomerID");
    Relation(2, 1, 3, "CustomersLoans", {{1, 5}});
    // Changed after Relation has written the row. Relationship 1 from SalesSession stays enforced,
    // so each target shows both kinds side by side.
    db().Execute("UPDATE tblRelation SET IsEnforced = False WHERE idRelation = 2");
    static const PostgresRenderer pg;
    static const XandorRenderer xandor;
    // The casts give both branches the common base type, without which the conditional would not
    // compile.
    GenDDL(db(), id_, session_->ErrorLog(), target == ServerTarget::PostgreSQL ? static_cast<const Renderer&>(pg)
                                                                               : static_cast<const Renderer&>(xandor));
    std::vector<std::string> rows;
    for (const auto& r : Group("Relation")) rows.push_back(r.ObjectName + " | " + r.Command);
    // The unenforced relationship leaves no row at all here.
    if (target == ServerTarget::Xandor) {
      EXPECT_THAT(rows, ElementsAre("CustomersOrders | ALTER TABLE Orders ADD CONSTRAINT \r\nCustomersOrders FOREIGN "
                                    "KEY(CustomerID )\r\nREFERENCES Customers(CustomerID ) ON DELETE CASCADE"));
    } else {
      // Orders has no index on CustomerID: the foreign key gets one; the
      // relationship that is no foreign key gets none.
      EXPECT_THAT(rows, ElementsAre("orders_customerid_idx | CREATE INDEX orders_customerid_idx ON orders (customerid)",
                                    "CustomersOrders | ALTER TABLE orders ADD CONSTRAINT customersorders FOREIGN KEY "
                                    "(customerid)\r\nREFERENCES customers (customerid) ON DELETE CASCADE NOT VALID",
                                    "CustomersOrders | ALTER TABLE orders VALIDATE CONSTRAINT customersorders",
                                    "CustomersLoans | COMMENT ON COLUMN loans.customerid IS 'Refers to "
                                    "customers.customerid (Access relationship ''CustomersLoans'', which does not "
                                    "enforce referential integrity: no foreign key).'"));
    }
  }
}

// PostgreSQL: a foreign key is indexed when no index made (primary and
// unique keys included) starts with its columns in order; Xandor gets none.
TEST_F(GenDDLTest, EachForeignKeyWithoutALeadingIndexGetsOne) {
  Database(1, "Sales");
  Table(1, 1, "P");
  Column(1, 1, 0, "A");
  Column(2, 1, 1, "B");
  Index(1, 1, 1, "PK_P", kPrimary, {1, 2});
  Table(2, 1, "C");
  // The id is 10 plus the position, so 12 is M, 16 is Q and 17 is R in the calls below.
  for (int c = 0; c < 8; ++c) Column(10 + c, 2, c, std::string(1, static_cast<char>('K' + c)));  // K..R
  Index(2, 2, 1, "PK_C", kPrimary, {10, 11});  // (k, l)
  Index(3, 2, 1, "UQ_M", kUnique, {12});       // m
  Index(4, 2, 1, "NOP", kPlain, {13, 14, 15});  // (n, o, p)
  Index(5, 2, 1, "QR", kPlain, {17, 16}, /*cnv=*/false);  // off: made by no one
  Index(6, 2, 1, "C_Q_IDX", kPlain, {15, 16});  // (p, q): takes the name a key on q would get
  Relation(1, 1, 2, "ByK", {{1, 10}});           // k leads the primary key
  Relation(2, 1, 2, "ByL", {{1, 11}});           // l is second in it
  Relation(3, 1, 2, "ByKL", {{1, 10}, {2, 11}});  // the whole key
  Relation(4, 1, 2, "ByLK", {{1, 11}, {2, 10}});  // its columns the other way round
  Relation(5, 1, 2, "ByM", {{1, 12}});           // the unique index
  Relation(6, 1, 2, "ByNO", {{1, 13}, {2, 14}});  // leads the plain index
  Relation(7, 1, 2, "ByO", {{1, 14}});           // inside it only
  Relation(8, 1, 2, "ByR", {{1, 17}});           // only an index that is off
  Relation(9, 1, 2, "ByR2", {{2, 17}});          // the same column again: one index serves both
  Relation(10, 1, 2, "ByQ", {{1, 16}});          // second in the index of its name
  static const PostgresRenderer pg;
  static const XandorRenderer xandor;
  GenDDL(db(), id_, session_->ErrorLog(), pg);
  std::vector<std::string> added;
  for (const auto& r : Group("Relation"))
    if (r.Command.rfind("CREATE INDEX", 0) == 0) added.push_back(r.ObjectName + " | " + r.Command);
  // Five of the ten keys lack a leading index: L, (L, K), O, R and Q. For (L, K) the primary key
  // (K, L) does not help, since the order counts. The name c_q_idx is taken by the session's own
  // index, so the last one gets _2.
  EXPECT_THAT(added, ElementsAre("c_l_idx | CREATE INDEX c_l_idx ON c (l)",
                                 "c_l_k_idx | CREATE INDEX c_l_k_idx ON c (l, k)",
                                 "c_o_idx | CREATE INDEX c_o_idx ON c (o)",
                                 "c_r_idx | CREATE INDEX c_r_idx ON c (r)",
                                 "c_q_idx_2 | CREATE INDEX c_q_idx_2 ON c (q)"));
  size_t notes = 0;
  for (const auto& l : Log())
    notes += l.SubSystem == kNoteSubSystem && l.ErrorMessage.find("has no index that starts") != std::string::npos;
  // One note for each index added, five in all. ByR and ByR2 share an index and its note.
  EXPECT_EQ(notes, 5u);
  // Each index comes just before the key it serves.
  const auto rows = Group("Relation");
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].Command.rfind("CREATE INDEX", 0) == 0) {
      // An index in the last place would have no key after it, and reading the next row would run
      // past the end.
      ASSERT_LT(i + 1, rows.size());
      EXPECT_NE(rows[i + 1].Command.find("FOREIGN KEY"), std::string::npos) << rows[i + 1].Command;
    }

  // Without the session's indexes, every foreign key needs its own.
  SetSessionOption("CnvIndex", false);
  // The primary and unique keys are not made now, so K, (K, L), M and (N, O) need an index as
  // well: the five from before and these four.
  GenDDL(db(), id_, session_->ErrorLog(), pg);
  size_t made = 0;
  for (const auto& r : Group("Relation")) made += r.Command.rfind("CREATE INDEX", 0) == 0;
  EXPECT_EQ(made, 9u);  // one per distinct column list of the ten keys
  // Switched back on, so that the Xandor run below works with the session's own indexes again.
  SetSessionOption("CnvIndex", true);

  GenDDL(db(), id_, session_->ErrorLog(), xandor);
  // The search is for small letters: the session's index C_Q_IDX keeps its capitals under Xandor
  // and does not match.
  for (const auto& r : Queue()) EXPECT_EQ(r.Command.find("_idx"), std::string::npos) << r.Command;
}

// PostgreSQL: the descriptions become comments after the tables; a column
// that also carries an unenforced relationship's note gets one comment
// holding both.
TEST_F(GenDDLTest, DescriptionsBecomeCommentsAndJoinTheRelationshipNote) {
  SalesSession();
  Table(3, 1, "Loans");
  Column(5, 3, 0, "CustomerID");
  Column(6, 3, 1, "Amount");
  Relation(2, 1, 3, "CustomersLoans", {{1, 5}});
  db().Execute("UPDATE tblRelation SET IsEnforced = False WHERE idRelation = 2");
  // The texts go by column id: 5 carries the unenforced relationship, 6 does not. The quotes in
  // the second text show that they are doubled in the statement.
  repository::WriteDescriptions(db(), id_, 3, "Money lent.", {{5, "Who borrowed it"}, {6, "In euros; it's 'net'"}});
  // The empty table text gives no comment on Orders itself, only the one on its column.
  repository::WriteDescriptions(db(), id_, 2, "", {{4, "Same entry as in Customers table."}});
  static const PostgresRenderer pg;
  GenDDL(db(), id_, session_->ErrorLog(), pg);
  std::vector<std::string> comments;
  for (const auto& r : Queue())
    if (r.Command.rfind("COMMENT ON", 0) == 0) comments.push_back(r.Group + " | " + r.Command);
  // The joined comment stands in the Relation group, where the note belongs, with a full stop
  // added between the two texts. Column 5 must not appear again among the plain descriptions.
  EXPECT_THAT(comments,
              ElementsAre("Relation | COMMENT ON COLUMN loans.customerid IS 'Who borrowed it. Refers to "
                          "customers.customerid (Access relationship ''CustomersLoans'', which does not enforce "
                          "referential integrity: no foreign key).'",
                          "SeqCheckDefault | COMMENT ON COLUMN orders.customerid IS 'Same entry as in Customers "
                          "table.'",
                          "SeqCheckDefault | COMMENT ON TABLE loans IS 'Money lent.'",
                          "SeqCheckDefault | COMMENT ON COLUMN loans.amount IS 'In euros; it''s ''net'''"));
  // The comments come after every table is made.
  const auto queue = Queue();
  int64_t lastTable = 0, firstComment = 1 << 30;
  for (const auto& r : queue) {
    if (r.Group == "TABLE") lastTable = std::max(lastTable, r.Seq);
    if (r.Command.rfind("COMMENT ON", 0) == 0) firstComment = std::min(firstComment, r.Seq);
  }
  EXPECT_LT(lastTable, firstComment);
  // Without relationships the description stands alone.
  SetSessionOption("CnvRI", false);
  GenDDL(db(), id_, session_->ErrorLog(), pg);
  size_t alone = 0;
  // Counts exact matches, so a comment that still had the relationship's note attached would give
  // 0.
  for (const auto& r : Queue())
    alone += r.Command == "COMMENT ON COLUMN loans.customerid IS 'Who borrowed it'";
  EXPECT_EQ(alone, 1u);
}


// The five switches govern tables, indexes, relationships, defaults and rules. The counter of
// Orders is not covered by them, so its sequence and trigger are still made.
TEST_F(GenDDLTest, EveryOptionOffStillGivesTablespacesSequencesTriggersAndUsers) {
  SalesSession();
  for (const char* option : {"CnvTableStruct", "CnvIndex", "CnvRI", "CnvDefault", "CnvValidation"})
    SetSessionOption(option, false);
  RecordingCallback cb;
  SetStatusCallback(&cb, true);
  Generate();
  std::vector<std::string> groups;
  for (const auto& r : Queue()) groups.push_back(r.Group + " " + r.CmdType);
  EXPECT_THAT(groups, ElementsAre("TABLESPACE Create", "TABLESPACE Create", "SeqCheckDefault Drop",
                                  "SeqCheckDefault Create", "SeqCheckDefault Drop", "SeqCheckDefault Create",
                                  "User Drop", "User Create", "User Create"));
  // The titles of the steps that do not run are shown all the same; their
  // rows are not counted.
  EXPECT_EQ(cb.titles.size(), 7u);
  // The total is 2 tablespaces, 1 table with a counter and 1 user, which makes 4 in place of 9.
  EXPECT_EQ(cb.statuses[1], std::make_pair(4, 1));
}

// Switching off a single table, unlike switching off a step for the session, removes its rows from
// the queue but not from the progress total.
TEST_F(GenDDLTest, UnconvertedTablesProduceNothingButAreCounted) {
  SalesSession();
  db().Execute("UPDATE tblTable SET CnvTableStruct = FALSE WHERE idTable = 2");
  RecordingCallback cb;
  SetStatusCallback(&cb, true);
  Generate();
  for (const auto& r : Queue()) EXPECT_NE(r.idTable, 2) << Describe(r);
  EXPECT_TRUE(Group("Relation").empty());  // its child is Orders
  // Drop and create of Customers. The one INDEX row is its primary key.
  EXPECT_EQ(Group("Table").size(), 2u);
  EXPECT_EQ(Group("INDEX").size(), 1u);
  // Still 9, the same total as with both tables converted.
  EXPECT_EQ(cb.statuses[1].first, 9);
}

TEST_F(GenDDLTest, GeneratingTwiceReplacesTheQueueAndItsLog) {
  SalesSession();
  Table(3, 1, "NoKey");
  // This default cannot be converted and gives a PARSER entry. Together with the missing primary
  // key, the table adds two entries per run.
  Column(5, 3, 0, "A", {.Default = "Year(Date())"});
  Insert("tblErrorLog", {{"Seq", 0}, {"SubSystem", "Scan"}, {"ErrorMessage", "kept"}, {"ValidationRule", " "}});
  // Stands for an entry of an earlier generation, which the run has to remove, while the Scan
  // entry before it has to stay.
  Insert("tblErrorLog", {{"Seq", 1}, {"SubSystem", "SCHEMA MOVER"}, {"ErrorMessage", "old"}, {"ValidationRule", " "}});
  // The rows above went into the table directly, so the session is closed and opened again over
  // them.
  session_->CloseSession();
  session_->OpenSession("S");
  Generate();
  const auto first = Queue();
  const auto firstLog = Log();
  Generate();
  const auto second = Queue();
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    // The numbering starts at 1 again, which shows that the second queue replaces the first and is
    // not added to it.
    EXPECT_EQ(second[i].Seq, static_cast<int64_t>(i + 1));
    EXPECT_EQ(second[i].Command, first[i].Command);
  }
  std::vector<std::string> log;
  for (const auto& e : Log()) log.push_back(e.SubSystem + " " + e.ErrorMessage);
  // Each entry of the run once: the converter's too, which this run wrote again.
  EXPECT_THAT(log, ElementsAre("Scan kept", "DDLGen " + NlsLoadString(514),
                               "PARSER 'Year'" + NlsLoadString(793)));
  // The first run already gave these three entries, so the second neither added nor lost one.
  EXPECT_EQ(firstLog.size(), 3u);
}

TEST_F(GenDDLTest, CancellingInTheIndexStepLeavesQueueAndIndexSwitchesAsBefore) {
  SalesSession();
  Column(5, 2, 2, "Shipped", {.Type = "DATE"});
  Index(4, 2, 1, "OrderDate", kPlain, {5});
  Index(5, 2, 1, "Shipped", kPlain, {5});  // both switched off by the run
  Index(6, 2, 1, "ByCustomer", kPlain, {4});
  session_->CloseSession();
  session_->OpenSession("S");
  Generate();
  const auto before = Queue();
  // Undoes what the first run switched off. The cancelled run has something to switch off again,
  // and a missing rollback would show.
  db().Execute("UPDATE tblIndex SET CnvIndex = TRUE");
  ASSERT_TRUE(IndexConverted(4));

  RecordingCallback cb;
  // The step is named by its title, and the position is counted over the whole run: 3 and 4 are
  // the two tables in SalesSession's total, so the cancel takes effect once the index step is
  // reached.
  cb.cancelIn = NlsLoadString(517);
  cb.cancelAt = 3;  // after RemoveDuplicates and the first index statements
  SetStatusCallback(&cb, true);
  try {
    Generate();
    // Reached only if no error was raised, so a run that ignores the cancel does not pass
    // unnoticed.
    FAIL() << "not cancelled";
  } catch (const Error& e) {
    EXPECT_EQ(MessageOf(e.number()), 818);
    EXPECT_EQ(e.info().Source, std::string(kAppSourcePrefix) + "....Private->DDLGen.GenIndex");
  }
  const auto after = Queue();
  ASSERT_EQ(after.size(), before.size());
  // The first queue is back word for word, though the cancelled run had begun to replace it.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].Command, before[i].Command);
  // The switches are as they were just before the cancelled run, all on, and not as the first run
  // left them.
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(IndexConverted(i)) << i;
  EXPECT_EQ(cb.stops, 1);
  // A cancelled run resets the display and stops it once, like one that finishes.
  EXPECT_EQ(cb.statuses.back(), std::make_pair(0, 0));
  // The flag of the earlier run stands.
  EXPECT_TRUE(session_->IsDDLGenned());
  // Taken out so that the next run is not cancelled again, and because cb ends with this test.
  SetStatusCallback(nullptr, false);
  Generate();  // the log is bound again after the rollback
  EXPECT_EQ(Queue().size(), before.size());
}

// ---- Sequences, defaults and validation triggers ---------------------------

class SeqCheckDefTest : public GenDDLTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, since Database writes into the session it prepares.
    GenDDLTest::SetUp();
    Database(1, "Sales");
  }
  // Type and name of the rows in queue order, enough to tell which sequences and triggers were
  // made.
  std::vector<std::string> SeqRows() {
    std::vector<std::string> out;
    for (const auto& r : Group("SeqCheckDefault")) out.push_back(r.CmdType + " " + r.ObjectName);
    return out;
  }
  // Gives the first trigger created, recognised by its TRG_ prefix. Without one the text is empty,
  // so a test that expects some part to be found fails.
  std::string TriggerText() {
    for (const auto& r : Group("SeqCheckDefault"))
      if (r.CmdType == "Create" && r.ObjectName.rfind("TRG_", 0) == 0) return r.Command;
    return {};
  }
};

// A counter needs its sequence and trigger to keep numbering rows, so the two switches for
// defaults and rules must not suppress them.
TEST_F(SeqCheckDefTest, CounterOnlyTableWhateverTheSessionSwitches) {
  SetSessionOption("CnvDefault", false);
  SetSessionOption("CnvValidation", false);
  Table(1, 1, "Orders");
  Column(1, 1, 0, "OrderID", {.Counter = true, .Next = 1001});
  Generate();
  EXPECT_THAT(SeqRows(), ElementsAre("Drop SEQ_Orders", "Create SEQ_Orders", "Drop TRG_Orders", "Create TRG_Orders"));
  const std::string text = TriggerText();
  // With no defaults and no rules, none of the block markers may be left in the text.
  EXPECT_EQ(text.find("%R%"), std::string::npos);
  // The ending is 7 characters long, with line break and trailing blank counted.
  EXPECT_EQ(text.substr(text.size() - 7), "\r\nEND; ");
}

TEST_F(SeqCheckDefTest, DefaultsWithoutCounter) {
  struct Case {
    bool sessionDefault, tableDefault;
    // Two rows are the drop and create of the trigger. Without a counter there is no sequence.
    // Both switches, the session's and the table's, have to be on.
    size_t rows;
  } cases[] = {{false, true, 0}, {true, false, 0}, {true, true, 2}};
  int table = 0;
  for (const Case& c : cases) {
    SetSessionOption("CnvDefault", c.sessionDefault);
    ++table;
    Table(table, 1, "D" + std::to_string(table), {.CnvDefault = c.tableDefault});
    Column(table, table, 0, "Qty", {.Default = "5"});
    Generate();
    EXPECT_EQ(Group("SeqCheckDefault").size(), c.rows) << c.sessionDefault << c.tableDefault;
    // Each case uses new ids, but a table left over from the case before would add its own rows to
    // the count.
    db().Execute("DELETE FROM tblTable");
    db().Execute("DELETE FROM tblColumn");
  }
}

TEST_F(SeqCheckDefTest, DefaultValuesAreConvertedAndPlaced) {
  Table(1, 1, "Items");
  Column(1, 1, 0, "ID", {.Counter = true, .Next = 7});
  // The blanks and the leading equals sign, which Access allows in a default, have to go: the
  // trigger assigns plain 5.
  Column(2, 1, 1, "Qty", {.Default = " =5 "});
  Column(3, 1, 2, "Paid", {.Precision = 1, .Default = "Yes", .AccessType = 1});
  Column(4, 1, 3, "Open", {.Precision = 1, .Default = "No", .AccessType = 1});
  Generate();
  // Yes becomes -1 and No becomes 0, the values Access itself uses. The defaults stand between
  // their two markers, after the counter is assigned, and apply only where the new value is NULL.
  EXPECT_NE(TriggerText().find("        :new.ID := iCounter; \r\n"
                               "%R%D%B\r\n"
                               "\r\n"
                               "        IF :new.Qty IS NULL THEN \r\n"
                               "            :new.Qty := 5;\r\n"
                               "        END IF;\r\n"
                               "\r\n"
                               "        IF :new.Paid IS NULL THEN \r\n"
                               "            :new.Paid := -1;\r\n"
                               "        END IF;\r\n"
                               "\r\n"
                               "        IF :new.Open IS NULL THEN \r\n"
                               "            :new.Open := 0;\r\n"
                               "        END IF;\r\n"
                               "%R%D%E\r\n"
                               "    END IF; \r\n"),
            std::string::npos)
      << TriggerText();
}

TEST_F(SeqCheckDefTest, RulesUseServerColumnNames) {
  Table(1, 1, "Prices", {.Rule = "[Unit Price]<=[List Price]"});
  // Written row by row because the server name has to differ from the Access name, with an
  // underscore for the blank. The rules use the Access names and the trigger must not.
  Insert("tblColumn", {{"idColumn", 1}, {"idTable", 1}, {"ColumnName", "Unit Price"},
                       {"XandorColumnName", "Unit_Price"}, {"ColumnOrdinalPosition", 0}, {"ColumnType", 4},
                       {"XandorDataType", "NUMBER"}, {"XandorDeclaredPrecision", 11}, {"XandorDeclaredScale", 0},
                       {"DefaultValue", " "}, {"ValidationRule", ">=0"}});
  Insert("tblColumn", {{"idColumn", 2}, {"idTable", 1}, {"ColumnName", "List Price"},
                       {"XandorColumnName", "List_Price"}, {"ColumnOrdinalPosition", 1}, {"ColumnType", 4},
                       {"XandorDataType", "NUMBER"}, {"XandorDeclaredPrecision", 11}, {"XandorDeclaredScale", 0},
                       {"DefaultValue", " "}, {"ValidationRule", " "}});
  Generate();
  // There is no counter, so a trigger comes without a sequence.
  EXPECT_THAT(SeqRows(), ElementsAre("Drop TRG_Prices", "Create TRG_Prices"));
  const std::string text = TriggerText();
  EXPECT_NE(text.find("%S%N\r\nCREATE TRIGGER TRG_Prices\r\n"), std::string::npos) << text;
  // The column rule >=0 has no left side and gets its own column in front. The table rule follows
  // the column rules, with both bracketed names replaced.
  EXPECT_NE(text.find("%R%V%B\r\n\r\n    IF NOT (:new.Unit_Price >= 0) THEN \r\n"
                      "        raise_application_error(-20000,'Check Constraint on Column Unit_Price Violated...'); "
                      "\r\n    END IF;\r\n\r\n    IF NOT ( :new.Unit_Price <= :new.List_Price) THEN \r\n"
                      "        raise_application_error(-20000,'Check Constraint Violated...'); \r\n"
                      "    END IF;\r\n%R%V%E\r\nEND; "),
            std::string::npos)
      << text;
}

// The server names keep their blanks here. They must be quoted wherever they are used as names,
// while the trigger's own name is built with an underscore and needs no quotes.
TEST_F(SeqCheckDefTest, ServerNamesNeedingQuotesAreQuotedInEveryBlock) {
  Table(1, 1, "Price List", {.Rule = "[Unit Price]<=[List Price]"});
  Column(1, 1, 0, "Line ID", {.Counter = true, .Next = 1});
  Column(2, 1, 1, "Unit Price", {.Default = "0", .Rule = ">=0"});
  Column(3, 1, 2, "List Price");
  Generate();
  const std::string text = TriggerText();
  // One piece from each place that names a column or the table: header, declaration, counter,
  // default, protection of the counter on update, column rule and table rule.
  for (const char* part :
       {"CREATE TRIGGER TRG_Price_List\r\n", "BEFORE INSERT OR UPDATE ON \"Price List\" \r\n",
        "    iCounter \"Price List\".\"Line ID\"%TYPE; ", "        :new.\"Line ID\" := iCounter; ",
        "        IF :new.\"Unit Price\" IS NULL THEN \r\n            :new.\"Unit Price\" := 0;",
        "        IF NOT (:new.\"Line ID\" = :old.\"Line ID\") THEN ",
        "    IF NOT (:new.\"Unit Price\" >= 0) THEN ",
        "    IF NOT ( :new.\"Unit Price\" <= :new.\"List Price\") THEN "})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_EQ(text.find(":new.Unit Price"), std::string::npos) << text;
  EXPECT_EQ(text.find(":new.List Price"), std::string::npos) << text;
}

// The counter makes the trigger necessary in any case, so what the switch leaves out can be seen
// inside its text.
TEST_F(SeqCheckDefTest, ValidationOffForTheSessionLeavesTheOpeningMarker) {
  SetSessionOption("CnvValidation", false);
  Table(1, 1, "Orders");
  Column(1, 1, 0, "OrderID", {.Counter = true, .Next = 1});
  Column(2, 1, 1, "Qty", {.Rule = ">0"});
  Generate();
  const std::string text = TriggerText();
  EXPECT_NE(text.find("%R%V%B"), std::string::npos);
  EXPECT_EQ(text.find("%R%V%E"), std::string::npos);
  EXPECT_EQ(text.find("IF NOT (:new.Qty"), std::string::npos);
}

// Compare RulesUseServerColumnNames, where a column rule brings the trigger about and the table
// rule goes into it.
TEST_F(SeqCheckDefTest, ATableRuleAloneGetsNoTrigger) {
  Table(1, 1, "T", {.Rule = "[A]<[B]"});
  Column(1, 1, 0, "A");
  Column(2, 1, 1, "B");
  Generate();
  EXPECT_TRUE(SeqRows().empty());
}

TEST_F(SeqCheckDefTest, RejectedExpressionsAreParserEntriesAndTheRestIsGenerated) {
  Table(1, 1, "T");
  Column(1, 1, 0, "ID", {.Counter = true, .Next = 1});
  Column(2, 1, 1, "Made", {.Type = "DATE", .Default = "Year(Date())", .AccessType = 8});
  Column(3, 1, 2, "Kind", {.Rule = "Not In (1,2)"});
  Column(4, 1, 3, "Qty", {.Default = "0", .Rule = ">=0"});
  // Without this key the run would add an entry for the missing primary key, and the count of two
  // below would be wrong.
  Index(1, 1, 1, "PK_T", kPrimary, {1});
  Generate();
  const auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].SubSystem, "PARSER");
  EXPECT_NE(log[0].ErrorMessage.find(NlsLoadString(793)), std::string::npos);
  // The entry names database 1, table 1 and column 2, the column with the rejected default.
  EXPECT_EQ(std::vector<int64_t>({log[0].idDatabase, log[0].idTable, log[0].idColumn}),
            std::vector<int64_t>({1, 1, 2}));
  EXPECT_NE(log[0].Rule.find("Year("), std::string::npos);
  EXPECT_EQ(log[1].SubSystem, "PARSER");
  EXPECT_EQ(log[1].ErrorMessage, NlsLoadString(800) + "in");
  EXPECT_EQ(log[1].idColumn, 3);
  // A rejected rule converts to nothing; the entry keeps the Access text.
  EXPECT_EQ(log[1].Rule, "Not In (1,2)");
  const std::string text = TriggerText();
  // A rejected expression leaves no trace of its column in the trigger. Qty, which comes after
  // both, still gets its default and its rule.
  EXPECT_EQ(text.find(":new.Made"), std::string::npos);
  EXPECT_EQ(text.find(":new.Kind"), std::string::npos);
  EXPECT_NE(text.find("            :new.Qty := 0;"), std::string::npos);
  EXPECT_NE(text.find("    IF NOT (:new.Qty >= 0) THEN "), std::string::npos) << text;
}

// The sequence cannot start without a next value. Unlike the problems that go to the log, this
// raises an error, and the queue is left empty and the session not marked as generated.
TEST_F(SeqCheckDefTest, ACounterWithoutNextValueStopsTheRun) {
  Table(1, 1, "T");
  Column(1, 1, 0, "ID", {.Counter = true});
  EXPECT_EQ(dbshift::testing_support::MessageRaised([&] { Generate(); }), 570);
  EXPECT_TRUE(Queue().empty());
  EXPECT_FALSE(session_->IsDDLGenned());
}

TEST_F(SeqCheckDefTest, NamesAgreeingIn26CharactersStayUnique) {
  // A fixed number makes the replacement name predictable: 42 is written as the four digits 0042.
  scanner::SetNameRandomSource([] { return 42; });
  const std::string stem(26, 'N');
  Table(1, 1, stem + "_A");
  Column(1, 1, 0, "ID", {.Counter = true, .Next = 1});
  Table(2, 1, stem + "_B");
  Column(2, 2, 0, "ID", {.Counter = true, .Next = 1});
  Generate();
  // A name may have 30 characters. The prefix takes 4, so _A and _B are cut off and both tables
  // would get the same 26. The second gives up its last 4 for the number: 4 + 22 + 4 = 30.
  const std::string second = "TRG_" + std::string(22, 'N') + "0042";
  EXPECT_THAT(SeqRows(), ElementsAre("Drop SEQ_" + stem, "Create SEQ_" + stem, "Drop TRG_" + stem,
                                     "Create TRG_" + stem, "Drop SEQ_" + std::string(22, 'N') + "0042",
                                     "Create SEQ_" + std::string(22, 'N') + "0042", "Drop " + second,
                                     "Create " + second));
  EXPECT_LE(second.size(), 30u);
  // A third table finds only the names already given: 561 from the
  // generator, which the session passes on as it is.
  Table(3, 1, stem + "_C");
  Column(3, 3, 0, "ID", {.Counter = true, .Next = 1});
  EXPECT_EQ(dbshift::testing_support::MessageRaised([&] { Generate(); }), 561);
  // GenDDL is called here without the session, so the test opens the transaction and rolls back
  // what was written before the error.
  db().BeginTrans();
  EXPECT_EQ(dbshift::testing_support::MessageRaised([&] { GenDDL(db(), id_, session_->ErrorLog()); }), 561);
  db().Rollback();
  // The source is shared beyond this test, so it is reset for the tests that run after it.
  scanner::SetNameRandomSource({});
}

TEST(ReplaceColumnNamesTest, Cases) {
  // Pairs of Access name and server name. They differ in more than brackets, so a name that was
  // merely stripped would show.
  const std::vector<ColumnName> cols{{"Unit Price", "Unit_Price"}, {"O'Brien", "O_Brien"}, {"Qty", "QTY_R"}};
  // Names are looked up without regard to case. Text in single or double quotes is copied
  // unchanged, and a quote of one kind inside the other does not end it. An unknown name is
  // replaced by nothing, and an unclosed bracket drops the rest: "1 + [Qty" becomes "1 + ". The
  // apostrophe within [O'Brien] opens no string.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {":new.[Unit Price] > 0", ":new.Unit_Price > 0"},
      {":new.[unit price] > :new.[QTY]", ":new.Unit_Price > :new.QTY_R"},
      {"'[Unit Price]' || [Qty]", "'[Unit Price]' || QTY_R"},
      {"\"a'[Qty]\" || '\"[Qty]'", "\"a'[Qty]\" || '\"[Qty]'"},
      {"[Nothing] + [Qty]", " + QTY_R"},
      {"[O'Brien] = 1", "O_Brien = 1"},
      {"1 + [Qty", "1 + "},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceColumnNames(c.in, cols), c.out) << c.in;
}

// Server names that a rename left needing quotes go out quoted, like the
// table's own CREATE TABLE writes them.
TEST(ReplaceColumnNamesTest, ServerNamesNeedingQuotes) {
  // Each server name has one character that is not allowed in a plain name: blank, double quote,
  // dot, semicolon or hyphen.
  const std::vector<ColumnName> cols{{"Unit Price", "Unit Price"}, {"Qty", "Q\"ty"}, {"Total", "A.B"},
                                     {"Semi", "x;DROP"}, {"Dash", "a-b"}};
  // The quotes make the whole text one name: A.B is not read as a column of A, and x;DROP does not
  // end the statement. A double quote inside a name is doubled, so Q"ty is written as "Q""ty".
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {":new.[Unit Price] >= 0", ":new.\"Unit Price\" >= 0"},
      {":new.[Qty] > 0", ":new.\"Q\"\"ty\" > 0"},
      {":new.[Total] = 1", ":new.\"A.B\" = 1"},
      {"[Semi] IS NULL", "\"x;DROP\" IS NULL"},
      {"[dash] < [Unit Price]", "\"a-b\" < \"Unit Price\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceColumnNames(c.in, cols), c.out) << c.in;
}

}  // namespace
}  // namespace dbshift::ddlgen
