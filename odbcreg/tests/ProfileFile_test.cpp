/*
 * Checks the profile functions against real files in temporary folders. Two parameterised suites
 * take the tabulated cases: one reads a prepared text, the other writes one key, compares the
 * whole file and reads the value back. Single tests cover what a table row does not express:
 * buffer sizes, a missing file on reading, the file mode, failure in an absent folder and the
 * directory taken from XANDOR_WINDIR.
 */
#include "odbcreg/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "odbcreg/tests/TestSupport.h"

namespace dbshift::odbcreg {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

struct ReadCase {
  const char* name;
  const char* content;
  const char* section;
  const char* key;
  const char* expected;
};

class OdbcregProfileReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(OdbcregProfileReadTest, ReadsLikeTheProfileFunctions) {
  const auto& c = GetParam();
  TempDir dir;
  const auto file = (dir.path() / "T.INI").string();
  WriteFile(file, c.content);
  // "DEF" marks a lookup that found nothing, which sets a missing key apart from one present with
  // an empty value.
  EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "DEF", 255, file), c.expected);
}

// gtest builds the test names from the last argument's result, so each name must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Odbcreg, OdbcregProfileReadTest,
    ::testing::Values(
        ReadCase{"CaseIgnored", "[Alpha]\nKey=v\n", "ALPHA", "kEY", "v"},
        ReadCase{"Trimmed", "  [ Alpha ]\n  key  =  v w  \n", "Alpha", "key", "v w"},
        ReadCase{"QuotesStripped", "[A]\nk=\" padded \"\n", "A", "k", " padded "},
        ReadCase{"UnmatchedQuoteKept", "[A]\nk=\"half\n", "A", "k", "\"half"},
        ReadCase{"PresentButEmpty", "[A]\nk=\n", "A", "k", ""},
        ReadCase{"KeyWithoutEquals", "[A]\nk\n", "A", "k", ""},
        ReadCase{"ValueHoldsEquals", "[A]\nTransport=2=tcp/ip\n", "A", "Transport", "2=tcp/ip"},
        ReadCase{"MissingSection", "[B]\nk=v\n", "A", "k", "DEF"},
        ReadCase{"KeyOfNextSectionNotTaken", "[A]\nother=1\n[B]\nk=v\n", "A", "k", "DEF"},
        ReadCase{"KeyBeforeAnySection", "k=v\n[A]\n", "A", "k", "DEF"},
        ReadCase{"FirstSectionCounts", "[A]\nk=first\n[a]\nk=second\n", "A", "k", "first"},
        ReadCase{"CommentNotAKey", "[A]\n;k=c\nk=v", "A", "k", "v"},
        ReadCase{"CrLfLines", "[A]\r\nk=v\r\n", "A", "k", "v"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OdbcregProfileRead, MissingFileGivesDefault) {
  TempDir dir;
  EXPECT_EQ(GetPrivateProfileString("A", "k", "DEF", 255, (dir.path() / "NONE.INI").string()),
            "DEF");
}

TEST(OdbcregProfileRead, ValueCutToBuffer) {
  TempDir dir;
  const auto file = (dir.path() / "T.INI").string();
  WriteFile(file, "[A]\nk=abcdef\n");
  // The buffer size counts the terminating zero: 4 leaves three characters, 0 leaves none, and 5
  // leaves four of the default.
  EXPECT_EQ(GetPrivateProfileString("A", "k", "", 4, file), "abc");
  EXPECT_EQ(GetPrivateProfileString("A", "k", "", 0, file), "");
  EXPECT_EQ(GetPrivateProfileString("A", "none", "longdefault", 5, file), "long");
}

struct WriteCase {
  const char* name;
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

class OdbcregProfileWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(OdbcregProfileWriteTest, ChangesOnlyWhatItMust) {
  const auto& c = GetParam();
  TempDir dir;
  const auto file = (dir.path() / "T.INI").string();
  if (c.before) WriteFile(file, c.before);
  std::string error;
  ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, file, &error)) << error;
  EXPECT_EQ(ReadFile(file), c.after);
  // Reading back shows that the lookup finds the written line, even where section or key differ in
  // case from the file.
  EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "DEF", 255, file), c.value);
}

// In ReplacesInPlace "; x" is part of the old value, since only a line that begins with ";" is a
// comment, so it is replaced too; the key keeps its spelling K but loses the indentation and the
// blanks around "=".
INSTANTIATE_TEST_SUITE_P(
    Odbcreg, OdbcregProfileWriteTest,
    ::testing::Values(
        WriteCase{"CreatesMissingFile", nullptr, "S", "k", "v", "[S]\nk=v\n"},
        WriteCase{"ReplacesInPlace", "; top\n[s]\n  K = old ; x\nother=1\n", "S", "k", "v",
                  "; top\n[s]\nK=v\nother=1\n"},
        WriteCase{"AddsKeyAtEndOfSection", "[S]\na=1\n\n[T]\nb=2\n", "S", "k", "v",
                  "[S]\na=1\nk=v\n\n[T]\nb=2\n"},
        WriteCase{"AddsKeyAfterLastLineWithoutEnd", "[S]\na=1", "S", "k", "v",
                  "[S]\na=1\nk=v\n"},
        WriteCase{"AppendsSection", "[T]\nb=2", "S", "k", "v", "[T]\nb=2\n\n[S]\nk=v\n"},
        WriteCase{"KeepsCrLf", "[S]\r\na=1\r\n", "S", "k", "v", "[S]\r\na=1\r\nk=v\r\n"},
        WriteCase{"OnlyFirstSectionChanged", "[S]\nk=1\n[S]\nk=2\n", "s", "K", "v",
                  "[S]\nk=v\n[S]\nk=2\n"},
        WriteCase{"EmptyFile", "", "S", "k", "v", "[S]\nk=v\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OdbcregProfileWrite, KeepsTheFileMode) {
  TempDir dir;
  const auto file = dir.path() / "T.INI";
  WriteFile(file, "[S]\nk=1\n");
  // 0640 differs both from the 0644 of a new file and from mkstemp's 0600, so the check passes
  // only if the old mode is carried over.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "2", file.string()));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(OdbcregProfileWrite, FailsInMissingFolderAndLeavesNothing) {
  TempDir dir;
  // Load takes the missing path for an empty file, so the failure comes from mkstemp, which cannot
  // create its file in an absent folder.
  const auto file = dir.path() / "absent" / "T.INI";
  std::string error;
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", file.string(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(OdbcregProfilePath, BareNameLivesInTheWindowsDirectory) {
  TempDir dir;
  {
    // The trailing slash shows that no second one is added; the block ends this setting before the
    // next ScopedEnv starts.
    ScopedEnv env("XANDOR_WINDIR", dir.path().string() + "/");
    EXPECT_EQ(ResolveProfilePath("X.INI"), dir.path().string() + "/X.INI");
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", "X.INI"));
    EXPECT_EQ(ReadFile(dir.path() / "X.INI"), "[S]\nk=v\n");
    EXPECT_EQ(ResolveProfilePath("sub/X.INI"), "sub/X.INI");
  }
  ScopedEnv unset("XANDOR_WINDIR", std::nullopt);
  EXPECT_EQ(ResolveProfilePath("X.INI"), "/etc/X.INI");
}

TEST(OdbcregProfilePath, WindowsDirectoryMustFitTheBuffer) {
  // The slash and 253 letters make 254 characters, which with the terminating zero fill 255
  // exactly and do not fit 254.
  const std::string dir254 = "/" + std::string(253, 'd');
  {
    ScopedEnv env("XANDOR_WINDIR", dir254);
    EXPECT_EQ(GetWindowsDirectory(255), dir254);
    EXPECT_EQ(GetWindowsDirectory(254), std::nullopt);
  }
  ScopedEnv empty("XANDOR_WINDIR", "");
  EXPECT_EQ(GetWindowsDirectory(255), "/etc");
}

}  // namespace
}  // namespace dbshift::odbcreg
