// What `--server` names, turned into the connect string the server mover
// opens: an ODBC data source name and an ODBC connection string pass as they
// are; a postgresql:// (or postgres://) URL becomes a psqlODBC connection
// string. Passwords never come from here: a URL or connection string that
// carries one is refused, so that it cannot sit in the process list.
#pragma once

#include <stdexcept>
#include <string>

namespace dbshift::cli {

struct ServerAddress {
  std::string connect;  // for the mover: a DSN or "Key=Value;..." without UID/PWD
  std::string account;  // the user a URL names, empty otherwise
};

// What is wrong with the text, for a usage error.
class BadServerAddress : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// postgresql://[user@][host][:port][/database][?host=/socket/dir&port=N&dbname=D&user=U&sslmode=M]
// A host that begins with "/" (or a ?host= parameter) is the folder of a
// Unix socket. Parts are percent-decoded.
ServerAddress ParseServerAddress(const std::string& text);

// The psqlODBC driver name used for URLs.
inline constexpr const char* kPostgresOdbcDriver = "PostgreSQL Unicode";

}  // namespace dbshift::cli
