// Subcommands of the headless front end. Each takes the words after its own
// name and returns the process exit status; errors go to stderr as the
// system's message text.
#pragma once

#include <string>
#include <vector>

namespace dbshift::cli {

using Args = std::vector<std::string>;

int RunRepositoryCommand(const Args& args);  // cmd_repository.cpp
int RunAccessCommand(const Args& args);      // cmd_access.cpp
int RunNamesCommand(const Args& args);       // cmd_names.cpp
int RunConvertCommand(const Args& args);     // cmd_convert.cpp
int RunSessionCommand(const Args& args);     // cmd_session.cpp
int RunScanCommand(const Args& args);        // cmd_session.cpp
int RunGenerateCommand(const Args& args);    // cmd_generate.cpp
// dbshift session commands: the words after "commands".
int RunSessionCommandsCommand(const Args& args);  // cmd_generate.cpp
int RunMigrateCommand(const Args& args);     // cmd_migrate.cpp
int RunScriptsCommand(const Args& args);     // cmd_build.cpp
int RunBuildCommand(const Args& args);       // cmd_build.cpp

}  // namespace dbshift::cli
