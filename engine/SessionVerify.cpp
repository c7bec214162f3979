// The session's verification hand-over: every moved value compared with
// the server (mover/Verify.h).
#include "diagnostics/ErrorRoutines.h"
#include "engine/Boundary.h"
#include "engine/Session.h"
#include "mover/Verify.h"

namespace dbshift {

std::vector<mover::TableVerdict> Session::VerifyDataOnServer(const std::string& Connect,
                                                             const mover::AccessDigests* Known) {
  static constexpr const char* kLocation = "Session.VerifyData";
  RequireOpen(kLocation);
  try {
    // Only this run's findings stand: those of an earlier verification go.
    Repo().Execute("DELETE FROM [tblErrorLog] WHERE [idSession] = " + std::to_string(id_) + " AND [SubSystem] = '" +
                   std::string(mover::kVerifySubSystem) + "'");
    mover::MoverContext ctx{Repo(), id_, *log_, *workspace_, target_};
    return mover::VerifyData(ctx, Connect, Known);
  } catch (...) {
    FailAtBoundary(CaptureError(), kLocation);
  }
}

}  // namespace dbshift
