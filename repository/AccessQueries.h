// The saved queries the scan read from each Access file of a session, kept
// in tblQuery (one row a query) and tblQueryPart (its tables, columns,
// joins, parameters, GROUP BY, ORDER BY and UNION parts, in order) beside the
// session tables. Both are created on first write, so a repository made
// before them opens as it was and its sessions have no queries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dao/Database.h"
#include "platform/dao/access/SavedQueries.h"

namespace dbshift::repository {

inline constexpr const char* kQueryTable = "tblQuery";
inline constexpr const char* kQueryPartTable = "tblQueryPart";
// What generation made of each query of a PostgreSQL session: a view, or
// left out with the reason in words and the Access SQL to finish by hand.
inline constexpr const char* kQueryLedgerTable = "tblQueryLedger";

struct QueryLedgerEntry {
  int32_t idDatabase = 0;
  std::string Query;   // the Access name
  int32_t Type = 0;    // a dao::access::QueryType
  std::string View;    // the server name of the view; empty when left out
  std::string Reason;  // why it was left out; empty for a view
  std::string AccessSql;
};

// Replaces the queries of one database of the session with `queries`. A
// pass-through query's connect string is kept with its passwords masked.
// Runs in the caller's transaction.
void WriteAccessQueries(dao::Database& db, int32_t idSession, int32_t idDatabase,
                        const std::vector<dao::access::SavedQuery>& queries);

// The queries of one database, by name (letter case ignored), each part list
// in its stored order; none when the repository has no tables for them.
std::vector<dao::access::SavedQuery> ReadAccessQueries(dao::Database& db, int32_t idSession,
                                                       int32_t idDatabase);

// Replaces the session's ledger with `entries`; runs in the caller's
// transaction.
void WriteQueryLedger(dao::Database& db, int32_t idSession, const std::vector<QueryLedgerEntry>& entries);
// The session's ledger by database, then query name (letter case ignored);
// none when nothing was generated.
std::vector<QueryLedgerEntry> ReadQueryLedger(dao::Database& db, int32_t idSession);

// The rows of `from` (queries and ledger) copied to `to` (database ids are
// kept by a copy).
void CopyAccessQueries(dao::Database& db, int32_t from, int32_t to);
void DeleteAccessQueries(dao::Database& db, int32_t idSession);

}  // namespace dbshift::repository
