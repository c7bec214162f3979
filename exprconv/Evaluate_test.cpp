// The evaluator against what Access returns, as its documentation states
// (Null propagation, And/Or with Null, Like, banker's rounding, dates as day
// serials). Expected values are written by hand; day serials are the ones
// Access and spreadsheets share (2020-01-01 is 43831).
#include <gtest/gtest.h>

#include <strings.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "exprconv/Evaluate.h"
#include "exprconv/Parser.h"
#include "exprconv/PgEmit.h"
#include "platform/nls/Nls.h"

namespace dbshift {
namespace {

using V = AccessValue;

}  // namespace

void PrintTo(const AccessValue& v, std::ostream* os) {
  static const char* kKinds[] = {"Null", "Bool", "Whole", "Real", "Text", "Date"};
  *os << kKinds[static_cast<int>(v.kind)];
  if (v.kind == AccessValue::Kind::Bool || v.kind == AccessValue::Kind::Whole) *os << " " << v.whole;
  if (v.kind == AccessValue::Kind::Real || v.kind == AccessValue::Kind::Date) *os << " " << v.real;
  if (v.kind == AccessValue::Kind::Text) *os << " \"" << v.text << "\"";
}

namespace {

// 2026-12-15 18:00 as Access counts days.
constexpr double kNow = 46371.75;

std::optional<AccessValue> NoColumns(std::string_view) { return std::nullopt; }

struct ValueCase {
  const char* expression;
  std::optional<AccessValue> expected;  // nothing: not evaluated exactly
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.expression; }

class ValueOf : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueOf, IsWhatAccessReturns) {
  const ValueCase& c = GetParam();
  const AccessExpression e = AccessExpression::Read(c.expression, {}, false);
  ASSERT_TRUE(e.Ok()) << c.expression << ": " << e.Error();
  const AccessEvaluation r = e.Evaluate(NoColumns, kNow);
  EXPECT_EQ(r.value, c.expected) << c.expression << ": " << r.error;
  // What is not known says why; what is known has no error.
  EXPECT_EQ(r.error.empty(), c.expected.has_value()) << c.expression;
}

INSTANTIATE_TEST_SUITE_P(
    Access, ValueOf,
    ::testing::Values(
        // Null passes through arithmetic, not through "&".
        ValueCase{"Null + 1", V::Null()}, ValueCase{"Null & \"a\"", V::Text("a")},
        ValueCase{"Null & Null", V::Null()}, ValueCase{"1 & 2", V::Text("12")},
        ValueCase{"\"a\" + \"b\"", V::Text("ab")}, ValueCase{"\"1\" + 1", V::Whole(2)},
        ValueCase{"\"a\" + Null", V::Null()},
        // And/Or with Null: False And Null is False, True Or Null is True.
        ValueCase{"True And Null", V::Null()}, ValueCase{"False And Null", V::Truth(false)},
        ValueCase{"Null And False", V::Truth(false)}, ValueCase{"True Or Null", V::Truth(true)},
        ValueCase{"False Or Null", V::Null()}, ValueCase{"Not Null", V::Null()},
        ValueCase{"Not True", V::Truth(false)},
        // On numbers they work bit by bit.
        ValueCase{"5 And 3", V::Whole(1)}, ValueCase{"5 Or 3", V::Whole(7)}, ValueCase{"Not 5", V::Whole(-6)},
        // Operators and their ranks.
        ValueCase{"1 + 2 * 3", V::Whole(7)}, ValueCase{"-2 ^ 2", V::Real(-4)}, ValueCase{"2 ^ 3 ^ 2", V::Real(64)},
        ValueCase{"7 \\ 2", V::Whole(3)}, ValueCase{"-7 \\ 2", V::Whole(-3)}, ValueCase{"7 Mod -3", V::Whole(1)},
        ValueCase{"-7 Mod 3", V::Whole(-1)}, ValueCase{"2.5 \\ 1", V::Whole(2)}, ValueCase{"3.5 \\ 1", V::Whole(4)},
        ValueCase{"7 / 2", V::Real(3.5)}, ValueCase{"[x]  Is Null", std::nullopt},
        // Text compares without regard to case.
        ValueCase{"\"abc\" = \"ABC\"", V::Truth(true)}, ValueCase{"\"b\" > \"A\"", V::Truth(true)},
        ValueCase{"\"\xc3\xa9t\xc3\xa9\" = \"\xc3\x89T\xc3\x89\"", V::Truth(true)},
        ValueCase{"\"a\" & \"b\" = \"AB\"", V::Truth(true)},
        // Access's own sort order places punctuation: not ordered here.
        ValueCase{"\"a-b\" < \"ab\"", std::nullopt},
        // Like: * any run, ? one character, # one digit, [...] one of a set.
        ValueCase{"\"abc\" Like \"A*\"", V::Truth(true)}, ValueCase{"\"a1\" Like \"?#\"", V::Truth(true)},
        ValueCase{"\"ab\" Like \"?#\"", V::Truth(false)}, ValueCase{"\"x\" Like \"[!a-c]\"", V::Truth(true)},
        ValueCase{"\"B\" Like \"[a-c]\"", V::Truth(true)}, ValueCase{"\"*\" Like \"[*]\"", V::Truth(true)},
        ValueCase{"\"a*\" Like \"[*]\"", V::Truth(false)}, ValueCase{"\"\xc3\xa9\" Like \"?\"", V::Truth(true)},
        ValueCase{"\"\xc3\x89t\xc3\xa9\" Like \"\xc3\xa9*\"", V::Truth(true)},
        ValueCase{"\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab\" Like \"*a*a*a*a*a*a*a*a*a*c\"", V::Truth(false)},
        ValueCase{"Null Like \"a\"", V::Null()}, ValueCase{"12 Like \"1#\"", V::Truth(true)},
        ValueCase{"\"a\" Like \"[a\"", std::nullopt},
        // Is, Between, In.
        ValueCase{"Null Is Null", V::Truth(true)}, ValueCase{"1 Is Not Null", V::Truth(true)},
        ValueCase{"5 Between 1 And 10", V::Truth(true)}, ValueCase{"5 Between 6 And Null", V::Truth(false)},
        ValueCase{"5 Between 1 And Null", V::Null()}, ValueCase{"2 In (1, 2, 3)", V::Truth(true)},
        ValueCase{"4 In (1, Null)", V::Null()}, ValueCase{"1 In (1, Null)", V::Truth(true)},
        ValueCase{"\"b\" In (\"A\", \"B\")", V::Truth(true)},
        // IIf evaluates the branch it takes; Nz and IsNull.
        ValueCase{"IIf(Null, 1, 2)", V::Whole(2)}, ValueCase{"IIf(1 > 0, \"y\", 1 / 0)", V::Text("y")},
        ValueCase{"Nz(Null, 5)", V::Whole(5)}, ValueCase{"Nz(3, 5)", V::Whole(3)}, ValueCase{"Nz(Null)", std::nullopt},
        ValueCase{"IsNull(Null)", V::Truth(true)}, ValueCase{"IsNull(0)", V::Truth(false)},
        // Dates as day serials.
        ValueCase{"#1/1/2020#", V::Date(43831)}, ValueCase{"#2020-01-31# + 1", V::Date(43862)},
        ValueCase{"#3/1/2020# - #1/1/2020#", V::Real(60)}, ValueCase{"#1/1/2020 18:00#", V::Date(43831.75)},
        ValueCase{"DateAdd(\"m\", 1, #1/31/2020#)", V::Date(43890)},
        ValueCase{"DateAdd(\"yyyy\", -1, #2/29/2020#)", V::Date(43524)},
        ValueCase{"DateAdd(\"d\", 10, #1/1/2020#)", V::Date(43841)},
        ValueCase{"DateDiff(\"yyyy\", #12/31/2019#, #1/1/2020#)", V::Whole(1)},
        ValueCase{"DateDiff(\"d\", #1/1/2020#, #3/1/2020#)", V::Whole(60)},
        ValueCase{"DateDiff(\"m\", #1/31/2020#, #2/1/2020#)", V::Whole(1)},
        ValueCase{"DatePart(\"q\", #8/15/2020#)", V::Whole(3)}, ValueCase{"DatePart(\"y\", #2/1/2020#)", V::Whole(32)},
        ValueCase{"Year(#7/4/1776#)", V::Whole(1776)}, ValueCase{"Month(#7/4/1776#)", V::Whole(7)},
        ValueCase{"Day(#7/4/1776#)", V::Whole(4)}, ValueCase{"Weekday(#1/1/2020#)", V::Whole(4)},
        ValueCase{"Hour(#1/1/2020 13:45:10#)", V::Whole(13)}, ValueCase{"Minute(#1/1/2020 13:45:10#)", V::Whole(45)},
        ValueCase{"Second(#1/1/2020 13:45:10#)", V::Whole(10)}, ValueCase{"Year(Null)", V::Null()},
        ValueCase{"DateSerial(2020, 13, 1)", V::Date(44197)}, ValueCase{"DateSerial(20, 2, 30)", V::Date(43891)},
        ValueCase{"TimeSerial(13, 30, 0)", V::Date(0.5625)},
        ValueCase{"Date()", V::Date(46371)}, ValueCase{"Now()", V::Date(46371.75)}, ValueCase{"Time()", V::Date(0.75)},
        ValueCase{"Date", V::Date(46371)},
        // Text functions count characters, not bytes.
        ValueCase{"Len(\"h\xc3\xa9llo\")", V::Whole(5)}, ValueCase{"Len(Null)", V::Null()},
        ValueCase{"Mid(\"abcdef\", 2, 3)", V::Text("bcd")}, ValueCase{"Mid(\"abc\", 5)", V::Text("")},
        ValueCase{"Left(\"abc\", 5)", V::Text("abc")}, ValueCase{"Right(\"h\xc3\xa9llo\", 4)", V::Text("\xc3\xa9llo")},
        ValueCase{"InStr(\"Hello\", \"L\")", V::Whole(3)}, ValueCase{"InStr(3, \"abcabc\", \"a\")", V::Whole(4)},
        ValueCase{"InStr(\"\", \"\")", V::Whole(0)}, ValueCase{"InStr(\"abc\", \"\")", V::Whole(1)},
        ValueCase{"Trim(\"  a  \")", V::Text("a")}, ValueCase{"LTrim(\"  a  \")", V::Text("a  ")},
        ValueCase{"UCase(\"abc\")", V::Text("ABC")}, ValueCase{"Space(3)", V::Text("   ")},
        ValueCase{"String(3, \"xy\")", V::Text("xxx")}, ValueCase{"Chr(65)", V::Text("A")},
        ValueCase{"Asc(\"A\")", V::Whole(65)}, ValueCase{"Str(5)", V::Text(" 5")}, ValueCase{"Str(-5)", V::Text("-5")},
        ValueCase{"CStr(12)", V::Text("12")}, ValueCase{"CStr(1.5)", std::nullopt},
        // Numbers: banker's rounding in CInt and CLng; Int rounds down, Fix toward zero.
        ValueCase{"CInt(2.5)", V::Whole(2)}, ValueCase{"CInt(3.5)", V::Whole(4)}, ValueCase{"CLng(-2.5)", V::Whole(-2)},
        ValueCase{"CInt(40000)", std::nullopt}, ValueCase{"CInt(Null)", std::nullopt},
        ValueCase{"Int(-2.5)", V::Real(-3)}, ValueCase{"Fix(-2.5)", V::Real(-2)}, ValueCase{"Sgn(-3)", V::Whole(-1)},
        ValueCase{"Abs(-3)", V::Whole(3)}, ValueCase{"CCur(1.23456)", V::Real(1.2346)},
        ValueCase{"RGB(255, 0, 1)", V::Whole(65791)},
        // What Access refuses at run time is no value.
        ValueCase{"1 / 0", std::nullopt}, ValueCase{"\"abc\" + 1", std::nullopt},
        ValueCase{"\"abc\" > 1", std::nullopt}, ValueCase{"\"5\" > 1", V::Truth(true)}));

struct RowCase {
  const char* rule;
  const char* column;  // empty for a table rule
  std::map<std::string, AccessValue> row;
  std::optional<AccessValue> expected;  // Yes/No or Null
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.rule << " of [" << c.column << "]"; }

class RuleOf : public ::testing::TestWithParam<RowCase> {};

TEST_P(RuleOf, JudgesTheRowAsAccessDoes) {
  const RowCase& c = GetParam();
  const AccessExpression e = AccessExpression::Read(c.rule, c.column, true);
  ASSERT_TRUE(e.Ok()) << c.rule << ": " << e.Error();
  auto lookup = [&](std::string_view name) -> std::optional<AccessValue> {
    for (const auto& [k, v] : c.row) {
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    }
    return std::nullopt;
  };
  const AccessEvaluation r = e.Evaluate(lookup, kNow);
  EXPECT_EQ(r.value, c.expected) << c.rule << ": " << r.error;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleOf,
    ::testing::Values(
        RowCase{">0", "Q", {{"Q", V::Whole(5)}}, V::Truth(true)},
        // Bare values under Or stand for "column = value".
        RowCase{"1 Or 2", "Q", {{"Q", V::Whole(2)}}, V::Truth(true)},
        RowCase{"1 Or 2", "Q", {{"Q", V::Whole(3)}}, V::Truth(false)},
        RowCase{"\"x\"", "Q", {{"Q", V::Text("X")}}, V::Truth(true)},
        RowCase{"Not Between 0 And 1", "Q", {{"Q", V::Real(0.5)}}, V::Truth(false)},
        RowCase{"Not In (1, 2)", "Q", {{"Q", V::Null()}}, V::Null()},
        RowCase{"Not In (1, 2)", "Q", {{"Q", V::Whole(3)}}, V::Truth(true)},
        RowCase{"Is Null Or >0", "Q", {{"Q", V::Null()}}, V::Truth(true)},
        RowCase{"Is Null Or >0", "Q", {{"Q", V::Whole(-1)}}, V::Truth(false)},
        RowCase{"Like \"A*\" And Len([Q]) < 4", "Q", {{"Q", V::Text("abcd")}}, V::Truth(false)},
        RowCase{"[A] > 0 And [B] > 0", "", {{"A", V::Whole(1)}, {"B", V::Null()}}, V::Null()},
        RowCase{"[A] > 0 And [B] > 0", "", {{"A", V::Whole(0)}, {"B", V::Null()}}, V::Truth(false)},
        // A column the table does not have: the rule cannot be judged.
        RowCase{"[Nope] > 0", "", {{"A", V::Whole(1)}}, std::nullopt}));

TEST(AccessExpressionRead, RefusesInTheConvertersWords) {
  struct Refusal {
    const char* expression;
    std::string errorStart;
    int16_t errorNo;
  };
  const Refusal cases[] = {
      {"Format(Now(), \"yyyy\")", "'Format'" + NlsLoadString(793), kParserErrorFunction},
      {"Rnd()", "'Rnd'" + NlsLoadString(793), kParserErrorFunction},
      {"Sum([A])", "'Sum'" + NlsLoadString(793), kParserErrorFunction},
      {"Left(\"a\")", "'Left'" + NlsLoadString(793), kParserErrorFunction},
      {"Val(\"1\")", "'Val'" + NlsLoadString(793), kParserErrorFunction},
      {"1 +", NlsLoadString(798), 0},
      {"[a] Is 3", NlsLoadString(800) + "is", kParserErrorToken},
  };
  for (const auto& c : cases) {
    const AccessExpression e = AccessExpression::Read(c.expression, {}, false);
    EXPECT_FALSE(e.Ok()) << c.expression;
    EXPECT_EQ(e.Error().substr(0, c.errorStart.size()), c.errorStart) << c.expression << ": " << e.Error();
    EXPECT_EQ(e.ErrorNo(), c.errorNo) << c.expression;
  }
  // An unknown name is the tokenizer's refusal.
  const AccessExpression unknown = AccessExpression::Read("DLookUp(\"x\", \"T\") > 0", {}, false);
  EXPECT_FALSE(unknown.Ok());
  EXPECT_NE(unknown.Error().find(NlsLoadString(792)), std::string::npos) << unknown.Error();
  // A value has no column for a rule's shorthand.
  EXPECT_FALSE(AccessExpression::Read(">0", {}, false).Ok());
  EXPECT_FALSE(AccessExpression::Read(">0", {}, true).Ok());
  EXPECT_FALSE(AccessExpression::Read("   ", "Q", true).Ok());
}

TEST(AccessExpressionRead, EveryFunctionOfTheConverterIsEvaluatedOrRefusedByName) {
  // With 0 to 3 arguments: each call is read and evaluated (to a value or to
  // a reason about its arguments), or refused naming the function, never by
  // the tokenizer; and some count is read unless the refusal gives a reason
  // of its own.
  std::vector<std::string> names;
  for (const auto& f : ParserFunctionTable()) names.emplace_back(f.Name);
  for (const auto& f : PostgresExtraFunctions()) names.emplace_back(f.Name);
  for (const std::string& name : names) {
    if (name == "In") continue;  // a keyword before it is a function
    bool read = false, ownReason = false;
    std::string args;
    for (int n = 0; n <= 3; ++n) {
      const AccessExpression e = AccessExpression::Read(name + "(" + args + ")", {}, false);
      args += args.empty() ? "1" : ", 1";
      if (e.Ok()) {
        read = true;
        const AccessEvaluation r = e.Evaluate(NoColumns, kNow);
        EXPECT_EQ(r.error.find("no evaluation"), std::string::npos) << name << ": " << r.error;
        continue;
      }
      const std::string named = e.Error().substr(0, name.size() + 2);
      EXPECT_EQ(strcasecmp(named.c_str(), ("'" + name + "'").c_str()), 0) << e.Error();
      EXPECT_EQ(e.ErrorNo(), kParserErrorFunction) << name;
      if (e.Error().find(" arguments.") == std::string::npos) ownReason = true;
    }
    EXPECT_TRUE(read || ownReason) << name << " is neither evaluated nor refused for a reason";
  }
}

TEST(AccessExpressionRead, NestingBeyondTheLimitIsRefusedNotCrashed) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "(";
  deep += "1";
  for (int i = 0; i < 5000; ++i) deep += ")";
  EXPECT_FALSE(AccessExpression::Read(deep, {}, false).Ok());
}

// The PostgreSQL rule language takes "Not Between" and "Not In" as the
// column's shorthand too, as Access does.
TEST(PgRuleShorthand, NotBetweenAndNotInReadTheColumnUnderTheNot) {
  for (const char* rule : {"Not Between 0 And 1", "Not In (1, 2)"}) {
    PgConvertRequest r;
    r.expression = rule;
    r.columnName = "Q";
    r.columnType = 4;
    const PgConversion p = ConvertToPostgres(r);
    EXPECT_TRUE(p.error.empty()) << rule << ": " << p.error;
    EXPECT_EQ(p.text.rfind("NOT ", 0), 0u) << rule << ": " << p.text;
    EXPECT_NE(p.text.find("\"Q\""), std::string::npos) << p.text;
  }
}

TEST(CivilDate, ReadsTheDayOfASerialBackwardsToo) {
  struct D {
    double serial;
    int y, m, d;
  };
  for (const D& c : {D{0, 1899, 12, 30}, D{2, 1900, 1, 1}, D{43831.75, 2020, 1, 1}, D{-1.25, 1899, 12, 29},
                     D{-657434, 100, 1, 1}}) {
    int y, m, d;
    CivilDate(c.serial, y, m, d);
    EXPECT_EQ(std::vector<int>({y, m, d}), std::vector<int>({c.y, c.m, c.d})) << c.serial;
  }
}

}  // namespace
}  // namespace dbshift
