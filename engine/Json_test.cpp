#include "engine/Json.h"

#include <gtest/gtest.h>

namespace dbshift {
namespace {

struct QuoteCase {
  std::string text;
  std::string json;
};

TEST(JsonQuote, EscapesWhatJsonRequiresAndKeepsTheRest) {
  const QuoteCase cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\data\\a.mdb", "\"C:\\\\data\\\\a.mdb\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("nul\0end", 7), "\"nul\\u0000end\""},
      {"Stra\xc3\x9f" "e", "\"Stra\xc3\x9f" "e\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.text), c.json) << c.json;
}

}  // namespace
}  // namespace dbshift
