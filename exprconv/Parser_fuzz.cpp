// libFuzzer target: any text through Convert in both modes and for every
// column type must end in a result or a parser error, never a crash, a hang
// or an exhausted stack.
#include <cstddef>
#include <cstdint>
#include <string>

#include "exprconv/Parser.h"
#include "platform/errors/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int16_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 15, 20};
  const bool isDefault = data[0] & 1;
  const int16_t type = kTypes[(data[0] >> 1) % (sizeof kTypes / sizeof kTypes[0])];
  const std::string column = (data[0] & 0x80) ? "" : "Qty";
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  dbshift::clsParser parser;
  int16_t kind = 0;
  std::string out = parser.Convert(text, isDefault, column, type, kind, true);
  // An accepted expression never leaves a string or a bracketed name open,
  // read the way the DDL generator reads it when it replaces column names.
  if (parser.ParserError.empty()) {
    char quote = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      const char c = out[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '[') {
        i = out.find(']', i);
        if (i == std::string::npos) __builtin_trap();
      }
    }
    if (quote) __builtin_trap();
  }
  return 0;
}
