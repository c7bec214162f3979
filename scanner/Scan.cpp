#include "scanner/Scan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/dao/JetErrors.h"
#include "platform/dao/access/SavedQueries.h"
#include "platform/errors/Error.h"
#include "platform/nls/Nls.h"
#include "platform/secret/Secret.h"
#include "repository/AccessQueries.h"
#include "scanner/ComplexNotes.h"
#include "repository/DatabaseCodePage.h"
#include "repository/ReferenceData.h"
#include "repository/CalculatedColumns.h"
#include "repository/Descriptions.h"
#include "scanner/NameSets.h"
#include "scanner/XandorNames.h"

namespace dbshift::scan {

using dao::Value;
namespace access = dao::access;

// ---- Small helpers ----------------------------------------------------------

std::string sGetTabelType(int32_t attributes) {
  if (attributes & access::dbSystemObject) return "SYSTEM TABLE";
  if (attributes & access::dbHiddenObject) return "HIDDEN TABLE";
  if (attributes & access::dbAttachedTable) return "ATTACHED";
  if (attributes & access::dbAttachedODBC) return "ODBC";
  return "LOCAL";
}

std::string sFieldTypeToText(int32_t type) {
  switch (type) {
    case access::dbBoolean: return "Boolean";
    case access::dbByte: return "Byte";
    case access::dbInteger: return "Integer";
    case access::dbLong: return "Long";
    case access::dbCurrency: return "Currency";
    case access::dbSingle: return "Single";
    case access::dbDouble: return "Double";
    case access::dbDate: return "Date";
    case access::dbText: return "Text";
    case access::dbLongBinary: return "LongBinary";
    case access::dbMemo: return "Memo";
    case access::dbDecimal: return "Decimal";
    case access::dbGUID: return "GUID";
    case access::dbBinary: return "Binary";
    case access::dbBigInt: return "BigInt";
    case access::dbDateTimeExtended: return "DateTimeExtended";
    default: return "<Unknown>";
  }
}

std::string sGetDBName(std::string_view connect) {
  return access::ConnectDatabase(std::string(connect));
}

std::string sGetDBType(std::string_view connect) { return access::ConnectSourceKind(std::string(connect)); }

bool IsScannedTable(const access::TableDef& def) { return access::IsUserTable(def) && def.Unreadable.empty(); }

namespace {
int32_t NextIdFrom(const access::CounterStats& stats) {
  constexpr const char* kLocation = "...Private->ScanHelp.lGetNextID";
  TraceScope trace(kLocation);
  constexpr int64_t kTop = std::numeric_limits<int32_t>::max();
  if (stats.Rows == 0 || !stats.Max) return 1;
  if (*stats.Max >= kTop) RaiseAppError(stats.Rows >= kTop ? 557 : 551, kLocation);
  return static_cast<int32_t>(*stats.Max + 1);
}
}  // namespace

int32_t lGetNextID(const std::string& column, const std::string& table,
                   access::AccessDatabase& db) {
  return NextIdFrom(db.CounterStatistics(table, column));
}

int16_t TableSpaceSizeMB(double bytes, double factor) {
  // nearbyint rounds halves to the even neighbour in the default mode.
  double mb = std::nearbyint(factor * (bytes / 1024.0 / 1024.0));
  mb = std::max(2.0, std::min(mb, double{std::numeric_limits<int16_t>::max()}));
  return static_cast<int16_t>(mb);
}

namespace {

// ---- Repository helpers -----------------------------------------------------

struct DatabaseRow {
  int32_t id = 0;
  std::string name;
  std::optional<std::string> user;
  std::optional<std::string> protectedPassword;
  bool isApplication = false;
  std::optional<int32_t> defaultTableSpace;
  std::optional<int32_t> defaultIndexSpace;
  std::string codePage;  // a Jet 3 file's, as the user gave it
};

[[noreturn]] void RaiseNoCurrentRecord(const char* source) {
  throw Error(dao::kJetNoCurrentRecord, source, "No current record.");
}

std::optional<std::string> OptionalText(const Value& v) {
  if (v.IsNull()) return std::nullopt;
  return v.AsText();
}

std::vector<DatabaseRow> ReadDatabaseRows(dao::Database& repo, const std::string& query,
                                          int32_t sessionId) {
  auto q = repo.OpenQueryDef(query);
  q->SetParameter("pSessionID", sessionId);
  auto rs = q->OpenRecordset(dao::RecordsetType::Snapshot);
  std::vector<DatabaseRow> rows;
  for (; !rs->EOF_(); rs->MoveNext()) {
    DatabaseRow r;
    r.id = static_cast<int32_t>(rs->Field("idDatabase").AsInt());
    r.name = rs->Field("DatabaseName").AsText();
    r.user = OptionalText(rs->Field("DatabaseUser"));
    r.protectedPassword = OptionalText(rs->Field("DatabasePassword"));
    r.isApplication = rs->Field("IsApplicationDatabase").AsBool();
    Value ts = rs->Field("DefaultTableSpace"), is = rs->Field("DefaultIndexSpace");
    if (!ts.IsNull()) r.defaultTableSpace = static_cast<int32_t>(ts.AsInt());
    if (!is.IsNull()) r.defaultIndexSpace = static_cast<int32_t>(is.AsInt());
    r.codePage = repository::ReadDatabaseCodePage(repo, sessionId, r.id);
    rows.push_back(std::move(r));
  }
  rs->Close();
  return rows;
}

std::unique_ptr<access::AccessDatabase> OpenAccess(access::AccessWorkspace& ws,
                                                   const DatabaseRow& row) {
  std::string user = row.user.value_or("");
  std::string password;
  // The password is kept protected in the repository; its clear form lives
  // only for the open call.
  if (row.protectedPassword && !row.protectedPassword->empty()) {
    try {
      password = secret::Unprotect(*row.protectedPassword);
    } catch (const Error& e) {
      // A new key would not help: the password must be given again.
      throw Error(MessageErrorNumber(590), std::string(kAppSourcePrefix) + ".DoScan",
                  NlsLoadString(590) + "\r\n\r\nThe password stored for the database '" + row.name +
                      "' cannot be decrypted (" + e.what() + "). Remove the database from the session and add it "
                      "again with its password.");
    }
  }
  return ws.OpenDatabase(row.name, /*exclusive=*/false, /*readOnly=*/true, user, password, row.codePage);
}

std::unique_ptr<dao::Recordset> OpenForAppend(dao::Database& repo, const std::string& table,
                                              int32_t sessionId) {
  // Only this session's rows: the scan starts from none, and reading the
  // whole table of every session to append would cost for nothing.
  return repo.OpenRecordset("SELECT * FROM [" + table + "] WHERE idSession = " +
                                std::to_string(sessionId),
                            dao::RecordsetType::Dynaset);
}


// One id counter: Inc, then read Sequence.
class clsSequence {
 public:
  int32_t Next() { return ++Sequence; }
  int32_t Sequence = 0;
};

// The session options copied into table, index and relationship rows.
struct SessionOptions {
  bool CnvRI, CnvTableStruct, CnvMoveData, CnvValidation, CnvDefault, CnvAddTimeStamp,
      SavePassword, CnvMakeUpdateable, RetainLocalCopy, SyncWithServer, CnvAttachToAccess,
      CnvIndex;
};

SessionOptions ReadOptions(dao::Recordset& s) {
  auto b = [&](const char* f) { return s.Field(f).AsBool(); };
  return {b("CnvRI"),           b("CnvTableStruct"),    b("CnvMoveData"),
          b("CnvValidation"),   b("CnvDefault"),        b("CnvAddTimeStamp"),
          b("SavePassword"),    b("CnvMakeUpdateable"), b("RetainLocalCopy"),
          b("SyncWithServer"),  b("CnvAttachToAccess"), b("CnvIndex")};
}

// The error-log text for a column whose type has no conversion.
std::string UnmappedTypeText(const std::string& table, const access::Field& f) {
  std::string type = sFieldTypeToText(f.Type);
  if (f.Type == access::dbAttachment) type = "Attachment or multi-valued field";
  return "Table '" + table + "', column '" + f.Name + "': the Access type " + type + " (type code " +
         std::to_string(f.Type) + ") has no data type conversion; the table is not converted.";
}

// The precision and scale that hold every stored value of a Decimal field:
// the most digits before the point and after it, within 38 digits (the
// places after the point give way first); (28, 0) without values.
std::pair<int32_t, int32_t> StoredDecimalShape(access::AccessDatabase& db, const std::string& table,
                                               const std::string& field) {
  constexpr int32_t kMostDigits = 38;
  auto rows = db.OpenRows(table);
  const int at = rows->FieldIndex(field);
  int32_t whole = 0, places = 0;
  bool any = false;
  while (rows->Next()) {
    if (rows->IsNull(at)) continue;
    std::string text = rows->Get(at).AsText();
    if (!text.empty() && text[0] == '-') text.erase(0, 1);
    const size_t point = text.find('.');
    std::string before = text.substr(0, point);
    before.erase(0, std::min(before.find_first_not_of('0'), before.size()));
    whole = std::max(whole, static_cast<int32_t>(before.size()));
    if (point != std::string::npos) places = std::max(places, static_cast<int32_t>(text.size() - point - 1));
    any = true;
  }
  if (!any) return {28, 0};
  whole = std::min(whole, kMostDigits);
  places = std::min(places, kMostDigits - whole);
  return {std::max(1, whole + places), places};
}

// The error-log text for a calculated column whose stored values cannot be read.
std::string UnreadableCalculationText(const std::string& table, const access::Field& f, const std::string& why) {
  return "Table '" + table + "', calculated column '" + f.Name + "' (" + f.Expression + "): " + why +
         "; the column is left out and the rest of the table is migrated. Add it on the server by hand.";
}

Value TextOrSpace(const std::string& s) { return s.empty() ? Value(" ") : Value(s); }
Value Optional(const std::optional<int32_t>& v) { return v ? Value(*v) : Value(); }

// First value of a one-column lookup; 3021 when it found nothing.
int32_t FirstId(dao::QueryDef& q, const char* field) {
  auto rs = q.OpenRecordset(dao::RecordsetType::Snapshot);
  if (rs->EOF_()) RaiseNoCurrentRecord(q.Name().empty() ? "Scan" : q.Name().c_str());
  int32_t id = static_cast<int32_t>(rs->Field(field).AsInt());
  rs->Close();
  return id;
}

struct SourceDatabase {
  int32_t id = 0;
  std::string name;
};

std::string FoldedBaseName(const std::string& path) {
  std::string base = path.substr(path.find_last_of("/\\") + 1);
  for (auto& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base;
}

// This session's database row that a link's back end `path` is: the one of
// that name (letter case ignored, as Jet compares), else, when no file is at
// `path` here, the first whose file name is the path's: a back end the user
// added from another folder.
std::optional<SourceDatabase> FindSourceDatabase(dao::Database& repo, int32_t sessionId, const std::string& path) {
  auto rs = repo.OpenRecordset("SELECT idDatabase, DatabaseName FROM tblDatabase WHERE idSession = " +
                                   std::to_string(sessionId) + " ORDER BY idDatabase",
                               dao::RecordsetType::Snapshot);
  std::vector<SourceDatabase> rows;
  for (; !rs->EOF_(); rs->MoveNext())
    rows.push_back({static_cast<int32_t>(rs->Field("idDatabase").AsInt()), rs->Field("DatabaseName").AsText()});
  rs->Close();
  auto folded = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& r : rows)
    if (folded(r.name) == folded(path)) return r;
  std::error_code ec;
  if (path.empty() || std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  for (const auto& r : rows)
    if (FoldedBaseName(r.name) == FoldedBaseName(path)) return r;
  return std::nullopt;
}

// Working state of one DoScan run.
class ScanRun {
 public:
  explicit ScanRun(ScanContext& ctx) : ctx_(ctx) {}

  void Run();

 private:
  access::AccessDatabase& Open(const DatabaseRow& row);
  int32_t CountScanTables(access::AccessDatabase& db);
  void ScanTables(access::AccessDatabase& db, const DatabaseRow& row);
  // Records the table under `serverName`; returns its id.
  int32_t AddLocalTable(const access::TableDef& def, access::AccessDatabase& db, const DatabaseRow& row,
                        const std::string& serverName, scanner::NameSet& indexNames);
  // The damaged definitions the Access layer left out of `db`, logged.
  void LogLeftOut(access::AccessDatabase& db, const DatabaseRow& row,
                  const std::map<std::string, int32_t>& tableIds);
  // The longest lengths of the Text, Memo and Long Binary fields, and the
  // statistics of the counter fields, by field position: one pass.
  std::vector<int32_t> GetMaxTextLengths(const access::TableDef& def, access::AccessDatabase& db,
                                         std::vector<access::CounterStats>& counters);
  void ScanRelations(access::AccessDatabase& db, const DatabaseRow& row);
  // A relationship with a table the scan did not record (a linked one).
  void LogUnrecordedRelation(access::AccessDatabase& db, const DatabaseRow& row, const access::Relation& rel,
                             const std::string& missing);
  // The failure `e` raised again naming what was being recorded.
  [[noreturn]] void RaiseInContext(const Error& e, const DatabaseRow& row, const std::string& what);
  void ScanAttachedTables(access::AccessDatabase& db, const DatabaseRow& row);
  void ScanQueries(access::AccessDatabase& db, const DatabaseRow& row);
  void AddAttachedTable(const access::TableDef& def, const DatabaseRow& row, const SourceDatabase& source);
  std::string LinkLeftOutText(const access::TableDef& def, const std::string& kind);
  std::string BackEndText(const std::string& stored, const std::vector<std::string>& tables,
                          access::AccessDatabase& db, const DatabaseRow& row);
  std::string TableSpaceName(std::optional<int32_t> id);
  int32_t ColumnId(int32_t tableId, const std::string& name);
  int32_t TableId(const std::string& databaseName, const std::string& tableName);
  void Status();

  ScanContext& ctx_;
  SessionOptions opts_{};
  scanner::DataConversions conversions_;
  scanner::clsRelationInfo relationNames_;
  // PostgreSQL keeps tables, indexes and constraints in one namespace per
  // schema, one schema per database: their names, by database id.
  std::map<int32_t, scanner::NameSet> schemaNames_;
  // What AddLocalTable is recording ("index 'X'"), for a failure's text.
  std::string object_;
  clsSequence tableIds_, columnIds_, indexIds_, indexColumnIds_, relationIds_, relationColumnIds_;
  int32_t total_ = 0;
  int32_t counter_ = 1;
  std::string title_;
  // Each database is read once per run; its design does not change meanwhile.
  std::map<int32_t, std::unique_ptr<access::AccessDatabase>> open_;
  std::unique_ptr<dao::QueryDef> columnLookup_, tableLookup_, databaseLookup_, tableSpaceLookup_;
  std::unique_ptr<dao::Recordset> tables_, columns_, indexes_, indexColumns_;
};

access::AccessDatabase& ScanRun::Open(const DatabaseRow& row) {
  auto& slot = open_[row.id];
  if (!slot) slot = OpenAccess(ctx_.workspace, row);
  return *slot;
}

void ScanRun::Status() { RStatus(total_, counter_); }

int32_t ScanRun::CountScanTables(access::AccessDatabase& db) {
  TraceScope trace("...Private->Scan.CountScanTables");
  int32_t n = 0;
  for (const auto& def : db.TableDefs())
    if (IsScannedTable(def)) ++n;
  return n;
}

void ScanRun::Run() {
  constexpr const char* kLocation = "DoScan";
  const std::string scanTitle = NlsLoadString(821);
  RStartStatus();
  try {
    RTitleStatus(scanTitle, "");
    RStatus(0, 0);

    auto clearCommands = ctx_.repo.OpenQueryDef("z-delete-tblCommand-pSessionID");
    clearCommands->SetParameter("pSessionID", ctx_.SessionID);
    clearCommands->Execute(dao::dbFailOnError);

    // The options ScanText and ScanMemo change nothing: every Text, Memo and
    // Long Binary column is measured.
    opts_ = ReadOptions(ctx_.session);
    // Sessions made before a type was added get its default row first.
    repository::AddMissingConversions(ctx_.repo, ctx_.SessionID, ctx_.target);
    conversions_ = scanner::LoadDataConversionsForSession(ctx_.repo, ctx_.SessionID);

    const auto databases = ReadDatabaseRows(ctx_.repo, "tblDatabase-*ID", ctx_.SessionID);
    if (databases.empty()) RaiseAppError(549, kLocation);
    const auto applications =
        ReadDatabaseRows(ctx_.repo, "tblDatabase-*Application", ctx_.SessionID);

    columnLookup_ = ctx_.repo.OpenQueryDef("z-tblColumn-TableID+ColumnName");
    tableLookup_ = ctx_.repo.OpenQueryDef("z-tblTable-SessionID+DBName+TableName");
    databaseLookup_ = ctx_.repo.OpenQueryDef("z-tblDatabase-SessionID+DatabaseName");
    tableSpaceLookup_ = ctx_.repo.CreateQueryDef(
        "", "Parameters pTableSpaceID LONG, pSessionID LONG; Select Name from tblTablespace "
            "where ([idTablespace] = [pTableSpaceID]) AND [idSession] = [pSessionID]");

    int64_t total = 0;
    for (const auto& row : databases) {
      auto& db = Open(row);
      total += CountScanTables(db);
      TraceScope trace("...Private->Scan.CountScanRelations");
      total += static_cast<int64_t>(db.Relations().size());
    }
    for (const auto& row : applications) {
      TraceScope trace("...Private->Scan.CountScanAttachedTables");
      total += static_cast<int64_t>(Open(row).TableDefs().size());
    }
    total_ = static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
    counter_ = 1;

    // The phase names the database it reads, so a long scan shows where it is.
    auto phase = [](int message, const DatabaseRow& row) {
      const size_t cut = row.name.find_last_of("/\\");
      return (cut == std::string::npos ? row.name : row.name.substr(cut + 1)) + ": " + NlsLoadString(message);
    };
    for (const auto& row : databases) {
      RTitleStatus(scanTitle, phase(651, row));
      ScanTables(Open(row), row);
    }

    for (const auto& row : databases) {
      RTitleStatus(scanTitle, phase(650, row));
      ScanRelations(Open(row), row);
    }

    // Saved queries are kept for PostgreSQL sessions only.
    if (ctx_.target == ServerTarget::PostgreSQL) {
      for (const auto& row : databases) ScanQueries(Open(row), row);
    }

    for (const auto& row : applications) {
      auto& db = Open(row);
      RTitleStatus(scanTitle, phase(649, row));
      ScanAttachedTables(db, row);
    }

    RStatus(0, 0);
    RStopStatus();
  } catch (...) {
    // The first failure is what the caller must see; a callback that fails
    // to stop now must not replace it.
    try {
      RStopStatus();
    } catch (...) {
    }
    throw;
  }
}

void ScanRun::ScanTables(access::AccessDatabase& db, const DatabaseRow& row) {
  constexpr const char* kLocation = "Scan.ScanTables";
  TraceScope trace(kLocation);
  scanner::clsTableInfo tableNames;
  scanner::clsIndexInfo indexNames;
  const bool postgres = ctx_.target == ServerTarget::PostgreSQL;
  scanner::NameSet& tableSet = postgres ? schemaNames_[row.id] : tableNames;
  scanner::NameSet& indexSet = postgres ? schemaNames_[row.id] : indexNames;
  // Every table takes its name before any index does, so that a table keeps
  // its name where an index of another table is called like it.
  std::vector<std::string> serverNames;
  for (const auto& def : db.TableDefs()) {
    if (!IsScannedTable(def)) continue;
    try {
      serverNames.push_back(scanner::sGetUniqueXandorName(def.Name, tableSet, "AddLocalTable", ctx_.target));
    } catch (const Error& e) {
      RaiseInContext(e, row, "table '" + def.Name + "'");
    }
  }
  tables_ = OpenForAppend(ctx_.repo, "tblTable", ctx_.SessionID);
  columns_ = OpenForAppend(ctx_.repo, "tblColumn", ctx_.SessionID);
  indexes_ = OpenForAppend(ctx_.repo, "tblIndex", ctx_.SessionID);
  indexColumns_ = OpenForAppend(ctx_.repo, "tblIndexColumn", ctx_.SessionID);
  std::map<std::string, int32_t> tableIds;  // NameKey of the Access name -> id
  size_t next = 0;
  for (const auto& def : db.TableDefs()) {
    if (RCancelServer()) RaiseAppError(818, kLocation);
    if (IsScannedTable(def)) {
      object_.clear();
      try {
        tableIds[scanner::NameKey(def.Name)] = AddLocalTable(def, db, row, serverNames[next++], indexSet);
      } catch (const Error& e) {
        RaiseInContext(e, row, (object_.empty() ? std::string() : object_ + " of ") + "table '" + def.Name + "'");
      }
      Status();
      ++counter_;
    } else if (!def.Unreadable.empty()) {
      ctx_.log.Error("Scan", "The hidden table '" + def.Name + "' is left out: its definition cannot be read (" +
                                 def.Unreadable + ").",
                     row.id);
    } else if ((def.Attributes & access::dbHiddenObject) && def.Name.starts_with("~") &&
               !(def.Attributes & (access::dbSystemObject | access::dbAttachedTable | access::dbAttachedODBC))) {
      ctx_.log.Error(kNoteSubSystem,
                     "The hidden table '" + def.Name + "' is left out: Access keeps a deleted table under such a "
                     "name until the file is compacted.",
                     row.id);
    }
  }
  LogLeftOut(db, row, tableIds);
  tables_.reset();
  columns_.reset();
  indexes_.reset();
  indexColumns_.reset();
}

void ScanRun::LogLeftOut(access::AccessDatabase& db, const DatabaseRow& row,
                         const std::map<std::string, int32_t>& tableIds) {
  for (const access::LeftOutDefinition& d : db.LeftOut()) {
    auto it = tableIds.find(scanner::NameKey(d.Table));
    const std::optional<int32_t> table = d.Kind != "table" && it != tableIds.end() ? std::optional(it->second)
                                                                                 : std::nullopt;
    const std::string effect = d.Kind == "table"          ? "the table is not moved"
                               : d.Kind == "relationship" ? "no foreign key is made for it"
                                                          : "the table moves without it";
    ctx_.log.Error("Scan",
                   "'" + row.name + "': the definition of " + d.Describe() + " is damaged: it is left out, and " +
                       effect + ". Compact and repair the file in Access and scan again, or make it on the "
                       "server by hand.",
                   row.id, table);
  }
}

[[noreturn]] void ScanRun::RaiseInContext(const Error& e, const DatabaseRow& row, const std::string& what) {
  // A cancel is no fault of an object; the Access layer names its file and table itself.
  if (e.number() == MessageErrorNumber(818) || e.info().Source == access::kAccessErrorSource) throw e;
  throw Error(e.number(), kScanObjectErrorSource,
              e.info().Description + "\r\nThis happened while recording " + what + " of the database '" +
                  row.name + "'.");
}

std::string ScanRun::TableSpaceName(std::optional<int32_t> id) {
  // A database row without tablespace rows finds nothing here (3021).
  tableSpaceLookup_->SetParameter("pTableSpaceID", id ? Value(*id) : Value());
  tableSpaceLookup_->SetParameter("pSessionID", ctx_.SessionID);
  auto rs = tableSpaceLookup_->OpenRecordset(dao::RecordsetType::Snapshot);
  if (rs->EOF_()) RaiseNoCurrentRecord("AddLocalTable");
  std::string name = rs->Field("Name").AsText();
  rs->Close();
  return name;
}

int32_t ScanRun::ColumnId(int32_t tableId, const std::string& name) {
  columnLookup_->SetParameter("pSessionID", ctx_.SessionID);
  columnLookup_->SetParameter("pTableID", tableId);
  columnLookup_->SetParameter("pColumnName", name);
  return FirstId(*columnLookup_, "idColumn");
}

int32_t ScanRun::TableId(const std::string& databaseName, const std::string& tableName) {
  tableLookup_->SetParameter("pSessionID", ctx_.SessionID);
  tableLookup_->SetParameter("pDBName", databaseName);
  tableLookup_->SetParameter("pTableName", tableName);
  return FirstId(*tableLookup_, "idTable");
}

std::vector<int32_t> ScanRun::GetMaxTextLengths(const access::TableDef& def, access::AccessDatabase& db,
                                                std::vector<access::CounterStats>& counters) {
  TraceScope trace("...Private->Scan.GetMaxTextLengths");
  std::vector<int32_t> longest(def.Fields.size(), 0);
  counters.assign(def.Fields.size(), {});
  std::vector<std::string> names, counterNames;
  std::vector<size_t> positions, counterPositions;
  for (size_t k = 0; k < def.Fields.size(); ++k) {
    std::string desc = sFieldTypeToText(def.Fields[k].Type);
    if (!def.Fields[k].Readable) continue;  // a calculated column left out
    if (desc == "LongBinary" || desc == "Memo" || desc == "Text") {
      names.push_back(def.Fields[k].Name);
      positions.push_back(k);
    }
    if (def.Fields[k].Attributes & access::dbAutoIncrField) {
      counterNames.push_back(def.Fields[k].Name);
      counterPositions.push_back(k);
    }
  }
  if (names.empty() && counterNames.empty()) return longest;
  // One pass over the table for all its measured fields and its counters.
  const auto found = db.MeasureTable(def.Name, names, counterNames);
  for (size_t i = 0; i < positions.size() && i < found.Longest.size(); ++i)
    longest[positions[i]] = static_cast<int32_t>(
        std::min<int64_t>(found.Longest[i], std::numeric_limits<int32_t>::max()));
  for (size_t i = 0; i < counterPositions.size() && i < found.Counters.size(); ++i)
    counters[counterPositions[i]] = found.Counters[i];
  return longest;
}

// Every stored value of the table's calculated columns read once: a column
// with a value that cannot be read is marked unreadable (with why) and left
// out alone, so that no such value is ever sent and the table still moves.
access::TableDef WithCalculationsChecked(const access::TableDef& given, access::AccessDatabase& db,
                                         std::map<std::string, std::string>& why) {
  access::TableDef def = given;
  std::vector<size_t> calculated;
  for (size_t k = 0; k < def.Fields.size(); ++k) {
    access::Field& f = def.Fields[k];
    if (!f.Calculated) continue;
    if (!f.Readable) {
      why[f.Name] = f.Expression.empty()
                        ? "its Expression and ResultType properties cannot be read"
                        : "its stored values are of a result type (code " + std::to_string(f.Type) +
                              ") that cannot be read";
      continue;
    }
    calculated.push_back(k);
  }
  if (calculated.empty()) return def;
  auto rows = db.OpenRows(def.Name);
  std::vector<int> at;
  for (size_t k : calculated) at.push_back(rows->FieldIndex(def.Fields[k].Name));
  int64_t row = 0;
  while (rows->Next()) {
    ++row;
    for (size_t i = 0; i < calculated.size(); ++i) {
      access::Field& f = def.Fields[calculated[i]];
      if (!f.Readable) continue;
      try {
        rows->Get(at[i]);
        rows->TextLength(at[i]);
      } catch (const Error& e) {
        f.Readable = false;
        why[f.Name] = "the stored value of row " + std::to_string(row) + " cannot be read (" + e.what() + ")";
      }
    }
  }
  return def;
}

int32_t ScanRun::AddLocalTable(const access::TableDef& given, access::AccessDatabase& db, const DatabaseRow& row,
                               const std::string& serverName, scanner::NameSet& indexNames) {
  constexpr const char* kLocation = "AddLocalTable";
  TraceScope trace(kLocation);
  std::map<std::string, std::string> unreadable;  // calculated column -> why
  const access::TableDef def = WithCalculationsChecked(given, db, unreadable);
  const int32_t tableId = tableIds_.Next();
  const std::string dataSpace = TableSpaceName(row.defaultTableSpace);
  const std::string indexSpace = TableSpaceName(row.defaultIndexSpace);

  // The table row is saved last, after its columns and indexes, so that the
  // conversion flags can still be switched off by the LONG column rule.
  bool cnvTableStruct = opts_.CnvTableStruct, cnvMoveData = opts_.CnvMoveData,
       cnvRI = opts_.CnvRI, cnvValidation = opts_.CnvValidation,
       attachBack = opts_.CnvAttachToAccess;
  // A table made of a complex column has nothing in Access to link back.
  if (def.Complex != access::ComplexKind::None) attachBack = false;

  scanner::clsColumnInfo columnNames;
  std::vector<access::CounterStats> counterStats;
  const std::vector<int32_t> longest = GetMaxTextLengths(def, db, counterStats);
  int longColumns = 0;
  std::vector<std::pair<int32_t, std::string>> descriptions;

  for (size_t k = 0; k < def.Fields.size(); ++k) {
    const access::Field& f = def.Fields[k];
    object_ = "column '" + f.Name + "'";
    const int32_t columnId = columnIds_.Next();
    descriptions.emplace_back(columnId, f.Description);
    const std::string columnName = scanner::sGetUniqueXandorName(f.Name, columnNames, kLocation, ctx_.target);
    const std::string desc = sFieldTypeToText(f.Type);
    const bool counter = (f.Attributes & access::dbAutoIncrField) != 0;
    const bool measured = desc == "Text" || desc == "Memo" || desc == "LongBinary";

    dao::Recordset& c = *columns_;
    c.AddNew();
    c.SetField("idColumn", columnId);
    c.SetField("idTable", tableId);
    c.SetField("idSession", ctx_.SessionID);
    c.SetField("ColumnName", f.Name);
    c.SetField("ColumnType", f.Type);
    c.SetField("ColumnTypeDesc", desc);
    c.SetField("ColumnAutoIncr", counter);
    c.SetField("NextCounterValue", counter ? Value(NextIdFrom(counterStats[k])) : Value());
    c.SetField("MaxLengthSource", measured ? Value(longest[k]) : Value());
    c.SetField("AvgLengthSource", measured ? Value(0) : Value());
    c.SetField("ColumnTextSize", f.Size);
    c.SetField("AllowZeroLength", f.AllowZeroLength);
    c.SetField("DefaultValue", TextOrSpace(f.DefaultValue));
    c.SetField("ColumnCollatingOrder", f.CollatingOrder);
    c.SetField("ColumnOrdinalPosition", f.OrdinalPosition);
    c.SetField("ColumnRequired", f.Required);
    c.SetField("ValidationRule", TextOrSpace(f.ValidationRule));
    c.SetField("ValidationText", TextOrSpace(f.ValidationText));
    c.SetField("XandorColumnName", columnName);
    // A type without a conversion (multi-valued, attachment, unknown) keeps
    // its table from being converted; the scan goes on.
    // A calculated column whose values cannot be read is left out alone.
    const bool leftOut = f.Calculated && !f.Readable;
    const bool mapped = leftOut || scanner::HasDataConversion(conversions_, desc);
    if (mapped && !leftOut) {
      int32_t precision = f.Precision, scale = f.Scale;
      // A calculated Decimal declares no precision; PostgreSQL's numeric
      // needs none, Xandor's NUMBER takes the widest of the stored values.
      if (f.Calculated && f.Type == access::dbDecimal && ctx_.target != ServerTarget::PostgreSQL)
        std::tie(precision, scale) = StoredDecimalShape(db, def.Name, f.Name);
      const scanner::XandorDataTypeInfo type = scanner::SetXandorDataTypeInfo(
          conversions_, desc, measured ? longest[k] : 0, f.Size, precision, scale);
      c.SetField("XandorDataType", type.XandorType);
      c.SetField("XandorDeclaredLength", Optional(type.Length));
      c.SetField("XandorDeclaredPrecision", Optional(type.Precision));
      c.SetField("XandorDeclaredScale", Optional(type.Scale));
      if (type.XandorType == "LONG" || type.XandorType == "LONG RAW") ++longColumns;
    }
    c.Update();

    if (!mapped) {
      cnvTableStruct = cnvMoveData = cnvRI = cnvValidation = attachBack = false;
      ctx_.log.Error("Scan", UnmappedTypeText(def.Name, f), row.id, tableId, columnId);
    }
    if (f.Calculated) {
      repository::WriteCalculatedColumn(ctx_.repo, ctx_.SessionID, {columnId, f.Expression, f.Readable, ""});
      if (leftOut)
        ctx_.log.Error("Scan", UnreadableCalculationText(def.Name, f, unreadable[f.Name]), row.id, tableId, columnId);
    }

    // A server table holds one LONG or LONG RAW column at most.
    if (longColumns >= 2) {
      cnvTableStruct = cnvMoveData = cnvRI = cnvValidation = attachBack = false;
      ctx_.log.Error("Scan", NlsLoadString(820), row.id, tableId, columnId);
    }
  }

  for (const access::Index& index : def.Indexes) {
    object_ = "index '" + index.Name + "'";
    const int32_t indexId = indexIds_.Next();
    const std::string base =
        scanner::sGetIndexNameBase(def.Name, index.Name, index.Primary, index.Foreign, index.Unique);
    const std::string indexName = scanner::sGetUniqueXandorName(base, indexNames, kLocation, ctx_.target);
    dao::Recordset& i = *indexes_;
    i.AddNew();
    i.SetField("idIndex", indexId);
    i.SetField("idTable", tableId);
    i.SetField("idSession", ctx_.SessionID);
    i.SetField("idDatabase", row.id);
    i.SetField("IndexSpace", indexSpace);
    i.SetField("CnvIndex", opts_.CnvIndex);
    i.SetField("IndexName", index.Name);
    i.SetField("IsPrimary", index.Primary);
    i.SetField("IsUnique", index.Unique);
    i.SetField("IsForeign", index.Foreign);
    i.SetField("IgnoreNulls", index.IgnoreNulls);
    i.SetField("IsRequired", index.Required);
    i.SetField("XandorIndexName", indexName);
    i.Update();
    for (size_t p = 0; p < index.Fields.size(); ++p) {
      const int32_t indexColumnId = indexColumnIds_.Next();
      const int32_t columnId = ColumnId(tableId, index.Fields[p].Name);
      dao::Recordset& ic = *indexColumns_;
      ic.AddNew();
      ic.SetField("idSession", ctx_.SessionID);
      ic.SetField("idIndexColumn", indexColumnId);
      ic.SetField("idIndex", indexId);
      ic.SetField("idColumn", columnId);
      ic.SetField("FieldOrder", static_cast<int32_t>(p + 1));
      ic.Update();
    }
  }

  object_.clear();
  dao::Recordset& t = *tables_;
  t.AddNew();
  t.SetField("idTable", tableId);
  t.SetField("idDatabase", row.id);
  t.SetField("idSession", ctx_.SessionID);
  t.SetField("TableName", def.Name);
  t.SetField("CnvRI", cnvRI);
  t.SetField("CnvTableStruct", cnvTableStruct);
  t.SetField("CnvMoveData", cnvMoveData);
  t.SetField("CnvValidation", cnvValidation);
  t.SetField("CnvDefault", opts_.CnvDefault);
  t.SetField("CnvAddTimeStamp", opts_.CnvAddTimeStamp);
  t.SetField("SavePassword", opts_.SavePassword);
  t.SetField("CnvMakeUpdateable", opts_.CnvMakeUpdateable);
  t.SetField("RetainLocalCopy", opts_.RetainLocalCopy);
  t.SetField("SyncWithServer", opts_.SyncWithServer);
  t.SetField("AttachTableBackToAccess", attachBack);
  t.SetField("NumberOfRowsMovedToXandor", 0);
  t.SetField("TableSpace", dataSpace);
  t.SetField("XandorTableName", serverName);
  const bool hasRule = !def.ValidationRule.empty();
  t.SetField("ValidationRule", hasRule ? def.ValidationRule : std::string());
  t.SetField("XandorConstraintRule", hasRule ? def.ValidationRule : std::string());
  t.SetField("XandorConstraintMessage", hasRule ? def.ValidationText : std::string());
  t.SetField("XandorConstraintName", serverName);
  t.SetField("ValidationText", def.ValidationText);
  t.SetField("CachingTable", false);
  t.SetField("NumberOfRows", static_cast<int64_t>(def.RecordCount));
  t.Update();
  repository::WriteDescriptions(ctx_.repo, ctx_.SessionID, tableId, def.Description, descriptions);

  for (const access::ComplexColumn& column : def.ComplexColumns) {
    const access::TableDef* child = nullptr;
    for (const auto& other : db.TableDefs())
      if (!column.Table.empty() && other.Name == column.Table) child = &other;
    const scanner::ComplexNote note = scanner::ComplexColumnNote(def, column, child);
    ctx_.log.Error(note.problem ? "Scan" : kNoteSubSystem, note.text, row.id, tableId);
  }
  return tableId;
}

void ScanRun::ScanRelations(access::AccessDatabase& db, const DatabaseRow& row) {
  constexpr const char* kLocation = "ScanRelations";
  TraceScope trace(kLocation);
  auto relations = OpenForAppend(ctx_.repo, "tblRelation", ctx_.SessionID);
  auto relationColumns = OpenForAppend(ctx_.repo, "tblRelationColumn", ctx_.SessionID);
  // PostgreSQL keeps a foreign key's name in the schema of its database's
  // user, with its tables and indexes: a file's names do not depend on the
  // other files of its session.
  scanner::NameSet& names =
      ctx_.target == ServerTarget::PostgreSQL ? schemaNames_[row.id] : static_cast<scanner::NameSet&>(relationNames_);
  for (const access::Relation& rel : db.Relations()) {
    Status();
    if (RCancelServer()) RaiseAppError(818, kLocation);
    if (!(rel.Attributes & access::dbRelationInherited)) {
      try {
        int32_t parentId = 0, childId = 0;
        std::string missing;
        // A table without a row here is a linked one: the relationship is
        // named in the log and the others are still recorded.
        for (const auto& [name, id] : {std::pair{&rel.Table, &parentId}, std::pair{&rel.ForeignTable, &childId}}) {
          if (!missing.empty()) break;
          try {
            *id = TableId(db.Name(), *name);
          } catch (const Error& e) {
            if (e.number() != dao::kJetNoCurrentRecord) throw;
            missing = *name;
          }
        }
        if (!missing.empty()) {
          LogUnrecordedRelation(db, row, rel, missing);
          ++counter_;
          continue;
        }
        const int32_t relationId = relationIds_.Next();
        const std::string name = scanner::sGetUniqueXandorName(rel.Name, names, kLocation, ctx_.target);
        const bool enforced = (rel.Attributes & access::dbRelationDontEnforce) == 0;
        dao::Recordset& r = *relations;
        r.AddNew();
        r.SetField("idRelation", relationId);
        r.SetField("idSession", ctx_.SessionID);
        r.SetField("RelationName", rel.Name);
        r.SetField("XandorRelationName", name);
        r.SetField("CnvRelation", opts_.CnvRI);
        r.SetField("ParentTableID", parentId);
        r.SetField("ChildTableID", childId);
        r.SetField("IsUnique", (rel.Attributes & access::dbRelationUnique) != 0);
        r.SetField("IsEnforced", enforced);
        r.SetField("IsInherited", (rel.Attributes & access::dbRelationInherited) != 0);
        r.SetField("IsUpdateCascade", (rel.Attributes & access::dbRelationUpdateCascade) != 0);
        r.SetField("IsDeleteCascade", (rel.Attributes & access::dbRelationDeleteCascade) != 0);
        r.SetField("idOwner", 0);
        r.Update();
        std::string childColumns, parentColumns;
        std::optional<int32_t> firstChildColumn;
        for (const access::Field& f : rel.Fields) {
          const int32_t relationColumnId = relationColumnIds_.Next();
          const int32_t parentColumn = ColumnId(parentId, f.Name);
          const int32_t childColumn = ColumnId(childId, f.ForeignName);
          if (!firstChildColumn) firstChildColumn = childColumn;
          childColumns += (childColumns.empty() ? "" : ", ") + f.ForeignName;
          parentColumns += (parentColumns.empty() ? "" : ", ") + f.Name;
          dao::Recordset& rc = *relationColumns;
          rc.AddNew();
          rc.SetField("idSession", ctx_.SessionID);
          rc.SetField("idRelationColumn", relationColumnId);
          rc.SetField("idRelation", relationId);
          rc.SetField("idParentColumn", parentColumn);
          rc.SetField("idChildColumn", childColumn);
          rc.Update();
        }
        if (!enforced) {
          // Access does not check it, so the server must not refuse rows for it.
          ctx_.log.Error(kNoteSubSystem,
                         "'" + row.name + "': relationship '" + rel.Name + "' from " + rel.ForeignTable + " (" +
                             childColumns + ") to " + rel.Table + " (" + parentColumns +
                             ") does not enforce referential integrity in Access: it is kept in the session and "
                             "made no foreign key" +
                             (ctx_.target == ServerTarget::PostgreSQL
                                  ? "; the comment of each of its columns in " + rel.ForeignTable +
                                        " names the column it refers to."
                                  : "."),
                         row.id, childId, firstChildColumn);
        }
      } catch (const Error& e) {
        RaiseInContext(e, row, "relationship '" + rel.Name + "'");
      }
    }
    ++counter_;
  }
}

void ScanRun::LogUnrecordedRelation(access::AccessDatabase& db, const DatabaseRow& row, const access::Relation& rel,
                                    const std::string& missing) {
  std::string kind = "not a table the scan records";
  for (const access::TableDef& def : db.TableDefs()) {
    if (scanner::NameKey(def.Name) != scanner::NameKey(missing)) continue;
    const std::string type = sGetTabelType(def.Attributes);
    if (type == "ATTACHED") {
      const std::string found = sGetDBName(def.Connect);
      const std::string stored = def.StoredDatabase.empty() ? found : def.StoredDatabase;
      kind = "a table linked from '" + stored + "'" +
             (!found.empty() && found != stored ? " (here '" + found + "')" : std::string());
    }
    else if (type == "ODBC")
      kind = "a table linked over ODBC";
    else if (type == "HIDDEN TABLE")
      kind = "a hidden table";
    else if (type == "SYSTEM TABLE")
      kind = "a system table";
    break;
  }
  const bool enforced = (rel.Attributes & access::dbRelationDontEnforce) == 0;
  int32_t local = 0;
  const std::string& other = scanner::NameKey(missing) == scanner::NameKey(rel.Table) ? rel.ForeignTable : rel.Table;
  try {
    local = TableId(db.Name(), other);
  } catch (const Error& e) {
    if (e.number() != dao::kJetNoCurrentRecord) throw;
  }
  ctx_.log.Error(enforced ? "Scan" : kNoteSubSystem,
                 "'" + row.name + "': relationship '" + rel.Name + "' from " + rel.ForeignTable + " to " + rel.Table +
                     " is not recorded: " + missing + " is " + kind + ", so no foreign key can be made for it" +
                     (enforced ? ". Make the foreign key on the server by hand where both tables arrive in one schema."
                               : " (Access does not enforce it either)."),
                 row.id, local > 0 ? std::optional<int32_t>(local) : std::nullopt);
}

void ScanRun::ScanQueries(access::AccessDatabase& db, const DatabaseRow& row) {
  constexpr const char* kLocation = "...Private->Scan.ScanQueries";
  TraceScope trace(kLocation);
  if (RCancelServer()) RaiseAppError(818, kLocation);
  std::vector<access::SavedQuery> queries;
  try {
    if (!access::HasQueryCatalogue(db)) {
      ctx_.log.Error(kNoteSubSystem,
                     "'" + row.name + "' has no MSysQueries table: it is scanned without saved queries.", row.id);
    }
    queries = access::ReadSavedQueries(db);
    for (auto& q : queries) {
      try {
        if (ctx_.readPivotHeadings) ctx_.readPivotHeadings(db, q);
      } catch (const Error& e) {
        q.PivotHeadings.clear();
        q.PivotHeadingsNot = std::string("its headings could not be read from the data (") + e.what() + ")";
      }
    }
  } catch (const Error& e) {
    // The tables were read: a query catalogue that cannot be read costs the
    // queries alone, not the scan.
    ctx_.log.Error(kNoteSubSystem,
                   "The saved queries of '" + row.name + "' cannot be read (" + e.what() +
                       "); the database is scanned without them.",
                   row.id);
  }
  repository::WriteAccessQueries(ctx_.repo, ctx_.SessionID, row.id, queries);
}

void ScanRun::ScanAttachedTables(access::AccessDatabase& db, const DatabaseRow& row) {
  constexpr const char* kLocation = "...Private->Scan.ScanAttachedTables";
  TraceScope trace(kLocation);
  // The links of each Access back end that cannot be used, named together.
  std::map<std::string, std::vector<std::string>> unusable;
  for (const access::TableDef& def : db.TableDefs()) {
    Status();
    if (RCancelServer()) RaiseAppError(818, kLocation);
    ++counter_;
    if (def.Attributes & access::dbSystemObject) continue;
    if (!(def.Attributes & (access::dbAttachedTable | access::dbAttachedODBC))) continue;
    const std::string kind = sGetDBType(def.Connect);
    if (kind != "Access" || !(def.Attributes & access::dbAttachedTable)) {
      ctx_.log.Error(kNoteSubSystem, LinkLeftOutText(def, kind), row.id);
      continue;
    }
    const auto source = FindSourceDatabase(ctx_.repo, ctx_.SessionID, sGetDBName(def.Connect));
    if (!source) {
      unusable[def.StoredDatabase.empty() ? sGetDBName(def.Connect) : def.StoredDatabase].push_back(def.Name);
      continue;
    }
    try {
      AddAttachedTable(def, row, *source);
    } catch (const Error& e) {
      RaiseInContext(e, row, "the linked table '" + def.Name + "'");
    }
  }
  for (const auto& [stored, tables] : unusable) {
    ctx_.log.Error(kLinkSubSystem, BackEndText(stored, tables, db, row), row.id);
  }
}

std::string ScanRun::LinkLeftOutText(const access::TableDef& def, const std::string& kind) {
  std::string source;
  if (kind == "ODBC") {
    source = "connect '" + access::MaskConnectSecrets(def.Connect) + "'";
  } else {
    // Jet's source type and options: what precedes "DATABASE=" and the path.
    std::string folded = def.Connect;
    for (auto& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string options = def.Connect.substr(0, std::min(folded.find("database="), def.Connect.size()));
    source = "path '" + (def.StoredDatabase.empty() ? sGetDBName(def.Connect) : def.StoredDatabase) + "'";
    if (!options.empty() && options != ";") source += ", connect '" + access::MaskConnectSecrets(options) + "'";
  }
  if (!def.SourceTableName.empty()) source += ", source table '" + def.SourceTableName + "'";
  static const std::map<std::string, std::string> kWhat = {
      {"ODBC", "an ODBC data source"}, {"Excel", "an Excel workbook"}, {"Text", "a text file"},
      {"HTML", "an HTML table"},       {"dBASE", "a dBASE file"},      {"Paradox", "a Paradox table"},
      {"Lotus", "a Lotus worksheet"},  {"FoxPro", "a FoxPro table"},   {"SharePoint", "a SharePoint list"}};
  const auto what = kWhat.find(kind);
  return std::string(kLinkNotePrefix) + def.Name + std::string(kLinkNoteInfix) + ": it links to " +
         (what == kWhat.end() ? "a source of type '" + kind + "'" : what->second) + ", not to an Access database (" +
         source + "); only the tables of Access databases are migrated." + std::string(kToDo) +
         "Nothing, if its data is to stay where it is; to migrate its rows, import the table into Access (into the "
         "front end or its back end) and run again.";
}

std::string ScanRun::BackEndText(const std::string& stored, const std::vector<std::string>& tables,
                                 access::AccessDatabase& db, const DatabaseRow& row) {
  std::string names;
  for (const auto& t : tables) names += (names.empty() ? "'" : ", '") + t + "'";
  const std::string links = tables.size() == 1 ? "the linked table " + names : "the linked tables " + names;
  const std::string resolved = access::ResolveAttachedPath(stored, db.Name());
  std::string why;
  int32_t number = 0;
  try {
    ctx_.workspace.OpenDatabase(resolved.empty() ? stored : resolved, /*exclusive=*/false, /*readOnly=*/true);
  } catch (const Error& e) {
    number = e.number();
    why = e.what();
  }
  const bool missing = number == dao::kJetInvalidPath || number == dao::kJetFileNotFound;
  std::string text = "The Access back end '" + stored + "' of " + links + " of '" + row.name + "' ";
  if (missing)
    text += "is not on this machine, neither at that path nor beside the front end: ";
  else if (number != 0)
    text += "cannot be read (" + why + "): ";
  else
    text += "is not in the session: ";
  text += (tables.size() == 1 ? "the table is" : "these tables are") + std::string(" left out.") + std::string(kToDo);
  if (number != 0 && !missing)
    return text + "Make the back end readable (close what holds it, or compact and repair it in Access), or put "
                  "a readable copy beside the front end, and run again.";
  return text + "Put the back end beside the front end, or give it to the same 'dbshift migrate' run, or add it "
                "to the session with 'dbshift session add-database', and run again.";
}

void ScanRun::AddAttachedTable(const access::TableDef& def, const DatabaseRow& row, const SourceDatabase& source) {
  TraceScope trace("...Private->Scan.AddAttachedTable");
  int32_t sourceTable = 0;
  try {
    sourceTable = TableId(source.name, def.SourceTableName);
  } catch (const Error& e) {
    if (e.number() != dao::kJetNoCurrentRecord) throw;
    ctx_.log.Error(kLinkSubSystem,
                   "The linked table '" + def.Name + "' of '" + row.name + "' is left out: its source table '" +
                       def.SourceTableName + "' is not in the Access back end '" + source.name + "'." +
                       std::string(kToDo) + "Link the table again in Access, or migrate the back end on its own.",
                   row.id);
    return;
  }
  auto attachments = OpenForAppend(ctx_.repo, "tblTableAttachment", ctx_.SessionID);
  attachments->AddNew();
  attachments->SetField("idSession", ctx_.SessionID);
  attachments->SetField("idSourceDB", source.id);
  attachments->SetField("idClientDB", row.id);
  attachments->SetField("idSourceTable", sourceTable);
  attachments->SetField("AttachmentName", def.Name);
  attachments->Update();
}

// Tablespace ids are handed out for the whole run of the program.
int32_t g_tableSpaceSequence = 0;

std::string SessionName(ScanContext& ctx) { return ctx.session.Field("SessionName").AsText(); }

}  // namespace

std::string NewDatabaseUser(ScanContext& ctx, const std::string& path) {
  scanner::NameSeedScope seed(SessionName(ctx));
  auto rs = ctx.repo.OpenRecordset(
      "SELECT XandorUser FROM tblDatabase WHERE idSession = " + std::to_string(ctx.SessionID),
      dao::RecordsetType::Snapshot);
  scanner::clsTableInfo taken;
  for (; !rs->EOF_(); rs->MoveNext()) {
    const Value v = rs->Field("XandorUser");
    if (!v.IsNull() && !taken.EntryExists(scanner::UserNameKey(v.AsText())))
      taken.AddEntry(scanner::UserNameKey(v.AsText()));
  }
  rs->Close();
  return scanner::sGetUniqueXandorUser(path, taken, "DoScanForAttachedDatabases", ctx.target);
}

void DoScan(ScanContext& ctx) {
  TraceScope trace("DoScan");
  scanner::NameSeedScope seed(SessionName(ctx));
  ScanRun run(ctx);
  run.Run();
}

void DoScanForAttachedDatabases(ScanContext& ctx) {
  constexpr const char* kLocation = "DoScanForAttachedDatabases";
  TraceScope trace(kLocation);
  // An attached database takes the code page of the file that links it; its
  // row is made again below, under a new number.
  for (auto old = ctx.repo.OpenRecordset("SELECT [idDatabase] FROM [tblDatabase] WHERE [idSession] = " +
                                             std::to_string(ctx.SessionID) + " AND [IsDatabaseAttached] = TRUE",
                                         dao::RecordsetType::Snapshot);
       !old->EOF_(); old->MoveNext())
    repository::DeleteDatabaseCodePage(ctx.repo, ctx.SessionID, static_cast<int32_t>(old->Field(0).AsInt()));
  auto clear = ctx.repo.OpenQueryDef("z-delete-tblDatabase-Attached-pSessionID");
  clear->SetParameter("pSessionID", ctx.SessionID);
  clear->Execute(dao::dbFailOnError);

  // All fields of the application rows, for the credentials they may carry.
  const auto applications =
      ReadDatabaseRows(ctx.repo, "tblDatabase-*Application", ctx.SessionID);
  std::unique_ptr<dao::Recordset> rows;
  // Whether each back end opens. One that does not (moved, damaged, secured)
  // costs its links, not the front end: the scan names it and what to do.
  std::map<std::string, bool> opens;
  for (const auto& app : applications) {
    auto db = OpenAccess(ctx.workspace, app);
    for (const access::TableDef& def : db->TableDefs()) {
      if (!(def.Attributes & access::dbAttachedTable)) continue;
      const std::string kind = sGetDBType(def.Connect);
      // Excel, text and the other sources are no databases to register.
      if (kind != "Access") continue;
      const std::string source = sGetDBName(def.Connect);
      if (FindSourceDatabase(ctx.repo, ctx.SessionID, source)) continue;
      auto [known, fresh] = opens.try_emplace(source, false);
      if (fresh) {
        try {
          ctx.workspace.OpenDatabase(source, /*exclusive=*/false, /*readOnly=*/false, {}, {}, app.codePage);
          known->second = true;
        } catch (const Error& e) {
          DebugTrace(std::string(kLocation) + ": the back end '" + source + "' does not open: " + e.what());
        }
      }
      if (!known->second) continue;
      if (!rows) rows = OpenForAppend(ctx.repo, "tblDatabase", ctx.SessionID);
      const int32_t id = ++ctx.nextDatabaseId;  // Inc, then read
      rows->AddNew();
      rows->SetField("idSession", ctx.SessionID);
      rows->SetField("idDatabase", id);
      rows->SetField("DatabaseName", source);
      rows->SetField("IsDatabaseAttached", true);
      rows->SetField("IsApplicationDatabase", false);
      rows->SetField("DatabaseType", kind);
      rows->SetField("DatabaseConnection", "DIRECT");
      rows->SetField("ConvertDatabase", false);
      rows->SetField("XandorUser", NewDatabaseUser(ctx, source));
      rows->Update();
      repository::WriteDatabaseCodePage(ctx.repo, ctx.SessionID, id, app.codePage);
    }
  }
}

void DoCreateTableSpaces(ScanContext& ctx) {
  constexpr const char* kLocation = "Scan.DoCreateTableSpaces";
  TraceScope trace(kLocation);
  auto clear = ctx.repo.OpenQueryDef("z-delete-tblTableSpace-pSessionID");
  clear->SetParameter("pSessionID", ctx.SessionID);
  clear->Execute(dao::dbFailOnError);

  auto query = ctx.repo.OpenQueryDef("tblDatabase-*ID");
  query->SetParameter("pSessionID", ctx.SessionID);
  auto databases = query->OpenRecordset(dao::RecordsetType::Dynaset);
  auto spaces = OpenForAppend(ctx.repo, "tblTableSpace", ctx.SessionID);
  scanner::clsTableSpaceInfo taken;
  for (; !databases->EOF_(); databases->MoveNext()) {
    const std::string path = databases->Field("DatabaseName").AsText();
    // The tablespaces follow the database's user, unique in the session.
    const Value user = databases->Field("XandorUser");
    const std::string owner = user.IsNull() || user.AsText().empty() ? scanner::sGetXandorUser(path) : user.AsText();
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec) throw Error(FaultFromErrno(ec.value()), kLocation, ec.message() + ": " + path);
    const double size = static_cast<double>(bytes);
    auto add = [&](const std::string& name, double factor) {
      const int32_t id = ++g_tableSpaceSequence;
      spaces->AddNew();
      spaces->SetField("idSession", ctx.SessionID);
      spaces->SetField("idTableSpace", id);
      spaces->SetField("Name", name);
      spaces->SetField("DiskFile", name);
      spaces->SetField("Size", static_cast<int32_t>(TableSpaceSizeMB(size, factor)));
      spaces->Update();
      return id;
    };
    const int32_t dataId =
        add(scanner::sGetUniqueTableSpace(scanner::sTableSpaceOfUser(owner), taken, kLocation), 1.15);
    const int32_t indexId =
        add(scanner::sGetUniqueTableSpace(scanner::sIndexSpaceOfUser(owner), taken, kLocation), 1.0);
    databases->Edit();
    databases->SetField("DefaultTableSpace", dataId);
    databases->SetField("DefaultIndexSpace", indexId);
    databases->Update();
  }
}

}  // namespace dbshift::scan
