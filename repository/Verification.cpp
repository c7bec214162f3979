#include "repository/Verification.h"

#include "repository/Tables.h"

namespace dbshift::repository {

namespace {

std::string Where(int32_t idSession) { return " WHERE [idSession] = " + std::to_string(idSession); }

void EnsureTable(dao::Database& db) {
  if (HasTable(db, kVerificationTable)) return;
  db.Execute("CREATE TABLE [tblVerification] ([idSession] LONG, [idTable] LONG, [Equal] LONG, "
             "[Difference] LONGTEXT, [AccessRows] DOUBLE, [ServerRows] DOUBLE, [VerifiedAt] TEXT(30), "
             "CONSTRAINT PrimaryKey PRIMARY KEY ([idSession], [idTable]));",
             dao::dbFailOnError);
}

}  // namespace

void WriteVerification(dao::Database& db, int32_t idSession, const std::vector<TableVerification>& verdicts,
                       const std::string& when) {
  // An earlier verification's verdicts go even when this one has none.
  DeleteVerification(db, idSession);
  if (verdicts.empty()) return;
  EnsureTable(db);
  const std::string at = when.empty() ? NowUtc() : when;
  auto rs = db.OpenRecordset("SELECT * FROM [tblVerification] WHERE [idSession] = -1", dao::RecordsetType::Dynaset);
  for (const auto& v : verdicts) {
    rs->AddNew();
    rs->SetField("idSession", dao::Value(int64_t{idSession}));
    rs->SetField("idTable", dao::Value(int64_t{v.idTable}));
    rs->SetField("Equal", dao::Value(int64_t{v.equal ? 1 : 0}));
    rs->SetField("Difference", v.equal ? dao::Value() : dao::Value(v.difference));
    rs->SetField("AccessRows", dao::Value(static_cast<double>(v.accessRows)));
    rs->SetField("ServerRows", dao::Value(static_cast<double>(v.serverRows)));
    rs->SetField("VerifiedAt", at);
    rs->Update();
  }
  rs->Close();
}

std::map<int32_t, TableVerification> ReadVerification(dao::Database& db, int32_t idSession) {
  std::map<int32_t, TableVerification> out;
  if (!HasTable(db, kVerificationTable)) return out;
  auto rs = db.OpenRecordset("SELECT * FROM [tblVerification]" + Where(idSession), dao::RecordsetType::Snapshot);
  for (; !rs->EOF_(); rs->MoveNext()) {
    auto text = [&](const char* field) {
      const dao::Value v = rs->Field(field);
      return v.IsNull() ? std::string() : v.AsText();
    };
    auto count = [&](const char* field) {
      const dao::Value v = rs->Field(field);
      return v.IsNull() ? int64_t{0} : static_cast<int64_t>(v.AsDouble());
    };
    TableVerification v;
    v.idTable = static_cast<int32_t>(rs->Field("idTable").AsInt());
    v.equal = rs->Field("Equal").AsInt() != 0;
    v.difference = text("Difference");
    v.accessRows = count("AccessRows");
    v.serverRows = count("ServerRows");
    v.when = text("VerifiedAt");
    out[v.idTable] = std::move(v);
  }
  return out;
}

void CopyVerification(dao::Database& db, int32_t from, int32_t to) {
  if (!HasTable(db, kVerificationTable)) return;
  db.Execute("INSERT INTO [tblVerification] ([idSession], [idTable], [Equal], [Difference], [AccessRows], "
             "[ServerRows], [VerifiedAt]) SELECT " +
                 std::to_string(to) +
                 ", [idTable], [Equal], [Difference], [AccessRows], [ServerRows], [VerifiedAt] FROM [tblVerification]" +
                 Where(from),
             dao::dbFailOnError);
}

void DeleteVerification(dao::Database& db, int32_t idSession) {
  if (!HasTable(db, kVerificationTable)) return;
  db.Execute("DELETE * FROM [tblVerification]" + Where(idSession), dao::dbFailOnError);
}

}  // namespace dbshift::repository
