// The data store: owns the repository file. Creates it with the complete
// schema, opens it exclusively after checking it is a repository of the
// right version, closes and deletes it, and hands out sessions.
// Every member raises the system's message errors (diagnostics/ErrorRoutines.h).
#pragma once

#include <memory>
#include <string>

#include "platform/dao/Database.h"

namespace dbshift {

class Session;

// How the repository is opened: for writing (the default, and what every
// command that changes it needs), or for reading only, so that commands that
// only read also work on a file or folder the user may not write.
enum class RepositoryAccess { ReadWrite, ReadOnly };

class DS {
 public:
  // In stub mode the members return right after their precondition checks.
  explicit DS(bool stubMode = false);
  ~DS();
  DS(const DS&) = delete;
  DS& operator=(const DS&) = delete;

  // "TRUE => DS is associated with a DS Schema Database."
  bool IsReady() const { return db_ != nullptr; }
  const std::string& Path() const { return path_; }
  // The open repository; null while closed.
  dao::Database* Database() const { return db_.get(); }

  void OpenDS(const std::string& DBPathAndFileName, RepositoryAccess access = RepositoryAccess::ReadWrite);
  void CloseDS();
  void CreateDS(const std::string& DBPathAndFileName);
  void DeleteDS(const std::string& DBPathAndFileName);
  void CompressDB(const std::string& DBPathAndFileName, const std::string& TempPathName);
  void CompressDS(const std::string& DBPathAndFileName);
  std::unique_ptr<Session> NewSession();

  static bool ValidSchemaName(dao::Database& dbdb);
  static bool ValidSchemaNumber(dao::Database& dbdb);

 private:
  bool stub_;
  std::string path_;
  std::unique_ptr<dao::Database> db_;
};

// Next identifier for `field` over `table`: the largest value plus 1, or 1
// for an empty table; 551/557 when the 32-bit range is used up.
int32_t lGetNextID(const std::string& field, const std::string& table, dao::Database& db);

}  // namespace dbshift
