// The throwaway PostgreSQL cluster the CTest fixture starts
// (scripts/pg-cluster.sh): its ODBC connection string, superuser and
// password, and psql for checking what arrived.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace dbshift::testing {

struct PgCluster {
  std::string dir;
  std::string odbc;      // connection string without UID/PWD
  std::string user;      // the superuser
  std::string password;  // its password

  // psql -At -c `sql` against the cluster; the output without the last line
  // break. Fails the calling test (ADD_FAILURE) when psql fails.
  std::string Psql(const std::string& sql) const;

  // Runs a script through psql; an error does not stop it. Its output and
  // errors come back; psql's exit status is returned.
  int Script(const std::string& sql, std::string& out, std::string& err) const;
};

// Why a test that needs the cluster skips without it.
inline constexpr const char* kNoPgCluster =
    "no PostgreSQL cluster (scripts/pg-cluster.sh start DIR, DBSHIFT_PG_DIR=DIR)";

// The lines "key|value" of psql's output, by key.
std::map<std::string, std::string> PsqlRows(const std::string& out);

// The cluster in $DBSHIFT_PG_DIR (set by ctest), else in the folder a
// benchmark was built with; nothing when it has not been started.
std::optional<PgCluster> FindPgCluster();

}  // namespace dbshift::testing
