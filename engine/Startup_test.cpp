/*
 * Checks how a repository path is chosen and opened, using real files in a temporary folder. The
 * fixture redirects the configuration and data folders into that folder and makes it the current
 * one, so relative paths have a known base. The tests then follow the order of a start: resolve a
 * path, open or create the file, and fall back when a configured path is invalid.
 */
#include "engine/Startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "diagnostics/TestErrors.h"
#include "engine/DS.h"
#include "platform/settings/Settings.h"

namespace dbshift {
namespace {

namespace fs = std::filesystem;
using testing_support::MessageRaised;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/startup_test_XXXXXX";
    // mkdtemp overwrites the X characters in its argument, so the template must be a writable
    // array.
    dir_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", (dir_ + "/cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    unsetenv("DBSHIFT_REPOSITORY");
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Step out of the folder before deleting it, so that the process is not left in a current
    // folder that no longer exists.
    fs::current_path(old_);
    fs::remove_all(dir_);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("DBSHIFT_REPOSITORY");
  }
  std::string dir_;
  fs::path old_;
};

TEST_F(StartupTest, OptionThenEnvironmentThenSetting) {
  EXPECT_EQ(ResolveRepository("").path, dir_ + "/data/dbshift/ds.mdb");
  EXPECT_EQ(ResolveRepository("").source, RepositorySource::Setting);
  ASSERT_TRUE(settings::WriteValue("DSDB", "rel/ds.mdb"));
  EXPECT_EQ(ResolveRepository("").path, dir_ + "/rel/ds.mdb");
  // The DSDB setting written above stays in place, so this shows the environment overriding it.
  setenv("DBSHIFT_REPOSITORY", "env.mdb", 1);
  EXPECT_EQ(ResolveRepository("").path, dir_ + "/env.mdb");
  EXPECT_EQ(ResolveRepository("").source, RepositorySource::Environment);
  // The path is normalised as text, so "a" need not exist for "./a/../opt.mdb" to become
  // "opt.mdb".
  EXPECT_EQ(ResolveRepository("./a/../opt.mdb").path, dir_ + "/opt.mdb");
  EXPECT_EQ(ResolveRepository("./a/../opt.mdb").source, RepositorySource::Option);
}

TEST_F(StartupTest, MissingFileIsCreatedOnlyWhenAllowed) {
  const RepositoryLocation where{dir_ + "/data/dbshift/ds.mdb", RepositorySource::Setting};
  {
    DS ds;
    EXPECT_EQ(MessageRaised([&] { StartRepository(ds, where, false); }), 542);
    EXPECT_FALSE(fs::exists(where.path));
  }
  DS ds;
  StartedRepository started = StartRepository(ds, where, true);
  EXPECT_TRUE(started.created);
  EXPECT_FALSE(started.fellBack);
  EXPECT_TRUE(ds.IsReady());
  EXPECT_EQ(started.path, where.path);
}

TEST_F(StartupTest, InvalidConfiguredPathFallsBackToTheDataFolder) {
  // The parent folder is missing and is not the data folder, so it must not be created on the way
  // to the fallback.
  const std::string invalid = dir_ + "/no/such/folder/ds.mdb";
  {
    DS ds;
    StartedRepository started = StartRepository(ds, {invalid, RepositorySource::Setting}, true);
    EXPECT_TRUE(started.fellBack);
    EXPECT_EQ(started.path, dir_ + "/data/dbshift/DS.mdb");
    EXPECT_TRUE(ds.IsReady());
    EXPECT_FALSE(fs::exists(dir_ + "/no"));
  }
  // A path the user names is reported, never replaced.
  for (auto source : {RepositorySource::Option, RepositorySource::Environment}) {
    DS ds;
    EXPECT_EQ(MessageRaised([&] { StartRepository(ds, {invalid, source}, true); }), 545);
  }
  // Other failures are not a reason to fall back.
  std::ofstream(dir_ + "/junk.mdb") << "not a repository";
  DS ds;
  const int m = MessageRaised([&] { StartRepository(ds, {dir_ + "/junk.mdb", RepositorySource::Setting}, true); });
  EXPECT_NE(m, 0);
  EXPECT_NE(m, 545);
}

}  // namespace
}  // namespace dbshift
