#include "mover/Mover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/ErrorRoutines.h"
#include "diagnostics/tests/StatusCallbacks.h"
#include "mover/tests/FakeServer.h"
#include "platform/dao/access/MemoryAccessDatabase.h"
#include "repository/DatabaseCodePage.h"
#include "platform/nls/Nls.h"
#include "repository/RepositoryTestSupport.h"
#include "repository/BuildState.h"
#include "repository/SessionTarget.h"
#include "scanner/XandorNames.h"

namespace dbshift::mover {
namespace {

using dao::Value;
using namespace dao::access;
using testing::FakeServer;

class RecordingCallback : public StatusCallback {
 public:
  void Register(bool) override {}
  void StartStatus() override { calls.push_back("Start"); }
  void Title(const std::string& a, const std::string& b) override { calls.push_back("Title(" + a + "," + b + ")"); }
  void Status(int32_t r, int32_t i) override {
    lastRange = r;
    lastIndex = i;
  }
  void StopStatus() override { calls.push_back("Stop"); }
  bool CancelServer() override { return ++polls == cancelAt; }
  std::vector<std::string> calls;
  int polls = 0;
  int cancelAt = -1;
  int32_t lastRange = 0, lastIndex = 0;
};

class RecordingUi : public MessageUi {
 public:
  int Show(Icon, const std::string&, const std::string& prompt) override {
    shown.push_back(prompt);
    return 1;
  }
  std::vector<std::string> shown;
};

const std::string kConnect = "XANDOR";
const std::string kPriv = "SYSTEM";
const std::string kPrivPassword = "Manager1";
const std::string kWrong = "Wrong1";

class MoverTest : public repository::RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    scanner::LoadReservedWords();
    status_.Register(&callback_);
    callback_.calls.clear();
    SetMessageUi(&ui_);
    Options() = RunOptions{};
    SetMoveBatchRows(1);
    repository::InsertNewSessionRows(db(), 1, "S");
    log_ = std::make_unique<clsErrorLog>(db());
    log_->SessionID(1);
    fake_.AddAccount(kPriv, kPrivPassword);
  }
  void TearDown() override {
    XO4O().Release();
    SetMessageUi(nullptr);
    if (status_.Registered()) status_.Unregister();
    log_.reset();
    RepositoryTest::TearDown();
  }

  void Command(int seq, const std::string& user, const std::string& group, const std::string& type,
               const std::string& command, int idTable = 0) {
    db().Execute("INSERT INTO tblCommand (idSession, Seq, XandorUser, Command, [Group], CmdType, idDatabase, "
                 "idTable, idColumn, SentToXandor, AcceptedByXandor) VALUES (1, " +
                     std::to_string(seq) + ", " + Quote(user) + ", " + Quote(command) + ", " + Quote(group) +
                     ", " + Quote(type) + ", 1, " + std::to_string(idTable) + ", 0, FALSE, FALSE)",
                 dao::dbFailOnError);
  }
  // A queue as the generator writes it for one user and one table.
  void StandardQueue(const std::string& user = "USERA") {
    Command(1, user, "TABLE", "Drop", "DROP TABLE T1 CASCADE CONSTRAINTS");
    Command(2, user, "INDEX", "Drop", "DROP INDEX T1_NAME");
    Command(3, " ", "TABLESPACE", "Create", "CREATE TABLESPACE TS_" + user + " DATAFILE 'ts.dbf' SIZE 1M");
    Command(4, " ", "User", "Create", "CREATE USER " + user + " IDENTIFIED BY OYAZSK");
    Command(5, user, "Table", "Create", "CREATE TABLE T1 (ID NUMBER(10) NOT NULL,\r\nNAME VARCHAR2(10))", 1);
    Command(6, user, "INDEX", "Create", "CREATE INDEX T1_NAME ON T1 (NAME)", 1);
    Command(7, user, "Relation", "Create", "ALTER TABLE T1 ADD CONSTRAINT T1_PK PRIMARY KEY (ID)", 1);
    Command(8, user, "SeqCheckDefault", "Create",
            "CREATE SEQUENCE T1_SEQ", 1);
  }

  MoverContext Ctx() { return MoverContext{db(), 1, *log_, ws_, repository::ReadSessionTarget(db(), 1)}; }
  void Build(bool data = false) {
    auto ctx = Ctx();
    if (data) DoBuildSchemaAndMoveDataToServer(ctx, kConnect, kPriv, kPrivPassword);
    else DoBuildSchemaOnServer(ctx, kConnect, kPriv, kPrivPassword);
  }
  std::vector<std::string> ErrorLog() {
    auto rs = db().OpenRecordset("SELECT ErrorMessage FROM tblErrorLog WHERE idSession = 1 ORDER BY Seq",
                                 dao::RecordsetType::Snapshot);
    std::vector<std::string> out;
    for (; !rs->EOF_(); rs->MoveNext()) out.push_back(rs->Field(0).AsText());
    return out;
  }
  Value CommandField(int seq, const std::string& field) {
    auto rs = db().OpenRecordset("SELECT " + field + " FROM tblCommand WHERE idSession = 1 AND Seq = " +
                                     std::to_string(seq),
                                 dao::RecordsetType::Snapshot);
    return rs->Field(0);
  }
  std::vector<std::string> Statements() {
    std::vector<std::string> out;
    for (const auto& l : fake_.log)
      if (l.rfind("LOGON", 0) == 0 || l.find(": ") != std::string::npos) out.push_back(l);
    return out;
  }

  testing::CallbackRegistration status_;
  RecordingCallback callback_;
  RecordingUi ui_;
  MemoryWorkspace ws_;
  FakeServer fake_;
  std::unique_ptr<clsErrorLog> log_;
};

TEST(CommandTextTest, TriggerPartsFollowTheOptions) {
  const std::string counter =
      "CREATE TRIGGER T1_TRG BEFORE INSERT ON T1 FOR EACH ROW\r\n%S%P\r\nBEGIN\r\nSEQ;\r\n"
      "%R%D%B\r\nDEFAULTS;\r\n%R%D%E\r\n%R%V%B\r\nCHECKS;\r\n%R%V%E\r\nEND;";
  const std::string plain =
      "CREATE TRIGGER T2_TRG BEFORE INSERT ON T2 FOR EACH ROW\r\n%S%N\r\nBEGIN\r\n"
      "%R%D%B\r\nDEFAULTS;\r\n%R%D%E\r\n%R%V%B\r\nCHECKS;\r\n%R%V%E\r\nEND;";
  const std::string head = "CREATE TRIGGER T1_TRG BEFORE INSERT ON T1 FOR EACH ROW\r\nBEGIN\r\nSEQ;\r\n";
  struct Case {
    const std::string& command;
    bool d, v;
    std::string expected;
  } cases[] = {
      {counter, true, true, head + "DEFAULTS;\r\nCHECKS;\r\nEND;"},
      {counter, true, false, head + "DEFAULTS;\r\nEND;"},
      {counter, false, true, head + "CHECKS;\r\nEND;"},
      {counter, false, false, head + "END;"},
      {plain, true, false, "CREATE TRIGGER T2_TRG BEFORE INSERT ON T2 FOR EACH ROW\r\nBEGIN\r\nDEFAULTS;\r\nEND;"},
      {plain, false, false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrepareCommand(c.command, c.d, c.v), c.expected) << c.d << c.v << "\n" << c.command;
  // Not a trigger: markers go, nothing else.
  EXPECT_EQ(PrepareCommand("%R%D%B\r\nALTER TABLE X\r\n%R%D%E\r\n", false, false), "ALTER TABLE X\r\n");
  EXPECT_EQ(StripMarkers("%S%P\r\nA%S%P\r\nB"), "A%S%P\r\nB");  // only the first of each
  EXPECT_EQ(CutBetween("abc[x]def", "[", "]"), "abcdef");
  EXPECT_EQ(CutBetween("abc[xdef", "[", "]"), "abc[xdef");
}

TEST_F(MoverTest, FirstBuildCreatesEverythingAndDropGroupsEndSilently) {
  StandardQueue();
  Build();
  EXPECT_TRUE(ErrorLog().empty()) << ErrorLog()[0];
  ASSERT_TRUE(fake_.schemas.count("USERA"));
  const auto& s = fake_.schemas["USERA"];
  EXPECT_TRUE(s.tables.count("T1"));
  EXPECT_TRUE(s.indexes.count("T1_NAME"));
  EXPECT_TRUE(s.constraints.count("T1_PK"));
  EXPECT_TRUE(s.sequences.count("T1_SEQ"));
  EXPECT_TRUE(fake_.tablespaces.count("TS_USERA"));
  // The library and the two date conversions, with the privileged logon.
  EXPECT_EQ(std::count_if(fake_.log.begin(), fake_.log.end(),
                          [](const std::string& l) {
                            std::string u = l;
                            for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                            return u.rfind("SYSTEM: ", 0) == 0 && u.find("CREATE OR REPLACE FUNCTION") != std::string::npos;
                          }),
            27);
  EXPECT_TRUE(fake_.schemas["SYSTEM"].functions.count("CONV_TO_DATE"));
  EXPECT_TRUE(fake_.schemas["SYSTEM"].functions.count("CONV_FROM_DATE"));
  EXPECT_EQ(Count("SELECT * FROM tblFunction"), 25);

  // Drop rows were never sent; created rows hold the text before the
  // carriage returns became blanks.
  EXPECT_TRUE(CommandField(1, "SQLSentToXandor").IsNull());
  EXPECT_FALSE(CommandField(1, "SentToXandor").AsBool());
  EXPECT_EQ(CommandField(5, "SQLSentToXandor").AsText(), "CREATE TABLE T1 (ID NUMBER(10) NOT NULL,\r\nNAME VARCHAR2(10))");
  EXPECT_TRUE(CommandField(5, "SentToXandor").AsBool());
  EXPECT_TRUE(CommandField(5, "AcceptedByXandor").AsBool());
  EXPECT_NE(std::find(fake_.log.begin(), fake_.log.end(),
                      "USERA: CREATE TABLE T1 (ID NUMBER(10) NOT NULL, \nNAME VARCHAR2(10))"),
            fake_.log.end());
  for (int seq = 3; seq <= 8; ++seq) EXPECT_TRUE(CommandField(seq, "AcceptedByXandor").AsBool()) << seq;

  // Steps and progress: every counted command was counted done.
  std::vector<std::string> titles;
  for (const auto& c : callback_.calls)
    if (c.rfind("Title", 0) == 0) titles.push_back(c);
  const std::string m = NlsLoadString(789);
  std::vector<std::string> expected = {"Title(" + m + ", )"};
  for (int t : {787, 786, 785, 788, 783, 784, 778, 782, 779, 780, 781})
    expected.push_back("Title(" + m + "," + NlsLoadString(t) + ")");
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(callback_.lastRange, 8 + 27);
  EXPECT_FALSE(XO4O().started);
  EXPECT_EQ(XO4O().session, nullptr);
}

// A PostgreSQL session's build makes its roles first, builds into a new
// staging schema per user (no drops: the schema is new), runs no Xandor
// helper library, swaps the staging schema in at the end with the
// privileged logon, and its titles and log name PostgreSQL.
TEST_F(MoverTest, PostgresSessionBuildsIntoStagingSchemasAndSwapsThemInAtTheEnd) {
  StandardQueue();
  repository::WriteSessionTarget(db(), 1, ServerTarget::PostgreSQL);
  // The roles exist from an earlier build, with the session's password.
  for (const char* user : {"USERA", "USERB"}) fake_.AddAccount(user, repository::PgSchemaUserPassword(db(), 1));
  fake_.refuse = [](const std::string& sql) -> std::optional<std::string> {
    if (sql.find("CREATE INDEX") == 0) return std::string("ERROR: relation \"t1_name\" already exists");
    return std::nullopt;
  };
  Build();
  std::vector<std::string> titles;
  for (const auto& c : callback_.calls)
    if (c.rfind("Title", 0) == 0) titles.push_back(c);
  const std::string m = "Moving to PostgreSQL";
  std::vector<std::string> expected = {"Title(" + m + ", )", "Title(" + m + ",Create PostgreSQL Users)",
                                       "Title(" + m + ",Prepare the new schemas)"};
  for (int t : {783, 778, 782, 779, 780, 781}) expected.push_back("Title(" + m + "," + NlsLoadString(t) + ")");
  expected.push_back("Title(" + m + ",Replace the previous copy)");
  EXPECT_EQ(titles, expected);

  const auto st = Statements();
  for (const auto& l : st) EXPECT_EQ(l.find("DROP TABLE T1"), std::string::npos) << l;
  for (const auto& l : st) EXPECT_EQ(l.find("DROP INDEX"), std::string::npos) << l;
  auto find = [&](const std::string& part) {
    return std::find_if(st.begin(), st.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  const auto role = find("CREATE USER USERA");
  const auto prepare = find("CREATE SCHEMA \"dbshift_new_USERA\" AUTHORIZATION \"USERA\"");
  const auto table = find("USERA: CREATE TABLE T1");
  const auto swap = find("ALTER SCHEMA \"dbshift_new_USERA\" RENAME TO \"USERA\"");
  ASSERT_NE(prepare, st.end()) << ::testing::PrintToString(st);
  ASSERT_NE(swap, st.end()) << ::testing::PrintToString(st);
  EXPECT_LT(role, prepare);
  EXPECT_LT(prepare, table);
  EXPECT_EQ(prepare->rfind("SYSTEM: DO ", 0), 0u) << *prepare;
  EXPECT_EQ(swap->rfind("SYSTEM: DO ", 0), 0u) << *swap;
  // The swap is the last statement; the old schema goes in the same one.
  EXPECT_EQ(swap, st.end() - 1);
  EXPECT_NE(swap->find("DROP SCHEMA IF EXISTS \"USERA\" CASCADE; ALTER SCHEMA"), std::string::npos) << *swap;
  // Every logon of the schema user points it at its staging schema first.
  int logons = 0;
  for (size_t i = 0; i < st.size(); ++i) {
    if (st[i] != "LOGON USERA") continue;
    ++logons;
    ASSERT_LT(i + 1, st.size());
    EXPECT_EQ(st[i + 1], "USERA: SET search_path TO \"dbshift_new_USERA\"");
  }
  EXPECT_GE(logons, 3);

  const auto log = ErrorLog();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "PostgreSQL rejected:\r\nCREATE INDEX T1_NAME ON T1 (NAME)\r\nPostgreSQL reports:\r\n"
                      "ERROR: relation \"t1_name\" already exists"),
            log.end())
      << ::testing::PrintToString(log);
  for (const auto& entry : log) EXPECT_EQ(entry.find("Xandor"), std::string::npos) << entry;
  // The bar ends at its end: the six commands, one staging schema, the swap.
  EXPECT_EQ(callback_.lastRange, 8);
  EXPECT_EQ(callback_.lastIndex, callback_.lastRange);
  ASSERT_TRUE(repository::ReadBuildState(db(), 1).has_value());
  EXPECT_TRUE(repository::ReadBuildState(db(), 1)->Finished());
}

// A PostgreSQL build that is cancelled never swaps: its staging schema goes
// again, the old copy stays, the build stays marked unfinished, and the
// message says so.
TEST_F(MoverTest, CancelledPostgresBuildLeavesTheOldCopyAndSaysSo) {
  StandardQueue();
  repository::WriteSessionTarget(db(), 1, ServerTarget::PostgreSQL);
  fake_.AddAccount("USERA", repository::PgSchemaUserPassword(db(), 1));
  callback_.cancelAt = 3;  // in the table step, after the staging schema was made
  try {
    Build();
    FAIL() << "not cancelled";
  } catch (const Error& e) {
    EXPECT_EQ(MessageOf(e.number()), 818);
    const std::string text = e.what();
    EXPECT_EQ(text.find("Scan"), std::string::npos) << text;
    EXPECT_NE(text.find("build on the server was cancelled"), std::string::npos) << text;
    EXPECT_NE(text.find("as they were before this build"), std::string::npos) << text;
    EXPECT_NE(text.find("Run the build again"), std::string::npos) << text;
  }
  const auto st = Statements();
  auto has = [&](const std::string& part) {
    return std::any_of(st.begin(), st.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("CREATE SCHEMA \"dbshift_new_USERA\""));
  EXPECT_FALSE(has("RENAME TO")) << ::testing::PrintToString(st);
  EXPECT_TRUE(st.back().find("DROP SCHEMA IF EXISTS \"dbshift_new_USERA\" CASCADE") != std::string::npos) << st.back();
  ASSERT_TRUE(repository::ReadBuildState(db(), 1).has_value());
  EXPECT_FALSE(repository::ReadBuildState(db(), 1)->Finished());
  EXPECT_FALSE(XO4O().started);
}

TEST_F(MoverTest, SecondBuildDropsAndRecreatesGroupedByUserWithOneLogonEach) {
  StandardQueue();
  Build();
  // A second user's commands interleaved by Seq.
  Command(20, "USERB", "TABLE", "Drop", "DROP TABLE T9 CASCADE CONSTRAINTS");
  Command(9, " ", "USER", "Create", "CREATE USER USERB IDENTIFIED BY OYAZSK");
  Command(10, "USERB", "TABLE", "Create", "CREATE TABLE T9 (ID NUMBER(5))");
  Command(11, "USERA", "TABLE", "Create", "CREATE TABLE T2 (ID NUMBER(5))");
  fake_.log.clear();
  Build();
  auto st = Statements();
  // The privileged logon comes first: a server that refuses it gets nothing.
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st[0], "LOGON SYSTEM");
  st.erase(st.begin());
  // Drop of tables: USERA logs on and drops T1; USERB does not exist yet: silent.
  ASSERT_GE(st.size(), 2u);
  EXPECT_EQ(st[0], "LOGON USERA");
  EXPECT_EQ(st[1], "USERA: DROP INDEX T1_NAME");
  EXPECT_EQ(st[2], "LOGON USERA");  // each group logs on afresh
  EXPECT_EQ(st[3], "USERA: DROP TABLE T1 CASCADE CONSTRAINTS");
  // Table creation: all of USERA's (by Seq), then USERB's, one logon each.
  std::vector<std::string> creates;
  bool in = false;
  for (const auto& l : st) {
    if (l == "USERA: CREATE TABLE T1 (ID NUMBER(10) NOT NULL, \nNAME VARCHAR2(10))") in = true;
    if (in) creates.push_back(l);
    if (l == "USERB: CREATE TABLE T9 (ID NUMBER(5))") break;
  }
  EXPECT_EQ(creates, (std::vector<std::string>{"USERA: CREATE TABLE T1 (ID NUMBER(10) NOT NULL, \nNAME VARCHAR2(10))",
                                               "USERA: CREATE TABLE T2 (ID NUMBER(5))", "LOGON USERB",
                                               "USERB: CREATE TABLE T9 (ID NUMBER(5))"}));
  // The users existed already: their CREATE USER was refused and logged,
  // without the password.
  auto log = ErrorLog();
  // (and so were the constraint and sequence this queue never drops)
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].rfind("Xandor rejected:\r\nCREATE TABLESPACE TS_USERA", 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("Xandor rejected:\r\nCREATE USER USERA IDENTIFIED BY ********\r\nXandor reports:\r\nORA-01920", 0), 0u)
      << log[1];
  EXPECT_FALSE(CommandField(4, "AcceptedByXandor").AsBool());
  EXPECT_TRUE(CommandField(4, "SentToXandor").AsBool());
}

TEST_F(MoverTest, RejectionsAreLoggedWithIdsAndTheBuildGoesOn) {
  StandardQueue();
  fake_.refuse = [](const std::string& sql) -> std::optional<std::string> {
    if (sql.find("CREATE INDEX") == 0) return std::string("ORA-01408: such column list already indexed");
    return std::nullopt;
  };
  Build();
  auto log = ErrorLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Xandor rejected:\r\nCREATE INDEX T1_NAME ON T1 (NAME)\r\nXandor reports:\r\n"
                    "ORA-01408: such column list already indexed");
  auto rs = db().OpenRecordset("SELECT SubSystem, idDatabase, idTable FROM tblErrorLog WHERE idSession = 1",
                               dao::RecordsetType::Snapshot);
  EXPECT_EQ(rs->Field(0).AsText(), "SCHEMA MOVER");
  EXPECT_EQ(rs->Field(1).AsInt(), 1);
  EXPECT_EQ(rs->Field(2).AsInt(), 1);
  EXPECT_FALSE(CommandField(6, "AcceptedByXandor").AsBool());
  EXPECT_TRUE(fake_.schemas["USERA"].constraints.count("T1_PK"));  // later steps ran
  // A new build clears the mover's rows of the log first.
  fake_.refuse = nullptr;
  Build();
  for (const auto& l : ErrorLog()) EXPECT_EQ(l.find("CREATE INDEX"), std::string::npos);
}

TEST_F(MoverTest, OptionsLeaveOutIndexesRelationshipsAndTriggerParts) {
  StandardQueue();
  Command(30, "USERA", "SeqCheckDefault", "Create",
          "CREATE TRIGGER T1_TRG BEFORE INSERT ON T1\r\n%S%N\r\nBEGIN\r\n%R%D%B\r\nD;\r\n%R%D%E\r\nEND;");
  Options().CnvIndex = false;
  Options().CnvRI = false;
  Options().CnvDefault = false;
  Options().CnvValidation = false;
  Build();
  const auto& s = fake_.schemas["USERA"];
  EXPECT_FALSE(s.indexes.count("T1_NAME"));
  EXPECT_FALSE(s.constraints.count("T1_PK"));
  EXPECT_TRUE(s.sequences.count("T1_SEQ"));
  EXPECT_FALSE(s.triggers.count("T1_TRG"));
  EXPECT_TRUE(CommandField(30, "SQLSentToXandor").IsNull());
  EXPECT_FALSE(CommandField(30, "SentToXandor").AsBool());
  EXPECT_TRUE(CommandField(6, "SQLSentToXandor").IsNull());
  // Total without the index and relation groups.
  EXPECT_EQ(callback_.lastRange, 7 + 27);
}

// A build that cannot log on at all stops at once with one error naming
// the server and the cause, and leaves the repository as the last build
// left it: its log entries, the sent marks and the build state.
TEST_F(MoverTest, ABuildThatCannotLogOnStopsWithOneErrorAndChangesNothing) {
  StandardQueue();
  Build();
  ASSERT_TRUE(repository::ReadBuildState(db(), 1).has_value());
  const std::string started = repository::ReadBuildState(db(), 1)->started;
  log_->Error("SCHEMA MOVER", "an entry of the last build");
  struct Case {
    const char* name;
    bool serverDown;
    std::string password, cause;
  } cases[] = {
      {"wrong password", false, kWrong, "ORA-01017: invalid username/password; logon denied"},
      {"no server", true, kPrivPassword, "TNS:no listener"},
  };
  for (const auto& c : cases) {
    fake_.serverDown = c.serverDown;
    fake_.log.clear();
    auto ctx = Ctx();
    try {
      DoBuildSchemaOnServer(ctx, "DSN=XANDOR;PWD=secret9", kPriv, c.password);
      ADD_FAILURE() << c.name << ": built";
    } catch (const Error& e) {
      EXPECT_EQ(MessageOf(e.number()), kBuildRefused) << c.name;
      const std::string text = e.what();
      EXPECT_NE(text.find(c.cause), std::string::npos) << c.name << ": " << text;
      EXPECT_NE(text.find("DSN=XANDOR"), std::string::npos) << c.name << ": " << text;
      EXPECT_NE(text.find(kPriv), std::string::npos) << c.name << ": " << text;
      EXPECT_EQ(text.find("secret9"), std::string::npos) << text;
      EXPECT_EQ(text.find(kWrong), std::string::npos) << text;
    }
    EXPECT_EQ(ErrorLog(), std::vector<std::string>{"an entry of the last build"}) << c.name;
    EXPECT_TRUE(CommandField(5, "SentToXandor").AsBool()) << c.name;
    EXPECT_TRUE(CommandField(5, "AcceptedByXandor").AsBool()) << c.name;
    ASSERT_TRUE(repository::ReadBuildState(db(), 1).has_value());
    EXPECT_TRUE(repository::ReadBuildState(db(), 1)->Finished()) << c.name;
    EXPECT_EQ(repository::ReadBuildState(db(), 1)->started, started) << c.name;
    for (const auto& l : fake_.log) EXPECT_EQ(l.find(": "), std::string::npos) << c.name << ": sent " << l;
    EXPECT_FALSE(XO4O().started);
  }
}

// The schema users' logons can still fail after the privileged one: each
// group logs it and the rest goes on.
TEST_F(MoverTest, SchemaUserLogonFailuresAreLoggedAndTheRestGoesOn) {
  StandardQueue();
  fake_.refuse = [](const std::string& sql) -> std::optional<std::string> {
    if (sql.find("CREATE USER") == 0) return std::string("ORA-01031: insufficient privileges");
    return std::nullopt;
  };
  Build();
  auto log = ErrorLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], "Could not Open Xandor database. ORA-01017: invalid username/password; logon denied");
  EXPECT_TRUE(fake_.tablespaces.count("TS_USERA"));  // the privileged steps ran
  ASSERT_TRUE(repository::ReadBuildState(db(), 1).has_value());
  EXPECT_TRUE(repository::ReadBuildState(db(), 1)->Finished());
}

TEST_F(MoverTest, WithoutTheServerComponentTheBuildFailsWith429) {
  StandardQueue();
  fake_.createFails = true;
  try {
    Build();
    FAIL() << "built without a server component";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 429);
  }
  EXPECT_FALSE(XO4O().started);
  EXPECT_EQ(callback_.calls.back(), "Stop");
}

TEST_F(MoverTest, CancellingRaises818UnderTheBuildsNameAndReleasesEverything) {
  StandardQueue();
  callback_.cancelAt = 2;  // the second command of the first group that runs
  Command(0, "USERA", "TABLE", "Drop", "DROP TABLE T0");
  fake_.AddAccount("USERA", "oyazsk");
  try {
    Build();
    FAIL() << "not cancelled";
  } catch (const Error& e) {
    EXPECT_EQ(MessageOf(e.number()), 818);
    EXPECT_EQ(e.info().Source, std::string(kAppSourcePrefix) + ".TransferToXandor.DoBuildSchemaOnServer");
    // What stopped, in which step, what the server holds, what to do.
    const std::string text = e.what();
    EXPECT_EQ(text.find("Scan"), std::string::npos) << text;
    EXPECT_NE(text.find("The build on the server was cancelled at your request (" + NlsLoadString(788) + ")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("incomplete. Run the build again."), std::string::npos) << text;
  }
  EXPECT_FALSE(XO4O().started);
  EXPECT_EQ(XO4O().session, nullptr);
  EXPECT_EQ(callback_.calls.back(), "Stop");
  ASSERT_TRUE(repository::ReadBuildState(db(), 1).has_value());
  EXPECT_FALSE(repository::ReadBuildState(db(), 1)->Finished());
}

// ---- data ----------------------------------------------------------------

class MoveDataTest : public MoverTest {
 protected:
  void Database(int id, const std::string& path, const std::string& user) {
    db().Execute("INSERT INTO tblDatabase (idSession, idDatabase, DatabaseName, XandorUser) VALUES (1, " +
                     std::to_string(id) + ", " + Quote(path) + ", " + Quote(user) + ")",
                 dao::dbFailOnError);
  }
  void Table(int id, int idDatabase, const std::string& name, const std::string& xandor, bool move = true) {
    db().Execute("INSERT INTO tblTable (idSession, idTable, idDatabase, TableName, XandorTableName, "
                 "CnvTableStruct, CnvMoveData, NumberOfRowsMovedToXandor) VALUES (1, " +
                     std::to_string(id) + ", " + std::to_string(idDatabase) + ", " + Quote(name) + ", " +
                     Quote(xandor) + ", TRUE, " + (move ? "TRUE" : "FALSE") + ", 77)",
                 dao::dbFailOnError);
  }
  void Column(int id, int idTable, const std::string& name, int type, const std::string& xandorType) {
    db().Execute("INSERT INTO tblColumn (idSession, idColumn, idTable, ColumnName, XandorColumnName, ColumnType, "
                 "XandorDataType) VALUES (1, " +
                     std::to_string(id) + ", " + std::to_string(idTable) + ", " + Quote(name) + ", " +
                     Quote("X" + name) + ", " + std::to_string(type) + ", " + Quote(xandorType) + ")",
                 dao::dbFailOnError);
  }
  int64_t Moved(int idTable) {
    auto rs = db().OpenRecordset("SELECT NumberOfRowsMovedToXandor FROM tblTable WHERE idSession = 1 AND idTable = " +
                                     std::to_string(idTable),
                                 dao::RecordsetType::Snapshot);
    return rs->Field(0).IsNull() ? -1 : rs->Field(0).AsInt();
  }

  // One Access table with every kind of column, and its server table.
  // `keyed`: Id is the primary key, which then names a refused row.
  void OrdersFixture(int rows, int batch = 1, bool keyed = false) {
    SetMoveBatchRows(batch);
    MemoryAccessDatabase a("/data/shop.mdb");
    TableDef t;
    t.Name = "Orders";
    auto f = [](const std::string& n, int32_t type) {
      Field x;
      x.Name = n;
      x.Type = type;
      return x;
    };
    t.Fields = {f("Id", dbLong), f("Name", dbText), f("Paid", dbBoolean), f("When", dbDate),
                f("Note", dbMemo), f("Short", dbMemo), f("Pic", dbLongBinary), f("Guid", dbGUID)};
    a.AddTable(t);
    for (int i = 1; i <= rows; ++i) {
      a.AddRow("Orders", {Value(i), i == 2 ? Value() : Value("n" + std::to_string(i)), Value(i % 2 == 0),
                          Value(dao::Date{45000.25}), Value(std::string(i == 3 ? 10241 : 10240, 'm')),
                          Value("short"), Value(dao::Bytes(25000, static_cast<uint8_t>(i))),
                          Value("{00000000-0000-0000-0000-000000000001}")});
    }
    ws_.Add(a);
    Database(1, "/data/shop.mdb", "USERA");
    Table(1, 1, "Orders", "ORDERS");
    Column(1, 1, "Id", dbLong, "NUMBER");
    Column(2, 1, "Name", dbText, "VARCHAR2");
    Column(3, 1, "Paid", dbBoolean, "NUMBER");
    Column(4, 1, "When", dbDate, "DATE");
    Column(5, 1, "Note", dbMemo, "LONG");
    Column(6, 1, "Short", dbMemo, "VARCHAR2");
    Column(7, 1, "Pic", dbLongBinary, "LONG RAW");
    Column(8, 1, "Guid", dbGUID, "VARCHAR2");
    if (keyed) {
      db().Execute("INSERT INTO tblIndex (idSession, idIndex, idTable, idDatabase, IndexName, IsPrimary) VALUES "
                   "(1, 1, 1, 1, 'PrimaryKey', TRUE)",
                   dao::dbFailOnError);
      db().Execute("INSERT INTO tblIndexColumn (idSession, idIndexColumn, idIndex, idColumn, FieldOrder) VALUES "
                   "(1, 1, 1, 1, 1)",
                   dao::dbFailOnError);
    }
    Command(1, " ", "USER", "Create", "CREATE USER USERA IDENTIFIED BY OYAZSK");
    Command(2, "USERA", "TABLE", "Create",
            "CREATE TABLE ORDERS (XID NUMBER(10) NOT NULL, XNAME VARCHAR2(10) NOT NULL, XPAID NUMBER(1), "
            "XWHEN DATE, XNOTE LONG, XSHORT VARCHAR2(255), XPIC BLOB, XGUID VARCHAR2(38))");
  }
};

class MoveDataBatchTest : public MoveDataTest, public ::testing::WithParamInterface<int> {};

TEST_P(MoveDataBatchTest, RowsArriveWithLongValuesInPiecesAndRefusedRowsAreLogged) {
  {
    OrdersFixture(4, GetParam(), /*keyed=*/true);
    Build(true);
    auto& rows = fake_.schemas["USERA"].tables["ORDERS"].rows;
    ASSERT_EQ(rows.size(), 3u);  // row 2 has no name: NOT NULL
    EXPECT_EQ(rows[0][0], Value(1));
    EXPECT_EQ(rows[0][1], Value("n1"));
    EXPECT_EQ(rows[0][2], Value(false));
    EXPECT_EQ(rows[2][2], Value(true));  // row 4
    EXPECT_EQ(rows[0][3], Value(dao::Date{45000.25}));
    EXPECT_EQ(rows[0][4].AsText().size(), 10240u);
    EXPECT_EQ(rows[1][4].AsText().size(), 10241u);  // row 3
    EXPECT_EQ(rows[0][5], Value("short"));
    EXPECT_EQ(rows[0][6].AsText().size(), 25000u);
    EXPECT_EQ(rows[0][7], Value("{00000000-0000-0000-0000-000000000001}"));
    EXPECT_EQ(fake_.lastPieces["XNOTE"], 1);  // row 4: exactly 10240 bytes, one piece
    EXPECT_EQ(fake_.lastPieces["XPIC"], 3);
    EXPECT_EQ(fake_.lastPieces["XSHORT"], 0);
    EXPECT_EQ(Moved(1), 3);
    auto log = ErrorLog();
    ASSERT_EQ(log.size(), 1u) << log[0] << "\n" << log.back();
    // The refusal names the table and the row's key, then the server's words.
    EXPECT_EQ(log[0], "Error sending data to xandor. The server refused a row of Orders (Id=2): ORA-01400: cannot "
                      "insert NULL into (XNAME)");
    // Progress counted every row, the refused one too: commands + functions + rows.
    EXPECT_EQ(callback_.lastRange, 2 + 27 + 4);
  }
}

INSTANTIATE_TEST_SUITE_P(RowByRowAndInBatches, MoveDataBatchTest, ::testing::Values(1, 50));

TEST_F(MoveDataTest, SameFileTwiceUsesOneLogonAndEmptyTablesRecordZero) {
  MemoryAccessDatabase a("/data/two.mdb");
  TableDef t;
  t.Name = "Empty";
  Field id;
  id.Name = "Id";
  id.Type = dbLong;
  t.Fields = {id};
  a.AddTable(t);
  t.Name = "NoColumns";
  a.AddTable(t);
  ws_.Add(a);
  Database(1, "/data/two.mdb", "USERA");
  Database(2, "/data/missing.mdb", "USERB");
  Table(1, 1, "Empty", "EMPTY");
  Column(1, 1, "Id", dbLong, "NUMBER");
  Table(2, 1, "NoColumns", "NOCOLS");
  Command(0, " ", "USER", "Create", "CREATE USER USERA IDENTIFIED BY OYAZSK");
  Command(1, "USERA", "TABLE", "Create", "CREATE TABLE EMPTY (XID NUMBER(5))");
  Build(true);
  EXPECT_EQ(Moved(1), 0);
  EXPECT_EQ(Moved(2), 0);
  auto log = ErrorLog();
  std::vector<std::string> data;
  auto rs = db().OpenRecordset("SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = 'DATA MOVER' ORDER BY Seq",
                               dao::RecordsetType::Snapshot);
  for (; !rs->EOF_(); rs->MoveNext()) data.push_back(rs->Field(0).AsText());
  // Only MData's rows remain: the count's were cleared with the build's start.
  EXPECT_EQ(data, (std::vector<std::string>{"No Columns to move in Table",
                                            "Could not Open Source Database /data/missing.mdb"}));
  EXPECT_NE(std::find(fake_.log.begin(), fake_.log.end(), "ROWS none"), fake_.log.end());
}

TEST_F(MoveDataTest, CancelRollsBackTheTableAndKeepsItsOldCount) {
  OrdersFixture(5, 1);
  int polls = 0;
  callback_.cancelAt = -1;
  fake_.beforeRow = [&](const std::string&, int64_t) {
    if (++polls == 2) callback_.cancelAt = callback_.polls + 1;
  };
  try {
    Build(true);
    FAIL() << "not cancelled";
  } catch (const Error& e) {
    EXPECT_EQ(MessageOf(e.number()), 818);
    EXPECT_EQ(e.info().Source, std::string(kAppSourcePrefix) + ".TransferToXandor.DoBuildSchemaAndMoveDataToServer");
  }
  EXPECT_TRUE(fake_.schemas["USERA"].tables["ORDERS"].rows.empty());
  EXPECT_EQ(fake_.log.back(), "ROLLBACK");
  EXPECT_EQ(Moved(1), 77);
}

// A table whose header says fewer rows than it holds, with a Date/Time
// Extended column going to a Xandor DATE: every row arrives, the table's
// counts are the rows read, and the one value whose fraction of a second
// DATE cannot keep is named in a note.
TEST_F(MoveDataTest, RowsReadAreCountedAndCutSecondsAreNoted) {
  MemoryAccessDatabase a("/data/ext.mdb");
  TableDef t;
  t.Name = "Visits";
  Field id, when;
  id.Name = "Id";
  id.Type = dbLong;
  when.Name = "When";
  when.Type = dbDateTimeExtended;
  t.Fields = {id, when};
  t.RecordCount = 2;  // stale: the table holds three
  a.AddTable(t);
  a.AddRow("Visits", {Value(1), Value("2021-06-14 12:45:00.0000000")});
  a.AddRow("Visits", {Value(2), Value("0100-06-14 12:45:00.1234567")});
  a.AddRow("Visits", {Value(3), Value()});
  ws_.Add(a);
  Database(1, "/data/ext.mdb", "USERA");
  Table(1, 1, "Visits", "VISITS");
  db().Execute("UPDATE tblTable SET NumberOfRows = 2 WHERE idTable = 1", dao::dbFailOnError);
  Column(1, 1, "Id", dbLong, "NUMBER");
  Column(2, 1, "When", dbDateTimeExtended, "DATE");
  Command(1, " ", "USER", "Create", "CREATE USER USERA IDENTIFIED BY OYAZSK");
  Command(2, "USERA", "TABLE", "Create", "CREATE TABLE VISITS (XID NUMBER(10), XWHEN DATE)");
  Build(true);
  auto& rows = fake_.schemas["USERA"].tables["VISITS"].rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], Value("2021-06-14 12:45:00.0000000"));
  EXPECT_EQ(rows[1][1], Value("0100-06-14 12:45:00.0000000"));
  EXPECT_TRUE(rows[2][1].IsNull());
  EXPECT_EQ(Moved(1), 3);
  auto rs = db().OpenRecordset("SELECT NumberOfRows FROM tblTable WHERE idTable = 1", dao::RecordsetType::Snapshot);
  EXPECT_EQ(rs->Field(0).AsInt(), 3);
  EXPECT_EQ(ErrorLog(), (std::vector<std::string>{
                            "Table 'Visits', column 'When' (Date/Time Extended): 1 value has a fraction of a second, "
                            "which DATE does not keep: they were cut to the whole second (the first: 0100-06-14 "
                            "12:45:00.1234567)."}));
}

// The movement opens each Access file in the code page kept with its
// database, and a file without one as before.
TEST_F(MoveDataTest, SourcesOpenInTheirDatabasesCodePage) {
  OrdersFixture(2, 1);
  repository::WriteDatabaseCodePage(db(), 1, 1, "CP936");
  Build(true);
  ASSERT_FALSE(ws_.Opened().empty());
  for (size_t i = 0; i < ws_.Opened().size(); ++i) EXPECT_EQ(ws_.CodePages()[i], "CP936") << ws_.Opened()[i];
  EXPECT_EQ(Moved(1), 1);  // row 2 has no name: NOT NULL
  repository::WriteDatabaseCodePage(db(), 1, 1, "");
  const size_t before = ws_.Opened().size();
  Build(true);
  ASSERT_GT(ws_.Opened().size(), before);
  for (size_t i = before; i < ws_.Opened().size(); ++i) EXPECT_EQ(ws_.CodePages()[i], "") << ws_.Opened()[i];
}

// A row that fails for a reason other than its own data (the link, a value
// that does not bind, an aborted transaction) ends the table at once: one
// log entry with the server's text, the table rolled back, the error raised.
struct RowFailure {
  int32_t number;
  const char* text;
};
class MoveDataFailureTest : public MoveDataTest, public ::testing::WithParamInterface<RowFailure> {};

TEST_P(MoveDataFailureTest, EndsTheTableWithOneEntry) {
  const RowFailure c = GetParam();
  OrdersFixture(6, 1);
  int stored = 0;
  fake_.beforeRow = [&](const std::string&, int64_t) {
    if (++stored == 3) throw Error(c.number, "FakeServer.Update", c.text);
  };
  try {
    Build(true);
    ADD_FAILURE() << "the failure went unnoticed";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), c.number);
    EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
  }
  EXPECT_EQ(stored, 3);  // nothing sent after it
  EXPECT_TRUE(fake_.schemas["USERA"].tables["ORDERS"].rows.empty());
  EXPECT_EQ(fake_.log.back(), "ROLLBACK");
  EXPECT_EQ(Moved(1), 77);  // the failed table keeps its count
  std::vector<std::string> data;
  auto rs = db().OpenRecordset("SELECT ErrorMessage FROM tblErrorLog WHERE SubSystem = 'DATA MOVER' ORDER BY Seq",
                               dao::RecordsetType::Snapshot);
  for (; !rs->EOF_(); rs->MoveNext()) data.push_back(rs->Field(0).AsText());
  // Row 2 was refused (no name) before the failure at the fourth row; without a key it is named by its place.
  EXPECT_EQ(data, (std::vector<std::string>{"Error sending data to xandor. The server refused a row of Orders (row 2 "
                                            "in reading order): ORA-01400: cannot insert NULL into (XNAME)",
                                            std::string("Error sending data to xandor. ") + c.text}));
}

INSTANTIATE_TEST_SUITE_P(
    LinkAndOthers, MoveDataFailureTest,
    ::testing::Values(RowFailure{xo::kServerErrLinkLost, "no connection to the server"},
                      RowFailure{xo::kServerErrFailed,
                                 "current transaction is aborted, commands ignored until end of transaction block"}));

// ---- script files ----------------------------------------------------------

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(MoverTest, ScriptFilesHoldEachGroupAndTypeAndOldOnesGo) {
  StandardQueue();
  Command(9, "USERA", "SeqCheckDefault", "Create", "CREATE TRIGGER X\r\n%S%P\r\n%R%D%B\r\nD;\r\n%R%D%E\r\nEND;\r\n");
  auto folder = dir_ / "scripts";
  std::filesystem::create_directories(folder);
  for (const char* old : {"DTS.SQL", "DREL.SQL", "KEEP.TXT"}) std::ofstream(folder / old) << "old";
  auto ctx = Ctx();
  DoSaveDDLScripts(ctx, folder.string());
  EXPECT_EQ(ReadFile(folder / "CTABLE.SQL"), "CREATE TABLE T1 (ID NUMBER(10) NOT NULL,\r\nNAME VARCHAR2(10))\r\n/\r\n");
  EXPECT_EQ(ReadFile(folder / "DTABLE.SQL"), "DROP TABLE T1 CASCADE CONSTRAINTS\r\n/\r\n");
  EXPECT_EQ(ReadFile(folder / "CUSER.SQL"), "CREATE USER USERA IDENTIFIED BY OYAZSK\r\n/\r\n");
  // Triggers whole, markers gone; a command ending in a line break gets an empty line.
  EXPECT_EQ(ReadFile(folder / "CSCD.SQL"), "CREATE SEQUENCE T1_SEQ\r\n/\r\nCREATE TRIGGER X\r\nD;\r\nEND;\r\n\r\n/\r\n");
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"CINDEX.SQL", "CREL.SQL", "CSCD.SQL", "CTABLE.SQL", "CTS.SQL", "CUSER.SQL",
                                          "DINDEX.SQL", "DTABLE.SQL", "KEEP.TXT"}));
  // A session without commands leaves no script behind.
  db().Execute("DELETE * FROM tblCommand", dao::dbFailOnError);
  DoSaveDDLScripts(ctx, folder.string());
  names.clear();
  for (auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"KEEP.TXT"}));
  // A folder that does not exist fails with the path in the text.
  StandardQueue();
  try {
    DoSaveDDLScripts(ctx, (dir_ / "nowhere").string());
    FAIL() << "wrote into a missing folder";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kFaultPathNotFound);
    EXPECT_NE(std::string(e.what()).find("nowhere"), std::string::npos);
  }
}

// The user script may hold a password: every script is its owner's only,
// whatever the umask, also where an older one others could read was.
TEST_F(MoverTest, ScriptFilesAreTheOwnersOnly) {
  StandardQueue();
  auto folder = dir_ / "scripts";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "CUSER.SQL") << "old";
  std::filesystem::permissions(folder / "CUSER.SQL", std::filesystem::perms(0644));
  const mode_t umaskBefore = ::umask(022);
  auto ctx = Ctx();
  DoSaveDDLScripts(ctx, folder.string());
  ::umask(umaskBefore);
  int scripts = 0;
  for (auto& e : std::filesystem::directory_iterator(folder)) {
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
    ++scripts;
  }
  EXPECT_GT(scripts, 1);
  EXPECT_EQ(ReadFile(folder / "CUSER.SQL"), "CREATE USER USERA IDENTIFIED BY OYAZSK\r\n/\r\n");
  // A script that cannot be written fails with its path in the text.
  std::filesystem::create_directories(folder / "CTABLE.SQL.tmp" / "x");
  try {
    DoSaveDDLScripts(ctx, folder.string());
    FAIL() << "wrote over a folder";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kFaultFileExists);
    EXPECT_NE(std::string(e.what()).find("CTABLE.SQL"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace dbshift::mover
