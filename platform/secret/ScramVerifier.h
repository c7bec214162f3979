// The form of a password PostgreSQL keeps for SCRAM-SHA-256 logons. A role
// statement that carries it instead of the password lets the server check
// logons while the clear password stays on this machine: no statement text,
// logged or shown, holds it.
#pragma once

#include <string>

namespace dbshift::secret {

// "SCRAM-SHA-256$<iterations>:<salt>$<StoredKey>:<ServerKey>" for `password`,
// with a fresh random salt; raises a run-time fault when it cannot be made.
std::string ScramSha256Verifier(const std::string& password);

}  // namespace dbshift::secret
