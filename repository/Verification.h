// What each verification of the data found, kept per table in
// tblVerification beside tblTable: verified, or differs with the first
// difference, the row counts of both sides and when. A table without a row
// was not verified. Created on first write, so a repository made before it
// opens as it was and its sessions have no verdicts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/dao/Database.h"

namespace dbshift::repository {

inline constexpr const char* kVerificationTable = "tblVerification";

struct TableVerification {
  int32_t idTable = 0;
  bool equal = false;
  std::string difference;  // the first one; empty when equal
  int64_t accessRows = 0, serverRows = 0;
  std::string when;  // UTC, "2027-01-03T09:09:00Z"
};

// Replaces the session's verdicts with one verification's, all made at
// `when` (UTC as above; empty: now). Runs in the caller's transaction.
void WriteVerification(dao::Database& db, int32_t idSession, const std::vector<TableVerification>& verdicts,
                       const std::string& when = {});

// The session's verdicts by idTable; none without the table.
std::map<int32_t, TableVerification> ReadVerification(dao::Database& db, int32_t idSession);

// Copied with the session; gone with it, and when its data is built again
// (the verdicts were of the data replaced).
void CopyVerification(dao::Database& db, int32_t from, int32_t to);
void DeleteVerification(dao::Database& db, int32_t idSession);

}  // namespace dbshift::repository
