// A text as a JSON string, for every output that writes JSON (the estate's
// inventory and the command line's documents), so both escape alike.
#pragma once

#include <string>

namespace dbshift {

// Quotes, backslashes and control characters escaped; other bytes as they
// are, so UTF-8 passes through.
std::string JsonQuote(const std::string& text);

}  // namespace dbshift
