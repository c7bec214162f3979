// Protection of secrets kept in files (database passwords in the
// repository): authenticated encryption with a per-user key held in a file
// of mode 0600 beside the settings. The protected form is printable text.
#pragma once

#include <string>

namespace dbshift::secret {

// The protected form of `clear`; raises a run-time fault when the key file
// cannot be created or read.
std::string Protect(const std::string& clear);

// The clear text of a protected form; raises when it was not made with this
// user's key or was altered, or when the key file is missing (no key is
// made here).
std::string Unprotect(const std::string& protectedText);

// The key file in force (settings folder/XANDOR/dbshift.key).
std::string KeyFilePath();

}  // namespace dbshift::secret
