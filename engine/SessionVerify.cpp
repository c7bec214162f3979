// The session's verification hand-over: every moved value compared with
// the server (mover/Verify.h).
#include "diagnostics/ErrorRoutines.h"
#include "engine/Boundary.h"
#include "engine/Session.h"
#include "mover/Verify.h"
#include "platform/dao/Transaction.h"
#include "repository/Verification.h"

namespace dbshift {

std::vector<mover::TableVerdict> Session::VerifyDataOnServer(const std::string& Connect,
                                                             const mover::AccessDigests* Known) {
  static constexpr const char* kLocation = "Session.VerifyData";
  RequireOpen(kLocation);
  try {
    // Only this run's findings stand: those of an earlier verification go.
    Repo().Execute("DELETE FROM [tblErrorLog] WHERE [idSession] = " + std::to_string(id_) + " AND [SubSystem] = '" +
                   std::string(mover::kVerifySubSystem) + "'");
    repository::DeleteVerification(Repo(), id_);
    mover::MoverContext ctx{Repo(), id_, *log_, *workspace_, target_};
    auto verdicts = mover::VerifyData(ctx, Connect, Known);
    std::vector<repository::TableVerification> kept;
    // A table that could not be compared keeps no verdict: it was not verified.
    for (const auto& v : verdicts)
      if (v.compared) kept.push_back({v.idTable, v.equal, v.difference, v.accessRows, v.serverRows, {}});
    dao::Transaction tx(Repo());
    repository::WriteVerification(Repo(), id_, kept);
    tx.Commit();
    return verdicts;
  } catch (...) {
    FailAtBoundary(CaptureError(), kLocation);
  }
}

}  // namespace dbshift
