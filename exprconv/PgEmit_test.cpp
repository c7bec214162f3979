// The PostgreSQL emission's text and its refusals, without a server (the
// values are checked on a server in PgSemantics_test.cpp).
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "exprconv/Parser.h"
#include "exprconv/PgEmit.h"

namespace dbshift {
namespace {

// Pins the SQL text, error text and error number that ConvertToPostgres gives for Access
// expressions, by comparing strings. Tables of PgCase rows go through Check, which has ConvertCase
// build a request and then compares the three results. Tests that need a column lookup, a
// collation flag or the value, generated or totals modes fill a PgConvertRequest themselves.
// Others call PgLikeRegex directly, or clsParser to hold the Xandor behaviour still, and one walks
// the parser's function tables so that a function without a sample call fails. A request holds
// views of the row's strings, so the row must outlive the conversion.
struct PgCase {
  bool isDefault;
  std::string column;
  // Access (DAO) type code of the column, which decides the coercion of a default and the meaning
  // of a rule's literals: 1 Yes/No, 4 whole number, 5 Currency, 7 floating, 8 date, 10 text.
  int16_t type;
  std::string expression;
  // The whole expected SQL, compared exactly, blanks and parentheses included; rows that expect a
  // refusal leave it empty.
  std::string text;
  // Start of the expected error, so a row can give just the quoted function name. Empty means that
  // the conversion must succeed.
  std::string errorStart = "";
  // Compared exactly even on refusals: a message taken over from the parser passes, as in the Xor
  // row, carries 0 although the error text is set.
  int16_t errorNo = 0;
};

// Leaves the lookup unset, so the row's own column is the one name that resolves, written as its
// Access name in double quotes. That is why "[Other] > 0" can serve as a refusal.
PgConversion ConvertCase(const PgCase& c) {
  PgConvertRequest r;
  r.expression = c.expression;
  r.isDefault = c.isDefault;
  r.columnName = c.column;
  r.columnType = c.type;
  return ConvertToPostgres(r);
}

void Check(const PgCase& c) {
  const PgConversion p = ConvertCase(c);
  EXPECT_EQ(p.text, c.text) << c.expression;
  // Success needs its own branch: a prefix of length zero equals the start of any error, so the
  // comparison below would let an unexpected refusal pass.
  if (c.errorStart.empty()) {
    EXPECT_EQ(p.error, "") << c.expression;
  } else {
    // An error shorter than the expected start is no problem, since substr clamps the length; the
    // two strings then simply differ. The full error is printed because the comparison itself
    // shows just its beginning.
    EXPECT_EQ(p.error.substr(0, c.errorStart.size()), c.errorStart) << c.expression << ": " << p.error;
  }
  EXPECT_EQ(p.errorNo, c.errorNo) << c.expression;
}

// A rule may leave out its left operand, and the column is put in: ">0" becomes "Qty" > 0 and a
// lone 5 becomes an equality. Text equality ignores case by lowering both sides, the literal
// already at conversion, so 'A' is written as 'a' against lower("Code"). Like needs no lowering
// because ~* ignores case itself.
TEST(PgEmit, RulesAreConditionsOverTheBareColumn) {
  const PgCase cases[] = {
      {false, "Qty", 4, ">0", "\"Qty\" > 0"},
      {false, "Qty", 4, "Between 1 And 10", "\"Qty\" BETWEEN 1 AND 10"},
      {false, "Qty", 4, "In (1,2,3)", "\"Qty\" = 1 OR \"Qty\" = 2 OR \"Qty\" = 3"},
      // In is a comparison: whole before the Or or And after it.
      {false, "Qty", 4, "[Qty] In (1,5) Or [Qty] Is Null", "(\"Qty\" = 1 OR \"Qty\" = 5) OR (\"Qty\" IS NULL)"},
      {false, "Qty", 4, "In (1,5) And <> 3", "(\"Qty\" = 1 OR \"Qty\" = 5) AND (\"Qty\" <> 3)"},
      {false, "Qty", 4, "Is Not Null", "\"Qty\" IS NOT NULL"},
      {false, "Qty", 4, "5", "\"Qty\" = 5"},
      {false, "Flag", 1, "Yes", "\"Flag\" = true"},
      {false, "Flag", 1, "No", "\"Flag\" = false"},
      {false, "Code", 10, "'A' Or 'B'", "(lower(\"Code\") = 'a') OR (lower(\"Code\") = 'b')"},
      {false, "Code", 10, "Like \"A#\"", "\"Code\" ~* '^A[0-9]$'"},
      {false, "Code", 10, "Not Like \"*x*\"", "NOT (\"Code\" ~* '^.*x.*$')"},
      {false, "Code", 10, "[Code] Not Like \"x\" Or [Code] Is Null", "(NOT (\"Code\" ~* '^x$')) OR (\"Code\" IS NULL)"},
      {false, "Made", 8, "<#1/15/98#", "\"Made\" < TIMESTAMP '1998-01-15 00:00:00'"},
      {false, "Qty", 4, ">0 And <10", "(\"Qty\" > 0) AND (\"Qty\" < 10)"},
  };
  // The checks are EXPECT, not ASSERT, so one failing row does not hide the rows after it; the
  // expression printed with each failure tells which row it was.
  for (const auto& c : cases) Check(c);
}

// A literal is passed whole, whatever it holds, or refused when it is not
// closed.
TEST(PgEmit, LiteralsAreWholeOrRefused) {
  // The "||" inside the quotes must come through as plain text and not be read as an operator. A
  // single quote in the value is doubled for SQL, so x|| ' ends in three quotes: two for the
  // character and one that closes the literal.
  const PgCase cases[] = {
      {false, "Code", 10, "=\"xyz|| \"", "lower(\"Code\") = 'xyz|| '"},
      {true, "Code", 10, "\"x|| '\"", "'x|| '''"},
      {false, "Code", 10, "=\"abc", "", "Operator / Function is not supported  :", kParserErrorToken},
      {false, "Code", 10, "='abc", "", "Operator / Function is not supported  :", kParserErrorToken},
      {false, "Code", 10, "=\"", "", "Operator / Function is not supported  :", kParserErrorToken},
  };
  for (const auto& c : cases) Check(c);
}

// The long CASE is banker's rounding written out. With Qty 5 the quotient is 2.5, its fraction is
// 0.5, and 2 * round(1.25) gives 2; with Qty 7 it is 3.5, and 2 * round(1.75) gives 4. Other
// fractions take the plain round. A constant is rounded at conversion, so 2.5 is written as 2. Yes
// depends on the column: true for Yes/No, but -1 for a number.
TEST(PgEmit, DefaultsAreValuesOfTheColumnsType) {
  const PgCase cases[] = {
      {true, "Made", 8, "Date()", "CURRENT_DATE::timestamp"},
      {true, "Made", 8, "Now()", "date_trunc('second', LOCALTIMESTAMP)"},
      {true, "Code", 10, "'A' & [Code]", "concat('A', \"Code\")"},
      {true, "Ratio", 7, "2^3", "power(2::float8, 3::float8)"},
      {true, "Qty", 4, "[Qty] / 2",
       "CASE WHEN (\"Qty\"::float8 / 2::float8) - floor(\"Qty\"::float8 / 2::float8) = 0.5 THEN 2 * "
       "round((\"Qty\"::float8 / 2::float8) / 2) ELSE round(\"Qty\"::float8 / 2::float8) END"},
      {true, "Flag", 1, "Yes", "true"},
      {true, "Flag", 1, "0", "false"},
      {true, "Qty", 4, "Yes", "(-1)"},
      {true, "Price", 5, "1.25", "1.25"},
      {true, "Ratio", 7, "0.1", "0.1"},
      {true, "Qty", 4, "2.5", "2"},
      {true, "Qty", 4, "\"12\"", "12"},
      {true, "Qty", 4, "Null", "NULL"},
      {true, "Code", 10, "\"it's\"", "'it''s'"},
      {true, "Code", 10, "UCase(Left(\"abc\",2))", "upper(left('abc', 2))"},
  };
  for (const auto& c : cases) Check(c);
}

// The number tells whether a function (100) or an operator, operand or literal (101) stopped the
// conversion. The function named is the one that failed, not the outermost: Left(Format(1), 1)
// reports Format. Text order such as >"m" is refused here because the request sets no orderedText
// flag.
TEST(PgEmit, WhatHasNoExactCounterpartIsRefusedByName) {
  const PgCase cases[] = {
      // Functions: error 100, the name first.
      {true, "Code", 10, "Format(Date(),\"mmm dd\")", "", "'Format': Function Could not be converted.", 100},
      {true, "Qty", 4, "Val(\"12\")", "", "'Val'", 100},
      {true, "Code", 10, "Left([Code], [Code])", "", "'Left'", 100},
      {true, "Code", 10, "Chr(128)", "", "'Chr'", 100},
      {true, "Qty", 4, "Asc(\"a\")", "", "'Asc'", 100},
      {true, "Code", 10, "Environ(\"HOME\")", "", "'Environ'", 100},
      {true, "Qty", 4, "StrComp(\"a\",\"b\")", "", "'Strcomp'", 100},
      {true, "Qty", 4, "DatePart(\"ww\", Date())", "", "'Datepart'", 100},
      {true, "Qty", 4, "Rnd(1)", "", "'Rnd'", 100},
      {true, "Code", 10, "Str(1.5)", "", "'Str'", 100},
      {true, "Code", 10, "Left(Format(1), 1)", "", "'Format'", 100},
      // Operators and operands: error 101.
      {false, "Code", 10, ">\"m\"", "", "Operator / Function is not supported  :>", 101},
      {true, "Code", 10, "\"a\" & 1.5", "", "Operator / Function is not supported  :&", 101},
      {false, "Code", 10, "Like \"[z-a]\"", "", "Operator / Function is not supported  :like", 101},
      {false, "", 0, "[Other] > 0", "", "Operator / Function is not supported  :[Other]", 101},
      {false, "Code", 10, "= 5", "", "Operator / Function is not supported  :=", 101},
      {true, "Made", 8, "5", "", "Operator / Function is not supported  :=", 101},
      // What the passes reject is reported as they report it.
      {false, "Code", 10, "[Code] Xor 1", "", "xor : Could not be converted.", 0},
      {false, "Qty", 4, "[Qty] > 1 Not 3", "", "Operator / Function is not supported  :not", 101},
      {true, "Code", 10, "Nz([Code]", "", "'Nz'", 100},
      // A blank in a list is no Null: "= NULL" would make a check that never fails.
      {false, "Qty", 4, "In ()", "", "Operator / Function is not supported  :in", 101},
      {false, "Qty", 4, "In (1, )", "", "Operator / Function is not supported  :in", 101},
      {false, "Qty", 4, "Between 1", "", "Operator / Function is not supported  :between", 101},
  };
  for (const auto& c : cases) Check(c);
}

TEST(PgEmit, ColumnsResolveThroughTheCallersLookup) {
  PgConvertRequest r;
  r.expression = "[Discount] <= [Unit Price] And [Discount] >= 0";
  r.columnName = "";
  r.columnType = 0;
  // The returned sql goes into the statement as it stands, so discount and unit_price appear
  // without quotes. The types differ on purpose, 6 floating against 5 Currency, and the comparison
  // must still be written without a cast.
  r.columns = [](std::string_view name) -> std::optional<PgColumn> {
    if (name == "Discount") return PgColumn{"discount", 6};
    if (name == "Unit Price") return PgColumn{"unit_price", 5};
    return std::nullopt;
  };
  PgConversion p = ConvertToPostgres(r);
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.text, "(discount <= unit_price) AND (discount >= 0)");

  // The request is used again with its empty column name. A column rule would read a lone 5 as "=
  // 5", but here there is no column to compare with, so it must be refused instead of written as a
  // condition.
  r.expression = "5";
  p = ConvertToPostgres(r);
  EXPECT_EQ(p.text, "");
  EXPECT_NE(p.error.find("table rule must be a condition"), std::string::npos) << p.error;
}

// Over columns of a nondeterministic collation the server refuses pattern
// matches and substring searches: those name the default collation; the
// rest is written as without it.
TEST(PgEmit, SearchesOverCaseInsensitiveColumnsNameTheDefaultCollation) {
  // Each text is written in its collated form, and the plain form is derived from it below. In the
  // InStr row with a start of 2, the search runs on the rest of the text and adds 1 back: for
  // "abcb" it searches "bcb", finds 1 and returns 2. Not found stays 0, which is why the CASE is
  // needed.
  const struct {
    bool isValue;
    const char* expression;
    const char* text;
  } cases[] = {
      {false, "Like \"A#\"", "\"Code\" COLLATE \"default\" ~* '^A[0-9]$'"},
      {false, "Not Like \"*x*\"", "NOT (\"Code\" COLLATE \"default\" ~* '^.*x.*$')"},
      {false, "([Code] & \"-\") Like \"a-\"", "concat(\"Code\", '-') COLLATE \"default\" ~* '^a\\-$'"},
      {true, "InStr([Code], \"b\")", "strpos(lower(\"Code\") COLLATE \"default\", lower('b'))"},
      {true, "InStr(2, [Code], \"b\")",
       "CASE WHEN strpos(lower(substr(\"Code\", 2)) COLLATE \"default\", lower('b')) = 0 THEN 0 ELSE "
       "strpos(lower(substr(\"Code\", 2)) COLLATE \"default\", lower('b')) + 1 END"},
      {false, "='abc'", "lower(\"Code\") = 'abc'"},
  };
  for (const auto& c : cases) {
    // Running both settings on the same row shows that the flag adds the collation clause and
    // changes nothing else. The last row has no clause at all, since equality over lower() needs
    // none.
    for (const bool collated : {false, true}) {
      PgConvertRequest r;
      r.expression = c.expression;
      r.isValue = c.isValue;
      r.columnName = "Code";
      r.columnType = 10;
      r.nondeterministicText = collated;
      const PgConversion p = ConvertToPostgres(r);
      EXPECT_EQ(p.error, "") << c.expression;
      std::string expected = c.text;
      // Erases the clause until none is left, because the InStr row with a start position holds it
      // twice. The leading blank is part of what is erased, so no double blank stays behind.
      if (!collated)
        for (size_t at; (at = expected.find(" COLLATE \"default\"")) != std::string::npos;)
          expected.erase(at, std::string(" COLLATE \"default\"").size());
      EXPECT_EQ(p.text, expected) << c.expression << (collated ? " (collated)" : "");
    }
  }
}

// A caller must read empty text with an empty error as "nothing to write", not as a failure; a
// refusal also has empty text, so the error is what tells the two apart.
TEST(PgEmit, BlankIsEmptyWithoutError) {
  const PgConversion p = ConvertCase({true, "Qty", 4, "   ", ""});
  EXPECT_EQ(p.text, "");
  EXPECT_EQ(p.error, "");
}

// The rounding CASE repeats its operand four times, as the "[Qty] / 2" default shows. Nested
// twelve deep, that form would hold 4^12, or about 16.8 million, copies of the innermost column,
// so the conversion has to stop with an error.
TEST(PgEmit, RepeatedRoundingIsRefusedBeforeTheTextExplodes) {
  std::string e = "[v]";
  // Each round wraps the text so far: CInt([v] / 3), then CInt(CInt([v] / 3) / 3). The division
  // keeps every operand fractional, so no CInt can be dropped as a rounding of a whole number.
  for (int i = 0; i < 12; ++i) e = "CInt(" + e + " / 3)";
  PgConvertRequest r;
  r.expression = e;
  r.isDefault = true;
  r.columnName = "v";
  r.columnType = 7;
  const PgConversion p = ConvertToPostgres(r);
  EXPECT_EQ(p.text, "");
  // Cuts the error to 200 characters so that a failure does not print a huge message.
  EXPECT_NE(p.error.find("too long"), std::string::npos) << p.error.substr(0, 200);
}

// The anchors make the regular expression match the whole value, as Like does. Wildcards inside
// brackets are plain characters and are escaped, and so is a hyphen that ends a list, which would
// otherwise look like a range. A range that runs backwards, [z-a], or from small to capital
// letters, [a-Z], gives nothing.
TEST(PgEmit, LikePatternsBecomeAnchoredRegularExpressions) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a*", "^a.*$"},
      {"?b", "^.b$"},
      {"##", "^[0-9][0-9]$"},
      {"[a-cx]", "^[a-cx]$"},
      {"[!0-9]", "^[^0-9]$"},
      {"[*?#]", "^[\\*\\?\\#]$"},
      {"a.b(c)|d+e$^", "^a\\.b\\(c\\)\\|d\\+e\\$\\^$"},
      {"x\\y", "^x\\\\y$"},
      {"a b", "^a b$"},
      {"[[]", "^[\\[]$"},
      {"a]", "^a\\]$"},
      {"[a-]", "^[a\\-]$"},
      {"grün*", "^grün.*$"},
      {"[]", std::nullopt},
      {"[!]", std::nullopt},
      {"[abc", std::nullopt},
      {"[z-a]", std::nullopt},
      {"[a-Z]", std::nullopt},
  };
  for (const auto& [pattern, regex] : cases) EXPECT_EQ(PgLikeRegex(pattern), regex) << pattern;
}

// Both languages share clsParser, so this guards the default target against what the PostgreSQL
// target adds: without SetTarget, Like and Nz must still fail with their Xandor messages.
TEST(PgEmit, TheXandorLanguageIsUnchanged) {
  // Like and the PostgreSQL-only functions stay outside the Xandor passes.
  clsParser p;
  int16_t kind = 0;
  EXPECT_EQ(p.Convert("Like \"a*\"", false, "Code", 10, kind, true), "");
  EXPECT_EQ(p.ParserError, "Operator 'LIKE' is not supported.");
  // The same parser object runs again, so the message checked next must be that of Nz, not the
  // Like error left from the call before.
  EXPECT_EQ(p.Convert("Nz([a],0)", true, "Qty", 4, kind, true), "");
  EXPECT_EQ(p.ParserError, "Nz : Could not be converted.");
  std::string postfix;
  std::string infix = "[a] Like \"x\"";
  clsParser pg;
  // The target is chosen before the text is read, on a second parser, so that the default one
  // above stays untouched.
  pg.SetTarget(ServerTarget::PostgreSQL);
  pg.SetState(false, "a", 10, true);
  pg.InfixToPostfix(infix, postfix);
  EXPECT_EQ(pg.ParserError, "");
  // Operands come first and the operator last, in lower case, with a blank after every token
  // including the final one.
  EXPECT_EQ(postfix, "[a] \"x\" like ");
}

}  // namespace
}  // namespace dbshift

namespace dbshift {
namespace {

// Every function the converter knows, with a typical call: translated, or
// refused with an error that names it. Nothing passes through unconverted.
TEST(PgEmit, EveryFunctionTranslatesOrIsRefusedByName) {
  struct Call {
    const char* call;
    int16_t type;   // the defaulted column's type
    // False demands a refusal with the function error number and the function's name, not just any
    // failure.
    bool translates;
  };
  // Keyed by the name exactly as the function tables spell it, capitals and "$" included, because
  // the lookup below is case-sensitive. The column types suit each result, so that a failure comes
  // from the function and not from the coercion.
  const std::map<std::string, Call> calls = {
      {"Abs", {"Abs(-2)", 4, true}},           {"Asc", {"Asc(\"a\")", 4, false}},
      {"Atn", {"Atn(1)", 7, true}},            {"CCur", {"CCur(2)", 5, true}},
      {"CDbl", {"CDbl(2)", 7, true}},          {"Chr", {"Chr(65)", 10, true}},
      {"Chr$", {"Chr$(65)", 10, true}},        {"CInt", {"CInt(2.5)", 4, true}},
      {"CLng", {"CLng(2.5)", 4, true}},        {"Command", {"Command()", 10, false}},
      {"Command$", {"Command$()", 10, false}}, {"Cos", {"Cos(1)", 7, true}},
      {"CSng", {"CSng(1)", 6, true}},          {"CStr", {"CStr(1)", 10, true}},
      {"CVar", {"CVar(1)", 4, true}},          {"CVDate", {"CVDate(1)", 8, false}},
      {"Date", {"Date()", 8, true}},           {"Date$", {"Date$()", 10, true}},
      {"DateAdd", {"DateAdd(\"d\", 1, Date())", 8, true}},
      {"DateDiff", {"DateDiff(\"d\", Date(), Date())", 4, true}},
      {"DatePart", {"DatePart(\"m\", Date())", 4, true}},
      {"DateSerial", {"DateSerial(2020, 1, 1)", 8, true}},
      {"DateValue", {"DateValue(\"1/1/2020\")", 8, false}},
      {"Day", {"Day(Date())", 4, true}},       {"Environ", {"Environ(\"X\")", 10, false}},
      {"Environ$", {"Environ$(\"X\")", 10, false}},
      {"Exp", {"Exp(1)", 7, true}},            {"Fix", {"Fix(-1.5)", 7, true}},
      {"Format", {"Format(1)", 10, false}},    {"Format$", {"Format$(1)", 10, false}},
      {"Hex", {"Hex(10)", 10, false}},         {"Hex$", {"Hex$(10)", 10, false}},
      {"Hour", {"Hour(Now())", 4, true}},
      {"InStr", {"InStr(\"abc\", \"b\")", 4, true}},
      {"Int", {"Int(-1.5)", 7, true}},         {"IsDate", {"IsDate(\"x\")", 1, false}},
      {"LCase", {"LCase(\"A\")", 10, true}},   {"LCase$", {"LCase$(\"A\")", 10, true}},
      {"Left", {"Left(\"abc\", 1)", 10, true}}, {"Left$", {"Left$(\"abc\", 1)", 10, true}},
      {"Len", {"Len(\"abc\")", 4, true}},      {"Log", {"Log(2)", 7, true}},
      {"LTrim", {"LTrim(\" a\")", 10, true}},  {"LTrim$", {"LTrim$(\" a\")", 10, true}},
      {"Mid", {"Mid(\"abc\", 2)", 10, true}},  {"Mid$", {"Mid$(\"abc\", 2, 1)", 10, true}},
      {"Minute", {"Minute(Now())", 4, true}},  {"Month", {"Month(Date())", 4, true}},
      {"Now", {"Now()", 8, true}},             {"Oct", {"Oct(8)", 10, false}},
      {"Oct$", {"Oct$(8)", 10, false}},        {"RGB", {"RGB(1, 2, 3)", 4, true}},
      {"Right", {"Right(\"abc\", 1)", 10, true}}, {"Right$", {"Right$(\"abc\", 1)", 10, true}},
      {"Rnd", {"Rnd()", 6, true}},             {"RTrim", {"RTrim(\"a \")", 10, true}},
      {"RTrim$", {"RTrim$(\"a \")", 10, true}}, {"Second", {"Second(Now())", 4, true}},
      {"Sgn", {"Sgn(-3)", 4, true}},           {"Sin", {"Sin(1)", 7, true}},
      {"Space", {"Space(2)", 10, true}},       {"Space$", {"Space$(2)", 10, true}},
      {"Sqr", {"Sqr(4)", 7, true}},            {"Str", {"Str(1)", 10, true}},
      {"Str$", {"Str$(1)", 10, true}},         {"StrComp", {"StrComp(\"a\", \"b\")", 4, false}},
      {"String", {"String(3, \"x\")", 10, true}}, {"String$", {"String$(3, \"x\")", 10, true}},
      {"Tan", {"Tan(1)", 7, true}},            {"Time", {"Time()", 8, true}},
      {"Time$", {"Time$()", 10, true}},        {"Timer", {"Timer()", 6, false}},
      {"TimeSerial", {"TimeSerial(1, 2, 3)", 8, true}},
      {"TimeValue", {"TimeValue(\"1:00\")", 8, false}},
      {"Trim", {"Trim(\" a \")", 10, true}},   {"Trim$", {"Trim$(\" a \")", 10, true}},
      {"UCase", {"UCase(\"a\")", 10, true}},   {"UCase$", {"UCase$(\"a\")", 10, true}},
      {"Val", {"Val(\"1\")", 7, false}},       {"Weekday", {"Weekday(Date())", 4, true}},
      {"Year", {"Year(Date())", 4, true}},     {"IIf", {"IIf(1 > 2, 1, 2)", 4, true}},
      {"Nz", {"Nz(Null, 2)", 4, true}},        {"IsNull", {"IsNull(Null)", 1, true}},
      {"GenGUID", {"GenGUID()", 15, true}},
      // Totals belong to queries: a default cannot hold one.
      {"Sum", {"Sum(1)", 4, false}},           {"Avg", {"Avg(1)", 7, false}},
      {"Count", {"Count(1)", 4, false}},       {"Min", {"Min(1)", 4, false}},
      {"Max", {"Max(1)", 4, false}},           {"First", {"First(1)", 4, false}},
      {"Last", {"Last(1)", 4, false}},         {"StDev", {"StDev(1)", 7, false}},
      {"StDevP", {"StDevP(1)", 7, false}},     {"Var", {"Var(1)", 7, false}},
      {"VarP", {"VarP(1)", 7, false}},
  };
  std::vector<std::string_view> names;
  for (const auto& f : ParserFunctionTable()) names.push_back(f.Name);
  for (const auto& f : PostgresExtraFunctions()) names.push_back(f.Name);
  // The loop goes over the parser's tables and not over the map, so a function added there without
  // a row here fails the test. A row whose function is gone from the tables would go unnoticed.
  for (auto name : names) {
    // "In" reads as the keyword before the table is asked: never a call.
    if (name == "In") continue;
    auto it = calls.find(std::string(name));
    // ASSERT ends the test here because the lines below dereference the iterator.
    ASSERT_NE(it, calls.end()) << name;
    PgConvertRequest r;
    r.expression = it->second.call;
    r.isDefault = true;
    r.columnName = "c";
    r.columnType = it->second.type;
    const PgConversion p = ConvertToPostgres(r);
    if (it->second.translates) {
      EXPECT_EQ(p.error, "") << name;
      // Only that some text comes out is checked here; the exact SQL of a function belongs in the
      // tables of the other tests.
      EXPECT_NE(p.text, "") << name;
    } else {
      EXPECT_EQ(p.text, "") << name;
      EXPECT_EQ(p.errorNo, kParserErrorFunction) << name << ": " << p.error;
      // The name as the tokenizer spells it: first letter as written.
      std::string spelled(name);
      // Starts at 1 to keep the first letter as it is: DateAdd is reported as 'Dateadd' and IIf as
      // 'Iif'.
      for (size_t i = 1; i < spelled.size(); ++i) spelled[i] = static_cast<char>(std::tolower(spelled[i]));
      // rfind from position 0 tests for a prefix. The closing quote is part of it, so 'Str' is not
      // satisfied by an error about 'Strcomp'.
      EXPECT_EQ(p.error.rfind("'" + spelled + "'", 0), 0u) << name << ": " << p.error;
    }
  }
}

// A query's output column: a value of its own type, neither coerced to a
// column's type nor required to be a condition.
TEST(PgEmit, ValuesKeepTheirOwnType) {
  auto columns = [](std::string_view name) -> std::optional<PgColumn> {
    if (name == "Qty") return PgColumn{"t.qty", 4};
    return std::nullopt;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"[Qty]", "t.qty"},
      {"[Qty] > 1", "(t.qty > 1)"},  // parenthesised: it stands before AS or DESC
      {"\"x\"", "'x'"},
      {"[Qty] Is Null", "(t.qty IS NULL)"},
  };
  for (const auto& [expression, text] : cases) {
    PgConvertRequest r;
    r.expression = expression;
    r.isValue = true;
    r.columns = columns;
    const PgConversion p = ConvertToPostgres(r);
    EXPECT_EQ(p.error, "") << expression;
    EXPECT_EQ(p.text, text) << expression;
  }
  // Without the value mode the same texts are refused: a default needs a
  // column type to take, a table rule a condition.
  PgConvertRequest asDefault;
  // No column type is set, so it stays 0 and the default has no type to be coerced to. The
  // expression itself is one that value mode accepts.
  asDefault.expression = "[Qty]";
  asDefault.isDefault = true;
  asDefault.columns = columns;
  EXPECT_NE(ConvertToPostgres(asDefault).error, "");
  PgConvertRequest asRule;
  asRule.expression = "\"x\"";
  asRule.columns = columns;
  EXPECT_NE(ConvertToPostgres(asRule).error, "");
}

// A generated column's expression: a value without the rule shorthand,
// text joined without concat() (which PostgreSQL does not call immutable),
// and nothing that reads the clock or the session's settings.
TEST(PgEmit, GeneratedColumnsHoldOnlyWhatIsImmutable) {
  // The lookup includes names such as Current Stock that contain words with a meaning in SQL. A
  // check for forbidden clock functions must look at what is called, not at the letters of a
  // column's name.
  auto columns = [](std::string_view name) -> std::optional<PgColumn> {
    if (name == "Last") return PgColumn{"last", 10};
    if (name == "First") return PgColumn{"first", 10};
    if (name == "Born") return PgColumn{"born", 8};
    if (name == "Current Stock") return PgColumn{"current_stock", 4};
    if (name == "Page") return PgColumn{"page", 4};
    return std::nullopt;
  };
  // The joined texts must follow "&", where Null counts as empty unless both sides are Null. If
  // First is Null, the || over all parts is Null and coalesce falls back to the second argument,
  // Last with the comma. With a literal on one side the result cannot be Null, so a single
  // coalesce on the column is enough.
  struct Case {
    const char* expression;
    const char* text;  // nullptr: refused
  } cases[] = {
      {"True", "true"},
      {"[Last] & \", \" & [First]", "coalesce((coalesce(last, '') || ', ') || first, (coalesce(last, '') || ', '), first)"},
      {"[Last] & \"!\"", "(coalesce(last, '') || '!')"},
      {"Len([Last])", "length(last)"},
      {"[Current Stock] + [Page]", "(current_stock + page)"},  // names that hold a marker
      {"Date()", nullptr},
      {"Now()", nullptr},
      {"DateDiff(\"d\", [Born], Date())", nullptr},
  };
  for (const auto& c : cases) {
    PgConvertRequest r;
    r.expression = c.expression;
    // isValue stays false here, which also checks that generated alone is enough to select value
    // mode.
    r.generated = true;
    r.columns = columns;
    const PgConversion p = ConvertToPostgres(r);
    if (c.text == nullptr) {
      EXPECT_NE(p.error, "") << c.expression << " gave " << p.text;
      EXPECT_EQ(p.text, "") << c.expression;
    } else {
      EXPECT_EQ(p.error, "") << c.expression;
      EXPECT_EQ(p.text, c.text) << c.expression;
    }
  }
  // A query's output column keeps concat() and the clock.
  PgConvertRequest view;
  // The same expression without the generated flag may use concat(), which skips Null arguments by
  // itself and so needs no coalesce.
  view.expression = "[Last] & \"!\"";
  view.isValue = true;
  view.columns = columns;
  EXPECT_EQ(ConvertToPostgres(view).text, "concat(last, '!')");
  view.expression = "True";
  EXPECT_EQ(ConvertToPostgres(view).text, "true");
}

// Totals in a query: the value Access computes, or a refusal that names
// the function; only where a query allows them.
TEST(PgEmit, TotalsWhereAQueryAllowsThem) {
  auto columns = [](std::string_view name) -> std::optional<PgColumn> {
    // std::less<> lets find take the string_view without building a string, and static keeps the
    // map from being built again on each lookup.
    static const std::map<std::string, PgColumn, std::less<>> cols = {
        {"Qty", {"t.qty", 3}},    {"Big", {"t.big", 16}},  {"Price", {"t.price", 5}}, {"Ratio", {"t.ratio", 6}},
        {"Name", {"t.name", 10}}, {"Done", {"t.done", 1}}, {"When", {"t.when", 8}},  {"Dec", {"t.dec", 20}},
    };
    auto it = cols.find(name);
    if (it == cols.end()) return std::nullopt;
    return it->second;
  };
  struct Total {
    std::string expression;
    std::string text;        // empty when refused
    std::string errorStart;  // the refusal's start when refused
  };
  // In the Currency average, prices 1, 2 and 2 give 5 / 3 = 1.6667 after scaling by 10000,
  // rounding to 16667 and scaling back. Single values are cast before summing because PostgreSQL's
  // sum of real is itself real. In the Yes/No sum the cast binds tighter than the minus, so three
  // Yes rows give -3.
  const Total cases[] = {
      {"Sum([Qty])", "sum(t.qty)", ""},
      {"Sum([Big])", "sum(t.big)", ""},
      {"Sum([Price] * [Qty])", "sum(t.price * t.qty)", ""},
      {"Sum([Ratio])", "sum(t.ratio::float8)", ""},
      // Yes is -1 in Access: the sum of a Yes/No column counts the Yes rows negatively.
      {"Sum([Done])", "sum(-(t.done)::integer)", ""},
      {"Sum([Qty]) * 2", "(sum(t.qty) * 2)", ""},
      // Access averages whole numbers as Doubles, not as exact decimals.
      {"Avg([Qty])", "avg(t.qty::float8)", ""},
      {"Count(*)", "count(*)", ""},
      {"Count([Name])", "count(t.name)", ""},
      {"Min([When])", "min(t.when)", ""},
      {"Max([Price])", "max(t.price)", ""},
      {"Sum(Nz([Qty], 0))", "sum(coalesce(t.qty, 0))", ""},
      {"First([Name])", "t.name", ""},  // grouped by: the same in every row of the group
      {"Last([Qty])", "", "'Last'"},
      {"First([Price])", "", "'First'"},
      // A Currency average is Currency: the Double quotient of the exact sum, to four places.
      {"Avg([Price])", "(round(sum(t.price)::float8 / count(t.price) * 10000)::bigint * 0.0001)::numeric(19,4)", ""},
      {"Avg([Dec])", "", "'Avg'"},
      {"Max([Name])", "", "'Max'"},
      {"Min([Done])", "", "'Min'"},
      {"Sum([Name])", "", "'Sum'"},
      {"Sum(Sum([Qty]))", "", "'Sum'"},
      {"StDev([Qty])", "", "'Stdev'"},
      {"Var([Qty])", "", "'Var'"},
  };
  for (const auto& c : cases) {
    PgConvertRequest r;
    r.expression = c.expression;
    r.isValue = true;
    r.aggregates = true;
    // Makes First([Name]) the bare column, while First([Price]) and Last([Qty]) are refused: they
    // are not grouped by, so their value would depend on the order of the rows.
    r.groupedBy = {"[Name]"};
    r.columns = columns;
    const PgConversion p = ConvertToPostgres(r);
    EXPECT_EQ(p.text, c.text) << c.expression;
    if (c.text.empty()) {
      EXPECT_EQ(p.errorNo, kParserErrorFunction) << c.expression << ": " << p.error;
      EXPECT_EQ(p.error.rfind(c.errorStart, 0), 0u) << c.expression << ": " << p.error;
    } else {
      EXPECT_EQ(p.error, "") << c.expression;
    }
  }
  // A total in a condition of HAVING keeps its comparison.
  PgConvertRequest having;
  // isValue is left false, so the comparison is written as a condition, without the parentheses a
  // value would get.
  having.expression = "Sum([Qty]) > 10";
  having.aggregates = true;
  having.columns = columns;
  EXPECT_EQ(ConvertToPostgres(having).text, "sum(t.qty) > 10");
  // Outside a query's output, HAVING or ORDER BY a total is refused: a
  // WHERE clause, a default or a validation rule cannot hold one.
  for (bool value : {false, true}) {
    // Both modes run with aggregates left false, so the refusal must come from that flag and not
    // from how the result is used.
    PgConvertRequest where;
    where.expression = value ? "Sum([Qty])" : "Sum([Qty]) > 10";
    where.isValue = value;
    where.columns = columns;
    const PgConversion p = ConvertToPostgres(where);
    EXPECT_EQ(p.text, "") << value;
    EXPECT_EQ(p.errorNo, kParserErrorFunction) << value << ": " << p.error;
  }
}

}  // namespace
}  // namespace dbshift
