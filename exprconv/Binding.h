// How Access binds what the expression tree ranks otherwise, in one walk
// that every back end of the tree (the PostgreSQL emission, the evaluator)
// shares, so that both read each expression alike and refuse the same
// trees. The tree ranks Is, In and "&" below every operator and Between
// between And and Or; Access binds them as comparisons. The walk moves
// their terms back where Access binds them and asks the back end what each
// bound piece becomes. Not for use outside exprconv/.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exprconv/Parser.h"

namespace dbshift::exprbind {

using namespace exprkind;

// Tree levels plus nested readings before an expression is refused.
constexpr int kMaxDepth = 400;

char Lower(char c);
bool IsDigit(char c);
std::string LowerText(std::string_view s);
// Without the blanks, tabs and line breaks around it.
std::string Trim(std::string_view s);
bool IsBlank(std::string_view s);
// A node's text without the blanks around it.
std::string NodeText(const clsNode* n);
// An operator node (not a parenthesised group) with the given operator.
bool IsOperator(const clsNode* n, std::string_view op);
bool IsComparisonNode(const clsNode* n);
// True when the postfix text leaves exactly one value: each operand adds
// one, each two-operand operator takes one. Otherwise the tree keeps only
// the last operand ("[a] > 1 Not 3").
bool Balanced(const std::string& postfix);
// A value standing alone under And/Or (a literal, a column, a negated
// number): in a rule it stands for "column = value".
bool IsBareOperand(const clsNode* child);

// The back end Derived yields values V and supplies:
//   [[noreturn]] static Refuse(op, why), RefuseFunction(name, why),
//   RefuseParse(text, number);
//   Leaf, WalkOperator, WalkFunction (nodes); Grouped(v); NullOperand();
//   ColumnOperand(); Argument(text); LogicSide(child, op);
//   LogicOperand(v, op), where the emission checks an And/Or operand;
//   Join(op, a, b) for And/Or; NotOf(v); IsNullOf(x, negated);
//   BetweenOf(x, lo, hi); CompareOf(op, a, b); ConcatOperand(v);
//   ConcatOf(l, r); PowerOf(base, exponent); NegatedPower(v);
//   InRows(x, items) (a value for a list the back end reads as a whole,
//   or nothing); InItem(x, item); InOf(x, items).
template <class Derived, class V>
class Binder {
 protected:
  explicit Binder(int depth) : depth_(depth) {}

  Derived& self() { return static_cast<Derived&>(*this); }

  // Parses `text` with `parser` (set up by the back end) and walks it: the
  // whole expression (top) or one argument.
  V Read(clsParser& parser, std::string_view text, bool top) {
    std::string infix(text), postfix;
    parser.InfixToPostfix(infix, postfix);
    if (!parser.ParserError.empty()) Derived::RefuseParse(parser.ParserError, parser.ParserErrorNo);
    if (!Balanced(postfix)) Derived::Refuse("not", "the expression does not read as one value");
    clsNode* root = parser.GenerateTree(postfix);
    if (!parser.ParserError.empty()) Derived::RefuseParse(parser.ParserError, parser.ParserErrorNo);
    top_ = top;
    if (!root) return self().NullOperand();
    return Walk(root);
  }

  V Walk(clsNode* node) {
    if (!node) Derived::Refuse("", "an operand is missing");
    if (++depth_ > kMaxDepth) Derived::Refuse(node->NodeValue(), "the expression is nested too deeply");
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    switch (node->NodeType()) {
      case kOpenGroup:
        return self().Grouped(Walk(node->GetLeftNode()));
      case kCloseGroup:
        return Walk(node->GetLeftNode());
      case kOperator:
        return self().WalkOperator(node);
      case kFunction:
        return self().WalkFunction(node);
      case kInList:
        Derived::Refuse("in", "a list without In");
      default:
        return self().Leaf(node);
    }
  }

  // A call's name and its arguments as written; an unclosed list refused.
  std::string SplitCall(clsNode* node, std::vector<std::string>& raw) {
    clsParser reader;
    reader.SetTarget(ServerTarget::PostgreSQL);
    std::string rest(node->NodeValue());
    std::string name = reader.GetNextToken(rest);
    int count = 0;
    if (!rest.empty() && rest.front() == '(') {
      if (clsParser::GetRPIndex(rest) > rest.size()) Derived::RefuseFunction(name, "the argument list is not closed");
      reader.FillParamArray(rest, raw, count);
    }
    return name;
  }

  // The name of a column operand, without brackets or the row prefix.
  std::string ColumnLeafName(const std::string& value) {
    std::string name = value;
    if (name.rfind(":new.", 0) == 0) name.erase(0, 5);
    if (name.size() < 2 || name.front() != '[' || name.back() != ']') Derived::Refuse(value, "not a column");
    return name.substr(1, name.size() - 2);
  }

  // Access raises before it negates: -2^2 is -4. The tree holds the unary
  // minus under the "^".
  V Raise(clsNode* node) {
    bool negated = false;
    V p = Power(node, negated);
    return negated ? self().NegatedPower(std::move(p)) : std::move(p);
  }

  // "Is" ranks below every operator, so everything before it in its group
  // is its left operand: "[a] > 0 Or [b] Is Null" reads Is(Or(>, [b]), Null).
  // Access binds Is as a comparison, tighter than Not, And and Or: the Is
  // moves down to the right operand of those.
  V IsOn(clsNode* l, clsNode* r) {
    if (l && l->NodeType() == kOperator) {
      const std::string op = OperatorOf(l);
      if (op == "and" || op == "or") {
        V a = self().LogicSide(l->GetLeftNode(), op);
        V b = self().LogicOperand(IsOn(l->GetRightNode(), r), op);
        return self().Join(op, std::move(a), std::move(b));
      }
      if (op == "not") return self().NotOf(IsOn(l->GetLeftNode(), r));
      if (op == "between" || op == "in") Derived::Refuse("is", "Is after " + op);
    }
    return WalkIs(Walk(l), r);
  }

  // Likewise the tree of "Is Null Or >0" reads Is(column, Or(Null, >0));
  // Access binds Is to its Null.
  V WalkIs(V x, clsNode* r) {
    if (r && r->NodeType() == kOperator) {
      const std::string op = OperatorOf(r);
      if (op == "and" || op == "or") {
        V l = WalkIs(std::move(x), r->GetLeftNode());
        V rest = self().LogicSide(r->GetRightNode(), op);
        return self().Join(op, std::move(l), std::move(rest));
      }
    }
    bool negated = false;
    if (r && r->NodeType() == kOperator && NodeText(r) == "NOT") {
      negated = true;
      r = r->GetLeftNode();
    }
    if (!r || r->NodeType() != kBooleanWord || LowerText(r->NodeValue()) != "null") {
      Derived::Refuse("is", "Is takes only Null or Not Null");
    }
    return self().IsNullOf(std::move(x), negated);
  }

  // Between ranks between And and Or, so its tree may hold more than Access
  // gives it: "x And y Between 1 And 2" reads Between(And(x, y), ...), and
  // "y Between 1 And 2 And z" reads Between(y, And(And(1, 2), z)). Access
  // binds Between as a comparison; the terms move back where they belong.
  V Between(clsNode* left, clsNode* bounds) {
    if (!bounds || NodeText(bounds) != "and") Derived::Refuse("between", "the bounds are missing");
    if (IsOperator(bounds->GetLeftNode(), "and")) {
      V first = Between(left, bounds->GetLeftNode());
      V rest = self().LogicSide(bounds->GetRightNode(), "and");
      return self().Join("and", std::move(first), std::move(rest));
    }
    if (IsOperator(left, "and") || IsOperator(left, "or")) {
      const std::string op = OperatorOf(left);
      V a = self().LogicSide(left->GetLeftNode(), op);
      V b = Between(left->GetRightNode(), bounds);
      return self().Join(op, std::move(a), std::move(b));
    }
    if (IsOperator(left, "not")) return self().NotOf(Between(left->GetLeftNode(), bounds));
    V x = left ? Walk(left) : self().ColumnOperand();
    V lo = Walk(bounds->GetLeftNode());
    V hi = Walk(bounds->GetRightNode());
    return self().BetweenOf(std::move(x), std::move(lo), std::move(hi));
  }

  V In(clsNode* node) {
    // In is pushed without taking the operators before it, so under anything
    // but And, Or and Not the tree does not say what Access reads.
    const clsNode* parent = node->GetParentNode();
    if (parent && parent->NodeType() == kOperator && !IsOperator(parent, "and") && !IsOperator(parent, "or") &&
        !IsOperator(parent, "not")) {
      Derived::Refuse("in", "In inside " + NodeText(parent) + " needs parentheses");
    }
    V x = Walk(node->GetLeftNode());
    clsNode* list = node->GetRightNode();
    if (!list || list->NodeType() != kInList) Derived::Refuse("in", "In needs a list");
    clsParser splitter;
    splitter.SetTarget(ServerTarget::PostgreSQL);
    std::vector<std::string> items;
    int count = 0;
    splitter.FillParamArray(list->NodeValue(), items, count);
    if (std::optional<V> rows = self().InRows(x, items)) return std::move(*rows);
    std::vector<V> values;
    for (const auto& item : items) {
      // "In ()" and "In (1, )" are no lists Access takes; a blank is no Null.
      if (IsBlank(item)) Derived::Refuse("in", "an empty list item");
      values.push_back(self().InItem(x, self().Argument(item)));
    }
    if (values.empty()) Derived::Refuse("in", "an empty list");
    return self().InOf(std::move(x), std::move(values));
  }

  // "&" ranks below every operator, so "[a] = 'x' & 'y'" reads
  // &(=([a], 'x'), 'y'), and "'x' & [a] = 'y' And ..." reads
  // &('x', And(=, ...)); Access joins before it compares, and compares
  // before And and Or.
  V Concat(clsNode* left, clsNode* right) {
    // And and Or are outermost in what Access reads, comparisons next.
    for (const char* op : {"and", "or"}) {
      if (IsOperator(left, op)) {
        V a = self().LogicSide(left->GetLeftNode(), op);
        V b = self().LogicOperand(Concat(left->GetRightNode(), right), op);
        return self().Join(op, std::move(a), std::move(b));
      }
      if (IsOperator(right, op)) {
        V a = self().LogicOperand(Concat(left, right->GetLeftNode()), op);
        V b = self().LogicSide(right->GetRightNode(), op);
        return self().Join(op, std::move(a), std::move(b));
      }
    }
    if (IsComparisonNode(left)) {
      const std::string op = NodeText(left);
      V a = Walk(left->GetLeftNode());
      V b = Concat(left->GetRightNode(), right);
      return self().CompareOf(op, std::move(a), std::move(b));
    }
    if (IsComparisonNode(right)) {
      const std::string op = NodeText(right);
      V a = Concat(left, right->GetLeftNode());
      V b = Walk(right->GetRightNode());
      return self().CompareOf(op, std::move(a), std::move(b));
    }
    // "Not x & y" is Not (x & y) in Access: Not of a text.
    if (IsOperator(left, "not")) Derived::Refuse("&", "Not before \"&\" needs parentheses");
    V l = self().ConcatOperand(Walk(left));
    V r = self().ConcatOperand(Walk(right));
    return self().ConcatOf(std::move(l), std::move(r));
  }

  V Power(clsNode* node, bool& negated) {
    clsNode* base = node->GetLeftNode();
    V b;
    if (IsOperator(base, "^")) {
      b = Power(base, negated);
    } else {
      while (IsOperator(base, "(-)")) {
        negated = !negated;
        base = base->GetLeftNode();
      }
      b = Walk(base);
    }
    V e = Walk(node->GetRightNode());
    return self().PowerOf(std::move(b), std::move(e));
  }

  int depth_;
  bool top_ = true;

 private:
  static std::string OperatorOf(const clsNode* n) { return LowerText(NodeText(n)); }
};

}  // namespace dbshift::exprbind
