// The saved queries the scan read from each Access file of a session, kept
// in tblQuery (one row a query) and tblQueryPart (its tables, columns,
// joins, parameters, GROUP BY, ORDER BY and UNION parts, in order) beside the
// session tables. Both are created on first write, so a repository made
// before them opens as it was and its sessions have no queries.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dao/Database.h"
#include "platform/dao/access/SavedQueries.h"

namespace dbshift::repository {

inline constexpr const char* kQueryTable = "tblQuery";
inline constexpr const char* kQueryPartTable = "tblQueryPart";

// Replaces the queries of one database of the session with `queries`. A
// pass-through query's connect string is kept with its passwords masked.
// Runs in the caller's transaction.
void WriteAccessQueries(dao::Database& db, int32_t idSession, int32_t idDatabase,
                        const std::vector<dao::access::SavedQuery>& queries);

// The queries of one database, by name (letter case ignored), each part list
// in its stored order; none when the repository has no tables for them.
std::vector<dao::access::SavedQuery> ReadAccessQueries(dao::Database& db, int32_t idSession,
                                                       int32_t idDatabase);

// The rows of `from` copied to `to` (database ids are kept by a copy).
void CopyAccessQueries(dao::Database& db, int32_t from, int32_t to);
void DeleteAccessQueries(dao::Database& db, int32_t idSession);

}  // namespace dbshift::repository
