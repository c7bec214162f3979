/*
 * Runs the exit tidy-up on a real repository file in a temporary directory and checks both the
 * returned outcome and what is left on disk. The fixture creates and opens the repository; each
 * test fills it as needed, closes it, and picks the branch through the limit it passes.
 * SessionsLeft opens the file again, so it belongs after the tidy-up.
 */
#include "engine/ExitRepository.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"

namespace dbshift {
namespace {

namespace fs = std::filesystem;

class ExitRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/exit_repository_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/ds.mdb";
    server_.Initialize();
    ds_ = server_.DSInterface();
    ds_->CreateDS(path_);
    ds_->OpenDS(path_);
  }
  void TearDown() override {
    if (ds_->IsReady()) ds_->CloseDS();
    fs::remove_all(dir_);
  }
  void AddSessions(const std::string& prefix, int count) {
    auto session = ds_->NewSession();
    for (int i = 0; i < count; ++i) session->CreateSession(prefix + std::to_string(i));
  }
  std::vector<std::string> SessionsLeft() {
    ds_->OpenDS(path_);
    std::vector<std::string> names;
    auto rs = ds_->Database()->OpenRecordset("SELECT SessionName FROM tblSession ORDER BY SessionName",
                                             dao::RecordsetType::Snapshot);
    for (; !rs->EOF_(); rs->MoveNext()) names.push_back(rs->Field("SessionName").AsText());
    ds_->CloseDS();
    return names;
  }
  Server server_;
  DS* ds_ = nullptr;
  std::string dir_, path_;
};

TEST_F(ExitRepositoryTest, AtOrBelowTheLimitTheFileStaysAsItIs) {
  AddSessions("kept ", 1);
  ds_->CloseDS();
  const auto size = fs::file_size(path_);
  const auto written = fs::last_write_time(path_);
  // A limit equal to the size still counts as not larger.
  EXPECT_EQ(TidyRepositoryAtExit(*ds_, path_, size), ExitTidy::Kept);
  EXPECT_EQ(fs::file_size(path_), size);
  EXPECT_EQ(fs::last_write_time(path_), written);
}

TEST_F(ExitRepositoryTest, OverTheLimitWithoutSessionsTheFileIsDeleted) {
  ds_->CloseDS();
  const auto size = fs::file_size(path_);
  // One byte less than the size is enough to cross the limit.
  EXPECT_EQ(TidyRepositoryAtExit(*ds_, path_, size - 1), ExitTidy::Deleted);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ExitRepositoryTest, OverTheLimitWithSessionsTheFileIsCompactedAndKeepsThem) {
  // Twelve deleted sessions leave free pages to reclaim; the two others keep the session count
  // above zero.
  AddSessions("gone ", 12);
  AddSessions("kept ", 2);
  {
    auto session = ds_->NewSession();
    for (int i = 0; i < 12; ++i) session->DeleteSession("gone " + std::to_string(i));
  }
  ds_->CloseDS();
  const auto before = fs::file_size(path_);
  EXPECT_EQ(TidyRepositoryAtExit(*ds_, path_, 1), ExitTidy::Compacted);
  ASSERT_TRUE(fs::exists(path_));
  // The deleted sessions' pages are given back.
  EXPECT_LT(fs::file_size(path_), before);
  EXPECT_EQ(SessionsLeft(), (std::vector<std::string>{"kept 0", "kept 1"}));
}

}  // namespace
}  // namespace dbshift
