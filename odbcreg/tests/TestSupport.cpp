/*
 * Gives the tests private folders, plain file access and a way to run a program in a controlled
 * environment. RunProgram builds the environment, starts a child process with its output sent to
 * files in a temporary folder, waits for it and returns exit code and output. IniSection then
 * picks one section out of a file for comparison. TempDir and ScopedEnv undo their effect in their
 * destructors.
 */
#include "odbcreg/tests/TestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace dbshift::odbcreg::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so the template must be a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "odbcreg-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Links are resolved here so that paths built from this folder match the resolved ones that
  // programs report.
  path_ = std::filesystem::canonical(tmpl);
}

TempDir::~TempDir() {
  // The error code form keeps a failed clean-up from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& p) {
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env) {
  static const char* const kCleared[] = {"ODBCSYSINI", "ODBCINSTINI", "ODBCINI",
                                         "XANDOR_WINDIR", "XANDOR_ODBCINST",
                                         "XANDOR_SYSLIBDIR", "LD_LIBRARY_PATH",
                                         "FAKE_ODBCINST_LOG"};
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    const std::string name = s.substr(0, s.find('='));
    // A variable that the caller sets is dropped from the inherited ones first; otherwise its name
    // would stand twice in the child's environment.
    bool cleared = env.count(name) > 0;
    for (const char* c : kCleared) cleared = cleared || name == c;
    if (!cleared) envStrings.push_back(s);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);

  TempDir capture;
  const auto outPath = capture.path() / "out";
  const auto errPath = capture.path() / "err";
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child leaves through _exit, which skips the exit handlers and buffered output copied
    // from the test process. 126 means the output could not be redirected, 127 that the program
    // could not be started.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  RunResult r;
  // A program ended by a signal reports 128 plus its number, as shells do: signal 11 gives 139.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

std::map<std::string, std::string> IniSection(const std::string& content,
                                              const std::string& section) {
  std::map<std::string, std::string> keys;
  std::istringstream in(content);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      inside = line == "[" + section + "]";
      continue;
    }
    // The first equals sign splits the line, so "A=2=b" gives the value "2=b". A repeated key
    // keeps its last value.
    const auto eq = line.find('=');
    if (inside && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // An unset variable leaves old_ without a value, which the destructor tells apart from one that
  // was set but empty.
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace dbshift::odbcreg::testing
