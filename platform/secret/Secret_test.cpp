#include "platform/secret/Secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/errors/Error.h"

namespace dbshift::secret {
namespace {

class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/secret_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SecretTest, RoundTripWithoutTheClearTextAndAPrivateKey) {
  std::string p = Protect("password");
  EXPECT_EQ(p.find("password"), std::string::npos);
  EXPECT_NE(p, Protect("password"));  // a fresh nonce each time
  EXPECT_EQ(Unprotect(p), "password");
  EXPECT_EQ(Unprotect(Protect("")), "");
  EXPECT_LE(Protect(std::string(20, 'x')).size(), 255u);  // fits the repository field
  struct stat st {};
  ASSERT_EQ(stat(KeyFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Processes that start at once on a new account (a folder migrated with
// --jobs) all find one whole key: none reads a key file still being written.
TEST_F(SecretTest, ProcessesMakingTheKeyAtOnceShareOneWholeKey) {
  constexpr int kProcesses = 12;
  std::vector<pid_t> children;
  std::vector<std::string> outputs;
  for (int round = 0; round < 5; ++round) {
    std::filesystem::remove_all(std::filesystem::path(KeyFilePath()).parent_path());
    children.clear();
    outputs.clear();
    for (int i = 0; i < kProcesses; ++i) {
      outputs.push_back(dir_ + "/protected." + std::to_string(i));
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int status = 1;
        try {
          const std::string p = Protect("shared");
          FILE* f = std::fopen(outputs.back().c_str(), "w");
          status = f && std::fputs(p.c_str(), f) >= 0 && std::fclose(f) == 0 ? 0 : 1;
        } catch (...) {
          status = 2;
        }
        _exit(status);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = -1;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
    }
    // Every process protected with the one key left in the file.
    for (const auto& o : outputs) {
      std::ifstream in(o);
      std::string p((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(Unprotect(p), "shared") << o;
    }
    EXPECT_EQ(std::filesystem::file_size(KeyFilePath()), 32u);
  }
}

TEST_F(SecretTest, RefusesAlteredForeignAndLooseKeys) {
  std::string p = Protect("secret");
  std::string altered = p;
  altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_THROW(Unprotect(altered), Error);
  EXPECT_THROW(Unprotect("secret"), Error);
  EXPECT_THROW(Unprotect("sb1:%%%"), Error);
  // Another user's key cannot open it.
  std::filesystem::remove(KeyFilePath());
  EXPECT_THROW(Unprotect(p), Error);
  // Only protecting makes a key: a new one could never open the old text.
  EXPECT_FALSE(std::filesystem::exists(KeyFilePath()));
  EXPECT_THROW(Unprotect(p), Error);
  Protect("x");
  // A key file others may read is refused rather than used.
  chmod(KeyFilePath().c_str(), 0644);
  EXPECT_THROW(Protect("x"), Error);
}

}  // namespace
}  // namespace dbshift::secret
