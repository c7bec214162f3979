/*
 * Finds the throwaway PostgreSQL cluster by a folder that holds its env and password files, and
 * runs SQL on it by shelling out to psql. FindPgCluster reads the two files to fill a PgCluster.
 * Psql and Script source the env file again in the child shell of each call, so psql takes its
 * connection settings from there and not from the struct's fields. PsqlRows turns the output into
 * a map by key.
 */
#include "diagnostics/tests/PgCluster.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dbshift::testing {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes the text up to the next quote, so a value must hold no quote itself. An absent name gives
// an empty string.
std::string EnvValue(const std::string& env, const std::string& name) {
  std::string key = "export " + name + "='";
  size_t p = env.find(key);
  if (p == std::string::npos) return {};
  p += key.size();
  return env.substr(p, env.find('\'', p) - p);
}

// Single quotes make the shell read text literally, so only a quote needs care: it's becomes
// 'it'\''s'. Psql nests the calls, once for the SQL and once for the whole bash command.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::optional<PgCluster> FindPgCluster() {
  const char* fromEnv = std::getenv("DBSHIFT_PG_DIR");
#ifdef DBSHIFT_PG_DIR
  std::string dir = fromEnv ? fromEnv : DBSHIFT_PG_DIR;
#else
  std::string dir = fromEnv ? fromEnv : "";
#endif
  if (dir.empty()) return std::nullopt;
  std::string env = ReadAll(dir + "/env");
  if (env.empty()) return std::nullopt;
  PgCluster c;
  c.dir = dir;
  c.odbc = EnvValue(env, "DBSHIFT_PG_ODBC");
  c.user = EnvValue(env, "PGUSER");
  c.password = ReadAll(dir + "/password");
  while (!c.password.empty() && (c.password.back() == '\n' || c.password.back() == '\r'))
    c.password.pop_back();
  if (c.odbc.empty() || c.password.empty()) return std::nullopt;
  return c;
}

std::string PgCluster::Psql(const std::string& sql) const {
  std::string cmd = "bash -c " + Quote(". " + Quote(dir + "/env") + " && psql -X -q -At -v ON_ERROR_STOP=1 -c " +
                                       Quote(sql)) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  // The failure is not fatal: the test goes on with the output, which holds psql's error text
  // because of 2>&1.
  if (rc != 0) ADD_FAILURE() << "psql failed on: " << sql << "\n" << out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int PgCluster::Script(const std::string& sql, std::string& out, std::string& err) const {
  out.clear();
  err.clear();
  char path[] = "/tmp/dbshift-pgscript-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  {
    // The inner scope closes the stream, so the script is on disk before psql opens it.
    std::ofstream script(path);
    script << sql;
  }
  const std::string errPath = std::string(path) + ".err";
  const std::string cmd = "bash -c " + Quote(". " + Quote(dir + "/env") + " && psql -X -q -A -t -v ON_ERROR_STOP=0 -f " +
                                             Quote(path)) + " 2>" + Quote(errPath);
  FILE* p = popen(cmd.c_str(), "r");
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  }
  const int rc = p ? pclose(p) : -1;
  err = ReadAll(errPath);
  std::remove(path);
  std::remove(errPath.c_str());
  return rc;
}

std::map<std::string, std::string> PsqlRows(const std::string& out) {
  std::map<std::string, std::string> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t bar = line.find('|');
    if (bar != std::string::npos) rows[line.substr(0, bar)] = line.substr(bar + 1);
  }
  return rows;
}

}  // namespace dbshift::testing
