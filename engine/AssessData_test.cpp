// The data checks of the assessment on small in-memory databases, each
// value placed to show one fault: a key matching its parent only without
// regard to case, a NUL in text, a number its server type cannot hold or
// rounds, a date past the server's range, a row older than its rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "engine/Assess.h"
#include "engine/GenTestSupport.h"
#include "platform/dao/access/MemoryAccessDatabase.h"

namespace dbshift {
namespace {

namespace ax = dao::access;
using ddlgen::testing_support::GenTest;

ax::Field F(const char* name, int32_t type, int32_t size = 0) {
  ax::Field f;
  f.Name = name;
  f.Type = type;
  f.Size = size ? size : type == ax::dbText ? 40 : 8;
  return f;
}

ax::Index Primary(const char* column) { return {"PrimaryKey", true, false, true, false, true, {{column}}}; }

class AssessDataTest : public GenTest {
 protected:
  // `db` assessed for `target` in a session of its own.
  Assessment Assess(const ax::MemoryAccessDatabase& db, ServerTarget target) {
    std::ofstream(db.Name()) << std::string(100000, 'x');
    workspace_ = std::make_unique<ax::MemoryWorkspace>();
    workspace_->Add(db);
    auto s = ds_.NewSession();
    s->SetAccessWorkspace(*workspace_);
    const std::string name = "D" + std::to_string(++sessions_);
    s->CreateSession(name, target);
    s->OpenSession(name);
    s->AddApplicationDatabase(db.Name());
    s->Scan();
    s->GenerateDDLScripts();
    return AssessSession(*ds_.Database(), s->SessionID(), target, *workspace_);
  }
  std::string P(const char* name) const { return dir_ + "/" + name; }

  // "kind table|column|key|rows" of the data findings.
  static std::vector<std::string> Data(const Assessment& a) {
    std::vector<std::string> out;
    for (const auto& f : a.files)
      for (const auto& x : f.findings)
        if (std::string(FindingGroup(x.kind)) == "data")
          out.push_back(std::string(FindingKindName(x.kind)) + " " + x.table + "|" + x.column + "|" + x.key + "|" +
                        std::to_string(x.rows));
    return out;
  }

  std::unique_ptr<ax::MemoryWorkspace> workspace_;
  int sessions_ = 0;
};

// Customers keyed by a text code, orders pointing at them.
ax::MemoryAccessDatabase Shop(const std::string& path, std::vector<std::pair<int64_t, std::string>> orders) {
  ax::MemoryAccessDatabase db(path);
  ax::TableDef customers;
  customers.Name = "Customers";
  customers.Fields = {F("Code", ax::dbText, 5), F("Name", ax::dbText)};
  customers.Indexes = {Primary("Code")};
  ax::TableDef o;
  o.Name = "Orders";
  o.Fields = {F("OrderID", ax::dbLong, 4), F("Code", ax::dbText, 5)};
  o.Indexes = {Primary("OrderID")};
  db.AddTable(customers);
  db.AddTable(o);
  db.AddRow("Customers", {"AB1", "Anna"});
  db.AddRow("Customers", {"CD2", "Carl"});
  for (auto& [id, code] : orders) db.AddRow("Orders", {id, code.empty() ? dao::Value() : dao::Value(code)});
  ax::Relation r;
  r.Name = "CustomersOrders";
  r.Table = "Customers";
  r.ForeignTable = "Orders";
  ax::Field rf;
  rf.Name = "Code";
  rf.ForeignName = "Code";
  r.Fields = {rf};
  db.AddRelation(r);
  return db;
}

// A front end's links are named before the migration: each link to another
// source, and each Access back end that is not there, with what to do; its
// local table still moves.
TEST_F(AssessDataTest, FrontEndLinksLeftOutAreNamedBeforeTheMigration) {
  ax::MemoryAccessDatabase db(P("front.mdb"));
  ax::TableDef notes;
  notes.Name = "Notes";
  notes.Fields = {F("ID", ax::dbLong, 4)};
  notes.Indexes = {Primary("ID")};
  db.AddTable(notes);
  db.AddRow("Notes", {int64_t{1}});
  auto link = [&](const char* name, const std::string& connect, const char* source) {
    ax::TableDef t;
    t.Name = name;
    t.Attributes = ax::dbAttachedTable;
    t.Connect = connect;
    t.SourceTableName = source;
    t.RecordCount = -1;
    db.AddTable(t);
  };
  link("Orders", ";DATABASE=C:\\gone\\be.mdb", "Orders");
  link("Sheet", "Excel 8.0;HDR=YES;IMEX=2;DATABASE=C:\\gone\\Customers.xls", "Customers$");
  link("Customers", ";DATABASE=C:\\gone\\be.mdb", "Customers");
  const Assessment a = Assess(db, ServerTarget::PostgreSQL);
  ASSERT_EQ(a.files.size(), 1u);
  EXPECT_EQ(a.files[0].tables, 1);
  EXPECT_EQ(a.files[0].rows, 1);
  std::vector<std::string> found;
  for (const auto& x : a.files[0].findings) found.push_back(std::string(FindingKindName(x.kind)) + " " + x.table);
  EXPECT_THAT(found, ::testing::UnorderedElementsAre("link-left-out Sheet", "back-end-missing "));
  for (const auto& x : a.files[0].findings) {
    EXPECT_EQ(x.database, P("front.mdb"));
    EXPECT_EQ(x.happens.find("To do:"), std::string::npos) << x.happens;
    if (x.kind == FindingKind::LinkLeftOut) {
      EXPECT_THAT(x.happens, ::testing::HasSubstr("it links to an Excel workbook, not to an Access database (path "
                                                  "'C:\\gone\\Customers.xls'"));
      EXPECT_THAT(x.todo, ::testing::HasSubstr("import the table into Access"));
      EXPECT_FALSE(NeedsAHand(x.kind));
    } else {
      EXPECT_THAT(x.happens, ::testing::HasSubstr("The Access back end 'C:\\gone\\be.mdb' of the linked tables "
                                                  "'Orders', 'Customers' of '" + P("front.mdb") +
                                                  "' is not on this machine"));
      EXPECT_THAT(x.todo, ::testing::HasSubstr("'dbshift session add-database'"));
      EXPECT_THAT(x.todo, ::testing::HasSubstr("beside the front end"));
      EXPECT_TRUE(NeedsAHand(x.kind));
      EXPECT_EQ(std::string(FindingGroup(x.kind)), "structure");
    }
  }
}

TEST_F(AssessDataTest, ForeignKeyValuesMatchingOnlyWithoutRegardToCase) {
  struct {
    std::vector<std::pair<int64_t, std::string>> orders;
    std::vector<std::string> expected;
  } cases[] = {
      {{{1, "AB1"}, {2, "CD2"}, {3, ""}}, {}},
      // The first row in read order is the key; every such row is counted.
      {{{1, "AB1"}, {2, "ab1"}, {3, "Cd2"}}, {"foreign-key-case Orders|Code|OrderID=2|2"}},
      // No parent at all is no question of case, but a row the relationship does not hold.
      {{{1, "ZZ9"}}, {"orphan-rows Orders|Code|OrderID=1|1"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = P(("shop" + std::to_string(++n) + ".mdb").c_str());
    EXPECT_EQ(Data(Assess(Shop(path, c.orders), ServerTarget::PostgreSQL)), c.expected) << n;
  }
}

// Text equal but for case groups as one in Access and as two on PostgreSQL
// (unless the session compares without case): said per column, with the
// first such row; the Xandor assessment says nothing of it.
TEST_F(AssessDataTest, TextEqualButForCaseIsNamedForPostgres) {
  struct {
    std::vector<std::pair<int64_t, dao::Value>> cities;
    ServerTarget target;
    std::vector<std::string> expected;
    std::string example;
  } cases[] = {
      {{{1, "London"}, {2, "Paris"}, {3, "london"}, {4, "LONDON"}, {5, dao::Value()}, {6, "London"}},
       ServerTarget::PostgreSQL,
       {"text-case-twins People|City|ID=3|2"},
       "'london' beside 'London'"},
      {{{1, "London"}, {2, "London"}, {3, "Paris"}}, ServerTarget::PostgreSQL, {}, ""},
      {{{1, "London"}, {2, "london"}}, ServerTarget::Xandor, {}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(++n);
    ax::MemoryAccessDatabase db(P(("people" + std::to_string(n) + ".mdb").c_str()));
    ax::TableDef t;
    t.Name = "People";
    t.Fields = {F("ID", ax::dbLong, 4), F("City", ax::dbText, 20)};
    t.Indexes = {Primary("ID")};
    db.AddTable(t);
    for (const auto& [id, city] : c.cities) db.AddRow("People", {id, city});
    const Assessment a = Assess(db, c.target);
    EXPECT_EQ(Data(a), c.expected);
    for (const auto& x : a.files[0].findings)
      if (x.kind == FindingKind::TextCaseTwins) {
        EXPECT_THAT(x.happens, ::testing::HasSubstr(c.example));
        EXPECT_THAT(x.todo, ::testing::HasSubstr("--text-case-insensitive"));
        EXPECT_FALSE(NeedsAHand(x.kind));
      }
  }
}

// Employees and the orders they took, related by a number.
ax::MemoryAccessDatabase Staff(const std::string& path, const std::vector<std::pair<int64_t, dao::Value>>& orders,
                               bool enforced = true) {
  ax::MemoryAccessDatabase db(path);
  ax::TableDef e;
  e.Name = "Employees";
  ax::Field title = F("Title", ax::dbText);
  title.Required = true;
  e.Fields = {F("EmployeeID", ax::dbLong, 4), F("LastName", ax::dbText), title};
  e.Indexes = {Primary("EmployeeID")};
  ax::TableDef o;
  o.Name = "Orders";
  o.Fields = {F("OrderID", ax::dbLong, 4), F("EmployeeID", ax::dbLong, 4)};
  o.Indexes = {Primary("OrderID")};
  db.AddTable(e);
  db.AddTable(o);
  db.AddRow("Employees", {int64_t{1}, "Davolio", "Sales Representative"});
  db.AddRow("Employees", {int64_t{2}, "Fuller", "Vice President"});
  for (const auto& [id, employee] : orders) db.AddRow("Orders", {id, employee});
  ax::Relation r;
  r.Name = "EmployeesOrders";
  r.Table = "Employees";
  r.ForeignTable = "Orders";
  if (!enforced) r.Attributes = ax::dbRelationDontEnforce;
  ax::Field rf;
  rf.Name = "EmployeeID";
  rf.ForeignName = "EmployeeID";
  r.Fields = {rf};
  db.AddRelation(r);
  return db;
}

// Values of an enforced relationship that no parent row holds are named,
// as Access compares them: Null is no value to check, an unenforced
// relationship is not checked.
TEST_F(AssessDataTest, RowsWhoseParentIsMissing) {
  const dao::Value none;
  struct {
    std::vector<std::pair<int64_t, dao::Value>> orders;
    bool enforced;
    std::vector<std::string> expected;
  } cases[] = {
      {{{10, int64_t{1}}, {11, int64_t{2}}, {12, none}}, true, {}},
      {{{10, int64_t{1}}, {11, int64_t{99}}, {12, int64_t{2}}, {13, int64_t{99}}, {14, int64_t{7}}},
       true,
       {"orphan-rows Orders|EmployeeID|OrderID=11|3"}},
      {{{10, int64_t{99}}}, false, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = P(("staff" + std::to_string(++n) + ".mdb").c_str());
    const Assessment a = Assess(Staff(path, c.orders, c.enforced), ServerTarget::PostgreSQL);
    EXPECT_EQ(Data(a), c.expected) << n;
    for (const auto& f : a.files[0].findings) {
      if (f.kind != FindingKind::OrphanRows) continue;
      // Each missing value by its first row, and what the migration does.
      EXPECT_NE(f.happens.find("'99', '7'; OrderID=11; OrderID=14)"), std::string::npos) << f.happens;
      EXPECT_NE(f.happens.find("NOT VALID"), std::string::npos) << f.happens;
    }
  }
}

// Rows older than their column's Required rule: PostgreSQL keeps them (the
// column checked for new rows only), Xandor refuses them; the first few are
// named, then counted.
TEST_F(AssessDataTest, RowsWithoutARequiredValue) {
  ax::MemoryAccessDatabase db(P("titles.mdb"));
  ax::TableDef t;
  t.Name = "People";
  ax::Field title = F("Title", ax::dbText);
  title.Required = true;
  t.Fields = {F("Id", ax::dbLong, 4), title, F("Note", ax::dbText)};
  t.Indexes = {Primary("Id")};
  db.AddTable(t);
  // Seven without a title, one with an empty one (a value, as Access sees it).
  for (int64_t id = 1; id <= 9; ++id)
    db.AddRow("People", {id, id == 1 ? dao::Value("Dr.") : id == 5 ? dao::Value("") : dao::Value(), dao::Value()});
  const Assessment pg = Assess(db, ServerTarget::PostgreSQL);
  EXPECT_THAT(Data(pg), ::testing::ElementsAre("required-kept People|Title|Id=2|7"));
  EXPECT_NE(pg.files[0].findings.back().happens.find("(Id=2; Id=3; Id=4; Id=6; Id=7 and 2 more)"), std::string::npos)
      << pg.files[0].findings.back().happens;
  EXPECT_FALSE(NeedsAHand(FindingKind::RequiredKept));
  const Assessment xandor = Assess(db, ServerTarget::Xandor);
  EXPECT_THAT(Data(xandor), ::testing::ElementsAre("required-refused People|Title|Id=2|7"));
  EXPECT_TRUE(NeedsAHand(FindingKind::RequiredRefused));
}

TEST_F(AssessDataTest, TextWithNulIsUnstorableForPostgresqlOnly) {
  ax::MemoryAccessDatabase db(P("notes.mdb"));
  ax::TableDef t;
  t.Name = "Notes";
  t.Fields = {F("Id", ax::dbLong, 4), F("Body", ax::dbMemo), F("Title", ax::dbText)};
  t.Indexes = {Primary("Id")};
  db.AddTable(t);
  db.AddRow("Notes", {int64_t{1}, "plain", "one"});
  db.AddRow("Notes", {int64_t{2}, std::string("be\0fore", 7), "two"});
  db.AddRow("Notes", {int64_t{3}, std::string("\0", 1), std::string("x\0", 2)});
  EXPECT_THAT(Data(Assess(db, ServerTarget::PostgreSQL)),
              ::testing::ElementsAre("unstorable-text Notes|Body|Id=2|2", "unstorable-text Notes|Title|Id=3|1"));
  EXPECT_THAT(Data(Assess(db, ServerTarget::Xandor)), ::testing::IsEmpty());
}

TEST_F(AssessDataTest, NumbersAndDatesAgainstTheXandorTypes) {
  // Xandor maps Currency to NUMBER(15,2) and Double to NUMBER(38,2), and its DATE ends with 9999.
  ax::MemoryAccessDatabase db(P("ledger.mdb"));
  ax::TableDef t;
  t.Name = "Ledger";
  t.Fields = {F("Id", ax::dbLong, 4), F("Amount", ax::dbCurrency), F("Rate", ax::dbDouble), F("Booked", ax::dbDate)};
  t.Indexes = {Primary("Id")};
  db.AddTable(t);
  db.AddRow("Ledger", {int64_t{1}, 10.5, 2.25, dao::Date{45000.0}});
  db.AddRow("Ledger", {int64_t{2}, 12.3456, 0.5, dao::Date{2958465.0}});       // 9999-12-31 still fits
  db.AddRow("Ledger", {int64_t{3}, 99999999999999.0, 1e37, dao::Date{2958466.0}});  // 14 and 38 digits; 10000-01-01
  db.AddRow("Ledger", {int64_t{4}, 9999999999999.999, 0.125, dao::Value()});  // rounds up to 14 digits
  EXPECT_THAT(Data(Assess(db, ServerTarget::Xandor)),
              ::testing::UnorderedElementsAre("number-rounded Ledger|Amount|Id=2|2", "number-out-of-range Ledger|Amount|Id=3|2",
                                              "number-out-of-range Ledger|Rate|Id=3|1", "number-rounded Ledger|Rate|Id=4|1",
                                              "date-out-of-range Ledger|Booked|Id=3|1"));
  // PostgreSQL's numeric(19,4), double precision and timestamp hold them all.
  EXPECT_THAT(Data(Assess(db, ServerTarget::PostgreSQL)), ::testing::IsEmpty());
}

TEST_F(AssessDataTest, RowsOlderThanTheirRulesAndRulesLeftOut) {
  ax::MemoryAccessDatabase db(P("stock.mdb"));
  ax::TableDef t;
  t.Name = "Stock";
  ax::Field qty = F("Qty", ax::dbInteger, 2);
  qty.ValidationRule = ">=0";
  ax::Field code = F("Code", ax::dbText);
  code.ValidationRule = "Format([Code],\"@@\")<>\"\"";  // no exact server form: left out, not judged
  t.Fields = {F("Id", ax::dbLong, 4), qty, code, F("Low", ax::dbInteger, 2), F("High", ax::dbInteger, 2)};
  t.ValidationRule = "[Low]<=[High]";
  t.Indexes = {Primary("Id")};
  db.AddTable(t);
  db.AddRow("Stock", {int64_t{1}, int64_t{5}, "a", int64_t{1}, int64_t{2}});
  db.AddRow("Stock", {int64_t{2}, int64_t{-1}, "", int64_t{3}, int64_t{2}});
  db.AddRow("Stock", {int64_t{3}, dao::Value(), "b", dao::Value(), int64_t{2}});
  for (ServerTarget target : {ServerTarget::PostgreSQL, ServerTarget::Xandor}) {
    Assessment a = Assess(db, target);
    EXPECT_THAT(Data(a), ::testing::UnorderedElementsAre("rule-broken Stock|Qty|Id=2|1", "rule-broken Stock||Id=2|1"));
    std::vector<std::string> leftOut;
    for (const auto& x : a.files[0].findings)
      if (x.kind == FindingKind::ExpressionNotConverted) leftOut.push_back(x.table + "|" + x.column);
    EXPECT_THAT(leftOut, ::testing::ElementsAre("Stock|Code"));
  }
}

}  // namespace
}  // namespace dbshift
