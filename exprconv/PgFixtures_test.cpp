// The defaults and rules of the real Access files in PostgreSQL: each
// converts exactly or is refused by name, and Northwind's Order Details
// rules and defaults act on the server as they act in Access.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "exprconv/FixtureExpressions.h"
#include "exprconv/PgEmit.h"
#include "diagnostics/tests/PgCluster.h"

namespace dbshift {
namespace {

using testing::Found;
using testing::Prepare;
using testing::ReadExpressions;

// The quotes keep the name's case and blanks. The server folds a bare name to lower case, while
// the converted rules refer to columns as "Discount" and the like.
std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Runs one expression through the same steps in both tests. The prepared text sits in a named
// local until the conversion returns, so a request that merely refers to it stays valid.
PgConversion ConvertFound(const Found& f) {
  const std::string text = Prepare(f.text, f.isDefault);
  PgConvertRequest r;
  r.expression = text;
  r.isDefault = f.isDefault;
  r.columnName = f.column;
  r.columnType = f.type;
  return ConvertToPostgres(r);
}

// Looks up each expression found in one of two tables of expected results and compares text and
// error. An expression absent from its table is a failure too, so a new fixture cannot slip in
// unchecked.
TEST(AccessFixturesPg, EveryDefaultAndRuleConvertsOrIsRefusedByName) {
  const std::filesystem::path dir = DBSHIFT_FIXTURES_DIR;
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no Access fixtures at " << dir;
  using Key = std::tuple<bool, int16_t, std::string>;
  // (mode, column type, Access text) -> (PostgreSQL text, error)
  const std::map<Key, std::pair<std::string, std::string>> defaults = {
      {{true, 2, "0"}, {"0", ""}},
      {{true, 3, "0"}, {"0", ""}},
      {{true, 4, "0"}, {"0", ""}},
      {{true, 5, "0"}, {"0", ""}},
      {{true, 6, "0"}, {"0", ""}},
      {{true, 7, "0"}, {"0", ""}},
      {{true, 16, "0"}, {"0", ""}},  // Decimal
      {{true, 3, "1"}, {"1", ""}},
      {{true, 1, "No"}, {"false", ""}},
      {{true, 1, "0"}, {"false", ""}},
      {{true, 1, "True"}, {"true", ""}},
      {{true, 16, "0"}, {"0", ""}},
      // A new random GUID per row, as Access makes one.
      {{true, 15, "GenGUID()"}, {"gen_random_uuid()", ""}},
  };
  // Keyed by the place a rule was found, "file:table.column". The size of this map is also the
  // number of rules the run must meet.
  const std::map<std::string, std::string> rules = {
      {"northwind.mdb:Employees.BirthDate", "\"BirthDate\" < CURRENT_DATE::timestamp"},
      {"northwind.mdb:Order Details.UnitPrice", "\"UnitPrice\" >= 0"},
      {"northwind.mdb:Order Details.Quantity", "\"Quantity\" > 0"},
      {"northwind.mdb:Order Details.Discount", "\"Discount\" BETWEEN 0 AND 1"},
      {"northwind.mdb:Products.UnitPrice", "\"UnitPrice\" >= 0"},
      {"northwind.mdb:Products.UnitsInStock", "\"UnitsInStock\" >= 0"},
      {"northwind.mdb:Products.UnitsOnOrder", "\"UnitsOnOrder\" >= 0"},
      {"northwind.mdb:Products.ReorderLevel", "\"ReorderLevel\" >= 0"},
      // The book's copy of Northwind and its front end keep the same rules.
      {"northwindProblems.mdb:Employees.BirthDate", "\"BirthDate\" < CURRENT_DATE::timestamp"},
      {"northwindProblems.mdb:Order Details.UnitPrice", "\"UnitPrice\" >= 0"},
      {"northwindProblems.mdb:Order Details.Quantity", "\"Quantity\" > 0"},
      {"northwindProblems.mdb:Order Details.Discount", "\"Discount\" BETWEEN 0 AND 1"},
      {"northwindProblems.mdb:Products.UnitPrice", "\"UnitPrice\" >= 0"},
      {"northwindProblems.mdb:Products.UnitsInStock", "\"UnitsInStock\" >= 0"},
      {"northwindProblems.mdb:Products.UnitsOnOrder", "\"UnitsOnOrder\" >= 0"},
      {"northwindProblems.mdb:Products.ReorderLevel", "\"ReorderLevel\" >= 0"},
      {"sampleFrontEnd.mdb:Employees.BirthDate", "\"BirthDate\" < CURRENT_DATE::timestamp"},
  };
  // rulesSeen counts rules that have an entry in the map, while seen counts each expression read,
  // default or rule.
  int rulesSeen = 0, seen = 0;
  // The directory is listed in no particular order, so nothing below depends on which file comes
  // first.
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    const auto ext = file.path().extension();
    if (ext != ".mdb" && ext != ".accdb") continue;
    for (const Found& f : ReadExpressions(file.path())) {
      const PgConversion p = ConvertFound(f);
      ++seen;
      if (!f.isDefault) {
        auto it = rules.find(f.where);
        // The failure is recorded without ending the test, so one run lists every missing entry
        // together with the text or error to judge it by.
        if (it == rules.end()) {
          ADD_FAILURE() << "unchecked rule " << f.where << ": " << f.text << " -> " << p.text << p.error;
          continue;
        }
        EXPECT_EQ(p.text, it->second) << f.where;
        EXPECT_EQ(p.error, "") << f.where;
        ++rulesSeen;
        continue;
      }
      // The key uses the same Prepare call as ConvertFound, so the lookup sees the very text that
      // was converted.
      auto it = defaults.find({true, f.type, Prepare(f.text, true)});
      if (it == defaults.end()) {
        ADD_FAILURE() << "unchecked default " << f.where << " (type " << f.type << "): " << f.text << " -> "
                      << p.text << p.error;
        continue;
      }
      EXPECT_EQ(p.text, it->second.first) << f.where;
      EXPECT_EQ(p.error, it->second.second) << f.where;
    }
  }
  // With 17 entries in the map, a database missing from the directory makes the count fall short,
  // and a rule reported twice makes it too high.
  EXPECT_EQ(rulesSeen, static_cast<int>(rules.size()));
  // Guards against a reader that finds next to nothing, since the loop would then pass without
  // comparing defaults.
  EXPECT_GT(seen, 40);
}

// Turns the converted texts into a real table, inserts rows that keep or break the rules, and
// judges by which rows are there afterwards.
TEST(AccessFixturesPg, NorthwindOrderDetailsRulesAndDefaultsActOnTheServer) {
  const std::filesystem::path file = std::filesystem::path(DBSHIFT_FIXTURES_DIR) / "northwind.mdb";
  if (!std::filesystem::is_regular_file(file)) GTEST_SKIP() << "no " << file;
  const auto pg = testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << testing::kNoPgCluster;

  // The table with exactly the columns that carry a default or a rule.
  const std::map<int16_t, std::string> types = {{3, "smallint"}, {4, "integer"}, {5, "numeric(19,4)"},
                                                {6, "real"}, {7, "double precision"}};
  // Inserts below name their columns, so the order of the map does not matter to them.
  std::map<std::string, std::string> columns;  // name -> definition
  for (const Found& f : ReadExpressions(file)) {
    if (f.where.rfind("northwind.mdb:Order Details.", 0) != 0) continue;
    const PgConversion p = ConvertFound(f);
    // Stops here because a refused conversion has no usable text to put into the table definition.
    ASSERT_EQ(p.error, "") << f.where;
    // A column can turn up twice, once for its default and once for its rule. The first visit
    // writes name and type, later ones append, giving for Quantity a DEFAULT 1 and a CHECK
    // ("Quantity" > 0) in whichever order they are found.
    std::string& def = columns[f.column];
    if (def.empty()) def = Quoted(f.column) + " " + types.at(f.type);
    def += f.isDefault ? " DEFAULT " + p.text : " CHECK (" + p.text + ")";
  }
  // Without these columns the inserts would fail for an unknown name, and the rows expected to be
  // missing would prove nothing.
  ASSERT_TRUE(columns.count("Discount") && columns.count("Quantity") && columns.count("UnitPrice"));
  std::string create = "DROP TABLE IF EXISTS od;\nCREATE TABLE od (id integer";
  for (const auto& [name, def] : columns) create += ", " + def;
  create += ");\n";

  // Each insert is a statement of its own with its own id, and the script has to run on past an
  // error: rows 2, 4 and 5 are meant to fail, and the rows after them must still arrive.
  const std::string script = create +
                             "INSERT INTO od (id) VALUES (1);\n"
                             "INSERT INTO od (id, \"Discount\") VALUES (2, 1.5);\n"
                             "INSERT INTO od (id, \"Discount\") VALUES (3, 0.5);\n"
                             "INSERT INTO od (id, \"Quantity\") VALUES (4, 0);\n"
                             "INSERT INTO od (id, \"UnitPrice\") VALUES (5, -0.01);\n"
                             "INSERT INTO od (id, \"Discount\", \"Quantity\") VALUES (6, NULL, NULL);\n"
                             "SELECT id || '|' || coalesce(\"Discount\"::text, '-') || ' ' || "
                             "coalesce(\"Quantity\"::text, '-') || ' ' || coalesce(\"UnitPrice\"::text, '-') "
                             "FROM od ORDER BY id;\n"
                             "DROP TABLE od;\n";
  std::string out, err;
  pg->Script(script, out, err);
  // Rows are looked up by the id before the "|"; the value is the rest, in the order Discount,
  // Quantity, UnitPrice.
  const auto rows = testing::PsqlRows(out);
  // Access's defaults: Discount 0, Quantity 1, UnitPrice 0.
  ASSERT_TRUE(rows.count("1")) << create << err;
  // UnitPrice shows four places because its column is numeric(19,4).
  EXPECT_EQ(rows.at("1"), "0 1 0.0000");
  EXPECT_FALSE(rows.count("2")) << "Discount 1.5 passed the rule";
  ASSERT_TRUE(rows.count("3")) << err;
  EXPECT_EQ(rows.at("3"), "0.5 1 0.0000");
  EXPECT_FALSE(rows.count("4")) << "Quantity 0 passed the rule";
  EXPECT_FALSE(rows.count("5")) << "a negative UnitPrice passed the rule";
  // Null passes a rule, as in Access.
  EXPECT_TRUE(rows.count("6")) << err;
  // A row can be missing for other reasons, so the error output must also name a check constraint.
  EXPECT_NE(err.find("check constraint"), std::string::npos) << err;
}

}  // namespace
}  // namespace dbshift
