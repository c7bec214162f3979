// Texts as JSON strings and as TSV fields, for every output that writes
// them (the estate's inventory and hand-over, the command line's
// documents), so all escape alike.
#pragma once

#include <string>

namespace dbshift {

// Quotes, backslashes and control characters escaped; other bytes as they
// are, so UTF-8 passes through.
std::string JsonQuote(const std::string& text);

// One TSV field: tabs, line breaks and backslashes escaped, so a field
// never splits its line.
std::string TsvField(const std::string& text);

}  // namespace dbshift
