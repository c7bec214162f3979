// Test-only: dbshift run as a program with its settings and data in a
// private folder, and jq over what it printed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dbshift::testing_support {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `s` as one shell word.
inline std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string Northwind() { return std::string(DBSHIFT_FIXTURES_DIR) + "/northwind.mdb"; }

class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/migrate_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Env() const {
    return "XDG_CONFIG_HOME='" + dir_ + "/cfg' XDG_DATA_HOME='" + dir_ + "/data' LANG=C ";
  }

  // Runs a shell command line with dbshift's settings and data in the test's folder.
  Outcome Shell(const std::string& line) {
    std::string errFile = dir_ + "/stderr";
    std::string cmd = "cd '" + dir_ + "' && " + line + " 2>'" + errFile + "'";
    Outcome r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = Slurp(errFile);
    return r;
  }
  Outcome Dbshift(const std::string& args) { return Shell(Env() + DBSHIFT_BIN_DIR "/dbshift " + args); }
  // jq's answer to `filter` over `json`, one line per result.
  std::string Jq(const std::string& json, const std::string& filter) {
    std::ofstream(dir_ + "/doc.json") << json;
    return Shell("jq -r '" + filter + "' doc.json").out;
  }
  struct Interrupted {
    int status = -1;  // exit status; -1 when killed by a signal
    bool sent = false;
    std::string out, err;
  };
  // Runs dbshift with `args` (and the extra environment `env`) and sends it
  // `sig` (SIGINT, as Ctrl-C does) once `trigger` shows on its stderr.
  Interrupted RunAndInterrupt(const std::vector<std::string>& args, const std::string& trigger,
                              const std::vector<std::pair<std::string, std::string>>& env = {},
                              int sig = SIGINT) {
    Interrupted r;
    int errPipe[2];
    if (pipe(errPipe) != 0) return r;
    std::string outFile = dir_ + "/interrupted.out";
    std::vector<char*> argv;
    std::string bin = DBSHIFT_BIN_DIR "/dbshift";
    argv.push_back(bin.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
      setenv("XDG_CONFIG_HOME", (dir_ + "/cfg").c_str(), 1);
      setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(errPipe[1], 2);
      close(errPipe[0]);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    close(errPipe[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(errPipe[0], buf, sizeof buf)) > 0) {
      r.err.append(buf, static_cast<size_t>(n));
      if (!r.sent && r.err.find(trigger) != std::string::npos) {
        kill(pid, sig);
        r.sent = true;
      }
    }
    close(errPipe[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = Slurp(outFile);
    return r;
  }

  // A driver manager set-up in the test's folder where psqlODBC goes by a
  // name that says nothing of its server, so the target is not implied:
  // how Xandor statements reach a server that refuses them. The environment
  // to run with, and the connection string to the cluster in `socketDir`.
  std::pair<std::string, std::string> NeutralDriver(const std::string& socketDir) const {
    fs::create_directories(dir_ + "/odbc");
    std::ofstream(dir_ + "/odbc/odbcinst.ini") << "[Neutral]\nDriver=psqlodbcw.so\n";
    std::ofstream(dir_ + "/odbc/odbc.ini");
    return {dir_ + "/odbc", "Driver={Neutral};Servername=" + socketDir + ";Port=5432;Database=postgres"};
  }

  bool Exists(const std::string& relative) const { return fs::exists(dir_ + "/" + relative); }

  std::string dir_;
};

inline bool HaveNorthwind() { return fs::exists(Northwind()); }
inline bool HaveJq() { return std::system("command -v jq >/dev/null 2>&1") == 0; }

}  // namespace dbshift::testing_support
