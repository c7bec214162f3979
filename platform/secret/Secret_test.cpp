#include "platform/secret/Secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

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
