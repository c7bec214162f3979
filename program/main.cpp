/*
 * Sends a run with no arguments, or with the single word wizard, to the wizard when that is built
 * in, and other runs to cli::RunProgram. Those first get NLS and, if set, tracing, which is closed
 * before their status is returned.
 */
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Usage.h"
#include "diagnostics/DebuggingHelp.h"
#include "platform/nls/Nls.h"
#include "platform/settings/Settings.h"
#ifdef DBSHIFT_WITH_WIZARD
#include "wizard/Launch.h"
#endif

namespace {

// Tracing to DEBUG.LOG in the data folder when the Debug setting is exactly "TRUE".
void StartTrace() {
  namespace settings = dbshift::settings;
  if (settings::ReadValue("Debug") != "TRUE") return;
  std::string folder = settings::DataFolder();
  std::error_code ec;
  // With ec a failure does not throw, so tracing trouble never stops the run.
  std::filesystem::create_directories(folder, ec);
  if (!dbshift::OpenDebugLog(folder + "/DEBUG.LOG"))
    std::fprintf(stderr, "dbshift: %s/DEBUG.LOG: cannot be written; tracing is off\n", folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
#ifdef DBSHIFT_WITH_WIZARD
  if (argc == 1 || (argc == 2 && std::string(argv[1]) == "wizard")) return dbshift::wizard::Run(argc, argv);
  dbshift::cli::SetWizardEntry(&dbshift::wizard::Run);
#endif
  dbshift::NlsInit();
  StartTrace();
  const int status = dbshift::cli::RunProgram(std::vector<std::string>(argv + 1, argv + argc));
  dbshift::CloseDebugLog();
  return status;
}
