// The named parameter queries every repository carries: session and database
// lookups, the per-table copies of a session and the per-table deletes.
// The engine runs them by name; their texts are in the engine's SQL dialect.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dao/Database.h"

namespace dbshift::repository {

struct StoredQuery {
  std::string_view Name;
  std::string_view SQL;
};

// In creation order.
const std::vector<StoredQuery>& InterfaceQueries();  // 23
const std::vector<StoredQuery>& ActionQueries();     // 22
// Interface queries, then action queries.
std::vector<StoredQuery> AllStoredQueries();

// One declaration of a PARAMETERS clause: "pSessionID Long" gives
// {"pSessionID", "Long"}.
struct QueryParameter {
  std::string Name;
  std::string Type;
};
// The declarations of the leading PARAMETERS clause, in order; empty when the
// statement has none.
std::vector<QueryParameter> DeclaredParameters(std::string_view sql);
// True when the statement (after its PARAMETERS clause) returns rows.
bool ReturnsRows(std::string_view sql);

// Creates each stored query in order and runs it once with test values that
// match no row, so a statement the database refuses fails the creation.
void DSCreateInterfaceQueries(dao::Database& db);
void DSCreateActionQueries(dao::Database& db);

}  // namespace dbshift::repository
