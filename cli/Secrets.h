// Passwords come from files or the environment, never from the command line,
// where the process list would show them.
#pragma once

#include <string>

namespace dbshift::cli {

// The first line of `path`. Errors name `command`; callers give the file
// as their context. An empty first line is refused; a file that others
// may read or write is read with a warning.
std::string ReadPasswordFile(const std::string& path, const std::string& command);

// The password in `file` when one is named, else in the environment
// variable `env`; an empty variable is refused.
std::string PasswordFromFileOrEnv(const std::string& file, const std::string& env, const std::string& command);

}  // namespace dbshift::cli
