// Tokenizer and the small text helpers of the converter.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "exprconv/Parser.h"

namespace dbshift {
namespace {

// `rest` is what GetNextToken must leave in the caller's string: blanks before a token go with it,
// blanks after it stay.
struct TokenCase {
  std::string input, token, type, rest;
};

// The first letter of a name keeps its case and the rest is lowered, so YEAR gives Year but year
// stays year; the keyword rows come back wholly in lower case. A literal, date or bracketed name
// without its end runs to the end of the text and keeps its type, and either quote character ends
// a string.
TEST(GetNextToken, ReadsOneTokenAndLeavesTheRest) {
  const TokenCase cases[] = {
      {"  123.45abc", "123.45", "num", "abc"},
      {"1.2.3+", "1.2.3", "num", "+"},
      {".5", ".5", "num", ""},
      {"\"it's\" x", "\"it's\"", "string", " x"},
      {"'ab\"c'", "'ab\"", "string", "c'"},
      {"'abc", "'abc", "string", ""},
      {"#1/15/98# ", "#1/15/98#", "date", " "},
      {"#1/15", "#1/15", "date", ""},
      {"[Unit Price]>0", "[Unit Price]", "column", ">0"},
      {"[abc", "[abc", "column", ""},
      {"InStr(1,[a])", "Instr", "id", "(1,[a])"},
      {"DateAdd", "Dateadd", "id", ""},
      {"YEAR(x)", "Year", "id", "(x)"},
      {"year", "year", "id", ""},
      {"Chr$(65)", "Chr$", "id", "(65)"},
      {"BETWEEN 1", "between", "between", " 1"},
      {"In (1)", "in", "in", " (1)"},
      {"MOD", "mod", "mod", ""},
      {"yes", "yes", "booleanstring", ""},
      {"NULL", "Null", "booleanstring", ""},
      {"Nz([a],0)", "Nz", "Nz", "([a],0)"},
      {"_my_Var$2 x", "_my_var$2", "_my_var$2", " x"},
      {"<=1", "<=", "<=", "1"},
      {"<>1", "<>", "<>", "1"},
      {">>1", ">>", ">>", "1"},
      {"=<1", "=", "=", "<1"},
      {"<<", "<", "<", "<"},
      {"\\2", "\\", "\\", "2"},
      {"\xE2\x82\xAC" "5", "\xE2\x82\xAC", "\xE2\x82\xAC", "5"},
      {" \t\r\n", "", "", ""},
      {"", "", "", ""},
  };
  // One parser serves all rows, so TokenType has to be set afresh by each call: the blank rows
  // expect an empty type right after a row that set one.
  clsParser p;
  for (const auto& c : cases) {
    // GetNextToken cuts the token off its argument, so a copy is passed and the input stays whole
    // for the failure message.
    std::string text = c.input;
    EXPECT_EQ(p.GetNextToken(text), c.token) << c.input;
    EXPECT_EQ(p.TokenType, c.type) << c.input;
    EXPECT_EQ(text, c.rest) << c.input;
  }
}

// The index is one-based: in x(a(b))y the parenthesis that closes the first one is character 7.
// Without a match the result is the length plus one, so (a gives 3 and an empty text 1. Quotes are
// not respected: in (')') the quoted parenthesis at 3 counts.
TEST(GetRPIndex, FindsTheParenthesisClosingTheFirstOne) {
  const std::pair<std::string, size_t> cases[] = {
      {"(a)", 3}, {"x(a(b))y", 7}, {"(a", 3}, {")(", 2}, {"", 1}, {"abc", 4}, {"(')')", 3},
  };
  for (const auto& [text, index] : cases) EXPECT_EQ(clsParser::GetRPIndex(text), index) << text;
}

TEST(TakeParenGroup, RemovesTheLeadingGroup) {
  std::string text = " (1,(2)) in x";
  EXPECT_EQ(clsParser::TakeParenGroup(text), " (1,(2))");
  EXPECT_EQ(text, " in x");
  text = "(1,2";  // unterminated: the whole text
  EXPECT_EQ(clsParser::TakeParenGroup(text), "(1,2");
  EXPECT_EQ(text, "");
}

// StartsWith respects case, and TrimAffix touches just the end it is told to.
TEST(Helpers, StartsWithTrimAffixAndPrecedence) {
  EXPECT_TRUE(clsParser::StartsWith(":new.[a]", ":new."));
  EXPECT_FALSE(clsParser::StartsWith(":NEW.[a]", ":new."));
  EXPECT_FALSE(clsParser::StartsWith(":n", ":new."));
  EXPECT_EQ(clsParser::TrimAffix("Chr$", "$", kTrimEnd), "Chr");
  EXPECT_EQ(clsParser::TrimAffix("$x$", "$", kTrimStart), "x$");
  EXPECT_EQ(clsParser::TrimAffix("Chr", "$", kTrimEnd), "Chr");

  // A higher rank binds tighter. Parentheses rank 0, and -1 is given both to a name that is no
  // operator and to &, in and is, so -1 alone does not prove a token unknown.
  const std::pair<const char*, int> ranks[] = {
      {"(-)", 14}, {"(+)", 14}, {"^", 13}, {"*", 12}, {"/", 12}, {"\\", 11}, {" MOD ", 10},
      {"+", 9},    {"-", 9},    {"=", 8},  {"<>", 8}, {"Like", 8}, {"not", 7}, {"And", 6},
      {"between", 5}, {"or", 4}, {"xor", 3}, {"eqv", 2}, {"imp", 1}, {"(", 0}, {")", 0},
      {"&", -1},   {"in", -1},  {"is", -1}, {"x", -1},
  };
  for (const auto& [op, rank] : ranks) EXPECT_EQ(clsParser::GetPrecedence(op), rank) << op;
}

TEST(FunctionTable, HoldsTheEightyTwoFunctionsWithTheirKinds) {
  const auto& table = ParserFunctionTable();
  ASSERT_EQ(table.size(), 82u);
  EXPECT_EQ(table.front().Name, "Abs");
  EXPECT_EQ(table.back().Name, "Year");
  const std::set<std::string_view> dates = {"Date", "Date$", "DateAdd", "DateValue", "Now"};
  const std::set<std::string_view> strings = {
      "Chr", "Chr$", "Command", "Command$", "CStr", "CVar", "Environ", "Environ$", "Format",
      "Format$", "Hex$", "InStr", "LCase", "LCase$", "Left", "Left$", "LTrim", "LTrim$", "Mid",
      "Mid$", "Oct$", "Right", "Right$", "RTrim", "RTrim$", "Space", "Space$", "Str", "Str$",
      "String", "String$", "Time", "Time$", "TimeSerial", "Trim", "Trim$", "UCase", "UCase$"};
  std::set<std::string_view> names;
  for (const auto& f : table) {
    names.insert(f.Name);
    // 997, 999 and 998 are the kinds the tree tests expect of date, string and number literals. A
    // function in neither set must be 998; Time is among the strings, unlike Date and Now.
    const int16_t expected = dates.count(f.Name) ? 997 : strings.count(f.Name) ? 999 : 998;
    EXPECT_EQ(f.ResultKind, expected) << f.Name;
  }
  EXPECT_EQ(names.size(), 82u);  // unique

  // FindFunction ignores case and returns the place in the table, or -1. A function inserted in
  // the middle therefore moves the numbers after it.
  EXPECT_EQ(clsParser::FindFunction("abs"), 0);
  EXPECT_EQ(clsParser::FindFunction("YEAR"), 81);
  EXPECT_EQ(clsParser::FindFunction("in"), 33);
  EXPECT_EQ(clsParser::FindFunction("Nz"), -1);
  EXPECT_EQ(clsParser::FindFunction(""), -1);
}

// The text begins just after an opening parenthesis, so the search starts one level deep: in
// "-1,(2)) in x" the inner pair is passed over and the second closing one decides. Without a
// closing one the answer is false.
TEST(IsInOp, LooksPastTheMatchingParenthesis) {
  clsParser p;
  EXPECT_TRUE(p.isInOp("1,2) in "));
  EXPECT_TRUE(p.isInOp("-1,(2)) in x"));
  EXPECT_FALSE(p.isInOp(" ) * "));
  EXPECT_FALSE(p.isInOp("1,2) and"));
  EXPECT_FALSE(p.isInOp("1,2"));
}

}  // namespace
}  // namespace dbshift
