// dbshift verify SESSION: every moved value compared with the server, per
// table; a difference names the table and its first differing key and
// column (mover/Verify.h).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Engine.h"
#include "cli/MigrateReport.h"
#include "cli/Output.h"
#include "cli/Render.h"
#include "mover/ServerAddress.h"
#include "cli/Usage.h"
#include "engine/DS.h"
#include "mover/Verify.h"

namespace dbshift::cli {

using xo::ServerAddress;
using xo::kDriverLogsWarning;
using xo::BadServerAddress;
using xo::ParseServerAddress;

namespace {

// One line per table, by its Access name: rows on the server / in Access.
void PrintText(const std::vector<mover::TableVerdict>& verdicts) {
  size_t differ = 0, notCompared = 0;
  for (const auto& v : verdicts) {
    std::printf("  %-30s %10lld / %-10lld %s\n", v.table.c_str(), static_cast<long long>(v.serverRows),
                static_cast<long long>(v.accessRows),
                v.equal ? "verified" : v.compared ? "DIFFERS" : "NOT VERIFIED");
    if (!v.equal) {
      ++(v.compared ? differ : notCompared);
      std::printf("    %s\n", v.difference.c_str());
    }
  }
  const size_t verified = verdicts.size() - differ - notCompared;
  std::printf("%zu %s verified, %zu %s", verified, verified == 1 ? "table" : "tables", differ,
              differ == 1 ? "differs" : "differ");
  if (notCompared > 0) std::printf(", %zu could not be compared", notCompared);
  std::printf("\n");
}

void PrintJson(const std::string& session, const std::vector<mover::TableVerdict>& verdicts) {
  std::vector<std::string> tables;
  bool all = true;
  for (const auto& v : verdicts) {
    all = all && v.equal;
    tables.push_back(Json::Object({{"database", std::to_string(v.idDatabase)},
                                   {"id", std::to_string(v.idTable)},
                                   {"name", Json::Quote(v.table)},
                                   {"server_name", Json::Quote(v.serverTable)},
                                   {"rows_in_access", std::to_string(v.accessRows)},
                                   {"rows_on_server", std::to_string(v.serverRows)},
                                   {"verified", Json::Bool(v.equal)},
                                   {"compared", Json::Bool(v.compared)},
                                   {"difference", v.equal ? "null" : Json::Quote(v.difference)}}));
  }
  std::printf("%s\n", Json::Object({{"session", Json::Quote(session)},
                                    {"verified", Json::Bool(all)},
                                    {"tables", Json::Array(tables)}})
                          .c_str());
}

}  // namespace

int RunVerify(const Invocation& in) {
  const std::string& name = in.args[0];
  if (in.Value("--server").empty()) RefuseUsage("missing --server CONNECT", in);
  for (const char* habit : {"--account", "--password-file", "--password-env"})
    if (in.Has(habit))
      Note(std::string("verify: ") + habit +
           " is ignored: verify logs on as the session's schema users, with the session's own password");
  ServerAddress address;
  try {
    address = ParseServerAddress(in.Value("--server"));
    if (address.driverLogs) Note(kDriverLogsWarning);
  } catch (const BadServerAddress& b) {
    RefuseUsage(std::string("--server: ") + b.what(), in);
  }
  try {
    EngineRun engine(in, false);
    auto s = engine.OpenSession(name);
    std::vector<mover::TableVerdict> verdicts;
    {
      TerminalCallback progress(in.global.progress);
      ProgressRegistration registered(engine.Engine(), progress);
      verdicts = Within(SessionContext(name), [&] { return s->VerifyDataOnServer(address.connect); });
    }
    if (in.Has("--json")) PrintJson(name, verdicts);
    else PrintText(verdicts);
    std::fflush(stdout);
    // Not compared is a failure of the run (1); a difference found is a problem of the data (3).
    for (const auto& v : verdicts)
      if (!v.compared) return kExitError;
    for (const auto& v : verdicts)
      if (!v.equal) return kExitMigrateProblems;
    return kExitOk;
  } catch (...) {
    return ReportCurrentFailure(SessionContext(name), name);
  }
}

}  // namespace dbshift::cli
