// Whether a session's last build on the server ran to its end, kept in
// tblBuildState beside the session tables (created on first use, so a
// repository made before it opens as it was and its sessions show no build).
// The mark is written, and committed, before a build changes anything on
// the server and completed only when its last step has run: a build that
// was killed, cancelled or stopped by an error leaves it unfinished.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dao/Database.h"

namespace dbshift::repository {

inline constexpr const char* kBuildStateTable = "tblBuildState";

struct BuildState {
  std::string kind;      // "structure" or "structure-and-data"
  std::string started;   // UTC, "2026-12-15T16:02:11Z"
  std::string finished;  // empty while the build has not finished
  // The session was scanned again since: the rows moved per table are the
  // build's, carried over to the new scan's tables of the same name.
  bool earlierScan = false;
  bool Finished() const { return !finished.empty(); }
};

// The last build of the session; nothing when it was never built (or the
// repository has no table for it). Creates nothing.
std::optional<BuildState> ReadBuildState(dao::Database& db, int32_t idSession);

// A build of `kind` starts now: the row is replaced, unfinished.
void MarkBuildStarted(dao::Database& db, int32_t idSession, const std::string& kind);
// The build that started ran every step.
void MarkBuildFinished(dao::Database& db, int32_t idSession);
void DeleteBuildState(dao::Database& db, int32_t idSession);
// The session is scanned again: the build record stays, marked as made from
// the earlier scan (until the next build replaces it).
void MarkBuildFromEarlierScan(dao::Database& db, int32_t idSession);

// "the last build of session NAME did not finish (structure-and-data,
// started ...); run the build again": empty when there is nothing to say.
std::string UnfinishedBuildText(const std::string& session, const std::optional<BuildState>& state);

}  // namespace dbshift::repository
