#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "diagnostics/DebuggingHelp.h"
#include "platform/nls/Nls.h"
#include "platform/settings/Settings.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const dbshift::cli::Args&);
  const char* usage;
};

const Command kCommands[] = {
    {"repository", dbshift::cli::RunRepositoryCommand,
     "repository create|check|delete PATH"},
    {"session", dbshift::cli::RunSessionCommand,
     "session create|open|list|copy|rename|clear|delete|show|add-database|remove-database|commands ..."},
    {"scan", dbshift::cli::RunScanCommand, "scan SESSION [--repository PATH]"},
    {"generate", dbshift::cli::RunGenerateCommand, "generate SESSION [--repository PATH]"},
    {"migrate", dbshift::cli::RunMigrateCommand, "migrate ACCESS_FILE... [options]  (dbshift migrate --help)"},
    {"scripts", dbshift::cli::RunScriptsCommand, "scripts SESSION [--folder DIR]"},
    {"build", dbshift::cli::RunBuildCommand,
     "build SESSION --server CONNECT --account NAME (--password-file F | --password-env VAR) [--structure-only] ..."},
    {"access", dbshift::cli::RunAccessCommand, "access show FILE"},
    {"names", dbshift::cli::RunNamesCommand, "names make|check TEXT..."},
    {"convert", dbshift::cli::RunConvertCommand,
     "convert [--default|--rule] --column NAME --type CODE EXPR"},
};

int Usage() {
  std::fprintf(stderr, "usage: dbshift COMMAND ...\n");
  for (const auto& c : kCommands) std::fprintf(stderr, "  dbshift %s\n", c.usage);
  return 2;
}

// Tracing to DEBUG.LOG in the data folder when the Debug setting is exactly "TRUE".
void StartTrace() {
  namespace settings = dbshift::settings;
  if (settings::ReadValue("Debug") != "TRUE") return;
  std::string folder = settings::DataFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!dbshift::OpenDebugLog(folder + "/DEBUG.LOG"))
    std::fprintf(stderr, "dbshift: cannot write %s/DEBUG.LOG\n", folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  dbshift::NlsInit();
  if (argc < 2) return Usage();
  StartTrace();
  std::vector<std::string> rest(argv + 2, argv + argc);
  for (const auto& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(rest);
  }
  return Usage();
}
