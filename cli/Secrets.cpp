#include "cli/Secrets.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "cli/Output.h"
#include "platform/errors/Error.h"

namespace dbshift::cli {

std::string ReadPasswordFile(const std::string& path, const std::string& command) {
  std::ifstream in(path);
  if (!in)
    throw Error(kFaultFileNotFound, command, "The password file cannot be read; check the path and its permissions.");
  // Worded as psql words it for its own password file.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    Note("warning: password file \"" + path +
         "\" has group or world access; permissions should be u=rw (0600) or less");
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // An empty password would let the server's client library fall back to
  // a password of its own choosing (PGPASSFILE, ~/.pgpass).
  if (line.empty())
    throw Error(kFaultInvalidCall, command,
                "The password file is empty; write the password on its first line.");
  return line;
}

std::string PasswordFromFileOrEnv(const std::string& file, const std::string& env, const std::string& command) {
  if (!file.empty()) return ReadPasswordFile(file, command);
  const char* value = std::getenv(env.c_str());
  if (!value) throw Error(kFaultInvalidCall, command, "The environment variable " + env + " is not set.");
  if (!*value) throw Error(kFaultInvalidCall, command, "The environment variable " + env + " is empty; set it to the password.");
  return value;
}

}  // namespace dbshift::cli
