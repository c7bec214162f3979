#include "repository/StoredQueries.h"

#include <cctype>

#include "diagnostics/DebuggingHelp.h"

namespace dbshift::repository {

namespace {

// Texts are kept with runs of blanks reduced to one.
const std::vector<StoredQuery> kInterfaceQueries = {
    {"uiSessionEdit",
         "PARAMETERS pSessionID Long; SELECT * FROM [tblSession] WHERE ( "
         "[idSession] = [pSessionID] );"},
    {"tblDatabase-Application",
         "PARAMETERS pSessionID LONG; SELECT DatabaseName FROM tblDatabase "
         "WHERE ( idSession = [pSessionID] and IsApplicationDatabase = TRUE )"},
    {"tblDatabase-*Application",
         "PARAMETERS pSessionID LONG; SELECT * FROM tblDatabase WHERE "
         "(IsApplicationDatabase) AND (idSession = [pSessionID])"},
    {"tblDatabase-*ID",
         "PARAMETERS pSessionID LONG; SELECT * FROM tblDatabase WHERE "
         "idSession = [pSessionID]"},
    {"tblDatabase-ID+Name",
         "PARAMETERS pSessionID LONG, pDatabaseName TEXT; SELECT DatabaseName "
         "FROM [tblDatabase] WHERE (idSession = [pSessionID] AND DatabaseName "
         "= [pDatabaseName]);"},
    {"tblConvert-ID",
         "PARAMETERS pSessionID LONG; SELECT * FROM [tblConvert] WHERE ( "
         "idSession = [pSessionID] );"},
    // Copies of a session under a new identifier. The insert list names
    // idSession too, so that it lines up with the selected columns.
    {"uiCopySession",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long, pNewSessionName "
         "Text; INSERT INTO tblSession ( idSession, SessionName, IsScanned, "
         "UpdateCascadeUsed, CnvTableStruct, CnvMoveData, CnvDefault, CnvRI, "
         "CnvIndex, CnvAddTimeStamp, CnvMakeUpdateable, CnvValidation, "
         "CnvAttachToAccess, SavePassword, RetainLocalCopy, SyncWithServer, "
         "ScanMemo, ScanText, CnvUpdateCascade, DDLGenned, DBAssigned, "
         "AdminAccount, ODBCConnectString, ODBCDSN, KaplinkConnectString ) "
         "SELECT DISTINCTROW [pNewSessionID] AS idSession, [pNewSessionName] AS "
         "SessionName, IsScanned, UpdateCascadeUsed, CnvTableStruct, "
         "CnvMoveData, CnvDefault, CnvRI, CnvIndex, CnvAddTimeStamp, "
         "CnvMakeUpdateable, CnvValidation, CnvAttachToAccess, SavePassword, "
         "RetainLocalCopy, SyncWithServer, ScanMemo, ScanText, "
         "CnvUpdateCascade, DDLGenned, DBAssigned, AdminAccount, "
         "ODBCConnectString, ODBCDSN, KaplinkConnectString From tblSession "
         "WHERE ((tblSession.idSession=[pOldSessionID]));"},
    {"uiCopyConvert",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblConvert ( idSession, SourceType, XandorType, Length, Precision, "
         "Scale ) SELECT DISTINCTROW [pNewSessionID] AS idSession, SourceType, "
         "XandorType, Length, Precision, Scale From tblConvert WHERE "
         "((tblConvert.idSession=[pOldSessionID]));"},
    {"uiCopyColumn",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblColumn ( idSession, idColumn, idTable, ColumnName, ColumnType, "
         "ColumnTypeDesc, ColumnAutoIncr, NextCounterValue, MaxLengthSource, "
         "ColumnTextSize, AllowZeroLength, XandorAllowZeroLengthConstraintName, "
         "XandorAllowZeroLengthConstraintMessage, DefaultValue, ColumnRequired, "
         "ColumnCollatingOrder, ColumnOrdinalPosition, ValidationRule, "
         "ValidationText, XandorRequiredConstraintName, "
         "XandorRequiredConstraintMessage, XandorValidationConstraintName, "
         "XandorValidationConstraintMessage, XandorValidationConstraintRule, "
         "XandorColumnName, XandorDataType, XandorDeclaredLength, "
         "XandorDeclaredPrecision, XandorDeclaredScale ) SELECT DISTINCTROW "
         "[pNewSessionID] AS idSession, idColumn, idTable, ColumnName, "
         "ColumnType, ColumnTypeDesc, ColumnAutoIncr, NextCounterValue, "
         "MaxLengthSource, ColumnTextSize, AllowZeroLength, "
         "XandorAllowZeroLengthConstraintName, "
         "XandorAllowZeroLengthConstraintMessage, DefaultValue, ColumnRequired, "
         "ColumnCollatingOrder, ColumnOrdinalPosition, ValidationRule, "
         "ValidationText, XandorRequiredConstraintName, "
         "XandorRequiredConstraintMessage, XandorValidationConstraintName, "
         "XandorValidationConstraintMessage, XandorValidationConstraintRule, "
         "XandorColumnName, XandorDataType, XandorDeclaredLength, "
         "XandorDeclaredPrecision, XandorDeclaredScale From tblColumn WHERE "
         "((tblColumn.idSession=[pOldSessionID]));"},
    {"uiCopyDatabase",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblDatabase ( idSession, idDatabase, DatabaseName, DatabaseType, "
         "DatabaseConnection, IsApplicationDatabase, IsDatabaseAttached, "
         "ConvertDatabase, DefaultTableSpace, DefaultIndexSpace, XandorUser ) "
         "SELECT DISTINCTROW [pNewSessionID] AS idSession, idDatabase, "
         "DatabaseName, DatabaseType, DatabaseConnection, "
         "IsApplicationDatabase, IsDatabaseAttached, ConvertDatabase, "
         "DefaultTableSpace, DefaultIndexSpace, XandorUser From tblDatabase "
         "WHERE ((tblDatabase.idSession=[pOldSessionID]));"},
    {"uiCopyGroup",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblGroup ( idSession, idGroup, GroupName, XandorGroupName ) SELECT "
         "DISTINCTROW [pNewSessionID] AS idSession, idGroup, GroupName, "
         "XandorGroupName From tblGroup WHERE ((idSession=[pOldSessionID]));"},
    {"uiCopyIndex",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblIndex ( idSession, idIndex, idTable, idDatabase, IndexName, "
         "CnvIndex, IsPrimary, IsUnique, IsForeign, IgnoreNulls, IsRequired, "
         "IndexSpace, XandorIndexName, XandorUniqueConstraintName, "
         "XandorUniqueConstraintMessage, XandorRequiredConstraintName, "
         "XandorRequiredConstraintMessage ) SELECT DISTINCTROW [pNewSessionID] "
         "AS idSession, idIndex, idTable, idDatabase, IndexName, CnvIndex, "
         "IsPrimary, IsUnique, IsForeign, IgnoreNulls, IsRequired, IndexSpace, "
         "XandorIndexName, XandorUniqueConstraintName, "
         "XandorUniqueConstraintMessage, XandorRequiredConstraintName, "
         "XandorRequiredConstraintMessage From tblIndex WHERE "
         "((tblIndex.idSession=[pOldSessionID]));"},
    {"uiCopyIndexColumn",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblIndexColumn ( idSession, idIndexColumn, idIndex, idColumn, "
         "FieldOrder ) SELECT DISTINCTROW [pNewSessionID] AS idSession, "
         "idIndexColumn, idIndex, idColumn, FieldOrder From tblIndexColumn "
         "WHERE ((tblIndexColumn.idSession=[pOldSessionID]));"},
    {"uiCopyRelation",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblRelation ( idSession, idRelation, RelationName, ParentTableID, "
         "ChildTableID, MoveCascadeUpdate, IsUnique, IsEnforced, IsInherited, "
         "IsUpdateCascade, IsDeleteCascade, IsLeftJoin, IsRightJoin, "
         "XandorRelationName, XandorConstraintName, XandorConstraintMessage, "
         "idOwner, CnvRelation ) SELECT DISTINCTROW [pNewSessionID] AS "
         "idSession, idRelation, RelationName, ParentTableID, ChildTableID, "
         "MoveCascadeUpdate, IsUnique, IsEnforced, IsInherited, "
         "IsUpdateCascade, IsDeleteCascade, IsLeftJoin, IsRightJoin, "
         "XandorRelationName, XandorConstraintName, XandorConstraintMessage, "
         "idOwner, CnvRelation From tblRelation WHERE "
         "((tblRelation.idSession=[pOldSessionID]));"},
    {"uiCopyRelationColumn",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblRelationColumn ( idSession, idRelationColumn, idRelation, "
         "idParentColumn, idChildColumn ) SELECT DISTINCTROW [pNewSessionID] AS "
         "idSession, idRelationColumn, idRelation, idParentColumn, "
         "idChildColumn From tblRelationColumn WHERE "
         "((tblRelationColumn.idSession=[pOldSessionID]));"},
    {"uiCopyTable",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblTable ( idSession, idTable, idDatabase, TableName, CnvTableStruct, "
         "CnvMoveData, CnvRI, CnvValidation, CnvDefault, CnvAddTimeStamp, "
         "AttachTableBackToAccess, SavePassword, CnvMakeUpdateable, "
         "RetainLocalCopy, SyncWithServer, TableSpace, OwnerID, "
         "XandorTableName, ValidationText, ValidationRule, "
         "XandorConstraintRule, XandorConstraintMessage, XandorConstraintName, "
         "NumberOfRows, NumberOfRowsMovedToXandor, CachingTable ) SELECT "
         "DISTINCTROW [pNewSessionID] AS idSession, idTable, idDatabase, "
         "TableName, CnvTableStruct, CnvMoveData, CnvRI, CnvValidation, "
         "CnvDefault, CnvAddTimeStamp, AttachTableBackToAccess, SavePassword, "
         "CnvMakeUpdateable, RetainLocalCopy, SyncWithServer, TableSpace, "
         "OwnerID, XandorTableName, ValidationText, ValidationRule, "
         "XandorConstraintRule, XandorConstraintMessage, XandorConstraintName, "
         "NumberOfRows, NumberOfRowsMovedToXandor, CachingTable From tblTable "
         "WHERE ((tblTable.idSession=[pOldSessionID]));"},
    {"uiCopyTableAttachments",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblTableAttachment ( idSession, idSourceDB, idClientDB, "
         "idSourceTable, AttachmentName ) SELECT DISTINCTROW [pNewSessionID] AS "
         "idSession, idSourceDB, idClientDB, idSourceTable, AttachmentName From "
         "tblTableAttachment WHERE "
         "((tblTableAttachment.idSession=[pOldSessionID]));"},
    {"uiCopyTablePermission",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblTablePermission ( idSession, idTable, idSecurity, HasAdminister, "
         "HasReadDesign, HasModifyDesign, HasReadData, HasInsertData, "
         "HasUpdateData, HasDeleteData ) SELECT DISTINCTROW [pNewSessionID] AS "
         "idSession, idTable, idSecurity, HasAdminister, HasReadDesign, "
         "HasModifyDesign, HasReadData, HasInsertData, HasUpdateData, "
         "HasDeleteData From tblTablePermission WHERE "
         "((tblTablePermission.idSession=[pOldSessionID]));"},
    {"uiCopyUser",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblUser ( idSession, idUser, UserName, XandorUserName ) SELECT "
         "DISTINCTROW [pNewSessionID] AS idSession, idUser, UserName, "
         "XandorUserName From tblUser WHERE "
         "((tblUser.idSession=[pOldSessionID]));"},
    {"uiCopyUserGroup",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblUserGroup ( idSession, idUser, idGroup ) SELECT DISTINCTROW "
         "[pNewSessionID] AS idSession, idUser, idGroup From tblUserGroup WHERE "
         "((tblUserGroup.idSession=[pOldSessionID]));"},
    {"uiCopyTableSpace",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblTableSpace ( idSession, idTableSpace, Name, DiskFile, Initial, "
         "Size, Next, MinExtents, MaxExtents, PctIncrease, FreeLists, "
         "FreeListGroups ) SELECT DISTINCTROW [pNewSessionID] AS idSession, "
         "idTableSpace, Name, DiskFile, Initial, Size, Next, MinExtents, "
         "MaxExtents, PctIncrease, FreeLists, FreeListGroups From tblTableSpace "
         "WHERE ((tblTableSpace.idSession=[pOldSessionID]));"},
    {"uiCopyCommand",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblCommand ( idSession, Seq, XandorUser, Command, SQLSentToXandor, "
         "[Group], CmdType, idDatabase, idTable, idColumn, ObjectName, "
         "SentToXandor, AcceptedByXandor ) SELECT DISTINCTROW [pNewSessionID] "
         "AS idSession, Seq, XandorUser, Command, SQLSentToXandor, [Group], "
         "CmdType, idDatabase, idTable, idColumn, ObjectName, SentToXandor, "
         "AcceptedByXandor From tblCommand WHERE "
         "((tblCommand.idSession=[pOldSessionID]));"},
    {"uiCopyErrorLog",
         "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO "
         "tblErrorLog ( idSession, Seq, SubSystem, idDatabase, idTable, "
         "idColumn, ValidationRule, ErrorMessage, CommandSeq, ErrNumber, "
         "ErrDescription, ErrSource, When ) SELECT DISTINCTROW [pNewSessionID] "
         "AS idSession, Seq, SubSystem, idDatabase, idTable, idColumn, "
         "ValidationRule, ErrorMessage, CommandSeq, ErrNumber, ErrDescription, "
         "ErrSource, When From tblErrorLog WHERE "
         "((tblErrorLog.idSession=[pOldSessionID]));"},
};

const std::vector<StoredQuery> kActionQueries = {
    {"z-Session-SessionName",
         "PARAMETERS pSessionName Text; SELECT DISTINCTROW tblSession.* From "
         "tblSession WHERE ((tblSession.SessionName=[pSessionName]));"},
    {"z-tblColumn-TableID+ColumnName",
         "PARAMETERS pSessionID Long, pTableID Long, pColumnName Text; SELECT "
         "DISTINCT tblColumn.idColumn From tblColumn WHERE "
         "((tblColumn.idSession=[pSessionID]) AND (tblColumn.idTable=[pTableID]) "
         "AND (tblColumn.ColumnName=[pColumnName]));"},
    {"z-tblDatabase-SessionID+DatabaseName",
         "PARAMETERS pDatabase Text, pSessionID Long; SELECT DISTINCTROW "
         "idSession, DatabaseName, idDatabase From tblDatabase WHERE ( "
         "(tblDatabase.idSession=[pSessionID]) AND "
         "(tblDatabase.DatabaseName=[pDatabase]) );"},
    {"z-tblTable-SessionID+DBName+TableName",
         "PARAMETERS pSessionID Long, pDBName Text, pTableName Text; SELECT "
         "DISTINCTROW tblTable.idTable FROM tblSession INNER JOIN (tblDatabase "
         "INNER JOIN tblTable ON (tblDatabase.idDatabase = tblTable.idDatabase) "
         "AND (tblDatabase.idSession = tblTable.idSession)) ON "
         "tblSession.idSession = tblDatabase.idSession WHERE ( "
         "(tblSession.idSession=[pSessionID]) AND "
         "(tblDatabase.DatabaseName=[pDBName]) AND "
         "(tblTable.TableName=[pTableName]) );"},
    {"z-delete-tblColumn-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblColumn] WHERE idSession = [pSessionID];"},
    {"z-delete-tblIndex-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblIndex] WHERE idSession = [pSessionID];"},
    {"z-delete-tblRelation-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblRelation] WHERE idSession = [pSessionID];"},
    {"z-delete-tblIndexColumn-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblIndexColumn] WHERE idSession = [pSessionID];"},
    {"z-delete-tblTable-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblTable] WHERE idSession = [pSessionID];"},
    {"z-delete-tblConvert-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblConvert] WHERE idSession = [pSessionID];"},
    {"z-delete-tblDatabase-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblDatabase] WHERE idSession = [pSessionID];"},
    {"z-delete-tblDatabase-Attached-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblDatabase] WHERE ( "
         "(idSession = [pSessionID]) AND (IsDatabaseAttached = True) );"},
    {"z-delete-tblRelationColumn-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblRelationColumn] WHERE idSession = [pSessionID];"},
    {"z-delete-tblSession-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblSession] WHERE idSession = [pSessionID];"},
    {"z-delete-tblTablePermission-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblTablePermission] WHERE idSession = [pSessionID];"},
    {"z-delete-tblTableAttachment-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblTableAttachment] WHERE idSession = [pSessionID];"},
    {"z-delete-tblUser-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblUser] WHERE idSession = [pSessionID];"},
    {"z-delete-tblGroup-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblGroup] WHERE idSession = [pSessionID];"},
    {"z-delete-tblUserGroup-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblUserGroup] WHERE idSession = [pSessionID];"},
    {"z-delete-tblTableSpace-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblTableSpace] WHERE idSession = [pSessionID];"},
    {"z-delete-tblCommand-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblCommand] WHERE idSession = [pSessionID];"},
    {"z-delete-tblErrorLog-pSessionID",
         "PARAMETERS pSessionID Long; DELETE * FROM [tblErrorLog] WHERE idSession = [pSessionID];"},
};

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWithWord(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(s[i])) != word[i]) return false;
  }
  return s.size() == word.size() || IsBlank(s[word.size()]);
}

// The statement after the PARAMETERS clause.
std::string_view Body(std::string_view sql) {
  std::string_view s = Trim(sql);
  if (StartsWithWord(s, "PARAMETERS")) {
    size_t semi = s.find(';');
    s = semi == std::string_view::npos ? std::string_view{} : s.substr(semi + 1);
  }
  return Trim(s);
}

bool IsTextType(std::string_view type) {
  return StartsWithWord(type, "TEXT") || StartsWithWord(type, "CHAR") ||
         StartsWithWord(type, "MEMO");
}

// Sets every declared parameter to a value that matches no row.
void SetTrialValues(dao::QueryDef& q, const std::vector<QueryParameter>& params) {
  for (const auto& p : params) {
    if (IsTextType(p.Type)) {
      // The name of a session copy must not be empty.
      q.SetParameter(p.Name, p.Name == "pNewSessionName" ? " " : "Blank");
    } else {
      q.SetParameter(p.Name, 0);
    }
  }
}

void CreateAndTry(dao::Database& db, const StoredQuery& sq) {
  std::string sql(sq.SQL);
  auto q = db.CreateQueryDef(std::string(sq.Name), sql);
  SetTrialValues(*q, DeclaredParameters(sql));
  if (ReturnsRows(sql)) {
    auto rs = q->OpenRecordset(dao::RecordsetType::ForwardOnly);
    rs->Close();
  } else {
    q->Execute(dao::dbFailOnError);
  }
}

}  // namespace

const std::vector<StoredQuery>& InterfaceQueries() { return kInterfaceQueries; }
const std::vector<StoredQuery>& ActionQueries() { return kActionQueries; }

std::vector<StoredQuery> AllStoredQueries() {
  std::vector<StoredQuery> all = kInterfaceQueries;
  all.insert(all.end(), kActionQueries.begin(), kActionQueries.end());
  return all;
}

std::vector<QueryParameter> DeclaredParameters(std::string_view sql) {
  std::vector<QueryParameter> out;
  std::string_view s = Trim(sql);
  if (!StartsWithWord(s, "PARAMETERS")) return out;
  s.remove_prefix(std::string_view("PARAMETERS").size());
  s = s.substr(0, s.find(';'));
  while (!s.empty()) {
    size_t comma = s.find(',');
    std::string_view decl = Trim(s.substr(0, comma));
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
    if (decl.empty()) continue;
    QueryParameter p;
    if (decl.front() == '[') {
      size_t close = decl.find(']');
      p.Name = std::string(decl.substr(1, close == std::string_view::npos ? close : close - 1));
      decl = close == std::string_view::npos ? std::string_view{} : decl.substr(close + 1);
    } else {
      size_t sp = 0;
      while (sp < decl.size() && !IsBlank(decl[sp])) ++sp;
      p.Name = std::string(decl.substr(0, sp));
      decl = decl.substr(sp);
    }
    p.Type = std::string(Trim(decl));
    out.push_back(std::move(p));
  }
  return out;
}

bool ReturnsRows(std::string_view sql) {
  std::string_view body = Body(sql);
  return StartsWithWord(body, "SELECT") || StartsWithWord(body, "TRANSFORM");
}

void DSCreateInterfaceQueries(dao::Database& db) {
  TraceScope trace("...Private->CreateSchema.DSCreateInterfaceQueries");
  for (const auto& q : kInterfaceQueries) CreateAndTry(db, q);
}

void DSCreateActionQueries(dao::Database& db) {
  TraceScope trace("...Private->CreateSchema.DSCreateActionQueries");
  for (const auto& q : kActionQueries) CreateAndTry(db, q);
}

}  // namespace dbshift::repository
