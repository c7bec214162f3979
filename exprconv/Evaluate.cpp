/*
 * Reads an Access expression into a tree and works out its value for one table row, refusing with
 * a reason wherever Access's own result cannot be known exactly. Reading comes first: Reader turns
 * the parser's nodes into Node objects, and a Refused thrown on the way ends up as the stored
 * error and error number. Evaluation then walks that tree with Evaluator, which fetches columns
 * through the caller's row lookup and takes the clock from one fixed "now". An Unknown thrown at
 * any depth abandons the whole evaluation and becomes the result's error. Dates travel as day
 * serials, with 1899-12-30 as day 0, converted by CivilSerial and CivilDate.
 */
#include "exprconv/Evaluate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "exprconv/Binding.h"
#include "exprconv/DateLiteral.h"
#include "exprconv/Parser.h"
#include "platform/errors/Error.h"
#include "platform/nls/Nls.h"

namespace dbshift {

using namespace exprkind;
using K = AccessValue::Kind;

// Bare is a value that stands for "column = value" under And/Or in a rule; it keeps the column's
// name and has the value as its only kid. The condition operators are listed again in
// AccessExpression::Read, so a new one has to be added there as well as in Evaluator::Eval.
enum class Op { Literal, Column, Bare, Neg, Arith, Concat, Compare, And, Or, Not, IsNull, Like, Between, In, Call };

struct AccessExpression::Node {
  Op op = Op::Literal;
  AccessValue value;  // Literal
  std::string name;   // Column, Bare (the rule's column), Arith/Compare operator, Call function
  // Operands in source order, owned by the node. Between holds x, lo, hi; In holds the tested
  // value first and the list items from index 1; Call holds its arguments. Eval indexes these
  // positions without checking the size.
  std::vector<std::unique_ptr<Node>> kids;
};

namespace {

using Node = AccessExpression::Node;
using NodePtr = std::unique_ptr<Node>;

// Thrown while reading and caught in AccessExpression::Read, which copies both fields into the
// expression. The number tells a refused function from a refused operator or token.
struct Refused {
  std::string text;
  int16_t number;
};

// The converter's words, with the reason evaluation cannot follow Access.
[[noreturn]] void RefuseFunction(std::string_view name, const std::string& why) {
  throw Refused{"'" + std::string(name) + "'" + NlsLoadString(793) + " " + why + ".", kParserErrorFunction};
}

[[noreturn]] void RefuseOperator(std::string_view op, const std::string& why) {
  throw Refused{NlsLoadString(800) + std::string(op) + ". " + why + ".", kParserErrorToken};
}

// Raised while evaluating: the value cannot be known exactly.
struct Unknown {
  // Thrown during evaluation and caught in AccessExpression::Evaluate, so one unknowable part
  // leaves the whole expression without a value, unless an untaken IIf branch or an early exit of
  // In keeps that part from being evaluated.
  std::string why;
};

using exprbind::IsBlank;
using exprbind::IsDigit;
using exprbind::IsOperator;
using exprbind::LowerText;
using exprbind::Trim;

NodePtr Make(Op op, std::string name = {}) {
  auto n = std::make_unique<Node>();
  n->op = op;
  n->name = std::move(name);
  return n;
}

// A null b or c is skipped, not stored as an empty kid, so kids holds real nodes as long as a is
// one.
NodePtr Make(Op op, std::string name, NodePtr a, NodePtr b = nullptr, NodePtr c = nullptr) {
  NodePtr n = Make(op, std::move(name));
  n->kids.push_back(std::move(a));
  if (b) n->kids.push_back(std::move(b));
  if (c) n->kids.push_back(std::move(c));
  return n;
}

NodePtr Literal(AccessValue v) {
  NodePtr n = Make(Op::Literal);
  n->value = std::move(v);
  return n;
}

// Argument counts of the functions evaluated, by lower-case name without "$".
struct Arity {
  // Both bounds are inclusive. WalkFunction checks them before a Call node is built, which is what
  // lets Evaluator::Call read its arguments by index.
  const char* name;
  size_t min, max;
};
// A name listed here also needs a branch in Evaluator::Call; without one the expression reads well
// and then fails at evaluation with "no evaluation of".
constexpr Arity kEvaluated[] = {
    {"abs", 1, 1},      {"sgn", 1, 1},       {"atn", 1, 1},      {"cos", 1, 1},      {"sin", 1, 1},
    {"tan", 1, 1},      {"exp", 1, 1},       {"sqr", 1, 1},      {"log", 1, 1},      {"int", 1, 1},
    {"fix", 1, 1},      {"cint", 1, 1},      {"clng", 1, 1},     {"cdbl", 1, 1},     {"csng", 1, 1},
    {"ccur", 1, 1},     {"cstr", 1, 1},      {"cvar", 1, 1},     {"str", 1, 1},      {"len", 1, 1},
    {"ucase", 1, 1},    {"lcase", 1, 1},     {"trim", 1, 1},     {"ltrim", 1, 1},    {"rtrim", 1, 1},
    {"left", 2, 2},     {"right", 2, 2},     {"mid", 2, 3},      {"instr", 2, 3},    {"space", 1, 1},
    {"string", 2, 2},   {"chr", 1, 1},       {"asc", 1, 1},      {"iif", 3, 3},      {"nz", 1, 2},
    {"isnull", 1, 1},   {"date", 0, 0},      {"now", 0, 0},      {"time", 0, 0},     {"year", 1, 1},
    {"month", 1, 1},    {"day", 1, 1},       {"hour", 1, 1},     {"minute", 1, 1},   {"second", 1, 1},
    {"weekday", 1, 1},  {"dateadd", 3, 3},   {"datediff", 3, 3}, {"datepart", 2, 2}, {"dateserial", 3, 3},
    {"timeserial", 3, 3}, {"rgb", 3, 3},
};

// Why a function the converter knows is not evaluated; nothing when it is.
std::optional<std::string> NotEvaluated(const std::string& fn) {
  if (fn == "rnd") return "Access draws from its own random sequence";
  if (fn == "command" || fn == "environ") return "the client's command line and environment are not known here";
  if (fn == "format") return "formats follow the client's regional settings";
  if (fn == "hex" || fn == "oct") return "the digits depend on the Access type of the argument";
  if (fn == "datevalue" || fn == "timevalue" || fn == "cvdate" || fn == "isdate" || fn == "val") {
    return "Access reads the text by the client's regional settings";
  }
  if (fn == "strcomp") return "Access orders text by its own sort order";
  if (fn == "timer") return "the seconds since midnight of the client's clock";
  if (fn == "genguid") return "a new GUID is drawn each time";
  for (const char* total : {"sum", "avg", "count", "min", "max", "first", "last", "stdev", "stdevp", "var", "varp"}) {
    if (fn == total) return "a total needs the rows of a group";
  }
  return std::nullopt;
}

// Reads Access text into the evaluation tree, binding the operators as
// Access does (exprconv/Binding.h), as the PostgreSQL emission reads them.
class Reader : public exprbind::Binder<Reader, NodePtr> {
 public:
  // The column is what a left-out operand refers to, and is empty for a table rule or a plain
  // expression. The depth goes on to the shared Binder and grows with each nested argument.
  Reader(std::string_view column, bool rule, int depth) : Binder(depth), column_(column), rule_(rule) {}

  // A fresh parser is set up for each text, whether the whole expression or a single function
  // argument, so nested readings share no parser state. The top flag is true just for the
  // outermost text.
  NodePtr Read(std::string_view text, bool top) {
    clsParser parser;
    parser.SetTarget(ServerTarget::PostgreSQL);
    parser.SetState(false, column_, 0, top);
    return Binder::Read(parser, text, top);
  }

 private:
  // The Binder base calls the private hooks below on the derived class, which needs friendship.
  friend class exprbind::Binder<Reader, NodePtr>;

  // What the shared walk asks of this back end.
  [[noreturn]] static void Refuse(std::string_view op, const std::string& why) { RefuseOperator(op, why); }
  [[noreturn]] static void RefuseFunction(std::string_view name, const std::string& why) {
    // The qualified name matters: an unqualified call would find this static member again and
    // recurse without end.
    dbshift::RefuseFunction(name, why);
  }
  [[noreturn]] static void RefuseParse(const std::string& text, int16_t number) { throw Refused{text, number}; }
  NodePtr Grouped(NodePtr v) { return v; }
  NodePtr NullOperand() { return Literal(AccessValue::Null()); }
  NodePtr ColumnOperand() { return ColumnNamed(column_); }
  NodePtr LogicOperand(NodePtr v, const std::string&) { return v; }
  NodePtr Join(const std::string& op, NodePtr a, NodePtr b) {
    return Make(LogicOp(op), {}, std::move(a), std::move(b));
  }
  NodePtr NotOf(NodePtr v) { return Make(Op::Not, {}, std::move(v)); }
  NodePtr IsNullOf(NodePtr x, bool negated) {
    NodePtr n = Make(Op::IsNull, {}, std::move(x));
    // "Is Not Null" becomes Not over IsNull. IsNull yields a Yes/No value, so the Not acts
    // logically and not bit by bit.
    return negated ? Make(Op::Not, {}, std::move(n)) : std::move(n);
  }
  NodePtr BetweenOf(NodePtr x, NodePtr lo, NodePtr hi) {
    return Make(Op::Between, {}, std::move(x), std::move(lo), std::move(hi));
  }
  NodePtr CompareOf(const std::string& op, NodePtr a, NodePtr b) {
    return Make(Op::Compare, op, std::move(a), std::move(b));
  }
  NodePtr ConcatOperand(NodePtr v) { return v; }
  NodePtr ConcatOf(NodePtr l, NodePtr r) { return Make(Op::Concat, {}, std::move(l), std::move(r)); }
  NodePtr PowerOf(NodePtr base, NodePtr exponent) { return Make(Op::Arith, "^", std::move(base), std::move(exponent)); }
  // The minus is put over the finished power, so -2 ^ 2 gives -(2 ^ 2) = -4.
  NodePtr NegatedPower(NodePtr p) { return Make(Op::Neg, {}, std::move(p)); }
  std::optional<NodePtr> InRows(NodePtr&, const std::vector<std::string>&) { return std::nullopt; }
  NodePtr InItem(NodePtr&, NodePtr item) { return item; }
  NodePtr InOf(NodePtr x, std::vector<NodePtr> items) {
    // The tested value takes index 0 and the items follow it; Eval starts its loop at index 1 for
    // that reason.
    NodePtr in = Make(Op::In, {}, std::move(x));
    for (auto& item : items) in->kids.push_back(std::move(item));
    return in;
  }

  NodePtr ColumnNamed(const std::string& name) {
    // Catches the left-out operand where there is no column to supply it, at reading time instead
    // of once per row.
    if (name.empty()) RefuseOperator("[]", "a table rule has no column to stand for a left-out operand");
    return Make(Op::Column, name);
  }

  NodePtr Leaf(clsNode* node) {
    const std::string& value = node->NodeValue();
    switch (node->NodeType()) {
      case kNumber: {
        // Up to 18 digits fit a 64-bit integer, so std::stoll below cannot overflow.
        bool whole = !value.empty() && value.size() <= 18;
        for (char c : value) whole = whole && IsDigit(c);
        if (whole) {
          const long long n = std::stoll(value);
          // Access reads a whole number beyond Long as a Double.
          if (n <= 2147483647LL) return Literal(AccessValue::Whole(n));
          return Literal(AccessValue::Real(static_cast<double>(n)));
        }
        // Accepts digits with exactly one point and nothing else: "1.5" and ".5" pass, while "."
        // has no digit and "1e5" has a foreign character and no point.
        size_t points = 0, digits = 0;
        for (char c : value) points += c == '.', digits += IsDigit(c);
        if (points != 1 || digits == 0 || points + digits != value.size()) RefuseOperator(value, "not a number");
        return Literal(AccessValue::Real(std::strtod(value.c_str(), nullptr)));
      }
      case kString:
        // The first and last characters are the quotes and are cut off. The size check keeps
        // size() - 2 from wrapping below zero on a lone quote.
        if (value.size() < 2) RefuseOperator(value, "an unterminated text");
        return Literal(AccessValue::Text(value.substr(1, value.size() - 2)));
      case kDate: {
        AccessDateTime dt;
        // The date fields can be set although the time of day is not valid, so the return value
        // alone is not enough.
        if (!ParseAccessDateTime(value, dt) || !dt.timeValid) RefuseOperator(value, "not a date Access reads");
        // The serial's whole part is the day and its fraction the time. 1900-01-01 06:00 is day 2
        // plus 0.25, so 2.25; 1899-12-29 06:00 is day -1 with 0.25 taken away, so -1.25.
        const double day = CivilSerial(dt.year, dt.month, dt.day);
        const double time = (dt.hour * 3600 + dt.minute * 60 + dt.second) / 86400.0;
        // Before 1899-12-30 the time still counts forward from midnight.
        return Literal(AccessValue::Date(day < 0 ? day - time : day + time));
      }
      case kColumn:
        return ColumnNamed(ColumnLeafName(value));
      case kBooleanWord: {
        // Words other than "null", "yes" and "true" come out as No.
        const std::string w = LowerText(value);
        if (w == "null") return Literal(AccessValue::Null());
        return Literal(AccessValue::Truth(w == "yes" || w == "true"));
      }
      default:
        RefuseOperator(value, "not an operand");
    }
  }

  NodePtr WalkOperator(clsNode* node) {
    // The lower-case, trimmed form is also what is stored in the node's name, and the evaluator
    // compares that name with lower-case operators.
    const std::string op = LowerText(Trim(node->NodeValue()));
    clsNode* left = node->GetLeftNode();
    clsNode* right = node->GetRightNode();
    if (op == "^") return Raise(node);
    if (op == "+" || op == "-" || op == "*" || op == "/" || op == "\\" || op == "mod") {
      // The left side is walked in its own statement because C++ leaves the order of function
      // arguments open. With faults on both sides, the left one is then the one reported. The
      // comparisons, And/Or and Like below do the same.
      NodePtr l = Walk(left);
      return Make(Op::Arith, op, std::move(l), Walk(right));
    }
    // The one-operand operators, this minus sign and Not, keep their operand on the left.
    if (op == "(-)") return Make(Op::Neg, {}, Walk(left));
    if (op == "&") return Concat(left, right);
    if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") {
      NodePtr l = Walk(left);
      return Make(Op::Compare, op, std::move(l), Walk(right));
    }
    if (op == "and" || op == "or") {
      NodePtr l = LogicSide(left, op);
      return Join(op, std::move(l), LogicSide(right, op));
    }
    if (op == "not") return Make(Op::Not, {}, Walk(left));
    if (op == "is") return IsOn(left, right);
    if (op == "like") {
      NodePtr l = Walk(left);
      return Make(Op::Like, {}, std::move(l), Walk(right));
    }
    if (op == "between") return Between(left, right);
    if (op == "in") return In(node);
    RefuseOperator(op, "no counterpart");
  }

  // A bare value under And/Or in a rule stands for "column = value".
  NodePtr LogicSide(clsNode* child, const std::string&) {
    // In a rule such as ">5 Or 3" on a column Qty, the 3 becomes a Bare node and is evaluated as
    // Qty = 3. A rule without a column keeps the value as it is, since there is nothing to compare
    // it with.
    NodePtr v = Walk(child);
    if (rule_ && top_ && exprbind::IsBareOperand(child) && !column_.empty()) return Make(Op::Bare, column_, std::move(v));
    return v;
  }

  // Whatever is not "and" counts as Or, so callers must pass one of these two words.
  static Op LogicOp(const std::string& op) { return op == "and" ? Op::And : Op::Or; }

  // Arguments come as raw text, so each gets a Reader of its own and a subtree. The Yes/No and
  // Null words are settled before any parsing, and a blank argument between commas counts as Null.
  NodePtr Argument(const std::string& text) {
    const std::string t = LowerText(Trim(text));
    if (t == "yes" || t == "true") return Literal(AccessValue::Truth(true));
    if (t == "no" || t == "false") return Literal(AccessValue::Truth(false));
    if (t == "null" || t.empty()) return Literal(AccessValue::Null());
    // Nested calls start deeper by 8 at each level, so the depth follows the nesting of the
    // arguments although each has a new Reader.
    Reader inner(column_, rule_, depth_ + 8);
    return inner.Read(text, false);
  }

  NodePtr WalkFunction(clsNode* node) {
    std::vector<std::string> raw;
    const std::string name = SplitCall(node, raw);
    // "Date()" has one blank argument: no argument at all.
    if (raw.size() == 1 && IsBlank(raw[0])) raw.clear();
    std::string fn = LowerText(name);
    // Asked before the argument count is checked, so a known but unfollowable function is refused
    // with its real reason and not with "no counterpart".
    if (auto why = NotEvaluated(fn)) RefuseFunction(name, *why);
    // The "$" is dropped for the table lookup but put back on the node's name. Evaluator::Call
    // needs it to give Date$ and Time$ as text and to refuse Null for the "$" forms.
    const bool dollar = !fn.empty() && fn.back() == '$';
    if (dollar) fn.pop_back();
    const Arity* arity = nullptr;
    for (const auto& a : kEvaluated) {
      if (fn == a.name) arity = &a;
    }
    if (!arity) RefuseFunction(name, "no counterpart");
    if (raw.size() < arity->min || raw.size() > arity->max) {
      RefuseFunction(name, std::to_string(raw.size()) + " arguments");
    }
    NodePtr call = Make(Op::Call, dollar ? fn + "$" : fn);
    for (const auto& a : raw) call->kids.push_back(Argument(a));
    return call;
  }

  std::string column_;
  bool rule_;
};

// ---------------------------------------------------------------------------
// Values

[[noreturn]] void Unknowable(std::string why) { throw Unknown{std::move(why)}; }

const char* KindName(K k) {
  switch (k) {
    case K::Null: return "Null";
    case K::Bool: return "Yes/No";
    case K::Whole: return "whole number";
    case K::Real: return "floating-point number";
    case K::Text: return "text";
    case K::Date: return "date";
  }
  return "value";
}

// Whole and Yes/No values live in the integer field, floating-point numbers and dates in the real
// one. Null and text have no number here, so callers rule out Null and pass text through ToNumber
// first.
double Num(const AccessValue& v) {
  return v.kind == K::Whole || v.kind == K::Bool ? static_cast<double>(v.whole) : v.real;
}

// Text read as a number where Access converts it: the whole text, blanks
// around it allowed.
AccessValue NumberOfText(const std::string& s) {
  // " 12 " gives the whole number 12 and "1e3" the floating-point 1000. In "12abc" the conversion
  // stops at the "a", which leaves characters over and is refused.
  const std::string t = Trim(s);
  if (t.empty()) Unknowable("the text \"" + s + "\" is no number");
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  // strtod also takes hexadecimal, "inf" and "nan". The search for x and p shuts out the
  // hexadecimal forms and the finiteness test the other two.
  if (*end != '\0' || t.find_first_of("xXpP") != std::string::npos || !std::isfinite(d)) {
    Unknowable("the text \"" + s + "\" is no number");
  }
  // Without a point or exponent the text is a whole number as long as it fits Long; "3000000000"
  // does not and stays floating-point.
  if (t.find_first_of(".eE") == std::string::npos && std::fabs(d) <= 2147483647.0) {
    return AccessValue::Whole(static_cast<int64_t>(d));
  }
  return AccessValue::Real(d);
}

// A number (Whole or Real), Null, or refused: Yes/No is -1 or 0, a date
// its serial.
AccessValue ToNumber(const AccessValue& v) {
  // Null passes through unchanged, so callers must test for it before they use the result as a
  // number.
  switch (v.kind) {
    case K::Null:
    case K::Whole:
    case K::Real:
      return v;
    case K::Bool:
      return AccessValue::Whole(v.whole);
    case K::Date:
      return AccessValue::Real(v.real);
    case K::Text:
      return NumberOfText(v.text);
  }
  return v;
}

// Ties to even, as Access rounds to a whole number.
int64_t Banker(double x) {
  // The bound lies just under the largest 64-bit integer, about 9.22e18, because converting a
  // larger double to int64_t is undefined.
  if (!std::isfinite(x) || std::fabs(x) > 9.2e18) Unknowable("a number beyond the whole numbers");
  // nearbyint follows the current rounding mode, which is ties to even by default: 2.5 gives 2 and
  // 3.5 gives 4.
  return static_cast<int64_t>(std::nearbyint(x));
}

// The value must not be Null: ToNumber hands Null back, and the code here would then round its
// unused real field. Logic, Not and Call sort Null out beforehand.
int64_t WholeOf(const AccessValue& v) {
  const AccessValue n = ToNumber(v);
  return n.kind == K::Whole ? n.whole : Banker(n.real);
}

std::string WholeText(int64_t n) { return std::to_string(n); }

// The text Access makes of a value where it needs text; refused where that
// follows the client's regional settings.
std::string ToText(const AccessValue& v) {
  switch (v.kind) {
    case K::Text: return v.text;
    case K::Whole: return WholeText(v.whole);
    case K::Real:
      // A whole value prints without a decimal separator in every region.
      if (std::isfinite(v.real) && v.real == std::trunc(v.real) && std::fabs(v.real) < 1e15) {
        return WholeText(static_cast<int64_t>(v.real));
      }
      Unknowable("Access writes a floating-point number as text by its own rules (15 digits, regional formats)");
    // Yes/No and dates end here. So would Null, which is why Concat and Call deal with Null before
    // asking for text.
    default:
      Unknowable(std::string("Access writes a ") + KindName(v.kind) + " as text by the client's regional settings");
  }
}

// 1 true, 0 false, -1 Null.
int Truth(const AccessValue& v) {
  // A number other than zero counts as true, 0.5 included; text must read as a number or the
  // evaluation is refused. IIf tests the result against 1, so Null takes its last branch.
  if (v.IsNull()) return -1;
  const AccessValue n = ToNumber(v);
  return Num(n) != 0 ? 1 : 0;
}

// UTF-8 to code points; refused for a malformed text.
std::vector<char32_t> CodePoints(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the number of bytes that follow. A continuation byte in
    // first place matches none of the forms and yields -1.
    int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (more < 0) Unknowable("the text is not UTF-8");
    // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For C3 A9 that is 3, then 3 << 6 | 0x29 = 0xE9.
    char32_t cp = more == 0 ? c : c & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      // A sequence cut off by the end of the text is refused before the missing byte is read.
      if (i + static_cast<size_t>(k) >= s.size()) Unknowable("the text is not UTF-8");
      const unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) Unknowable("the text is not UTF-8");
      cp = (cp << 6) | (d & 0x3F);
    }
    out.push_back(cp);
    i += static_cast<size_t>(more) + 1;
  }
  return out;
}

// Encodes count code points starting at from; going past the end just yields less text. The npos
// case is tested on its own because from + npos would wrap around.
std::string Utf8(const std::vector<char32_t>& cps, size_t from = 0, size_t count = std::string::npos) {
  std::string out;
  for (size_t i = from; i < cps.size() && (count == std::string::npos || i < from + count); ++i) {
    const char32_t c = cps[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Letter case folded where it is known exactly: ASCII and Latin-1.
char32_t Fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign in the middle of the capitals and has no small form. É, 0xC9,
  // becomes 0xE9.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

// The same character when letter case is ignored; refused where the case
// of the alphabet is not known here.
bool SameChar(char32_t a, char32_t b) {
  // Identical characters are equal in any alphabet. Two different ones beyond Latin-1 may be a
  // case pair and cannot be decided; one inside and one outside count as different.
  if (Fold(a) == Fold(b)) return true;
  if (a > 0xFF && b > 0xFF) Unknowable("Access compares letters beyond Latin-1 by its own rules");
  return false;
}

bool SameText(const std::string& a, const std::string& b) {
  const auto x = CodePoints(a), y = CodePoints(b);
  // Different lengths settle the answer before any letters are compared, and so does the first
  // pair that differs, so a later undecidable pair does not refuse the comparison.
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!SameChar(x[i], y[i])) return false;
  }
  return true;
}

// Text ordered as Access orders it: exact for letters, digits and blanks,
// which its sort order puts in the same order as ASCII once case is folded.
int OrderText(const std::string& a, const std::string& b) {
  // Other characters, punctuation and accented letters included, make the order unknowable.
  // Equality does not come through here and works for more texts.
  auto plain = [](const std::string& s) {
    for (char c : s) {
      const bool ok = c == ' ' || IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!ok) return false;
    }
    return true;
  };
  if (!plain(a) || !plain(b)) Unknowable("Access orders text by its own sort order, ignoring case");
  const std::string x = LowerText(a), y = LowerText(b);
  // The second comparison turns into 1 or 0, so the result is -1, 0 or 1 like the numeric
  // comparison in CompareValues.
  return x < y ? -1 : x > y;
}

// Null on either side gives Null, not No. Two texts compare as text, other pairs as numbers: "10"
// < "9" is true by the first character, while "10" < 9 is false because the text is read as 10.
// Dates compare by their serials.
AccessValue CompareValues(std::string_view op, const AccessValue& a, const AccessValue& b) {
  if (a.IsNull() || b.IsNull()) return AccessValue::Null();
  int c;
  if (a.kind == K::Text && b.kind == K::Text) {
    if (op == "=" || op == "<>") {
      const bool same = SameText(a.text, b.text);
      return AccessValue::Truth(op == "=" ? same : !same);
    }
    c = OrderText(a.text, b.text);
  } else {
    // Text against a number is compared as a number when it reads as one.
    const AccessValue x = ToNumber(a), y = ToNumber(b);
    // Whole numbers are compared as integers, so no digits are lost on the way through double.
    if (x.kind == K::Whole && y.kind == K::Whole) {
      c = x.whole < y.whole ? -1 : x.whole > y.whole;
    } else {
      const double p = Num(x), q = Num(y);
      c = p < q ? -1 : p > q;
    }
  }
  // The last branch stands for ">=", so callers must pass one of the six comparison operators.
  const bool r = op == "=" ? c == 0 : op == "<>" ? c != 0 : op == "<" ? c < 0 : op == ">" ? c > 0
                 : op == "<=" ? c <= 0 : c >= 0;
  return AccessValue::Truth(r);
}

// Null on either side makes the result Null before anything is converted. "5" + "1" joins to "51",
// whereas "5" + 1 reads the text as a number and gives 6.
AccessValue Arithmetic(std::string_view op, const AccessValue& a, const AccessValue& b) {
  if (a.IsNull() || b.IsNull()) return AccessValue::Null();
  // "+" joins two texts.
  if (op == "+" && a.kind == K::Text && b.kind == K::Text) return AccessValue::Text(a.text + b.text);
  const AccessValue x = ToNumber(a), y = ToNumber(b);
  const bool wholes = x.kind == K::Whole && y.kind == K::Whole;
  if (op == "+" || op == "-" || op == "*") {
    double r;
    if (wholes) {
      const int64_t p = x.whole, q = y.whole;
      const int64_t w = op == "+" ? p + q : op == "-" ? p - q : p * q;  // operands are Long: no overflow
      r = static_cast<double>(w);
    } else {
      const double p = Num(x), q = Num(y);
      r = op == "+" ? p + q : op == "-" ? p - q : p * q;
    }
    // A date moved by a number stays a date; two dates apart are days.
    const bool aDate = a.kind == K::Date, bDate = b.kind == K::Date;
    // Day 3 plus 1 is the date with serial 4. Two dates added, or a number minus a date, fall
    // through and give a plain number.
    if ((op == "+" && aDate != bDate) || (op == "-" && aDate && !bDate)) return AccessValue::Date(r);
    if (wholes) {
      // Beyond Long Access goes on in Double.
      if (std::fabs(r) <= 2147483647.0) return AccessValue::Whole(static_cast<int64_t>(r));
      return AccessValue::Real(r);
    }
    return AccessValue::Real(r);
  }
  // The quotient is floating-point even when it comes out even: 6 / 3 is 2.0, which ToText still
  // writes as "2".
  if (op == "/") {
    if (Num(y) == 0) Unknowable("division by zero");
    return AccessValue::Real(Num(x) / Num(y));
  }
  if (op == "\\" || op == "mod") {
    // Both operands are rounded to whole numbers first, ties to even.
    const int64_t p = x.kind == K::Whole ? x.whole : Banker(x.real);
    const int64_t q = y.kind == K::Whole ? y.whole : Banker(y.real);
    // Tested after the rounding, so a divisor of 0.4 is refused as zero too.
    if (q == 0) Unknowable("division by zero");
    return AccessValue::Whole(op == "mod" ? p % q : p / q);
  }
  if (op == "^") {
    const double r = std::pow(Num(x), Num(y));
    // Catches both an overflow and the cases with no real result, such as a negative base with a
    // fractional exponent.
    if (!std::isfinite(r)) Unknowable("the power is not a number");
    return AccessValue::Real(r);
  }
  Unknowable("no operator " + std::string(op));
}

// And, Or and Not: logical on Yes/No, bit by bit on numbers, with Access's
// Null rules (False And Null is False, True Or Null is True).
AccessValue Logic(bool isAnd, const AccessValue& a, const AccessValue& b) {
  // Null fits either reading, so the other operand decides the kind of the result. True And 6
  // mixes the kinds and is worked out in bits: -1 & 6 = 6, a whole number.
  const bool bools = (a.kind == K::Bool || a.IsNull()) && (b.kind == K::Bool || b.IsNull());
  auto result = [&](int64_t w) { return bools ? AccessValue::Truth(w != 0) : AccessValue::Whole(w); };
  if (a.IsNull() && b.IsNull()) return AccessValue::Null();
  if (a.IsNull() || b.IsNull()) {
    // With one Null the result is known just when the other operand forces every bit: 0 for And,
    // or -1, which has all bits set, for Or. 5 And Null stays Null.
    const int64_t other = WholeOf(a.IsNull() ? b : a);
    if (isAnd && other == 0) return result(0);
    if (!isAnd && other == -1) return result(-1);
    return AccessValue::Null();
  }
  const int64_t p = WholeOf(a), q = WholeOf(b);
  return result(isAnd ? (p & q) : (p | q));
}

// ---------------------------------------------------------------------------
// Like

struct LikeItem {
  // One step of a pattern. Any takes a run of characters, possibly empty, and the other kinds take
  // exactly one.
  enum { Any, One, Digit, Set, Char } kind;
  char32_t c = 0;
  bool negate = false;
  // A single character is stored as a range with equal ends and keeps its case; LikeOne compares
  // it with SameChar.
  std::vector<std::pair<char32_t, char32_t>> ranges;  // folded
};

// Groups a character as digit, small letter, capital or other (0), so that a range in a set can be
// checked for ends of the same group.
int CharKind(char32_t c) {
  if (c >= '0' && c <= '9') return 1;
  if (c >= 'a' && c <= 'z') return 2;
  if (c >= 'A' && c <= 'Z') return 3;
  return 0;
}

std::vector<LikeItem> LikePattern(const std::vector<char32_t>& p) {
  std::vector<LikeItem> items;
  for (size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    LikeItem item{LikeItem::Char, 0, false, {}};
    if (c == '*') {
      item.kind = LikeItem::Any;
    } else if (c == '?') {
      item.kind = LikeItem::One;
    } else if (c == '#') {
      item.kind = LikeItem::Digit;
    } else if (c == '[') {
      // The first "]" closes the set, and characters inside have no wildcard meaning: "[*]"
      // matches an asterisk.
      size_t close = i + 1;
      while (close < p.size() && p[close] != ']') ++close;
      if (close == p.size()) Unknowable("the pattern has an unclosed \"[\"");
      size_t k = i + 1;
      item.kind = LikeItem::Set;
      // "!" negates in first place only; further on it is an ordinary member. "[]" and "[!]" leave
      // nothing in the set and are refused below.
      if (k < close && p[k] == '!') item.negate = true, ++k;
      if (k == close) Unknowable("the pattern has an empty set");
      for (; k < close; ++k) {
        // The upper end must lie before the "]". In "[a-]" it does not, so "a" and "-" become two
        // single members.
        if (k + 2 < close && p[k + 1] == '-') {
          const char32_t lo = p[k], hi = p[k + 2];
          // Only ranges within digits or one case of letters follow ASCII.
          if (CharKind(lo) == 0 || CharKind(lo) != CharKind(hi) || lo > hi) {
            Unknowable("the range of the pattern follows Access's sort order");
          }
          // Both ends are of one group, so folding keeps their order: A-F becomes a-f and matches
          // either case, because LikeOne folds the text's character as well.
          item.ranges.emplace_back(Fold(lo), Fold(hi));
          // Together with the loop's own step this moves past the low end, the dash and the high
          // end.
          k += 2;
        } else {
          item.ranges.emplace_back(p[k], p[k]);
        }
      }
      // Stands on the "]" so that the loop's step goes on behind the set.
      i = close;
    } else {
      item.c = c;
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Tests one character against one item. Any has no answer here, since LikeMatch handles it on the
// whole row of positions.
bool LikeOne(const LikeItem& item, char32_t s) {
  switch (item.kind) {
    case LikeItem::One: return true;
    case LikeItem::Digit: return s >= '0' && s <= '9';
    case LikeItem::Char: return SameChar(item.c, s);
    case LikeItem::Set: {
      bool in = false;
      for (const auto& [lo, hi] : item.ranges) {
        if (lo == hi ? SameChar(lo, s) : (Fold(s) >= lo && Fold(s) <= hi)) in = true;
      }
      return in != item.negate;
    }
    case LikeItem::Any: break;
  }
  return false;
}

// Matching by the positions reachable after each item: no backtracking, so
// a pattern of many "*" stays linear in the text per item.
bool LikeMatch(const std::string& text, const std::string& pattern) {
  const auto s = CodePoints(text);
  const auto items = LikePattern(CodePoints(pattern));
  // at[i] is set when the items so far can match exactly the first i characters. For "abc" Like
  // "a*" it starts as 1000, becomes 0100 after "a" and 0111 after "*"; the last position is set,
  // so the text matches.
  std::vector<char> at(s.size() + 1, 0), next(s.size() + 1, 0);
  at[0] = 1;
  for (const auto& item : items) {
    std::fill(next.begin(), next.end(), 0);
    if (item.kind == LikeItem::Any) {
      bool reached = false;
      // From the first reachable position onward, every later one is reachable too, since "*" may
      // take any number of characters, also none.
      for (size_t i = 0; i <= s.size(); ++i) next[i] = reached = reached || at[i];
    } else {
      for (size_t i = 0; i < s.size(); ++i) {
        if (at[i] && LikeOne(item, s[i])) next[i + 1] = 1;
      }
    }
    at.swap(next);
  }
  // Only the position after the last character counts: the pattern has to cover the whole text,
  // and an empty pattern matches just an empty text.
  return at[s.size()] != 0;
}

// ---------------------------------------------------------------------------
// Dates

// The day and the seconds of the day of a serial; before 1899-12-30 the
// fraction still counts forward from that day's midnight.
void SplitSerial(double serial, double& day, int64_t& seconds) {
  // -1.25 gives day -1 and 21600 seconds, which is 06:00 of 1899-12-29.
  day = std::trunc(serial);
  seconds = static_cast<int64_t>(std::llround(std::fabs(serial - day) * 86400.0));
  // A fraction such as 0.999999 rounds up to 86400 seconds. Holding it at 86399 keeps the time
  // within the day, which has already been fixed.
  if (seconds >= 86400) seconds = 86399;
}

double JoinSerial(double day, int64_t seconds) {
  // The inverse of SplitSerial: on days before day 0 the time is subtracted, so -1 and 21600
  // seconds give -1.25 again.
  return day < 0 ? day - seconds / 86400.0 : day + seconds / 86400.0;
}

double DateArg(const AccessValue& v, const std::string& fn) {
  // Numbers are taken as serials. Text and Yes/No values are refused; Null has been dealt with in
  // Call by then.
  if (v.kind == K::Date || v.kind == K::Whole || v.kind == K::Real) return Num(v);
  Unknowable(fn + " of a " + KindName(v.kind) + ": Access reads it by the client's regional settings");
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table. By the leap rule February has 29 days in
  // 2000 and 28 in 1900.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

void CheckYear(int y) {
  if (y < 100 || y > 9999) Unknowable("a date outside the years 100 to 9999");
}

// ---------------------------------------------------------------------------
// Evaluation

class Evaluator {
 public:
  // The row lookup is held by reference and must outlive the evaluator. One "now" serves the whole
  // expression, so Date() and Now() in it cannot fall on different days.
  Evaluator(const AccessRowLookup& row, double now) : row_(row), now_(now) {}

  AccessValue Eval(const Node& n) {
    switch (n.op) {
      case Op::Literal: return n.value;
      case Op::Column: return ColumnValue(n.name);
      // A value that is already Yes/No, such as the result of IsNull(...), is a condition of its
      // own and is not compared with the column.
      case Op::Bare: {
        AccessValue v = Eval(*n.kids[0]);
        if (v.kind == K::Bool) return v;
        return CompareValues("=", ColumnValue(n.name), v);
      }
      case Op::Neg: {
        // Goes through a number first: minus Yes is 1, and a negated date is a plain
        // floating-point number.
        const AccessValue v = ToNumber(Eval(*n.kids[0]));
        if (v.IsNull()) return v;
        return v.kind == K::Whole ? AccessValue::Whole(-v.whole) : AccessValue::Real(-v.real);
      }
      case Op::Arith: {
        // Operands are evaluated left first, so the reason reported comes from the leftmost
        // operand that fails.
        const AccessValue a = Eval(*n.kids[0]);
        return Arithmetic(n.name, a, Eval(*n.kids[1]));
      }
      case Op::Concat: {
        const AccessValue a = Eval(*n.kids[0]), b = Eval(*n.kids[1]);
        // Null joins as "", but Null & Null stays Null.
        if (a.IsNull() && b.IsNull()) return a;
        return AccessValue::Text((a.IsNull() ? std::string() : ToText(a)) + (b.IsNull() ? std::string() : ToText(b)));
      }
      case Op::Compare: {
        const AccessValue a = Eval(*n.kids[0]);
        return CompareValues(n.name, a, Eval(*n.kids[1]));
      }
      case Op::And:
      case Op::Or: {
        // Both sides are evaluated even when the first one decides the result, so an unknowable
        // right side refuses "False And ..." as well.
        const AccessValue a = Eval(*n.kids[0]);
        return Logic(n.op == Op::And, a, Eval(*n.kids[1]));
      }
      case Op::Not: {
        const AccessValue v = Eval(*n.kids[0]);
        if (v.IsNull()) return v;
        if (v.kind == K::Bool) return AccessValue::Truth(v.whole == 0);
        // Not of a number is bitwise in Access.
        return AccessValue::Whole(~WholeOf(v));
      }
      case Op::IsNull: return AccessValue::Truth(Eval(*n.kids[0]).IsNull());
      case Op::Like: {
        const AccessValue a = Eval(*n.kids[0]), p = Eval(*n.kids[1]);
        if (a.IsNull() || p.IsNull()) return AccessValue::Null();
        if (p.kind != K::Text) Unknowable("the pattern of Like must be text");
        // A whole number is matched by its digits, so 123 Like "1*" is true.
        return AccessValue::Truth(LikeMatch(ToText(a), p.text));
      }
      case Op::Between: {
        // x Between lo And hi is x >= lo And x <= hi.
        const AccessValue x = Eval(*n.kids[0]), lo = Eval(*n.kids[1]), hi = Eval(*n.kids[2]);
        // Logic's Null rules apply: 5 Between Null And 3 is Null And False, so False, while 2
        // Between Null And 3 is Null.
        return Logic(true, CompareValues(">=", x, lo), CompareValues("<=", x, hi));
      }
      case Op::In: {
        // x In (a, b) is x = a Or x = b.
        const AccessValue x = Eval(*n.kids[0]);
        AccessValue any = AccessValue::Truth(false);
        for (size_t i = 1; i < n.kids.size(); ++i) {
          // A Null item turns a False so far into Null, but a later match still wins: 2 In (Null,
          // 2) is True and 2 In (Null, 3) is Null.
          any = Logic(false, any, CompareValues("=", x, Eval(*n.kids[i])));
          // Stops at the first match, so the items after it are not evaluated and cannot refuse
          // the expression.
          if (any.kind == K::Bool && any.whole != 0) return any;
        }
        return any;
      }
      case Op::Call: return Call(n);
    }
    Unknowable("an unknown node");
  }

 private:
  AccessValue ColumnValue(const std::string& name) {
    auto v = row_(name);
    // An empty lookup result means there is no such column, which is different from a column whose
    // value is Null.
    if (!v) Unknowable("the table has no column [" + name + "]");
    return *v;
  }

  // The order of the branches matters. IIf comes before the arguments are evaluated, and IsNull,
  // Nz and CVar come before the Null check because they accept Null. The functions after that
  // check can rely on arguments that are not Null.
  AccessValue Call(const Node& n) {
    std::string f = n.name;
    const bool dollar = !f.empty() && f.back() == '$';
    if (dollar) f.pop_back();
    if (f == "date" || f == "now" || f == "time") {
      double day;
      int64_t secs;
      // The clock is cut into a day and whole seconds; Date takes the first part, Time the second
      // on day 0, and Now both.
      SplitSerial(now_, day, secs);
      if (dollar) {
        char buf[32];
        if (f == "date") {
          int y, m, d;
          CivilDate(now_, y, m, d);
          // Date$ has a fixed month-day-year form with dashes, so it can be written without
          // knowing the regional settings.
          std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", m, d, y);
        } else {
          std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(secs / 3600),
                        static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
        }
        return AccessValue::Text(buf);
      }
      if (f == "date") return AccessValue::Date(day);
      if (f == "time") return AccessValue::Date(secs / 86400.0);
      return AccessValue::Date(JoinSerial(day, secs));
    }
    if (f == "iif") {
      // Only the branch taken is evaluated, as in a query.
      const int t = Truth(Eval(*n.kids[0]));
      // Kid 1 is the true branch and kid 2 the other; a Null condition gives -1 and takes kid 2.
      return Eval(*n.kids[t == 1 ? 1 : 2]);
    }
    std::vector<AccessValue> a;
    for (const auto& k : n.kids) a.push_back(Eval(*k));
    if (f == "isnull") return AccessValue::Truth(a[0].IsNull());
    if (f == "nz") {
      if (!a[0].IsNull()) return a[0];
      if (a.size() > 1) return a[1];
      Unknowable("without a second argument Nz of Null depends on where it is used");
    }
    if (f == "cvar") return a[0];
    // The conversions and the "$" forms refuse Null; the rest pass it on.
    const bool refusesNull = dollar || f == "cint" || f == "clng" || f == "cdbl" || f == "csng" || f == "ccur" ||
                             f == "cstr" || f == "chr" || f == "asc" || f == "space" || f == "string";
    for (const auto& v : a) {
      if (v.IsNull()) {
        if (refusesNull) Unknowable("invalid use of Null in " + n.name);
        return AccessValue::Null();
      }
    }
    if (f == "abs") {
      const AccessValue v = ToNumber(a[0]);
      return v.kind == K::Whole ? AccessValue::Whole(v.whole < 0 ? -v.whole : v.whole) : AccessValue::Real(std::fabs(v.real));
    }
    if (f == "sgn") {
      const double x = Num(ToNumber(a[0]));
      return AccessValue::Whole(x > 0 ? 1 : x < 0 ? -1 : 0);
    }
    if (f == "atn" || f == "cos" || f == "sin" || f == "tan" || f == "exp" || f == "sqr" || f == "log") {
      const double x = Num(ToNumber(a[0]));
      if ((f == "sqr" && x < 0) || (f == "log" && x <= 0)) Unknowable("invalid argument of " + n.name);
      const double r = f == "atn" ? std::atan(x) : f == "cos" ? std::cos(x) : f == "sin" ? std::sin(x)
                       : f == "tan" ? std::tan(x) : f == "exp" ? std::exp(x) : f == "sqr" ? std::sqrt(x) : std::log(x);
      if (!std::isfinite(r)) Unknowable("overflow in " + n.name);
      return AccessValue::Real(r);
    }
    if (f == "int" || f == "fix") {
      const AccessValue v = ToNumber(a[0]);
      // Whole numbers need no rounding and keep their kind. Otherwise Int(-2.5) is -3 and
      // Fix(-2.5) is -2, both still floating-point.
      if (v.kind == K::Whole) return v;
      // Int rounds down, Fix toward zero: they differ on negatives.
      return AccessValue::Real(f == "int" ? std::floor(v.real) : std::trunc(v.real));
    }
    if (f == "cint" || f == "clng") {
      const int64_t w = WholeOf(a[0]);
      // The lower bound reaches one further than the upper: CInt takes -32768 to 32767. The check
      // comes after rounding, so 32767.4 still fits.
      const int64_t limit = f == "cint" ? 32767 : 2147483647LL;
      if (w > limit || w < -limit - 1) Unknowable("overflow in " + n.name);
      return AccessValue::Whole(w);
    }
    if (f == "cdbl") return AccessValue::Real(Num(ToNumber(a[0])));
    // The detour through float drops the digits single precision cannot hold: 0.1 comes back as
    // about 0.100000001490116.
    if (f == "csng") return AccessValue::Real(static_cast<double>(static_cast<float>(Num(ToNumber(a[0])))));
    if (f == "ccur") {
      // Four places, ties to even.
      return AccessValue::Real(std::nearbyint(Num(ToNumber(a[0])) * 10000.0) / 10000.0);
    }
    if (f == "cstr") return AccessValue::Text(ToText(a[0]));
    if (f == "str") {
      const AccessValue v = ToNumber(a[0]);
      if (v.kind != K::Whole) Unknowable("Access writes a floating-point number with 15 digits");
      // A leading blank holds the place of the sign.
      return AccessValue::Text((v.whole >= 0 ? " " : "") + WholeText(v.whole));
    }
    if (f == "len") {
      if (a[0].kind != K::Text && a[0].kind != K::Whole) {
        Unknowable(std::string("Len of a ") + KindName(a[0].kind) + " counts its storage in Access");
      }
      size_t units = 0;
      // Counts UTF-16 units, so a character beyond 0xFFFF counts as two.
      for (char32_t c : CodePoints(ToText(a[0]))) units += c > 0xFFFF ? 2 : 1;
      return AccessValue::Whole(static_cast<int64_t>(units));
    }
    if (f == "ucase" || f == "lcase") {
      std::string s = ToText(a[0]);
      for (char& c : s) {
        // One character beyond ASCII refuses the whole text, so no half-converted result is
        // returned.
        if (static_cast<unsigned char>(c) >= 0x80) Unknowable("letter case beyond ASCII follows Access's own tables");
        if (f == "ucase" && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (f == "lcase" && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      return AccessValue::Text(s);
    }
    if (f == "trim" || f == "ltrim" || f == "rtrim") {
      // Blanks only.
      const std::string s = ToText(a[0]);
      const size_t b = f == "rtrim" ? 0 : s.find_first_not_of(' ');
      // A text of blanks only, or an empty one, has no first non-blank. RTrim skips that search;
      // for such a text its find_last_not_of gives npos, and adding 1 wraps to 0, so it also
      // returns "".
      if (b == std::string::npos) return AccessValue::Text("");
      const size_t e = f == "ltrim" ? s.size() : s.find_last_not_of(' ') + 1;
      return AccessValue::Text(s.substr(b, e - b));
    }
    if (f == "left" || f == "right" || f == "mid") {
      const auto s = Characters(ToText(a[0]));
      const int64_t k = WholeOf(a[1]);
      // Mid's second argument is a position counted from 1, that of Left and Right a length that
      // may be 0.
      if (k < (f == "mid" ? 1 : 0)) Unknowable("invalid argument of " + n.name);
      // The length is held to the text's size, which also keeps size - count from going below zero
      // for Right. Right("abc", 2) starts at index 1 and gives "bc".
      const size_t size = s.size(), count = static_cast<size_t>(std::min<int64_t>(k, static_cast<int64_t>(size)));
      if (f == "left") return AccessValue::Text(Utf8(s, 0, count));
      if (f == "right") return AccessValue::Text(Utf8(s, size - count));
      size_t length = std::string::npos;
      if (a.size() > 2) {
        const int64_t l = WholeOf(a[2]);
        if (l < 0) Unknowable("invalid argument of " + n.name);
        length = static_cast<size_t>(l);
      }
      if (static_cast<size_t>(k) > size) return AccessValue::Text("");
      // Mid("abcdef", 3, 2) starts at index 2 and gives "cd". Without a length it runs to the end,
      // and Utf8 stops there when the length reaches further.
      return AccessValue::Text(Utf8(s, static_cast<size_t>(k) - 1, length));
    }
    if (f == "instr") {
      int64_t start = 1;
      size_t first = 0;
      // With three arguments the start position comes first and the two texts move up by one.
      if (a.size() == 3) {
        start = WholeOf(a[0]);
        if (start < 1) Unknowable("invalid argument of " + n.name);
        first = 1;
      }
      const auto s1 = Characters(ToText(a[first])), s2 = Characters(ToText(a[first + 1]));
      // A zero-length text is found nowhere in "", at the start elsewhere.
      if (s1.empty() || static_cast<size_t>(start) > s1.size()) return AccessValue::Whole(0);
      if (s2.empty()) return AccessValue::Whole(start);
      // Written as a sum because s1.size() - s2.size() would wrap when the searched text is the
      // longer one.
      for (size_t i = static_cast<size_t>(start) - 1; i + s2.size() <= s1.size(); ++i) {
        bool found = true;
        // Letter case is ignored: InStr("Access", "S") is 5.
        for (size_t j = 0; j < s2.size() && found; ++j) found = SameChar(s1[i + j], s2[j]);
        if (found) return AccessValue::Whole(static_cast<int64_t>(i) + 1);
      }
      return AccessValue::Whole(0);
    }
    if (f == "space" || f == "string") {
      const int64_t k = WholeOf(a[0]);
      if (k < 0 || k > 65535) Unknowable("invalid argument of " + n.name);
      std::string unit = " ";
      if (f == "string") {
        if (a[1].kind == K::Text) {
          const auto cs = CodePoints(a[1].text);
          if (cs.empty()) Unknowable("invalid argument of " + n.name);
          // Only the first character of the text is repeated.
          unit = Utf8(cs, 0, 1);
        } else {
          // The code is taken modulo 256, so String(3, 321) repeats code 65 and gives "AAA". A
          // negative code stays negative and is refused in Chr.
          unit = Chr(WholeOf(a[1]) % 256, n.name);
        }
      }
      std::string out;
      for (int64_t i = 0; i < k; ++i) out += unit;
      return AccessValue::Text(out);
    }
    if (f == "chr") return AccessValue::Text(Chr(WholeOf(a[0]), n.name));
    if (f == "asc") {
      const std::string s = ToText(a[0]);
      if (s.empty()) Unknowable("Asc of \"\" is an error in Access");
      const unsigned char c = static_cast<unsigned char>(s[0]);
      if (c >= 0x80) Unknowable("Access gives the ANSI code of the first character");
      return AccessValue::Whole(c);
    }
    if (f == "year" || f == "month" || f == "day" || f == "weekday") {
      const double serial = DateArg(a[0], n.name);
      if (f == "weekday") {
        // Day 0 was a Saturday; Sunday is 1.
        const int64_t d = static_cast<int64_t>(std::trunc(serial));
        // Day 0 gives 6 + 1 = 7, Saturday, and day 1 gives 1, Sunday. The second + 7 is for days
        // before that, where % is negative: day -8 gives -2, then 5, then 6, Friday.
        return AccessValue::Whole(((d + 6) % 7 + 7) % 7 + 1);
      }
      int y, m, d;
      CivilDate(serial, y, m, d);
      return AccessValue::Whole(f == "year" ? y : f == "month" ? m : d);
    }
    if (f == "hour" || f == "minute" || f == "second") {
      double day;
      int64_t secs;
      SplitSerial(DateArg(a[0], n.name), day, secs);
      return AccessValue::Whole(f == "hour" ? secs / 3600 : f == "minute" ? secs / 60 % 60 : secs % 60);
    }
    if (f == "dateadd") return DateAdd(a, n.name);
    if (f == "datediff" || f == "datepart") return DatePart(a, n.name, f == "datediff");
    if (f == "dateserial") {
      int64_t part[3];
      for (size_t i = 0; i < 3; ++i) {
        const AccessValue v = ToNumber(a[i]);
        if (v.kind != K::Whole) Unknowable("Access rounds fractional parts first");
        part[i] = v.whole;
      }
      // Two-digit years are windowed as in date literals: 29 becomes 2029 and 30 becomes 1930.
      int64_t y = part[0] >= 0 && part[0] <= 29 ? part[0] + 2000 : part[0] >= 30 && part[0] <= 99 ? part[0] + 1900 : part[0];
      // Months and days beyond their range carry over.
      const int64_t months = y * 12 + (part[1] - 1);
      // Rounds down also for negative counts. DateSerial(2024, 14, 1) has 24288 + 13 = 24301
      // months, which is year 2025 and remainder 1, so February 2025.
      y = months >= 0 ? months / 12 : (months - 11) / 12;
      const int m = static_cast<int>(months - y * 12) + 1;
      CheckYear(static_cast<int>(y));
      // Days are counted from the first of the month, so day 0 is the last day of the month
      // before: DateSerial(2024, 3, 0) is 2024-02-29.
      const double serial = CivilSerial(static_cast<int>(y), m, 1) + static_cast<double>(part[2] - 1);
      int cy, cm, cd;
      CivilDate(serial, cy, cm, cd);
      // The year is checked a second time because the days may have carried the date out of the
      // range.
      CheckYear(cy);
      return AccessValue::Date(serial);
    }
    if (f == "timeserial") {
      int64_t total = 0;
      for (size_t i = 0; i < 3; ++i) {
        const AccessValue v = ToNumber(a[i]);
        if (v.kind != K::Whole) Unknowable("Access rounds fractional parts first");
        // Parts carry over into each other, also negative ones: TimeSerial(1, -15, 0) runs through
        // 1, 45 and 2700 seconds, which is 00:45.
        total = total * 60 + v.whole;
      }
      if (total < 0 || total >= 86400) Unknowable("a time outside one day");
      return AccessValue::Date(total / 86400.0);
    }
    if (f == "rgb") {
      int64_t c[3];
      for (size_t i = 0; i < 3; ++i) {
        c[i] = WholeOf(a[i]);
        if (c[i] < 0) Unknowable("invalid argument of " + n.name);
        // Parts above 255 are held at 255: RGB(255, 0, 300) is 255 + 65536 * 255 = 16711935.
        c[i] = std::min<int64_t>(c[i], 255);
      }
      return AccessValue::Whole(c[0] + 256 * c[1] + 65536 * c[2]);
    }
    Unknowable("no evaluation of " + n.name);
  }

  // Characters of a text where they count as Access counts them (UTF-16
  // units): beyond the Basic Multilingual Plane they do not match.
  static std::vector<char32_t> Characters(const std::string& s) {
    // With such characters shut out, an index into the vector is the same as Access's character
    // position, which Left, Right, Mid and InStr depend on.
    auto cs = CodePoints(s);
    for (char32_t c : cs) {
      if (c > 0xFFFF) Unknowable("Access counts a character beyond the Basic Multilingual Plane as two");
    }
    return cs;
  }

  static std::string Chr(int64_t code, const std::string& fn) {
    // Access's codes are the ANSI code page: only ASCII and Latin-1's upper
    // half agree with Unicode.
    if (code < 0 || code > 255 || (code >= 128 && code < 160)) {
      Unknowable("code " + std::to_string(code) + " of " + fn + " is an ANSI character");
    }
    // Code 233 is é and comes out as the two bytes C3 A9.
    return Utf8({static_cast<char32_t>(code)});
  }

  static AccessValue DateAdd(const std::vector<AccessValue>& a, const std::string& fn) {
    if (a[0].kind != K::Text) Unknowable("the interval of " + fn + " must be text");
    const std::string i = LowerText(a[0].text);
    const AccessValue k = ToNumber(a[1]);
    if (k.kind != K::Whole) Unknowable("Access rounds a fractional count first");
    const double serial = DateArg(a[2], fn);
    double day;
    int64_t secs;
    // Both branches work on the day and seconds apart, so the time of day survives a move by
    // months unchanged.
    SplitSerial(serial, day, secs);
    if (i == "yyyy" || i == "q" || i == "m") {
      int y, m, d;
      CivilDate(serial, y, m, d);
      // Years and quarters are counted as 12 and 3 months, so all three intervals share the day
      // rule below. One month after 2024-01-31 is month 24289, February 2024, and the day drops to
      // 29.
      const int64_t months = static_cast<int64_t>(y) * 12 + (m - 1) + k.whole * (i == "yyyy" ? 12 : i == "q" ? 3 : 1);
      const int64_t ny = months >= 0 ? months / 12 : (months - 11) / 12;
      const int nm = static_cast<int>(months - ny * 12) + 1;
      CheckYear(static_cast<int>(ny));
      // The day is kept, or the month's last day where it has fewer.
      const int nd = std::min(d, DaysInMonth(static_cast<int>(ny), nm));
      return AccessValue::Date(JoinSerial(CivilSerial(static_cast<int>(ny), nm, nd), secs));
    }
    int64_t unit = 0;
    // "w" moves by single days just as "d" and "y" do; whole weeks are "ww".
    if (i == "d" || i == "y" || i == "w") unit = 86400;
    else if (i == "ww") unit = 7 * 86400;
    else if (i == "h") unit = 3600;
    else if (i == "n") unit = 60;
    else if (i == "s") unit = 1;
    else Unknowable("unknown interval \"" + a[0].text + "\" of " + fn);
    if (serial < 0) Unknowable("a time before 1899-12-30 moves by Access's own rules");
    // Adding in whole seconds avoids the rounding of added fractions. Serial 1.5 plus 13 hours is
    // 86400 + 43200 + 46800 = 176400 seconds, so day 2 at 01:00.
    const int64_t total = static_cast<int64_t>(day) * 86400 + secs + k.whole * unit;
    if (total < 0) Unknowable("a time before 1899-12-30 moves by Access's own rules");
    const double result = JoinSerial(static_cast<double>(total / 86400), total % 86400);
    int y, m, d;
    CivilDate(result, y, m, d);
    CheckYear(y);
    return AccessValue::Date(result);
  }

  // Serves DateDiff and DatePart. DateDiff subtracts the interval numbers of two dates, while
  // DatePart reads the part from a single one.
  static AccessValue DatePart(const std::vector<AccessValue>& a, const std::string& fn, bool diff) {
    if (a[0].kind != K::Text) Unknowable("the interval of " + fn + " must be text");
    const std::string i = LowerText(a[0].text);
    // The weekday is a part of one date only; DateDiff with "w" goes on to the ordinals and is
    // refused there.
    if (i == "w" && !diff) {
      const int64_t d = static_cast<int64_t>(std::trunc(DateArg(a[1], fn)));
      return AccessValue::Whole(((d + 6) % 7 + 7) % 7 + 1);
    }
    // The number of the interval a date lies in, counted from a fixed start.
    auto ordinal = [&](double serial) -> int64_t {
      int y, m, d;
      CivilDate(serial, y, m, d);
      double day;
      int64_t secs;
      SplitSerial(serial, day, secs);
      // Because these numbers are subtracted, DateDiff counts the boundaries crossed and not the
      // time elapsed: from 2023-12-31 to 2024-01-01 is one year, one quarter, one month and one
      // day.
      if (i == "yyyy") return y;
      if (i == "q") return int64_t{y} * 4 + (m - 1) / 3;
      if (i == "m") return int64_t{y} * 12 + (m - 1);
      if (i == "d" || i == "y") return static_cast<int64_t>(day);
      if (serial < 0) Unknowable("a time before 1899-12-30 counts by Access's own rules");
      const int64_t all = static_cast<int64_t>(day) * 86400 + secs;
      if (i == "h") return all / 3600;
      if (i == "n") return all / 60;
      if (i == "s") return all;
      Unknowable("interval \"" + a[0].text + "\" of " + fn + " depends on Access's first day and week of the year");
    };
    // Second date minus first, so the result is negative when the second is earlier.
    if (diff) return AccessValue::Whole(ordinal(DateArg(a[2], fn)) - ordinal(DateArg(a[1], fn)));
    const double serial = DateArg(a[1], fn);
    int y, m, d;
    CivilDate(serial, y, m, d);
    double day;
    int64_t secs;
    SplitSerial(serial, day, secs);
    if (i == "yyyy") return AccessValue::Whole(y);
    if (i == "q") return AccessValue::Whole((m - 1) / 3 + 1);
    if (i == "m") return AccessValue::Whole(m);
    // The distance from January 1 plus one: February 1 is 31 days on, so day 32.
    if (i == "y") return AccessValue::Whole(static_cast<int64_t>(day - CivilSerial(y, 1, 1)) + 1);
    if (i == "d") return AccessValue::Whole(d);
    if (i == "h") return AccessValue::Whole(secs / 3600);
    if (i == "n") return AccessValue::Whole(secs / 60 % 60);
    if (i == "s") return AccessValue::Whole(secs % 60);
    Unknowable("interval \"" + a[0].text + "\" of " + fn + " depends on Access's first day and week of the year");
  }

  const AccessRowLookup& row_;
  double now_;
};

}  // namespace

double CivilSerial(int y, int m, int d) {
  // The year is taken to start in March, which puts the leap day at its end. January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // Eras are blocks of 400 years with 146097 days each. The adjustment rounds down for negative
  // years, so yoe stays within 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The days before a month counted from March come from the 153 days that each run of five months
  // has: December is month 9, and (153 * 9 + 2) / 5 = 275.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097 + static_cast<long>(doe) - 719468;  // since 1970-01-01
  // 25569 is the serial of 1970-01-01. For 1899-12-30 the days since 1970 are 584388 + 109511 -
  // 719468 = -25569, so its serial is 0.
  return static_cast<double>(days + 25569);
}

void CivilDate(double serial, int& y, int& m, int& d) {
  // The day of a serial is its whole part, also before 1899-12-30.
  const long z = static_cast<long>(std::trunc(serial)) - 25569 + 719468;
  // Undoes CivilSerial step by step, again rounding down so that the day within the era is not
  // negative.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. Serial 0 has doe 109511, and (109511 - 75 + 2)
  // / 365 gives year 299 of era 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Turns the months counted from March back into calendar months: 0 to 9 are March to December,
  // 10 and 11 January and February.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February get back the year that CivilSerial took from them.
  y = static_cast<int>(yoe) + static_cast<int>(era) * 400 + (m <= 2);
}

// These are defined here, where Node is a complete type, because destroying the owned tree needs
// its definition.
AccessExpression::AccessExpression() = default;
AccessExpression::AccessExpression(AccessExpression&&) noexcept = default;
AccessExpression& AccessExpression::operator=(AccessExpression&&) noexcept = default;
AccessExpression::~AccessExpression() = default;

// Failures to read do not leave as Refused or Error: the returned expression then has no root, and
// Evaluate hands out the stored reason. For a blank text or a refusal the error text is set here.
AccessExpression AccessExpression::Read(std::string_view text, std::string_view column, bool asRule) {
  AccessExpression e;
  e.column_ = std::string(column);
  e.rule_ = asRule;
  if (IsBlank(text)) {
    e.error_ = "the expression is blank";
    return e;
  }
  try {
    // Outside a rule the reader gets an empty column, so a left-out operand is refused there
    // instead of quietly meaning the column.
    Reader reader(asRule ? column : std::string_view(), asRule, 0);
    e.root_ = reader.Read(text, true);
    // Remembers whether the outermost step is a condition, which Evaluate needs because a value's
    // kind does not always show it: Not 5 is the number -6, yet still a condition.
    const Op top = e.root_->op;
    e.condition_ = top == Op::Compare || top == Op::And || top == Op::Or || top == Op::Not || top == Op::IsNull ||
                   top == Op::Like || top == Op::Between || top == Op::In;
  } catch (const Refused& r) {
    e.error_ = r.text;
    e.errorNo_ = r.number;
  } catch (const dbshift::Error& err) {
    // A postfix text the tree builder cannot take (the empty-stack error).
    e.error_ = err.what();
    e.errorNo_ = kParserErrorToken;
  }
  return e;
}

// The tree is only read, so one expression can be evaluated for row after row. The result holds
// either a value or an error.
AccessEvaluation AccessExpression::Evaluate(const AccessRowLookup& row, double now) const {
  AccessEvaluation out;
  if (!root_) {
    out.error = error_;
    return out;
  }
  try {
    Evaluator e(row, now);
    AccessValue v = e.Eval(*root_);
    if (rule_) {
      // A bare value as a rule means "column = value".
      if (!condition_ && v.kind != K::Bool && !v.IsNull()) {
        if (column_.empty()) Unknowable("a table rule must be a condition");
        auto c = row(column_);
        if (!c) Unknowable("the table has no column [" + column_ + "]");
        v = CompareValues("=", *c, v);
      }
      // A rule ends as Yes, No or Null, also when a bitwise And or Not left a number: -6 is not
      // zero, so it counts as Yes.
      const int t = Truth(v);
      v = t < 0 ? AccessValue::Null() : AccessValue::Truth(t == 1);
    }
    // Set only when the whole evaluation went through, so an Unknown leaves no partial value
    // behind.
    out.value = std::move(v);
  } catch (const Unknown& u) {
    out.error = u.why;
  }
  return out;
}

}  // namespace dbshift
