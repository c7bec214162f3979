/*
 * Checks the stored queries first as text and then at work. The text half fixes their names, order
 * and wording, takes copy and delete statements apart to hold them to a shared form, and runs the
 * creation routines against a fake database that logs each call on its queries in place of an
 * engine. The other half opens the queries by name through the RepositoryTest fixture and looks at
 * the rows they find, copy and delete. ParseCopy serves both halves: it yields the field lists
 * that are compared with each other and later with the real tables.
 */
#include "repository/StoredQueries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/errors/Error.h"
#include "repository/RepositoryTestSupport.h"

namespace dbshift::repository {
namespace {

using dao::Value;

std::vector<std::string> Names(const std::vector<StoredQuery>& qs) {
  std::vector<std::string> out;
  for (const auto& q : qs) out.emplace_back(q.Name);
  return out;
}

// Looks a query up by its exact name and returns a copy of the text, because the vector searched
// is a temporary that is gone after the loop. An unknown name is reported with ADD_FAILURE, which
// lets the test go on; the fatal assertions can't be used in a function that returns a value.
std::string TextOf(std::string_view name) {
  for (const auto& q : AllStoredQueries()) {
    if (q.Name == name) return std::string(q.SQL);
  }
  ADD_FAILURE() << "no stored query " << name;
  return {};
}

// Pins the order as well as the names, since the vectors are compared element by element. A query
// that is added, renamed or moved has to be changed here too, and the refusal test further down
// relies on uiCopyGroup standing directly before uiCopyIndex.
TEST(StoredQueries, NamesAndCreationOrder) {
  const std::vector<std::string> interfaceNames = {
      "uiSessionEdit", "tblDatabase-Application", "tblDatabase-*Application",
      "tblDatabase-*ID", "tblDatabase-ID+Name", "tblConvert-ID", "uiCopySession",
      "uiCopyConvert", "uiCopyColumn", "uiCopyDatabase", "uiCopyGroup", "uiCopyIndex",
      "uiCopyIndexColumn", "uiCopyRelation", "uiCopyRelationColumn", "uiCopyTable",
      "uiCopyTableAttachments", "uiCopyTablePermission", "uiCopyUser", "uiCopyUserGroup",
      "uiCopyTableSpace", "uiCopyCommand", "uiCopyErrorLog"};
  const std::vector<std::string> actionNames = {
      "z-Session-SessionName", "z-tblColumn-TableID+ColumnName",
      "z-tblDatabase-SessionID+DatabaseName", "z-tblTable-SessionID+DBName+TableName",
      "z-delete-tblColumn-pSessionID", "z-delete-tblIndex-pSessionID",
      "z-delete-tblRelation-pSessionID", "z-delete-tblIndexColumn-pSessionID",
      "z-delete-tblTable-pSessionID", "z-delete-tblConvert-pSessionID",
      "z-delete-tblDatabase-pSessionID", "z-delete-tblDatabase-Attached-pSessionID",
      "z-delete-tblRelationColumn-pSessionID", "z-delete-tblSession-pSessionID",
      "z-delete-tblTablePermission-pSessionID", "z-delete-tblTableAttachment-pSessionID",
      "z-delete-tblUser-pSessionID", "z-delete-tblGroup-pSessionID",
      "z-delete-tblUserGroup-pSessionID", "z-delete-tblTableSpace-pSessionID",
      "z-delete-tblCommand-pSessionID", "z-delete-tblErrorLog-pSessionID"};
  EXPECT_EQ(Names(InterfaceQueries()), interfaceNames);
  EXPECT_EQ(Names(ActionQueries()), actionNames);

  std::vector<std::string> all = interfaceNames;
  all.insert(all.end(), actionNames.begin(), actionNames.end());
  EXPECT_EQ(Names(AllStoredQueries()), all);
}

// One pair of query name and complete expected text. The comparison is literal, so a change of
// letter case such as Long to LONG, or a dropped final semicolon, fails the case.
struct ExactText {
  const char* name;
  const char* sql;
};

class StoredQueryText : public ::testing::TestWithParam<ExactText> {};

TEST_P(StoredQueryText, IsExact) { EXPECT_EQ(TextOf(GetParam().name), GetParam().sql); }

INSTANTIATE_TEST_SUITE_P(
    Sample, StoredQueryText,
    ::testing::Values(
        ExactText{"uiSessionEdit",
                  "PARAMETERS pSessionID Long; SELECT * FROM [tblSession] WHERE ( [idSession] = "
                  "[pSessionID] );"},
        ExactText{"tblDatabase-Application",
                  "PARAMETERS pSessionID LONG; SELECT DatabaseName FROM tblDatabase WHERE ( "
                  "idSession = [pSessionID] and IsApplicationDatabase = TRUE )"},
        ExactText{"tblDatabase-*Application",
                  "PARAMETERS pSessionID LONG; SELECT * FROM tblDatabase WHERE "
                  "(IsApplicationDatabase) AND (idSession = [pSessionID])"},
        ExactText{"tblDatabase-ID+Name",
                  "PARAMETERS pSessionID LONG, pDatabaseName TEXT; SELECT DatabaseName FROM "
                  "[tblDatabase] WHERE (idSession = [pSessionID] AND DatabaseName = "
                  "[pDatabaseName]);"},
        ExactText{"uiCopyConvert",
                  "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO tblConvert ( "
                  "idSession, SourceType, XandorType, Length, Precision, Scale ) SELECT "
                  "DISTINCTROW [pNewSessionID] AS idSession, SourceType, XandorType, Length, "
                  "Precision, Scale From tblConvert WHERE "
                  "((tblConvert.idSession=[pOldSessionID]));"},
        ExactText{"uiCopyGroup",
                  "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO tblGroup ( "
                  "idSession, idGroup, GroupName, XandorGroupName ) SELECT DISTINCTROW "
                  "[pNewSessionID] AS idSession, idGroup, GroupName, XandorGroupName From "
                  "tblGroup WHERE ((idSession=[pOldSessionID]));"},
        ExactText{"uiCopyUserGroup",
                  "PARAMETERS pOldSessionID Long, pNewSessionID Long; INSERT INTO tblUserGroup ( "
                  "idSession, idUser, idGroup ) SELECT DISTINCTROW [pNewSessionID] AS idSession, "
                  "idUser, idGroup From tblUserGroup WHERE "
                  "((tblUserGroup.idSession=[pOldSessionID]));"},
        ExactText{"z-Session-SessionName",
                  "PARAMETERS pSessionName Text; SELECT DISTINCTROW tblSession.* From tblSession "
                  "WHERE ((tblSession.SessionName=[pSessionName]));"},
        ExactText{"z-tblDatabase-SessionID+DatabaseName",
                  "PARAMETERS pDatabase Text, pSessionID Long; SELECT DISTINCTROW idSession, "
                  "DatabaseName, idDatabase From tblDatabase WHERE ( "
                  "(tblDatabase.idSession=[pSessionID]) AND "
                  "(tblDatabase.DatabaseName=[pDatabase]) );"},
        ExactText{"z-tblTable-SessionID+DBName+TableName",
                  "PARAMETERS pSessionID Long, pDBName Text, pTableName Text; SELECT DISTINCTROW "
                  "tblTable.idTable FROM tblSession INNER JOIN (tblDatabase INNER JOIN tblTable "
                  "ON (tblDatabase.idDatabase = tblTable.idDatabase) AND (tblDatabase.idSession = "
                  "tblTable.idSession)) ON tblSession.idSession = tblDatabase.idSession WHERE ( "
                  "(tblSession.idSession=[pSessionID]) AND (tblDatabase.DatabaseName=[pDBName]) "
                  "AND (tblTable.TableName=[pTableName]) );"},
        ExactText{"z-delete-tblColumn-pSessionID",
                  "PARAMETERS pSessionID Long; DELETE * FROM [tblColumn] WHERE idSession = "
                  "[pSessionID];"},
        ExactText{"z-delete-tblDatabase-Attached-pSessionID",
                  "PARAMETERS pSessionID Long; DELETE * FROM [tblDatabase] WHERE ( (idSession = "
                  "[pSessionID]) AND (IsDatabaseAttached = True) );"}),
    [](const auto& info) {
      // Builds the test's name suffix. GoogleTest accepts just letters, digits and underscores
      // there and needs the names to be unique, so other characters become underscores one for
      // one: "tblDatabase-Application" gives tblDatabase_Application, while
      // "tblDatabase-*Application" gives tblDatabase__Application and stays distinct. Collapsing
      // runs of underscores would make those two collide.
      std::string n;
      // The cast is needed because isalnum is undefined for negative char values.
      for (char c : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

TEST(StoredQueries, EveryTextDeclaresItsParametersAndHasSingleBlanks) {
  std::set<std::string> seen;
  for (const auto& q : AllStoredQueries()) {
    SCOPED_TRACE(std::string(q.Name));
    EXPECT_TRUE(seen.insert(std::string(q.Name)).second) << "duplicate name";
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test; the same idiom selects the uiCopy and z-delete- queries below.
    EXPECT_EQ(q.SQL.rfind("PARAMETERS ", 0), 0u);
    // The texts are long literals, and a blank too many where two pieces join shows up here as a
    // double blank.
    EXPECT_EQ(q.SQL.find("  "), std::string_view::npos);
    EXPECT_EQ(q.SQL.find('\n'), std::string_view::npos);
    auto params = DeclaredParameters(q.SQL);
    // Fatal, so the loop below can't pass just because the parser found nothing to check.
    ASSERT_FALSE(params.empty());
    for (const auto& p : params) {
      // Every declared parameter is used in the statement, in brackets.
      EXPECT_NE(q.SQL.find("[" + p.Name + "]"), std::string_view::npos) << p.Name;
      EXPECT_TRUE(p.Type == "Long" || p.Type == "LONG" || p.Type == "Text" || p.Type == "TEXT")
          << p.Type;
    }
  }
}

// Takes the tblColumn delete as the model and derives the other deletes from it by swapping the
// table name. The model is compared with itself on its own turn, so its wording is really held by
// the exact text case above; together the two tests fix the text of all the plain deletes.
TEST(StoredQueries, DeletesShareOneFormPerTable) {
  const std::string form = TextOf("z-delete-tblColumn-pSessionID");
  int deletes = 0;
  for (const auto& q : ActionQueries()) {
    std::string name(q.Name);
    // The attached delete has a second condition on IsDatabaseAttached and so can't match the
    // model.
    if (name.rfind("z-delete-", 0) != 0 || name == "z-delete-tblDatabase-Attached-pSessionID") continue;
    ++deletes;
    // Cuts the table out of the query name: 9 characters of "z-delete-" in front and 11 of
    // "-pSessionID" behind. For "z-delete-tblIndex-pSessionID", 28 characters long, that leaves 28
    // - 9 - 11 = 8 characters from position 9, which is "tblIndex".
    std::string table = name.substr(9, name.size() - 9 - std::string("-pSessionID").size());
    std::string expected = form;
    // The 11 is the length of "[tblColumn]" with its brackets. Should the model stop containing
    // that text, find returns npos and replace throws out_of_range, which ends the test with an
    // error.
    expected.replace(expected.find("[tblColumn]"), 11, "[" + table + "]");
    EXPECT_EQ(q.SQL, expected) << name;
  }
  // The action list has 22 names: 4 lookups and 18 deletes, one of which is skipped above. The
  // count keeps the loop from passing on too few matches after a change of the name prefix.
  EXPECT_EQ(deletes, 17);
}

// Splits "a, b, c" at top-level commas, trimming blanks.
std::vector<std::string> SplitList(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs one step past the last character so that the final item, which has no comma after it, is
  // stored too. Each comma splits, whatever brackets surround it, so the lists must be made of
  // plain items. Empty input gives one empty item and not an empty list.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ',') {
      std::string_view item = s.substr(start, i - start);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      out.emplace_back(item);
      start = i + 1;
    }
  }
  return out;
}

// The pieces of one copy statement. Both lists keep the order of the text, as the engine pairs
// inserted fields with selected values by position.
struct CopyParts {
  std::string table;
  std::vector<std::string> insertList;
  std::vector<std::string> selectList;
  std::string fromTable;
  std::string condition;
};

CopyParts ParseCopy(std::string_view sql) {
  CopyParts p;
  // Each search starts where the previous one matched, so the markers must occur in this order. A
  // marker that isn't found gives npos, and a search from npos finds nothing either, so one miss
  // carries through to the check below. The search is case sensitive: the statements have to spell
  // "From" exactly so.
  size_t into = sql.find("INSERT INTO ");
  size_t open = sql.find(" ( ", into);
  size_t close = sql.find(" ) SELECT DISTINCTROW ", open);
  size_t from = sql.find(" From ", close);
  size_t where = sql.find(" WHERE ((", from);
  if (into == std::string_view::npos || open == std::string_view::npos ||
      close == std::string_view::npos || from == std::string_view::npos ||
      where == std::string_view::npos) {
    // Records the failure and returns parts with empty lists, which the caller's own assertion on
    // the list then catches.
    ADD_FAILURE() << "not a copy statement: " << sql;
    return p;
  }
  // The offsets here are the lengths of the markers: 12 for "INSERT INTO ", 3 for " ( ", 6 for "
  // From " and 9 for " WHERE ((". In uiCopyConvert the text between the first two is tblConvert.
  p.table = std::string(sql.substr(into + 12, open - into - 12));
  p.insertList = SplitList(sql.substr(open + 3, close - open - 3));
  size_t sel = close + std::string_view(" ) SELECT DISTINCTROW ").size();
  p.selectList = SplitList(sql.substr(sel, from - sel));
  p.fromTable = std::string(sql.substr(from + 6, where - from - 6));
  size_t condStart = where + 9;
  // Takes what stands between the double brackets, for example
  // "tblConvert.idSession=[pOldSessionID]". If the closing "));" is absent, the length runs past
  // the end and substr cuts it there, so the condition keeps its tail and fails the caller's
  // comparison.
  p.condition = std::string(sql.substr(condStart, sql.find("));", condStart) - condStart));
  return p;
}

// Checks that a copy reads and writes the same table, filters on the old session and changes
// nothing but the session's own columns. Since values are paired by position, two fields swapped
// in just one of the lists would put data in the wrong column; the comparison item by item catches
// that.
TEST(StoredQueries, CopiesSelectWhatTheyInsertUnderTheNewSession) {
  const std::map<std::string, std::string> tableOf = {
      {"uiCopySession", "tblSession"},       {"uiCopyConvert", "tblConvert"},
      {"uiCopyColumn", "tblColumn"},         {"uiCopyDatabase", "tblDatabase"},
      {"uiCopyGroup", "tblGroup"},           {"uiCopyIndex", "tblIndex"},
      {"uiCopyIndexColumn", "tblIndexColumn"}, {"uiCopyRelation", "tblRelation"},
      {"uiCopyRelationColumn", "tblRelationColumn"}, {"uiCopyTable", "tblTable"},
      {"uiCopyTableAttachments", "tblTableAttachment"},
      {"uiCopyTablePermission", "tblTablePermission"}, {"uiCopyUser", "tblUser"},
      {"uiCopyUserGroup", "tblUserGroup"},   {"uiCopyTableSpace", "tblTableSpace"},
      {"uiCopyCommand", "tblCommand"},       {"uiCopyErrorLog", "tblErrorLog"}};
  int copies = 0;
  for (const auto& q : InterfaceQueries()) {
    std::string name(q.Name);
    if (name.rfind("uiCopy", 0) != 0) continue;
    ++copies;
    SCOPED_TRACE(name);
    CopyParts p = ParseCopy(q.SQL);
    // Fatal, because at() on the next line would throw for a copy query that isn't in the map.
    ASSERT_TRUE(tableOf.count(name));
    EXPECT_EQ(p.table, tableOf.at(name));
    EXPECT_EQ(p.fromTable, p.table);
    // uiCopyGroup is the one copy whose condition names the field without its table.
    EXPECT_EQ(p.condition, name == "uiCopyGroup" ? "idSession=[pOldSessionID]"
                                                 : p.table + ".idSession=[pOldSessionID]");
    // Must stop the test on a mismatch: the loop below indexes both lists by the length of the
    // first.
    ASSERT_EQ(p.insertList.size(), p.selectList.size());
    ASSERT_FALSE(p.insertList.empty());
    EXPECT_EQ(p.insertList[0], "idSession");
    EXPECT_EQ(p.selectList[0], "[pNewSessionID] AS idSession");
    for (size_t i = 1; i < p.insertList.size(); ++i) {
      // A copied session gets its name from a parameter, so this field and idSession are the two
      // that may differ between the lists.
      if (name == "uiCopySession" && p.insertList[i] == "SessionName") {
        EXPECT_EQ(p.selectList[i], "[pNewSessionName] AS SessionName");
      } else {
        EXPECT_EQ(p.selectList[i], p.insertList[i]);
      }
      EXPECT_NE(p.insertList[i], "idSession");
    }
    auto has = [&](const char* f) {
      return std::find(p.insertList.begin(), p.insertList.end(), f) != p.insertList.end();
    };
    // These fields are left out of the copies on purpose. The repository tests below check that
    // they are Null in the copied rows and that the lists omit no other field.
    if (name == "uiCopyColumn") {
      EXPECT_FALSE(has("AvgLengthSource"));
    }
    if (name == "uiCopyDatabase") {
      EXPECT_FALSE(has("DatabaseUser"));
      EXPECT_FALSE(has("DatabasePassword"));
    }
    if (name == "uiCopyCommand") {
      // GROUP is a reserved word in SQL, so the field has to keep its brackets in the list.
      EXPECT_TRUE(has("[Group]"));
    }
  }
  EXPECT_EQ(copies, 17);
}

// A statement with the name and type pairs it should yield and whether it counts as returning
// rows.
struct ParamCase {
  const char* sql;
  std::vector<std::pair<std::string, std::string>> expected;
  bool returnsRows;
};

// Covers the edges of the clause: leading blanks, a keyword in lower case, a bracketed name with a
// blank inside, and blanks before a comma or semicolon. "[p Name] Text ,x LONG ;" has to give {"p
// Name", "Text"} and {"x", "LONG"}, with the brackets gone and the type's case kept. PARAMETERSX
// is no clause, so that text has no parameters, and its later SELECT doesn't make it a statement
// that returns rows.
TEST(StoredQueries, ParametersClauseAndKind) {
  const std::vector<ParamCase> cases = {
      {"PARAMETERS pSessionID Long; SELECT * FROM t", {{"pSessionID", "Long"}}, true},
      {"PARAMETERS pDatabase Text, pSessionID Long; SELECT 1",
       {{"pDatabase", "Text"}, {"pSessionID", "Long"}}, true},
      {"  parameters [p Name] Text ,x LONG ;DELETE * FROM t", {{"p Name", "Text"}, {"x", "LONG"}},
       false},
      {"PARAMETERS a Long, b Long; INSERT INTO t ( a ) SELECT DISTINCTROW [a] AS a From t",
       {{"a", "Long"}, {"b", "Long"}}, false},
      {"SELECT * FROM t", {}, true},
      {"UPDATE t SET a = 1", {}, false},
      {"PARAMETERSX a Long; SELECT 1", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto params = DeclaredParameters(c.sql);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : params) got.emplace_back(p.Name, p.Type);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(ReturnsRows(c.sql), c.returnsRows);
  }
}

// Records what the creation routines ask of the database.
struct Call {
  std::string query;
  std::string what;  // "set name=value", "open", "execute"
};

class RecordingDb;

// Stands in for a stored query and writes each parameter, open and execute to the log of the
// database that made it. It holds that database by reference, so the database must outlive it.
class RecordingQuery : public dao::QueryDef {
 public:
  RecordingQuery(RecordingDb& db, std::string name, std::string sql)
      : db_(db), name_(std::move(name)), sql_(std::move(sql)) {}
  std::string Name() const override { return name_; }
  std::string SQL() const override { return sql_; }
  void SetParameter(const std::string& name, const Value& v) override;
  void Execute(int options) override;
  std::unique_ptr<dao::Recordset> OpenRecordset(dao::RecordsetType type) override;
  long RecordsAffected() const override { return 0; }

 private:
  RecordingDb& db_;
  std::string name_, sql_;
};

// A record set with no rows, at its beginning and end at once. Its one effect is to set the flag
// it was given when it is closed, which is how the test sees whether the creation routines close
// what they open.
class EmptyRecordset : public dao::Recordset {
 public:
  explicit EmptyRecordset(bool& closed) : closed_(closed) {}
  bool EOF_() const override { return true; }
  bool BOF_() const override { return true; }
  void MoveNext() override {}
  void MoveFirst() override {}
  void MoveLast() override {}
  long RecordCount() const override { return 0; }
  Value Field(const std::string&) const override { return {}; }
  Value Field(int) const override { return {}; }
  int FieldCount() const override { return 0; }
  std::string FieldName(int) const override { return {}; }
  void AddNew() override {}
  void Edit() override {}
  void SetField(const std::string&, const Value&) override {}
  void Update() override {}
  void Delete() override {}
  void Close() override { closed_ = true; }

 private:
  bool& closed_;
};

// The fake database behind the creation tests. Queries and record sets write back into its public
// members, so the log stays readable after those objects are destroyed.
class RecordingDb : public dao::Database {
 public:
  std::vector<std::string> created;
  std::vector<Call> calls;
  // A deque, since the record sets keep references to its elements: adding at the end leaves those
  // valid, where a vector could move them, and vector<bool> has no real bool to refer to.
  std::deque<bool> closed;  // one per opened record set
  std::string failOn;        // CreateQueryDef of this name throws

  std::string Name() const override { return "recording"; }
  // Running SQL directly counts as a failure, as does opening a record set on the database below:
  // the creation has to go through the query objects.
  void Execute(const std::string&, int) override { ADD_FAILURE() << "unexpected Execute"; }
  long RecordsAffected() const override { return 0; }
  std::unique_ptr<dao::Recordset> OpenRecordset(const std::string&, dao::RecordsetType) override {
    ADD_FAILURE() << "unexpected OpenRecordset";
    return nullptr;
  }
  std::unique_ptr<dao::QueryDef> CreateQueryDef(const std::string& name,
                                                const std::string& sql) override {
    // Throws before the name is stored, so created lists just the queries that were accepted.
    if (name == failOn) throw Error(3129, "DAO.Database", "Syntax error");
    created.push_back(name);
    return std::make_unique<RecordingQuery>(*this, name, sql);
  }
  std::unique_ptr<dao::QueryDef> OpenQueryDef(const std::string&) override { return nullptr; }
  std::vector<std::string> QueryDefNames() const override { return created; }
  std::vector<std::string> TableNames() const override { return {}; }
  void BeginTrans() override {}
  void CommitTrans() override {}
  void Rollback() override {}
  bool InTransaction() const override { return false; }
  void Close() override {}
};

void RecordingQuery::SetParameter(const std::string& name, const Value& v) {
  // Text is shown in quotes and integers bare, which lets the log tell '0' from 0. A value of
  // another kind appears as "?" and so matches none of the expected calls.
  std::string shown = v.IsText() ? "'" + v.AsText() + "'" : v.IsInteger() ? std::to_string(v.AsInt()) : "?";
  db_.calls.push_back({name_, "set " + name + "=" + shown});
}
void RecordingQuery::Execute(int options) {
  // The options are part of the entry, so a run without dbFailOnError is noticed.
  db_.calls.push_back({name_, "execute " + std::to_string(options)});
}
std::unique_ptr<dao::Recordset> RecordingQuery::OpenRecordset(dao::RecordsetType type) {
  db_.calls.push_back({name_, type == dao::RecordsetType::ForwardOnly ? "open forward-only" : "open other"});
  // Adds an open flag for this record set and hands out a reference to that very element; the
  // order of these two lines matters.
  db_.closed.push_back(false);
  return std::make_unique<EmptyRecordset>(db_.closed.back());
}

std::vector<std::string> CallsFor(const RecordingDb& db, const std::string& query) {
  std::vector<std::string> out;
  for (const auto& c : db.calls)
    if (c.query == query) out.push_back(c.what);
  return out;
}

// Checks the trial run query by query. Parameters must be set in the order they are declared:
// integers get 0 and texts 'Blank', except for the new session name, which gets a single blank.
// One query is traced for each shape, and the loop then covers the rest by rule.
TEST(StoredQueries, CreationTriesEachQueryOnceWithValuesThatMatchNothing) {
  RecordingDb db;
  DSCreateInterfaceQueries(db);
  EXPECT_EQ(db.created, Names(InterfaceQueries()));
  DSCreateActionQueries(db);
  EXPECT_EQ(db.created, Names(AllStoredQueries()));

  const std::string fail = "execute " + std::to_string(dao::dbFailOnError);
  EXPECT_EQ(CallsFor(db, "uiSessionEdit"),
            (std::vector<std::string>{"set pSessionID=0", "open forward-only"}));
  EXPECT_EQ(CallsFor(db, "uiCopySession"),
            (std::vector<std::string>{"set pOldSessionID=0", "set pNewSessionID=0",
                                      "set pNewSessionName=' '", fail}));
  EXPECT_EQ(CallsFor(db, "z-tblDatabase-SessionID+DatabaseName"),
            (std::vector<std::string>{"set pDatabase='Blank'", "set pSessionID=0",
                                      "open forward-only"}));
  EXPECT_EQ(CallsFor(db, "z-tblTable-SessionID+DBName+TableName"),
            (std::vector<std::string>{"set pSessionID=0", "set pDBName='Blank'",
                                      "set pTableName='Blank'", "open forward-only"}));
  EXPECT_EQ(CallsFor(db, "z-delete-tblErrorLog-pSessionID"),
            (std::vector<std::string>{"set pSessionID=0", fail}));

  // Every query is tried exactly once, the right way for its kind.
  int opened = 0, executed = 0;
  for (const auto& q : AllStoredQueries()) {
    auto calls = CallsFor(db, std::string(q.Name));
    ASSERT_FALSE(calls.empty()) << q.Name;
    // The run must come last, after the parameters are set, and its way depends on the kind: rows
    // are opened forward-only, the rest is executed.
    EXPECT_EQ(calls.back(), ReturnsRows(q.SQL) ? "open forward-only" : fail) << q.Name;
    // One call per parameter plus a single run: uiCopySession has three parameters and so four
    // calls. A second run would make it five.
    EXPECT_EQ(calls.size(), DeclaredParameters(q.SQL).size() + 1) << q.Name;
    (ReturnsRows(q.SQL) ? opened : executed)++;
  }
  // Ten queries return rows, 6 interface and 4 action lookups; the other 35 are 17 copies and 18
  // deletes, which makes 45 in all.
  EXPECT_EQ(opened, 10);
  EXPECT_EQ(executed, 35);
  // all_of is true for an empty range, but the loop has already asked for an open from each query
  // that returns rows.
  EXPECT_TRUE(std::all_of(db.closed.begin(), db.closed.end(), [](bool b) { return b; }));
}

// The error has to reach the caller with its number intact, and no later query may be created.
// With uiCopyIndex refused, the last one accepted is uiCopyGroup, the name before it in creation
// order.
TEST(StoredQueries, ARefusedQueryStopsTheCreation) {
  RecordingDb db;
  db.failOn = "uiCopyIndex";
  try {
    DSCreateInterfaceQueries(db);
    FAIL() << "expected the refusal to propagate";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 3129);
  }
  ASSERT_FALSE(db.created.empty());
  EXPECT_EQ(db.created.back(), "uiCopyGroup");
}

// --- Against the repository layer, once the schema exists. ---

class StoredQueriesInRepository : public RepositoryTest {};

TEST_F(StoredQueriesInRepository, ANewRepositoryHoldsExactlyTheStoredQueries) {
  auto names = db().QueryDefNames();
  std::set<std::string> got(names.begin(), names.end());
  std::set<std::string> expected;
  for (const auto& q : AllStoredQueries()) expected.insert(std::string(q.Name));
  EXPECT_EQ(got, expected);
  // The sets above would hide a duplicate name, so the plain count of 23 + 22 is checked as well.
  EXPECT_EQ(names.size(), 45u);
  for (const auto& q : AllStoredQueries()) {
    EXPECT_EQ(db().OpenQueryDef(std::string(q.Name))->SQL(), q.SQL) << q.Name;
  }
}

// Ties the copy statements to the schema. The field lists must match the table's columns in order,
// so a column added to a table fails here until its copy query carries it or it is entered in
// leftOut.
TEST_F(StoredQueriesInRepository, CopyListsNameEveryFieldOfTheTableButTheLeftOuts) {
  const std::map<std::string, std::set<std::string>> leftOut = {
      {"tblColumn", {"AvgLengthSource"}}, {"tblDatabase", {"DatabaseUser", "DatabasePassword"}}};
  for (const auto& q : InterfaceQueries()) {
    if (q.Name.rfind("uiCopy", 0) != 0) continue;
    CopyParts p = ParseCopy(q.SQL);
    auto rs = db().OpenRecordset("SELECT * FROM [" + p.table + "]", dao::RecordsetType::Snapshot);
    std::vector<std::string> fields;
    for (int i = 0; i < rs->FieldCount(); ++i) {
      std::string f = rs->FieldName(i);
      if (leftOut.count(p.table) && leftOut.at(p.table).count(f)) continue;
      // The record set reports the bare name, while the statement needs the brackets around this
      // one field.
      fields.push_back(f == "Group" ? "[Group]" : f);
    }
    rs->Close();
    EXPECT_EQ(p.insertList, fields) << q.Name;
  }
}

// Parameter names and text values are both given in a different case from what is stored and must
// still match. The rows are chosen to mislead a loose query: session 2 repeats a database name and
// a table of session 1.
TEST_F(StoredQueriesInRepository, LookupsTakeParametersByNameInAnyCase) {
  AddSession(1, "Alpha Session");
  AddSession(2, "Beta");
  AddDatabase(1, 1, "/data/Orders.mdb", false);
  AddDatabase(1, 2, "/data/Linked.mdb", true);
  AddDatabase(2, 1, "/data/Orders.mdb", false);
  // Three tables share one name. Asking for session 1 and Linked.mdb must give 11 alone, which
  // needs the join to match both the database and the session; table 10 exists in both sessions.
  AddTable(1, 10, 1, "Customers");
  AddTable(1, 11, 2, "Customers");
  AddTable(2, 10, 1, "Customers");
  AddColumn(1, 100, 10, "Name");
  AddColumn(1, 101, 10, "City");

  {
    auto q = db().OpenQueryDef("z-Session-SessionName");
    q->SetParameter("PSESSIONNAME", "alpha SESSION");
    EXPECT_EQ(Column(*q->OpenRecordset(dao::RecordsetType::Snapshot), "idSession"),
              (std::vector<int64_t>{1}));
  }
  {
    auto q = db().OpenQueryDef("tblDatabase-Application");
    q->SetParameter("psessionid", 1);
    auto rs = q->OpenRecordset(dao::RecordsetType::Snapshot);
    ASSERT_FALSE(rs->EOF_());
    EXPECT_EQ(rs->Field("DatabaseName").AsText(), "/data/Orders.mdb");
    rs->MoveNext();
    EXPECT_TRUE(rs->EOF_());
  }
  {
    auto q = db().OpenQueryDef("z-tblDatabase-SessionID+DatabaseName");
    q->SetParameter("PSESSIONID", 1);
    q->SetParameter("pdatabase", "/DATA/linked.MDB");
    EXPECT_EQ(Column(*q->OpenRecordset(dao::RecordsetType::Snapshot), "idDatabase"),
              (std::vector<int64_t>{2}));
  }
  {
    auto q = db().OpenQueryDef("z-tblTable-SessionID+DBName+TableName");
    q->SetParameter("pSessionId", 1);
    q->SetParameter("pdbname", "/data/Linked.mdb");
    q->SetParameter("PTABLENAME", "customers");
    EXPECT_EQ(Column(*q->OpenRecordset(dao::RecordsetType::Snapshot), "idTable"),
              (std::vector<int64_t>{11}));
  }
  {
    auto q = db().OpenQueryDef("z-tblColumn-TableID+ColumnName");
    q->SetParameter("psessionid", 1);
    q->SetParameter("ptableid", 10);
    q->SetParameter("pCOLUMNname", "CITY");
    EXPECT_EQ(Column(*q->OpenRecordset(dao::RecordsetType::Snapshot), "idColumn"),
              (std::vector<int64_t>{101}));
  }
}

// Copies session 1 to session 5 by running the whole set of copy queries. Identifiers such as
// column 100 stay as they are, because rows are told apart by session and identifier together, and
// so references between the copied tables still hold.
TEST_F(StoredQueriesInRepository, CopyOfASessionLeavesOutCredentialsAndKeepsIdentifiers) {
  AddSession(1, "Source");
  AddDatabase(1, 1, "/data/Secure.mdb", false, "admin", "protected-form");
  AddTable(1, 10, 1, "Orders");
  AddColumn(1, 100, 10, "Total", 42);
  AddCommand(1, 1, "CREATE TABLE X", "TABLE");
  AddErrorLog(1, 0, "Scan", "something");
  AddConvert(1, "Currency");

  const char* copies[] = {"uiCopySession", "uiCopyConvert", "uiCopyColumn", "uiCopyDatabase",
                          "uiCopyGroup", "uiCopyIndex", "uiCopyIndexColumn", "uiCopyRelation",
                          "uiCopyRelationColumn", "uiCopyTable", "uiCopyTableAttachments",
                          "uiCopyTablePermission", "uiCopyUser", "uiCopyUserGroup",
                          "uiCopyTableSpace", "uiCopyCommand", "uiCopyErrorLog"};
  for (const char* name : copies) {
    auto q = db().OpenQueryDef(name);
    q->SetParameter("poldsessionid", 1);
    q->SetParameter("PNEWSESSIONID", 5);
    // Just the session copy takes a new name, so the parameter is set for that query alone.
    if (std::string(name) == "uiCopySession") q->SetParameter("pnewsessionname", "Copy");
    q->Execute(dao::dbFailOnError);
  }

  EXPECT_EQ(Count("SELECT * FROM tblSession WHERE idSession = 5 AND SessionName = 'Copy'"), 1);
  auto rs = db().OpenRecordset("SELECT * FROM tblDatabase WHERE idSession = 5",
                               dao::RecordsetType::Snapshot);
  ASSERT_FALSE(rs->EOF_());
  EXPECT_EQ(rs->Field("idDatabase").AsInt(), 1);
  EXPECT_EQ(rs->Field("DatabaseName").AsText(), "/data/Secure.mdb");
  // A field missing from the INSERT list is left Null in the new row. The source has a user name,
  // as the last check confirms, so Null here shows that it wasn't copied.
  EXPECT_TRUE(rs->Field("DatabaseUser").IsNull());
  EXPECT_TRUE(rs->Field("DatabasePassword").IsNull());
  rs->Close();
  auto col = db().OpenRecordset("SELECT * FROM tblColumn WHERE idSession = 5",
                                dao::RecordsetType::Snapshot);
  ASSERT_FALSE(col->EOF_());
  EXPECT_EQ(col->Field("idColumn").AsInt(), 100);
  EXPECT_TRUE(col->Field("AvgLengthSource").IsNull());
  col->Close();
  EXPECT_EQ(Count("SELECT * FROM tblTable WHERE idSession = 5 AND idTable = 10"), 1);
  EXPECT_EQ(Count("SELECT * FROM tblCommand WHERE idSession = 5 AND [Group] = 'TABLE'"), 1);
  EXPECT_EQ(Count("SELECT * FROM tblErrorLog WHERE idSession = 5"), 1);
  EXPECT_EQ(Count("SELECT * FROM tblConvert WHERE idSession = 5"), 1);
  // The source is untouched.
  EXPECT_EQ(Count("SELECT * FROM tblDatabase WHERE idSession = 1 AND DatabaseUser = 'admin'"), 1);
}

// Both sessions get the same identifiers, so a delete that filtered on anything but the session
// would also hit session 2.
TEST_F(StoredQueriesInRepository, DeletesLeaveOtherSessionsAlone) {
  for (int s : {1, 2}) {
    AddSession(s, "S" + std::to_string(s));
    AddDatabase(s, 1, "/data/a.mdb", false);
    AddDatabase(s, 2, "/data/b.mdb", true);
    AddTable(s, 10, 1, "T");
    AddColumn(s, 100, 10, "C");
    AddCommand(s, 1, "DROP TABLE T", "TABLE");
    AddErrorLog(s, 0, "DDLGen", "m");
    AddConvert(s, "Text");
  }
  {
    // Has to run before the loop, whose plain tblDatabase delete would leave it nothing to remove.
    // Of the session's two databases it takes one; in the loop it runs again, matches no row and
    // must not fail for that.
    auto q = db().OpenQueryDef("z-delete-tblDatabase-Attached-pSessionID");
    q->SetParameter("PSessionID", 1);
    q->Execute(dao::dbFailOnError);
    EXPECT_EQ(q->RecordsAffected(), 1);
  }
  EXPECT_EQ(Count("SELECT * FROM tblDatabase WHERE idSession = 1"), 1);
  for (const auto& q : ActionQueries()) {
    std::string name(q.Name);
    if (name.rfind("z-delete-", 0) != 0) continue;
    auto qd = db().OpenQueryDef(name);
    qd->SetParameter("psessionid", 1);
    qd->Execute(dao::dbFailOnError);
  }
  for (const char* t : {"tblSession", "tblDatabase", "tblTable", "tblColumn", "tblCommand",
                        "tblErrorLog", "tblConvert"}) {
    EXPECT_EQ(Count(std::string("SELECT * FROM ") + t + " WHERE idSession = 1"), 0) << t;
  }
  // Session 2 must still have everything it was given, including both databases, the attached one
  // among them.
  EXPECT_EQ(Count("SELECT * FROM tblSession WHERE idSession = 2"), 1);
  EXPECT_EQ(Count("SELECT * FROM tblDatabase WHERE idSession = 2"), 2);
  EXPECT_EQ(Count("SELECT * FROM tblTable WHERE idSession = 2"), 1);
  EXPECT_EQ(Count("SELECT * FROM tblColumn WHERE idSession = 2"), 1);
  EXPECT_EQ(Count("SELECT * FROM tblCommand WHERE idSession = 2"), 1);
  EXPECT_EQ(Count("SELECT * FROM tblErrorLog WHERE idSession = 2"), 1);
  EXPECT_EQ(Count("SELECT * FROM tblConvert WHERE idSession = 2"), 1);
}

}  // namespace
}  // namespace dbshift::repository
