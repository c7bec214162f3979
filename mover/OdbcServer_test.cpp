/*
 * Drives the ODBC server objects against a live PostgreSQL cluster and checks error numbers,
 * texts, SQLSTATEs and the rows that arrive. The fixture logs on through a session and gives a
 * test a table named after it; rows go in through a dynaset (AddNew, Fields, Update, then Flush or
 * a commit) and are read back with pg_.Psql, not with the objects under test. Several tests repeat
 * the same data with a batch size of 1 and with larger ones, because the two take different ways
 * to the server and must end with the same table. The last test needs no cluster: it swaps the
 * registered implementation and puts it back.
 */
#include "mover/OdbcServer.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/tests/PgCluster.h"
#include "platform/errors/Error.h"

namespace dbshift::xo {
namespace {

using dbshift::testing::PgCluster;

// Shared setup of the tests that need a cluster. When none is found SetUp skips, which leaves db_
// null; GoogleTest runs TearDown even then. The members are destroyed in reverse order, so the
// reference to the database goes before the session.
class OdbcServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = dbshift::testing::FindPgCluster();
    if (!c) GTEST_SKIP() << "no PostgreSQL cluster (scripts/pg-cluster.sh start DIR, DBSHIFT_PG_DIR=DIR)";
    pg_ = *c;
    session_ = CreateServerObject(kSessionProgId);
    db_ = session_->OpenDatabase(pg_.odbc, pg_.user + "/" + pg_.password, 0);
    // The table carries the test's name in lower case, because PostgreSQL folds unquoted names to
    // lower case: it is then the same name inside quotes and outside. PostgreSQL keeps 63 bytes of
    // a name, so two long test names must differ before that.
    table_ = std::string("t_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The cast to unsigned char is needed because tolower is undefined for a negative char.
    for (auto& ch : table_) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Clears what a run that ended before its TearDown may have left.
    db_->ExecuteSQL("DROP TABLE IF EXISTS " + table_);
  }
  void TearDown() override {
    // Null after a skipped SetUp. A test that loses its logon has to put a working one into db_
    // before it ends, or this DROP fails.
    if (db_) db_->ExecuteSQL("DROP TABLE IF EXISTS " + table_);
  }

  PgCluster pg_;
  std::unique_ptr<ServerSession> session_;
  std::shared_ptr<ServerDatabase> db_;
  std::string table_;
};

TEST_F(OdbcServerTest, RefusedLogonIs1017AndOtherFailuresAreNot) {
  auto s = CreateServerObject(kSessionProgId);
  try {
    // The wrong password has the real one as its tail, so the check below that the text does not
    // contain pg_.password would also notice the driver echoing what was sent.
    s->OpenDatabase(pg_.odbc, pg_.user + "/wrong" + pg_.password, 0);
    FAIL() << "logon with a wrong password accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kServerErrLogonRefused);
    EXPECT_EQ(s->LastServerErr(), kServerErrLogonRefused);
    EXPECT_NE(s->LastServerErrText().find("password authentication failed"), std::string::npos)
        << s->LastServerErrText();
    EXPECT_EQ(s->LastServerErrText().find(pg_.password), std::string::npos);
  }
  // Clears the number and the text, so that the 1017 expected of the unknown account further down
  // cannot be left over from this refusal.
  s->LastServerErrReset();
  EXPECT_EQ(s->LastServerErr(), 0);
  EXPECT_EQ(s->LastServerErrText(), "");

  // An account that does not exist is refused the same way.
  EXPECT_THROW(s->OpenDatabase(pg_.odbc, "nobody_here/x", 0), Error);
  EXPECT_EQ(s->LastServerErr(), kServerErrLogonRefused);

  // No server on that socket: a connection failure, not a refusal.
  std::string nowhere = "Driver={PostgreSQL Unicode};Servername=/nonexistent;Port=5432;Database=postgres";
  // This name contains "=", so it is taken as a whole connection string; no_such_dsn_here below
  // has none and is looked up as a data source.
  EXPECT_THROW(s->OpenDatabase(nowhere, pg_.user + "/" + pg_.password, 0), Error);
  // No reset came in between: the number changes from 1017 to 12545 because a failed logon
  // replaces what the one before it left.
  EXPECT_EQ(s->LastServerErr(), kOdbcConnectFailed);
  EXPECT_FALSE(s->LastServerErrText().empty());

  // A data source name that is not configured.
  EXPECT_THROW(s->OpenDatabase("no_such_dsn_here", "a/b", 0), Error);
  EXPECT_EQ(s->LastServerErr(), kOdbcConnectFailed);
}

TEST_F(OdbcServerTest, RefusedStatementRaisesWithTheServersText) {
  db_->ExecuteSQL("CREATE TABLE " + table_ + " (id integer)");
  try {
    db_->ExecuteSQL("CREATE TABLE " + table_ + " (id integer)");
    FAIL() << "second CREATE TABLE accepted";
  } catch (const Error& e) {
    EXPECT_NE(db_->LastServerErrText().find("already exists"), std::string::npos) << db_->LastServerErrText();
  }
  db_->LastServerErrReset();
  EXPECT_EQ(db_->LastServerErrText(), "");
  EXPECT_THROW(db_->ExecuteSQL("CREATE TABLEX oops"), Error);
  EXPECT_NE(db_->LastServerErrText().find("syntax error"), std::string::npos);
  // Line feeds and blanks where carriage returns were are fine for the server.
  db_->ExecuteSQL("INSERT INTO " + table_ + "  \n VALUES (1)");
  // One row: the refused second CREATE TABLE left the first table in place and the logon usable.
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + table_), "1");
}

// Writes the high half of a byte first and in lower case, as PostgreSQL's encode(..., 'hex') does,
// so the two strings compare directly: byte 0xAF gives "af".
std::string Sha256Hex(const std::string& data) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : h) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Bytes 0 to 250 over and over, zero bytes included. 251 does not divide the 10240 bytes of a
// piece, so neighbouring pieces start at different values (0, 200, 149, ...) and a lost, doubled
// or swapped piece changes the hash.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// A statement the server refuses for its content is a refusal; a fault of
// the server (a full disk, a timeout, a lock not granted, a shutdown) is
// not, whatever its text says. The SQLSTATE comes back as the server gave it.
TEST_F(OdbcServerTest, AStatementsFailureIsNamedByItsSqlState) {
  // Some messages mislead on purpose: the cancelled query says "duplicate key" and the internal
  // error says "syntax", yet both must come out as kServerErrFailed. The number therefore has to
  // follow from the SQLSTATE. 57014 counts as a failure here because no cancel check is set;
  // CancelStopsWhatTheServerIsRunning covers the other outcome.
  struct Case {
    std::string sql, state;
    int32_t number;
  } cases[] = {
      {"SELECT * FROM no_such_table_here", "42P01", kServerErrRefused},
      {"SELECT 1/0", "22012", kServerErrRefused},
      {"DO $$BEGIN RAISE EXCEPTION USING ERRCODE = 'unique_violation', MESSAGE = 'duplicate'; END$$", "23505",
       kServerErrRefused},
      {"DO $$BEGIN RAISE EXCEPTION 'a rule of the data'; END$$", "P0001", kServerErrRefused},
      {"DO $$BEGIN RAISE EXCEPTION USING ERRCODE = 'disk_full', MESSAGE = 'no space left'; END$$", "53100",
       kServerErrFailed},
      {"DO $$BEGIN RAISE EXCEPTION USING ERRCODE = 'query_canceled', MESSAGE = 'duplicate key'; END$$", "57014",
       kServerErrFailed},
      {"DO $$BEGIN RAISE EXCEPTION USING ERRCODE = 'lock_not_available', MESSAGE = 'busy'; END$$", "55P03",
       kServerErrFailed},
      {"DO $$BEGIN RAISE EXCEPTION USING ERRCODE = 'internal_error', MESSAGE = 'syntax'; END$$", "XX000",
       kServerErrFailed},
  };
  for (const auto& c : cases) {
    // Without the reset a state left by the case before could pass for this one's.
    db_->LastServerErrReset();
    try {
      db_->ExecuteSQL(c.sql);
      ADD_FAILURE() << c.sql << " accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number) << c.sql << "\n" << e.what();
      EXPECT_EQ(db_->LastServerState(), c.state) << c.sql;
    }
  }
  db_->LastServerErrReset();
  EXPECT_EQ(db_->LastServerState(), "");
  // The connection killed under a statement.
  try {
    // The session ends itself; the sleep keeps the statement running so that the termination meets
    // it under way and not after its result.
    db_->ExecuteSQL("SELECT pg_terminate_backend(pg_backend_pid()), pg_sleep(5)");
    ADD_FAILURE() << "the killed connection went unnoticed";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kServerErrLinkLost) << e.what();
  }
  // The old logon is dead, and TearDown still has to drop the table through db_.
  db_ = session_->OpenDatabase(pg_.odbc, pg_.user + "/" + pg_.password, 0);
}

TEST_F(OdbcServerTest, RowsArriveIntactWithLongValuesInPieces) {
  db_->ExecuteSQL("CREATE TABLE " + table_ +
                  " (id integer NOT NULL, name varchar(40), amount numeric(12,4), ratio double precision,"
                  " seen timestamp, flag smallint, note text, blob bytea)");
  const std::string accents = "Grüße aus Köln – 東京 😀";
  // 3145745 bytes, which is 307 pieces of 10240 and a last one of 2065, so the short final piece
  // is covered too.
  const size_t kBlob = 3 * 1024 * 1024 + 17;
  const std::string blob = Pattern(kBlob);
  // A long text whose pieces cut through multi-byte characters.
  std::string longText;
  while (longText.size() < 25000) longText += "äöü€😀x";

  // 1 sends a row at a time, 250 lets rows share a statement. The expectations after the commit
  // are the same for both.
  for (int batch : {1, 250}) {
    db_->ExecuteSQL("DELETE FROM " + table_);
    auto rs = db_->CreateDynaset("SELECT * FROM " + table_ + " ", 0);
    rs->SetBatch(batch, [](int64_t row, const std::string& text) {
      ADD_FAILURE() << "row " << row << " refused: " << text;
    });
    session_->BeginTrans();
    const int kRows = 3000;
    for (int i = 1; i <= kRows; ++i) {
      rs->AddNew();
      // The column was created as id; the field is found whatever the case of the letters.
      rs->Fields("ID").Value(i);
      // A default dao::Value arrives as NULL. Multiples of 7 get it: 428 of the 3000 rows.
      rs->Fields("name").Value(i % 7 == 0 ? dao::Value() : dao::Value(accents + " " + std::to_string(i)));
      rs->Fields("amount").Value(i * 1.25);
      rs->Fields("ratio").Value(i / 3.0);
      rs->Fields("seen").Value(dao::Date{45000.5 + i});  // noon, day by day
      // A true bool reaches the smallint column as -1, which the check of row 12 relies on.
      rs->Fields("flag").Value(i % 2 == 0);
      // Long columns after the others: empty first, then pieces.
      if (i == 10) {
        // Both long columns must hold empty text before the first piece of either, because that is
        // when the streamed columns are settled. The pieces then follow in column order, all of
        // note before any of blob.
        rs->Fields("note").Value("");
        rs->Fields("blob").Value("");
        // longText repeats a unit of 14 bytes up to 25004, so the pieces are 10240, 10240 and 4524
        // bytes. The cut at 20480 falls 12 bytes into the unit, before the last byte of the emoji,
        // so no piece may be converted as if it were whole text.
        for (size_t off = 0; off < longText.size(); off += 10240)
          rs->Fields("note").AppendChunk(std::string_view(longText).substr(off, 10240));
        for (size_t off = 0; off < kBlob; off += 10240)
          rs->Fields("blob").AppendChunk(std::string_view(blob).substr(off, 10240));
      } else if (i % 5 == 0) {
        rs->Fields("note").Value("");
        rs->Fields("note").AppendChunk("short memo " + std::to_string(i));
      } else if (i % 5 == 1) {
        rs->Fields("note").Value("");  // an empty long value stays empty
      }
      rs->Update();
    }
    rs->Flush();
    session_->CommitTrans();

    // The sum is 3000 * 3001 / 2 = 4501500. Names are 3000 - 428 = 2572. Notes are the 600 rows
    // with i % 5 == 0 (row 10 among them) and the 600 with i % 5 == 1, whose empty text must count
    // as a value and not as NULL.
    EXPECT_EQ(pg_.Psql("SELECT count(*), sum(id), count(name), count(note) FROM " + table_),
              "3000|4501500|2572|1200");
    // Row 12: 12 * 1.25 = 15 shown with the column's four decimals, 12 / 3 = 4, and day 45012.5 is
    // noon of 27 March 2023.
    EXPECT_EQ(pg_.Psql("SELECT name, amount, ratio, seen, flag FROM " + table_ + " WHERE id = 12"),
              accents + " 12|15.0000|4|2023-03-27 12:00:00|-1");
    EXPECT_EQ(pg_.Psql("SELECT name IS NULL FROM " + table_ + " WHERE id = 14"), "t");
    EXPECT_EQ(pg_.Psql("SELECT note FROM " + table_ + " WHERE id = 15"), "short memo 15");
    EXPECT_EQ(pg_.Psql("SELECT note = '' FROM " + table_ + " WHERE id = 11"), "t");
    EXPECT_EQ(pg_.Psql("SELECT note IS NULL FROM " + table_ + " WHERE id = 12"), "t");
    EXPECT_EQ(pg_.Psql("SELECT note FROM " + table_ + " WHERE id = 10"), longText);
    EXPECT_EQ(pg_.Psql("SELECT length(blob) FROM " + table_ + " WHERE id = 10"), std::to_string(kBlob));
    // The server hashes the value itself, so the three megabytes need not come back as text to be
    // compared.
    EXPECT_EQ(pg_.Psql("SELECT encode(sha256(blob), 'hex') FROM " + table_ + " WHERE id = 10"), Sha256Hex(blob));
  }
}

TEST_F(OdbcServerTest, RefusedRowsAreReportedOneByOneAndTheOthersKept) {
  db_->ExecuteSQL("CREATE TABLE " + table_ + " (id integer NOT NULL, code varchar(3))");
  // With 1 each row stands alone; with 4 the refused rows 3 and 7 belong to different groups and
  // rows 9 and 10 are left for Flush; with 100 the group never fills and all ten rows wait for
  // Flush.
  for (int batch : {1, 4, 100}) {
    db_->ExecuteSQL("DELETE FROM " + table_);
    auto rs = db_->CreateDynaset("SELECT * FROM " + table_, 0);
    std::vector<int64_t> refused;
    // The row number counts the rows added to the dynaset from 1, not the place within a
    // statement: row 7 is reported as 7 with a batch of 4 as well.
    rs->SetBatch(batch, [&](int64_t row, const std::string& text) {
      refused.push_back(row);
      EXPECT_FALSE(text.empty());
    });
    session_->BeginTrans();
    int raised = 0;
    for (int i = 1; i <= 10; ++i) {
      rs->AddNew();
      rs->Fields("id").Value(i == 3 ? dao::Value() : dao::Value(i));  // NOT NULL
      rs->Fields("code").Value(i == 7 ? "toolong" : "ok");            // too long
      try {
        rs->Update();
      } catch (const Error&) {
        // A refused row is told in one way only. Sent singly it raises from Update; sent in a
        // batch it goes to the callback and Update does not raise. Were both to happen, refused
        // would hold 3 and 7 twice.
        ++raised;
        refused.push_back(i);
        EXPECT_FALSE(db_->LastServerErrText().empty());
      }
    }
    rs->Flush();
    // The commit must still go through: a refused row may not leave the transaction aborted.
    session_->CommitTrans();
    EXPECT_EQ(refused, (std::vector<int64_t>{3, 7})) << "batch " << batch;
    EXPECT_EQ(raised, batch == 1 ? 2 : 0);
    EXPECT_EQ(pg_.Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table_), "1,2,4,5,6,8,9,10");
  }
}

TEST_F(OdbcServerTest, RollbackLeavesNothing) {
  db_->ExecuteSQL("CREATE TABLE " + table_ + " (id integer, note text)");
  auto rs = db_->CreateDynaset("SELECT * FROM " + table_, 0);
  rs->SetBatch(50, {});
  session_->BeginTrans();
  // 120 is no multiple of the batch size 50, so rows may still be queued when Rollback comes. They
  // have to be dropped with it; the count of exactly 30 after the next transaction, which uses the
  // same dynaset, would show any that survived.
  for (int i = 0; i < 120; ++i) {
    rs->AddNew();
    rs->Fields("id").Value(i);
    rs->Fields("note").Value("");
    rs->Fields("note").AppendChunk(std::string(10240, 'a'));
    // Every tenth row takes its note in two pieces, the others in one, so both kinds of long value
    // are rolled back.
    if (i % 10 == 0) rs->Fields("note").AppendChunk("tail");
    rs->Update();
  }
  session_->Rollback();
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + table_), "0");
  // Queued rows go with the commit, also without Flush.
  session_->BeginTrans();
  // Thirty rows do not fill a batch of 50, so it is CommitTrans that has to send them.
  for (int i = 0; i < 30; ++i) {
    rs->AddNew();
    rs->Fields("id").Value(i);
    rs->Update();
  }
  session_->CommitTrans();
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + table_), "30");
  db_->ExecuteSQL("DELETE FROM " + table_);
  // Auto-commit is back after the transaction.
  rs->AddNew();
  rs->Fields("id").Value(1);
  // The batch size is still 50, but outside a transaction the row goes out at once: it is counted
  // below without Flush or commit.
  rs->Update();
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + table_), "1");
}

// Cancel pressed while the server runs a statement or takes a row (a
// trigger that sleeps): the server is told to cancel it and the call raises
// the cancel, not a failure of the server or the statement; the logon stays
// usable and a cancelled transaction leaves nothing behind.
TEST_F(OdbcServerTest, CancelStopsWhatTheServerIsRunning) {
  db_->ExecuteSQL("CREATE TABLE " + table_ + " (id integer, note text)");
  // Rows whose note begins with "sleep" hold up their INSERT for an hour, the others pass at once.
  db_->ExecuteSQL("CREATE OR REPLACE FUNCTION " + table_ +
                  "_slow() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
                  "IF NEW.note LIKE 'sleep%' THEN PERFORM pg_sleep(3600); END IF; RETURN NEW; END$$");
  db_->ExecuteSQL("CREATE TRIGGER slow BEFORE INSERT ON " + table_ + " FOR EACH ROW EXECUTE FUNCTION " + table_ +
                  "_slow()");
  // Only to end a cancel that does not work; it says "statement timeout".
  db_->ExecuteSQL("SET statement_timeout = '120s'");
  // The cases differ in the call that gets stuck: ExecuteSQL itself, Update for the second single
  // row, and Flush for three rows that do not fill a batch of 10.
  struct Case {
    const char* name;
    int batch;       // 0: a statement, not rows
    int rows;   // the last one sleeps
  } cases[] = {
      {"statement", 0, 0},
      {"one row", 1, 2},
      {"rows in one statement", 10, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check says true from its first call, so the cancel may come before the sleeping row is
    // reached; the expectations hold either way.
    std::atomic<bool> stop{true};
    // A plain int is enough, since the check is asked on the calling thread, which is this one.
    int asked = 0;
    db_->SetCancelCheck([&] {
      ++asked;
      return stop.load();
    });
    std::unique_ptr<ServerDynaset> rs;
    if (c.batch) {
      rs = db_->CreateDynaset("SELECT * FROM " + table_, 0);
      rs->SetBatch(c.batch, {});
      session_->BeginTrans();
    }
    try {
      if (!c.batch) {
        db_->ExecuteSQL("SELECT pg_sleep(3600)");
      } else {
        for (int i = 1; i <= c.rows; ++i) {
          rs->AddNew();
          rs->Fields("id").Value(i);
          rs->Fields("note").Value(i == c.rows ? "sleep" : "awake");
          rs->Update();
        }
        rs->Flush();
      }
      ADD_FAILURE() << "the sleeping call returned without being cancelled";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), kServerErrCancelled) << e.what();
      // PostgreSQL words a cancel request this way, while its timeout says "due to statement
      // timeout". The text thus shows that the cancel ended the call and not the 120 second limit.
      EXPECT_NE(db_->LastServerErrText().find("due to user request"), std::string::npos) << db_->LastServerErrText();
    }
    EXPECT_GT(asked, 0);
    // The check is still set on db_; left at true it would cancel the INSERT and DELETE that
    // follow.
    stop = false;
    if (c.batch) {
      rs.reset();
      session_->Rollback();
    }
    // The logon goes on working, and nothing of the cancelled rows stayed.
    db_->ExecuteSQL("INSERT INTO " + table_ + " VALUES (0, 'after')");
    // An awake row that outlived the rollback would show up here as "1 awake".
    EXPECT_EQ(pg_.Psql("SELECT string_agg(id || ' ' || note, ',') FROM " + table_), "0 after");
    db_->ExecuteSQL("DELETE FROM " + table_);
  }
  // The last check refers to stop and asked, which ended with the loop body, so it has to go
  // before the next statement runs.
  db_->SetCancelCheck({});
  db_->ExecuteSQL("DROP TABLE " + table_);
  // The table goes first: its trigger depends on the function, and PostgreSQL refuses to drop a
  // function still in use. TearDown knows only the table, so the function must be dropped here.
  db_->ExecuteSQL("DROP FUNCTION " + table_ + "_slow()");
}

// A cancel check that fails: its failure comes out of the call once the
// statement it was asked during has ended on the server (cancelled), not
// while the driver still uses what the call handed it.
TEST_F(OdbcServerTest, ACancelCheckThatFailsStopsTheStatementAndComesOut) {
  db_->ExecuteSQL("SET statement_timeout = '120s'");
  db_->SetCancelCheck([]() -> bool { throw std::runtime_error("the check failed"); });
  try {
    db_->ExecuteSQL("SELECT pg_sleep(3600)");
    ADD_FAILURE() << "the sleeping call returned";
  } catch (const std::runtime_error& e) {
    // The check's own exception arrives with its own text, not reworded as a server failure.
    EXPECT_STREQ(e.what(), "the check failed");
  }
  db_->SetCancelCheck({});
  // Counts sleeping sessions of the whole cluster, so nothing else may be sleeping there while
  // this test runs.
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"), "0");
  db_->ExecuteSQL("CREATE TABLE " + table_ + " (id integer)");
  db_->ExecuteSQL("INSERT INTO " + table_ + " VALUES (1)");
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + table_), "1");
}

// Currency and Decimal come from the Access layer as exact text and arrive
// digit for digit, past what a double holds.
TEST_F(OdbcServerTest, ExactNumbersArriveDigitForDigit) {
  db_->ExecuteSQL("CREATE TABLE " + table_ + " (id integer, money numeric(19,4), big numeric(28,10))");
  // The values fill their columns: 15 digits before the point for numeric(19,4) and 18 for
  // numeric(28,10). A double keeps only 15 to 17 significant digits, so a detour through one would
  // change the long ones.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"922337203685477.5807", "123456789012345678.0123456789"},
      {"-922337203685477.5808", "-0.0000000001"},
      {"0.0001", "0"},
      {"90071992547409.9301", "9007199254740993"},  // 2^53 + 1: no double has it
  };
  for (int batch : {1, 50}) {
    db_->ExecuteSQL("DELETE FROM " + table_);
    auto rs = db_->CreateDynaset("SELECT * FROM " + table_, 0);
    rs->SetBatch(batch, [](int64_t row, const std::string& text) { ADD_FAILURE() << row << ": " << text; });
    session_->BeginTrans();
    for (size_t i = 0; i < values.size(); ++i) {
      rs->AddNew();
      rs->Fields("id").Value(static_cast<int64_t>(i));
      rs->Fields("money").Value(values[i].first);
      rs->Fields("big").Value(values[i].second);
      rs->Update();
    }
    rs->Flush();
    session_->CommitTrans();
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(values[i].first);
      // The server compares them as numeric, which ignores trailing zeros ("0" equals
      // 0.0000000000) and brings no double into the check.
      EXPECT_EQ(pg_.Psql("SELECT money = '" + values[i].first + "'::numeric AND big = '" + values[i].second +
                         "'::numeric FROM " + table_ + " WHERE id = " + std::to_string(i)),
                "t");
    }
  }
}

// A refused row undoes only itself, whatever rollback level the data source
// gives psqlODBC: 0 would abort the transaction, 1 would undo all of it.
TEST_F(OdbcServerTest, ARefusedRowUndoesOnlyItselfWhateverTheDataSourceSays) {
  db_->ExecuteSQL("CREATE TABLE " + table_ + " (id integer PRIMARY KEY)");
  // Data sources of an odbc.ini of the test's own, named so that nothing
  // in the name says PostgreSQL.
  const std::string ini = ::testing::TempDir() + "dbshift_rollback_odbc.ini";
  {
    // The stream lives in a block of its own so that the file is written out and closed before a
    // logon reads it.
    std::ofstream out(ini);
    for (const char* level : {"0", "1"}) {
      out << "[dbshift_level" << level << "]\n";
      std::string rest = pg_.odbc;
      // Turns the "key=value;..." connection string into ini lines. A piece without "=", such as
      // the empty one between two semicolons, is skipped. It expects no semicolon inside a braced
      // value, since it splits at each one.
      for (size_t start = 0; start < rest.size();) {
        size_t end = rest.find(';', start);
        if (end == std::string::npos) end = rest.size();
        std::string kv = rest.substr(start, end - start);
        start = end + 1;
        const size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
        // Braces quote a value only in a connection string: Driver={PostgreSQL Unicode} becomes
        // "Driver = PostgreSQL Unicode".
        if (!value.empty() && value.front() == '{') value = value.substr(1, value.size() - 2);
        out << key << " = " << value << "\n";
      }
      out << "Protocol = 7.4-" << level << "\n\n";
    }
  }
  const char* previous = std::getenv("ODBCINI");
  // Copied, because the pointer from getenv may no longer be valid once setenv has replaced the
  // variable.
  const std::string kept = previous ? previous : "";
  setenv("ODBCINI", ini.c_str(), 1);
  // Each level comes both ways: from a data source name, and in a connection string where the
  // Protocol setting stands in the caller's own text.
  const std::vector<std::string> sources = {"dbshift_level0", "dbshift_level1", pg_.odbc + ";Protocol=7.4-0",
                                            pg_.odbc + ";Protocol=7.4-1"};
  for (const auto& source : sources) {
    for (int batch : {1, 4}) {
      SCOPED_TRACE(source + " batch " + std::to_string(batch));
      db_->ExecuteSQL("DELETE FROM " + table_);
      // A new session for each round, as the rollback level is settled at logon. The fixture's db_
      // only empties the table.
      auto s = CreateServerObject(kSessionProgId);
      auto db = s->OpenDatabase(source, pg_.user + "/" + pg_.password, 0);
      auto rs = db->CreateDynaset("SELECT * FROM " + table_, 0);
      std::vector<int64_t> refused;
      rs->SetBatch(batch, [&](int64_t row, const std::string&) { refused.push_back(row); });
      s->BeginTrans();
      // With a batch of 4 the first four rows share a statement that holds the duplicate, so it is
      // refused whole and its rows are sent again singly. Row 4 follows with Flush.
      for (int id : {1, 2, 1, 3, 4}) {  // the second 1 is refused
        rs->AddNew();
        rs->Fields("id").Value(id);
        try {
          rs->Update();
        } catch (const Error& e) {
          EXPECT_EQ(e.number(), kServerErrRefused) << e.what();
          refused.push_back(-1);
        }
      }
      EXPECT_NO_THROW(rs->Flush());
      EXPECT_NO_THROW(s->CommitTrans());
      // Only the count is compared: a batch of 1 leaves the -1 from the catch, a batch of 4 the
      // row number 3 from the callback.
      EXPECT_EQ(refused.size(), 1u);
      // Rows 1 and 2 would be missing had the refusal undone the whole transaction, rows 3 and 4
      // had it aborted it.
      EXPECT_EQ(pg_.Psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table_), "1,2,3,4");
    }
  }
  // The variable belongs to the whole process, and later logons read it too.
  if (previous) setenv("ODBCINI", kept.c_str(), 1);
  else unsetenv("ODBCINI");
  std::remove(ini.c_str());
}

// Access's day numbers carry the sign on the day only: -1.25 is 29 December
// 1899 06:00. Expected values are Access's own readings, written by hand.
TEST_F(OdbcServerTest, DatesArriveAsAccessReadsThem) {
  db_->ExecuteSQL("CREATE TABLE " + table_ + " (id integer, seen timestamp)");
  // The fraction counts forward from midnight even for negative days and is rounded to whole
  // seconds. 45000.99999 gives 86399.1 seconds, so 23:59:59. -1.9999999 is day -1 (29 December)
  // plus 86399.99 seconds, which rounds to 86400 and carries over to 30 December 00:00:00.
  const std::vector<std::pair<double, std::string>> cases = {
      {-0.5, "1899-12-30 12:00:00"},       {-1.25, "1899-12-29 06:00:00"},
      {-36500.75, "1800-01-23 18:00:00"},  {0.25, "1899-12-30 06:00:00"},
      {45000.99999, "2023-03-15 23:59:59"}, {-657434, "0100-01-01 00:00:00"},
      {2958465.99998843, "9999-12-31 23:59:59"}, {-1.9999999, "1899-12-30 00:00:00"},
  };
  for (int batch : {1, 50}) {
    db_->ExecuteSQL("DELETE FROM " + table_);
    auto rs = db_->CreateDynaset("SELECT * FROM " + table_, 0);
    rs->SetBatch(batch, [](int64_t row, const std::string& text) { ADD_FAILURE() << row << ": " << text; });
    session_->BeginTrans();
    for (size_t i = 0; i < cases.size(); ++i) {
      rs->AddNew();
      rs->Fields("id").Value(static_cast<int64_t>(i));
      rs->Fields("seen").Value(dao::Date{cases[i].first});
      rs->Update();
    }
    rs->Flush();
    session_->CommitTrans();
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(pg_.Psql("SELECT to_char(seen, 'YYYY-MM-DD HH24:MI:SS') FROM " + table_ + " WHERE id = " +
                         std::to_string(i)),
                cases[i].second)
          << cases[i].first << " batch " << batch;
  }
}

// Date/Time Extended values reach a timestamp column as the Access layer's
// text, their fraction of the second whole; a text that is no date is a
// type mismatch, not a wrong date. Expected values written by hand.
TEST_F(OdbcServerTest, DateTimeTextArrivesWithItsFraction) {
  db_->ExecuteSQL("CREATE TABLE " + table_ + " (id integer, seen timestamp(6))");
  // The texts have seven decimals and the column keeps six; the seventh is 0 in each, so no
  // rounding is involved.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0100-06-14 12:45:00.1234560", "0100-06-14 12:45:00.123456"},
      {"2021-06-14 22:45:12.3456780", "2021-06-14 22:45:12.345678"},
      {"0001-01-01 00:00:00.0000000", "0001-01-01 00:00:00.000000"},
      {"9999-12-31 23:59:59.9999990", "9999-12-31 23:59:59.999999"},
  };
  for (int batch : {1, 50}) {
    db_->ExecuteSQL("DELETE FROM " + table_);
    auto rs = db_->CreateDynaset("SELECT * FROM " + table_, 0);
    rs->SetBatch(batch, [](int64_t row, const std::string& text) { ADD_FAILURE() << row << ": " << text; });
    session_->BeginTrans();
    for (size_t i = 0; i < cases.size(); ++i) {
      rs->AddNew();
      rs->Fields("id").Value(static_cast<int64_t>(i));
      rs->Fields("seen").Value(dao::Value(cases[i].first));
      rs->Update();
    }
    rs->Flush();
    session_->CommitTrans();
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(pg_.Psql("SELECT to_char(seen, 'YYYY-MM-DD HH24:MI:SS.US') FROM " + table_ + " WHERE id = " +
                         std::to_string(i)),
                cases[i].second)
          << cases[i].first << " batch " << batch;
  }
  auto rs = db_->CreateDynaset("SELECT * FROM " + table_, 0);
  session_->BeginTrans();
  rs->AddNew();
  rs->Fields("id").Value(int64_t{99});
  rs->Fields("seen").Value(dao::Value("14 June 2021"));
  try {
    // Value took the text without complaint; it is Update that turns it down.
    rs->Update();
    ADD_FAILURE() << "a text that is no date was sent";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("'14 June 2021' is not a date and time"), std::string::npos) << e.what();
  }
  // TearDown drops the table on this same logon, so an open transaction would swallow the DROP.
  session_->Rollback();
}

// A table and columns whose names need quotes: the caller quotes the table
// (as its CREATE TABLE did), the INSERT quotes the columns as the server
// described them, every quote inside doubled.
TEST_F(OdbcServerTest, QuotedNamesTakeRows) {
  // The table's real name is Ship;e"rs followed by a blank and table_. It is not the fixture's
  // table, so this test drops it itself, before and after.
  const std::string quoted = "\"Ship;e\"\"rs " + table_ + "\"";
  db_->ExecuteSQL("DROP TABLE IF EXISTS " + quoted);
  db_->ExecuteSQL("CREATE TABLE " + quoted + " (\"Compa\"\"ny;Namé\" text, \"ID\" integer)");
  for (const std::string& sql : {"SELECT * FROM " + quoted, "  SELECT * FROM " + quoted + " ; ",
                                 "SELECT * FROM public." + quoted}) {
    SCOPED_TRACE(sql);
    auto rs = db_->CreateDynaset(sql, 0);
    rs->SetBatch(2, [](int64_t row, const std::string& text) { ADD_FAILURE() << row << ": " << text; });
    session_->BeginTrans();
    for (int i = 0; i < 3; ++i) {
      rs->AddNew();
      // Fields takes the plain name as the server describes it, with a single quote inside and
      // none around it.
      rs->Fields("Compa\"ny;Namé").Value("x" + std::to_string(i));
      rs->Fields("ID").Value(i);
      rs->Update();
    }
    session_->CommitTrans();
  }
  // Three forms of the SELECT times three rows make 9 rows, x0 to x2 make 3 distinct names, and 3
  // * (0 + 1 + 2) = 9. The third row of each round does not fill a batch of 2 and arrives with the
  // commit.
  EXPECT_EQ(pg_.Psql("SELECT count(*), count(DISTINCT \"Compa\"\"ny;Namé\"), sum(\"ID\") FROM " + quoted), "9|3|9");
  // Anything after the name is refused before the server sees it.
  for (const std::string& sql : std::vector<std::string>{"SELECT * FROM " + quoted + "; DROP TABLE x",
                                                         "SELECT * FROM \"open", "SELECT * FROM " + quoted + " WHERE 1=1",
                                                         "SELECT * FROM a..b"})
    EXPECT_THROW(db_->CreateDynaset(sql, 0), Error) << sql;
  db_->ExecuteSQL("DROP TABLE " + quoted);
}

TEST_F(OdbcServerTest, DynasetNeedsAPlainTableAndKnownColumns) {
  db_->ExecuteSQL("CREATE TABLE " + table_ + " (id integer)");
  EXPECT_THROW(db_->CreateDynaset("SELECT id FROM " + table_, 0), Error);
  // The missing table is noticed here and not at the first row, with the server's own text.
  EXPECT_THROW(db_->CreateDynaset("SELECT * FROM no_such_table_x", 0), Error);
  EXPECT_NE(db_->LastServerErrText().find("does not exist"), std::string::npos);
  auto rs = db_->CreateDynaset("SELECT * FROM " + table_, 0);
  EXPECT_THROW(rs->Fields("nope"), Error);
}

// A pool logs on again and again through one session: the references to
// released logons do not pile up.
TEST_F(OdbcServerTest, ReleasedLogonsAreNotKeptByTheSession) {
  auto s = CreateServerObject(kSessionProgId);
  // The returned pointer is dropped at once, so each logon is released before the next one.
  for (int i = 0; i < 20; ++i) s->OpenDatabase(pg_.odbc, pg_.user + "/" + pg_.password, 0);
  auto kept = s->OpenDatabase(pg_.odbc, pg_.user + "/" + pg_.password, 0);
  EXPECT_EQ(TrackedLogons(*s), 1u);
  auto second = s->DbOpenDatabase(pg_.odbc, pg_.user + "/" + pg_.password, 0);
  EXPECT_EQ(TrackedLogons(*s), 2u);
  // Both still take part in the session's transactions.
  kept->ExecuteSQL("CREATE TABLE " + table_ + " (id integer)");
  // The table was created before this, outside the transaction; otherwise the second logon could
  // not see it.
  s->BeginTrans();
  kept->ExecuteSQL("INSERT INTO " + table_ + " VALUES (1)");
  second->ExecuteSQL("INSERT INTO " + table_ + " VALUES (2)");
  // One Rollback of the session undoes the work of both logons.
  s->Rollback();
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM " + table_), "0");
}

// Uses no fixture, so it runs without a cluster.
TEST(ServerObjectsTest, CreationFailsWith429WhenNothingIsRegistered) {
  // An empty function stands for nothing registered. The call returns the one it replaces, which
  // is needed to restore it at the end.
  auto previous = RegisterServerObject(kSessionProgId, {});
  try {
    CreateServerObject(kSessionProgId);
    ADD_FAILURE() << "created without an implementation";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 429);
  }
  // A factory that is there but yields null must end in the same error as none at all.
  RegisterServerObject(kSessionProgId, [] { return std::unique_ptr<ServerSession>(); });
  try {
    CreateServerObject(kSessionProgId);
    ADD_FAILURE() << "created although the implementation could not be loaded";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 429);
  }
  // The registration is shared by the process; the other tests create their sessions through it.
  RegisterServerObject(kSessionProgId, previous);
  EXPECT_NE(CreateServerObject(kSessionProgId), nullptr);
  EXPECT_THROW(CreateServerObject("Other.Thing"), Error);
}

}  // namespace
}  // namespace dbshift::xo
