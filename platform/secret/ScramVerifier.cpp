#include "platform/secret/ScramVerifier.h"

#include <libpq-fe.h>

#include <memory>

#include "platform/errors/Error.h"

namespace dbshift::secret {

std::string ScramSha256Verifier(const std::string& password) {
  static constexpr const char* kLocation = "Secret.ScramSha256Verifier";
  // libpq wants a connection object only to put its error text in. One made
  // from an option it does not know never opens a socket, reads no
  // environment and no password file.
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectStart("dbshift_offline=1"), &PQfinish);
  if (!conn) throw Error(kFaultOutOfMemory, kLocation, "No memory for a PostgreSQL connection object");
  std::unique_ptr<char, decltype(&PQfreemem)> verifier(
      PQencryptPasswordConn(conn.get(), password.c_str(), "", "scram-sha-256"), &PQfreemem);
  if (!verifier)
    throw Error(kFaultInternal, kLocation,
                std::string("Cannot make the password's SCRAM-SHA-256 form: ") + PQerrorMessage(conn.get()));
  return verifier.get();
}

}  // namespace dbshift::secret
