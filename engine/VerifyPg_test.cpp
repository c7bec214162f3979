// Verification against a real PostgreSQL server: a whole migration through
// the session operations, then the server's rows changed behind its back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "ddlgen/PostgresRenderer.h"
#include "diagnostics/CallbackHelpRoutines.h"
#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "mover/Verify.h"
#include "diagnostics/tests/StatusCallbacks.h"
#include "engine/tests/PgSessionTest.h"
#include "platform/dao/access/AccessDatabase.h"

namespace dbshift {
namespace {

using testing::Exists;
using testing::Fixture;

// Adds to the PostgreSQL session fixture the two views the tests compare: the verdicts a
// verification returns and the entries it leaves in the repository's error log. Both need a
// session, so Migrate comes first.
class VerifyPgTest : public testing::PgSessionTest {
 protected:
  VerifyPgTest() : PgSessionTest("verify_pg_test") {}

  // The error log's entries of one subsystem (or of all containing
  // `subsystem`), "TABLEID: text" a line.
  std::string Log(const std::string& subsystem) {
    std::string out;
    for (auto rs = Repo().OpenRecordset("SELECT * FROM tblErrorLog WHERE idSession = " + Id() + " ORDER BY Seq",
                                        dao::RecordsetType::Snapshot);
         !rs->EOF_(); rs->MoveNext()) {
      // A part of the name is enough, so "VERIFY" also picks up the entries of the subsystem "DATA
      // VERIFY".
      if (rs->Field("SubSystem").AsText().find(subsystem) == std::string::npos) continue;
      // An entry that belongs to no table has a Null idTable and is written with "-" in its place.
      out += (rs->Field("idTable").IsNull() ? std::string("-") : rs->Field("idTable").AsText()) + ": " +
             rs->Field("ErrorMessage").AsText() + "\n";
    }
    return out;
  }

  // Runs a verification over the migrated session and keys the verdicts by Access table name, so a
  // test can look up one table whatever the order. Each call reads the server anew and sees what
  // Psql changed in between.
  std::map<std::string, mover::TableVerdict> Verify() {
    std::map<std::string, mover::TableVerdict> out;
    for (auto& v : session_->VerifyDataOnServer(pg_.odbc)) out[v.table] = v;
    return out;
  }
};

// Runs in three rounds: an untouched migration must verify equal, six single changes must each be
// named down to the row and column, and a table put back must verify again while the others stay
// different.
TEST_F(VerifyPgTest, NorthwindVerifiesEqualAndEachChangeIsNamed) {
  const std::string file = Fixture("northwind.mdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixtures";
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  // The mover must have logged nothing, or a later difference could stem from the move instead of
  // from the changes made here.
  ASSERT_EQ(Log("MOVER"), "");
  // The role of the first and only file is also the name of the schema its tables are in.
  const std::string s = users_.at(0);

  auto verdicts = Verify();
  ASSERT_EQ(verdicts.size(), 8u);
  for (const auto& [name, v] : verdicts) {
    EXPECT_TRUE(v.equal) << name << ": " << v.difference;
    EXPECT_EQ(v.difference, "") << name;
    EXPECT_EQ(v.accessRows, v.serverRows) << name;
    // Counted by a query of its own, so the verdict's row count is not merely compared with
    // itself.
    EXPECT_EQ(std::to_string(v.serverRows), pg_.Psql("SELECT count(*) FROM " + s + "." + v.serverTable)) << name;
  }
  EXPECT_EQ(verdicts.at("Orders").accessRows, 830);
  EXPECT_EQ(Log("VERIFY"), "");

  // One change in each of six tables, each of another kind of value.
  const std::string city = pg_.Psql("SELECT city FROM " + s + ".customers WHERE customerid = 'ALFKI'");
  // The row has to exist before it is deleted below; otherwise the DELETE would do nothing and the
  // missing row would be blamed on the comparison.
  ASSERT_EQ(pg_.Psql("SELECT count(*) FROM " + s + ".order_details WHERE orderid = 10248 AND productid = 11"), "1");
  // The changes are kept tiny, so that a comparison that trims, rounds or shortens values would
  // miss them: here a single trailing space is added.
  pg_.Psql("UPDATE " + s + ".customers SET city = city || ' ' WHERE customerid = 'ALFKI'");
  pg_.Psql("UPDATE " + s + ".orders SET orderdate = orderdate + interval '1 second' WHERE orderid = 10250");
  // Currency values in Access have four decimals, so 0.0001 is the smallest step there is.
  pg_.Psql("UPDATE " + s + ".products SET unitprice = unitprice + 0.0001 WHERE productid = 7");
  // One zero byte at the end leaves all earlier bytes of the picture as they were; only the length
  // and the last byte tell.
  pg_.Psql("UPDATE " + s + ".employees SET photo = photo || '\\x00'::bytea WHERE employeeid = 3");
  pg_.Psql("DELETE FROM " + s + ".order_details WHERE orderid = 10248 AND productid = 11");
  pg_.Psql("INSERT INTO " + s + ".shippers (shipperid, companyname) VALUES (99, 'Extra')");

  verdicts = Verify();
  // An empty text stands for a table that must verify equal. The row counts are part of the text
  // only where they differ, as with 2155 in Access against 2154 on the server after the DELETE.
  const std::map<std::string, std::string> expected = {
      {"Customers", "the row CustomerID='ALFKI' differs in City"},
      {"Orders", "the row OrderID=10250 differs in OrderDate"},
      {"Products", "the row ProductID=7 differs in UnitPrice"},
      {"Employees", "the row EmployeeID=3 differs in Photo"},
      {"Order Details", "the row OrderID=10248, ProductID=11 is missing on the server (rows: Access 2155, server 2154)"},
      {"Shippers", "the row ShipperID=99 is on the server but not in Access (rows: Access 3, server 4)"},
      {"Categories", ""},
      {"Suppliers", ""},
  };
  std::string log;
  for (const auto& [name, text] : expected) {
    ASSERT_TRUE(verdicts.count(name)) << name;
    EXPECT_EQ(verdicts.at(name).difference, text) << name;
    EXPECT_EQ(verdicts.at(name).equal, text.empty()) << name;
    // Collects the lines the log should hold, in the form Log gives them; only the total length is
    // used below.
    if (!text.empty()) log += std::to_string(verdicts.at(name).idTable) + ": " + name + ": " + text + "\n";
  }
  // The log names each table once, in the order tables are verified.
  std::string got = Log("VERIFY");
  // The map runs by table name, which need not be the order of the log, so each line is searched
  // for by itself. The equal length checked afterwards then rules out further or repeated lines.
  for (const auto& [name, text] : expected) {
    if (text.empty()) continue;
    EXPECT_NE(got.find(std::to_string(verdicts.at(name).idTable) + ": " + name + ": " + text + "\n"),
              std::string::npos)
        << got;
  }
  EXPECT_EQ(got.size(), log.size()) << got;

  // The column of a change is on its entry.
  EXPECT_EQ(Repo()
                .OpenRecordset("SELECT c.ColumnName FROM tblErrorLog l INNER JOIN tblColumn c ON c.idColumn = "
                               "l.idColumn AND c.idSession = l.idSession WHERE l.idSession = " + Id() +
                                   " AND l.SubSystem = 'DATA VERIFY' AND l.idTable = " +
                                   std::to_string(verdicts.at("Customers").idTable),
                               dao::RecordsetType::Snapshot)
                ->Field(0)
                .AsText(),
            "City");

  // Put back, a table verifies again and its old entry is gone.
  pg_.Psql("UPDATE " + s + ".customers SET city = '" + city + "' WHERE customerid = 'ALFKI'");
  // Only Customers was restored. Orders still carries its extra second, so its entry has to be
  // there after this run while that of Customers has gone.
  verdicts = Verify();
  EXPECT_TRUE(verdicts.at("Customers").equal) << verdicts.at("Customers").difference;
  EXPECT_FALSE(verdicts.at("Orders").equal);
  got = Log("VERIFY");
  EXPECT_EQ(got.find("Customers"), std::string::npos) << got;
  EXPECT_NE(got.find("Orders"), std::string::npos) << got;
}

// A table without a key compares as a multiset: a copy of its one row on
// the server is found, and so is a row gone.
TEST_F(VerifyPgTest, TableWithoutKeyComparesAsMultiset) {
  const std::string file = Fixture("fixedNumericTestV2000.mdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixtures";
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  const std::string s = users_.at(0);
  auto verdicts = Verify();
  ASSERT_TRUE(verdicts.count("test"));
  EXPECT_TRUE(verdicts.at("test").equal) << verdicts.at("test").difference;

  // Without a key there is nothing shorter to name the row by, so the message lists every column
  // with its value.
  const std::string row = "(col1='some data', col2=1, col3=0, col4=0, col5=4, col6=-1, col7=1)";
  // Selecting the table into itself doubles its one row, which gives 1 in Access against 2 on the
  // server.
  pg_.Psql("INSERT INTO " + s + ".test SELECT * FROM " + s + ".test");
  verdicts = Verify();
  EXPECT_EQ(verdicts.at("test").difference,
            "the row " + row + " is 1 times in Access, 2 times on the server (the table has no key) (rows: Access 1, "
            "server 2)");
  // Removes both copies, so the same row now counts 1 in Access and 0 on the server and is
  // reported as missing rather than as a wrong number of times.
  pg_.Psql("DELETE FROM " + s + ".test");
  verdicts = Verify();
  EXPECT_EQ(verdicts.at("test").difference,
            "the row " + row + " is missing on the server (the table has no key) (rows: Access 1, server 0)");
}

// A table the server no longer has is a difference; the others still verify.
TEST_F(VerifyPgTest, ATableGoneFromTheServerIsReportedAndTheRestVerified) {
  const std::string file = Fixture("northwind.mdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixtures";
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  // CASCADE also drops the foreign keys that refer to the table, which would otherwise stop the
  // DROP. The rows of the referring tables stay, so Orders can still verify equal.
  pg_.Psql("DROP TABLE " + users_.at(0) + ".shippers CASCADE");
  auto verdicts = Verify();
  EXPECT_FALSE(verdicts.at("Shippers").equal);
  EXPECT_NE(verdicts.at("Shippers").difference.find("the server cannot read the table"), std::string::npos)
      << verdicts.at("Shippers").difference;
  EXPECT_NE(verdicts.at("Shippers").difference.find("shippers"), std::string::npos)
      << verdicts.at("Shippers").difference;
  EXPECT_TRUE(verdicts.at("Orders").equal) << verdicts.at("Orders").difference;
  EXPECT_NE(Log("VERIFY").find("Shippers: the server cannot read the table"), std::string::npos) << Log("VERIFY");
}

// Digests the mover made while reading the rows stand in for reading the
// Access side again, but only for the very columns compared.
TEST_F(VerifyPgTest, DigestsMadeWhileMovingStandInForTheAccessSide) {
  const std::string file = Fixture("fixedNumericTestV2000.mdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixtures";
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  // Digests are handed over by the table's repository id, so the id is looked up first.
  const int32_t id = static_cast<int32_t>(
      Repo().OpenRecordset("SELECT idTable FROM tblTable WHERE idSession = " + Id() + " AND TableName = 'test'",
                           dao::RecordsetType::Snapshot)
          ->Field(0)
          .AsInt());
  // The rows as the mover's reading thread hands them over.
  auto db = dao::access::FileWorkspace().OpenDatabase(file, false, true, "", "");
  auto rows = db->OpenRows("test");
  // Names and types are gathered in the order of the row's fields, the same order in which the
  // values are added to the digests below.
  std::vector<std::string> columns;
  std::vector<int32_t> types;
  for (int i = 0; i < rows->FieldCount(); ++i) {
    columns.push_back(rows->FieldName(i));
    types.push_back(rows->FieldType(i));
  }
  // Two digests over the same column types: `read` gets the rows as they are, `tampered` the same
  // rows with the first value replaced.
  mover::TableDigest read(types), tampered(types);
  while (rows->Next()) {
    std::vector<dao::Value> values;
    for (int i = 0; i < rows->FieldCount(); ++i) values.push_back(rows->Get(i));
    read.AddAccessRow(values);
    values[0] = dao::Value("other data");
    tampered.AddAccessRow(values);
  }
  // The fixture holds a single row, so a digest of no rows at all cannot pass for a good one.
  ASSERT_EQ(read.Rows(), 1);
  mover::DigestBook book;
  book.Keep(id, {columns, read});
  mover::AccessDigests known = book.Take();
  // The first Take has emptied the book, so a second one finds nothing.
  EXPECT_TRUE(book.Take().empty());
  EXPECT_TRUE(session_->VerifyDataOnServer(pg_.odbc, &known).at(0).equal);

  // With a digest that does not match the server, the rows themselves are read again. They agree,
  // so the verdict names neither a row nor a column, yet the table still does not count as equal.
  known[id] = {columns, tampered};
  auto verdict = session_->VerifyDataOnServer(pg_.odbc, &known).at(0);
  EXPECT_FALSE(verdict.equal);
  EXPECT_EQ(verdict.difference,
            "the checksum made while moving differs from the server's, but the rows read again agree: the Access "
            "file may have changed since");

  // Made over other columns: not used, the table is read again.
  known[id] = {std::vector<std::string>(columns.begin(), columns.end() - 1), tampered};
  EXPECT_TRUE(session_->VerifyDataOnServer(pg_.odbc, &known).at(0).equal);
}

// Asks to cancel at its `cancelAt`-th poll.
class CancellingCallback : public testing::SilentCallback {
 public:
  // The count goes up before the comparison, so `cancelAt` 1 cancels at the first poll, and every
  // poll after the limit asks to cancel as well.
  bool CancelServer() override { return ++polls >= cancelAt; }
  int polls = 0;
  int cancelAt = 0;
};

// Ctrl-C while rows are read: message 818, and no verdict is logged.
TEST_F(VerifyPgTest, CancelStopsIt) {
  const std::string file = Fixture("northwind.mdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixtures";
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  // The first poll of all, and two further into the run, so that cancelling is tried at different
  // stages of the verification.
  for (int at : {1, 500, 3000}) {
    CancellingCallback cancel;
    cancel.cancelAt = at;
    server_.RegisterStatusCallback(&cancel);
    int32_t raised = 0;
    try {
      session_->VerifyDataOnServer(pg_.odbc);
    } catch (const Error& e) {
      raised = e.number();
    }
    // The callback lives only for this round of the loop, so it has to be unregistered before it
    // goes; the catch above makes sure this line is reached after the cancel.
    server_.UnregisterStatusCallback(&cancel);
    EXPECT_EQ(raised, MessageErrorNumber(818)) << "cancelled at poll " << at;
    // Shows that the run really got as far as the chosen poll and did not end earlier for another
    // reason.
    EXPECT_GE(cancel.polls, at);
    EXPECT_EQ(Log("VERIFY"), "") << at;
  }
}

// A server that cannot be reached: every table says so, the log once.
TEST_F(VerifyPgTest, AServerNotReachedMarksEveryTable) {
  const std::string file = Fixture("fixedNumericTestV2000.mdb");
  if (!Exists(file)) GTEST_SKIP() << "no Access fixtures";
  ASSERT_NO_FATAL_FAILURE(Migrate({file}));
  // The server name is a path inside the test's own folder where nothing was created, so the logon
  // fails without depending on any other machine.
  const auto verdicts =
      session_->VerifyDataOnServer("Driver={PostgreSQL Unicode};Servername=" + dir_ + "/no-server;Port=5432");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_FALSE(verdicts[0].equal);
  EXPECT_EQ(verdicts[0].difference.rfind("Could not log on as ", 0), 0u) << verdicts[0].difference;
  const std::string log = Log("VERIFY");
  // The leading "-" is Log's mark for an entry without a table: the failure concerns the
  // connection, so it is logged for none in particular.
  EXPECT_EQ(log.rfind("-: Could not verify: Could not log on as ", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// The other files the Access layer reads: every table the mover did not
// log verifies equal.
class VerifyFixtureTest : public VerifyPgTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

// Migrates the parameter's files in one session and verifies the result. Tables with an entry in
// the mover's log are left out, because their rows may rightly differ on the server.
TEST_P(VerifyFixtureTest, EveryTableTheMoverDidNotLogVerifies) {
  std::vector<std::string> files;
  for (const auto& name : GetParam()) {
    files.push_back(Fixture(name));
    if (!Exists(files.back())) GTEST_SKIP() << "no Access fixture " << name;
  }
  ASSERT_NO_FATAL_FAILURE(Migrate(files));
  // Fetched once after the move; it decides below which tables are compared and is printed with a
  // failure.
  const std::string moverLog = Log("MOVER");
  const auto verdicts = session_->VerifyDataOnServer(pg_.odbc);
  ASSERT_FALSE(verdicts.empty());
  // Counted so that a file whose tables were all left out fails instead of passing with nothing
  // compared.
  int compared = 0;
  for (const auto& v : verdicts) {
    if (moverLog.find(std::to_string(v.idTable) + ":") != std::string::npos) continue;
    EXPECT_TRUE(v.equal) << v.table << ": " << v.difference << "\n" << moverLog;
    EXPECT_EQ(v.accessRows, v.serverRows) << v.table;
    ++compared;
  }
  EXPECT_GT(compared, 0) << "no table compared\n" << moverLog;
}

// Each parameter is a list of files for one session, here with one file each, so a missing file
// skips its own case and not the others.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, VerifyFixtureTest,
    ::testing::Values(std::vector<std::string>{"linkerTestV2007.accdb"},
                      std::vector<std::string>{"testV1997.mdb"}, std::vector<std::string>{"testV2007.accdb"},
                      std::vector<std::string>{"testV2010.accdb"}, std::vector<std::string>{"fixedNumericTestV2000.mdb"},
                      std::vector<std::string>{"currencyV2016.accdb"}, std::vector<std::string>{"bigIndexTestV2000.mdb"},
                      std::vector<std::string>{"longtextV2016.accdb"}, std::vector<std::string>{"numericV2000.mdb"}));

}  // namespace
}  // namespace dbshift
