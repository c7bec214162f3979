/*
 * Runs the database layer end to end against real files: each test gets a fresh directory with a
 * new database holding one session table, opened exclusively. Statements, record sets, stored
 * queries and transactions go through that handle, and expected failures are compared by engine
 * error number, not by message text. Tests that need other connections to succeed close the
 * fixture's handle first, because its exclusive hold would refuse them. Two tests fork, so that
 * the lock and an unfinished transaction are met from another process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/dao/Database.h"
#include "platform/dao/JetErrors.h"
#include "platform/errors/Error.h"

namespace fs = std::filesystem;

namespace dbshift::dao {
namespace {

// Ties a directory to the object's lifetime: destruction removes it with whatever the test left
// inside, so tests need no cleanup of their own.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the trailing X characters with the chosen name, so the template has to be
    // a writable array and not a pointer to a literal.
    char tmpl[] = "/tmp/dao_test_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Turns a raised Error into its number and a normal return into 0, which is why 0 stands for
// success in the case tables. Exceptions of other types pass through and fail the test.
template <typename F>
int32_t ErrorOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The stream is a temporary destroyed at the end of this statement, so the bytes are flushed and
  // the file is closed before the caller opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

class DaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "ds.mdb";
    auto db = CreateDatabase(path_);
    db->Execute(
        "CREATE TABLE tblSession (idSession LONG, SessionName TEXT(20), IsScanned BIT, "
        "CONSTRAINT PrimaryKey PRIMARY KEY (idSession), CONSTRAINT UniqueSessionName UNIQUE (SessionName))",
        dbFailOnError);
    // The creating handle lets go of the file before the exclusive open below asks to have it
    // alone.
    db->Close();
    db_ = OpenDatabase(path_, true, false);
  }
  // The name is pasted between single quotes without escaping, so it must not contain one. Failing
  // on error matters here: tests wrap this call in ErrorOf and expect a refused row to throw.
  void Insert(int id, const char* name, bool scanned = false) {
    db_->Execute("INSERT INTO tblSession (idSession, SessionName, IsScanned) VALUES (" +
                     std::to_string(id) + ", '" + name + "', " + (scanned ? "TRUE" : "FALSE") + ")",
                 dbFailOnError);
  }
  // Counts through db_ itself, so rows written in its still open transaction are included.
  long Count() {
    auto rs = db_->OpenRecordset("SELECT count(*) AS n FROM tblSession", RecordsetType::Snapshot);
    return static_cast<long>(rs->Field("n").AsInt());
  }

  // Members are destroyed in reverse order, so db_ releases its file before dir_ deletes the
  // directory; keep dir_ declared first.
  TempDir dir_;
  std::string path_;
  std::unique_ptr<Database> db_;
};

TEST_F(DaoTest, OpenFailuresGiveTheirNumbers) {
  WriteFile(dir_ / "empty.mdb", "");
  WriteFile(dir_ / "random.mdb", std::string(4096, '\x5a'));
  fs::create_directory(dir_ / "folder.mdb");
  {
    // Databases, but without the repository's tables: another SQLite file
    // and an Access file.
    auto db = CreateDatabase(dir_ / "foreign.mdb");
    db->Execute("DROP TABLE MSysQueryDefs", dbFailOnError);
    std::string jet(4096, '\0');
    // The explicit length is needed because the literal starts with a zero byte and would
    // otherwise be read as empty text. It is 4 leading bytes plus the 15 characters of the name,
    // 19 in total.
    jet.replace(0, 20, std::string("\0\1\0\0Standard ACE DB", 19));
    WriteFile(dir_ / "access.accdb", jet);
  }
  {
    // A real file cut in half: its pages point past the end.
    std::ifstream in(path_, std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), {});
    db_->Close();
    WriteFile(dir_ / "truncated.mdb", whole.substr(0, whole.size() / 2));
  }
  // A missing file in an existing folder and a path through a missing folder give different
  // numbers, while an empty path and a path naming a directory both count as invalid.
  struct {
    std::string path;
    int32_t number;
  } cases[] = {
      {dir_ / "missing.mdb", kJetFileNotFound},
      {dir_ / "nofolder/x.mdb", kJetInvalidPath},
      {"", kJetInvalidPath},
      {dir_ / "folder.mdb", kJetInvalidPath},
      {dir_ / "empty.mdb", kJetUnrecognizedFormat},
      {dir_ / "random.mdb", kJetUnrecognizedFormat},
      {dir_ / "truncated.mdb", kJetUnrecognizedFormat},
      {dir_ / "foreign.mdb", kJetNoSuchTable},
      {dir_ / "access.accdb", kJetNoSuchTable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Opening and the first read share one lambda, so a case passes whether the expected number
    // comes from OpenDatabase or only once the table is read.
    EXPECT_EQ(ErrorOf([&] {
                auto db = OpenDatabase(c.path, true, false);
                db->OpenRecordset("SELECT * FROM tblSession", RecordsetType::Snapshot);
              }),
              c.number);
  }
}

TEST_F(DaoTest, CreateRefusesAnExistingFileAndLeavesIt) {
  Insert(1, "a");
  EXPECT_EQ(ErrorOf([&] { CreateDatabase(path_); }), kJetDatabaseExists);
  // The row inserted before the refused create is still there, so the existing file was neither
  // truncated nor replaced.
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(ErrorOf([&] { CreateDatabase(dir_ / "nofolder/x.mdb"); }), kJetInvalidPath);
}

TEST_F(DaoTest, ExclusiveOpenKeepsOthersOut) {
  // The number depends on what the second caller asks for: an exclusive request and a shared
  // request against the same exclusive holder fail differently.
  EXPECT_EQ(ErrorOf([&] { OpenDatabase(path_, true, false); }), kJetExclusiveElsewhere);
  EXPECT_EQ(ErrorOf([&] { OpenDatabase(path_, false, false); }), kJetFileInUse);
  // Another process meets the same lock.
  pid_t pid = fork();
  if (pid == 0) {
    int32_t n = ErrorOf([&] { OpenDatabase(path_, true, false); });
    // Leaves the child at once with the verdict as exit status. Returning from the test body
    // instead would run the fixture's cleanup in the child and delete the directory the parent
    // still uses.
    _exit(n == kJetExclusiveElsewhere ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  db_->Close();
  // The returned handle is a temporary, so the exclusive hold it takes ends with this statement.
  EXPECT_NO_THROW(OpenDatabase(path_, true, false));
}

TEST_F(DaoTest, KeysAndFailOnError) {
  Insert(1, "First");
  EXPECT_EQ(ErrorOf([&] { Insert(1, "Other"); }), kJetDuplicateKey);
  // Unique text ignores letter case, as the engine's comparisons do.
  EXPECT_EQ(ErrorOf([&] { Insert(2, "FIRST"); }), kJetDuplicateKey);
  // Without fail-on-error the offending row is skipped and nothing is raised.
  db_->Execute("INSERT INTO tblSession (idSession, SessionName) VALUES (1, 'x')");
  EXPECT_EQ(db_->RecordsAffected(), 0);
  EXPECT_EQ(Count(), 1);
  // The name has 25 characters and the column is TEXT(20); the value is refused rather than cut to
  // fit.
  EXPECT_EQ(ErrorOf([&] { Insert(3, "a name longer than twenty"); }), kJetFieldTooSmall);
  EXPECT_EQ(ErrorOf([&] { db_->Execute("SELECT * FROM tblSession", dbFailOnError); }),
            kJetCannotExecuteSelect);
  EXPECT_EQ(ErrorOf([&] { db_->Execute("DELETE * FROM tblNothing", dbFailOnError); }), kJetNoSuchTable);
}

TEST_F(DaoTest, TextComparesWithoutCaseAndBitIsMinusOne) {
  Insert(1, "Alpha", true);
  Insert(2, "beta");
  auto rs = db_->OpenRecordset("SELECT * FROM tblSession WHERE SessionName = 'ALPHA' AND IsScanned = TRUE",
                               RecordsetType::Snapshot);
  ASSERT_FALSE(rs->EOF_());
  // Field names match without regard to case as well, and a BIT stored as TRUE reads back as -1,
  // not 1.
  EXPECT_EQ(rs->Field("IDSESSION").AsInt(), 1);
  EXPECT_EQ(rs->Field("IsScanned").AsInt(), -1);
  rs->MoveNext();
  EXPECT_TRUE(rs->EOF_());
  // Once past the last row there is no current record: reading a field and moving further raise
  // the same number.
  EXPECT_EQ(ErrorOf([&] { rs->Field("idSession"); }), kJetNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }), kJetNoCurrentRecord);
}

TEST_F(DaoTest, StoredQueriesRunByNameWithParameters) {
  Insert(1, "a");
  Insert(2, "b");
  db_->CreateQueryDef("uiSessionEdit",
                      "PARAMETERS pSessionID Long; SELECT * FROM [tblSession] WHERE ( [idSession] = [pSessionID] );");
  db_->CreateQueryDef("z-delete-tblSession-pSessionID",
                      "PARAMETERS pSessionID LONG; DELETE * FROM tblSession WHERE idSession = [pSessionID];");
  EXPECT_EQ(db_->QueryDefNames(),
            (std::vector<std::string>{"uiSessionEdit", "z-delete-tblSession-pSessionID"}));
  // Query names that differ only in case collide, just as lookups below find a query under another
  // spelling.
  EXPECT_EQ(ErrorOf([&] { db_->CreateQueryDef("UISESSIONEDIT", "SELECT 1"); }), kJetObjectExists);
  EXPECT_EQ(ErrorOf([&] { db_->OpenQueryDef("nope"); }), kJetItemNotFound);

  auto q = db_->OpenQueryDef("uisessionedit");
  q->SetParameter("PSESSIONID", Value("2"));  // converted to the declared LONG
  auto rs = q->OpenRecordset(RecordsetType::Snapshot);
  ASSERT_FALSE(rs->EOF_());
  EXPECT_EQ(rs->Field("SessionName").AsText(), "b");
  // Setting a parameter the query does not declare is refused immediately, before the query runs
  // again.
  EXPECT_EQ(ErrorOf([&] { q->SetParameter("pOther", 1); }), kJetItemNotFound);

  auto del = db_->OpenQueryDef("z-delete-tblSession-pSessionID");
  del->SetParameter("psessionid", 1);
  del->Execute(dbFailOnError);
  EXPECT_EQ(del->RecordsAffected(), 1);
  EXPECT_EQ(Count(), 1);

  // Stored queries live in the file.
  db_->Close();
  db_ = OpenDatabase(path_, true, false);
  EXPECT_EQ(db_->QueryDefNames().size(), 2u);
  // The file also holds MSysQueryDefs, put there by CreateDatabase, but the table list leaves it
  // out.
  EXPECT_EQ(db_->TableNames(), std::vector<std::string>{"tblSession"});
}

TEST_F(DaoTest, UpdatableRecordsetAddsEditsAndDeletes) {
  Insert(1, "a");
  auto rs = db_->OpenRecordset("SELECT * FROM tblSession ORDER BY idSession", RecordsetType::Dynaset);
  // AddNew starts a pending row that SetField fills; it reaches the table on Update.
  rs->AddNew();
  rs->SetField("idSession", 2);
  rs->SetField("sessionname", Value("b"));
  rs->SetField("IsScanned", Value(1));
  rs->Update();
  EXPECT_EQ(rs->Field("idSession").AsInt(), 1);  // the current row stays
  rs->Edit();
  rs->SetField("SessionName", Value("A2"));
  rs->Update();
  EXPECT_EQ(rs->Field("SessionName").AsText(), "A2");
  // The added row joined this set at its end, so the last row is the one with id 2. Its BIT was
  // set to 1 and comes back as -1.
  rs->MoveLast();
  EXPECT_EQ(rs->RecordCount(), 2);
  EXPECT_EQ(rs->Field("IsScanned").AsInt(), -1);
  rs->Delete();
  // Delete does not move on: the set stays on the removed row, where reading raises one error, and
  // setting a field without Edit or AddNew raises another.
  EXPECT_EQ(ErrorOf([&] { rs->Field("idSession"); }), kJetRecordDeleted);
  EXPECT_EQ(ErrorOf([&] { rs->SetField("idSession", 3); }), kJetUpdateWithoutEdit);
  // Repeats the check with the bare number, which pins the value behind the constant.
  EXPECT_EQ(ErrorOf([&] { rs->SetField("idSession", 3); }), 3020);

  auto check = db_->OpenRecordset("SELECT * FROM tblSession", RecordsetType::Snapshot);
  ASSERT_FALSE(check->EOF_());
  EXPECT_EQ(check->Field("SessionName").AsText(), "A2");
  check->MoveNext();
  EXPECT_TRUE(check->EOF_());
  EXPECT_EQ(ErrorOf([&] { check->AddNew(); }), kJetReadOnly);

  // A duplicate added through a set fails like a statement.
  rs->AddNew();
  rs->SetField("idSession", 1);
  EXPECT_EQ(ErrorOf([&] { rs->Update(); }), kJetDuplicateKey);
}

// Integer fields hold what the engine's types hold, and no key field takes
// Null, whether the value comes through a statement or a record set.
TEST_F(DaoTest, FieldTypesAndKeysAreEnforced) {
  db_->Execute("CREATE TABLE tblTyped (idSession LONG, idItem LONG, S SHORT, B BYTE, L LONG, "
               "CONSTRAINT PrimaryKey PRIMARY KEY (idSession, [idItem]))",
               dbFailOnError);
  db_->Execute("CREATE TABLE tblSingle (id LONG CONSTRAINT PrimaryKey PRIMARY KEY, Note TEXT(10))",
               dbFailOnError);
  // The first two rows sit on the limits: SHORT runs from -32768 to 32767, BYTE from 0 to 255 and
  // LONG over 32 signed bits. Each overflow case then breaks a single column, and the last two put
  // Null in one half of the two-field key. The three cases expecting 0 are the rows counted at the
  // end.
  struct {
    const char* values;  // idSession, idItem, S, B, L
    int32_t number;
  } cases[] = {
      {"1, 1, 32767, 255, 2147483647", 0},
      {"1, 2, -32768, 0, -2147483648", 0},
      {"1, 3, NULL, NULL, NULL", 0},
      {"1, 4, 70000, 0, 0", kJetNumericOverflow},
      {"1, 5, -32769, 0, 0", kJetNumericOverflow},
      {"1, 6, 0, 300, 0", kJetNumericOverflow},
      {"1, 7, 0, -5, 0", kJetNumericOverflow},
      {"1, 8, 0, 0, 3000000000", kJetNumericOverflow},
      {"1, 9, 0, 0, -2147483649", kJetNumericOverflow},
      {"NULL, 10, 0, 0, 0", kJetNullKey},
      {"1, NULL, 0, 0, 0", kJetNullKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    EXPECT_EQ(ErrorOf([&] {
                db_->Execute(std::string("INSERT INTO tblTyped (idSession, idItem, S, B, L) VALUES (") +
                                 c.values + ")",
                             dbFailOnError);
              }),
              c.number);
  }
  EXPECT_EQ(ErrorOf([&] { db_->Execute("UPDATE tblTyped SET B = 256 WHERE idItem = 1", dbFailOnError); }),
            kJetNumericOverflow);
  EXPECT_EQ(ErrorOf([&] { db_->Execute("INSERT INTO tblSingle (id) VALUES (NULL)", dbFailOnError); }),
            kJetNullKey);

  auto rs = db_->OpenRecordset("SELECT * FROM tblTyped", RecordsetType::Dynaset);
  rs->Edit();
  rs->SetField("S", 70000);
  EXPECT_EQ(ErrorOf([&] { rs->Update(); }), kJetNumericOverflow);
  // idItem is left unset, so it is still Null at Update and the key refuses the row although
  // idSession has a value.
  rs->AddNew();
  rs->SetField("idSession", 2);
  rs->SetField("S", 1);
  EXPECT_EQ(ErrorOf([&] { rs->Update(); }), kJetNullKey);

  // Shows that the refused writes left nothing behind: three rows remain, and 255 is still the
  // highest B after the attempt to store 256. The aggregates skip the row holding Nulls.
  auto check = db_->OpenRecordset("SELECT count(*) AS n, min(S) AS lo, max(B) AS hi FROM tblTyped",
                                  RecordsetType::Snapshot);
  EXPECT_EQ(check->Field("n").AsInt(), 3);
  EXPECT_EQ(check->Field("lo").AsInt(), -32768);
  EXPECT_EQ(check->Field("hi").AsInt(), 255);
}

// An updatable set keeps its rows but reads the current row's values again
// when its table was written since: through another set, a statement, a
// rollback. A snapshot stays the copy it was.
TEST_F(DaoTest, UpdatableSetsSeeChangesToTheirRows) {
  Insert(1, "a");
  Insert(2, "b");
  auto session = db_->OpenRecordset("SELECT * FROM tblSession ORDER BY idSession", RecordsetType::Dynaset);
  auto snapshot = db_->OpenRecordset("SELECT * FROM tblSession ORDER BY idSession", RecordsetType::Snapshot);
  auto other = db_->OpenRecordset("SELECT * FROM tblSession WHERE idSession = 1", RecordsetType::Dynaset);
  other->Edit();
  other->SetField("IsScanned", true);
  other->Update();
  EXPECT_TRUE(session->Field("IsScanned").AsBool());
  EXPECT_FALSE(snapshot->Field("IsScanned").AsBool());

  db_->BeginTrans();
  db_->Execute("UPDATE tblSession SET SessionName = 'changed' WHERE idSession = 1", dbFailOnError);
  EXPECT_EQ(session->Field("SessionName").AsText(), "changed");
  db_->Rollback();
  EXPECT_EQ(session->Field("SessionName").AsText(), "a");

  // Editing starts from the row as it is now, and writes only what it set.
  db_->Execute("UPDATE tblSession SET IsScanned = FALSE WHERE idSession = 1", dbFailOnError);
  session->Edit();
  // Edit picked up the statement's change, so IsScanned is already false before anything is set.
  EXPECT_FALSE(session->Field("IsScanned").AsBool());
  session->SetField("SessionName", "edited");
  session->Update();
  EXPECT_EQ(other->Field("SessionName").AsText(), "edited");

  // A row deleted elsewhere reads as deleted; rows added elsewhere do not join.
  db_->Execute("DELETE FROM tblSession WHERE idSession = 1", dbFailOnError);
  EXPECT_EQ(ErrorOf([&] { session->Field("idSession"); }), kJetRecordDeleted);
  Insert(3, "c");
  session->MoveNext();
  EXPECT_EQ(session->Field("SessionName").AsText(), "b");
  session->MoveNext();
  EXPECT_TRUE(session->EOF_());
  // The deleted row 1 was first in the set, and MoveFirst passes over it to land on row 2.
  session->MoveFirst();
  EXPECT_EQ(session->Field("idSession").AsInt(), 2);
}

// A set on a shared open sees what another connection committed.
TEST_F(DaoTest, UpdatableSetsSeeOtherConnectionsCommits) {
  Insert(1, "a");
  // The exclusive handle has to go before two shared ones can open the same file.
  db_->Close();
  auto mine = OpenDatabase(path_, false, false);
  auto theirs = OpenDatabase(path_, false, false);
  auto session = mine->OpenRecordset("SELECT * FROM tblSession", RecordsetType::Dynaset);
  // Reading once before the other connection writes gives the set values that the next read must
  // replace.
  EXPECT_EQ(session->Field("SessionName").AsText(), "a");
  theirs->Execute("UPDATE tblSession SET SessionName = 'theirs' WHERE idSession = 1", dbFailOnError);
  EXPECT_EQ(session->Field("SessionName").AsText(), "theirs");
  theirs->Close();
  // Once its database is closed a set keeps the values it read and writes nothing.
  mine->Close();
  EXPECT_EQ(session->Field("SessionName").AsText(), "theirs");
  session->Edit();
  session->SetField("SessionName", "x");
  // Asserts just that Update fails; which number it raises is left open.
  EXPECT_NE(ErrorOf([&] { session->Update(); }), 0);
}

TEST_F(DaoTest, NestedTransactionsRollBack) {
  db_->BeginTrans();
  Insert(1, "a");
  db_->BeginTrans();
  Insert(2, "b");
  // Undoes the inner level alone: row 2 disappears, while row 1 waits in the outer transaction for
  // its commit.
  db_->Rollback();
  EXPECT_EQ(Count(), 1);
  db_->CommitTrans();
  EXPECT_FALSE(db_->InTransaction());
  EXPECT_EQ(Count(), 1);
  db_->BeginTrans();
  Insert(3, "c");
  db_->Rollback();
  EXPECT_EQ(Count(), 1);
  // The rollback closed the last level, so a commit now has nothing to end and raises an error.
  EXPECT_EQ(ErrorOf([&] { db_->CommitTrans(); }), kJetNoTransaction);
}

TEST_F(DaoTest, KilledWriterLeavesTheFileAsItWas) {
  Insert(1, "a");
  // Closing before the fork lets the child open the file exclusively and leaves it no open
  // database handle inherited from the parent.
  db_->Close();
  pid_t pid = fork();
  if (pid == 0) {
    auto db = OpenDatabase(path_, true, false);
    db->BeginTrans();
    for (int i = 2; i < 500; ++i)
      db->Execute("INSERT INTO tblSession (idSession, SessionName) VALUES (" + std::to_string(i) +
                  ", 's" + std::to_string(i) + "')");
    // SIGKILL cannot be caught, so no destructor or rollback runs and the 498 inserts stay
    // uncommitted.
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Confirms that the child died by a signal; had it exited normally, the count below would prove
  // nothing about a killed writer.
  ASSERT_TRUE(WIFSIGNALED(status));
  db_ = OpenDatabase(path_, true, false);
  EXPECT_EQ(Count(), 1);
}

}  // namespace
}  // namespace dbshift::dao
