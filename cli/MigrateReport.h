// The end of `dbshift migrate`: the summary of what the run left in the
// repository, for people (text) or for scripts (one JSON document).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "repository/MigrationSummary.h"

namespace dbshift::cli {

// How the run ended, as the exit status tells it.
enum class MigrateOutcome {
  Completed,          // 0: everything ran, nothing logged or rejected
  CompletedProblems,  // 3: everything ran, problems are in the error log
  Failed,             // 1: stopped with an error
  Cancelled,          // 130: stopped by Ctrl-C
};

inline constexpr int kExitMigrateProblems = 3;

int ExitStatusOf(MigrateOutcome outcome);
const char* OutcomeName(MigrateOutcome outcome);  // "completed", "completed-with-problems", ...

// A relink script written, and how its application logs on.
struct RelinkWritten {
  std::string database, script, account, address, driver;
  std::vector<std::string> setPassword;
};

struct MigrateRun {
  std::string repository;                  // the repository file
  std::string scripts;                     // the script folder, empty when not written
  std::string server;                      // the connect string built on, empty when none
  std::string serverGiven;                 // the server as --server gave it (a URL stays a URL)
  std::string build;                       // "", "structure" or "structure-and-data"
  bool buildFinished = false;              // the build ran every step and replaced the old copy
  std::optional<MigrationSummary> summary;  // absent when no session was made
  bool postgres = false;                   // the session builds on PostgreSQL
  bool passwordFromSetting = false;        // its schema users take the SchemaUserPassword setting
  std::vector<RelinkWritten> relinks;     // with --modify-access
  size_t readiness = 0;                    // readiness findings in the relink plan
  MigrateOutcome outcome = MigrateOutcome::Completed;
  std::string step;   // the step that stopped the run
  std::string error;  // its message
};

// `text` as one word for a POSIX shell: in single quotes where it needs them.
std::string ShellWord(const std::string& text);

// The psql command that logs on as `user` to the PostgreSQL server of the
// ODBC connect string `connect` (its host, port, database and SSL mode);
// psql asks for the password.
std::string PsqlLogonLine(const std::string& connect, const std::string& user);

// Writes the summary to stdout.
void PrintMigrateText(const MigrateRun& run);
void PrintMigrateJson(const MigrateRun& run);

}  // namespace dbshift::cli
