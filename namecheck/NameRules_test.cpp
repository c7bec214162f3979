#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "namecheck/dbshnls33.h"

extern char** environ;

namespace {

struct Made {
  std::string name;
  int32_t result;
};

Made Make(const std::string& input) {
  char out[30];
  std::memset(out, 0, sizeof out);
  int32_t r = MakeXanObj(input.c_str(), out);
  return {out, r};
}

struct Checked {
  int32_t result;
  std::string badChar;
};

Checked Check(const std::string& name) {
  char bad[8];
  std::memset(bad, 'x', sizeof bad);  // must be overwritten with a terminated text
  int32_t r = CheckXanObj(name.c_str(), bad);
  return {r, std::string(bad, strnlen(bad, sizeof bad))};
}

struct MakeCase {
  const char* input;
  const char* expected;
};

class MakeXanObjCases : public ::testing::TestWithParam<MakeCase> {};

TEST_P(MakeXanObjCases, DerivesName) {
  const auto& c = GetParam();
  Made m = Make(c.input);
  EXPECT_EQ(m.name, c.expected) << "input: " << c.input;
  EXPECT_EQ(m.result, static_cast<int32_t>(std::strlen(c.expected)));
}

const std::string k40(40, 'q');
const std::string k26(26, 'q');
const std::string k25(25, 'q');
const std::string k24(24, 'q');

INSTANTIATE_TEST_SUITE_P(
    Table, MakeXanObjCases,
    ::testing::Values(
        MakeCase{"Order Details", "Order_Details"},
        MakeCase{"2nd Quarter", "O2nd_Quarter"},
        MakeCase{"%", "O_"},
        MakeCase{"", "O"},
        MakeCase{"1", "O1"},
        MakeCase{"_abc", "O_abc"},
        MakeCase{"  x ", "O_x_"},  // trimming is the caller's business
        MakeCase{"a__b", "a_b"},
        MakeCase{"a _b", "a_b"},
        MakeCase{"a_ b", "a_b"},
        MakeCase{"a-_-b", "a_b"},
        MakeCase{"abc!", "abc_"},
        MakeCase{"Unit Price ($)", "Unit_Price_$_"},
        MakeCase{"ORDER$", "ORDER$"},
        MakeCase{"PART#NO", "PART#NO"},
        MakeCase{"MiXeD Case", "MiXeD_Case"},
        // Accented and other alphabetic characters of the character set.
        MakeCase{"Café Crème", "Café_Crème"},
        MakeCase{"été", "été"},
        MakeCase{"Straße", "Straße"},
        MakeCase{"日本語 表", "日本語_表"},
        MakeCase{"a😀b", "a_b"},     // a symbol, not a letter
        MakeCase{"😀", "O_"},
        // Bytes that are not UTF-8 count as invalid characters, one each.
        MakeCase{"a\xFF\xFE" "b", "a_b"},
        MakeCase{"\xC3", "O_"},        // lead byte without its continuation
        MakeCase{"a\xE2\x82", "a_"},   // cut-off three-byte character
        MakeCase{"\x80x", "O_x"},      // stray continuation byte
        MakeCase{"\xC0\xAF", "O_"},    // overlong form of "/"
        MakeCase{"a\xF8\x88\x80\x80\x80" "b", "a_b"},       // old five-byte form
        MakeCase{"a\xFC\x84\x80\x80\x80\x80" "b", "a_b"},  // old six-byte form
        MakeCase{"a\xED\xA0\x80" "b", "a_b"},                 // surrogate
        MakeCase{"a\xF4\x90\x80\x80" "b", "a_b"}));          // beyond U+10FFFF

struct LengthCase {
  std::string input;
  std::string expected;
};

class MakeXanObjLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(MakeXanObjLength, NeverExceeds26BytesNorSplitsACharacter) {
  const auto& c = GetParam();
  Made m = Make(c.input);
  EXPECT_EQ(m.name, c.expected);
  EXPECT_EQ(m.result, static_cast<int32_t>(c.expected.size()));
  EXPECT_LE(m.name.size(), 26u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MakeXanObjLength,
    ::testing::Values(
        LengthCase{k40, k26},                            // the first 26 letters, value 26
        LengthCase{k26, k26},
        LengthCase{k25 + "!", k25 + "_"},                // the underscore still fits
        LengthCase{k26 + "!", k26},                      // no room for it
        LengthCase{k24 + "é", k24 + "é"},                // 2-byte letter fits exactly
        LengthCase{k25 + "é" + "x", k25},                // does not fit: the name ends there
        LengthCase{k24 + "中", k24},                     // 3 bytes at 24: 27 > 26
        LengthCase{"1" + k40, "O1" + std::string(24, 'q')},
        LengthCase{std::string(13 * 2, 'x') + "é", std::string(26, 'x')},
        LengthCase{[] { std::string s; for (int i = 0; i < 20; ++i) s += "é"; return s; }(),
                   [] { std::string s; for (int i = 0; i < 13; ++i) s += "é"; return s; }()}));

TEST(MakeXanObj, WritesOnlyTheNameAndItsTerminator) {
  char out[40];
  std::memset(out, '*', sizeof out);
  int32_t n = MakeXanObj(k40.c_str(), out);
  ASSERT_EQ(n, 26);
  EXPECT_EQ(out[26], '\0');
  for (size_t i = 27; i < sizeof out; ++i) EXPECT_EQ(out[i], '*') << "byte " << i;
}

TEST(MakeXanObj, NullInputGivesTheEmptyTextsName) {
  char out[30] = {};
  EXPECT_EQ(MakeXanObj(nullptr, out), 1);
  EXPECT_STREQ(out, "O");
  EXPECT_EQ(MakeXanObj("x", nullptr), 0);
}

struct CheckCase {
  std::string name;
  int32_t result;
  std::string badChar;
};

class CheckXanObjCases : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckXanObjCases, Judges) {
  const auto& c = GetParam();
  Checked r = Check(c.name);
  EXPECT_EQ(r.result, c.result) << "name: " << c.name;
  EXPECT_EQ(r.badChar, c.badChar) << "name: " << c.name;
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckXanObjCases,
    ::testing::Values(
        CheckCase{"CUSTOMERS", 0, ""},
        CheckCase{"ORDER$", 0, ""},
        CheckCase{"PART#NO", 0, ""},
        CheckCase{"A_1$#", 0, ""},
        CheckCase{"1ABC", 1, ""},
        CheckCase{"", 1, ""},
        CheckCase{"_A", 1, ""},
        CheckCase{"$A", 1, ""},
        CheckCase{"-", 1, ""},
        CheckCase{"A-B", 2, "-"},
        CheckCase{"A B", 2, " "},
        CheckCase{"AB-" + k40, 2, "-"},  // only the valid characters before it count
        CheckCase{k26, 0, ""},
        CheckCase{std::string(27, 'A'), 3, ""},
        CheckCase{std::string(27, 'A') + "-", 3, ""},
        // Accented letters are alphabetic; length counts bytes.
        CheckCase{"CAFÉ", 0, ""},
        CheckCase{"Émile", 0, ""},
        CheckCase{"日本語", 0, ""},
        CheckCase{Repeat("é", 13), 0, ""},
        CheckCase{Repeat("é", 14), 3, ""},
        // The bad character is given whole, however many bytes it takes.
        CheckCase{"A😀", 2, "😀"},
        CheckCase{"A²", 2, "²"},
        CheckCase{"A\xFF" "B", 2, "\xFF"},
        CheckCase{"A\xC3", 2, "\xC3"},
        CheckCase{"\xC3\xA9t\xC3\xA9", 0, ""},
        CheckCase{"\xFF" "A", 1, ""},
        // Forms the C library decodes but UTF-8 forbids give one bad byte,
        // so the character always fits a 5-byte buffer.
        CheckCase{"Or\xFC\x85\x85\x85\x85\x85\x85", 2, "\xFC"},
        CheckCase{"A\xF8\x88\x80\x80\x80", 2, "\xF8"},
        CheckCase{"A\xED\xA0\x80", 2, "\xED"}));

TEST(CheckXanObj, NullNameIsAnEmptyName) {
  char bad[5] = "zzz";
  EXPECT_EQ(CheckXanObj(nullptr, bad), 1);
  EXPECT_EQ(bad[0], '\0');
  EXPECT_EQ(CheckXanObj("A-B", nullptr), 2);
}

// Bytes drawn to hit the interesting cases often: ASCII letters, digits and
// punctuation, UTF-8 lead and continuation bytes, whole multi-byte letters.
std::string RandomText(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "a", "Z", "0", "9", "_", "$", "#", " ", "-", "%", "(", "é", "中", "😀", "ß",
      "\xC3", "\xA9", "\xE2\x82", "\xF0\x9F", "\xFF", "\x80", "\x01", "\x7F", "²", "\xED\xA0\x80",
      "\xFC\x84\x80\x80\x80\x80", "\xF8\x88\x80\x80\x80"};
  std::uniform_int_distribution<int> len(0, 45);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> byte(1, 255);
  std::string s;
  for (int i = len(rng); i > 0; --i) {
    if (rng() % 4 == 0)
      s += static_cast<char>(byte(rng));
    else
      s += pieces[pick(rng)];
  }
  return s;
}

TEST(NameRulesProperty, EveryDerivedNameIsValidAndStable) {
  std::mt19937 rng(20240607);
  for (int i = 0; i < 50000; ++i) {
    std::string in = RandomText(rng);
    char out[DBSHNLS33_OUTPUT_MIN + 4];
    std::memset(out, '*', sizeof out);
    int32_t n = MakeXanObj(in.c_str(), out);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 26);
    ASSERT_EQ(std::strlen(out), static_cast<size_t>(n));
    for (size_t k = static_cast<size_t>(n) + 1; k < sizeof out; ++k) ASSERT_EQ(out[k], '*');
    Checked c = Check(out);
    ASSERT_EQ(c.result, 0) << "input bytes: " << ::testing::PrintToString(in) << " gave " << out;
    ASSERT_EQ(Make(out).name, out) << "a valid name must derive itself";
    // Checking the raw text never fails to answer and names a bad char only for 2.
    Checked raw = Check(in);
    ASSERT_GE(raw.result, 0);
    ASSERT_LE(raw.result, 3);
    ASSERT_EQ(raw.result == 2, !raw.badChar.empty());
    ASSERT_LE(raw.badChar.size(), 4u);
  }
}

// The library must run on UTF-8 when the process environment names no
// UTF-8 locale at all. The child is this same test program.
TEST(NameRulesLocale, AccentedLettersCountInAProcessWithoutUtf8Locale) {
  if (std::getenv("DBSHIFT_NAMES_CHILD") != nullptr) {
    EXPECT_EQ(Check("CAFÉ").result, 0);
    EXPECT_EQ(Make("Straße 1").name, "Straße_1");
    return;
  }
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  self[len] = '\0';
  std::string filter = "--gtest_filter=NameRulesLocale.*";
  char* argv[] = {self, filter.data(), nullptr};
  std::vector<std::string> envStore = {"LC_ALL=C", "LANG=C", "LC_CTYPE=C",
                                       "DBSHIFT_NAMES_CHILD=1"};
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child test failed under LC_ALL=C";
}

}  // namespace
