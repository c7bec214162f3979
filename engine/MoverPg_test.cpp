// The mover on a real server: a scanned Access file, a queue of statements
// the server understands, and the data movement through ODBC, including a
// connection that is dropped in the middle of a table.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/ErrorRoutines.h"
#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "mover/Mover.h"
#include "mover/ServerObjects.h"
#include "diagnostics/tests/StatusCallbacks.h"
#include "engine/tests/PgSessionTest.h"
#include "platform/errors/Error.h"

namespace dbshift {
namespace {

std::string FileDigest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string data = ss.str();
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return std::string(reinterpret_cast<char*>(h), sizeof h) + std::to_string(data.size());
}

// Runs `onRow` at a chosen row of the data movement.
class DataCallback : public testing::SilentCallback {
 public:
  void Title(const std::string&, const std::string& minor) override { moving = minor == "Move Data"; }
  void Status(int32_t, int32_t) override {
    if (moving && ++rows == atRow && onRow) onRow();
  }
  bool moving = false;
  int rows = 0;
  int atRow = -1;
  std::function<void()> onRow;
};

class MoverPgTest : public testing::PgSessionTest {
 protected:
  MoverPgTest() : PgSessionTest("mover_pg_test", {"northwind.mdb"}, &callback_) {}
  void SetUp() override {
    PgSessionTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    source_ = testing::Fixture("northwind.mdb");
    // A copy of its own: the test proves the mover leaves it as it was.
    file_ = dir_ + "/northwind.mdb";
    std::filesystem::copy_file(source_, file_);
    session_ = ds_.NewSession();
    session_->CreateSession("S");
    session_->OpenSession("S");
    session_->AddApplicationDatabase(file_);
    session_->Scan();
    DropOnTearDown("nwuser");
  }
  void Command(int seq, const std::string& user, const std::string& group, const std::string& text) {
    auto rs = Repo().OpenRecordset("SELECT * FROM tblCommand", dao::RecordsetType::Dynaset);
    rs->AddNew();
    rs->SetField("idSession", static_cast<int>(session_->SessionID()));
    rs->SetField("Seq", seq);
    rs->SetField("XandorUser", user);
    rs->SetField("Command", text);
    rs->SetField("Group", group);
    rs->SetField("CmdType", "Create");
    rs->Update();
  }

  // Only Orders moves, as user NWUSER, into a table of text columns but
  // those named in `types`.
  std::string OrdersQueue(const std::map<std::string, std::string>& types = {}) {
    Repo().Execute("UPDATE tblDatabase SET XandorUser = 'nwuser'", dao::dbFailOnError);
    Repo().Execute("UPDATE tblTable SET CnvMoveData = FALSE WHERE TableName <> 'Orders'", dao::dbFailOnError);
    const std::string idTable = One("SELECT idTable FROM tblTable WHERE TableName = 'Orders'");
    const std::string table = One("SELECT XandorTableName FROM tblTable WHERE TableName = 'Orders'");
    std::string columns;
    auto rs = Repo().OpenRecordset("SELECT XandorColumnName FROM tblColumn WHERE idTable = " + idTable +
                                       " ORDER BY idColumn",
                                   dao::RecordsetType::Snapshot);
    for (; !rs->EOF_(); rs->MoveNext()) {
      const std::string name = rs->Field(0).AsText();
      std::string lower = name;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const auto type = types.find(lower);
      columns += (columns.empty() ? "" : ", ") + name + " " + (type == types.end() ? "text" : type->second);
    }
    Command(1, " ", "USER", "CREATE ROLE NWUSER LOGIN PASSWORD 'oyazsk'");
    Command(2, " ", "USER", "CREATE SCHEMA NWUSER AUTHORIZATION NWUSER");
    Command(3, "nwuser", "TABLE", "CREATE TABLE " + table + " (" + columns + ")");
    return table;
  }

  std::string source_, file_;
  DataCallback callback_;
};

TEST_F(MoverPgTest, DroppedConnectionUndoesTheTableAndLeavesTheAccessFileAlone) {
  const std::string table = OrdersQueue();
  const std::string before = FileDigest(file_);
  const std::string movedBefore = One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Orders'");
  mover::SetMoveBatchRows(100);
  callback_.atRow = 250;
  callback_.onRow = [&] {
    pg_.Psql("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = 'nwuser'");
  };
  try {
    session_->BuildSchemaAndMoveDataToServer(pg_.odbc, pg_.user, pg_.password);
    ADD_FAILURE() << "the dropped connection went unnoticed";
  } catch (const Error& e) {
    // Said as what it is, with the server's own text.
    EXPECT_EQ(e.number(), xo::kServerErrLinkLost) << e.what();
    EXPECT_NE(std::string(e.what()).find(kServerLinkLostText), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("SQLSTATE"), std::string::npos) << e.what();
  }
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM nwuser." + table), "0");
  EXPECT_NE(One("SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = 'DATA MOVER'").find("Error sending data"),
            std::string::npos);
  // One entry, not one per row left.
  EXPECT_EQ(One("SELECT count(*) FROM tblErrorLog WHERE SubSystem = 'DATA MOVER'"), "1");
  EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Orders'"), movedBefore);
  EXPECT_EQ(FileDigest(file_), before);
  EXPECT_EQ(FileDigest(file_), FileDigest(source_));

  // Built again with the link intact, every row arrives.
  callback_.onRow = nullptr;
  session_->BuildSchemaAndMoveDataToServer(pg_.odbc, pg_.user, pg_.password);
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM nwuser." + table), "830");
  EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Orders'"), "830");
  EXPECT_EQ(FileDigest(file_), before);
  // Every command row records what was sent and whether it was accepted.
  EXPECT_EQ(One("SELECT count(*) FROM tblCommand WHERE SentToXandor = TRUE"), "3");
  EXPECT_EQ(One("SELECT count(*) FROM tblCommand WHERE AcceptedByXandor = FALSE"), "3");  // they exist now
}

// A table the server refused to create ends the data step; the user reads
// what the server said, its SQLSTATE and the statement, and so does the log.
TEST_F(MoverPgTest, ARefusedCreateTableEndsTheDataStepWithTheServersText) {
  Repo().Execute("UPDATE tblDatabase SET XandorUser = 'nwuser'", dao::dbFailOnError);
  Repo().Execute("UPDATE tblTable SET CnvMoveData = FALSE WHERE TableName <> 'Orders'", dao::dbFailOnError);
  const std::string table = One("SELECT XandorTableName FROM tblTable WHERE TableName = 'Orders'");
  Command(1, " ", "USER", "CREATE ROLE NWUSER LOGIN PASSWORD 'oyazsk'");
  Command(2, " ", "USER", "CREATE SCHEMA NWUSER AUTHORIZATION NWUSER");
  Command(3, "nwuser", "TABLE", "CREATE TABLE " + table + " (orderid integer, orderid integer)");
  try {
    session_->BuildSchemaAndMoveDataToServer(pg_.odbc, pg_.user, pg_.password);
    ADD_FAILURE() << "moved into a table that is not there";
  } catch (const Error& e) {
    const std::string what = e.what();
    EXPECT_EQ(e.number(), xo::kServerErrRefused) << what;
    EXPECT_NE(what.find("does not exist"), std::string::npos) << what;
    EXPECT_NE(what.find("SQLSTATE 42P01"), std::string::npos) << what;
    EXPECT_NE(what.find("SELECT * FROM " + table), std::string::npos) << what;
    EXPECT_EQ(what.find("untrapped"), std::string::npos) << what;
  }
  const std::string logged = One("SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = 'DATA MOVER'");
  EXPECT_NE(logged.find("does not exist"), std::string::npos) << logged;
  EXPECT_NE(logged.find("SQLSTATE 42P01"), std::string::npos) << logged;
}

// A value its server column cannot hold (a postal code with letters for an
// integer column; the first batch holds several among good rows) fails the
// batch before it is sent: the table ends with one entry naming the column,
// nothing of it stays, and nothing is counted as moved.
TEST_F(MoverPgTest, AValueThatDoesNotBindEndsTheTableAndNothingIsCounted) {
  const std::string table = OrdersQueue({{"shippostalcode", "integer"}});
  const std::string movedBefore = One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Orders'");
  mover::SetMoveBatchRows(100);
  try {
    session_->BuildSchemaAndMoveDataToServer(pg_.odbc, pg_.user, pg_.password);
    ADD_FAILURE() << "the batch that could not be sent went unnoticed";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("shippostalcode"), std::string::npos) << e.what();
  }
  EXPECT_EQ(pg_.Psql("SELECT count(*) FROM nwuser." + table), "0");
  EXPECT_EQ(One("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE TableName = 'Orders'"), movedBefore);
  EXPECT_EQ(One("SELECT count(*) FROM tblErrorLog WHERE SubSystem = 'DATA MOVER'"), "1");
  EXPECT_NE(One("SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = 'DATA MOVER'").find("shippostalcode"),
            std::string::npos);
}

}  // namespace
}  // namespace dbshift
