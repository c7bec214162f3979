// dbshift session ... and dbshift scan SESSION
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Engine.h"
#include "cli/Output.h"
#include "diagnostics/ErrorRoutines.h"
#include "diagnostics/ServerTarget.h"
#include "engine/DS.h"

namespace dbshift::cli {

namespace {

int SessionUsage() {
  std::fprintf(stderr,
               "usage: dbshift session create NAME [--target xandor|postgresql] [--repository PATH]\n"
               "       dbshift session open|delete|clear|show NAME [--repository PATH]\n"
               "       dbshift session list [--repository PATH]\n"
               "       dbshift session copy|rename NAME NEWNAME [--repository PATH]\n"
               "       dbshift session add-database NAME PATH [--user U --password-file F] [--repository PATH]\n"
               "       dbshift session remove-database NAME PATH [--repository PATH]\n"
               "       dbshift session commands NAME [--group G] [--repository PATH]\n");
  return 2;
}

// The password is read from a file so it never shows in the process list.
std::string ReadPasswordFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw Error(kFaultFileNotFound, "session add-database", "Cannot read the password file " + path);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string Text(const dao::Value& v) { return v.IsNull() ? "" : v.AsText(); }

void PrintRows(dao::Database& db, const char* heading, const std::string& sql,
               std::initializer_list<const char*> fields) {
  auto rs = db.OpenRecordset(sql, dao::RecordsetType::Snapshot);
  std::printf("%s\n", heading);
  for (; !rs->EOF_(); rs->MoveNext()) {
    std::string line = " ";
    for (const char* f : fields) line += std::string(" ") + f + "=" + Text(rs->Field(f));
    std::printf("%s\n", line.c_str());
  }
}

void Show(DS& ds, Session& s) {
  auto& db = *ds.Database();
  std::string id = std::to_string(s.SessionID());
  std::printf("session %s scanned=%s ddl=%s databases=%s%s\n", id.c_str(), s.IsScanned() ? "yes" : "no",
              s.IsDDLGenned() ? "yes" : "no", s.IsDBAssigned() ? "yes" : "no",
              s.Target() == ServerTarget::Xandor ? "" : " target=postgresql");
  PrintRows(db, "databases:",
            "SELECT * FROM tblDatabase WHERE idSession = " + id + " ORDER BY idDatabase",
            {"idDatabase", "DatabaseName", "IsApplicationDatabase", "IsDatabaseAttached", "XandorUser",
             "DatabaseType"});
  PrintRows(db, "tablespaces:", "SELECT * FROM tblTableSpace WHERE idSession = " + id + " ORDER BY idTableSpace",
            {"idTableSpace", "Name", "DiskFile", "Initial", "Next"});
  PrintRows(db, "tables:", "SELECT * FROM tblTable WHERE idSession = " + id + " ORDER BY idTable",
            {"idTable", "idDatabase", "TableName", "XandorTableName", "NumberOfRows", "ValidationRule"});
  PrintRows(db, "columns:", "SELECT * FROM tblColumn WHERE idSession = " + id + " ORDER BY idTable, idColumn",
            {"idTable", "ColumnName", "ColumnTypeDesc", "XandorColumnName", "XandorDataType",
             "XandorDeclaredLength", "ColumnAutoIncr", "NextCounterValue", "MaxLengthSource", "DefaultValue",
             "ValidationRule"});
  PrintRows(db, "indexes:", "SELECT * FROM tblIndex WHERE idSession = " + id + " ORDER BY idIndex",
            {"idTable", "IndexName", "XandorIndexName", "IsPrimary", "IsUnique", "IsForeign"});
  PrintRows(db, "relations:", "SELECT * FROM tblRelation WHERE idSession = " + id + " ORDER BY idRelation",
            {"RelationName", "XandorRelationName", "ParentTableID", "ChildTableID", "IsEnforced",
             "IsUpdateCascade", "IsDeleteCascade"});
  PrintRows(db, "attachments:", "SELECT * FROM tblTableAttachment WHERE idSession = " + id,
            {"idSourceDB", "idClientDB", "idSourceTable", "AttachmentName"});
  PrintRows(db, "error log:", "SELECT * FROM tblErrorLog WHERE idSession = " + id + " ORDER BY Seq",
            {"Seq", "SubSystem", "ErrorMessage", "ValidationRule"});
}

}  // namespace

int RunSessionCommand(const Args& input) {
  if (!input.empty() && input[0] == "commands") return RunSessionCommandsCommand(Args(input.begin() + 1, input.end()));
  Args args = input;
  try {
    std::string repository = TakeRepositoryOption(args);
    std::string user = TakeOption(args, "--user");
    std::string passwordFile = TakeOption(args, "--password-file");
    const std::string targetName = TakeOption(args, "--target");
    std::optional<ServerTarget> target = ServerTarget::Xandor;
    if (!targetName.empty()) target = ParseServerTarget(targetName);
    if (!target) {
      std::fprintf(stderr, "dbshift: unknown target server '%s' (xandor or postgresql)\n", targetName.c_str());
      return 2;
    }
    if (args.empty()) return SessionUsage();
    if (!targetName.empty() && args[0] != "create") return SessionUsage();
    const std::string& verb = args[0];
    auto need = [&](size_t n) { return args.size() == n; };

    if (verb == "list" && need(1)) {
      EngineRun engine(repository);
      auto rs = engine.Store().Database()->OpenRecordset(
          "SELECT idSession, SessionName, IsScanned, DDLGenned, DBAssigned FROM tblSession ORDER BY idSession",
          dao::RecordsetType::Snapshot);
      for (; !rs->EOF_(); rs->MoveNext())
        std::printf("%lld\t%s\tscanned=%s\n", static_cast<long long>(rs->Field("idSession").AsInt()),
                    rs->Field("SessionName").AsText().c_str(), rs->Field("IsScanned").AsBool() ? "yes" : "no");
      return 0;
    }
    if (verb == "create" && need(2)) {
      EngineRun engine(repository);
      engine.Store().NewSession()->CreateSession(args[1], *target);
      return 0;
    }
    if (verb == "delete" && need(2)) {
      EngineRun engine(repository);
      engine.Store().NewSession()->DeleteSession(args[1]);
      return 0;
    }
    if ((verb == "open" || verb == "show") && need(2)) {
      EngineRun engine(repository);
      auto s = engine.OpenSession(args[1]);
      if (verb == "show") {
        Show(engine.Store(), *s);
      } else {
        std::printf("session %d scanned=%s ddl=%s databases=%s%s\n", s->SessionID(), s->IsScanned() ? "yes" : "no",
                    s->IsDDLGenned() ? "yes" : "no", s->IsDBAssigned() ? "yes" : "no",
                    s->Target() == ServerTarget::Xandor ? "" : " target=postgresql");
      }
      return 0;
    }
    if (verb == "clear" && need(2)) {
      EngineRun engine(repository);
      engine.OpenSession(args[1])->ClearSession();
      return 0;
    }
    if ((verb == "copy" || verb == "rename") && need(3)) {
      EngineRun engine(repository);
      auto s = engine.OpenSession(args[1]);
      if (verb == "copy")
        s->CopySessionTo(args[2]);
      else
        s->RenameSessionTo(args[2]);
      return 0;
    }
    if (verb == "add-database" && need(3)) {
      std::string password = passwordFile.empty() ? std::string() : ReadPasswordFile(passwordFile);
      EngineRun engine(repository);
      engine.OpenSession(args[1])->AddApplicationDatabase(args[2], user, password);
      return 0;
    }
    if (verb == "remove-database" && need(3)) {
      EngineRun engine(repository);
      engine.OpenSession(args[1])->RemoveApplicationDatabase(args[2]);
      return 0;
    }
    return SessionUsage();
  } catch (...) {
    return ReportFailure(CaptureError());
  }
}

int RunScanCommand(const Args& input) {
  Args args = input;
  try {
    std::string repository = TakeRepositoryOption(args);
    if (args.size() != 1) {
      std::fprintf(stderr, "usage: dbshift scan SESSION [--repository PATH]\n");
      return 2;
    }
    EngineRun engine(repository);
    auto s = engine.OpenSession(args[0]);
    TerminalCallback progress;
    Server& server = engine.Engine();
    server.RegisterStatusCallback(&progress);
    try {
      // A scanned session is scanned again, the earlier scan kept until the
      // new one is complete.
      s->Rescan();
    } catch (...) {
      server.UnregisterStatusCallback(&progress);
      throw;
    }
    server.UnregisterStatusCallback(&progress);
    return 0;
  } catch (...) {
    return ReportFailure(CaptureError());
  }
}

}  // namespace dbshift::cli
