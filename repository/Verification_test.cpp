#include "repository/Verification.h"

#include <algorithm>

#include "repository/BuildState.h"
#include "repository/RepositoryTestSupport.h"

namespace dbshift::repository {
namespace {

using VerificationTest = RepositoryTest;

bool HasVerificationTable(dao::Database& db) {
  const auto names = db.TableNames();
  return std::count(names.begin(), names.end(), std::string(kVerificationTable)) == 1;
}

TEST_F(VerificationTest, ARepositoryWithoutTheTableOpensAsItWas) {
  EXPECT_TRUE(ReadVerification(db(), 1).empty());
  CopyVerification(db(), 1, 2);
  DeleteVerification(db(), 1);
  // A verification of no table leaves nothing to keep either.
  WriteVerification(db(), 1, {});
  MarkBuildStarted(db(), 1, "structure-and-data");
  EXPECT_FALSE(HasVerificationTable(db()));
}

TEST_F(VerificationTest, VerdictsKeepWhatWasFoundAndWhenThroughCopyAndDelete) {
  // A difference names the first differing key, as the verification writes it.
  const std::vector<TableVerification> verdicts = {
      {3, true, "", 830, 830, ""},
      {4, false, "the row EmployeeID=1 is missing on the server (rows: Access 9, server 8)", 9, 8, ""},
      {5, false, "row OrderID=10248, column ShipName: 'Vins et alcools Chevalier' in Access, 'Vins' on the server",
       3000000000LL, 3000000000LL, ""}};
  WriteVerification(db(), 1, verdicts, "2027-01-03T09:14:15Z");
  WriteVerification(db(), 2, {{3, true, "", 1, 1, ""}}, "2027-01-02T08:00:00Z");
  auto one = ReadVerification(db(), 1);
  ASSERT_EQ(one.size(), 3u);
  for (const auto& want : verdicts) {
    SCOPED_TRACE(want.idTable);
    const TableVerification& got = one.at(want.idTable);
    EXPECT_EQ(got.equal, want.equal);
    EXPECT_EQ(got.difference, want.difference);
    EXPECT_EQ(got.accessRows, want.accessRows);
    EXPECT_EQ(got.serverRows, want.serverRows);
    EXPECT_EQ(got.when, "2027-01-03T09:14:15Z");
  }
  // A later verification replaces the earlier's verdicts whole: a table it
  // did not compare is no longer called verified.
  WriteVerification(db(), 1, {{4, true, "", 9, 9, ""}}, "2027-01-03T10:00:00Z");
  one = ReadVerification(db(), 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one.at(4).equal);
  EXPECT_EQ(one.at(4).difference, "");
  EXPECT_EQ(one.at(4).when, "2027-01-03T10:00:00Z");

  CopyVerification(db(), 1, 7);
  DeleteVerification(db(), 1);
  EXPECT_TRUE(ReadVerification(db(), 1).empty());
  ASSERT_EQ(ReadVerification(db(), 7).size(), 1u);
  EXPECT_EQ(ReadVerification(db(), 7).at(4).when, "2027-01-03T10:00:00Z");
  EXPECT_EQ(ReadVerification(db(), 2).at(3).when, "2027-01-02T08:00:00Z");
}

TEST_F(VerificationTest, ANewBuildClearsTheVerdictsOfTheDataItReplaces) {
  WriteVerification(db(), 1, {{3, true, "", 8, 8, ""}});
  WriteVerification(db(), 2, {{3, true, "", 8, 8, ""}});
  ASSERT_EQ(ReadVerification(db(), 1).size(), 1u);
  EXPECT_EQ(ReadVerification(db(), 1).at(3).when.size(), std::string("2027-01-03T09:14:15Z").size());
  MarkBuildStarted(db(), 1, "structure-and-data");
  EXPECT_TRUE(ReadVerification(db(), 1).empty());
  EXPECT_EQ(ReadVerification(db(), 2).size(), 1u);
}

}  // namespace
}  // namespace dbshift::repository
