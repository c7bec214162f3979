#include "cli/Secrets.h"

#include <cstdlib>
#include <fstream>

#include "platform/errors/Error.h"

namespace dbshift::cli {

std::string ReadPasswordFile(const std::string& path, const std::string& command) {
  std::ifstream in(path);
  if (!in)
    throw Error(kFaultFileNotFound, command, "The password file cannot be read; check the path and its permissions.");
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string PasswordFromFileOrEnv(const std::string& file, const std::string& env, const std::string& command) {
  if (!file.empty()) return ReadPasswordFile(file, command);
  const char* value = std::getenv(env.c_str());
  if (!value) throw Error(kFaultInvalidCall, command, "The environment variable " + env + " is not set.");
  return value;
}

}  // namespace dbshift::cli
