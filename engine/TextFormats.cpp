/*
 * Escapes a text byte by byte in one pass, into a JSON string with its surrounding quotes or into
 * a TSV field without any.
 */
#include "engine/TextFormats.h"

#include <cstdio>

namespace dbshift {

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, since a UTF-8 byte such as 0xc3 can be negative as a plain char and would
  // then pass for one below 0x20.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string TsvField(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // Doubled, so that a backslash followed by the letter t stays apart from an escaped tab.
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace dbshift
