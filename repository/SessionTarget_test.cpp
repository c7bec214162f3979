#include "repository/SessionTarget.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/errors/Error.h"
#include "platform/secret/Secret.h"
#include "platform/settings/Settings.h"
#include "repository/RepositoryTestSupport.h"

namespace dbshift::repository {
namespace {

class SessionTargetTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  std::string Stored(int32_t id) {
    auto rs = db().OpenRecordset("SELECT SchemaUserPassword FROM tblSessionTarget WHERE idSession = " +
                                     std::to_string(id),
                                 dao::RecordsetType::Snapshot);
    return rs->EOF_() || rs->Field(0).IsNull() ? std::string() : rs->Field(0).AsText();
  }
};

TEST_F(SessionTargetTest, ARepositoryWithoutTheTableHasXandorSessions) {
  // A repository made before the table existed: nothing is created by reading.
  EXPECT_EQ(ReadSessionTarget(db(), 1), ServerTarget::Xandor);
  CopySessionTarget(db(), 1, 2);
  DeleteSessionTarget(db(), 1);
  EXPECT_EQ(PgSchemaUserPassword(db(), 1), "");
  const auto names = db().TableNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string(kSessionTargetTable)), 0);
}

TEST_F(SessionTargetTest, PostgresSessionsKeepAProtectedRandomPasswordThroughCopyAndDelete) {
  WriteSessionTarget(db(), 1, ServerTarget::PostgreSQL);
  WriteSessionTarget(db(), 2, ServerTarget::Xandor);
  WriteSessionTarget(db(), 3, ServerTarget::PostgreSQL);
  EXPECT_EQ(ReadSessionTarget(db(), 1), ServerTarget::PostgreSQL);
  EXPECT_EQ(ReadSessionTarget(db(), 2), ServerTarget::Xandor);
  const std::string password = PgSchemaUserPassword(db(), 1);
  EXPECT_EQ(password.size(), 24u);
  EXPECT_NE(password, PgSchemaUserPassword(db(), 3));  // each session its own
  EXPECT_EQ(Stored(1).find(password), std::string::npos);  // never in the clear
  EXPECT_EQ(secret::Unprotect(Stored(1)), password);
  EXPECT_EQ(PgSchemaUserPassword(db(), 2), "");

  CopySessionTarget(db(), 1, 7);
  EXPECT_EQ(ReadSessionTarget(db(), 7), ServerTarget::PostgreSQL);
  EXPECT_EQ(PgSchemaUserPassword(db(), 7), password);
  DeleteSessionTarget(db(), 1);
  EXPECT_EQ(ReadSessionTarget(db(), 1), ServerTarget::Xandor);
  EXPECT_EQ(ReadSessionTarget(db(), 7), ServerTarget::PostgreSQL);

  // Set explicitly, the setting is used exactly as written (no lower case).
  ASSERT_TRUE(settings::WriteValue("SchemaUserPassword", "Mixed'Case"));
  EXPECT_EQ(PgSchemaUserPassword(db(), 7), "Mixed'Case");
}

TEST_F(SessionTargetTest, ANewSchemaUserPasswordIsKeptProtectedForThatSessionOnly) {
  WriteSessionTarget(db(), 1, ServerTarget::PostgreSQL);
  WriteSessionTarget(db(), 2, ServerTarget::PostgreSQL);
  WriteSessionTarget(db(), 3, ServerTarget::Xandor);
  const std::string other = PgSchemaUserPassword(db(), 2);
  EXPECT_FALSE(SchemaUserPasswordSet());
  WriteSchemaUserPassword(db(), 1, "New'Pass 9");
  EXPECT_EQ(PgSchemaUserPassword(db(), 1), "New'Pass 9");
  EXPECT_EQ(Stored(1).find("New'Pass"), std::string::npos);
  EXPECT_EQ(PgSchemaUserPassword(db(), 2), other);
  // A Xandor session, a session without a row and an empty text are refused.
  EXPECT_THROW(WriteSchemaUserPassword(db(), 3, "x"), Error);
  EXPECT_THROW(WriteSchemaUserPassword(db(), 9, "x"), Error);
  EXPECT_THROW(WriteSchemaUserPassword(db(), 1, ""), Error);
  EXPECT_EQ(PgSchemaUserPassword(db(), 1), "New'Pass 9");
  ASSERT_TRUE(settings::WriteValue("SchemaUserPassword", "set"));
  EXPECT_TRUE(SchemaUserPasswordSet());
}

TEST_F(SessionTargetTest, TextCaseIsOffUntilSetOnAPostgresSessionAndGoesWithCopyAndDelete) {
  // Reading makes no table: a repository made before it opens as it was.
  EXPECT_FALSE(ReadTextCaseInsensitive(db(), 1));
  const auto before = db().TableNames();
  EXPECT_EQ(std::count(before.begin(), before.end(), std::string(kSessionTextCaseTable)), 0);
  WriteSessionTarget(db(), 1, ServerTarget::PostgreSQL);
  WriteSessionTarget(db(), 2, ServerTarget::Xandor);
  EXPECT_THROW(WriteTextCaseInsensitive(db(), 2, true), Error);
  EXPECT_THROW(WriteTextCaseInsensitive(db(), 5, true), Error);  // no session row: a Xandor session
  EXPECT_FALSE(ReadTextCaseInsensitive(db(), 2));
  WriteTextCaseInsensitive(db(), 1, true);
  EXPECT_TRUE(ReadTextCaseInsensitive(db(), 1));
  WriteTextCaseInsensitive(db(), 1, true);  // again: still one row
  EXPECT_EQ(db().OpenRecordset("SELECT count(*) FROM tblSessionTextCase", dao::RecordsetType::Snapshot)->Field(0).AsInt(),
            1);
  CopySessionTarget(db(), 1, 7);
  EXPECT_TRUE(ReadTextCaseInsensitive(db(), 7));
  WriteTextCaseInsensitive(db(), 1, false);
  EXPECT_FALSE(ReadTextCaseInsensitive(db(), 1));
  EXPECT_TRUE(ReadTextCaseInsensitive(db(), 7));  // the copy keeps its own
  DeleteSessionTarget(db(), 7);
  EXPECT_FALSE(ReadTextCaseInsensitive(db(), 7));
}

TEST_F(SessionTargetTest, PostgresMappingRows) {
  InsertPostgresConversions(db(), 4);
  std::map<std::string, std::string> got;
  for (auto rs = db().OpenRecordset("SELECT * FROM tblConvert WHERE idSession = 4", dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext()) {
    std::string type = rs->Field("XandorType").AsText();
    if (!rs->Field("Precision").IsNull())
      type += "(" + rs->Field("Precision").AsText() + "," + rs->Field("Scale").AsText() + ")";
    got[rs->Field("SourceType").AsText()] = type;
  }
  const std::map<std::string, std::string> want = {
      {"Currency", "numeric(19,4)"}, {"Boolean", "boolean"},          {"Byte", "smallint"},
      {"Integer", "smallint"},       {"Long", "integer"},             {"Single", "real"},
      {"Double", "double precision"}, {"Date", "timestamp(0)"},       {"Text", "varchar"},
      {"Memo", "text"},              {"LongBinary", "bytea"},         {"Decimal", "numeric"},
      {"GUID", "uuid"},              {"Binary", "bytea"},             {"BigInt", "bigint"},
      {"DateTimeExtended", "timestamp(6)"}};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace dbshift::repository
