// A migration session: the rows of one migration in the repository, keyed
// by idSession. Every operation checks its preconditions (message errors),
// runs in one repository transaction where it changes rows, and leaves the
// repository and the object's flags as they were when it fails.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/ErrorLog.h"
#include "engine/ObjectNames.h"
#include "diagnostics/ServerTarget.h"
#include "platform/dao/Database.h"
#include "repository/BuildState.h"
#include "rewriter/QueryMap.h"
#include "scanner/XandorNames.h"

namespace dbshift {

class DS;

// One migration option of the session row: a Cnv... field and its value
// (nothing when the field holds Null).
struct MigrationOption {
  std::string Field;
  std::optional<bool> Value;
};
namespace dao::access {
class AccessWorkspace;
}
namespace mover {
struct TableVerdict;
struct AccessDigest;
}

// What one conversion row may become: the server types offered and the
// ranges of the characteristics its current type has (nothing where it has
// none). Ranges are inclusive.
struct ConversionChoice {
  std::vector<std::string> Types;
  std::optional<std::pair<int32_t, int32_t>> Length, Precision, Scale;
};

class Session {
 public:
  explicit Session(DS& ds);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool IsReady() const { return ready_; }
  int32_t SessionID() const { return id_; }
  bool IsScanned() const { return scanned_; }
  bool IsDDLGenned() const { return ddlGenned_; }
  bool IsDBAssigned() const { return dbAssigned_; }
  clsErrorLog& ErrorLog() const { return *log_; }

  // A new session migrating to `Target` (Xandor unless told).
  void CreateSession(const std::string& Name, ServerTarget Target = ServerTarget::Xandor);
  // The open session's target server.
  ServerTarget Target() const { return target_; }
  void OpenSession(const std::string& Name);
  void CloseSession();
  void RenameSessionTo(const std::string& Name);
  void CopySessionTo(const std::string& Name);
  void ClearSession();
  void DeleteSession(const std::string& Name);
  void DeleteAllUnlockedSessions();
  // CodePage: a Jet 3 file's code page (dao::access::CheckedCodePage), kept
  // with the database for every later read of it.
  void AddApplicationDatabase(const std::string& DBPathAndFileName, const std::string& UserName = {},
                              const std::string& Password = {}, const std::string& CodePage = {});
  void RemoveApplicationDatabase(const std::string& DBPathAndFileName);
  void ScanForAttachedDatabases();
  void Scan();
  // Clears an earlier scan and scans again in one transaction: a re-scan
  // that fails, is cancelled or is killed leaves the earlier scan as it was.
  void Rescan();

  // Hand-overs to the schema generator, the server mover and the rewriter.
  void GenerateDDLScripts();
  void SaveDDLScripts(const std::string& SaveLocationPath);
  void BuildSchemaOnServer(const std::string& Connect, const std::string& PrivAccount,
                           const std::string& PrivPassword);
  void BuildSchemaAndMoveDataToServer(const std::string& Connect, const std::string& PrivAccount,
                                      const std::string& PrivPassword);
  // The session's last build on the server: nothing when it was never
  // built. A build that was killed, cancelled or stopped by an error reads
  // unfinished until a build runs to its end.
  std::optional<repository::BuildState> LastBuild() const;
  // Every moved value compared with the server (engine/SessionVerify.cpp):
  // one verdict per table, each difference in the error log. `Known` holds
  // the Access side's digests made while the rows were moved, by idTable.
  std::vector<mover::TableVerdict> VerifyDataOnServer(const std::string& Connect,
                                                      const std::map<int32_t, mover::AccessDigest>* Known = nullptr);
  // A PostgreSQL session's schema users (those of its databases) take
  // `NewPassword` on the server at `Connect`, each logged on as itself with
  // the session's password and sent only the new one's SCRAM verifier; when
  // all have it, the session keeps it (protected) for its later builds.
  // When one cannot be changed the others get their old password back and
  // nothing is kept. Refused for a Xandor session and while the
  // SchemaUserPassword setting is set. Returns the users, in order.
  std::vector<std::string> SetSchemaUserPassword(const std::string& Connect, const std::string& NewPassword);
  void DropSchemaOnServer(const std::string& Connect, const std::string& Database);
  // The relink scripts of the session's Access databases and the readable
  // plan, written into ScriptFolder (engine/QueryMapSession.cpp). Nothing
  // is written into an Access file or the repository.
  // A derived address that only this machine reaches is kept (the plan
  // says so); the overload with `App` refuses it unless App says otherwise,
  // and returns the plan written.
  void BuildAccessQueryMap(const std::string& ODBCConnectString, const std::string& ScriptFolder);
  rewriter::QueryMapPlan BuildAccessQueryMap(const std::string& ODBCConnectString, const std::string& ScriptFolder,
                                             const rewriter::AppOptions& App);

  // What the name, data type and option dialogs change, as operations of
  // the open session (engine/SessionEdits.cpp). Each runs in one
  // transaction and answers whether it wrote anything.
  //
  // The server name of one object: `OldName` is its current server name
  // ("TABLE.COLUMN" for a column), `DatabaseName` narrows the search to one
  // database of the session when given. Validation (599..603), uniqueness
  // (604 after the kind's heading) and the user and tablespace references
  // follow the name dialog; an accepted change clears DDLGenned. A change
  // of letter case only writes nothing.
  bool RenameXandorObject(XandorObjectKind Kind, const std::string& OldName, const std::string& NewName,
                          const std::string& DatabaseName = {});
  // The conversion rows in SourceType order.
  scanner::DataConversions DataTypeConversions();
  // Each change names its row by SourceType; an empty XandorType and absent
  // characteristics keep the row's values. Ranges are the conversion
  // dialog's, within the limits of lktblXandorDataType.
  bool SetDataTypeConversions(const scanner::DataConversions& Changes);
  // For each row of DataTypeConversions, in the same order, what
  // SetDataTypeConversions accepts for it.
  std::vector<ConversionChoice> DataTypeChoices();
  // The disk file and size of a tablespace named by its server name; absent
  // values are kept. The file is free text; the size is a whole number that
  // may grow, never shrink below the size it has (828). True when written.
  bool SetTablespaceStorage(const std::string& Name, const std::optional<std::string>& DiskFile,
                            const std::optional<int32_t>& Size, const std::string& DatabaseName = {});
  // The Cnv... options of the session row, the options dialog's four first.
  std::vector<MigrationOption> MigrationOptions();
  // Field names in any letter case; 828 for an unknown one.
  bool SetMigrationOptions(const std::vector<std::pair<std::string, bool>>& Changes);
  // PostgreSQL: whether text columns compare without regard to case, as in
  // Access (off unless set). Setting it on another target refuses (828);
  // a change marks the statements as to be generated again. True when written.
  bool TextCaseInsensitive();
  bool SetTextCaseInsensitive(bool On);

  // Where Access databases are opened (tests hand in memory databases).
  void SetAccessWorkspace(dao::access::AccessWorkspace& workspace) { workspace_ = &workspace; }

 private:
  dao::Database& Repo() const;
  void RequireOpen(const char* location) const;
  // The attachment scan and the tablespaces, with the database counter given.
  void RefreshAttachedDatabases(int32_t& counter);
  void DeleteAllButSession(int32_t id);
  void RunDeletes(int32_t id, std::initializer_list<const char*> tables);
  void WriteSessionFlag(const char* field, bool value);
  void RunScan(const char* location, bool clearFirst);
  int32_t FindSession(const std::string& name, const char* location);

  DS& ds_;
  std::unique_ptr<clsErrorLog> log_;
  std::unique_ptr<dao::Recordset> record_;  // the session's tblSession row while open
  dao::access::AccessWorkspace* workspace_;
  int32_t id_ = 0;
  int32_t databaseCounter_ = 0;
  bool ready_ = false;
  bool scanned_ = false;
  bool ddlGenned_ = false;
  bool dbAssigned_ = false;
  ServerTarget target_ = ServerTarget::Xandor;
};

}  // namespace dbshift
