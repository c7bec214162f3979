// The scan: reads the design of every Access database of a session (tables,
// columns, indexes, relationships, attachments) into the repository, registers
// the databases that application databases attach tables from, and creates
// the two tablespace rows of every database.
//
// The caller (the Session) owns the repository transaction: every routine here
// raises on failure and leaves the rollback to it, so a failed or cancelled
// scan leaves nothing behind. Progress and cancellation go through the status
// relays of diagnostics/CallbackHelpRoutines.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "diagnostics/ErrorLog.h"
#include "diagnostics/ServerTarget.h"
#include "platform/dao/Database.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/dao/access/SavedQueries.h"

namespace dbshift::scan {

// The source of a failure the scan raises again naming the database, table
// and object it was recording; its description keeps what failed first.
inline constexpr const char* kScanObjectErrorSource = "Scan.Object";

struct ScanContext {
  dao::Database& repo;                      // the open repository, inside the Session's transaction
  int32_t SessionID;
  dao::Recordset& session;                  // the session record (its tblSession row), updatable
  clsErrorLog& log;                         // bound to the session
  dao::access::AccessWorkspace& workspace;  // where Access databases are opened
  int32_t& nextDatabaseId;                  // the Session's database id counter: the last id given
                                            // out; a new database row takes ++nextDatabaseId
  ServerTarget target = ServerTarget::Xandor;  // whose reserved words the names avoid
  // Reads a crosstab's column headings from the data, which takes the
  // expression evaluator above this floor; without it none are read.
  std::function<void(dao::access::AccessDatabase&, dao::access::SavedQuery&)> readPivotHeadings = nullptr;
};

// Scans every database of the session; message 549 when it has none, 818
// when the client cancels.
void DoScan(ScanContext& ctx);
// Replaces the session's attached-database rows with those its application
// databases attach tables from: the Access back ends that open, found at the
// path the link records or beside the front end. A back end that is missing
// or cannot be read, and links to other sources, register nothing; the scan
// names them in the error log.
void DoScanForAttachedDatabases(ScanContext& ctx);
// Replaces the session's tablespace rows (a data and an index tablespace per
// database, sized from the file) and points each database row at its two.
void DoCreateTableSpaces(ScanContext& ctx);

// The server user of a new database row at `path`: derived from its file
// name and unique, ignoring letter case, among the session's users.
std::string NewDatabaseUser(ScanContext& ctx, const std::string& path);

// ---- Helpers, exposed for the tests ----------------------------------------

// Kind of a table definition by its Attributes: "SYSTEM TABLE", "HIDDEN
// TABLE", "ATTACHED", "ODBC" or "LOCAL", tested in that order.
std::string sGetTabelType(int32_t attributes);
// The type description of a field type code ("Text", "Memo", ...), or
// "<Unknown>"; the key of the session's data type conversions.
std::string sFieldTypeToText(int32_t type);
// The text after "DATABASE=" of a connect string; empty when absent.
std::string sGetDBName(std::string_view connect);
// Kind of the source a link's connect string names: "Access", "Excel",
// "Text", "ODBC", ... (dao::access::ConnectSourceKind).
std::string sGetDBType(std::string_view connect);
// Whether the scan records a table definition: a local table, hidden or not
// (see dao::access::IsUserTable), whose definition can be read.
bool IsScannedTable(const dao::access::TableDef& def);

// The error log's entries about links the migration leaves out, which the
// assessment reads back. A link to a source other than Access is a note
// (kNoteSubSystem) beginning kLinkNotePrefix, the link's name, then
// kLinkNoteInfix; an Access back end that cannot be used, or a source table
// missing from one, is an entry of kLinkSubSystem. Every such entry ends with
// kToDo and what the user can do.
inline constexpr const char* kLinkSubSystem = "Link";
inline constexpr std::string_view kLinkNotePrefix = "Linked table '";
inline constexpr std::string_view kLinkNoteInfix = "' is left out";
inline constexpr std::string_view kToDo = " To do: ";

// Next value of a counter column: one above its largest value, 1 for an
// empty table; 551 at the top of the 32-bit range (557 when the table also
// holds that many rows).
int32_t lGetNextID(const std::string& column, const std::string& table,
                   dao::access::AccessDatabase& db);

// Tablespace size in megabytes for a file of `bytes`: the larger of 2 and
// factor x the size in MB, rounded to nearest with halves to even.
int16_t TableSpaceSizeMB(double bytes, double factor);

}  // namespace dbshift::scan
