// The data movement of a PostgreSQL session through COPY, on a real
// server: refused rows among good ones, a connection dropped and a cancel
// in the middle of a table, and several tables at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/ErrorRoutines.h"
#include "ddlgen/PostgresRenderer.h"
#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "mover/Mover.h"
#include "diagnostics/tests/StatusCallbacks.h"
#include "engine/tests/PgSessionTest.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"
#include "scanner/PgNames.h"

namespace dbshift {
namespace {

namespace access = dao::access;

// Cancels when asked to, and lets a waiting thread know once the movement
// has seen the cancel and looked again (by then it has stopped its tables).
class CancelCallback : public testing::SilentCallback {
 public:
  bool CancelServer() override {
    std::lock_guard lock(m);
    if (cancel) {
      ++seen;
      changed.notify_all();
    }
    return cancel;
  }
  void CancelAndWait() {
    std::unique_lock lock(m);
    cancel = true;
    changed.wait(lock, [&] { return seen >= 2; });
  }
  std::mutex m;
  std::condition_variable changed;
  bool cancel = false;
  int seen = 0;
};

// Calls `onRow` at row `atRow` of table `table`, on the reading thread.
class Trigger : public mover::RowObserver {
 public:
  Trigger(int atRow, std::function<void()> onRow) : atRow_(atRow), onRow_(std::move(onRow)) {}
  void Row(const std::vector<dao::Value>&) override {
    if (++rows_ == atRow_) onRow_();
  }

 private:
  int atRow_, rows_ = 0;
  std::function<void()> onRow_;
};

class MoverCopyTest : public testing::PgSessionTest {
 protected:
  MoverCopyTest() : PgSessionTest("mover_copy_test", {"northwind.mdb"}, &callback_) {}
  void SetUp() override {
    PgSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    file_ = dir_ + "/northwind.mdb";
    std::filesystem::copy_file(testing::Fixture("northwind.mdb"), file_);
    session_ = ds_.NewSession();
    session_->CreateSession("pg", ServerTarget::PostgreSQL);
    session_->OpenSession("pg");
    session_->AddApplicationDatabase(file_);
    session_->Scan();
    user_ = ddlgen::PostgresRenderer::RoleIdentifier(One("SELECT XandorUser FROM tblDatabase"));
    DropOnTearDown(user_);
    session_->GenerateDDLScripts();
    mover::SetMoveJobs(1);
  }
  void TearDown() override {
    mover::SetRowObserver(nullptr);
    SetTableProgressListener(nullptr);
    mover::SetCopyBatchRows(5000);
    mover::SetMoveJobs(4);
    PgSessionTest::TearDown();
  }
  void Build() { session_->BuildSchemaAndMoveDataToServer(pg_.odbc, pg_.user, pg_.password); }
  std::string Table(const std::string& access) {
    return user_ + "." + scanner::sPgIdentifier(One("SELECT XandorTableName FROM tblTable WHERE TableName = '" + access + "'"));
  }
  std::vector<std::string> DataMoverLog() {
    std::vector<std::string> out;
    for (auto rs = Repo().OpenRecordset("SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = 'DATA MOVER' ORDER BY Seq",
                                        dao::RecordsetType::Snapshot);
         !rs->EOF_(); rs->MoveNext())
      out.push_back(rs->Field(0).AsText());
    return out;
  }
  // Access's own row count of every table moved.
  std::map<std::string, int64_t> AccessCounts() {
    auto db = access::FileWorkspace().OpenDatabase(file_, false, true, "", "");
    std::map<std::string, int64_t> out;
    for (auto rs = Repo().OpenRecordset("SELECT TableName FROM tblTable WHERE CnvMoveData = TRUE",
                                        dao::RecordsetType::Snapshot);
         !rs->EOF_(); rs->MoveNext()) {
      const std::string name = rs->Field(0).AsText();
      int64_t n = 0;
      for (auto rows = db->OpenRows(name); rows->Next();) ++n;
      out[name] = n;
    }
    return out;
  }
  // Each table's rows on the server and as recorded in the repository.
  void ExpectEverythingMoved(const std::map<std::string, int64_t>& counts) {
    for (const auto& [name, n] : counts) {
      EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + Table(name)), std::to_string(n)) << name;
      EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = '" + name + "'"),
                std::to_string(n))
          << name;
    }
  }
  // Every table's contents, one digest each, in a fixed order.
  std::map<std::string, std::string> Contents(const std::map<std::string, int64_t>& counts) {
    std::map<std::string, std::string> out;
    for (const auto& [name, n] : counts)
      out[name] = pg_.Psql("SELECT count(*) || ' ' || coalesce(md5(string_agg(t::text, E'\\n' ORDER BY t::text)), '') FROM " +
                           Table(name) + " t");
    return out;
  }

  std::string file_, user_;
  CancelCallback callback_;
};

// Refused rows at the start, in the middle and at the end of one batch:
// exactly those are logged, with the server's text, and every other row
// arrives and is counted.
TEST_F(MoverCopyTest, RefusedRowsAreLoggedAndTheirNeighboursArrive) {
  const std::string orders = Table("Orders");
  const std::string idTable = One("SELECT idTable FROM tblTable WHERE TableName = 'Orders'");
  const std::string firstId = "10248", middleId = "10600", lastId = "11077";
  // A check the server applies after the table is made.
  auto rs = Repo().OpenRecordset("SELECT * FROM tblCommand", dao::RecordsetType::Dynaset);
  rs->AddNew();
  rs->SetField("idSession", static_cast<int>(session_->SessionID()));
  rs->SetField("Seq", 100000);
  rs->SetField("XandorUser", One("SELECT XandorUser FROM tblDatabase"));
  rs->SetField("Command", "ALTER TABLE " + scanner::sPgIdentifier(One("SELECT XandorTableName FROM tblTable WHERE "
                                                                      "TableName = 'Orders'")) +
                              " ADD CONSTRAINT not_these CHECK (orderid NOT IN (" + firstId + ", " + middleId + ", " +
                              lastId + "))");
  rs->SetField("Group", "TABLE");
  rs->SetField("CmdType", "Create");
  rs->Update();
  rs->Close();
  const auto counts = AccessCounts();
  ASSERT_EQ(counts.at("Orders"), 830);

  Build();
  const auto log = DataMoverLog();
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  for (const auto& entry : log) {
    EXPECT_NE(entry.find("constraint not_these"), std::string::npos) << entry;
    EXPECT_NE(entry.find("PostgreSQL"), std::string::npos) << entry;
  }
  // Each names its row by the key, read back from the batch it was in.
  for (const auto& id : {firstId, middleId, lastId})
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& e) { return e.find("a row of Orders (OrderID=" + id + ")") != std::string::npos; }),
              1)
        << id << ::testing::PrintToString(log);
  EXPECT_EQ(One("SELECT count(*) FROM tblErrorLog WHERE SubSystem = 'DATA MOVER' AND idTable = " + idTable), "3");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + orders), "827");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + orders + " WHERE orderid IN (" + firstId + ", " + middleId + ", " +
                     lastId + ")"),
            "0");
  EXPECT_EQ(pg_.Psql("SELECT min(orderid) || ' ' || max(orderid) FROM " + orders), "10249 11076");
  EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Orders'"), "827");
  auto others = counts;
  others.erase("Orders");
  others.erase("Order Details");  // its rows of the refused orders lose their key, which is checked later
  ExpectEverythingMoved(others);
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + Table("Order Details")), std::to_string(counts.at("Order Details")));
}

// A refused row is named by its table, its key and the column the server
// names, on both roads (the result sets' batches report it late), and the
// table's line counts what the server took. Northwind's one order with a
// freight of 1,000 or more (OrderID 10540, 1007.64, read with mdb-export)
// does not fit numeric(5,2).
class MoverRefusalNamed : public MoverCopyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MoverRefusalNamed, TheEntryNamesTableKeyAndColumn) {
  const bool byCopy = GetParam();
  mover::SetMoveByCopy(byCopy);
  mover::SetCopyBatchRows(100);
  auto rs = Repo().OpenRecordset("SELECT * FROM tblCommand", dao::RecordsetType::Dynaset);
  rs->AddNew();
  rs->SetField("idSession", static_cast<int>(session_->SessionID()));
  rs->SetField("Seq", 100000);
  rs->SetField("XandorUser", One("SELECT XandorUser FROM tblDatabase"));
  rs->SetField("Command", "ALTER TABLE orders ALTER COLUMN freight TYPE numeric(5,2)");
  rs->SetField("Group", "TABLE");
  rs->SetField("CmdType", "Create");
  rs->Update();
  rs->Close();
  std::vector<TableProgress> ended;
  SetTableProgressListener([&](const TableProgress& p) {
    if (p.finished && p.table == "Orders") ended.push_back(p);
  });
  try {
    Build();
  } catch (...) {
    mover::SetMoveByCopy(true);
    throw;
  }
  mover::SetMoveByCopy(true);
  const auto log = DataMoverLog();
  ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
  EXPECT_NE(log[0].find("Error sending data to PostgreSQL. The server refused a row of Orders (OrderID=10540)"),
            std::string::npos)
      << log[0];
  EXPECT_NE(log[0].find("numeric field overflow"), std::string::npos) << log[0];
  if (byCopy) {
    EXPECT_NE(log[0].find("(OrderID=10540), column Freight: "), std::string::npos) << log[0];
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].rows, 829);
    EXPECT_EQ(ended[0].refused, 1);
    EXPECT_TRUE(ended[0].committed);
  }
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + Table("Orders")), "829");
  EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Orders'"), "829");
}

INSTANTIATE_TEST_SUITE_P(Roads, MoverRefusalNamed, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Copy" : "ResultSets"); });

// A table that stops in its middle is rolled back and not counted, the
// tables moved before it keep their counts, and a second build moves
// everything.
struct Interruption {
  const char* name;
  bool cancel;  // else the connection is dropped
};

class MoverCopyInterrupted : public MoverCopyTest, public ::testing::WithParamInterface<Interruption> {};

TEST_P(MoverCopyInterrupted, TheTableIsRolledBackAndASecondBuildMovesEverything) {
  const auto counts = AccessCounts();
  const std::string ordersId = One("SELECT idTable FROM tblTable WHERE TableName = 'Orders'");
  Repo().Execute("UPDATE tblTable SET NumberOfRowsMovedToXandor = -1", dao::dbFailOnError);
  std::atomic<bool> armed{true};
  std::string terminated;
  // Batches of 100: rows of Orders are on the server, in its open
  // transaction, before it is interrupted; what is there when it has ended
  // tells whether it was rolled back.
  mover::SetCopyBatchRows(100);
  std::mutex m;
  std::condition_variable changed;
  int64_t ordersSent = 0;
  std::string ordersAfter;
  const std::string staging =
      ddlgen::PostgresRenderer::RoleIdentifier(ddlgen::StagingSchemaName(user_)) + ".orders";
  SetTableProgressListener([&](const TableProgress& p) {
    if (p.table != "Orders" || !armed) return;
    if (p.finished) {
      ordersAfter = pg_.Psql("SELECT count(*) FROM " + staging);
      return;
    }
    std::lock_guard lock(m);
    ordersSent = p.rows;
    changed.notify_all();
  });
  mover::SetRowObserver([&](const mover::MovedTable& t) -> std::unique_ptr<mover::RowObserver> {
    if (t.accessName != "Orders" || !armed) return nullptr;
    return std::make_unique<Trigger>(450, [&] {
      {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return ordersSent >= 100; });
      }
      if (GetParam().cancel) {
        callback_.CancelAndWait();
      } else {
        // Only the mover's own COPY connection is dropped.
        terminated = pg_.Psql("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                              "application_name = 'dbshift' AND backend_type = 'client backend'");
      }
    });
  });
  try {
    Build();
    ADD_FAILURE() << "the interruption went unnoticed";
  } catch (const Error& e) {
    if (GetParam().cancel) {
      EXPECT_EQ(MessageOf(e.number()), 818) << e.what();
    } else {
      EXPECT_EQ(e.number(), xo::kServerErrLinkLost) << e.what();
      EXPECT_NE(std::string(e.what()).find("SQLSTATE"), std::string::npos) << e.what();
      EXPECT_EQ(terminated, "1");
    }
  }
  EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Orders'"), "-1");
  // Moved one at a time in key order, the tables before Orders were committed and counted.
  const int before = std::stoi(One("SELECT count(*) FROM tblTable WHERE CnvMoveData = TRUE AND idTable < " + ordersId));
  EXPECT_EQ(One("SELECT count(*) FROM tblTable WHERE NumberOfRowsMovedToXandor >= 0"), std::to_string(before));
  // No row of the stopped table is on the server, whatever schema the build left.
  const std::string left = pg_.Psql("SELECT string_agg(quote_ident(n.nspname), ',') FROM pg_class c JOIN pg_namespace n "
                                    "ON n.oid = c.relnamespace WHERE c.relname = 'orders' AND n.nspname IN ('" +
                                    user_ + "', '" + ddlgen::StagingSchemaName(user_) + "')");
  if (!left.empty()) {
    EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + left + ".orders"), "0") << left;
  }
  EXPECT_EQ(ordersAfter, "0");
  if (GetParam().cancel) {
    EXPECT_TRUE(DataMoverLog().empty()) << ::testing::PrintToString(DataMoverLog());
  } else {
    EXPECT_EQ(DataMoverLog().size(), 1u) << ::testing::PrintToString(DataMoverLog());
  }

  armed = false;
  {
    std::lock_guard lock(callback_.m);
    callback_.cancel = false;
  }
  Build();
  ExpectEverythingMoved(counts);
}

INSTANTIATE_TEST_SUITE_P(Stops, MoverCopyInterrupted,
                         ::testing::Values(Interruption{"Cancel", true}, Interruption{"DroppedConnection", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Cancel while the server still works on a batch (a row trigger of Orders
// sleeps for an hour on order 10700): the statement is cancelled on the
// server and the build returns cancelled, the table rolled back; without
// that, the build would wait for the batch to end.
TEST_F(MoverCopyTest, CancelStopsABatchTheServerIsStillWorkingOn) {
  mover::SetCopyBatchRows(100);
  Repo().Execute("UPDATE tblTable SET NumberOfRowsMovedToXandor = -1", dao::dbFailOnError);
  auto rs = Repo().OpenRecordset("SELECT * FROM tblCommand", dao::RecordsetType::Dynaset);
  rs->AddNew();
  rs->SetField("idSession", static_cast<int>(session_->SessionID()));
  rs->SetField("Seq", 100000);
  rs->SetField("XandorUser", One("SELECT XandorUser FROM tblDatabase"));
  rs->SetField("Command",
               "CREATE FUNCTION dbshift_test_sleep() RETURNS trigger LANGUAGE plpgsql AS "
               "$$BEGIN PERFORM pg_sleep(3600); RETURN NEW; END$$; "
               "CREATE TRIGGER dbshift_test_sleep BEFORE INSERT ON orders FOR EACH ROW "
               "WHEN (NEW.orderid = 10700) EXECUTE FUNCTION dbshift_test_sleep()");
  rs->SetField("Group", "TABLE");
  rs->SetField("CmdType", "Create");
  rs->Update();
  rs->Close();
  std::atomic<bool> asked{false};
  SetTableProgressListener([&](const TableProgress& p) {
    if (p.table != "Orders" || p.finished || p.rows < 400 || asked) return;
    // Cancel is pressed once the server sleeps inside the batch.
    while (pg_.Psql("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") != "1")
      ::usleep(20000);
    asked = true;
    std::lock_guard lock(callback_.m);
    callback_.cancel = true;
  });
  try {
    Build();
    ADD_FAILURE() << "the cancel went unnoticed";
  } catch (const Error& e) {
    EXPECT_EQ(MessageOf(e.number()), 818) << e.what();
  }
  EXPECT_TRUE(asked.load());
  EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Orders'"), "-1");
  EXPECT_TRUE(DataMoverLog().empty()) << ::testing::PrintToString(DataMoverLog());
  // The sleeping statement was cancelled on the server, not left running,
  // and the build's new schema is gone with its connections.
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"), "0");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_namespace WHERE nspname = '" + ddlgen::StagingSchemaName(user_) + "'"), "0");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'dbshift'"), "0");
}

// The same on the result sets' road (psqlODBC), for a schema statement the
// server is running and for a batch of rows whose trigger sleeps: Cancel,
// pressed once the server sleeps, cancels the statement there and the build
// returns cancelled; the statement is recorded as not accepted and logged
// as no refusal, the table is rolled back. A sleep the cancel misses ends
// after two minutes as a failure, so that the test cannot hang.
struct OdbcCancelCase {
  const char* name;
  const char* command;   // added to the session's TABLE statements
  const char* accepted;  // what the repository records of it (-1 true)
};

class MoverOdbcCancel : public MoverCopyTest, public ::testing::WithParamInterface<OdbcCancelCase> {};

TEST_P(MoverOdbcCancel, CancelStopsWhatTheServerIsRunning) {
  mover::SetMoveByCopy(false);
  Repo().Execute("UPDATE tblTable SET NumberOfRowsMovedToXandor = -1", dao::dbFailOnError);
  auto rs = Repo().OpenRecordset("SELECT * FROM tblCommand", dao::RecordsetType::Dynaset);
  rs->AddNew();
  rs->SetField("idSession", static_cast<int>(session_->SessionID()));
  rs->SetField("Seq", 100000);
  rs->SetField("XandorUser", One("SELECT XandorUser FROM tblDatabase"));
  rs->SetField("Command", GetParam().command);
  rs->SetField("Group", "TABLE");
  rs->SetField("CmdType", "Create");
  rs->Update();
  rs->Close();
  // Cancel is pressed once the server sleeps; the driving thread is waiting
  // for the server then, so it is pressed from here.
  std::atomic<bool> asked{false}, quit{false};
  std::thread press([&] {
    while (!quit && pg_.Psql("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") != "1")
      ::usleep(20000);
    if (quit) return;
    asked = true;
    std::lock_guard lock(callback_.m);
    callback_.cancel = true;
  });
  try {
    Build();
    ADD_FAILURE() << "the cancel went unnoticed";
  } catch (const Error& e) {
    EXPECT_EQ(MessageOf(e.number()), 818) << e.what();
  }
  quit = true;
  press.join();
  mover::SetMoveByCopy(true);
  EXPECT_TRUE(asked.load());
  EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Orders'"), "-1");
  EXPECT_TRUE(DataMoverLog().empty()) << ::testing::PrintToString(DataMoverLog());
  EXPECT_EQ(One("SELECT count(*) FROM tblErrorLog WHERE SubSystem = 'SCHEMA MOVER'"), "0");
  EXPECT_EQ(One("SELECT AcceptedByXandor FROM tblCommand WHERE Seq = 100000"), GetParam().accepted);
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"), "0");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_namespace WHERE nspname = '" + ddlgen::StagingSchemaName(user_) + "'"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Roads, MoverOdbcCancel,
    ::testing::Values(
        OdbcCancelCase{"statement",
                       "DO $$BEGIN PERFORM pg_sleep(120); RAISE EXCEPTION 'the sleep was not cancelled'; END$$", "0"},
        OdbcCancelCase{"rows", "CREATE FUNCTION dbshift_test_sleep() RETURNS trigger LANGUAGE plpgsql AS "
                               "$$BEGIN PERFORM pg_sleep(120); RAISE EXCEPTION 'the sleep was not cancelled'; END$$; "
                               "CREATE TRIGGER dbshift_test_sleep BEFORE INSERT ON orders FOR EACH ROW "
                               "WHEN (NEW.orderid = 10700) EXECUTE FUNCTION dbshift_test_sleep()",
                       "-1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The scan's row count (the table header's) can be stale: the build records
// the rows it read, and the finished progress line says them.
TEST_F(MoverCopyTest, TheRowsReadAreTheTablesCount) {
  const auto counts = AccessCounts();
  Repo().Execute("UPDATE tblTable SET NumberOfRows = 42 WHERE TableName = 'Shippers'", dao::dbFailOnError);
  std::mutex m;
  int64_t finishedRows = -2, finishedExpected = -2;
  SetTableProgressListener([&](const TableProgress& p) {
    std::lock_guard lock(m);
    if (p.table == "Shippers" && p.finished) finishedRows = p.rows, finishedExpected = p.expected;
  });
  Build();
  ExpectEverythingMoved(counts);
  for (const auto& [name, n] : counts)
    EXPECT_EQ(One("SELECT NumberOfRows FROM tblTable WHERE TableName = '" + name + "'"), std::to_string(n)) << name;
  EXPECT_EQ(counts.at("Shippers"), 3);
  EXPECT_EQ(finishedRows, 3);
  EXPECT_EQ(finishedExpected, 3);
}

// Two tables at once leave the server as one at a time does, and the
// observer sees every row of every table once.
TEST_F(MoverCopyTest, TwoJobsGiveTheSameServerContentsAsOne) {
  const auto counts = AccessCounts();
  std::mutex m;
  std::map<std::string, int64_t> seen;
  std::map<std::string, int64_t> committed;
  class Counter : public mover::RowObserver {
   public:
    Counter(std::mutex& m, int64_t& rows, int64_t& kept) : m_(m), rows_(rows), kept_(kept) {}
    void Row(const std::vector<dao::Value>&) override {
      std::lock_guard lock(m_);
      ++rows_;
    }
    void Done(bool ok, int64_t kept) override {
      std::lock_guard lock(m_);
      kept_ = ok ? kept : -1;
    }

   private:
    std::mutex& m_;
    int64_t& rows_;
    int64_t& kept_;
  };
  mover::SetRowObserver([&](const mover::MovedTable& t) -> std::unique_ptr<mover::RowObserver> {
    std::lock_guard lock(m);
    return std::make_unique<Counter>(m, seen[t.accessName], committed[t.accessName]);
  });

  mover::SetMoveJobs(1);
  Build();
  ExpectEverythingMoved(counts);
  const auto one = Contents(counts);
  EXPECT_EQ(seen, counts);
  EXPECT_EQ(committed, counts);

  seen.clear();
  committed.clear();
  mover::SetMoveJobs(2);
  Build();
  EXPECT_TRUE(DataMoverLog().empty()) << ::testing::PrintToString(DataMoverLog());
  ExpectEverythingMoved(counts);
  EXPECT_EQ(Contents(counts), one);
  EXPECT_EQ(seen, counts);
  EXPECT_EQ(committed, counts);
}


// The server's description of the schema: every column (type, null,
// default), index, constraint (with whether it was validated) and comment.
std::string Catalog(testing::PgCluster& pg, const std::string& schema) {
  const std::string s = ddlgen::PostgresRenderer::Literal(schema);
  return pg.Psql(
      "SELECT string_agg(x, E'\\n' ORDER BY x) FROM ("
      "SELECT 'column ' || table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable || ' ' || "
      "coalesce(column_default, '-') || ' ' || is_identity AS x FROM information_schema.columns WHERE table_schema = " +
      s +
      " UNION ALL SELECT 'index ' || indexname || ' ' || indexdef FROM pg_indexes WHERE schemaname = " + s +
      " UNION ALL SELECT 'constraint ' || c.conrelid::regclass::text || ' ' || c.conname || ' ' || "
      "pg_get_constraintdef(c.oid) || ' ' || c.convalidated || ' ' || coalesce(obj_description(c.oid, "
      "'pg_constraint'), '-') FROM pg_constraint c JOIN pg_namespace n ON n.oid = c.connamespace WHERE n.nspname = " +
      s +
      " UNION ALL SELECT 'comment ' || c.relname || '.' || a.attnum || ' ' || d.description FROM pg_description d "
      "JOIN pg_class c ON c.oid = d.objoid JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_attribute a ON "
      "a.attrelid = c.oid AND a.attnum = d.objsubid WHERE d.classoid = 'pg_class'::regclass AND n.nspname = " + s +
      ") t");
}

// Indexes and keys made beside the rows, several at once, give exactly the
// schema that sending them one after the other after all the rows gives
// (the result set road), and each is recorded as sent and accepted.
TEST_F(MoverCopyTest, KeysBuiltBesideTheRowsMakeTheSameSchemaAsOneAfterAnother) {
  struct Restore {
    ~Restore() { mover::SetMoveByCopy(true); }
  } restore;
  auto commands = [&] {
    return One("SELECT count(*) FROM tblCommand WHERE ([Group] = 'INDEX' OR [Group] = 'Relation') AND CmdType = "
               "'Create' AND SentToXandor = TRUE AND AcceptedByXandor = TRUE");
  };
  const std::string all =
      One("SELECT count(*) FROM tblCommand WHERE ([Group] = 'INDEX' OR [Group] = 'Relation') AND CmdType = 'Create'");
  mover::SetMoveByCopy(false);
  Build();
  const std::string serial = Catalog(pg_, user_);
  EXPECT_EQ(commands(), all);
  mover::SetMoveByCopy(true);
  mover::SetMoveJobs(4);
  Build();
  EXPECT_EQ(commands(), all);
  EXPECT_EQ(Catalog(pg_, user_), serial);
  // What Access's relationships and indexes say, written out by hand.
  for (const char* want :
       {"constraint northwind_test.orders pk_orders PRIMARY KEY (orderid) true -",
        "constraint northwind_test.orders customersorders FOREIGN KEY (customerid) REFERENCES "
        "northwind_test.customers(customerid) ON UPDATE CASCADE true -",
        "constraint northwind_test.order_details ordersorder_details FOREIGN KEY (orderid) REFERENCES "
        "northwind_test.orders(orderid) ON DELETE CASCADE true -",
        "index orders_shipvia_idx CREATE INDEX orders_shipvia_idx ON northwind_test.orders USING btree (shipvia)",
        "index productid CREATE INDEX productid ON northwind_test.order_details USING btree (productid)"}) {
    std::string expected = want;
    for (size_t at; (at = expected.find("northwind_test")) != std::string::npos;) expected.replace(at, 14, user_);
    EXPECT_NE(serial.find(expected), std::string::npos) << expected << "\n" << serial;
  }
}

// A table's indexes and keys are made while a later table's rows still
// move: here Orders' reading waits until Categories' key and unique
// index are in the staging schema (at most 20 s, which only a build that
// makes them after all the rows would reach).
TEST_F(MoverCopyTest, ATablesIndexesAreBuiltWhileLaterTablesStillMove) {
  mover::SetMoveJobs(2);
  mover::SetCopyBatchRows(100);
  const std::string staging = ddlgen::StagingSchemaName(user_);
  std::atomic<bool> seen{false};
  mover::SetRowObserver([&](const mover::MovedTable& t) -> std::unique_ptr<mover::RowObserver> {
    if (t.accessName != "Orders") return nullptr;
    return std::make_unique<Trigger>(450, [&] {
      for (int i = 0; i < 1000 && !seen; ++i) {
        seen = pg_.Psql("SELECT count(*) FROM pg_indexes WHERE schemaname = " +
                        ddlgen::PostgresRenderer::Literal(staging) +
                        " AND tablename = 'categories' AND indexname IN ('pk_categories', 'uq_categoryname')") == "2";
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  });
  Build();
  EXPECT_TRUE(seen) << "Categories' indexes were not built while Orders' rows moved";
  ExpectEverythingMoved(AccessCounts());
}


// A cancel while a table's index is being built reaches the server: the
// statement is cancelled there (it would otherwise sleep for a minute and
// be recorded as accepted), the build raises 818, and the staging schema
// is gone, the schema as the build before left it.
TEST_F(MoverCopyTest, ACancelStopsTheIndexBeingBuiltOnTheServer) {
  Build();
  const std::string before = Catalog(pg_, user_);
  struct Trigger {
    testing::PgCluster& pg;
    ~Trigger() { pg.Psql("DROP EVENT TRIGGER IF EXISTS dbshift_test_sleep; DROP FUNCTION IF EXISTS dbshift_test_sleep()"); }
  } trigger{pg_};
  pg_.Psql("CREATE FUNCTION dbshift_test_sleep() RETURNS event_trigger LANGUAGE plpgsql AS $$BEGIN IF current_query() "
           "LIKE 'CREATE INDEX shippeddate %' THEN PERFORM pg_sleep(60); END IF; END$$");
  pg_.Psql("CREATE EVENT TRIGGER dbshift_test_sleep ON ddl_command_start WHEN TAG IN ('CREATE INDEX') EXECUTE "
           "FUNCTION dbshift_test_sleep()");
  const std::string running = "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'dbshift indexes and "
                              "keys' AND state = 'active' AND query LIKE 'CREATE INDEX shippeddate %'";
  std::thread canceller([&] {
    for (int i = 0; i < 1000 && pg_.Psql(running) != "1"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(callback_.m);
    callback_.cancel = true;
  });
  try {
    Build();
    ADD_FAILURE() << "the cancel went unnoticed";
  } catch (const Error& e) {
    EXPECT_EQ(MessageOf(e.number()), 818) << e.what();
  }
  canceller.join();
  {
    std::lock_guard lock(callback_.m);
    callback_.cancel = false;
  }
  EXPECT_EQ(One("SELECT AcceptedByXandor FROM tblCommand WHERE Command LIKE 'CREATE INDEX shippeddate %'"), "0");
  EXPECT_EQ(pg_.Psql(running), "0");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_namespace WHERE nspname = " +
                     ddlgen::PostgresRenderer::Literal(ddlgen::StagingSchemaName(user_))),
            "0");
  EXPECT_EQ(Catalog(pg_, user_), before);
}

}  // namespace
}  // namespace dbshift
