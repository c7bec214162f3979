// dbshift scripts / dbshift build: the script files and the build on the
// server. Passwords come from a file or an environment variable, never from
// the command line, where the process list would show them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/Commands.h"
#include "cli/Engine.h"
#include "cli/MigrateReport.h"
#include "cli/Output.h"
#include "cli/Secrets.h"
#include "mover/ServerAddress.h"
#include "cli/Usage.h"
#include "diagnostics/ErrorRoutines.h"
#include "engine/DS.h"
#include "mover/Mover.h"
#include "platform/errors/Error.h"
#include "repository/BuildState.h"

namespace dbshift::cli {

using xo::ServerAddress;
using xo::kDriverLogsWarning;
using xo::BadServerAddress;
using xo::ParseServerAddress;
using xo::ServerKindOf;
using xo::TargetMismatch;
namespace {

// Counts by stepping through a snapshot of the rows rather than asking for COUNT(*), so the time
// grows with the rows matched. An empty result is at its end at once and gives 0.
int64_t CountOf(DS& ds, const std::string& sql) {
  auto rs = ds.Database()->OpenRecordset(sql, dao::RecordsetType::Snapshot);
  int64_t n = 0;
  for (; !rs->EOF_(); rs->MoveNext()) ++n;
  return n;
}

}  // namespace

// Writes the script files of an existing session into --folder, or into the session's default
// folder when the option is absent. A failure anywhere inside the try becomes the exit status
// through ReportCurrentFailure.
int RunScripts(const Invocation& in) {
  const std::string& name = in.args[0];
  try {
    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    const std::string folder =
        in.Has("--folder") ? AbsolutePath(in.Value("--folder")) : DefaultScriptsFolder(name);
    std::error_code made;
    // The error_code overload does not throw for a folder it cannot make, so the failure can be
    // told with the folder's name and a way out. A folder that already exists leaves the code
    // clear.
    std::filesystem::create_directories(folder, made);
    if (made)
      throw Failure(folder, {FaultFromErrno(made.value()),
                             "The folder cannot be made: " + made.message() +
                                 ". Give a folder you may write to with --folder DIR.",
                             "scripts"});
    Within(folder, [&] { s->SaveDDLScripts(folder); });
    Note("the script files are in " + folder);
    return kExitOk;
  } catch (...) {
    return ReportCurrentFailure(SessionContext(name), name);
  }
}

// Checks the options first, then the session's target, then the logon, and only then builds, so
// the cheap refusals come before the server is written to. The counts printed at the end are read
// back from the repository.
int RunBuild(const Invocation& in) {
  const std::string& name = in.args[0];
  const std::string passwordFile = in.Value("--password-file");
  const std::string passwordEnv = in.Value("--password-env");
  if (in.Value("--server").empty()) RefuseUsage("missing --server CONNECT", in);
  // The same server forms as migrate: a DSN, a connection string or a URL.
  ServerAddress address;
  // This try covers the parsing alone: a malformed address is a mistake in the command and is
  // refused as usage, not reported as a failed build.
  try {
    address = ParseServerAddress(in.Value("--server"));
    if (address.driverLogs) Note(kDriverLogsWarning);
  } catch (const BadServerAddress& b) {
    RefuseUsage(std::string("--server: ") + b.what(), in);
  }
  const std::string& server = address.connect;
  // --account wins over the account in the address: with user ann in the URL and --account bob,
  // the logon is bob's. An --account given empty also hides ann and is refused below.
  const std::string account = in.Has("--account") ? in.Value("--account") : address.account;
  if (account.empty()) RefuseUsage("missing --account NAME", in);
  // Equal emptiness means both were given or neither was; exactly one source passes.
  if (passwordFile.empty() == passwordEnv.empty())
    RefuseUsage("give the server password with either --password-file or --password-env", in);
  // A result of 0 leaves the mover's number of jobs as it is.
  if (const int jobs = JobsOption(in)) mover::SetMoveJobs(jobs);
  try {
    // These options are process-wide and read by the server build, so they must be set before it
    // starts.
    mover::RunOptions& options = mover::Options();
    const bool structureOnly = in.Has("--structure-only");
    options.CnvIndex = !in.Has("--no-indexes");
    options.CnvRI = !in.Has("--no-relationships");
    options.CnvDefault = !in.Has("--no-defaults");
    options.CnvValidation = !in.Has("--no-validation");
    options.ReplaceOtherOrigin = in.Has("--force");
    // --replace sets this option alone, while --force sets both this one and ReplaceOtherOrigin.
    options.ReplaceOtherSession = in.Has("--replace") || in.Has("--force");
    std::string password = Within(passwordFile.empty() ? "build" : passwordFile,
                                  [&] { return PasswordFromFileOrEnv(passwordFile, passwordEnv, "build"); });

    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    // A session's statements are written for one kind of server: refused
    // before anything is sent to another.
    if (std::string why = TargetMismatch(s->Target(), in.Value("--server")); !why.empty())
      throw Failure(SessionContext(name),
                    {kFaultInvalidCall,
                     why + ": the statements of a " + std::string(ServerTargetTitle(s->Target())) +
                         " session cannot run there; create a session for that server (session create NAME --target " +
                         std::string(ServerTargetName(*ServerKindOf(in.Value("--server")))) +
                         ") or use migrate, whose target follows the server",
                     "build"});
    // The server may hold an incomplete copy of the last build.
    if (std::string text = repository::UnfinishedBuildText(name, s->LastBuild()); !text.empty()) Note(text);
    // A wrong password or an unreachable server is told with the address as given.
    CheckServerLogon(in.Value("--server"), server, account, password,
                     "Nothing was changed on the server or in the repository");
    {
      // The inner block ends the progress display before the totals are printed. The registration
      // is declared after the callback, so it is destroyed first, while the callback still exists.
      TerminalCallback progress(in.global.progress, !in.global.quiet);
      ProgressRegistration registered(engine.Engine(), progress);
      try {
        Within(SessionContext(name), [&] {
          if (structureOnly) s->BuildSchemaOnServer(server, account, password);
          else s->BuildSchemaAndMoveDataToServer(server, account, password);
        });
      } catch (...) {
        // The build's failure is caught here only to overwrite the password; the bare throw hands
        // the same exception to the outer handler, which reports it.
        std::fill(password.begin(), password.end(), '\0');
        throw;
      }
      std::fill(password.begin(), password.end(), '\0');
    }

    const std::string id = std::to_string(s->SessionID());
    // Only log rows of the two mover subsystems count as problems; what other subsystems logged
    // for this session does not change the exit status.
    int64_t rejected = CountOf(engine.Store(), "SELECT * FROM tblErrorLog WHERE idSession = " + id +
                                                   " AND (SubSystem = 'SCHEMA MOVER' OR SubSystem = 'DATA MOVER')");
    // Both flags must be true, so a statement that is marked as sent but not as accepted is left
    // out.
    int64_t accepted = CountOf(engine.Store(), "SELECT * FROM tblCommand WHERE idSession = " + id +
                                                   " AND AcceptedByXandor = TRUE AND SentToXandor = TRUE");
    std::printf("%lld statements accepted; %lld problems logged", static_cast<long long>(accepted),
                static_cast<long long>(rejected));
    // The hint goes on the same line, before the newline. With 40 accepted and 2 logged, the line
    // reads "40 statements accepted; 2 problems logged (see: dbshift session show NAME)".
    if (rejected > 0) std::printf(" (see: dbshift session show %s)", name.c_str());
    std::printf("\n");
    // As migrate: it ran, with problems to look at.
    return rejected > 0 ? kExitMigrateProblems : kExitOk;
  } catch (...) {
    return ReportCurrentFailure(SessionContext(name), name);
  }
}

}  // namespace dbshift::cli
