// dbshift scripts / dbshift build: the script files and the build on the
// server. Passwords come from a file or an environment variable, never from
// the command line, where the process list would show them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/Commands.h"
#include "cli/Engine.h"
#include "cli/Output.h"
#include "diagnostics/ErrorRoutines.h"
#include "engine/DS.h"
#include "mover/Mover.h"
#include "platform/errors/Error.h"

namespace dbshift::cli {
namespace {

bool TakeFlag(Args& args, const std::string& name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

std::string PasswordFrom(const std::string& file, const std::string& env) {
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in) throw Error(kFaultFileNotFound, "build", "Cannot read the password file " + file);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  const char* value = std::getenv(env.c_str());
  if (!value) throw Error(kFaultInvalidCall, "build", "The environment variable " + env + " is not set");
  return value;
}

int64_t CountOf(DS& ds, const std::string& sql) {
  auto rs = ds.Database()->OpenRecordset(sql, dao::RecordsetType::Snapshot);
  int64_t n = 0;
  for (; !rs->EOF_(); rs->MoveNext()) ++n;
  return n;
}

}  // namespace

int RunScriptsCommand(const Args& input) {
  Args args = input;
  try {
    std::string repository = TakeRepositoryOption(args);
    std::string folder = TakeOption(args, "--folder");
    if (args.size() != 1) {
      std::fprintf(stderr, "usage: dbshift scripts SESSION [--folder DIR] [--repository PATH]\n");
      return 2;
    }
    if (folder.empty()) folder = std::string(".");
    EngineRun engine(repository);
    auto s = engine.OpenSession(args[0]);
    s->SaveDDLScripts(folder);
    return 0;
  } catch (...) {
    return ReportFailure(CaptureError());
  }
}

int RunBuildCommand(const Args& input) {
  Args args = input;
  auto usage = [] {
    std::fprintf(stderr,
                 "usage: dbshift build SESSION --server CONNECT --account NAME "
                 "(--password-file F | --password-env VAR) [--structure-only] [--no-indexes] "
                 "[--no-relationships] [--no-defaults] [--no-validation] [--repository PATH]\n");
    return 2;
  };
  try {
    std::string repository = TakeRepositoryOption(args);
    std::string server = TakeOption(args, "--server");
    std::string account = TakeOption(args, "--account");
    std::string passwordFile = TakeOption(args, "--password-file");
    std::string passwordEnv = TakeOption(args, "--password-env");
    mover::RunOptions& options = mover::Options();
    bool structureOnly = TakeFlag(args, "--structure-only");
    options.CnvIndex = !TakeFlag(args, "--no-indexes");
    options.CnvRI = !TakeFlag(args, "--no-relationships");
    options.CnvDefault = !TakeFlag(args, "--no-defaults");
    options.CnvValidation = !TakeFlag(args, "--no-validation");
    if (TakeFlag(args, "--password")) {
      std::fprintf(stderr, "dbshift: give the password with --password-file or --password-env, "
                           "not on the command line\n");
      return 2;
    }
    if (args.size() != 1 || server.empty() || account.empty() ||
        (passwordFile.empty() == passwordEnv.empty()))
      return usage();
    std::string password = PasswordFrom(passwordFile, passwordEnv);

    EngineRun engine(repository);
    auto s = engine.OpenSession(args[0]);
    TerminalCallback progress;
    Server& srv = engine.Engine();
    srv.RegisterStatusCallback(&progress);
    try {
      if (structureOnly) s->BuildSchemaOnServer(server, account, password);
      else s->BuildSchemaAndMoveDataToServer(server, account, password);
    } catch (...) {
      std::fill(password.begin(), password.end(), '\0');
      srv.UnregisterStatusCallback(&progress);
      throw;
    }
    std::fill(password.begin(), password.end(), '\0');
    srv.UnregisterStatusCallback(&progress);

    const std::string id = std::to_string(s->SessionID());
    int64_t rejected = CountOf(engine.Store(), "SELECT * FROM tblErrorLog WHERE idSession = " + id +
                                                   " AND (SubSystem = 'SCHEMA MOVER' OR SubSystem = 'DATA MOVER')");
    int64_t accepted = CountOf(engine.Store(), "SELECT * FROM tblCommand WHERE idSession = " + id +
                                                   " AND AcceptedByXandor = TRUE AND SentToXandor = TRUE");
    std::printf("%lld statements accepted; %lld problems logged", static_cast<long long>(accepted),
                static_cast<long long>(rejected));
    if (rejected > 0) std::printf(" (see: dbshift session show %s)", args[0].c_str());
    std::printf("\n");
    return rejected > 0 ? 1 : 0;
  } catch (...) {
    return ReportFailure(CaptureError());
  }
}

}  // namespace dbshift::cli
