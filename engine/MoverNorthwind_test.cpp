// The mover on a scanned and generated session: Northwind's queue written
// out as script files and built, with its data, on the fake server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/ErrorRoutines.h"
#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "mover/Mover.h"
#include "mover/tests/FakeServer.h"
#include "platform/errors/Error.h"

namespace dbshift {
namespace {

// Each test starts from a new repository in a temporary directory, where one session has scanned
// the Access fixture and generated its commands. The tests then query the repository's command,
// table and error log rows and compare them with the script files written or the rows that reached
// the fake server. Expected texts and row counts come from those queries, not from constants.
const std::string kNorthwind = std::string(DBSHIFT_FIXTURES_DIR) + "/northwind.mdb";

class MoverNorthwindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kNorthwind)) GTEST_SKIP() << "no fixtures at " << DBSHIFT_FIXTURES_DIR;
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/mover_nw_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    server_.Initialize();
    ds_.CreateDS(dir_ + "/ds.mdb");
    ds_.OpenDS(dir_ + "/ds.mdb");
    session_ = ds_.NewSession();
    session_->CreateSession("NW");
    session_->OpenSession("NW");
    session_->AddApplicationDatabase(kNorthwind);
    session_->Scan();
    session_->GenerateDDLScripts();
    // The options are shared state outside the fixture, so they go back to defaults before each
    // test.
    mover::Options() = mover::RunOptions{};
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when no session or directory was made.
    if (!session_) return;
    // The session goes before the repository it came from is closed, and the directory goes last.
    session_.reset();
    ds_.CloseDS();
    std::filesystem::remove_all(dir_);
  }
  // Returns the first field of each row as text. A null becomes "" instead of being dropped, so
  // results of queries with the same filter and order can be paired by index.
  std::vector<std::string> Column(const std::string& sql) {
    auto rs = ds_.Database()->OpenRecordset(sql, dao::RecordsetType::Snapshot);
    std::vector<std::string> out;
    for (; !rs->EOF_(); rs->MoveNext()) out.push_back(rs->Field(0).IsNull() ? "" : rs->Field(0).AsText());
    return out;
  }

  std::string dir_;
  Server server_;
  DS ds_;
  std::unique_ptr<Session> session_;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(MoverNorthwindTest, ScriptFilesHoldTheQueueGroupByGroup) {
  const std::string folder = dir_ + "/scripts";
  std::filesystem::create_directories(folder);
  // A leftover file that the save must remove, as the last check of this test expects.
  std::ofstream(folder + "/DTS.SQL") << "stale";
  session_->SaveDDLScripts(folder);
  struct {
    const char* file;
    const char* group;
    const char* type;
  } files[] = {{"CREL.SQL", "Relation", "Create"},     {"DREL.SQL", "Relation", "Drop"},
               {"CINDEX.SQL", "Index", "Create"},      {"DINDEX.SQL", "Index", "Drop"},
               {"CTABLE.SQL", "Table", "Create"},      {"DTABLE.SQL", "Table", "Drop"},
               {"CSCD.SQL", "SeqCheckDefault", "Create"}, {"DSCD.SQL", "SeqCheckDefault", "Drop"},
               {"CTS.SQL", "TableSpace", "Create"},    {"DTS.SQL", "TableSpace", "Drop"},
               {"CUSER.SQL", "User", "Create"},        {"DUSER.SQL", "User", "Drop"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    auto commands = Column(std::string("SELECT Command FROM tblCommand WHERE [Group] = '") + f.group +
                           "' AND CmdType = '" + f.type + "' ORDER BY XandorUser, Seq");
    const std::string path = folder + "/" + f.file;
    // A group without commands must leave no file at all, not an empty one.
    if (commands.empty()) {
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    std::string expected;
    // Commands A and B give "A\r\n/\r\nB\r\n/\r\n"; Read opens the file in binary so these line
    // ends compare exactly.
    for (const auto& c : commands) expected += mover::StripMarkers(c) + "\r\n/\r\n";
    EXPECT_EQ(Read(path), expected);
    EXPECT_EQ(expected.find("%S%"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/DTS.SQL"));
}

TEST_F(MoverNorthwindTest, BuildsWithItsDataOnTheFakeServer) {
  testing::FakeServer fake;
  fake.AddAccount("SYSTEM", "manager");
  session_->BuildSchemaAndMoveDataToServer("XANDOR", "SYSTEM", "manager");
  // Every statement the generator wrote for the build was accepted.
  auto rejected = Column("SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = 'SCHEMA MOVER'");
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(rejected.empty()) << rejected.front();
  auto notAccepted = Column("SELECT Command FROM tblCommand WHERE SentToXandor = TRUE AND AcceptedByXandor = FALSE");
  EXPECT_TRUE(notAccepted.empty()) << notAccepted.front();
  // Every row of every table arrived.
  auto tables = Column("SELECT XandorTableName FROM tblTable WHERE CnvMoveData = TRUE ORDER BY idTable");
  auto rows = Column("SELECT NumberOfRows FROM tblTable WHERE CnvMoveData = TRUE ORDER BY idTable");
  auto moved = Column("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE CnvMoveData = TRUE ORDER BY idTable");
  // With no tables the loop below would check nothing and still pass.
  ASSERT_FALSE(tables.empty());
  for (size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(tables[i]);
    // Counts compare as text, so a null count, read as "", differs from "0".
    EXPECT_EQ(moved[i], rows[i]);
    auto* t = fake.FindTable("NORTHWIND", tables[i]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::to_string(t->rows.size()), rows[i]);
  }
  auto dataErrors = Column("SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = 'DATA MOVER'");
  EXPECT_TRUE(dataErrors.empty()) << dataErrors.front();
}

}  // namespace
}  // namespace dbshift
