// Test-only: dbshift run as a program with its settings and data in a
// private folder, and jq over what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
  bool Exists(const std::string& relative) const { return fs::exists(dir_ + "/" + relative); }

  std::string dir_;
};

inline bool HaveNorthwind() { return fs::exists(Northwind()); }
inline bool HaveJq() { return std::system("command -v jq >/dev/null 2>&1") == 0; }

}  // namespace dbshift::testing_support
