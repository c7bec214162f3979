// Test-only: an engine with an open session whose scan rows the tests write
// straight into the repository, and readers of the queue and the log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/CallbackHelpRoutines.h"
#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "platform/dao/Database.h"

namespace dbshift::ddlgen::testing_support {

// Gives tests an open engine session on a fresh repository in a temporary directory, with helpers
// that write scan rows by hand and read back the command queue and error log. The writers go
// through one insert that stamps the current session's id, and the readers filter on the same id.
// Rows are linked by ids the caller picks, so a column must be given the id of its table and an
// index those of its columns. A test fills the rows, runs generation, then reads the results.
struct QueueRow {
  int64_t Seq;
  std::string Command, XandorUser, CmdType, Group, ObjectName;
  int64_t idDatabase, idTable;
};

// Filled by position when the log is read, so the order of the fields must follow the order of the
// values there. `Rule` comes from the ValidationRule column.
struct LogRow {
  std::string SubSystem, ErrorMessage, Rule;
  int64_t idDatabase, idTable, idColumn, CommandSeq;
};

// Records titles and progress; cancels at the `cancelAt`-th poll made under
// the minor title `cancelIn`.
class RecordingCallback : public StatusCallback {
 public:
  void Register(bool) override {}
  void StartStatus() override { ++starts; }
  // Restarts the poll count, so `cancelAt` is counted from the latest title, even when the same
  // minor title comes again.
  void Title(const std::string& major, const std::string& minor) override {
    titles.push_back(major + "/" + minor);
    minor_ = minor;
    polls_ = 0;
  }
  void Status(int32_t range, int32_t index) override { statuses.emplace_back(range, index); }
  void StopStatus() override { ++stops; }
  // The count moves just while the minor title matches, as && stops early otherwise. True is
  // returned on the exact poll: with cancelAt = 3 the answers are false, false, true, then false
  // again.
  bool CancelServer() override { return minor_ == cancelIn && ++polls_ == cancelAt; }

  std::string cancelIn;
  int cancelAt = 1;
  int starts = 0, stops = 0;
  std::vector<std::string> titles;
  std::vector<std::pair<int32_t, int32_t>> statuses;

 private:
  std::string minor_;
  int polls_ = 0;
};

struct TableOptions {
  bool CnvTableStruct = true, CnvDefault = true, CnvValidation = true;
  std::string TableSpace = "T_Sales";
  std::string Rule = "";
};
// The defaults describe an optional whole number of 11 digits that is no counter. Tests override
// single members with designated initializers, which must follow the declaration order.
struct ColumnOptions {
  std::string Type = "NUMBER";
  dao::Value Length = dao::Value(), Precision = 11, Scale = 0;
  bool Required = false, Counter = false;
  dao::Value Next = dao::Value();
  std::string Default = " ", Rule = " ";
  int AccessType = 4;  // Long
};
// The test framework builds a new fixture object for each test, so the repository, session and id
// counters below are not shared between tests.
class GenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ddlgen_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    // Set before the server initializes, so that a lookup of the configuration directory from then
    // on lands in the test's own directory and not the user's.
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    server_.Initialize();
    ds_.CreateDS(dir_ + "/ds.mdb");
    ds_.OpenDS(dir_ + "/ds.mdb");
    session_ = ds_.NewSession();
    session_->CreateSession("S");
    session_->OpenSession("S");
    // The inserts and queries below depend on this id, so it is taken once the session is open.
    id_ = session_->SessionID();
  }
  void TearDown() override {
    // Detached first, as a callback may be a local of the test body that no longer exists.
    SetStatusCallback(nullptr, false);
    // The session goes before the data source it came from, and the directory is deleted once the
    // repository file in it is closed.
    session_.reset();
    ds_.CloseDS();
    std::filesystem::remove_all(dir_);
    unsetenv("XDG_CONFIG_HOME");
  }

  dao::Database& db() { return *ds_.Database(); }

  using Fields = std::initializer_list<std::pair<const char*, dao::Value>>;
  void Insert(const std::string& table, Fields fields) {
    // The filter on -1 opens the table for adding without loading this session's rows.
    auto rs = db().OpenRecordset("SELECT * FROM " + table + " WHERE idSession = -1", dao::RecordsetType::Dynaset);
    rs->AddNew();
    rs->SetField("idSession", id_);
    // Written after the session id; columns not listed are left to the repository's own defaults.
    for (const auto& [name, value] : fields) rs->SetField(name, value);
    rs->Update();
  }
  // `field` is pasted into the SQL as a column name. Call this before generation if the option is
  // to affect it.
  void SetSessionOption(const std::string& field, bool value) {
    db().Execute("UPDATE tblSession SET " + field + " = " + (value ? "TRUE" : "FALSE") +
                 " WHERE idSession = " + std::to_string(id_));
  }

  // One name serves twice: "shop" gives the path /data/shop.mdb and the user shop. Just the row is
  // written, no such file is created.
  void Database(int id, const std::string& user) {
    Insert("tblDatabase", {{"idDatabase", id}, {"DatabaseName", "/data/" + user + ".mdb"}, {"XandorUser", user},
                           {"IsApplicationDatabase", true}});
  }
  void TableSpace(int id, const std::string& name, int size) {
    Insert("tblTableSpace", {{"idTableSpace", id}, {"Name", name}, {"DiskFile", name}, {"Size", size}});
  }
  // The source name, target name and constraint name are all `name`. A test in which they differ,
  // such as "Order Lines" becoming Order_Lines, has to use Insert directly.
  void Table(int id, int database, const std::string& name, TableOptions o = {}) {
    Insert("tblTable", {{"idTable", id}, {"idDatabase", database}, {"TableName", name}, {"XandorTableName", name},
                        {"TableSpace", o.TableSpace}, {"CnvTableStruct", o.CnvTableStruct},
                        {"CnvDefault", o.CnvDefault}, {"CnvValidation", o.CnvValidation},
                        {"ValidationRule", o.Rule}, {"XandorConstraintName", name}});
  }
  void Column(int id, int table, int position, const std::string& name, ColumnOptions o = {}) {
    Insert("tblColumn", {{"idColumn", id}, {"idTable", table}, {"ColumnName", name}, {"XandorColumnName", name},
                         {"ColumnOrdinalPosition", position}, {"ColumnType", o.AccessType},
                         {"XandorDataType", o.Type}, {"XandorDeclaredLength", o.Length},
                         {"XandorDeclaredPrecision", o.Precision}, {"XandorDeclaredScale", o.Scale},
                         {"ColumnRequired", o.Required}, {"ColumnAutoIncr", o.Counter}, {"NextCounterValue", o.Next},
                         {"DefaultValue", o.Default}, {"ValidationRule", o.Rule}});
  }
  enum Kind { kPrimary, kUnique, kPlain, kForeign };
  // `kind` is spread over three flags: kPrimary sets IsPrimary and IsUnique, kUnique just
  // IsUnique, kForeign just IsForeign, and kPlain none.
  void Index(int id, int table, int database, const std::string& name, Kind kind, std::vector<int> columns,
             bool cnv = true, const std::string& space = "I_Sales") {
    Insert("tblIndex", {{"idIndex", id}, {"idTable", table}, {"idDatabase", database}, {"IndexName", name},
                        {"XandorIndexName", name}, {"CnvIndex", cnv}, {"IsPrimary", kind == kPrimary},
                        {"IsUnique", kind == kPrimary || kind == kUnique}, {"IsForeign", kind == kForeign},
                        {"IndexSpace", space}});
    // The order of `columns` is the key order, numbered from 1: {101, 100} stores column 101 with
    // FieldOrder 1 and column 100 with 2.
    for (size_t i = 0; i < columns.size(); ++i)
      Insert("tblIndexColumn", {{"idIndexColumn", ++indexColumns_}, {"idIndex", id}, {"idColumn", columns[i]},
                                {"FieldOrder", static_cast<int>(i + 1)}});
  }
  void Relation(int id, int parent, int child, const std::string& name, std::vector<std::pair<int, int>> columns,
                bool deleteCascade = false, bool updateCascade = false, bool cnv = true) {
    Insert("tblRelation", {{"idRelation", id}, {"ParentTableID", parent}, {"ChildTableID", child},
                           {"RelationName", name}, {"XandorRelationName", name}, {"IsDeleteCascade", deleteCascade},
                           {"IsUpdateCascade", updateCascade}, {"CnvRelation", cnv}});
    // Pairs are parent column first, child column second, in line with the table arguments.
    // Swapping them would reverse the key.
    for (const auto& [parentColumn, childColumn] : columns)
      Insert("tblRelationColumn", {{"idRelationColumn", ++relationColumns_}, {"idRelation", id},
                                   {"idParentColumn", parentColumn}, {"idChildColumn", childColumn}});
  }

  // Queries the repository afresh, so a vector taken earlier doesn't show commands generated
  // later.
  std::vector<QueueRow> Queue() {
    std::vector<QueueRow> out;
    auto rs = db().OpenRecordset("SELECT * FROM tblCommand WHERE idSession = " + std::to_string(id_) +
                                     " ORDER BY Seq",
                                 dao::RecordsetType::Snapshot);
    for (; !rs->EOF_(); rs->MoveNext())
      out.push_back({rs->Field("Seq").AsInt(), rs->Field("Command").AsText(), rs->Field("XandorUser").AsText(),
                     rs->Field("CmdType").AsText(), rs->Field("Group").AsText(), rs->Field("ObjectName").AsText(),
                     rs->Field("idDatabase").AsInt(), rs->Field("idTable").AsInt()});
    return out;
  }
  // Matches the group name exactly, case included, and keeps Seq order. An unknown name gives an
  // empty vector, not an error.
  std::vector<QueueRow> Group(const std::string& group) {
    std::vector<QueueRow> out;
    for (auto& r : Queue())
      if (r.Group == group) out.push_back(r);
    return out;
  }
  std::vector<LogRow> Log() {
    std::vector<LogRow> out;
    auto rs = db().OpenRecordset("SELECT * FROM tblErrorLog WHERE idSession = " + std::to_string(id_) +
                                     " ORDER BY Seq",
                                 dao::RecordsetType::Snapshot);
    for (; !rs->EOF_(); rs->MoveNext())
      out.push_back({rs->Field("SubSystem").AsText(), rs->Field("ErrorMessage").AsText(),
                     rs->Field("ValidationRule").AsText(), rs->Field("idDatabase").AsInt(),
                     rs->Field("idTable").AsInt(), rs->Field("idColumn").AsInt(), rs->Field("CommandSeq").AsInt()});
    return out;
  }
  // Shows whether the index is still marked for conversion, for instance after generation. The
  // index must exist in this session, since the first row is read directly.
  bool IndexConverted(int idIndex) {
    return db().OpenRecordset("SELECT CnvIndex FROM tblIndex WHERE idSession = " + std::to_string(id_) +
                                  " AND idIndex = " + std::to_string(idIndex),
                              dao::RecordsetType::Snapshot)
        ->Field(0)
        .AsBool();
  }

  std::string dir_;
  Server server_;
  DS ds_;
  std::unique_ptr<Session> session_;
  int32_t id_ = 0;
  // Incremented before use, so link rows are numbered from 1 and stay unique across several Index
  // or Relation calls in a test.
  int indexColumns_ = 0, relationColumns_ = 0;
};

}  // namespace dbshift::ddlgen::testing_support
