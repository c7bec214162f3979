// The postfix pass: shorthand rules, ranks and its error messages.
#include <gtest/gtest.h>

#include <string>

#include "exprconv/Parser.h"

namespace dbshift {
namespace {

// Feeds infix expressions to the parser's first pass and compares the postfix text, or the error
// message, with a listed one. One parser object serves a whole table, so this helper clears the
// last error and sets the state again before each pass. The first test covers accepted input and
// requires an empty error, the second covers refused input and looks at the error alone.
std::string Postfix(clsParser& p, const std::string& infix, bool isDefault = false,
                    const std::string& column = "Qty") {
  p.ParserError.clear();
  p.SetState(isDefault, column, 4, true);
  // The pass gets a copy, so the caller's text stays as it was for the failure messages.
  std::string in = infix, out;
  p.InfixToPostfix(in, out);
  return out;
}

struct PostfixCase {
  bool isDefault;
  std::string infix, postfix;
};

// A leading comparison, or a bare Yes or No, gets the column put in front, while a default drops
// the comparison, so "> 0" becomes just 0. A closed group leaves "( )" behind and a unary minus is
// written "(-)": 2*(-3+1) gives 2 3 (-) 1 +, then the group mark, then *. A function call or an In
// list stays one item. Is ranks below And, so without parentheses it comes last and takes the
// whole And as its operand.
TEST(InfixToPostfix, WritesEveryItemFollowedByOneBlank) {
  const PostfixCase cases[] = {
      {false, ">0", "[Qty] 0 > "},
      {false, "Between 1 And 10", "[Qty] 1 10 and between "},
      {false, "In (1,2,3)", "[Qty]  (1,2,3) in "},
      {false, "Is Not Null", "[Qty] Null not is "},
      {false, "2*(-3+1)", "2 3 (-) 1 + ( ) * "},
      {false, "[a] & ([b] & [c])", "[a] [b] [c] & ( ) & "},
      {false, "[b] Is Null And [a] = 1", "[b] Null [a] 1 = and is "},
      {false, "([b] Is Null) And [a] = 1", "[b] Null is ( ) [a] 1 = and "},
      {false, "Yes Or No", "[Qty] Yes = [Qty] No = or "},
      {false, "> 1 And < 5", "[Qty] 1 > [Qty] 5 < and "},
      {false, "1+2*3^4", "1 2 3 4 ^ * + "},
      {false, "-[a] Mod 2", "[a] (-) 2 mod "},
      {false, "+5", "5 "},
      {false, "Left([a], 2)='x'", "Left([a], 2) 'x' = "},
      {false, "Date", "Date "},
      {false, "Not In (1,2)", " (1,2) in not "},
      // A word after a comparison or as a bound is the operand itself.
      {false, "<>Yes", "[Qty] Yes <> "},
      {false, "[a] = (True)", "[a] True ( ) = "},
      {false, "Between 0 And Yes", "[Qty] 0 Yes and between "},
      {false, "(No)", "[Qty] No = ( ) "},
      // After Not the state is operator once its group opens: the shorthand holds.
      {false, "[a] = 1 And Not (No)", "[a] 1 = [Qty] No = ( ) not and "},
      {false, "Not (Yes Or No)", "[Qty] Yes = [Qty] No = or ( ) not "},
      {false, "Not No", "No not "},
      {false, "[a] & (No)", "[a] No ( ) & "},
      {false, "Null", "Null "},
      {false, "   ", ""},
      {true, "> 0", "0 "},
      {true, "Yes", "Yes "},
      {true, "Not 1", "1 not "},
  };
  clsParser p;
  for (const auto& c : cases) {
    EXPECT_EQ(Postfix(p, c.infix, c.isDefault), c.postfix) << c.infix;
    EXPECT_EQ(p.ParserError, "") << c.infix;
  }
}

// What the parser waits for decides the message: ")" alone lacks an operand, while "1)" has one
// and fails on the unmatched parenthesis. Date is already a full operand, so the parenthesis after
// it is reported as a missing operator.
TEST(InfixToPostfix, StopsAtTheFirstErrorWithItsMessage) {
  const std::string operand = "Error in expression. Operand expected.";
  const std::string op = "Error in expression. Operator expected.";
  const std::pair<std::string, std::string> rules[] = {
      {")", operand},
      {"1)", "Closing parenthesis without matching open parenthesis."},
      {"(1", "Closing parenthesis expected."},
      {"((1)", "Closing parenthesis expected."},
      {"1 2", op},
      {"1 (2)", op},
      {"[a] [b]", op},
      {"In(1,2)", op},
      {"Date ()", op},
      {"Yes No", op},
      {"[a] Like 'x*'", "Operator 'LIKE' is not supported."},
      {"1 +", operand},
      {"Not", operand},
      {"*5", operand},
      {"Not > 1", operand},
      {"()", operand},
      {"1 Xor 2", "xor : Could not be converted."},
      {"1 Eqv 2", "eqv : Could not be converted."},
      {"Nz([a],0)", "Nz : Could not be converted."},
      {"1 , 2", ", : Could not be converted."},
      {"1 >> 2", ">> : Could not be converted."},
      {">num", "num : Could not be converted."},
      {"column", "column : Could not be converted."},
  };
  clsParser p;
  for (const auto& [infix, message] : rules) {
    Postfix(p, infix);
    EXPECT_EQ(p.ParserError, message) << infix;
    // These refusals are told by message alone, and the error number stays 0.
    EXPECT_EQ(p.ParserErrorNo, 0) << infix;
  }
  // In default mode In and Is get a message of their own, while Like keeps the one it has for
  // rules.
  Postfix(p, "In (1,2)", true);
  EXPECT_EQ(p.ParserError, "Operator 'IN' is not supported in Default Value.");
  Postfix(p, "[a] Is Null", true);
  EXPECT_EQ(p.ParserError, "Operator 'IS' is not supported in Default Value.");
  Postfix(p, "Like 'a'", true);
  EXPECT_EQ(p.ParserError, "Operator 'LIKE' is not supported.");
}

}  // namespace
}  // namespace dbshift
