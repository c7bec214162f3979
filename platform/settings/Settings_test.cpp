#include "platform/settings/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace dbshift::settings {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/settings_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string File() const { return dir_ + "/XANDOR/DBSHFT80.ini"; }
  std::string Contents() const {
    std::ifstream in(File());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

TEST_F(SettingsTest, MissingFileGivesDefaults) {
  EXPECT_EQ(SettingsFilePath(), File());
  EXPECT_EQ(ReadValue("SchemaUserPassword"), "OYAZSK");
  EXPECT_EQ(ReadValue("DebugUnlockPassword"), "PimaVelkrud");
  EXPECT_EQ(ReadValue("Debug"), "FALSE");
  EXPECT_EQ(ReadValue("DSDB"), dir_ + "/data/dbshift/ds.mdb");
  EXPECT_EQ(ReadValue("Unknown"), "");
  EXPECT_EQ(ReadValue("Unknown", "x"), "x");
}

TEST_F(SettingsTest, WritesKeepOtherContentAndReadBackTrimmedAndCut) {
  fs::create_directories(dir_ + "/XANDOR");
  std::ofstream(File()) << "; kept\n[Other]\nDebug=elsewhere\n\n[SOFTWARE\\XANDOR\\DBSHFT80]\nDSDB=/a.mdb\n";
  ASSERT_TRUE(WriteValue("debug", "TRUE"));
  ASSERT_TRUE(WriteValue("DSDB", "/b.mdb"));
  ASSERT_TRUE(WriteValue("UID", "   padded  "));
  ASSERT_TRUE(WriteValue("HelpFile", std::string(300, 'h')));
  EXPECT_EQ(Contents(),
            "; kept\n[Other]\nDebug=elsewhere\n\n[SOFTWARE\\XANDOR\\DBSHFT80]\nDSDB=/b.mdb\ndebug=TRUE\n"
            "UID=   padded  \nHelpFile=" + std::string(300, 'h') + "\n");
  EXPECT_EQ(ReadValue("Debug"), "TRUE");
  EXPECT_EQ(ReadValue("uid"), "padded");
  EXPECT_EQ(ReadValue("HelpFile"), std::string(255, 'h'));
  struct stat st {};
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, CreatesTheFileAndRefusesWhatItCannotStore) {
  ASSERT_TRUE(WriteValue("Top", "120"));
  EXPECT_EQ(Contents(), "[SOFTWARE\\XANDOR\\DBSHFT80]\nTop=120\n");
  EXPECT_FALSE(WriteValue("Top", "two\nlines"));
  EXPECT_FALSE(WriteValue("a=b", "x"));
  // A folder in the way of the file: writing fails, reading gives defaults.
  fs::remove_all(dir_ + "/XANDOR");
  fs::create_directories(File());
  EXPECT_FALSE(WriteValue("Top", "1"));
  EXPECT_EQ(ReadValue("Debug"), "FALSE");
}

TEST_F(SettingsTest, RemoveTakesOutOneValueAndKeepsTheRest) {
  fs::create_directories(dir_ + "/XANDOR");
  std::ofstream(File()) << "[Other]\nTop=elsewhere\n[SOFTWARE\\XANDOR\\DBSHFT80]\nTop=1\nLeft=2\n";
  ASSERT_TRUE(RemoveValue("top"));
  EXPECT_EQ(Contents(), "[Other]\nTop=elsewhere\n[SOFTWARE\\XANDOR\\DBSHFT80]\nLeft=2\n");
  EXPECT_EQ(ReadValue("Top", "gone"), "gone");
  EXPECT_TRUE(RemoveValue("Top"));  // already gone
  // A file that cannot be rewritten keeps the value and says so.
  fs::remove_all(dir_ + "/XANDOR");
  fs::create_directories(dir_ + "/XANDOR");
  std::ofstream(File()) << "[SOFTWARE\\XANDOR\\DBSHFT80]\nLeft=2\n";
  fs::create_directories(File() + ".tmp");
  EXPECT_FALSE(RemoveValue("Left"));
  EXPECT_EQ(ReadValue("Left"), "2");
}

}  // namespace
}  // namespace dbshift::settings
