#include "repository/BuildState.h"

#include "repository/Tables.h"
#include "repository/Verification.h"

#include <algorithm>

namespace dbshift::repository {

namespace {

std::string Where(int32_t idSession) { return " WHERE [idSession] = " + std::to_string(idSession); }

// Kept in Kind, which has room for it: no new column, so repositories made
// before open as they were.
constexpr const char* kEarlierScan = "+rescanned";

void EnsureTable(dao::Database& db) {
  if (HasTable(db, kBuildStateTable)) return;
  db.Execute("CREATE TABLE [tblBuildState] ([idSession] LONG, [Kind] TEXT(30), [Started] TEXT(30), "
             "[Finished] TEXT(30), CONSTRAINT PrimaryKey PRIMARY KEY ([idSession]));",
             dao::dbFailOnError);
}

}  // namespace

std::optional<BuildState> ReadBuildState(dao::Database& db, int32_t idSession) {
  if (!HasTable(db, kBuildStateTable)) return std::nullopt;
  auto rs = db.OpenRecordset("SELECT * FROM [tblBuildState]" + Where(idSession), dao::RecordsetType::Snapshot);
  if (rs->EOF_()) return std::nullopt;
  auto text = [&](const char* field) {
    const dao::Value v = rs->Field(field);
    return v.IsNull() ? std::string() : v.AsText();
  };
  BuildState state{text("Kind"), text("Started"), text("Finished")};
  const std::string mark = kEarlierScan;
  if (state.kind.size() > mark.size() && state.kind.compare(state.kind.size() - mark.size(), mark.size(), mark) == 0) {
    state.kind.resize(state.kind.size() - mark.size());
    state.earlierScan = true;
  }
  return state;
}

void MarkBuildStarted(dao::Database& db, int32_t idSession, const std::string& kind) {
  EnsureTable(db);
  DeleteBuildState(db, idSession);
  // What an earlier verification found was of the data this build replaces.
  DeleteVerification(db, idSession);
  auto rs = db.OpenRecordset("SELECT * FROM [tblBuildState]" + Where(idSession), dao::RecordsetType::Dynaset);
  rs->AddNew();
  rs->SetField("idSession", dao::Value(int64_t{idSession}));
  rs->SetField("Kind", kind);
  rs->SetField("Started", NowUtc());
  rs->SetField("Finished", dao::Value());
  rs->Update();
  rs->Close();
}

void MarkBuildFinished(dao::Database& db, int32_t idSession) {
  if (!HasTable(db, kBuildStateTable)) return;
  auto rs = db.OpenRecordset("SELECT * FROM [tblBuildState]" + Where(idSession), dao::RecordsetType::Dynaset);
  if (rs->EOF_()) return;
  rs->Edit();
  rs->SetField("Finished", NowUtc());
  rs->Update();
  rs->Close();
}

void MarkBuildFromEarlierScan(dao::Database& db, int32_t idSession) {
  const auto state = ReadBuildState(db, idSession);
  if (!state || state->earlierScan) return;
  auto rs = db.OpenRecordset("SELECT * FROM [tblBuildState]" + Where(idSession), dao::RecordsetType::Dynaset);
  if (rs->EOF_()) return;
  rs->Edit();
  rs->SetField("Kind", state->kind + kEarlierScan);
  rs->Update();
  rs->Close();
}

void DeleteBuildState(dao::Database& db, int32_t idSession) {
  if (!HasTable(db, kBuildStateTable)) return;
  db.Execute("DELETE * FROM [tblBuildState]" + Where(idSession), dao::dbFailOnError);
}

std::string UnfinishedBuildText(const std::string& session, const std::optional<BuildState>& state) {
  if (!state || state->Finished()) return {};
  return "the last build of session " + session + " did not finish (" + state->kind + ", started " +
         state->started + "); what it left on the server may be incomplete: run the build again";
}

}  // namespace dbshift::repository
