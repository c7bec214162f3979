// The evaluator and the PostgreSQL emission read each rule through one
// binding of Is, Between, In, "&" and "^": the texts one takes the other
// takes, and the texts one refuses the other refuses for the same reason.
// Values and reasons are written by hand.
#include <gtest/gtest.h>

#include <strings.h>

#include <map>
#include <optional>
#include <string>

#include "exprconv/Evaluate.h"
#include "exprconv/Parser.h"
#include "exprconv/PgEmit.h"

namespace dbshift {
namespace {

using V = AccessValue;

// A table with Long columns A and B and a text column C.
std::optional<PgColumn> PgColumns(std::string_view name) {
  if (strncasecmp(name.data(), "A", name.size()) == 0 && name.size() == 1) return PgColumn{"a", 4};
  if (strncasecmp(name.data(), "B", name.size()) == 0 && name.size() == 1) return PgColumn{"b", 4};
  if (strncasecmp(name.data(), "C", name.size()) == 0 && name.size() == 1) return PgColumn{"c", 10};
  return std::nullopt;
}

PgConversion AsPgRule(const std::string& rule, const char* column) {
  PgConvertRequest r;
  r.expression = rule;
  r.columnName = column;
  r.columnType = *column ? 4 : 0;
  r.columns = PgColumns;
  return ConvertToPostgres(r);
}

struct BoundCase {
  const char* rule;
  const char* column;  // empty for a table rule
  std::map<std::string, AccessValue> row;
  std::optional<AccessValue> expected;
};

TEST(SharedBinding, BothBackEndsTakeTheRuleAndTheRowIsJudgedAsAccessBindsIt) {
  const BoundCase cases[] = {
      // Is binds to its nearest operand, not to everything before it.
      {"[A] > 0 Or [B] Is Null", "", {{"A", V::Whole(0)}, {"B", V::Whole(1)}}, V::Truth(false)},
      {"[A] > 0 Or [B] Is Null", "", {{"A", V::Whole(0)}, {"B", V::Null()}}, V::Truth(true)},
      {"Not [B] Is Null", "", {{"A", V::Whole(0)}, {"B", V::Whole(1)}}, V::Truth(true)},
      // Is takes its Null before the Or.
      {"Is Null Or > 3", "A", {{"A", V::Null()}}, V::Truth(true)},
      {"Is Null Or > 3", "A", {{"A", V::Whole(2)}}, V::Truth(false)},
      // Between takes only its own And.
      {"[A] Between 1 And 9 And [B] > 0", "", {{"A", V::Whole(5)}, {"B", V::Whole(0)}}, V::Truth(false)},
      {"[A] Between 1 And 9 And [B] > 0", "", {{"A", V::Whole(5)}, {"B", V::Whole(2)}}, V::Truth(true)},
      {"[B] > 0 Or [A] Between 1 And 9", "", {{"A", V::Whole(5)}, {"B", V::Whole(0)}}, V::Truth(true)},
      {"Between 1 And 9", "A", {{"A", V::Whole(10)}}, V::Truth(false)},
      // "&" joins before it compares, and compares before And.
      {"[C] = \"x\" & \"y\"", "", {{"C", V::Text("XY")}}, V::Truth(true)},
      {"\"x\" & [C] = \"xy\" And [A] > 0", "", {{"C", V::Text("y")}, {"A", V::Whole(1)}}, V::Truth(true)},
      {"\"x\" & [C] = \"xy\" And [A] > 0", "", {{"C", V::Text("y")}, {"A", V::Whole(0)}}, V::Truth(false)},
      // In under And keeps the And outside.
      {"[B] > 0 And [A] In (1, 5)", "", {{"A", V::Whole(5)}, {"B", V::Whole(1)}}, V::Truth(true)},
      {"[B] > 0 And [A] In (1, 5)", "", {{"A", V::Whole(4)}, {"B", V::Whole(1)}}, V::Truth(false)},
      // In compares as "=" does: whole before an And or Or that follows it,
      // after the arithmetic before it.
      {"[A] In (1, 5) And [B] > 0", "", {{"A", V::Whole(5)}, {"B", V::Whole(1)}}, V::Truth(true)},
      {"[A] In (1, 5) And [B] > 0", "", {{"A", V::Whole(5)}, {"B", V::Whole(0)}}, V::Truth(false)},
      {"[A] In (1, 5) Or [A] Is Null", "", {{"A", V::Null()}}, V::Truth(true)},
      {"[A] In (1, 5) Or [A] Is Null", "", {{"A", V::Whole(4)}}, V::Truth(false)},
      {"In (1, 5) And <> 3", "A", {{"A", V::Whole(1)}}, V::Truth(true)},
      {"Not [A] In (1, 2) And [B] > 0", "", {{"A", V::Whole(3)}, {"B", V::Whole(1)}}, V::Truth(true)},
      {"Not [A] In (1, 2) And [B] > 0", "", {{"A", V::Whole(2)}, {"B", V::Whole(1)}}, V::Truth(false)},
      {"1 + [A] In (1, 2)", "", {{"A", V::Whole(1)}}, V::Truth(true)},
      {"1 + [A] In (1, 2)", "", {{"A", V::Whole(5)}}, V::Truth(false)},
      // Access raises before it negates.
      {"-2 ^ 2 = [A]", "", {{"A", V::Whole(-4)}}, V::Truth(true)},
      {"-2 ^ 2 = [A]", "", {{"A", V::Whole(4)}}, V::Truth(false)},
  };
  for (const auto& c : cases) {
    const PgConversion pg = AsPgRule(c.rule, c.column);
    EXPECT_TRUE(pg.error.empty()) << c.rule << ": " << pg.error;
    const AccessExpression e = AccessExpression::Read(c.rule, c.column, true);
    ASSERT_TRUE(e.Ok()) << c.rule << ": " << e.Error();
    auto lookup = [&](std::string_view name) -> std::optional<AccessValue> {
      auto it = c.row.find(std::string(name));
      if (it == c.row.end()) return std::nullopt;
      return it->second;
    };
    const AccessEvaluation r = e.Evaluate(lookup, 46371.75);
    EXPECT_EQ(r.value, c.expected) << c.rule << ": " << r.error;
  }
}

TEST(SharedBinding, BothBackEndsRefuseWhatTheTreeDoesNotSayForTheSameReason) {
  struct Refused {
    const char* rule;
    const char* reason;
  };
  const Refused cases[] = {
      {"[A] > 1 Not 3", "does not read as one value"},
      {"[A] Between 1 And 2 Is Null", "Is after between"},
      {"[A] In (1, 2) Is Null", "Is after in"},
      {"[A] Is 3", "Is takes only Null or Not Null"},
      {"[A] In (1, )", "an empty list item"},
      {"Not [C] & \"x\"", "Not before \"&\" needs parentheses"},
      {"Left(\"abc\", 1", "the argument list is not closed"},
  };
  for (const auto& c : cases) {
    const PgConversion pg = AsPgRule(c.rule, "");
    EXPECT_NE(pg.error.find(c.reason), std::string::npos) << c.rule << ": " << pg.error;
    const AccessExpression e = AccessExpression::Read(c.rule, "", true);
    EXPECT_FALSE(e.Ok()) << c.rule;
    EXPECT_NE(e.Error().find(c.reason), std::string::npos) << c.rule << ": " << e.Error();
    EXPECT_EQ(e.ErrorNo(), pg.errorNo) << c.rule;
  }
}

}  // namespace
}  // namespace dbshift
