// Test helper: runs SQL on the throwaway cluster of the CTest fixture through
// psql. DBSHIFT_PG_DIR names the cluster's folder, where scripts/pg-cluster.sh
// wrote its env file; tests skip when it is unset or the server does not answer.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace dbshift::testing {

class PgTestServer {
 public:
  // Loads the fixture's variables into the environment psql reads. Empty
  // when available, else why not.
  static std::string Open() {
    const char* dir = std::getenv("DBSHIFT_PG_DIR");
    if (!dir || !*dir) return "DBSHIFT_PG_DIR is not set (run through ctest)";
    const std::string file = std::string(dir) + "/env";
    std::ifstream in(file);
    if (!in) return "no cluster environment at " + file;
    std::string line;
    while (std::getline(in, line)) {
      // export NAME='value'
      if (line.rfind("export ", 0) != 0) continue;
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string name = line.substr(7, eq - 7);
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
      setenv(name.c_str(), value.c_str(), 1);
    }
    std::string out, err;
    if (Run("select 1;", out, err) != 0 || out.find('1') == std::string::npos) return "the server does not answer: " + err;
    return {};
  }

  // Runs a script (errors do not stop it); stdout and stderr come back.
  static int Run(const std::string& sql, std::string& out, std::string& err) {
    char path[] = "/tmp/dbshift-pgtest-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return -1;
    close(fd);
    {
      std::ofstream script(path);
      script << sql;
    }
    const std::string errPath = std::string(path) + ".err";
    const std::string cmd = "psql -X -q -A -t -v ON_ERROR_STOP=0 -f '" + std::string(path) + "' 2>'" + errPath + "'";
    FILE* p = popen(cmd.c_str(), "r");
    out.clear();
    if (p) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    }
    const int rc = p ? pclose(p) : -1;
    std::ifstream e(errPath);
    std::stringstream ss;
    ss << e.rdbuf();
    err = ss.str();
    std::remove(path);
    std::remove(errPath.c_str());
    return rc;
  }

  // Lines "key|value" of the output, by key.
  static std::map<std::string, std::string> Rows(const std::string& out) {
    std::map<std::string, std::string> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      const size_t bar = line.find('|');
      if (bar != std::string::npos) rows[line.substr(0, bar)] = line.substr(bar + 1);
    }
    return rows;
  }
};

}  // namespace dbshift::testing
