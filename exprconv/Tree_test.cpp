// Node stack, postfix reading and tree building.
#include <gtest/gtest.h>

#include <string>

#include "exprconv/Parser.h"
#include "platform/errors/Error.h"

namespace dbshift {
namespace {

// The stack holds the addresses it is given, so the nodes must outlive their use through it.
TEST(clsStack, PushesPopsAndGrowsByTenPlaces) {
  clsStack s;
  clsNode nodes[11];
  EXPECT_EQ(s.Capacity(), 0);
  for (int i = 0; i < 10; ++i) s.Push(&nodes[i]);
  EXPECT_EQ(s.Capacity(), 10);
  s.Push(&nodes[10]);
  EXPECT_EQ(s.Capacity(), 20);
  EXPECT_EQ(s.StackSize(), 11);
  // GetPopValue reads the top without removing it, which is why the Pop after it returns the same
  // node.
  EXPECT_EQ(s.GetPopValue(), &nodes[10]);
  EXPECT_EQ(s.Pop(), &nodes[10]);
  // At counts from one at the bottom. After the pop ten nodes remain, so place 11 is above the top
  // and gives null although the capacity is 20.
  EXPECT_EQ(s.At(1), &nodes[0]);
  EXPECT_EQ(s.At(11), nullptr);
  while (s.StackSize() > 0) s.Pop();
  EXPECT_EQ(s.Capacity(), 20);  // never shrinks
}

TEST(clsStack, EmptyStackRaisesTheObjectDefinedError) {
  clsStack s;
  try {
    s.Pop();
    // FAIL records the failure and returns from the test, so a call that wrongly succeeds cannot
    // pass for the expected Error.
    FAIL() << "Pop on an empty stack returned";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), -2147221503);
    EXPECT_EQ(e.info().Description, "Pop method invoked on empty stack");
  }
  try {
    s.GetPopValue();
    FAIL() << "GetPopValue on an empty stack returned";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), -2147221503);
    EXPECT_EQ(e.info().Description, "GetPopValue method invoked on empty stack");
  }
}

// Unlike GetNextToken, this reader takes a function with its arguments as one id token and drops
// the blanks after a token. A parenthesised list is one inop token when in follows its closing
// parenthesis; otherwise the opening parenthesis comes back alone.
TEST(GetPostFixToken, ReadsWholeCallsInListsAndUnaryMinus) {
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"(-) 1 +", "(-)", "(-)", "1 +"},
      {"(1,2) in ", "(1,2)", "inop", "in "},
      {"(-1,2) in", "(-1,2)", "inop", "in"},
      {"((1),2) in", "((1),2)", "inop", "in"},
      {"( ) * ", "(", "(", ") * "},
      {"Left([a], 2) 'x' =", "Left([a], 2)", "id", "'x' ="},
      {"Now 1", "Now", "id", "1"},
      {"[Unit Price]   >", "[Unit Price]", "column", ">"},
  };
  clsParser p;
  for (const auto& [postfix, token, type, rest] : cases) {
    std::string text = postfix;
    EXPECT_EQ(p.GetPostFixToken(text), token) << postfix;
    EXPECT_EQ(p.TokenType, type) << postfix;
    EXPECT_EQ(text, rest) << postfix;
  }
}

// `type` says what the node is and `returnType` what its value is: 1 'a' + is an operator node,
// 993, whose value is a string, 999.
struct NodeCase {
  std::string postfix, value;
  int16_t type, returnType;
};

TEST(GenerateTree, BuildsNodesWithTheirKinds) {
  const NodeCase cases[] = {
      {"1 2 +", "+", 993, 998},
      {"1 'a' +", "+", 993, 999},
      {"'a' 1 &", "&", 993, 999},
      {"1 2 mod", "mod", 993, 998},
      {"2 3 ^", "^", 993, 998},
      {"1 (-)", "(-)", 993, 998},
      {"1 not", " NOT ", 993, 998},
      {"1 ( )", ")", 995, 995},
      {"[a] 1 =", "=", 993, 990},
      {"[a] 1 2 and between", "between", 993, 990},
      {"[Price]", ":new.[Price]", 991, 7},
      {"Yes", "Yes", 889, 889},
      {"Left([a],2)", "Left([a],2)", 994, 999},
      {"Year(Date())", "Year(Date())", 994, 998},
      {"Now", "Now", 994, 997},
      {"#1/1/98#", "#1/1/98#", 997, 997},
      {"'x'", "'x'", 999, 999},
      {"1.5", "1.5", 998, 998},
      {"[Qty]  (1,2) in", "in", 993, 990},
  };
  for (const auto& c : cases) {
    clsParser p;
    // The name and the 7 come back in the [Price] row, as the :new. prefix and the return type. A
    // new parser for each row keeps one row's state and error out of the next.
    p.SetState(false, "Price", 7, true);
    clsNode* root = p.GenerateTree(c.postfix);
    ASSERT_NE(root, nullptr) << c.postfix;
    EXPECT_EQ(p.ParserError, "") << c.postfix;
    EXPECT_EQ(root->NodeValue(), c.value) << c.postfix;
    EXPECT_EQ(root->NodeType(), c.type) << c.postfix;
    EXPECT_EQ(root->ReturnType(), c.returnType) << c.postfix;
    // Leaves and one-operand nodes lack a child, so null is passed over; a child that exists must
    // point back to its parent.
    for (clsNode* child : {root->GetLeftNode(), root->GetRightNode()}) {
      if (child) {
        EXPECT_EQ(child->GetParentNode(), root) << c.postfix;
      }
    }
  }
}

// An in list stays one leaf holding its text. A group becomes two nodes: the closing parenthesis
// is the root, the opening one its left child, and the grouped expression hangs to the left of
// that.
TEST(GenerateTree, ShapesGroupsAndInLists) {
  clsParser p;
  p.SetState(false, "Qty", 4, true);
  clsNode* root = p.GenerateTree("[Qty]  (1,2) in ");
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->GetRightNode(), nullptr);
  EXPECT_EQ(root->GetRightNode()->NodeValue(), "(1,2)");
  EXPECT_EQ(root->GetRightNode()->NodeType(), 887);
  EXPECT_EQ(root->GetLeftNode()->NodeValue(), ":new.[Qty]");

  root = p.GenerateTree("1 ( )");
  ASSERT_NE(root->GetLeftNode(), nullptr);
  EXPECT_EQ(root->GetLeftNode()->NodeType(), 996);
  EXPECT_EQ(root->GetLeftNode()->GetLeftNode()->NodeValue(), "1");
  EXPECT_EQ(root->GetRightNode(), nullptr);

  // Null is also the answer for blank text, so a caller must look at ParserError to tell an empty
  // expression from a refused one.
  EXPECT_EQ(p.GenerateTree("   "), nullptr);
  EXPECT_EQ(p.ParserError, "");
}

// The error names the token at which building stopped, not the whole text. In " (1,2) in not" the
// in has a list but no left operand, so it is refused before not is reached. A string opened by
// one quote character and closed by the other passes the tokenizer but is refused here.
TEST(GenerateTree, RefusesTokensItCannotPlace) {
  const std::pair<std::string, std::string> cases[] = {
      {"1 in", "in"},                // operator short of an operand
      {" (1,2) in not", "in"},       // the rule Not In (1,2)
      {"+", "+"},
      {"not", "not"},
      {"1 ;", ";"},
      {"'abc", "'abc"},              // literal without its closing quote
      {"'abc\"", "'abc\""},
      {"\"abc", "\"abc"},
      {"[abc", "[abc"},
      {"#1/1/98", "#1/1/98"},
      {"xyz", "xyz"},
  };
  for (const auto& [postfix, token] : cases) {
    clsParser p;
    EXPECT_EQ(p.GenerateTree(postfix), nullptr) << postfix;
    EXPECT_EQ(p.ParserError, "Operator / Function is not supported  :" + token) << postfix;
    EXPECT_EQ(p.ParserErrorNo, 101) << postfix;
  }
}

}  // namespace
}  // namespace dbshift
