// Test-only: a fresh repository file with the complete schema in a temporary
// folder, and small helpers that put rows into it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/dao/Database.h"
#include "repository/ReferenceData.h"
#include "repository/Schema.h"

namespace dbshift::repository {

// Gives each test its own database file, created before the test body and deleted after it, so
// tests share no rows. The insert helpers write short rows through SQL and leave unnamed columns
// null; ids and sequence numbers come from the test and must respect the table keys.
class RepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test programs running at once, and the counter separates tests
    // within one process.
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("dbshift-repo-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears a folder left by an earlier run that had the same process id and didn't reach its
    // clean-up.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "ds.mdb").string();
    db_ = dao::CreateDatabase(path_);
    // DSCreateSchema works inside its caller's transaction, so this begins and commits one around
    // it.
    db_->BeginTrans();
    DSCreateSchema(*db_);
    db_->CommitTrans();
  }
  // The null check covers a set-up that failed before the database was created. The database is
  // closed and released before its folder is deleted.
  void TearDown() override {
    if (db_) db_->Close();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  dao::Database& db() { return *db_; }

  // Makes a SQL text literal by doubling inner quotes: O'Neil becomes 'O''Neil', and empty text
  // becomes ''.
  static std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }

  // Adds the session row without its type mapping, so tests can fill tblConvert themselves.
  void AddSession(int32_t id, const std::string& name) { InsertNewSessionRow(db(), id, name); }

  // An attached database is marked as neither the application's nor to be converted; otherwise
  // both marks are set. Empty user or password is stored as NULL. The path must be unique in the
  // session, and the id gives a distinct XandorUser such as USER3.
  void AddDatabase(int s, int id, const std::string& path, bool attached,
                   const std::string& user = {}, const std::string& password = {}) {
    db().Execute("INSERT INTO tblDatabase (idSession, idDatabase, DatabaseName, "
                 "DatabaseUser, DatabasePassword, IsApplicationDatabase, IsDatabaseAttached, "
                 "ConvertDatabase, XandorUser) VALUES (" +
                     std::to_string(s) + ", " + std::to_string(id) + ", " + Quote(path) + ", " +
                     (user.empty() ? "NULL" : Quote(user)) + ", " +
                     (password.empty() ? "NULL" : Quote(password)) + ", " +
                     (attached ? "FALSE, TRUE, FALSE" : "TRUE, FALSE, TRUE") + ", " +
                     Quote("USER" + std::to_string(id)) + ")",
                 dao::dbFailOnError);
  }

  // The server name comes from the id, so table 5 becomes T5 and meets the unique name rule within
  // its database.
  void AddTable(int s, int id, int idDatabase, const std::string& name) {
    db().Execute("INSERT INTO tblTable (idSession, idTable, idDatabase, TableName, "
                 "XandorTableName) VALUES (" +
                     std::to_string(s) + ", " + std::to_string(id) + ", " +
                     std::to_string(idDatabase) + ", " + Quote(name) + ", " +
                     Quote("T" + std::to_string(id)) + ")",
                 dao::dbFailOnError);
  }

  // A negative avgLength stands for "unknown" and is stored as NULL, while 0 is stored as 0.
  // Column 7 gets the server name C7.
  void AddColumn(int s, int id, int idTable, const std::string& name, int avgLength = -1) {
    db().Execute("INSERT INTO tblColumn (idSession, idColumn, idTable, ColumnName, "
                 "AvgLengthSource, XandorColumnName) VALUES (" +
                     std::to_string(s) + ", " + std::to_string(id) + ", " +
                     std::to_string(idTable) + ", " + Quote(name) + ", " +
                     (avgLength < 0 ? "NULL" : std::to_string(avgLength)) + ", " +
                     Quote("C" + std::to_string(id)) + ")",
                 dao::dbFailOnError);
  }

  // Group is a reserved word in SQL, hence the brackets. The user is stored as a single blank, not
  // as null.
  void AddCommand(int s, int seq, const std::string& command, const std::string& group) {
    db().Execute("INSERT INTO tblCommand (idSession, Seq, XandorUser, Command, [Group], "
                 "CmdType) VALUES (" +
                     std::to_string(s) + ", " + std::to_string(seq) + ", ' ', " +
                     Quote(command) + ", " + Quote(group) + ", 'Create')",
                 dao::dbFailOnError);
  }

  void AddErrorLog(int s, int seq, const std::string& subsystem, const std::string& message) {
    db().Execute("INSERT INTO tblErrorLog (idSession, Seq, SubSystem, ValidationRule, "
                 "ErrorMessage) VALUES (" +
                     std::to_string(s) + ", " + std::to_string(seq) + ", " + Quote(subsystem) +
                     ", ' ', " + Quote(message) + ")",
                 dao::dbFailOnError);
  }

  // Maps the type to NUMBER without sizes. A type the session already has breaks the primary key,
  // so this doesn't mix with the default mapping for the same type.
  void AddConvert(int s, const std::string& sourceType) {
    db().Execute("INSERT INTO tblConvert (idSession, SourceType, XandorType) VALUES (" +
                     std::to_string(s) + ", " + Quote(sourceType) + ", 'NUMBER')",
                 dao::dbFailOnError);
  }

  // Counts by walking the rows, so pass a query that returns the rows themselves; a SELECT
  // COUNT(*) would yield 1.
  long Count(const std::string& sql) {
    auto rs = db().OpenRecordset(sql, dao::RecordsetType::Snapshot);
    long n = 0;
    for (; !rs->EOF_(); rs->MoveNext()) ++n;
    rs->Close();
    return n;
  }

  // Reads from the current position to the end and then closes the record set, so the caller can't
  // use it afterwards.
  static std::vector<int64_t> Column(dao::Recordset& rs, const std::string& field) {
    std::vector<int64_t> out;
    for (; !rs.EOF_(); rs.MoveNext()) out.push_back(rs.Field(field).AsInt());
    rs.Close();
    return out;
  }

  std::filesystem::path dir_;
  std::string path_;
  std::unique_ptr<dao::Database> db_;
};

}  // namespace dbshift::repository
