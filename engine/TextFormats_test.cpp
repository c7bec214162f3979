/*
 * Checks both escapers against tables of inputs and exact outputs, then sends rows through the
 * estate's line encoder and decoder, which must give back the same fields.
 */
#include "engine/TextFormats.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/Estate.h"

namespace dbshift {
namespace {

// `text` goes into the escaper; `written` is the whole result expected and also labels a failure.
struct FormCase {
  std::string text;
  std::string written;
};

TEST(JsonQuote, EscapesWhatJsonRequiresAndKeepsTheRest) {
  // The text with a nul inside is built with its length, 7 bytes, because the nul would otherwise
  // end it after "nul".
  const FormCase cases[] = {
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
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.text), c.written) << c.written;
}

TEST(TsvField, EscapesWhatWouldSplitTheLineOrTheFieldAndKeepsTheRest) {
  const FormCase cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a\tb", "a\\tb"},
      {"one\ntwo\r", "one\\ntwo\\r"},
      {"C:\\data\\t.mdb", "C:\\\\data\\\\t.mdb"},
      {"say \"hi\"", "say \"hi\""},
      {"Stra\xc3\x9f" "e", "Stra\xc3\x9f" "e"},
  };
  for (const auto& c : cases) EXPECT_EQ(TsvField(c.text), c.written) << c.written;
}

// The estate's worker hands its findings over in such lines: each field
// comes back as it went, whatever it holds.
TEST(TsvField, TheEstatesHandOverLinesReadBackFieldForField) {
  // Empty fields in the middle and at the end must survive, and so must a field that already looks
  // escaped.
  const std::vector<std::vector<std::string>> rows = {
      {"A", "1", "/data/a.mdb"},
      {"F", "", "tab\there", "two\nlines\r", "back\\slash\\t", ""},
      {"N", "\\\t\\n"},
  };
  for (const auto& fields : rows) {
    const std::string line = estate::EncodeFields(fields);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(estate::DecodeFields(line), fields) << line;
  }
  // The tab inside the first field turns into a backslash and a t, so the one real tab left is the
  // separator.
  EXPECT_EQ(estate::EncodeFields({"a\tb", "c"}), "a\\tb\tc");
}

}  // namespace
}  // namespace dbshift
