// How ready an Access application is to run on linked server tables: what
// Access will do differently once its tables are ODBC links, found before
// anything is relinked, each with what to do about it.
//
// Contract
// - Reads table definitions, the session's server column types and saved
//   queries (also the hidden ones behind forms, reports and controls);
//   writes nothing and connects to nothing.
// - Findings are data; the relink plan and `assess` word the layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/ServerTarget.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/dao/access/SavedQueries.h"

namespace dbshift::rewriter {

enum class ReadinessKind {
  ReadOnlyLink,     // no primary key or unique index: Access opens the link read-only
  FloatingKey,      // its key uses a floating-point column
  KeyMayBeEmpty,    // its unique index is over a column that may hold no value
  NumberAsText,     // a server number of more than 15 digits: text through ODBC
  WriteConflicts,   // no row version column: Access compares every value on save
  RunsOnClient,     // a query uses functions Access cannot hand to the server
};

// Stable names for scripts ("read-only-link", ...).
const char* ReadinessKindName(ReadinessKind kind);

struct ReadinessFinding {
  ReadinessKind kind{};
  std::string database;  // the Access file
  std::string table;     // Access table name; empty for a query finding
  std::string column;    // may be empty
  std::string query;     // RunsOnClient: the saved query
  std::string form;      // RunsOnClient behind a hidden query: "form F", "report R", "control C of form F"
  std::string happens;   // what Access will do
  std::string todo;      // what the user can do
};

// A column as the server holds it.
struct ServerColumn {
  std::string accessName;
  std::string type;  // the server type's name (numeric, NUMBER, ...)
  int32_t precision = 0;
  int32_t scale = 0;
};

// Access keeps a value of more digits than this as text through ODBC.
inline constexpr int32_t kMostDigitsAsNumber = 15;

// What linking `def` (a local Access table) will change. `rowVersioning`:
// the links turn on the driver's row version column.
std::vector<ReadinessFinding> TableReadiness(const dao::access::TableDef& def, const std::vector<ServerColumn>& columns,
                                             bool rowVersioning);

// The functions called in Access SQL text that Access cannot hand to an
// ODBC server (user-defined ones included), each once, as written first.
std::vector<std::string> ClientSideFunctions(const std::string& sql);

// A saved query's finding, when it calls such functions. Pass-through and
// data-definition queries run on the server as they are: none.
std::vector<ReadinessFinding> QueryReadiness(const dao::access::SavedQuery& q);

// What a hidden query's name says it stands for ("form Orders", "report
// Invoice", "control Country of form Customers", "control Sub of report
// Catalog"); empty for a saved query.
std::string HiddenQueryOwner(const std::string& name);

}  // namespace dbshift::rewriter
