// Operators of the PostgreSQL emission: arithmetic, comparisons, logic,
// Is, Between, In, Like, "&" and "^", as Access binds and computes them.
#include "exprconv/PgEmitter.h"

#include <cstdio>
#include <vector>

#include "diagnostics/DebuggingHelp.h"
#include "exprconv/DateLiteral.h"
#include "platform/nls/Nls.h"

namespace dbshift::pgemit {

// Like hands its left side through here before "~*". PostgreSQL refuses regular expressions under
// a nondeterministic collation, so the operand then gets the default one. COLLATE binds tighter
// than "~*", so the suffix needs no parentheses.
std::string PgEmitter::Searchable(const std::string& sql) const {
  return req_.nondeterministicText ? sql + " COLLATE \"default\"" : sql;
}

// The order of the cases matters: text joins and date arithmetic are settled before the Null
// folding and the refusal, so what reaches AsNumber and Widen below is numeric or Yes/No.
V PgEmitter::Arithmetic(const std::string& op, V l, V r) {
  if (op == "+" && l.type == T::Text && r.type == T::Text) {
    // "+" joins texts and, unlike "&", keeps Null.
    return Make(P(l) + " || " + P(r), T::Text);
  }
  // Access counts dates in days, so the number scales a one-day interval and fractions carry: a
  // date minus 0.5 goes back twelve hours.
  if ((op == "+" || op == "-") && l.type == T::Date && (IsNumber(r.type) || r.type == T::Bool)) {
    r = AsNumber(r, op, false);
    return Make(P(l) + " " + op + " " + P(r) + " * interval '1 day'", T::Date);
  }
  // The date is written first whichever side it stood on. Number minus date has no such branch and
  // ends in the refusal below.
  if (op == "+" && r.type == T::Date && (IsNumber(l.type) || l.type == T::Bool)) {
    l = AsNumber(l, op, false);
    return Make(P(r) + " + " + P(l) + " * interval '1 day'", T::Date);
  }
  // A difference of dates is a number of days: 36 hours are 129600 seconds, and divided by 86400
  // they give 1.5.
  if (op == "-" && l.type == T::Date && r.type == T::Date) {
    return Make("(extract(epoch from " + P(l) + " - " + P(r) + ") / 86400)::float8", T::Float, 64, true);
  }
  // These lines concern operands whose type is Null itself. A column that merely holds Null keeps
  // its own type, and the server's operators carry the Null through.
  if (l.type == T::Null && r.type == T::Null) return NullValue();
  if (l.type == T::Null && (IsNumber(r.type) || r.type == T::Text || r.type == T::Date)) return NullValue();
  if (r.type == T::Null && (IsNumber(l.type) || l.type == T::Text || l.type == T::Date)) return NullValue();
  if (!(IsNumber(l.type) || l.type == T::Bool) || !(IsNumber(r.type) || r.type == T::Bool)) {
    RefuseOperator(op, std::string(TypeName(l.type)) + " " + op + " " + TypeName(r.type) +
                           " has no exact counterpart");
  }
  l = AsNumber(l, op, false);
  r = AsNumber(r, op, false);
  T type;
  int bits;
  Widen(l, r, type, bits);
  if (op == "/") {
    if ((l.type == T::Num && l.bits == 128) || (r.type == T::Num && r.bits == 128)) {
      RefuseOperator(op, "Access divides Decimal values with 28 digits");
    }
    // Access divides in Double; two Integer or Single operands give a Single.
    const bool single = (l.type == T::Int ? l.bits == 16 : l.type == T::Float && l.bits == 32) &&
                        (r.type == T::Int ? r.bits == 16 : r.type == T::Float && r.bits == 32);
    // Both sides are cast because PostgreSQL divides two integers as integers: 7 / 2 would give 3
    // instead of 3.5.
    const char* cast = single ? "::real" : "::float8";
    return Make(P(l) + cast + " / " + P(r) + cast, T::Float, single ? 32 : 64);
  }
  if (op == "\\" || op == "mod") {
    // Both operands are first rounded to whole numbers, ties to even.
    auto whole = [&](const V& v) {
      if (v.type == T::Int) return v;
      V b = Banker(v);
      if (b.type == T::Int) return b;
      return Make(P(b) + "::integer", T::Int, 32, true);
    };
    V a = whole(l), b = whole(r);
    const int wbits = std::max(a.bits, b.bits);
    // The result takes the sign of the left operand on both sides: -7 Mod 3 is -1 and 7 Mod -3 is
    // 1.
    if (op == "mod") return Make("mod(" + a.sql + ", " + b.sql + ")", T::Int, wbits, true);
    // Whole-number division truncates toward zero on both sides.
    return Make(P(a) + " / " + P(b), T::Int, wbits);
  }
  // The casts select the double precision form of power() rather than the numeric one.
  if (op == "^") return Make("power(" + l.sql + "::float8, " + r.sql + "::float8)", T::Float, 64, true);
  return Make(P(l) + " " + op + " " + P(r), type, bits);
}

V PgEmitter::Compare(const std::string& op, V l, V r) {
  const std::string sqlop = op;
  // A Yes/No value compared with -1 or 0 stays boolean.
  auto boolFold = [&](V& b, const V& n) -> std::optional<V> {
    // Ordering operators are left out on purpose: "<0" on a Yes/No value has to go by number,
    // where True is -1 and so lies below 0.
    if (b.type != T::Bool || (op != "=" && op != "<>")) return std::nullopt;
    auto w = WholeLiteral(n);
    // Another number, such as 1, is no truth value here. The Yes/No side then becomes -1 or 0
    // further down, so True = 1 comes out false.
    if (!w || (*w != 0 && *w != -1)) return std::nullopt;
    return Make(P(b) + " " + sqlop + " " + (*w == -1 ? "true" : "false"), T::Bool);
  };
  if (auto f = boolFold(l, r)) return *f;
  // Swapping the sides is harmless because the fold accepts "=" and "<>" alone, which are
  // symmetric.
  if (auto f = boolFold(r, l)) return *f;
  const bool equality = op == "=" || op == "<>";
  if (l.type == T::Bool && r.type == T::Bool && equality) {
    return Make(P(l) + " " + sqlop + " " + P(r), T::Bool);
  }
  // Two Yes/No values under "<" or ">" also come through here. As numbers True (-1) sorts before
  // False (0), while PostgreSQL sorts false before true.
  if (l.type == T::Bool) l = BoolAsNumber(l);
  if (r.type == T::Bool) r = BoolAsNumber(r);
  if (l.type == T::Null || r.type == T::Null || (IsNumber(l.type) && IsNumber(r.type)) ||
      (l.type == T::Date && r.type == T::Date)) {
    return Make(P(l) + " " + sqlop + " " + P(r), T::Bool);
  }
  if (l.type == T::Text && r.type == T::Text) {
    if (!equality) {
      // The caller permits ordered text by supplying a flag to set. Without one the comparison is
      // refused; with one, the flag tells the caller that the result relies on the ordering.
      if (!req_.orderedText) RefuseOperator(op, "Access orders text by its own sort order, ignoring case");
      *req_.orderedText = true;
      return Make(OrderedText(l) + " " + sqlop + " " + OrderedText(r), T::Bool);
    }
    // Access compares text without regard to case.
    return Make(FoldedText(l) + " " + sqlop + " " + FoldedText(r), T::Bool);
  }
  RefuseOperator(op, std::string("Access compares a ") + TypeName(l.type) + " with a " + TypeName(r.type) +
                         " by converting one of them");
}

V PgEmitter::LogicSide(clsNode* child, const std::string& op) {
  V v = Walk(child);
  // A bare value under And/Or in a rule stands for "column = value".
  const bool bare = exprbind::IsBareOperand(child);
  // In a rule on v, "1 Or 2" becomes v = 1 OR v = 2. A Yes/No side is already a condition and
  // stays as it is.
  if (!req_.isDefault && !req_.isValue && top_ && bare && v.type != T::Bool && !req_.columnName.empty()) {
    v = Compare("=", Column(), v);
  }
  return Logical(v, op);
}

V PgEmitter::WalkLogic(clsNode* node, const std::string& op) {
  V l = LogicSide(node->GetLeftNode(), op);
  V r = LogicSide(node->GetRightNode(), op);
  return Join(op, std::move(l), std::move(r));
}

V PgEmitter::Join(const std::string& op, V a, V b) {
  return Make(P(a) + (op == "and" ? " AND " : " OR ") + P(b), T::Bool);
}

V PgEmitter::NotOf(V v) { return Make("NOT " + P(v), T::Bool); }

V PgEmitter::IsNullOf(V x, bool negated) {
  return Make(P(x) + (negated ? " IS NOT NULL" : " IS NULL"), T::Bool);
}

// The two Compare results are dropped. The calls matter for what they do on the way: they refuse
// types that can't be compared and set the ordered-text flag.
V PgEmitter::BetweenOf(V x, V lo, V hi) {
  // Checked as the two comparisons Access defines it by.
  Compare(">=", x, lo);
  Compare("<=", x, hi);
  if (x.type == T::Text && lo.type == T::Text && hi.type == T::Text) {
    return Make(OrderedText(x) + " BETWEEN " + OrderedText(lo) + " AND " + OrderedText(hi), T::Bool);
  }
  if (x.type == T::Bool) x = BoolAsNumber(x);
  if (lo.type == T::Bool) lo = BoolAsNumber(lo);
  if (hi.type == T::Bool) hi = BoolAsNumber(hi);
  return Make(P(x) + " BETWEEN " + P(lo) + " AND " + P(hi), T::Bool);
}

std::optional<V> PgEmitter::InRows(V& x, const std::vector<std::string>& items) {
  // A subquery's rows stand as one column the caller marks: each of its
  // values is compared as Access compares (text without case).
  if (items.size() != 1 || !req_.columns) return std::nullopt;
  std::string one = Trim(items[0]);
  // The single item must be a bracketed name with at least one character inside, which is then
  // looked up without its brackets.
  if (one.size() <= 2 || one.front() != '[' || one.back() != ']') return std::nullopt;
  auto col = req_.columns(std::string_view(one).substr(1, one.size() - 2));
  if (!col || col->sql.rfind(kPgRowsMark, 0) != 0) return std::nullopt;
  const std::string rows = col->sql.substr(std::string_view(kPgRowsMark).size());
  T type;
  int bits;
  if (!ColumnType(col->type, type, bits)) RefuseOperator("in", "the subquery's column has no comparable type");
  V c = Compare("=", x, Make("in_rows.v", type, bits, true));
  // This keeps the three-valued result of In. Looking for 3 among the rows 1 and Null, the first
  // EXISTS is false, the second finds an undecided comparison, and the whole is Null. With no rows
  // at all it is false.
  return Make("EXISTS (SELECT 1 FROM " + rows + " AS in_rows(v) WHERE " + c.sql + ") OR (CASE WHEN " +
                  "EXISTS (SELECT 1 FROM " + rows + " AS in_rows(v) WHERE (" + c.sql + ") IS NULL) THEN NULL ELSE "
                  "false END)",
              T::Bool);
}

// Each item is already a complete comparison, so the value itself isn't needed. Items are joined
// without parentheses and must therefore bind tighter than OR.
V PgEmitter::InOf(V, std::vector<V> items) {
  std::string text;
  for (const V& c : items) {
    if (!text.empty()) text += " OR ";
    text += c.sql;
  }
  return Make(text, T::Bool);
}

V PgEmitter::WalkOperator(clsNode* node) {
  const std::string op = LowerText(Trim(node->NodeValue()));
  clsNode* left = node->GetLeftNode();
  clsNode* right = node->GetRightNode();
  if (op == "^") return Raise(node);
  if (op == "+" || op == "-" || op == "*" || op == "/" || op == "\\" || op == "mod") {
    V l = Walk(left);
    V r = Walk(right);
    return Arithmetic(op, l, r);
  }
  if (op == "(-)") {
    V v = AsNumber(Walk(left), "-", false);
    if (v.type == T::Null) return v;
    // The result stays marked as a literal so that later steps still recognize it: Compare turns a
    // Yes/No value = -1 into a comparison with true. The parentheses keep two minus signs from
    // meeting, which SQL would read as a comment.
    if (auto n = WholeLiteral(v)) {
      V out = Make("(" + std::to_string(-*n) + ")", T::Int, WholeBits(-*n), true);
      out.lit = V::Lit::Number;
      out.literal = std::to_string(-*n);
      return out;
    }
    if (v.lit == V::Lit::Number && v.literal[0] != '-') {
      V out = Make("(-" + v.literal + "::float8)", v.type, v.bits, true);
      out.lit = V::Lit::Number;
      out.literal = "-" + v.literal;
      return out;
    }
    return Make("-" + P(v), v.type, v.bits);
  }
  if (op == "&") return Concat(left, right);
  if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") {
    return Compare(op, Walk(left), Walk(right));
  }
  if (op == "and" || op == "or") return WalkLogic(node, op);
  if (op == "not") {
    V v = Walk(left);
    if (v.type == T::Bool) {
      if (v.lit == V::Lit::BoolWord) return BoolWord(!v.truth);
      return Make("NOT " + P(v), T::Bool);
    }
    if (v.type == T::Null) return v;
    // Not of a whole number is bitwise in Access.
    if (v.type == T::Int) return Make("~" + P(v), T::Int, v.bits);
    RefuseOperator("not", std::string("Not of a ") + TypeName(v.type));
  }
  if (op == "is") return IsOn(left, right);
  if (op == "like") {
    V v = Walk(left);
    if (v.type == T::Int) v = AsText(v, "like", false);
    if (v.type != T::Text && v.type != T::Null) {
      RefuseOperator("like", std::string("Like over a ") + TypeName(v.type));
    }
    V pattern = Walk(right);
    // The regular expression is built during conversion, so a pattern known only at run time can't
    // be translated.
    if (pattern.lit != V::Lit::String) RefuseOperator("like", "the pattern must be a text literal");
    auto regex = PgLikeRegex(pattern.literal);
    if (!regex) RefuseOperator("like", "the pattern " + Quote(pattern.literal) + " has no exact equivalent");
    // Access matches without regard to case.
    return Make(Searchable(P(v)) + " ~* " + Quote(*regex), T::Bool);
  }
  if (op == "between") return Between(left, right);
  if (op == "in") return In(node);
  RefuseOperator(op, "no counterpart");
}

V PgEmitter::NegatedPower(V p) { return Make("-" + P(p), p.type, p.bits); }

V PgEmitter::ConcatOf(V l, V r) {
  if (l.type == T::Null && r.type == T::Null) return NullValue();
  // Null joins as "", but Null & Null stays Null.
  if (l.lit == V::Lit::String || r.lit == V::Lit::String || l.type == T::Null || r.type == T::Null) {
    // concat() is not immutable in PostgreSQL, and a generated column accepts immutable
    // expressions only. There "||" is used, with coalesce around whatever isn't a string literal.
    if (req_.generated) {
      auto joined = [](const V& v) { return v.lit == V::Lit::String ? v.sql : "coalesce(" + v.sql + ", '')"; };
      return Make("(" + joined(l) + " || " + joined(r) + ")", T::Text, 0, true);
    }
    return Make("concat(" + l.sql + ", " + r.sql + ")", T::Text, 0, true);
  }
  // "||" is Null as soon as one side is, and coalesce then falls back to the left side and after
  // it the right. Null & 'b' gives 'b', and two Nulls give Null.
  return Make("coalesce(" + P(l) + " || " + P(r) + ", " + l.sql + ", " + r.sql + ")", T::Text, 0, true);
}

}  // namespace dbshift::pgemit
