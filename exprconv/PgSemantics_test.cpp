// The PostgreSQL emission evaluated on a real server: where Access and
// PostgreSQL differ, the translated expression must give what Access gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exprconv/PgEmit.h"
#include "diagnostics/tests/PgCluster.h"

namespace dbshift {
namespace {


// These two names stand first in each row of the tables below and fill Case::isDefault, which
// decides how Convert sets up the request.
constexpr bool D = true;   // a default: the value
constexpr bool R = false;  // a rule: the condition over the column v

// Converting must refuse; the server is not asked.
const std::string kRefused = "<refused>";
// The server must raise an error, as Access does.
const std::string kError = "<error>";

// One row of a test table. The expected text is compared literally with the server's output, so
// the number of decimals counts too: "248.1200" and "248.12" would be different results.
struct Case {
  bool isDefault;
  std::string expression;
  int16_t vType;      // Access type of column [v]
  std::string v;      // its value, as SQL
  int16_t colType;    // the defaulted column's Access type (defaults only)
  std::string access; // what Access gives, as psql prints it; "<null>" for Null
};

// Gives the server type in which Evaluate casts the value of v. It has to agree with the Access
// type that Convert reports for the column, or the expression would run over a different type than
// it was translated for.
std::string PgType(int16_t access) {
  switch (access) {
    case 1: return "boolean";
    case 2: case 3: return "smallint";
    case 4: return "integer";
    case 5: return "numeric(19,4)";
    case 6: return "real";
    case 7: return "double precision";
    case 8: return "timestamp(0)";
    case 10: return "varchar(255)";
    default: return "text";
  }
}

// Builds the request for one row. It sets no flag for ordered text, so PgEmitter::Compare refuses
// "<" or Between over texts, and the tables expect exactly that.
PgConversion Convert(const Case& c) {
  PgConvertRequest r;
  r.expression = c.expression;
  r.isDefault = c.isDefault;
  // A rule belongs to v; a default to another column r of its own type.
  r.columnName = c.isDefault ? "r" : "v";
  r.columnType = c.isDefault ? c.colType : c.vType;
  const int16_t vType = c.vType;
  // The lookup knows the column v and reports any other name as not found. It captures the type by
  // value, so it holds no reference to the test row.
  r.columns = [vType](std::string_view name) -> std::optional<PgColumn> {
    if (name == "v" || name == "V") return PgColumn{"v", vType};
    return std::nullopt;
  };
  return ConvertToPostgres(r);
}

// Every case in one psql run: "i|value" per case, or nothing on an error.
void Evaluate(const std::vector<Case>& cases) {
  const auto pg = testing::FindPgCluster();
  // Skipping leaves this function, not the calling test. The tests that use it therefore do
  // nothing after the call.
  if (!pg) GTEST_SKIP() << testing::kNoPgCluster;
  std::string script;
  // The generated SQL is kept by row index so that a failure found after the server run can still
  // show it.
  std::vector<std::string> texts(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    PgConversion p = Convert(c);
    // A refused row adds nothing to the script. Its index is missing from the output, and the
    // second loop has to skip it in the same way.
    if (c.access == kRefused) {
      EXPECT_FALSE(p.error.empty()) << c.expression << " should be refused, got " << p.text;
      continue;
    }
    // An unexpected refusal ends the whole table here, before the server is asked, so the
    // remaining rows are not evaluated in that run.
    ASSERT_TRUE(p.error.empty()) << c.expression << ": " << p.error;
    texts[i] = p.text;
    // Row 0 with v = 1 of type 4 becomes SELECT '0|' || coalesce((...)::text, '<null>') FROM
    // (VALUES (CAST(1 AS integer))) AS t(v). The alias makes v a real column for the expression.
    // Without the coalesce a Null result would swallow the index as well, and the row could not be
    // told from an error.
    script += "SELECT '" + std::to_string(i) + "|' || coalesce((" + p.text + ")::text, '<null>') FROM (VALUES (CAST(" +
              c.v + " AS " + PgType(c.vType) + "))) AS t(v);\n";
  }
  std::string out, err;
  // All statements go in one script. The checks below rely on the run continuing after a failing
  // statement, so that an error costs its own row and no other.
  pg->Script(script, out, err);
  const auto rows = testing::PsqlRows(out);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (c.access == kRefused) continue;
    auto it = rows.find(std::to_string(i));
    if (c.access == kError) {
      // An expected error shows as a missing row; the error's wording is not compared. The message
      // may read it->second because it is put together only when the check fails, and then the row
      // exists.
      EXPECT_TRUE(it == rows.end()) << c.expression << " with v = " << c.v << " gave " << it->second;
      continue;
    }
    if (it == rows.end()) {
      // The error text belongs to the whole script, so it can also hold the errors that other rows
      // expect.
      ADD_FAILURE() << c.expression << " with v = " << c.v << ": no value; SQL " << texts[i] << "\n" << err;
      continue;
    }
    EXPECT_EQ(it->second, c.access) << c.expression << " with v = " << c.v << "; SQL " << texts[i];
  }
}

TEST(PgSemantics, WholeNumberDivisionAndModRoundHalfToEvenFirst) {
  Evaluate({
      {D, "7 \\ 2", 4, "0", 4, "3"},
      {D, "-7 \\ 2", 4, "0", 4, "-3"},
      {D, "7.5 \\ 2", 4, "0", 4, "4"},
      {D, "6.5 \\ 2", 4, "0", 4, "3"},
      {D, "[v] \\ 2", 7, "2.5", 4, "1"},
      {D, "[v] \\ 2", 7, "3.5", 4, "2"},
      {D, "[v] \\ 2", 7, "-2.5", 4, "-1"},
      {D, "[v] \\ 1", 5, "0.5", 4, "0"},
      {D, "[v] \\ 0", 4, "1", 4, kError},
      {D, "-7 Mod 3", 4, "0", 4, "-1"},
      {D, "7 Mod -3", 4, "0", 4, "1"},
      {D, "7.5 Mod 2", 4, "0", 4, "0"},
      {D, "[v] Mod 3", 7, "-5.5", 4, "0"},
      {D, "[v] Mod 3", 7, "4.5", 4, "1"},
      {D, "[v] Mod 3", 7, "-4.5", 4, "-1"},
      {D, "[v] Mod 4", 5, "-6.5", 4, "-2"},
      {D, "7 / 2", 4, "0", 7, "3.5"},
      {D, "[v] / 3", 4, "1", 7, "0.3333333333333333"},
      {D, "1 / 3", 4, "0", 6, "0.33333334"},
      {D, "2 ^ 10", 4, "0", 7, "1024"},
      {D, "-2 ^ 2", 4, "0", 7, "-4"},
      {D, "-[v] ^ 2 ^ 2", 4, "2", 7, "-16"},
      {D, "(-2) ^ 2", 4, "0", 7, "4"},
      {D, "2 ^ -1", 4, "0", 7, "0.5"},
  });
}

// Negative values tell the functions apart: Int(-2.5) is -3, Fix(-2.5) is -2 and CInt(-2.5) is -2.
// CInt(40000) must fail because it exceeds 16 bits. The two price rows round in opposite
// directions: 24811.5 goes up to the even 24812 and gives 248.12, while 16362.5 goes down to 16362
// and gives 163.62. Rounding halves away from zero would break the second.
TEST(PgSemantics, IntRoundsDownFixTowardZeroCIntToEven) {
  Evaluate({
      {D, "Int([v])", 7, "-2.5", 7, "-3"},
      {D, "Fix([v])", 7, "-2.5", 7, "-2"},
      {D, "Int([v])", 5, "-0.0001", 5, "-1"},
      {D, "Fix([v])", 5, "-0.9999", 5, "0"},
      {D, "Int([v])", 7, "2.7", 7, "2"},
      {D, "CInt(2.5)", 4, "0", 4, "2"},
      {D, "CInt(3.5)", 4, "0", 4, "4"},
      {D, "CInt(-2.5)", 4, "0", 4, "-2"},
      {D, "CInt(-3.5)", 4, "0", 4, "-4"},
      {D, "CInt([v])", 7, "2.5", 4, "2"},
      {D, "CInt([v])", 7, "-0.5", 4, "0"},
      {D, "CInt([v])", 7, "2.5000001", 4, "3"},
      {D, "CInt([v])", 7, "40000", 4, kError},
      {D, "CLng([v])", 5, "1.5", 4, "2"},
      {D, "CLng([v])", 5, "2.5", 4, "2"},
      {D, "CLng([v])", 5, "-2.5", 4, "-2"},
      {D, "CLng([v])", 6, "0.5", 4, "0"},
      {D, "[v]", 7, "2.5", 4, "2"},  // a Double stored into a Long rounds to even
      // CCur of a Double: the Double times 10000 rounded to a whole number,
      // ties to even. 0.00025 * 10000 and 2.00015 * 10000 are exact halves
      // in a Double; 1.00005 is a little above its half.
      {D, "CCur(1.23456)", 4, "0", 5, "1.2346"},
      {D, "CCur([v])", 7, "0.00025", 5, "0.0002"},
      {D, "CCur([v])", 7, "-0.00025", 5, "-0.0002"},
      {D, "CCur([v])", 7, "2.00015", 5, "2.0002"},
      {D, "CCur([v])", 7, "1.00005", 5, "1.0001"},
      {D, "CCur([v])", 6, "0.15", 5, "0.1500"},
      {D, "CCur([v] * 3)", 6, "0.15", 5, "0.4500"},
      {D, "CCur([v])", 7, "92233720368.5", 5, "92233720368.5000"},
      {D, "CCur([v])", 7, "1e19", 5, kError},
      {D, "CCur([v])", 7, "NULL", 5, "<null>"},
      // Northwind's extended price: Currency times a Double is a Double, and
      // both products are exact halves there (24811.5 and 16362.5).
      {D, "CCur([v] * 21 * (1 - 0.15) / 100) * 100", 5, "13.9", 5, "248.1200"},
      {D, "CCur([v] * 25 * (1 - 0.15) / 100) * 100", 5, "7.7", 5, "163.6200"},
  });
}

// A trailing blank counts in comparisons and in Len, although letter case doesn't count in
// comparisons. InStr reports positions from the start of the whole text even when the search
// begins later: from position 2 in 'aXa' the match is at 3. An empty search text is found at 1,
// but in an empty text the answer is 0. Str keeps a leading blank where a minus sign would stand.
TEST(PgSemantics, TextComparesWithoutCaseAndLenCountsTrailingBlanks) {
  Evaluate({
      {R, "\"abc\"", 10, "'ABC'", 0, "true"},
      {R, "<>\"abc\"", 10, "'ABC'", 0, "false"},
      {R, "In (\"x\",\"abc\")", 10, "'aBc'", 0, "true"},
      {R, "Between \"a\" And \"c\"", 10, "'b'", 0, kRefused},
      {R, "\"abc\"", 10, "'abc '", 0, "false"},
      {D, "Len([v])", 10, "'ab  '", 4, "4"},
      {D, "Len([v])", 10, "''", 4, "0"},
      {D, "Len([v])", 10, "NULL", 4, "<null>"},
      {D, "InStr([v], \"B\")", 10, "'abc'", 4, "2"},
      {D, "InStr([v], [v])", 10, "''", 4, "0"},
      {D, "InStr([v], \"\")", 10, "'abc'", 4, "1"},
      {D, "InStr(2, [v], \"A\")", 10, "'aXa'", 4, "3"},
      {D, "InStr(4, [v], \"a\")", 10, "'aXa'", 4, "0"},
      {D, "Trim([v])", 10, "'  a  '", 10, "a"},
      {D, "UCase([v])", 10, "'abc'", 10, "ABC"},
      {D, "Left([v], 2)", 10, "'abc'", 10, "ab"},
      {D, "Right([v], 5)", 10, "'abc'", 10, "abc"},
      {D, "Mid([v], 5)", 10, "'abc'", 10, ""},
      {D, "Mid([v], 2, 1)", 10, "'abc'", 10, "b"},
      {D, "Str(5)", 4, "0", 10, " 5"},
      {D, "Str(-5)", 4, "0", 10, "-5"},
      {D, "Chr(65) & Chr(39)", 4, "0", 10, "A'"},
      {D, "Space(2) & \"x\"", 4, "0", 10, "  x"},
  });
}

// The pattern must cover the whole text, so "a?c" rejects 'abbc'. Characters that mean something
// in a regular expression but not in Access, such as the dot, parentheses, plus and backslash,
// must match themselves. The row with a line break checks that "*" runs across lines. A whole
// number is matched by its digits: 12 fits "1#". Brackets with nothing inside and patterns taken
// from a column are refused.
TEST(PgSemantics, LikeUsesAccessWildcardsWithoutCase) {
  Evaluate({
      {R, "Like \"a*\"", 10, "'ABC'", 0, "true"},
      {R, "Like \"a?c\"", 10, "'abc'", 0, "true"},
      {R, "Like \"a?c\"", 10, "'abbc'", 0, "false"},
      {R, "Like \"#*\"", 10, "'5x'", 0, "true"},
      {R, "Like \"#*\"", 10, "'x5'", 0, "false"},
      {R, "Like \"[a-c]x\"", 10, "'Bx'", 0, "true"},
      {R, "Like \"[a-c]x\"", 10, "'dx'", 0, "false"},
      {R, "Like \"[!a-c]x\"", 10, "'dx'", 0, "true"},
      {R, "Like \"[!a-c]x\"", 10, "'ax'", 0, "false"},
      {R, "Like \"*[*]\"", 10, "'x*'", 0, "true"},
      {R, "Like \"*[*]\"", 10, "'xy'", 0, "false"},
      {R, "Like \"a.b\"", 10, "'axb'", 0, "false"},
      {R, "Like \"a.b\"", 10, "'a.b'", 0, "true"},
      {R, "Like \"[#]1\"", 10, "'#1'", 0, "true"},
      {R, "Like \"(a)+\"", 10, "'(a)+'", 0, "true"},
      {R, "Like \"(a)+\"", 10, "'aa'", 0, "false"},
      {R, "Like \"x\\y\"", 10, "'x\\y'", 0, "true"},
      {R, "Like \"[[]x]\"", 10, "'[x]'", 0, "true"},
      {R, "Like \"[a^]\"", 10, "'^'", 0, "true"},
      {R, "Like \"[a^]\"", 10, "'b'", 0, "false"},
      {R, "Like \"a*\"", 10, "'a\nb'", 0, "true"},
      {R, "Like \"a*\"", 10, "NULL", 0, "<null>"},
      {R, "Not Like \"a*\"", 10, "'abc'", 0, "false"},
      {R, "Not Like \"a*\"", 10, "'b'", 0, "true"},
      {R, "[v] Not Like \"a*\" And [v] <> \"x\"", 10, "'b'", 0, "true"},
      {R, "[v] Not Like \"a*\" And [v] <> \"x\"", 10, "'X'", 0, "false"},
      {R, "[v] Not Like \"a*\" And [v] <> \"x\"", 10, "'ab'", 0, "false"},
      {R, "Like \"1#\"", 4, "12", 0, "true"},
      {R, "Like \"[]\"", 10, "''", 0, kRefused},
      {R, "Like [v]", 10, "'x'", 0, kRefused},
  });
}

// "&" binds tighter than a comparison, so <>"a" & "b" tests v against 'ab', and 'AB' fails it
// because case is ignored. The Null rows go through both forms that ConcatOf writes, with and
// without a string literal. A Currency value loses its trailing zeros as text: 2.0000 joins as
// "2". Double and date values are refused as operands.
TEST(PgSemantics, ConcatenationTreatsNullAsEmptyUnlessBothAreNull) {
  Evaluate({
      {D, "[v] & \"x\"", 10, "NULL", 10, "x"},
      {D, "[v] & [v]", 10, "NULL", 10, "<null>"},
      {D, "[v] & [v]", 10, "'a'", 10, "aa"},
      {D, "UCase([v]) & IIf(True, Null, [v])", 10, "'a'", 10, "A"},
      {R, "<>\"a\" & \"b\"", 10, "'AB'", 0, "false"},
      {R, "[v] & \"x\" = \"ax\"", 10, "'a'", 0, "true"},
      {R, "\"x\" & [v] = \"xa\" And [v] <> \"b\"", 10, "'a'", 0, "true"},
      {R, "\"x\" & [v] = \"xa\" And [v] <> \"b\"", 10, "'b'", 0, "false"},
      // "Is" and "&" both take everything before them: left out, not guessed.
      {R, "[v] Is Null Or [v] & \"x\" = \"ax\"", 10, "'a'", 0, kRefused},
      {R, "([v] Is Null) Or [v] & \"x\" = \"ax\"", 10, "'a'", 0, "true"},
      {R, "([v] Is Null) Or [v] & \"x\" = \"ax\"", 10, "'b'", 0, "false"},
      {D, "\"a\" & Not [v]", 4, "0", 10, "a-1"},
      {D, "\"a\" & 5", 4, "0", 10, "a5"},
      {D, "\"a\" & [v]", 5, "1.5", 10, "a1.5"},
      {D, "\"a\" & [v]", 5, "2", 10, "a2"},
      {D, "[v] + \"x\"", 10, "NULL", 10, "<null>"},
      {D, "\"a\" & [v]", 7, "0.1", 10, kRefused},
      {D, "\"a\" & [v]", 8, "'2020-01-01'", 10, kRefused},
  });
}

// Not on a whole number flips its bits, so Not 5 is -6 and Not 0 is -1. Several rows check which
// And belongs to Between: in "Between 1 And 10 And <>5" the first one does, and the second joins a
// further condition, which 5 fails. "Is Null Or >0" is true for Null because true OR Null is true.
// IIf takes its last argument when the condition is Null.
TEST(PgSemantics, YesNoValuesAreMinusOneAndZeroAsNumbers) {
  Evaluate({
      {R, "Yes", 1, "true", 0, "true"},
      {R, "Yes", 1, "false", 0, "false"},
      {R, "-1", 1, "true", 0, "true"},
      {R, "<>0", 1, "true", 0, "true"},
      {R, "<0", 1, "true", 0, "true"},  // True is -1 in Access
      {D, "Yes", 4, "0", 4, "-1"},
      {D, "True + 1", 4, "0", 4, "0"},
      {D, "5", 4, "0", 1, "true"},
      {D, "Not 5", 4, "0", 4, "-6"},
      {D, "Not [v]", 4, "0", 4, "-1"},
      {D, "[v] * 2", 1, "true", 4, "-2"},
      {R, "Between 1 And 10", 4, "10", 0, "true"},
      {R, "Between 1 And 10", 4, "11", 0, "false"},
      {R, "[v] > 0 And [v] Between 1 And 2", 4, "3", 0, "false"},
      {R, "[v] > 0 And [v] Between 1 And 2", 4, "2", 0, "true"},
      {R, "[v] Between 1 And 2 And [v] <> 2", 4, "2", 0, "false"},
      {R, "[v] Between 1 And 2 And [v] <> 2", 4, "1", 0, "true"},
      {R, "Between 1 And 10 And <>5", 4, "5", 0, "false"},
      {R, "Not [v] Between 1 And 2", 4, "5", 0, "true"},
      {R, "[v] = 0 Or [v] In (1,2)", 4, "2", 0, "true"},
      // In compares after the arithmetic before it, as "=" does.
      {R, "[v] + 1 In (1,2)", 4, "1", 0, "true"},
      {R, "[v] + 1 In (1,2)", 4, "5", 0, "false"},
      {R, "[v] In (1,2) Or [v] Is Null", 4, "2", 0, "true"},
      {R, "[v] In (1,2) And [v] <> 2", 4, "2", 0, "false"},
      {R, ">0 And <5", 4, "3", 0, "true"},
      {R, "1 Or 2", 4, "2", 0, "true"},
      {R, "[v] + 0 And 1", 4, "3", 0, kRefused},  // bit by bit in Access
      {D, "1 > 0 And 2 > 1", 4, "0", 1, "true"},
      {D, "Not (1 > 0)", 4, "0", 4, "0"},
      {R, "Is Null Or >0", 4, "NULL", 0, "true"},
      {R, "Is Null Or >0", 4, "-1", 0, "false"},
      {R, "Is Not Null And <>5", 4, "5", 0, "false"},
      {R, "[v] Is Null Or [v] = 1", 4, "1", 0, "true"},
      {R, "[v] > 5 Or [v] Is Null", 4, "1", 0, "false"},
      {R, "[v] > 5 Or [v] Is Null", 4, "NULL", 0, "true"},
      {R, "[v] > 5 Or [v] Is Not Null And [v] < 0", 4, "-1", 0, "true"},
      {R, "[v] > 5 Or [v] Is Not Null And [v] < 0", 4, "1", 0, "false"},
      {R, "Not [v] Is Null", 4, "1", 0, "true"},
      {R, "([v] > 5 Or [v] < 0) Is Null", 4, "NULL", 0, "true"},
      {D, "IIf([v] Is Null, 1, 2)", 4, "NULL", 4, "1"},
      {D, "IIf([v] > 0, \"p\", \"n\")", 4, "NULL", 10, "n"},
      {D, "Nz([v], 3)", 4, "NULL", 4, "3"},
      {D, "Nz([v])", 10, "NULL", 10, ""},
      {R, "IsNull([v]) Or [v] > 0", 4, "-1", 0, "false"},
  });
}

// DateSerial carries over: month 13 is January of the next year, and day 0 of March is February
// 29. DateAdd instead stops at the end of the month. DateDiff counts the boundaries crossed, not
// the time elapsed, so 10:59 to 11:01 is one hour. The 1960 row covers times before 1970, whose
// epoch seconds are negative: divided by 60, 0:00:59 gives about -5260319.02 and 0:01:00 gives
// -5260319. Truncating both would count 0 minutes; rounding down counts 1.
TEST(PgSemantics, DatesCarryOverAndCountBoundaries) {
  Evaluate({
      {D, "DateSerial(2020, 13, 1)", 4, "0", 8, "2021-01-01 00:00:00"},
      {D, "DateSerial(2020, 3, 0)", 4, "0", 8, "2020-02-29 00:00:00"},
      {D, "DateSerial(99, 1, 1)", 4, "0", 8, "1999-01-01 00:00:00"},
      {D, "DateSerial(5, 1, 1)", 4, "0", 8, "2005-01-01 00:00:00"},
      {D, "DateSerial([v], 1, 1)", 4, "29", 8, "2029-01-01 00:00:00"},
      {D, "DateSerial([v], 1, 1)", 4, "30", 8, "1930-01-01 00:00:00"},
      {D, "DateSerial(2020, -1, 31)", 4, "0", 8, "2019-12-01 00:00:00"},
      {D, "DateAdd(\"m\", 1, #1/31/2020#)", 4, "0", 8, "2020-02-29 00:00:00"},
      {D, "DateAdd(\"yyyy\", 1, #2/29/2020#)", 4, "0", 8, "2021-02-28 00:00:00"},
      {D, "DateAdd(\"q\", [v], #11/30/2020#)", 4, "1", 8, "2021-02-28 00:00:00"},
      {D, "DateAdd(\"h\", -1, #1/1/2020#)", 4, "0", 8, "2019-12-31 23:00:00"},
      {D, "DateDiff(\"yyyy\", #12/31/2019#, #1/1/2020#)", 4, "0", 4, "1"},
      {D, "DateDiff(\"h\", #1/1/2020 10:59:00#, #1/1/2020 11:01:00#)", 4, "0", 4, "1"},
      {D, "DateDiff(\"d\", #1/1/2020 23:00#, #1/2/2020 1:00#)", 4, "0", 4, "1"},
      {D, "DateDiff(\"d\", #1/2/2020#, #1/1/2020#)", 4, "0", 4, "-1"},
      {D, "DateDiff(\"m\", #1/31/2020#, #2/1/2020#)", 4, "0", 4, "1"},
      {D, "DateDiff(\"q\", #3/31/2020#, #4/1/2020#)", 4, "0", 4, "1"},
      {D, "DateDiff(\"n\", #1/1/1960 0:00:59#, #1/1/1960 0:01:00#)", 4, "0", 4, "1"},
      {D, "DateDiff(\"ww\", #1/1/2020#, #2/1/2020#)", 4, "0", 4, kRefused},
      {D, "Weekday(#1/5/2020#)", 4, "0", 4, "1"},
      {D, "DatePart(\"w\", #1/11/2020#)", 4, "0", 4, "7"},
      {D, "DatePart(\"y\", #12/31/2020#)", 4, "0", 4, "366"},
      // Format of a date's digits, the same in every region.
      {D, "Format([v], \"yyyy\")", 8, "'1996-07-04'", 10, "1996"},
      {D, "Format([v], \"yyyy-mm-dd\")", 8, "'1996-07-04'", 10, "1996-07-04"},
      {D, "Format([v], \"d m yy q\")", 8, "'1996-07-04'", 10, "4 7 96 3"},
      {D, "Format([v], \"yyyy\")", 8, "NULL", 10, "<null>"},
      {D, "Format([v], \"mm/dd/yyyy\")", 8, "'1996-07-04'", 10, kRefused},
      {D, "Format([v], \"mmm\")", 8, "'1996-07-04'", 10, kRefused},
      {D, "Format([v], \"yyyy\")", 4, "1", 10, kRefused},
      // The first day of the week and week of the year leave other intervals alone.
      {D, "DatePart(\"q\", [v], 1, 0)", 8, "'1995-08-15'", 4, "3"},
      {D, "DatePart(\"m\", [v], 2, 3)", 8, "'1995-08-15'", 4, "8"},
      {D, "DateDiff(\"q\", #3/31/2020#, #4/1/2020#, 2)", 4, "0", 4, "1"},
      {D, "DatePart(\"w\", [v], 2)", 8, "'1995-08-15'", 4, kRefused},
      {D, "DatePart(\"q\", [v], 9)", 8, "'1995-08-15'", 4, kRefused},
      {D, "Year([v]) * 100 + Month([v])", 8, "'1998-03-04'", 4, "199803"},
      {D, "#1/15/98 10:30 PM#", 4, "0", 8, "1998-01-15 22:30:00"},
      {D, "#12/30/1899 12:00 AM#", 4, "0", 8, "1899-12-30 00:00:00"},
      {D, "[v] + 1", 8, "'2020-02-28'", 8, "2020-02-29 00:00:00"},
      {D, "[v] - 0.5", 8, "'2020-02-28'", 8, "2020-02-27 12:00:00"},
      {D, "TimeSerial(13, 5, 0)", 4, "0", 8, "1899-12-30 13:05:00"},
      {R, "<#1/1/2000#", 8, "'1999-12-31 23:59:59'", 0, "true"},
      {R, ">=#1/1/2000#", 8, "'1999-12-31 23:59:59'", 0, "false"},
  });
}

// Clock values change between runs, so no fixed text can be expected. The server evaluates a
// condition about each result instead, and each must come back as true.
TEST(PgSemantics, ClockFunctionsGiveWholeSecondsOfToday) {
  const auto pg = testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << testing::kNoPgCluster;
  std::string script;
  // The order matters: the position in this list picks the condition below, and the last loop uses
  // it again to name the call that failed.
  const std::pair<const char*, int16_t> calls[] = {{"Now()", 8}, {"Date()", 8}, {"Time()", 8}, {"Date$()", 10}};
  int i = 0;
  for (const auto& [call, type] : calls) {
    PgConvertRequest r;
    r.expression = call;
    r.isDefault = true;
    r.columnName = "r";
    r.columnType = type;
    PgConversion p = ConvertToPostgres(r);
    ASSERT_EQ(p.error, "") << call;
    // The text type is tested first, which takes Date$() out. The remaining positions are 0 for
    // Now(), 1 for Date() and, as the last case, Time(), whose day must be 1899-12-30.
    const std::string check =
        type == 10 ? "(" + p.text + ") = to_char(now(), 'MM-DD-YYYY')"
                   : std::string(i == 0 ? "(" + p.text + ") = date_trunc('second', (" + p.text + "))"
                                 : i == 1 ? "(" + p.text + ") = CURRENT_DATE"
                                          : "(" + p.text + ")::date = DATE '1899-12-30'");
    script += "SELECT '" + std::to_string(i++) + "|' || (" + check + ")::text;\n";
  }
  std::string out, err;
  pg->Script(script, out, err);
  const auto rows = testing::PsqlRows(out);
  // Each call must have produced a row. Without this check, a statement that failed on the server
  // would go unnoticed, since the loop below sees existing rows only.
  ASSERT_EQ(rows.size(), 4u) << err;
  for (const auto& [k, v] : rows) EXPECT_EQ(v, "true") << calls[std::stoi(k)].first;
}

// Generated columns: the server takes every expression written for one
// (PostgreSQL refuses what is not immutable) and computes what Access
// computes, Null rules of "&" included; what reads the clock is refused.
TEST(PgSemantics, GeneratedColumnsAreTakenAndComputeWhatAccessComputes) {
  const auto pg = testing::FindPgCluster();
  if (!pg) GTEST_SKIP() << testing::kNoPgCluster;
  // Unlike Case, a row here fills a real table, since the immutability rule is checked when the
  // column is created. A null expected value means that the conversion has to refuse the
  // expression.
  struct Gen {
    const char* expression;
    const char* type;  // the column's server type
    const char* a;     // the row's a (text) and n (integer), as SQL
    const char* n;
    const char* access;  // what Access gives; "<null>" for Null, nullptr: refused
  } cases[] = {
      {"[a] & \", \" & [a]", "varchar(50)", "'x'", "1", "x, x"},
      {"[a] & \", \" & [a]", "varchar(50)", "NULL", "1", ", "},
      {"[a] & [a]", "varchar(50)", "NULL", "1", "<null>"},
      {"[a] & [n]", "varchar(50)", "'x'", "12", "x12"},
      {"Len([a] & \"!\")", "integer", "'abc'", "1", "4"},
      {"[n] * 2 + 1", "integer", "'x'", "20", "41"},
      {"[n] > 10", "boolean", "'x'", "11", "true"},
      {"True", "boolean", "'x'", "1", "true"},
      {"UCase([a])", "varchar(50)", "'abc'", "1", "ABC"},
      {"Left([a], 2)", "varchar(50)", "'abc'", "1", "ab"},
      {"Date()", "timestamp(0)", "'x'", "1", nullptr},
      {"Now()", "timestamp(0)", "'x'", "1", nullptr},
  };
  std::string script;
  int i = 0;
  for (const auto& c : cases) {
    PgConvertRequest r;
    r.expression = c.expression;
    // This switches ConcatOf to the form without concat(). The rows where a is Null check that
    // this form keeps the rules of "&": Null & ", " & Null gives ", ", and Null & Null stays Null.
    r.generated = true;
    // The types reported here, text for a and Long for n, have to match the columns of the table
    // created below.
    r.columns = [](std::string_view name) -> std::optional<PgColumn> {
      if (name == "a") return PgColumn{"a", 10};
      if (name == "n") return PgColumn{"n", 4};
      return std::nullopt;
    };
    const PgConversion p = ConvertToPostgres(r);
    // The number advances before the refusal check, so refused rows use one up as well. The loop
    // over the results counts the same way, or results would be matched to the wrong expressions.
    ++i;
    if (c.access == nullptr) {
      EXPECT_NE(p.error, "") << c.expression << " should be refused, got " << p.text;
      continue;
    }
    ASSERT_EQ(p.error, "") << c.expression;
    // All tables are made in one script, so each needs a name of its own.
    const std::string table = "gen" + std::to_string(i);
    // The server computes g while inserting, so the SELECT reads a stored value. If it rejects the
    // column, the table doesn't exist, the next two statements fail too, and the missing row
    // reveals it.
    script += "CREATE TEMP TABLE " + table + " (a varchar(50), n integer, g " + c.type + " GENERATED ALWAYS AS (" +
              p.text + ") STORED);\nINSERT INTO " + table + " (a, n) VALUES (" + c.a + ", " + c.n +
              ");\nSELECT '" + std::to_string(i) + "|' || coalesce(g::text, '<null>') FROM " + table + ";\n";
  }
  std::string out, err;
  pg->Script(script, out, err);
  const auto rows = testing::PsqlRows(out);
  i = 0;
  for (const auto& c : cases) {
    ++i;
    if (c.access == nullptr) continue;
    auto it = rows.find(std::to_string(i));
    // A missing row is reported and the loop moves on, so one rejected column doesn't hide the
    // results of the others.
    if (it == rows.end()) {
      ADD_FAILURE() << c.expression << ": the server took no generated column\n" << err;
      continue;
    }
    EXPECT_EQ(it->second, c.access) << c.expression;
  }
}

}  // namespace
}  // namespace dbshift
