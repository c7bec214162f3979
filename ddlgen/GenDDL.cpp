#include "ddlgen/GenDDL.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "ddlgen/GenRun.h"
#include "ddlgen/XandorRenderer.h"
#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/dao/JetErrors.h"
#include "platform/nls/Nls.h"
#include "repository/SessionTarget.h"

namespace dbshift::ddlgen {

using dao::Value;

namespace detail {

namespace {

std::optional<int32_t> OptionalInt(const Value& v) {
  if (v.IsNull()) return std::nullopt;
  return static_cast<int32_t>(v.AsInt());
}

std::unique_ptr<dao::Recordset> Snapshot(dao::Database& repo, const std::string& sql) {
  return repo.OpenRecordset(sql, dao::RecordsetType::Snapshot);
}

std::string Where(int32_t sessionId) { return " WHERE idSession = " + std::to_string(sessionId); }

int32_t CountRows(dao::Database& repo, const std::string& table, int32_t sessionId,
                  const std::string& condition = {}) {
  auto rs = Snapshot(repo, "SELECT Count(*) AS N FROM " + table + Where(sessionId) + condition);
  return rs->EOF_() ? 0 : static_cast<int32_t>(rs->Field("N").AsInt());
}

}  // namespace

bool NotBlank(const std::string& text) { return text.find_first_not_of(' ') != std::string::npos; }

bool VisitedBySeqCheckDef(const TableRow& t) {
  if (NotBlank(t.ValidationRule)) return true;
  return std::any_of(t.Columns.begin(), t.Columns.end(), [](const ColumnRow& c) {
    return c.AutoIncr || NotBlank(c.DefaultValue) || NotBlank(c.ValidationRule);
  });
}

const TableRow* SessionTables::Find(int32_t idTable) const {
  auto it = ByTable.find(idTable);
  return it == ByTable.end() ? nullptr : &Tables[it->second];
}

SessionTables LoadSessionTables(dao::Database& repo, int32_t sessionId) {
  SessionTables s;
  auto t = Snapshot(repo, "SELECT idTable, idDatabase, XandorTableName, TableSpace, ValidationRule, "
                          "CnvTableStruct, CnvDefault, CnvValidation FROM tblTable" +
                              Where(sessionId) + " ORDER BY idTable");
  for (; !t->EOF_(); t->MoveNext()) {
    TableRow r;
    r.idTable = static_cast<int32_t>(t->Field(0).AsInt());
    r.idDatabase = static_cast<int32_t>(t->Field(1).AsInt());
    r.XandorTableName = t->Field(2).AsText();
    r.TableSpace = t->Field(3).AsText();
    r.ValidationRule = t->Field(4).AsText();
    r.CnvTableStruct = t->Field(5).AsBool();
    r.CnvDefault = t->Field(6).AsBool();
    r.CnvValidation = t->Field(7).AsBool();
    s.ByTable.emplace(r.idTable, s.Tables.size());
    s.Tables.push_back(std::move(r));
  }
  auto c = Snapshot(repo, "SELECT idColumn, idTable, ColumnName, ColumnType, ColumnAutoIncr, NextCounterValue, "
                          "DefaultValue, ValidationRule, ColumnRequired, XandorColumnName, XandorDataType, "
                          "XandorDeclaredLength, XandorDeclaredPrecision, XandorDeclaredScale FROM tblColumn" +
                              Where(sessionId) + " ORDER BY idTable, ColumnOrdinalPosition, idColumn");
  for (; !c->EOF_(); c->MoveNext()) {
    ColumnRow r;
    r.idColumn = static_cast<int32_t>(c->Field(0).AsInt());
    r.idTable = static_cast<int32_t>(c->Field(1).AsInt());
    r.ColumnName = c->Field(2).AsText();
    r.ColumnType = static_cast<int16_t>(c->Field(3).AsInt());
    r.AutoIncr = c->Field(4).AsBool();
    if (Value v = c->Field(5); !v.IsNull()) r.NextCounterValue = v.AsInt();
    r.DefaultValue = c->Field(6).AsText();
    r.ValidationRule = c->Field(7).AsText();
    r.Required = c->Field(8).AsBool();
    r.XandorColumnName = c->Field(9).AsText();
    r.XandorDataType = c->Field(10).AsText();
    r.Length = OptionalInt(c->Field(11));
    r.Precision = OptionalInt(c->Field(12));
    r.Scale = OptionalInt(c->Field(13));
    s.ServerColumn.emplace(r.idColumn, r.XandorColumnName);
    auto it = s.ByTable.find(r.idTable);
    if (it != s.ByTable.end()) s.Tables[it->second].Columns.push_back(std::move(r));
  }
  return s;
}

GenRun::GenRun(dao::Database& repo, int32_t sessionId, clsErrorLog& log, const Renderer& renderer)
    : repo_(repo), session_(sessionId), log_(log), renderer_(renderer) {}

std::unique_ptr<dao::Recordset> GenRun::Rows(const std::string& sql) { return Snapshot(repo_, sql); }

std::string GenRun::Owner(int32_t idDatabase) const {
  auto it = owners_.find(idDatabase);
  return it == owners_.end() ? std::string() : it->second;
}

void GenRun::Visit(const char* location) {
  RStatus(total_, counter_);
  // The cancellation's number, with words of its own: the scan's would
  // send the user to the wrong step.
  if (RCancelServer())
    throw Error(MessageErrorNumber(818), std::string(kAppSourcePrefix) + "." + location,
                "The generation of the Session's statements was cancelled at your request; the statements of its "
                "last generation are kept.");
}

void GenRun::PutCommand(const std::string& Command, const char* CmdType, const char* Group,
                        const std::string& XandorUser, int32_t idDatabase, int32_t idTable,
                        const std::string& ObjectName) {
  TraceScope trace("...Private->DDLGen.PutCommand");
  dao::Recordset& q = *queue_;
  q.AddNew();
  q.SetField("idSession", session_);
  q.SetField("Seq", seq_);
  q.SetField("Command", Command);
  q.SetField("XandorUser", XandorUser);
  q.SetField("CmdType", CmdType);
  q.SetField("Group", Group);
  q.SetField("idDatabase", idDatabase);
  q.SetField("idTable", idTable);
  q.SetField("ObjectName", ObjectName);
  q.SetField("SentToXandor", false);
  q.Update();
  ++seq_;
}

void GenRun::Run() {
  TraceScope trace("DDLGen.GenDDL");
  const std::string major = NlsLoadString(516);
  RStartStatus();
  StatusScope status;  // RStatus(0, 0) and RStopStatus on every way out
  RTitleStatus(major, "");
  RStatus(0, 0);

  auto clearQueue = repo_.CreateQueryDef(
      "", "       PARAMETERS pSessionID LONG; DELETE * FROM [tblCommand] WHERE idSession = [pSessionID]; ");
  clearQueue->SetParameter("pSessionID", session_);
  clearQueue->Execute(dao::dbFailOnError);
  // The converter's entries are written by this run too; keeping the old ones
  // would list every rejected expression once per generation.
  auto clearLog = repo_.CreateQueryDef(
      "", "       PARAMETERS pSessionID LONG; DELETE * FROM [tblErrorLog] WHERE idSession = [pSessionID] AND"
          "([SubSystem] = 'DATA MOVER' or [SubSystem] = 'SCHEMA MOVER' or [SubSystem] = 'DDLGen' or "
          "[SubSystem] = 'PARSER'); ");
  clearLog->SetParameter("pSessionID", session_);
  clearLog->Execute(dao::dbFailOnError);

  // Only this session's rows: the run appends to an empty queue.
  queue_ = repo_.OpenRecordset("SELECT * FROM tblCommand" + detail::Where(session_), dao::RecordsetType::Dynaset);
  seq_ = 1;

  auto options = repo_.OpenQueryDef("uiSessionEdit");
  options->SetParameter("pSessionID", session_);
  auto session = options->OpenRecordset(dao::RecordsetType::Snapshot);
  if (session->EOF_())
    throw Error(dao::kJetNoCurrentRecord, "DDLGen.GenDDL", "No current record: session " + std::to_string(session_));
  const bool cnvDefault = session->Field("CnvDefault").AsBool();
  const bool cnvValidation = session->Field("CnvValidation").AsBool();
  const bool cnvTableStruct = session->Field("CnvTableStruct").AsBool();
  const bool cnvIndex = session->Field("CnvIndex").AsBool();
  const bool cnvRI = session->Field("CnvRI").AsBool();
  session->Close();
  indexesMade_ = cnvIndex;
  addedIndexes_.clear();
  notedColumns_.clear();
  descriptions_ = renderer_.Target() == ServerTarget::PostgreSQL ? repository::ReadDescriptions(repo_, session_)
                                                                 : repository::Descriptions{};
  textCaseInsensitive_ =
      renderer_.Target() == ServerTarget::PostgreSQL && repository::ReadTextCaseInsensitive(repo_, session_);

  tables_ = LoadSessionTables(repo_, session_);
  for (auto db = Rows("SELECT idDatabase, XandorUser FROM tblDatabase" + detail::Where(session_)); !db->EOF_();
       db->MoveNext())
    owners_[static_cast<int32_t>(db->Field(0).AsInt())] = db->Field(1).AsText();

  int64_t total = CountGenTableSpace(repo_, session_);
  if (cnvTableStruct) total += static_cast<int64_t>(tables_.Tables.size());
  if (cnvIndex) total += CountGenIndex(repo_, session_);
  if (cnvRI) total += CountGenRelation(repo_, session_);
  total += std::count_if(tables_.Tables.begin(), tables_.Tables.end(), VisitedBySeqCheckDef);
  total += static_cast<int64_t>(owners_.size());
  if (renderer_.Target() == ServerTarget::PostgreSQL) {
    for (const auto& [idDatabase, owner] : owners_)
      total += static_cast<int64_t>(repository::ReadAccessQueries(repo_, session_, idDatabase).size());
  }
  total_ = static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
  counter_ = 1;

  const bool postgres = renderer_.Target() == ServerTarget::PostgreSQL;
  ChooseCalculated(postgres);
  RTitleStatus(major, NlsLoadString(524));
  if (postgres) {
    // Its tablespaces are folders on the server's host, made by its administrator.
    if (CountGenTableSpace(repo_, session_) > 0)
      log_.Error(kNoteSubSystem,
                 "PostgreSQL: no tablespace statements were made; the tables and indexes go to the "
                 "database's default tablespace.");
    counter_ += CountGenTableSpace(repo_, session_);
  } else {
    GenTableSpace();
  }
  RTitleStatus(major, NlsLoadString(523));
  if (cnvTableStruct) GenTable();
  RTitleStatus(major, NlsLoadString(517));
  if (cnvIndex) GenIndex();
  RTitleStatus(major, NlsLoadString(518));
  if (cnvRI) GenRelation();
  RTitleStatus(major, NlsLoadString(515));
  if (postgres) {
    GenPgConstraints(cnvDefault, cnvValidation);
    GenPgComments();
  } else {
    GenSeqCheckDef(cnvDefault, cnvValidation);
  }
  RTitleStatus(major, NlsLoadString(525));
  GenUser();
  if (postgres) {
    RTitleStatus(major, "Views");
    repository::WriteQueryLedger(repo_, session_, GenPgViews());
  }
  queue_.reset();
}

}  // namespace detail

void GenDDL(dao::Database& repo, int32_t SessionID, clsErrorLog& ErrorLog) {
  static const XandorRenderer renderer;
  GenDDL(repo, SessionID, ErrorLog, renderer);
}

void GenDDL(dao::Database& repo, int32_t SessionID, clsErrorLog& ErrorLog, const Renderer& renderer) {
  detail::GenRun run(repo, SessionID, ErrorLog, renderer);
  run.Run();
}

int32_t CountGenTableSpace(dao::Database& repo, int32_t SessionID) {
  TraceScope trace("...Private->DDLGen.CountGenTableSpace");
  return detail::CountRows(repo, "tblTableSpace", SessionID);
}

int32_t CountGenTable(dao::Database& repo, int32_t SessionID) {
  TraceScope trace("...Private->DDLGen.CountGenTable");
  return detail::CountRows(repo, "tblTable", SessionID);
}

int32_t CountGenIndex(dao::Database& repo, int32_t SessionID) {
  TraceScope trace("...Private->DDLGen.CountGenIndex");
  return detail::CountRows(repo, "tblIndex", SessionID, " AND IsForeign = False");
}

int32_t CountGenRelation(dao::Database& repo, int32_t SessionID) {
  TraceScope trace("...Private->DDLGen.CountGenRelation");
  return detail::CountRows(repo, "tblRelation", SessionID);
}

int32_t CountGenSeqCheckDef(dao::Database& repo, int32_t SessionID) {
  TraceScope trace("...Private->DDLGen.CountGenSeqCheckDef");
  const detail::SessionTables s = detail::LoadSessionTables(repo, SessionID);
  return static_cast<int32_t>(std::count_if(s.Tables.begin(), s.Tables.end(), detail::VisitedBySeqCheckDef));
}

int32_t CountGenUser(dao::Database& repo, int32_t SessionID) {
  TraceScope trace("...Private->DDLGen.CountGenUser");
  return detail::CountRows(repo, "tblDatabase", SessionID);
}

std::vector<RepeatedIndex> RepeatedIndexes(const std::vector<IndexColumns>& indexes) {
  std::vector<const IndexColumns*> order;
  for (const auto& i : indexes) order.push_back(&i);
  auto rank = [](const IndexColumns* i) { return i->Primary ? 0 : i->Unique ? 1 : 2; };
  std::stable_sort(order.begin(), order.end(),
                   [&](const IndexColumns* a, const IndexColumns* b) { return rank(a) < rank(b); });
  std::vector<RepeatedIndex> repeated;
  std::vector<const IndexColumns*> kept;
  for (const IndexColumns* i : order) {
    const IndexColumns* same = nullptr;
    for (const IndexColumns* k : kept)
      if (!i->Columns.empty() && k->idTable == i->idTable && k->Columns == i->Columns) same = k;
    if (same)
      repeated.push_back({i->idIndex, same->idIndex});
    else
      kept.push_back(i);
  }
  return repeated;
}

void RemoveDuplicates(dao::Database& repo, int32_t SessionID) {
  TraceScope trace("...Private->DDLGen.RemoveDuplicates");
  // Grouping the rows by column finds every pair that shares one in a
  // single pass instead of comparing each row with all that follow it.
  std::unordered_map<int32_t, std::vector<int32_t>> byColumn;
  std::vector<int32_t> columnOrder;
  auto rs = detail::Snapshot(repo, " SELECT idIndex, idColumn FROM tblIndexColumn" + detail::Where(SessionID) +
                                       " ORDER BY idIndexColumn");
  for (; !rs->EOF_(); rs->MoveNext()) {
    const auto column = static_cast<int32_t>(rs->Field(1).AsInt());
    auto [it, fresh] = byColumn.try_emplace(column);
    if (fresh) columnOrder.push_back(column);
    it->second.push_back(static_cast<int32_t>(rs->Field(0).AsInt()));
  }
  std::vector<int32_t> off;
  std::unordered_set<int32_t> seen;
  for (int32_t column : columnOrder) {
    const auto& indexes = byColumn[column];
    if (indexes.size() < 2) continue;
    for (int32_t idIndex : indexes)
      if (seen.insert(idIndex).second) off.push_back(idIndex);
  }
  if (off.empty()) return;
  auto update = repo.CreateQueryDef(
      "", "PARAMETERS pSessionID LONG, pIndexID LONG; UPDATE tblIndex SET CnvIndex = False "
          "WHERE idSession = [pSessionID] AND idIndex = [pIndexID] AND IsPrimary = False; ");
  update->SetParameter("pSessionID", SessionID);
  for (int32_t idIndex : off) {
    update->SetParameter("pIndexID", idIndex);
    update->Execute(dao::dbFailOnError);
  }
}

}  // namespace dbshift::ddlgen
