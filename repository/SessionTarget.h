// The server each session migrates to, kept beside the session tables in
// tblSessionTarget (created on first use, so a repository made before it
// opens as it was and its sessions are Xandor sessions). A PostgreSQL
// session also keeps its schema users' password there, protected with the
// per-user key (platform/secret) like the database passwords.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/ServerTarget.h"
#include "platform/dao/Database.h"

namespace dbshift::repository {

inline constexpr const char* kSessionTargetTable = "tblSessionTarget";

// Creates tblSessionTarget when the repository has none.
void EnsureSessionTargetTable(dao::Database& db);

// Xandor for a session without a row (or a repository without the table).
ServerTarget ReadSessionTarget(dao::Database& db, int32_t idSession);

// Records the target of a new session. A PostgreSQL session gets a fresh
// random schema-user password (kept protected). Runs in the caller's
// transaction.
void WriteSessionTarget(dao::Database& db, int32_t idSession, ServerTarget target);

// The row of `from` copied to `to`, password and text comparison included;
// nothing without one.
void CopySessionTarget(dao::Database& db, int32_t from, int32_t to);
void DeleteSessionTarget(dao::Database& db, int32_t idSession);

// Whether a PostgreSQL session's text columns compare without regard to
// case (a nondeterministic ICU collation on each). Kept in
// tblSessionTextCase, made on first use; off for a session without a row.
inline constexpr const char* kSessionTextCaseTable = "tblSessionTextCase";
bool ReadTextCaseInsensitive(dao::Database& db, int32_t idSession);
// Raises when the session is not a PostgreSQL session. Runs in the
// caller's transaction.
void WriteTextCaseInsensitive(dao::Database& db, int32_t idSession, bool on);

// The text a PostgreSQL session's schema users are created and logged on
// with: the SchemaUserPassword setting exactly as written when it is set,
// else the session's own random password. Empty for a Xandor session.
std::string PgSchemaUserPassword(dao::Database& db, int32_t idSession);

// Whether the SchemaUserPassword setting is set: then it, not the session's
// own password, is what every PostgreSQL session's schema users log on with.
bool SchemaUserPasswordSet();

// Keeps `clear` (protected) as the PostgreSQL session's own schema-user
// password. Runs in the caller's transaction; raises when the session has
// no PostgreSQL row.
void WriteSchemaUserPassword(dao::Database& db, int32_t idSession, const std::string& clear);

// One row of a PostgreSQL session's data type mapping (tblConvert).
struct PgConvertRow {
  const char* SourceType;
  const char* ServerType;
  std::optional<int> Length, Precision, Scale;
};
// The mapping a PostgreSQL session starts with, in order. Text takes the
// column's size and Decimal its own precision and scale at the scan.
const std::vector<PgConvertRow>& PostgresConversions();
// Writes them as the session's tblConvert rows.
void InsertPostgresConversions(dao::Database& db, int32_t idSession);

// A random password of `length` letters and digits (libsodium's generator).
std::string RandomPassword(size_t length);

}  // namespace dbshift::repository
