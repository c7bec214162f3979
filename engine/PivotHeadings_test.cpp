#include "engine/PivotHeadings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dao/access/MemoryAccessDatabase.h"

namespace dbshift {
namespace {

namespace access = dao::access;
using dao::Value;

access::Field F(const std::string& name, int32_t type) {
  access::Field f;
  f.Name = name;
  f.Type = type;
  return f;
}

// Staff (ID Long, Dept Text, Grade Double) and Depts (Code Text, Site Text,
// Floor Long): the department codes differ in letter case between the two,
// as Access's joins do not mind; "é" and "É" are one letter to Access too.
access::MemoryAccessDatabase Sample() {
  access::MemoryAccessDatabase db("/data/x.mdb");
  access::TableDef staff;
  staff.Name = "Staff";
  staff.Fields = {F("ID", 4), F("Dept", 10), F("Grade", 7)};
  db.AddTable(staff);
  db.AddRow("Staff", {Value(1), Value("ab"), Value(1.0)});
  db.AddRow("Staff", {Value(2), Value("CD"), Value(2.0)});
  db.AddRow("Staff", {Value(3), Value("\xC3\xA9t\xC3\xA9"), Value(2.0)});
  db.AddRow("Staff", {Value(4), Value("zz"), Value(3.0)});
  db.AddRow("Staff", {Value(5), Value(), Value(1.0)});
  access::TableDef depts;
  depts.Name = "Depts";
  depts.Fields = {F("Code", 10), F("Site", 10), F("Floor", 4)};
  db.AddTable(depts);
  db.AddRow("Depts", {Value("AB"), Value("north"), Value(1)});
  db.AddRow("Depts", {Value("cd"), Value("South"), Value(2)});
  db.AddRow("Depts", {Value("\xC3\x89T\xC3\x89"), Value("East"), Value(2)});
  db.AddRow("Depts", {Value("qq"), Value("West"), Value(9)});
  access::TableDef teams;
  teams.Name = "Teams";
  teams.Fields = {F("Site", 10), F("Rank", 4)};
  db.AddTable(teams);
  db.AddRow("Teams", {Value("NORTH"), Value(1)});
  db.AddRow("Teams", {Value("south"), Value(2)});
  db.AddRow("Teams", {Value(), Value(4)});
  return db;
}

access::SavedQuery Crosstab(std::vector<access::QueryJoin> joins, const std::string& pivot,
                            const std::string& where = "") {
  access::SavedQuery q;
  q.Name = "x";
  q.Type = static_cast<int32_t>(access::QueryType::Crosstab);
  q.Tables = {{"Staff", "s"}, {"Depts", ""}};
  q.Joins = std::move(joins);
  q.Columns = {{"s.ID", "", "", access::kCrosstabRow}, {"Count(s.ID)", "", "", 0},
               {pivot, "", "", access::kCrosstabPivot}};
  q.GroupBy = {"s.ID"};
  q.Where = where;
  return q;
}

constexpr int32_t kInner = static_cast<int32_t>(access::JoinKind::Inner);
constexpr int32_t kLeft = static_cast<int32_t>(access::JoinKind::Left);
constexpr int32_t kRight = static_cast<int32_t>(access::JoinKind::Right);

// Each expected list is worked out by hand from the rows above.
TEST(PivotHeadings, JoinsMatchAsAccessComparesAndKeepTheirOuterRows) {
  const access::QueryJoin onDept{"s", "Depts", kInner, "s.Dept = Depts.Code"};
  struct Case {
    access::SavedQuery q;
    std::vector<std::string> headings;
    std::string refused;
  } cases[] = {
      // Codes equal without regard to case, Latin-1 letters too: three staff
      // match; the sites in Access's order, "north" among the capitals.
      {Crosstab({onDept}, "Depts.Site"), {"\"East\"", "\"north\"", "\"South\""}, ""},
      // The same join saved the other way round.
      {Crosstab({{"Depts", "s", kInner, "Depts.Code = s.Dept"}}, "[Site]"), {"\"East\"", "\"north\"", "\"South\""}, ""},
      // A left join keeps zz and the Null department without a site.
      {Crosstab({{"s", "Depts", kLeft, "s.Dept = Depts.Code"}}, "Depts.Site"), {}, "holds Nulls"},
      {Crosstab({{"s", "Depts", kLeft, "s.Dept = Depts.Code"}}, "Depts.Floor", "Depts.Site Is Not Null"),
       {"1", "2"}, ""},
      // A right join keeps qq, whose floor 9 heads a column.
      {Crosstab({{"s", "Depts", kRight, "s.Dept = Depts.Code"}}, "Depts.Floor"), {"1", "2", "9"}, ""},
      // Right, saved from the other side: the staff are kept.
      {Crosstab({{"Depts", "s", kRight, "s.Dept = Depts.Code"}}, "s.ID"), {"1", "2", "3", "4", "5"}, ""},
      // A number against a Double: Grade 2.0 is floor 2.
      {Crosstab({{"s", "Depts", kInner, "s.Grade = Depts.Floor"}}, "s.ID"), {"1", "2", "3", "5"}, ""},
      // A join on two column pairs, saved as two rows.
      {Crosstab({onDept, {"s", "Depts", kInner, "s.Grade = Depts.Floor"}}, "s.ID"), {"1", "2", "3"}, ""},
      // A condition of another form than column = column.
      {Crosstab({{"s", "Depts", kInner, "s.Grade < Depts.Floor"}}, "Depts.Floor"), {"2", "9"}, ""},
      // No join: the cross product, narrowed by the WHERE.
      {Crosstab({}, "Depts.Floor + s.ID", "s.Dept = Depts.Code Or Depts.Code = \"qq\" And s.ID = 1"),
       {"2", "4", "5", "10"}, ""},
      // A bare name two tables could hold, none here: the column alone names it.
      {Crosstab({onDept}, "Floor * 10 - [ID]"), {"9", "17", "18"}, ""},
      {Crosstab({onDept}, "Depts.Site & \"-\" & s.Dept"), {"\"East-\xC3\xA9t\xC3\xA9\"", "\"north-ab\"", "\"South-CD\""}, ""},
      {Crosstab({{"s", "Nowhere", kInner, "s.Dept = Nowhere.Code"}}, "s.ID"), {}, "Nowhere"},
      {Crosstab({onDept}, "s.Grade / 4"), {}, "fraction"},
      // A name no table holds.
      {Crosstab({onDept}, "[Nothing]"), {}, "names Nothing, which is no column"},
  };
  for (auto& c : cases) {
    auto db = Sample();
    ReadPivotHeadings(db, c.q);
    const std::string what = c.q.Columns[2].Expression + " / " + (c.q.Joins.empty() ? "" : c.q.Joins[0].Condition);
    EXPECT_EQ(c.q.PivotHeadings, c.headings) << what << ": " << c.q.PivotHeadingsNot;
    if (c.refused.empty()) {
      EXPECT_EQ(c.q.PivotHeadingsNot, "") << what;
    } else {
      EXPECT_NE(c.q.PivotHeadingsNot.find(c.refused), std::string::npos) << what << ": " << c.q.PivotHeadingsNot;
    }
  }
}

// Plain text on both sides: sites equal without regard to case, a Null
// matching nothing.
TEST(PivotHeadings, TextJoinsOfPlainLettersMatchWithoutCase) {
  auto db = Sample();
  access::SavedQuery q = Crosstab({{"Depts", "Teams", kInner, "Depts.Site = Teams.Site"}}, "Teams.Rank");
  q.Tables = {{"Depts", ""}, {"Teams", ""}};
  q.Columns[0].Expression = q.GroupBy[0] = "Depts.Code";
  q.Columns[1].Expression = "Count(Depts.Code)";
  ReadPivotHeadings(db, q);
  EXPECT_EQ(q.PivotHeadingsNot, "");
  EXPECT_EQ(q.PivotHeadings, (std::vector<std::string>{"1", "2"}));
  // Kept from the other side, the team without a site heads a column too.
  q.Joins[0].Kind = kRight;
  ReadPivotHeadings(db, q);
  EXPECT_EQ(q.PivotHeadings, (std::vector<std::string>{"1", "2", "4"})) << q.PivotHeadingsNot;

  // A second join whose new table is on its left: Teams LEFT JOIN the
  // staff and departments keeps every team; RIGHT keeps every department
  // the staff reached, East without a team.
  const std::vector<std::pair<int32_t, std::pair<std::string, std::vector<std::string>>>> sides = {
      {kLeft, {"Teams.Rank", {"1", "2", "4"}}},
      {kRight, {"s.ID", {"1", "2", "3"}}},
  };
  for (const auto& [kind, want] : sides) {
    access::SavedQuery three = Crosstab({{"s", "Depts", kInner, "s.Dept = Depts.Code"},
                                         {"Teams", "Depts", kind, "Teams.Site = Depts.Site"}},
                                        want.first);
    three.Tables = {{"Staff", "s"}, {"Depts", ""}, {"Teams", ""}};
    ReadPivotHeadings(db, three);
    EXPECT_EQ(three.PivotHeadings, want.second) << kind << ": " << three.PivotHeadingsNot;
  }
}

// A query of another type, or a crosstab with its own list, is left as it was.
TEST(PivotHeadings, OnlyCrosstabsWithoutAListAreRead) {
  auto db = Sample();
  access::SavedQuery listed = Crosstab({}, "Depts.Floor In (1, 2)");
  listed.PivotHeadings = {"7"};
  ReadPivotHeadings(db, listed);
  EXPECT_EQ(listed.PivotHeadings, std::vector<std::string>{"7"});
  access::SavedQuery select = Crosstab({}, "Depts.Floor");
  select.Type = static_cast<int32_t>(access::QueryType::Select);
  ReadPivotHeadings(db, select);
  EXPECT_TRUE(select.PivotHeadings.empty());
  EXPECT_EQ(select.PivotHeadingsNot, "");
}

}  // namespace
}  // namespace dbshift
