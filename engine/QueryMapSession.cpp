// The session's hand-over to the rewriter.
#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "engine/Boundary.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "rewriter/QueryMap.h"

namespace dbshift {

// Only files in ScriptFolder are written, each whole or not at all, so there
// is nothing to roll back when it stops.
void Session::BuildAccessQueryMap(const std::string& ODBCConnectString, const std::string& ScriptFolder) {
  rewriter::AppOptions app;
  app.allowLocal = true;
  BuildAccessQueryMap(ODBCConnectString, ScriptFolder, app);
}

rewriter::QueryMapPlan Session::BuildAccessQueryMap(const std::string& ODBCConnectString,
                                                    const std::string& ScriptFolder, const rewriter::AppOptions& App) {
  static constexpr const char* kLocation = "Session.BuildAccessQueryMap";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  if (StubMode()) return {};
  try {
    rewriter::QueryMapInput in{Repo(), id_, *workspace_, target_, App};
    return rewriter::DoQueryMap(in, ODBCConnectString, ScriptFolder);
  } catch (...) {
    FailAtBoundary(CaptureError(), kLocation, {});
  }
  return {};
}

}  // namespace dbshift
