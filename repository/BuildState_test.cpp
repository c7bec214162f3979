#include "repository/BuildState.h"

#include <algorithm>
#include <regex>

#include "repository/RepositoryTestSupport.h"

namespace dbshift::repository {
namespace {

class BuildStateTest : public RepositoryTest {
 protected:
  void Reopen() {
    db_->Close();
    db_ = dao::OpenDatabase(path_, false, false);
  }
};

TEST_F(BuildStateTest, ARepositoryWithoutTheTableShowsNoBuildAndStaysAsItWas) {
  EXPECT_FALSE(ReadBuildState(db(), 1).has_value());
  MarkBuildFinished(db(), 1);
  DeleteBuildState(db(), 1);
  const auto names = db().TableNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string(kBuildStateTable)), 0);
  EXPECT_EQ(UnfinishedBuildText("s", std::nullopt), "");
}

// A re-scan keeps the record, marked, with its kind and times as they were;
// the next build's record carries no mark.
TEST_F(BuildStateTest, ARescanMarksTheRecordUntilTheNextBuild) {
  MarkBuildFromEarlierScan(db(), 3);  // never built: nothing to mark
  EXPECT_FALSE(ReadBuildState(db(), 3).has_value());
  MarkBuildStarted(db(), 3, "structure-and-data");
  MarkBuildFinished(db(), 3);
  const auto built = ReadBuildState(db(), 3);
  ASSERT_TRUE(built.has_value());
  EXPECT_FALSE(built->earlierScan);
  MarkBuildFromEarlierScan(db(), 3);
  MarkBuildFromEarlierScan(db(), 3);  // a second re-scan adds nothing
  Reopen();
  const auto marked = ReadBuildState(db(), 3);
  ASSERT_TRUE(marked.has_value());
  EXPECT_TRUE(marked->earlierScan);
  EXPECT_EQ(marked->kind, "structure-and-data");
  EXPECT_EQ(marked->started, built->started);
  EXPECT_TRUE(marked->Finished());
  MarkBuildStarted(db(), 3, "structure");
  EXPECT_FALSE(ReadBuildState(db(), 3)->earlierScan);
  EXPECT_EQ(ReadBuildState(db(), 3)->kind, "structure");
}

TEST_F(BuildStateTest, AStartedBuildStaysUnfinishedAcrossAReopenUntilItIsMarkedFinished) {
  MarkBuildStarted(db(), 4, "structure-and-data");
  MarkBuildStarted(db(), 5, "structure");
  // Nothing but the mark is written before the server is touched: it must
  // be on disk when the process dies right after it.
  Reopen();
  auto state = ReadBuildState(db(), 4);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->kind, "structure-and-data");
  EXPECT_FALSE(state->Finished());
  EXPECT_TRUE(std::regex_match(state->started, std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << state->started;
  const std::string text = UnfinishedBuildText("nw", state);
  EXPECT_NE(text.find("the last build of session nw did not finish"), std::string::npos) << text;
  EXPECT_NE(text.find("run the build again"), std::string::npos) << text;

  MarkBuildFinished(db(), 4);
  Reopen();
  state = ReadBuildState(db(), 4);
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->Finished());
  EXPECT_EQ(UnfinishedBuildText("nw", state), "");
  // The other session's build is its own.
  ASSERT_TRUE(ReadBuildState(db(), 5).has_value());
  EXPECT_FALSE(ReadBuildState(db(), 5)->Finished());

  // A new build replaces the finished mark with an unfinished one.
  MarkBuildStarted(db(), 4, "structure");
  EXPECT_FALSE(ReadBuildState(db(), 4)->Finished());
  EXPECT_EQ(ReadBuildState(db(), 4)->kind, "structure");
  DeleteBuildState(db(), 4);
  EXPECT_FALSE(ReadBuildState(db(), 4).has_value());
  EXPECT_TRUE(ReadBuildState(db(), 5).has_value());
}

}  // namespace
}  // namespace dbshift::repository
