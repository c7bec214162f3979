// The commands of the headless front end and what they are given. Every
// command is one entry of the table in CommandTable.cpp: its words, operands,
// options, help text and the function that runs it. Parsing, help, usage
// errors and the man page all come from that table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dbshift::cli {

struct OptionSpec {
  const char* name;   // "--table"
  const char* value;  // "NAME"; nullptr for a flag
  const char* help;
  bool repeatable = false;
  bool required = false;  // the usage line shows it without brackets
};

struct Invocation;

struct CommandSpec {
  const char* name;      // the command's words: "session show"
  const char* operands;  // "SESSION [NEWNAME]", as the usage line shows them
  int minArgs;
  int maxArgs;           // -1: no limit
  const char* summary;   // one line
  std::vector<OptionSpec> options;
  const char* details;   // further paragraphs, may be empty
  std::vector<const char*> examples;
  int (*run)(const Invocation&);
};

// Options every command takes, before or after its words.
struct GlobalOptions {
  std::string repository;  // --repository, as given
  bool quiet = false;      // -q: no notes or warnings
  bool verbose = false;    // -v: error numbers and sources
  bool progress = false;   // --progress: draw progress even when stderr is not a terminal
};

struct Invocation {
  const CommandSpec* command = nullptr;
  std::vector<std::string> args;                             // operands
  std::map<std::string, std::vector<std::string>> options;  // by name, in order given
  GlobalOptions global;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  // The last value given, or `fallback`.
  std::string Value(const std::string& name, const std::string& fallback = {}) const;
  std::vector<std::string> Values(const std::string& name) const;
};

// The table, in the order help lists it.
const std::vector<CommandSpec>& CommandTable();

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// The commands (cmd_*.cpp).
int RunRepositoryCreate(const Invocation& in);
int RunRepositoryCheck(const Invocation& in);
int RunRepositoryDelete(const Invocation& in);
int RunSessionCreate(const Invocation& in);
int RunSessionList(const Invocation& in);
int RunSessionOpen(const Invocation& in);
int RunSessionShow(const Invocation& in);
int RunSessionClear(const Invocation& in);
int RunSessionDelete(const Invocation& in);
int RunSessionCopy(const Invocation& in);
int RunSessionRename(const Invocation& in);
int RunSessionAddDatabase(const Invocation& in);
int RunSessionRemoveDatabase(const Invocation& in);
int RunSessionRenameObject(const Invocation& in);
int RunSessionTablespace(const Invocation& in);
int RunSessionTypes(const Invocation& in);
int RunSessionOptions(const Invocation& in);
int RunSessionPassword(const Invocation& in);  // cmd_password.cpp
int RunScan(const Invocation& in);
int RunGenerate(const Invocation& in);         // cmd_generate.cpp
int RunSessionCommands(const Invocation& in);  // cmd_generate.cpp
int RunAccessShow(const Invocation& in);
int RunNamesMake(const Invocation& in);
int RunNamesCheck(const Invocation& in);
int RunConvert(const Invocation& in);
int RunWizard(const Invocation& in);
// The wizard's entry, set by the program when it is built with the wizard
// (the front ends stand beside each other and do not include each other).
using WizardEntry = int (*)(int argc, char** argv);
void SetWizardEntry(WizardEntry entry);
int RunScripts(const Invocation& in);  // cmd_build.cpp
int RunBuild(const Invocation& in);    // cmd_build.cpp
int RunMigrate(const Invocation& in);  // cmd_migrate.cpp
int RunVerify(const Invocation& in);   // cmd_verify.cpp
int RunReport(const Invocation& in);   // cmd_report.cpp
int RunAssess(const Invocation& in);   // cmd_assess.cpp

// Logs on to the server `given` (as the user wrote it; `connect` is its
// parsed form) and off again; a refusal is a Failure naming the server as
// given, the account, the server's words and `nothingDone`.
void CheckServerLogon(const std::string& given, const std::string& connect, const std::string& account,
                      const std::string& password, const std::string& nothingDone);
// A session's name as a folder name: letters, digits, '-', '_', '.'.
std::string FolderNameFor(const std::string& session);
// Where migrate and scripts write a session's script files when no folder
// is given: scripts/SESSION in the data folder.
std::string DefaultScriptsFolder(const std::string& session);
}  // namespace dbshift::cli

namespace dbshift::dao {
class Database;
}
namespace dbshift::reports {
struct Report;
}

namespace dbshift::cli {
// The summary report of session `idSession` to `path`, its format from the
// extension; an existing file is kept. Returns an exit status, having said
// what went wrong.
int WriteSummaryReport(dao::Database& repo, int32_t idSession, const std::string& path);
// Whether `path` can take a new report: a known extension and no file there
// yet. Returns an exit status, having said what is wrong.
int CheckReportFile(const std::string& path);
// `report` to the new file `path`, its format from the extension. Returns
// an exit status, having said what went wrong.
int WriteReportFile(const reports::Report& report, const std::string& path);

}  // namespace dbshift::cli
