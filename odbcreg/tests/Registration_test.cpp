/*
 * Checks the functions behind the registration directly, without starting the program or loading
 * an installer. Attribute lists are blocks of zero-ended strings, so Entries first splits them
 * into a vector that can be compared and edited. The other tests feed in arguments, folder lengths
 * and library file names and compare the returned values, with no files involved. Parameter tables
 * hold the cases for joining folders and for reading versions.
 */
#include "odbcreg/Registration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "odbcreg/OdbcInstaller.h"

namespace dbshift::odbcreg {
namespace {

// Steps over one string and its zero at a time until it meets an empty string, so the list must
// end in two zeros. The list "a", "bc" gives two entries, and an empty list gives none.
std::vector<std::string> Entries(const char* list) {
  std::vector<std::string> out;
  for (const char* p = list; *p; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

TEST(OdbcregDriverAttributes, ListAsTheInstallerReceivesIt) {
  static_assert(sizeof kDriverAttributes == 134);
  const std::vector<std::string> expected = {
      "Xandor ODBC Driver", "Driver=DIROV32.DLL", "Setup=SQXANS32.DLL",
      "APILevel=1",         "ConnectFunctions=YYN", "DriverODBCVer=03.00",
      "FileUsage=0",        "SQLLevel=1"};
  EXPECT_EQ(Entries(kDriverAttributes), expected);
  // Everything after the last entry is zeros.
  std::size_t used = 0;
  // The eight entries with their zeros take 132 of the 134 bytes, which leaves the two zeros that
  // the loop below checks.
  for (const auto& e : expected) used += e.size() + 1;
  for (std::size_t i = used; i < sizeof kDriverAttributes; ++i) EXPECT_EQ(kDriverAttributes[i], '\0');
}

struct JoinCase {
  const char* folder;
  const char* driver;
  const char* setup;
};

class OdbcregJoinFolderTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(OdbcregJoinFolderTest, DriverAndSetupGetTheFolder) {
  const auto& c = GetParam();
  const std::string joined = JoinDriverFolder(kDriverAttributes, c.folder);
  // The closing pair of zeros has to be part of the string's own length; the one that c_str() adds
  // does not count.
  ASSERT_EQ(joined.substr(joined.size() - 2), std::string(2, '\0'));
  auto entries = Entries(joined.c_str());
  auto original = Entries(kDriverAttributes);
  ASSERT_EQ(entries.size(), original.size());
  EXPECT_EQ(entries[1], c.driver);
  EXPECT_EQ(entries[2], c.setup);
  // Entries 1 and 2 were checked above. Once they are cut from both lists, what remains must be
  // identical, so no other entry may change.
  entries.erase(entries.begin() + 1, entries.begin() + 3);
  original.erase(original.begin() + 1, original.begin() + 3);
  EXPECT_EQ(entries, original);
}

// A slash is added when the folder lacks one and not doubled when it has one; an empty folder adds
// nothing, not even a slash.
INSTANTIATE_TEST_SUITE_P(
    Odbcreg, OdbcregJoinFolderTest,
    ::testing::Values(
        JoinCase{"", "Driver=DIROV32.DLL", "Setup=SQXANS32.DLL"},
        JoinCase{"/opt/xandor/lib", "Driver=/opt/xandor/lib/DIROV32.DLL",
                 "Setup=/opt/xandor/lib/SQXANS32.DLL"},
        JoinCase{"/opt/xandor/lib/", "Driver=/opt/xandor/lib/DIROV32.DLL",
                 "Setup=/opt/xandor/lib/SQXANS32.DLL"},
        JoinCase{"rel dir", "Driver=rel dir/DIROV32.DLL", "Setup=rel dir/SQXANS32.DLL"}));

TEST(OdbcregJoinFolder, KeysMatchWithoutCaseAndTheNameIsNoKey) {
  // The first entry is the driver's name and stays as it is although it looks like a key. The zero
  // written at the end and the one the literal adds close the list.
  const char list[] = "Driver=odd name\0driver=a.so\0SETUP=b.so\0Description=x\0";
  const std::vector<std::string> expected = {"Driver=odd name", "driver=/d/a.so", "SETUP=/d/b.so",
                                             "Description=x"};
  EXPECT_EQ(Entries(JoinDriverFolder(list, "/d").c_str()), expected);
}

// Arguments are joined with one blank, which restores a folder whose unquoted name was split by
// the shell.
TEST(OdbcregCommandLine, ArgumentsAfterTheProgramAreTheFolder) {
  struct Case {
    std::vector<const char*> argv;
    const char* folder;
  };
  const Case cases[] = {
      {{"odbcreg"}, ""},
      {{"odbcreg", ""}, ""},
      {{"odbcreg", "/opt/xandor/lib"}, "/opt/xandor/lib"},
      {{"odbcreg", "/opt/my", "driver dir"}, "/opt/my driver dir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DriverFolderFromArguments(static_cast<int>(c.argv.size()), c.argv.data()), c.folder);
  }
}

TEST(OdbcregSettingsPath, WindowsDirectoryRule) {
  const std::string dir244 = "/" + std::string(243, 'w');
  const std::string dir245 = "/" + std::string(244, 'w');
  ASSERT_EQ(dir244.size(), 244u);
  // 244 characters plus the 12 of "/DUVERIV.INI" make 256, the longest path that is still built.
  // One character more and the bare file name is returned, just as without a directory.
  EXPECT_EQ(SettingsFilePath(dir244), dir244 + "/DUVERIV.INI");
  EXPECT_EQ(SettingsFilePath(dir245), "DUVERIV.INI");
  // A trailing separator counts toward the length and is not doubled.
  EXPECT_EQ(SettingsFilePath(dir244.substr(0, 243) + "/"), dir244.substr(0, 243) + "/DUVERIV.INI");
  EXPECT_EQ(SettingsFilePath(std::string("/etc")), "/etc/DUVERIV.INI");
  EXPECT_EQ(SettingsFilePath(std::nullopt), "DUVERIV.INI");
}

struct VersionCase {
  const char* file;
  std::optional<FileVersion> version;
};

class OdbcregFileVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(OdbcregFileVersionTest, FromTheRealFileName) {
  EXPECT_EQ(FileVersionFromName(GetParam().file), GetParam().version) << GetParam().file;
}

INSTANTIATE_TEST_SUITE_P(
    Odbcreg, OdbcregFileVersionTest,
    ::testing::Values(VersionCase{"libodbcinst.so.2.0.0", FileVersion{0x20000, 0}},
                      VersionCase{"libodbcinst.so.2", FileVersion{0x20000, 0}},
                      VersionCase{"libx.so.2.1", FileVersion{0x20001, 0}},
                      VersionCase{"libx.so.1.2.3.4", FileVersion{0x10002, 0x30004}},
                      VersionCase{"libx.so.65535.0", FileVersion{0xFFFF0000, 0}},
                      VersionCase{"libx.so", std::nullopt},
                      VersionCase{"libx-2.0.so", std::nullopt},
                      VersionCase{"libx.so.2.x", std::nullopt},
                      VersionCase{"libx.so.2.", std::nullopt},
                      VersionCase{"libx.so.65536", std::nullopt},
                      VersionCase{"libx.so.1.2.3.4.5", std::nullopt}));

TEST(OdbcregFileVersion, HighHalfDecidesFirst) {
  EXPECT_GT(*FileVersionFromName("l.so.2.1.0"), *FileVersionFromName("l.so.2.0.9.9"));
  EXPECT_GT(*FileVersionFromName("l.so.2.0.0.1"), *FileVersionFromName("l.so.2.0.0"));
  EXPECT_EQ(*FileVersionFromName("l.so.2.0.0"), *FileVersionFromName("l.so.2"));
}

}  // namespace
}  // namespace dbshift::odbcreg
