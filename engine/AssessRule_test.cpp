// Access validation rules judged over one row, against what Access decides.
#include <gtest/gtest.h>

#include <strings.h>

#include <map>

#include "engine/AssessRule.h"

namespace dbshift {
namespace {

// 2026-12-15 12:00 as Access counts days.
const dao::Date kNow{46371.5};

struct Case {
  const char* rule;
  const char* column;  // empty for a table rule
  std::map<std::string, dao::Value> row;
  std::optional<bool> expected;  // nothing: passes as Null does
};

class RuleCase : public ::testing::TestWithParam<Case> {};

TEST_P(RuleCase, JudgesTheRowAsAccessDoes) {
  const Case& c = GetParam();
  auto rule = AccessRule::Compile(c.rule, c.column);
  ASSERT_TRUE(rule.has_value()) << c.rule;
  auto lookup = [&](std::string_view name) -> std::optional<dao::Value> {
    for (const auto& [k, v] : c.row)
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    return std::nullopt;
  };
  EXPECT_EQ(rule->Evaluate(lookup, kNow), c.expected) << c.rule;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleCase,
    ::testing::Values(
        Case{">=0", "UnitPrice", {{"UnitPrice", 0.0}}, true},
        Case{">=0", "UnitPrice", {{"UnitPrice", -0.01}}, false},
        Case{">0", "Quantity", {{"Quantity", int64_t{0}}}, false},
        Case{">0", "Quantity", {{"Quantity", dao::Value()}}, std::nullopt},
        Case{"Between 0 And 1", "Discount", {{"Discount", 1.0}}, true},
        Case{"Between 0 And 1", "Discount", {{"Discount", 1.25}}, false},
        Case{"Not Between 0 And 1", "Discount", {{"Discount", 1.25}}, true},
        Case{"<Date()", "BirthDate", {{"BirthDate", dao::Date{46371.0}}}, false},  // today is not before today
        Case{"<Date()", "BirthDate", {{"BirthDate", dao::Date{46370.99}}}, true},
        Case{"<Now()", "BirthDate", {{"BirthDate", dao::Date{46371.25}}}, true},
        Case{">#1/1/1900# And <#12/31/2099#", "D", {{"D", dao::Date{1.0}}}, false},  // 1899-12-31
        Case{">=#2000-01-01#", "D", {{"D", dao::Date{36526.0}}}, true},             // 2000-01-01
        // Text compares without regard to letter case.
        Case{"=\"abc\"", "T", {{"T", "ABC"}}, true},
        Case{"In (\"M\",\"F\")", "Sex", {{"Sex", "f"}}, true},
        Case{"In (\"M\",\"F\")", "Sex", {{"Sex", "x"}}, false},
        Case{"Not In (\"M\",\"F\")", "Sex", {{"Sex", "x"}}, true},
        Case{"Like \"A*\"", "Code", {{"Code", "abc"}}, true},
        Case{"Like \"A?#\"", "Code", {{"Code", "Ab1"}}, true},
        Case{"Like \"A?#\"", "Code", {{"Code", "Abc"}}, false},
        Case{"Like \"[!0-9]*\"", "Code", {{"Code", "7x"}}, false},
        Case{"Is Not Null", "T", {{"T", dao::Value()}}, false},
        Case{"Len([T])<=3", "T", {{"T", "abcd"}}, false},
        Case{"Len([T])<=3", "T", {{"T", "\xc3\xa9t\xc3\xa9"}}, true},  // three characters in UTF-8
        // A table rule over two columns; Null on either side passes.
        Case{"[Shipped]>=[Ordered]", "", {{"Shipped", dao::Date{10.0}}, {"Ordered", dao::Date{11.0}}}, false},
        Case{"[Shipped]>=[Ordered]", "", {{"Shipped", dao::Value()}, {"Ordered", dao::Date{11.0}}}, std::nullopt},
        Case{"[Low]<[High] Or [High] Is Null", "", {{"Low", int64_t{5}}, {"High", dao::Value()}}, true},
        Case{"[A]+[B]*2=7", "", {{"A", int64_t{1}}, {"B", int64_t{3}}}, true},
        Case{"[A] & [B] = \"xy\"", "", {{"A", "x"}, {"B", "Y"}}, true},
        Case{"7 \\ 2 = 3 And 7 Mod 2 = 1", "", {}, true},
        // A number held as text that is no number cannot be compared: not judged.
        Case{">0", "Q", {{"Q", "abc"}}, std::nullopt}));

TEST(AccessRule, WhatCannotBeEvaluatedExactlyIsNotCompiled) {
  for (const char* rule : {"Format([D],\"yyyy\")=\"2020\"", "DLookUp(\"x\",\"T\")>0", "", "   ", ">", "Between 1",
                           "In (1,2", "=[Forms]![F]![C]"})
    EXPECT_FALSE(AccessRule::Compile(rule, "C").has_value()) << rule;
  // A table rule has no column to stand for a left-out operand.
  EXPECT_FALSE(AccessRule::Compile(">0", "").has_value());
}

TEST(AccessRule, CivilSerialCountsFromTheEndOf1899) {
  EXPECT_EQ(CivilSerial(1899, 12, 30), 0.0);
  EXPECT_EQ(CivilSerial(1900, 1, 1), 2.0);
  EXPECT_EQ(CivilSerial(1948, 12, 8), 17875.0);
  EXPECT_EQ(CivilSerial(2100, 1, 1), 73051.0);
  EXPECT_EQ(CivilSerial(100, 1, 1), -657434.0);
}

}  // namespace
}  // namespace dbshift
