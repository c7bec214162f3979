#include "engine/Session.h"

#include <initializer_list>
#include <map>
#include <utility>

#include "ddlgen/GenDDL.h"
#include "ddlgen/PostgresRenderer.h"
#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "engine/Boundary.h"
#include "engine/PivotHeadings.h"
#include "engine/Server.h"
#include "platform/dao/JetErrors.h"
#include "platform/dao/Transaction.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/secret/Secret.h"
#include "engine/DS.h"
#include "mover/Mover.h"
#include "repository/AccessQueries.h"
#include "repository/BuildState.h"
#include "repository/ReferenceData.h"
#include "repository/DatabaseCodePage.h"
#include "repository/CalculatedColumns.h"
#include "repository/Descriptions.h"
#include "repository/SessionTarget.h"
#include "repository/Verification.h"
#include "scanner/Scan.h"
#include "scanner/XandorNames.h"

namespace dbshift {

namespace {

using dao::Transaction;

[[noreturn]] void Fail(const ErrorInfo& e, const char* location, std::initializer_list<BoundaryMapping> own = {}) {
  FailAtBoundary(e, location, own);
}

// Session names are a TEXT(255) field; the limit counts characters.
bool BadSessionName(const std::string& name) {
  size_t characters = 0;
  for (unsigned char c : name)
    if ((c & 0xC0) != 0x80) ++characters;
  return name.empty() || characters > 255;
}

}  // namespace

Session::Session(DS& ds)
    : ds_(ds), log_(std::make_unique<clsErrorLog>(Repo())), workspace_(&dao::access::FileWorkspace()) {}

Session::~Session() = default;

dao::Database& Session::Repo() const {
  if (!ds_.Database()) RaiseAppError(548, "Session");
  return *ds_.Database();
}

void Session::RequireOpen(const char* location) const {
  if (!ready_) RaiseAppError(829, location);
}

void Session::WriteSessionFlag(const char* field, bool value) {
  record_->Edit();
  record_->SetField(field, value);
  record_->Update();
}

void Session::RunDeletes(int32_t id, std::initializer_list<const char*> tables) {
  for (const char* table : tables) {
    auto q = Repo().OpenQueryDef(std::string("z-delete-") + table + "-pSessionID");
    q->SetParameter("pSessionID", id);
    q->Execute(dao::dbFailOnError);
  }
}

void Session::RefreshAttachedDatabases(int32_t& counter) {
  scan::ScanContext ctx{Repo(), id_, *record_, *log_, *workspace_, counter, target_};
  scan::DoScanForAttachedDatabases(ctx);
  // Every database, those just found included, needs its tablespaces.
  scan::DoCreateTableSpaces(ctx);
}

void Session::DeleteAllButSession(int32_t id) {
  TraceScope trace("...Private->Session.DeleteAllButSession");
  RunDeletes(id, {"tblColumn", "tblIndex", "tblRelation", "tblIndexColumn", "tblTable", "tblRelationColumn",
                  "tblTablePermission", "tblTableAttachment", "tblUser", "tblGroup", "tblUserGroup",
                  "tblCommand", "tblErrorLog"});
  repository::DeleteAccessQueries(Repo(), id);
  repository::DeleteCalculatedColumns(Repo(), id);
  repository::DeleteDescriptions(Repo(), id);
  repository::DeleteVerification(Repo(), id);
}

int32_t Session::FindSession(const std::string& name, const char* location) {
  auto q = Repo().OpenQueryDef("z-Session-SessionName");
  q->SetParameter("pSessionName", name);
  auto rs = q->OpenRecordset(dao::RecordsetType::Snapshot);
  if (rs->EOF_()) RaiseAppError(827, location);
  return static_cast<int32_t>(rs->Field("idSession").AsInt());
}

void Session::CreateSession(const std::string& Name, ServerTarget Target) {
  static constexpr const char* kLocation = "Session.CreateSession";
  TraceScope trace(kLocation);
  if (BadSessionName(Name)) RaiseAppError(828, kLocation);
  try {
    Transaction tx(Repo());
    int32_t id = lGetNextID("idSession", "tblSession", Repo());
    scanned_ = ddlGenned_ = dbAssigned_ = false;
    if (Target == ServerTarget::PostgreSQL) {
      repository::InsertNewSessionRow(Repo(), id, Name);
      repository::InsertPostgresConversions(Repo(), id);
    } else {
      repository::InsertNewSessionRows(Repo(), id, Name);
    }
    // Xandor sessions need no row: a session without one is a Xandor session.
    if (Target != ServerTarget::Xandor) repository::WriteSessionTarget(Repo(), id, Target);
    tx.Commit();
  } catch (...) {
    Fail(CaptureError(), kLocation, {{{dao::kJetDuplicateKey}, 589}});
  }
}

void Session::OpenSession(const std::string& Name) {
  static constexpr const char* kLocation = "Session.OpenSession";
  TraceScope trace(kLocation);
  if (Name.empty()) RaiseAppError(828, kLocation);
  if (ready_) RaiseAppError(823, kLocation);
  if (StubMode()) return;
  try {
    auto q = Repo().OpenQueryDef("z-Session-SessionName");
    q->SetParameter("pSessionName", Name);
    auto record = q->OpenRecordset(dao::RecordsetType::Dynaset);
    if (record->EOF_()) RaiseAppError(827, kLocation);
    int32_t id = static_cast<int32_t>(record->Field("idSession").AsInt());
    auto largest = Repo().OpenRecordset(
        "SELECT max(idDatabase) AS Largest FROM tblDatabase WHERE idSession = " + std::to_string(id),
        dao::RecordsetType::Snapshot);
    int32_t counter = static_cast<int32_t>(largest->Field("Largest").AsInt()) + 1;
    log_->SessionID(id);
    id_ = id;
    scanned_ = record->Field("IsScanned").AsBool();
    ddlGenned_ = record->Field("DDLGenned").AsBool();
    dbAssigned_ = record->Field("DBAssigned").AsBool();
    databaseCounter_ = counter;
    target_ = repository::ReadSessionTarget(Repo(), id);
    record_ = std::move(record);
    ready_ = true;
  } catch (...) {
    ErrorInfo e = CaptureError();
    if (Repo().InTransaction()) Repo().Rollback();
    Fail(e, kLocation);
  }
}

void Session::CloseSession() {
  static constexpr const char* kLocation = "Session.CloseSession";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  if (StubMode()) return;
  ready_ = scanned_ = dbAssigned_ = ddlGenned_ = false;
  record_.reset();
}

void Session::RenameSessionTo(const std::string& Name) {
  static constexpr const char* kLocation = "Session.RenameSession";
  TraceScope trace(kLocation);
  if (BadSessionName(Name)) RaiseAppError(828, kLocation);
  RequireOpen(kLocation);
  try {
    record_->Edit();
    record_->SetField("SessionName", Name);
    record_->Update();
  } catch (...) {
    Fail(CaptureError(), kLocation, {{{dao::kJetDuplicateKey}, 589}});
  }
}

void Session::CopySessionTo(const std::string& Name) {
  static constexpr const char* kLocation = "Session.CopySessionTo";
  TraceScope trace(kLocation);
  if (BadSessionName(Name)) RaiseAppError(828, kLocation);
  try {
    Transaction tx(Repo());
    int32_t newId = lGetNextID("idSession", "tblSession", Repo());
    bool first = true;
    for (const char* name : {"uiCopySession", "uiCopyConvert", "uiCopyColumn", "uiCopyDatabase", "uiCopyGroup",
                             "uiCopyIndex", "uiCopyIndexColumn", "uiCopyRelation", "uiCopyRelationColumn",
                             "uiCopyTable", "uiCopyTableAttachments", "uiCopyTablePermission", "uiCopyUser",
                             "uiCopyUserGroup", "uiCopyTableSpace", "uiCopyCommand", "uiCopyErrorLog"}) {
      auto q = Repo().OpenQueryDef(name);
      q->SetParameter("pOldSessionID", id_);
      q->SetParameter("pNewSessionID", newId);
      if (first) q->SetParameter("pNewSessionName", Name);
      first = false;
      q->Execute(dao::dbFailOnError);
    }
    repository::CopySessionTarget(Repo(), id_, newId);
    repository::CopyDatabaseCodePages(Repo(), id_, newId);
    repository::CopyAccessQueries(Repo(), id_, newId);
    repository::CopyCalculatedColumns(Repo(), id_, newId);
    repository::CopyDescriptions(Repo(), id_, newId);
    repository::CopyVerification(Repo(), id_, newId);
    tx.Commit();
  } catch (...) {
    Fail(CaptureError(), kLocation, {{{dao::kJetDuplicateKey}, 589}});
  }
}

void Session::ClearSession() {
  static constexpr const char* kLocation = "Session.ClearSession";
  TraceScope trace(kLocation);
  if (!scanned_) RaiseAppError(822, kLocation);
  try {
    Transaction tx(Repo());
    DeleteAllButSession(id_);
    record_->Edit();
    record_->SetField("IsScanned", false);
    record_->SetField("DDLGenned", false);
    record_->Update();
    tx.Commit();
    scanned_ = ddlGenned_ = false;
  } catch (...) {
    Fail(CaptureError(), kLocation);
  }
}

void Session::DeleteSession(const std::string& Name) {
  static constexpr const char* kLocation = "Session.DeleteSession";
  TraceScope trace(kLocation);
  if (Name.empty()) RaiseAppError(828, kLocation);
  try {
    int32_t id = FindSession(Name, kLocation);
    Transaction tx(Repo());
    DeleteAllButSession(id);
    RunDeletes(id, {"tblSession", "tblConvert", "tblDatabase", "tblTableSpace"});
    repository::DeleteSessionTarget(Repo(), id);
    repository::DeleteDatabaseCodePages(Repo(), id);
    repository::DeleteBuildState(Repo(), id);
    tx.Commit();
  } catch (...) {
    Fail(CaptureError(), kLocation);
  }
}

void Session::DeleteAllUnlockedSessions() { TraceScope trace("Session.DeleteAllUnlockedSessions"); }

void Session::AddApplicationDatabase(const std::string& DBPathAndFileName, const std::string& UserName,
                                     const std::string& Password, const std::string& CodePage) {
  static constexpr const char* kLocation = "Session.AddApplicationDatabase";
  TraceScope trace(kLocation);
  if (DBPathAndFileName.empty()) RaiseAppError(828, kLocation);
  // Refused before anything is written, naming the code page.
  const std::string codePage = dao::access::CheckedCodePage(CodePage);
  RequireOpen(kLocation);
  if (scanned_) RaiseAppError(824, kLocation);
  if (StubMode()) return;
  int32_t counter = databaseCounter_;
  try {
    Transaction tx(Repo());
    // Proves the database opens, with the logon given for a secured one.
    auto access = workspace_->OpenDatabase(DBPathAndFileName, false, false, UserName, Password, codePage);
    int32_t idDatabase = ++counter;
    auto q = Repo().CreateQueryDef(
        "",
        "PARAMETERS pSessionID LONG, pDatabaseID LONG, pName TEXT, pUser TEXT, pPassword TEXT, pXandorUser TEXT; "
        "INSERT INTO tblDatabase (idSession, idDatabase, DatabaseName, DatabaseType, DatabaseConnection, "
        "DatabaseUser, DatabasePassword, IsApplicationDatabase, IsDatabaseAttached, ConvertDatabase, XandorUser) "
        "VALUES ([pSessionID], [pDatabaseID], [pName], NULL, NULL, [pUser], [pPassword], TRUE, FALSE, TRUE, "
        "[pXandorUser])");
    q->SetParameter("pSessionID", id_);
    q->SetParameter("pDatabaseID", idDatabase);
    q->SetParameter("pName", DBPathAndFileName);
    q->SetParameter("pUser", UserName.empty() ? dao::Value() : dao::Value(UserName));
    q->SetParameter("pPassword", Password.empty() ? dao::Value() : dao::Value(secret::Protect(Password)));
    scan::ScanContext ctx{Repo(), id_, *record_, *log_, *workspace_, counter, target_};
    q->SetParameter("pXandorUser", scan::NewDatabaseUser(ctx, DBPathAndFileName));
    q->Execute(dao::dbFailOnError);
    repository::WriteDatabaseCodePage(Repo(), id_, idDatabase, codePage);
    RefreshAttachedDatabases(counter);
    WriteSessionFlag("DBAssigned", true);
    tx.Commit();
    databaseCounter_ = counter;
    dbAssigned_ = true;
  } catch (...) {
    ErrorInfo e = CaptureError();
    // The system's own errors and status codes go on unchanged under this
    // location.
    if (e.Number <= static_cast<int32_t>(0x80050000u)) throw Error(e.Number, kLocation, e.Description);
    Fail(e, kLocation,
         {{{dao::kJetDuplicateKey}, 586},
          {{dao::kJetFileNotFound}, 587},
          {{dao::kJetDiskFull, dao::kJetUnrecognizedFormat}, 553},
          {{dao::kJetInvalidPassword}, 844},
          {{dao::kJetSecured}, 559},
          {{dao::kJetCannotOpen}, 847},
          {{3186}, 534}});
  }
}

void Session::RemoveApplicationDatabase(const std::string& DBPathAndFileName) {
  static constexpr const char* kLocation = "Session.RemoveApplicationDatabase";
  TraceScope trace(kLocation);
  if (DBPathAndFileName.empty()) RaiseAppError(828, kLocation);
  RequireOpen(kLocation);
  if (scanned_) RaiseAppError(824, kLocation);
  if (StubMode()) return;
  int32_t counter = databaseCounter_;
  try {
    Transaction tx(Repo());
    auto q = Repo().OpenQueryDef("tblDatabase-ID+Name");
    q->SetParameter("pSessionID", id_);
    q->SetParameter("pDatabaseName", DBPathAndFileName);
    auto rs = q->OpenRecordset(dao::RecordsetType::Dynaset);
    if (rs->EOF_()) RaiseAppError(826, kLocation);
    auto ids = Repo().CreateQueryDef("", "PARAMETERS pSessionID LONG, pDatabaseName TEXT; SELECT idDatabase FROM "
                                         "[tblDatabase] WHERE idSession = [pSessionID] AND DatabaseName = [pDatabaseName]");
    ids->SetParameter("pSessionID", id_);
    ids->SetParameter("pDatabaseName", DBPathAndFileName);
    for (auto id = ids->OpenRecordset(dao::RecordsetType::Snapshot); !id->EOF_(); id->MoveNext())
      repository::DeleteDatabaseCodePage(Repo(), id_, static_cast<int32_t>(id->Field(0).AsInt()));
    rs->Delete();
    auto left = Repo().OpenQueryDef("tblDatabase-Application");
    left->SetParameter("pSessionID", id_);
    bool anyLeft = !left->OpenRecordset(dao::RecordsetType::Snapshot)->EOF_();
    if (!anyLeft) WriteSessionFlag("DBAssigned", false);
    RefreshAttachedDatabases(counter);
    tx.Commit();
    databaseCounter_ = counter;
    if (!anyLeft) dbAssigned_ = false;
  } catch (...) {
    Fail(CaptureError(), kLocation);
  }
}

void Session::ScanForAttachedDatabases() {
  static constexpr const char* kLocation = "Session.ScanForAttachedDatabases";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  if (scanned_) RaiseAppError(824, kLocation);
  int32_t counter = databaseCounter_;
  try {
    Transaction tx(Repo());
    RefreshAttachedDatabases(counter);
    tx.Commit();
    databaseCounter_ = counter;
  } catch (...) {
    Fail(CaptureError(), kLocation);
  }
}

void Session::Scan() {
  static constexpr const char* kLocation = "Session.Scan";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  if (scanned_) RaiseAppError(824, kLocation);
  RunScan(kLocation, false);
}

void Session::Rescan() {
  static constexpr const char* kLocation = "Session.Rescan";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  RunScan(kLocation, scanned_);
}

void Session::RunScan(const char* kLocation, bool clearFirst) {
  int32_t counter = databaseCounter_;
  try {
    // Outside the transaction: the log stays empty even when the scan fails.
    // A re-scan clears inside it, so that a failed one keeps the earlier scan.
    if (!clearFirst) log_->ClearErrorLog();
    Transaction tx(Repo());
    // A built session keeps the record of its last build: the rows moved per
    // table go over to the new scan's table of the same name.
    std::map<std::pair<int64_t, std::string>, int64_t> moved;
    if (clearFirst && repository::ReadBuildState(Repo(), id_)) {
      auto rs = Repo().OpenRecordset("SELECT [idDatabase], [TableName], [NumberOfRowsMovedToXandor] FROM [tblTable] "
                                     "WHERE [idSession] = " + std::to_string(id_),
                                     dao::RecordsetType::Snapshot);
      for (; !rs->EOF_(); rs->MoveNext())
        if (!rs->Field(2).IsNull() && !rs->Field(1).IsNull())
          moved[{rs->Field(0).AsInt(), rs->Field(1).AsText()}] = rs->Field(2).AsInt();
    }
    if (clearFirst) {
      DeleteAllButSession(id_);
      log_->SessionID(id_);
    }
    scan::ScanContext ctx{Repo(), id_, *record_, *log_, *workspace_, counter, target_};
    ctx.readPivotHeadings = ReadPivotHeadings;
    scan::DoScan(ctx);
    if (clearFirst && repository::ReadBuildState(Repo(), id_)) {
      auto rs = Repo().OpenRecordset("SELECT * FROM [tblTable] WHERE [idSession] = " + std::to_string(id_),
                                     dao::RecordsetType::Dynaset);
      for (; !rs->EOF_(); rs->MoveNext()) {
        if (rs->Field("TableName").IsNull()) continue;
        const auto it = moved.find({rs->Field("idDatabase").AsInt(), rs->Field("TableName").AsText()});
        if (it == moved.end()) continue;
        rs->Edit();
        rs->SetField("NumberOfRowsMovedToXandor", dao::Value(it->second));
        rs->Update();
      }
      rs->Close();
      repository::MarkBuildFromEarlierScan(Repo(), id_);
    }
    record_->Edit();
    record_->SetField("IsScanned", true);
    record_->SetField("DDLGenned", false);
    record_->Update();
    tx.Commit();
    databaseCounter_ = counter;
    scanned_ = true;
    ddlGenned_ = false;
  } catch (...) {
    ErrorInfo e = CaptureError();
    // The rolled-back rows leave the log's sequence behind: bind again.
    log_->SessionID(id_);
    Fail(e, kLocation);
  }
}

void Session::GenerateDDLScripts() {
  static constexpr const char* kLocation = "Session.GenerateDDL";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  if (StubMode()) return;
  try {
    Transaction tx(Repo());
    if (target_ == ServerTarget::PostgreSQL) {
      static const ddlgen::PostgresRenderer postgres;
      ddlgen::GenDDL(Repo(), id_, *log_, postgres);
    } else {
      ddlgen::GenDDL(Repo(), id_, *log_);
    }
    WriteSessionFlag("DDLGenned", true);
    tx.Commit();
    ddlGenned_ = true;
  } catch (...) {
    ErrorInfo e = CaptureError();
    // The rolled-back rows leave the log's sequence behind: bind again.
    log_->SessionID(id_);
    Fail(e, kLocation);
  }
}

void Session::SaveDDLScripts(const std::string& SaveLocationPath) {
  static constexpr const char* kLocation = "Session.SaveDDLScripts";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  if (StubMode()) return;
  try {
    mover::MoverContext ctx{Repo(), id_, *log_, *workspace_, target_};
    mover::DoSaveDDLScripts(ctx, SaveLocationPath);
  } catch (...) {
    ErrorInfo e = CaptureError();
    if (Repo().InTransaction()) Repo().Rollback();
    Fail(e, kLocation);
  }
}

// The server keeps what it accepted, so a build runs outside a repository
// transaction: each command row records what was sent as it goes.
void Session::BuildSchemaOnServer(const std::string& Connect, const std::string& PrivAccount,
                                  const std::string& PrivPassword) {
  static constexpr const char* kLocation = "Session.BuildSchemaOnServer";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  if (StubMode()) return;
  try {
    mover::MoverContext ctx{Repo(), id_, *log_, *workspace_, target_};
    mover::DoBuildSchemaOnServer(ctx, Connect, PrivAccount, PrivPassword);
  } catch (...) {
    Fail(CaptureError(), kLocation);
  }
}

void Session::BuildSchemaAndMoveDataToServer(const std::string& Connect, const std::string& PrivAccount,
                                             const std::string& PrivPassword) {
  static constexpr const char* kLocation = "Session.MoveData";
  RequireOpen(kLocation);
  if (StubMode()) return;
  try {
    mover::MoverContext ctx{Repo(), id_, *log_, *workspace_, target_};
    mover::DoBuildSchemaAndMoveDataToServer(ctx, Connect, PrivAccount, PrivPassword);
  } catch (...) {
    Fail(CaptureError(), kLocation);
  }
}

std::optional<repository::BuildState> Session::LastBuild() const {
  static constexpr const char* kLocation = "Session.LastBuild";
  RequireOpen(kLocation);
  try {
    return repository::ReadBuildState(Repo(), id_);
  } catch (...) {
    Fail(CaptureError(), kLocation);
  }
}

void Session::DropSchemaOnServer(const std::string&, const std::string&) {
  static constexpr const char* kLocation = "Session.DropSchemaOnServer";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
}


}  // namespace dbshift
