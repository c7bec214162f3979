// dbshift repository create|check|delete PATH
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/dao/Database.h"
#include "engine/DS.h"

namespace dbshift::cli {

namespace {

long CountRows(dao::Database& db, const std::string& sql) {
  return static_cast<long>(db.OpenRecordset(sql, dao::RecordsetType::Snapshot)->Field(0).AsInt());
}

void Check(DS& ds) {
  auto& db = *ds.Database();
  auto version = db.OpenRecordset(
      "SELECT Value FROM [aaa-qvt-SystemTable] WHERE Parameter = 'Version'", dao::RecordsetType::Snapshot);
  std::printf("version %s\n", version->Field("Value").AsText().c_str());
  std::printf("system rows %ld\n", CountRows(db, "SELECT count(*) FROM [aaa-qvt-SystemTable]"));
  std::printf("data types %ld\n", CountRows(db, "SELECT count(*) FROM lktblXandorDataType"));
  std::printf("functions %ld\n", CountRows(db, "SELECT count(*) FROM tblFunction"));
  std::printf("stored queries %zu\n", db.QueryDefNames().size());
  std::printf("sessions %ld\n", CountRows(db, "SELECT count(*) FROM tblSession"));
}

}  // namespace

int RunRepositoryCommand(const Args& args) {
  if (args.size() != 2 || (args[0] != "create" && args[0] != "check" && args[0] != "delete")) {
    std::fprintf(stderr, "usage: dbshift repository create|check|delete PATH\n");
    return 2;
  }
  const std::string& path = args[1];
  try {
    DS ds;
    if (args[0] == "create") {
      ds.CreateDS(path);
    } else if (args[0] == "delete") {
      ds.DeleteDS(path);
    } else {
      ds.OpenDS(path);
      try {
        Check(ds);
      } catch (...) {
        RaiseClassified(CaptureError(), "Repository.Check");
      }
      ds.CloseDS();
    }
    return 0;
  } catch (...) {
    return ReportFailure(CaptureError());
  }
}

}  // namespace dbshift::cli
