#include "platform/settings/PrivateFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace dbshift::settings {
namespace {

class PrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/private_file_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = ::umask(022);  // the usual one, which gives others read access
  }
  void TearDown() override {
    ::umask(old_);
    fs::remove_all(dir_);
  }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
  mode_t old_ = 0;
};

TEST_F(PrivateFileTest, NewAndReplacedFilesAreTheOwnersOnly) {
  const std::string path = dir_ + "/CUSER.SQL";
  ASSERT_EQ(WritePrivateFile(path, "first\r\n"), 0);
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Read(path), "first\r\n");
  // A file others could read before is replaced by one they cannot.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(WritePrivateFile(path, std::string("sec\0ond", 7)), 0);
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Read(path), std::string("sec\0ond", 7));
  // A leftover of a killed run beside it is no obstacle and does not stay.
  std::ofstream(path + ".tmp") << "half";
  ASSERT_EQ(WritePrivateFile(path, "third"), 0);
  EXPECT_EQ(Read(path), "third");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(PrivateFileTest, AFailedWriteLeavesWhatWasThere) {
  EXPECT_EQ(WritePrivateFile(dir_ + "/missing/CUSER.SQL", "x"), ENOENT);
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
  // The rename fails onto a folder that holds something: the folder stays
  // as it was and nothing is left beside it.
  const std::string folder = dir_ + "/CTABLE.SQL";
  fs::create_directories(folder + "/inside");
  EXPECT_NE(WritePrivateFile(folder, "x"), 0);
  EXPECT_TRUE(fs::is_directory(folder + "/inside"));
  EXPECT_FALSE(fs::exists(folder + ".tmp"));
  // A link planted beside it is not followed: it goes, and what it
  // pointed at stays as it was.
  const std::string target = dir_ + "/elsewhere";
  std::ofstream(target) << "theirs";
  fs::create_symlink(target, dir_ + "/DUSER.SQL.tmp");
  ASSERT_EQ(WritePrivateFile(dir_ + "/DUSER.SQL", "x"), 0);
  EXPECT_EQ(Read(dir_ + "/DUSER.SQL"), "x");
  EXPECT_EQ(Read(target), "theirs");
  // A folder there is not ours to remove: the write is refused.
  fs::create_directories(dir_ + "/CREL.SQL.tmp/x");
  EXPECT_EQ(WritePrivateFile(dir_ + "/CREL.SQL", "x"), EEXIST);
  EXPECT_FALSE(fs::exists(dir_ + "/CREL.SQL"));
}

}  // namespace
}  // namespace dbshift::settings
