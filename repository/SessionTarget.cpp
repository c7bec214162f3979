#include "repository/SessionTarget.h"

#include "repository/Tables.h"

#include <sodium.h>

#include <algorithm>

#include "platform/errors/Error.h"
#include "platform/secret/Secret.h"
#include "platform/settings/Settings.h"

namespace dbshift::repository {

namespace {

std::string Where(int32_t idSession) { return " WHERE [idSession] = " + std::to_string(idSession); }

}  // namespace

void EnsureSessionTargetTable(dao::Database& db) {
  if (HasTable(db, kSessionTargetTable)) return;
  db.Execute("CREATE TABLE [tblSessionTarget] ([idSession] LONG, [Target] TEXT(20), "
             "[SchemaUserPassword] LONGTEXT, CONSTRAINT PrimaryKey PRIMARY KEY ([idSession]));",
             dao::dbFailOnError);
}

ServerTarget ReadSessionTarget(dao::Database& db, int32_t idSession) {
  if (!HasTable(db, kSessionTargetTable)) return ServerTarget::Xandor;
  auto rs = db.OpenRecordset("SELECT [Target] FROM [tblSessionTarget]" + Where(idSession),
                             dao::RecordsetType::Snapshot);
  if (rs->EOF_()) return ServerTarget::Xandor;
  const dao::Value v = rs->Field(0);
  return v.IsNull() ? ServerTarget::Xandor : ParseServerTarget(v.AsText()).value_or(ServerTarget::Xandor);
}

void WriteSessionTarget(dao::Database& db, int32_t idSession, ServerTarget target) {
  EnsureSessionTargetTable(db);
  DeleteSessionTarget(db, idSession);
  auto rs = db.OpenRecordset("SELECT * FROM [tblSessionTarget]" + Where(idSession), dao::RecordsetType::Dynaset);
  rs->AddNew();
  rs->SetField("idSession", dao::Value(int64_t{idSession}));
  rs->SetField("Target", std::string(ServerTargetName(target)));
  if (target == ServerTarget::PostgreSQL) {
    std::string clear = RandomPassword(24);
    rs->SetField("SchemaUserPassword", secret::Protect(clear));
    std::fill(clear.begin(), clear.end(), '\0');
  } else {
    rs->SetField("SchemaUserPassword", dao::Value());
  }
  rs->Update();
  rs->Close();
}

void CopySessionTarget(dao::Database& db, int32_t from, int32_t to) {
  if (!HasTable(db, kSessionTargetTable)) return;
  db.Execute("INSERT INTO [tblSessionTarget] ([idSession], [Target], [SchemaUserPassword]) SELECT " +
                 std::to_string(to) + ", [Target], [SchemaUserPassword] FROM [tblSessionTarget]" + Where(from),
             dao::dbFailOnError);
  if (HasTable(db, kSessionTextCaseTable))
    db.Execute("INSERT INTO [tblSessionTextCase] ([idSession], [CaseInsensitive]) SELECT " + std::to_string(to) +
                   ", [CaseInsensitive] FROM [tblSessionTextCase]" + Where(from),
               dao::dbFailOnError);
}

void DeleteSessionTarget(dao::Database& db, int32_t idSession) {
  if (HasTable(db, kSessionTextCaseTable))
    db.Execute("DELETE * FROM [tblSessionTextCase]" + Where(idSession), dao::dbFailOnError);
  if (!HasTable(db, kSessionTargetTable)) return;
  db.Execute("DELETE * FROM [tblSessionTarget]" + Where(idSession), dao::dbFailOnError);
}

bool ReadTextCaseInsensitive(dao::Database& db, int32_t idSession) {
  if (!HasTable(db, kSessionTextCaseTable)) return false;
  auto rs = db.OpenRecordset("SELECT [CaseInsensitive] FROM [tblSessionTextCase]" + Where(idSession),
                             dao::RecordsetType::Snapshot);
  return !rs->EOF_() && !rs->Field(0).IsNull() && rs->Field(0).AsBool();
}

void WriteTextCaseInsensitive(dao::Database& db, int32_t idSession, bool on) {
  if (ReadSessionTarget(db, idSession) != ServerTarget::PostgreSQL)
    throw Error(kFaultInvalidCall, "SessionTarget.WriteTextCaseInsensitive",
                "The session " + std::to_string(idSession) + " is not a PostgreSQL session.");
  if (!HasTable(db, kSessionTextCaseTable))
    db.Execute("CREATE TABLE [tblSessionTextCase] ([idSession] LONG, [CaseInsensitive] BIT, "
               "CONSTRAINT PrimaryKey PRIMARY KEY ([idSession]));",
               dao::dbFailOnError);
  db.Execute("DELETE * FROM [tblSessionTextCase]" + Where(idSession), dao::dbFailOnError);
  auto rs = db.OpenRecordset("SELECT * FROM [tblSessionTextCase]" + Where(idSession), dao::RecordsetType::Dynaset);
  rs->AddNew();
  rs->SetField("idSession", dao::Value(int64_t{idSession}));
  rs->SetField("CaseInsensitive", on);
  rs->Update();
  rs->Close();
}

bool SchemaUserPasswordSet() { return !settings::ReadValue("SchemaUserPassword", "").empty(); }

void WriteSchemaUserPassword(dao::Database& db, int32_t idSession, const std::string& clear) {
  if (ReadSessionTarget(db, idSession) != ServerTarget::PostgreSQL)
    throw Error(kFaultInvalidCall, "SessionTarget.WriteSchemaUserPassword",
                "The session " + std::to_string(idSession) + " is not a PostgreSQL session.");
  if (clear.empty())
    throw Error(kFaultInvalidCall, "SessionTarget.WriteSchemaUserPassword", "An empty password is not kept.");
  auto rs = db.OpenRecordset("SELECT * FROM [tblSessionTarget]" + Where(idSession), dao::RecordsetType::Dynaset);
  if (rs->EOF_())
    throw Error(kFaultInvalidCall, "SessionTarget.WriteSchemaUserPassword",
                "The session " + std::to_string(idSession) + " has no target row.");
  rs->Edit();
  rs->SetField("SchemaUserPassword", secret::Protect(clear));
  rs->Update();
  rs->Close();
}

std::string PgSchemaUserPassword(dao::Database& db, int32_t idSession) {
  if (ReadSessionTarget(db, idSession) != ServerTarget::PostgreSQL) return {};
  const std::string set = settings::ReadValue("SchemaUserPassword", "");
  if (!set.empty()) return set;
  auto rs = db.OpenRecordset("SELECT [SchemaUserPassword] FROM [tblSessionTarget]" + Where(idSession),
                             dao::RecordsetType::Snapshot);
  if (rs->EOF_() || rs->Field(0).IsNull() || rs->Field(0).AsText().empty())
    throw Error(kFaultInvalidCall, "SessionTarget.PgSchemaUserPassword",
                "The PostgreSQL session " + std::to_string(idSession) +
                    " has no schema user password; set the SchemaUserPassword setting.");
  return secret::Unprotect(rs->Field(0).AsText());
}

const std::vector<PgConvertRow>& PostgresConversions() {
  static const std::vector<PgConvertRow> rows = {
      {"Currency", "numeric", std::nullopt, 19, 4},
      {"Boolean", "boolean", std::nullopt, std::nullopt, std::nullopt},
      {"Byte", "smallint", std::nullopt, std::nullopt, std::nullopt},
      {"Integer", "smallint", std::nullopt, std::nullopt, std::nullopt},
      {"Long", "integer", std::nullopt, std::nullopt, std::nullopt},
      {"Date", "timestamp(0)", std::nullopt, std::nullopt, std::nullopt},
      {"Double", "double precision", std::nullopt, std::nullopt, std::nullopt},
      {"Single", "real", std::nullopt, std::nullopt, std::nullopt},
      {"LongBinary", "bytea", std::nullopt, std::nullopt, std::nullopt},
      {"Memo", "text", std::nullopt, std::nullopt, std::nullopt},
      {"Text", "varchar", 255, std::nullopt, std::nullopt},
      {"Decimal", "numeric", std::nullopt, std::nullopt, std::nullopt},
      {"GUID", "uuid", std::nullopt, std::nullopt, std::nullopt},
      {"Binary", "bytea", std::nullopt, std::nullopt, std::nullopt},
      {"BigInt", "bigint", std::nullopt, std::nullopt, std::nullopt},
      // Microseconds: the mover logs each value whose 100-ns digit is lost.
      {"DateTimeExtended", "timestamp(6)", std::nullopt, std::nullopt, std::nullopt},
  };
  return rows;
}

void InsertPostgresConversions(dao::Database& db, int32_t idSession) {
  auto opt = [](const std::optional<int>& v) { return v ? dao::Value(*v) : dao::Value(); };
  auto rs = db.OpenRecordset("SELECT * FROM [tblConvert]" + Where(idSession), dao::RecordsetType::Dynaset);
  for (const PgConvertRow& row : PostgresConversions()) {
    rs->AddNew();
    rs->SetField("idSession", dao::Value(int64_t{idSession}));
    rs->SetField("SourceType", std::string(row.SourceType));
    rs->SetField("XandorType", std::string(row.ServerType));
    rs->SetField("Length", opt(row.Length));
    rs->SetField("Precision", opt(row.Precision));
    rs->SetField("Scale", opt(row.Scale));
    rs->Update();
  }
  rs->Close();
}

std::string RandomPassword(size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  constexpr uint32_t kSize = sizeof kAlphabet - 1;
  if (sodium_init() < 0) throw Error(kFaultInvalidCall, "SessionTarget.RandomPassword", "libsodium");
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) out += kAlphabet[randombytes_uniform(kSize)];
  return out;
}

}  // namespace dbshift::repository
