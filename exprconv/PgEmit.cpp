#include "exprconv/PgEmit.h"

#include <cstdio>
#include <vector>

#include "diagnostics/DebuggingHelp.h"
#include "exprconv/DateLiteral.h"
#include "exprconv/Parser.h"
#include "platform/nls/Nls.h"

namespace dbshift {
namespace {

using namespace exprkind;

// Longest server text a conversion may write; banker's rounding repeats its
// operand, so nesting could otherwise grow the text without bound.
constexpr size_t kMaxText = 64 * 1024;
// Tree levels plus nested conversions before an expression is refused.
constexpr int kMaxDepth = 400;

// What a node yields on the server.
enum class T { Null, Bool, Int, Num, Float, Text, Date, Guid };

struct V {
  std::string sql;
  T type = T::Null;
  int bits = 0;         // Int 16/32/64, Num 64 (Currency) or 128 (Decimal), Float 32/64
  bool atomic = true;   // usable as an operand without parentheses
  enum class Lit { None, Number, String, BoolWord } lit = Lit::None;
  std::string literal;  // a number as written, or a string's value
  bool truth = false;   // a boolean word's value
};

struct Refusal {
  std::string text;
  int16_t number;
};

[[noreturn]] void RefuseFunction(std::string_view name, const std::string& why) {
  throw Refusal{"'" + std::string(name) + "'" + NlsLoadString(793) + " PostgreSQL: " + why + ".",
                kParserErrorFunction};
}

[[noreturn]] void RefuseOperator(std::string_view op, const std::string& why) {
  throw Refusal{NlsLoadString(800) + std::string(op) + ". PostgreSQL: " + why + ".",
                kParserErrorToken};
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool Same(std::string_view a, std::string_view b) { return LowerText(a) == LowerText(b); }

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

std::string Quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'";
}

const char* TypeName(T t) {
  switch (t) {
    case T::Null: return "Null";
    case T::Bool: return "Yes/No";
    case T::Int: return "whole number";
    case T::Num: return "exact number";
    case T::Float: return "floating-point number";
    case T::Text: return "text";
    case T::Date: return "date";
    case T::Guid: return "GUID";
  }
  return "value";
}

int16_t TypeCode(const V& v) {
  switch (v.type) {
    case T::Null: return 0;
    case T::Bool: return 1;
    case T::Int: return v.bits <= 16 ? 3 : v.bits <= 32 ? 4 : 16;
    case T::Num: return v.bits <= 64 ? 5 : 20;
    case T::Float: return v.bits <= 32 ? 6 : 7;
    case T::Date: return 8;
    case T::Text: return 10;
    case T::Guid: return 15;
  }
  return 0;
}

bool IsNumber(T t) { return t == T::Int || t == T::Num || t == T::Float; }

std::string P(const V& v) { return v.atomic ? v.sql : "(" + v.sql + ")"; }

// A text as Access compares it for equality: without regard to case.
std::string FoldedText(const V& v) {
  if (v.lit == V::Lit::String && IsAscii(v.literal)) return Quote(LowerText(v.literal));
  return "lower(" + v.sql + ")";
}

// A text as a saved query orders it: its lower case in character order.
std::string OrderedText(const V& v) { return "(" + FoldedText(v) + " COLLATE \"C\")"; }

V Make(std::string sql, T type, int bits = 0, bool atomic = false) {
  if (sql.size() > kMaxText) RefuseOperator("", "the expression is too long");
  V v;
  v.sql = std::move(sql);
  v.type = type;
  v.bits = bits;
  v.atomic = atomic;
  return v;
}

// A whole number of at most 18 digits, optionally signed.
bool ParseWhole(std::string_view s, long long& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 18) return false;
  long long v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  out = neg ? -v : v;
  return true;
}

// The whole-number value of a literal operand (a number written without a
// point, possibly negated); nothing for anything else.
std::optional<long long> WholeLiteral(const V& v) {
  long long n = 0;
  if (v.lit == V::Lit::Number && ParseWhole(v.literal, n)) return n;
  return std::nullopt;
}

int WholeBits(long long n) {
  if (n >= -32768 && n <= 32767) return 16;
  if (n >= -2147483648LL && n <= 2147483647LL) return 32;
  return 64;
}

// Digits and at most one point; the literal of a number token.
bool SplitDecimal(std::string_view s, bool& neg, std::string& whole, std::string& frac) {
  neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  size_t dot = s.find('.');
  whole = std::string(s.substr(0, dot));
  frac = dot == std::string_view::npos ? std::string() : std::string(s.substr(dot + 1));
  if (whole.empty() && frac.empty()) return false;
  for (char c : whole + frac) {
    if (!IsDigit(c)) return false;
  }
  if (whole.empty()) whole = "0";
  return whole.size() <= 15;
}

// Banker's rounding of a decimal literal to a whole number, done on its
// text: the halves Access meets in a Double are exact in decimal too.
std::optional<std::string> BankerLiteral(std::string_view text) {
  bool neg = false;
  std::string whole, frac;
  if (!SplitDecimal(text, neg, whole, frac)) return std::nullopt;
  long long w = std::stoll(whole);
  const bool half = !frac.empty() && frac[0] == '5' && frac.find_first_not_of('0', 1) == std::string::npos;
  const bool above = !frac.empty() && (frac[0] > '5' || (frac[0] == '5' && !half));
  if (above || (half && w % 2 == 1)) ++w;
  if (w == 0) return "0";
  return (neg ? "-" : "") + std::to_string(w);
}

// Access's rounding to a whole number (ties to even), for Int/Num/Float.
V Banker(const V& v) {
  if (v.type == T::Int) return v;
  if (v.lit == V::Lit::Number) {
    if (auto r = BankerLiteral(v.literal)) {
      long long n = std::stoll(*r);
      V out = Make(n < 0 ? "(" + *r + ")" : *r, T::Int, WholeBits(n), n >= 0);
      out.lit = V::Lit::Number;
      out.literal = *r;
      return out;
    }
  }
  const std::string x = P(v);
  return Make("CASE WHEN " + x + " - floor(" + v.sql + ") = 0.5 THEN 2 * round(" + x + " / 2) ELSE round(" + v.sql +
                  ") END",
              v.type, v.bits, true);
}

V Literal(std::string sql, T type, int bits) {
  V v = Make(std::move(sql), type, bits, true);
  return v;
}

V NullValue() { return Literal("NULL", T::Null, 0); }

V BoolWord(bool truth) {
  V v = Literal(truth ? "true" : "false", T::Bool, 0);
  v.lit = V::Lit::BoolWord;
  v.truth = truth;
  return v;
}

// Access keeps True as -1 and False as 0.
V BoolAsNumber(const V& v) {
  if (v.lit == V::Lit::BoolWord) {
    V n = Make(v.truth ? "(-1)" : "0", T::Int, 16, true);
    n.lit = V::Lit::Number;
    n.literal = v.truth ? "-1" : "0";
    return n;
  }
  return Make("-(" + v.sql + ")::integer", T::Int, 32);
}

V AsNumber(const V& v, std::string_view who, bool isFunction) {
  if (IsNumber(v.type) || v.type == T::Null) return v;
  if (v.type == T::Bool) return BoolAsNumber(v);
  const std::string why = std::string("a ") + TypeName(v.type) + " where Access computes with a number";
  if (isFunction) RefuseFunction(who, why);
  RefuseOperator(who, why);
}

// An operand of And or Or. On Yes/No values they are logical, as on the
// server; on numbers Access works bit by bit, with Null rules of its own.
V Logical(const V& v, std::string_view who) {
  if (v.type == T::Bool || v.type == T::Null) return v;
  RefuseOperator(who, std::string("And/Or over a ") + TypeName(v.type) + " works bit by bit in Access");
}

V AsBool(const V& v, std::string_view who) {
  if (v.type == T::Bool || v.type == T::Null) return v;
  if (IsNumber(v.type)) {
    if (auto n = WholeLiteral(v)) return BoolWord(*n != 0);
    return Make(P(v) + " <> 0", T::Bool);
  }
  RefuseOperator(who, std::string("a ") + TypeName(v.type) + " where Access expects Yes/No");
}

// The text Access makes of a value where it needs text (CStr, "&", Len...).
V AsText(const V& v, std::string_view who, bool isFunction) {
  switch (v.type) {
    case T::Text:
    case T::Null:
      return v;
    case T::Int:
      if (auto n = WholeLiteral(v)) return Literal(Quote(std::to_string(*n)), T::Text, 0);
      return Make(P(v) + "::text", T::Text, 0, true);
    case T::Num:
      // Currency prints without trailing zeros: CStr(CCur(1.5)) is "1.5".
      return Make("trim_scale(" + v.sql + ")::text", T::Text, 0, true);
    default:
      break;
  }
  const std::string why = std::string("Access writes a ") + TypeName(v.type) +
                          " as text by its own rules (15 digits, regional formats)";
  if (isFunction) RefuseFunction(who, why);
  RefuseOperator(who, why);
}

// Widest of two number types, as Access promotes them.
void Widen(const V& a, const V& b, T& type, int& bits) {
  if (a.type == T::Null) { type = b.type; bits = b.bits; return; }
  if (b.type == T::Null) { type = a.type; bits = a.bits; return; }
  auto rank = [](T t) { return t == T::Int ? 0 : t == T::Num ? 1 : 2; };
  type = rank(a.type) >= rank(b.type) ? a.type : b.type;
  bits = a.type == b.type ? std::max(a.bits, b.bits) : (type == a.type ? a.bits : b.bits);
  if (type == T::Float && (a.type != b.type)) bits = 64;
}

// The type of a table column from its Access (DAO) type code.
bool ColumnType(int16_t code, T& type, int& bits) {
  switch (code) {
    case 1: type = T::Bool, bits = 0; return true;
    case 2: case 3: type = T::Int, bits = 16; return true;
    case 4: type = T::Int, bits = 32; return true;
    case 16: type = T::Int, bits = 64; return true;
    case 5: type = T::Num, bits = 64; return true;
    case 20: type = T::Num, bits = 128; return true;
    case 6: type = T::Float, bits = 32; return true;
    case 7: type = T::Float, bits = 64; return true;
    case 8: type = T::Date, bits = 0; return true;
    case 10: case 12: type = T::Text, bits = 0; return true;
    default: return false;
  }
}

const char* DateUnit(std::string_view interval) {
  const std::string i = LowerText(interval);
  if (i == "yyyy") return "1 year";
  if (i == "q") return "3 months";
  if (i == "m") return "1 month";
  if (i == "y" || i == "d" || i == "w") return "1 day";
  if (i == "ww") return "7 days";
  if (i == "h") return "1 hour";
  if (i == "n") return "1 minute";
  if (i == "s") return "1 second";
  return nullptr;
}

bool IsBlank(std::string_view s) { return Trim(s).empty(); }

// An operator node (not a parenthesised group) with the given operator.
bool IsOperator(const clsNode* n, std::string_view op) {
  return n && n->NodeType() == kOperator && LowerText(Trim(n->NodeValue())) == op;
}

// True when the postfix text leaves exactly one value: each operand adds
// one, each two-operand operator takes one.
bool Balanced(const std::string& postfix) {
  clsParser reader;
  reader.SetTarget(ServerTarget::PostgreSQL);
  std::string rest = postfix;
  int depth = 0;
  while (!IsBlank(rest)) {
    std::string token = reader.GetPostFixToken(rest);
    const std::string& type = reader.TokenType;
    static const char* kBinary[] = {"+", "-", "*", "/", "^", "\\", "&", "=", "<", ">", "<=", ">=", "<>",
                                    "mod", "in", "is", "and", "or", "between", "like"};
    static const char* kUnary[] = {"(-)", "not", "(", ")"};
    bool done = false;
    for (const char* b : kBinary) {
      if (type == b) depth -= 1, done = true;
    }
    for (const char* u : kUnary) {
      if (type == u) done = true;
    }
    if (!done) depth += 1;
    if (depth < 1) return false;
  }
  return depth == 1;
}

class PgEmitter {
 public:
  PgEmitter(const PgConvertRequest& request, int depth) : req_(request), depth_(depth) {}

  // Parses and walks `text`: the whole expression (top) or one argument.
  V Convert(std::string_view text, bool top) {
    clsParser parser;
    parser.SetTarget(ServerTarget::PostgreSQL);
    // Arguments are values inside a condition or a value: they take the
    // rule's language (Is, In, comparisons), never the default's.
    parser.SetState(top ? req_.isDefault && !req_.isValue : false, req_.columnName, req_.columnType, top);
    std::string infix(text), postfix;
    parser.InfixToPostfix(infix, postfix);
    if (!parser.ParserError.empty()) throw Refusal{parser.ParserError, parser.ParserErrorNo};
    if (!Balanced(postfix)) {
      // The tree would keep only the last operand and drop the rest
      // ("[a] > 1 Not 3"): nothing of that is what Access reads.
      RefuseOperator("not", "the expression does not read as one value");
    }
    clsNode* root = parser.GenerateTree(postfix);
    if (!parser.ParserError.empty()) throw Refusal{parser.ParserError, parser.ParserErrorNo};
    top_ = top;
    if (!root) return NullValue();
    return Walk(root);
  }

  V Column() { return ColumnNamed(std::string(req_.columnName)); }

  V Compare(const std::string& op, V l, V r);
  V CoerceDefault(const V& v);

 private:
  V Walk(clsNode* node);
  V WalkOperator(clsNode* node);
  V WalkLogic(clsNode* node, const std::string& op);
  V LogicSide(clsNode* child, const std::string& op);
  V WalkIs(const V& x, clsNode* r);
  V IsOn(clsNode* l, clsNode* r);
  V WalkBetween(clsNode* node);
  V Between(clsNode* left, clsNode* bounds);
  V Power(clsNode* node, bool& negated);
  V Concat(clsNode* left, clsNode* right);
  V WalkIn(clsNode* node);
  V WalkFunction(clsNode* node);
  V Function(const std::string& name, std::vector<V>& args, const std::vector<std::string>& raw);
  V Arithmetic(const std::string& op, V l, V r);
  V ColumnNamed(const std::string& name);
  V Leaf(clsNode* node);
  V Argument(const std::string& text);
  V Aggregate(const std::string& name, const std::vector<std::string>& raw);

  const PgConvertRequest& req_;
  int depth_;
  bool top_ = true;
  bool inAggregate_ = false;  // inside the argument of a total
};

V PgEmitter::ColumnNamed(const std::string& name) {
  std::optional<PgColumn> col;
  if (req_.columns) {
    col = req_.columns(name);
  } else if (!name.empty() && Same(name, req_.columnName)) {
    std::string sql = "\"";
    for (char c : name) sql += c == '"' ? std::string("\"\"") : std::string(1, c);
    col = PgColumn{sql + "\"", req_.columnType};
  }
  if (!col) RefuseOperator("[" + name + "]", "the table has no such column");
  T type;
  int bits;
  if (!ColumnType(col->type, type, bits)) {
    RefuseOperator("[" + name + "]", "a column of Access type " + std::to_string(col->type) +
                                         " has no value PostgreSQL compares like Access");
  }
  return Literal(col->sql, type, bits);
}

V PgEmitter::Leaf(clsNode* node) {
  const std::string& value = node->NodeValue();
  switch (node->NodeType()) {
    case kNumber: {
      V v;
      long long n = 0;
      if (ParseWhole(value, n)) {
        const int bits = WholeBits(n);
        // Access reads a whole number beyond Long as a Double.
        v = bits == 64 ? Literal(value + "::float8", T::Float, 64) : Literal(value, T::Int, bits);
      } else {
        bool neg;
        std::string whole, frac;
        if (!SplitDecimal(value, neg, whole, frac)) RefuseOperator(value, "not a number");
        v = Literal(value + "::float8", T::Float, 64);
      }
      v.lit = V::Lit::Number;
      v.literal = value;
      return v;
    }
    case kString: {
      if (value.size() < 2) RefuseOperator(value, "an unterminated text");
      V v = Literal(Quote(value.substr(1, value.size() - 2)), T::Text, 0);
      v.lit = V::Lit::String;
      v.literal = value.substr(1, value.size() - 2);
      return v;
    }
    case kDate: {
      AccessDateTime dt;
      if (!ParseAccessDateTime(value, dt) || !dt.timeValid) RefuseOperator(value, "not a date Access reads");
      char buf[64];
      std::snprintf(buf, sizeof buf, "TIMESTAMP '%04d-%02d-%02d %02d:%02d:%02d'", dt.year, dt.month, dt.day,
                    dt.hour, dt.minute, dt.second);
      return Literal(buf, T::Date, 0);
    }
    case kColumn: {
      std::string name = value;
      if (name.rfind(":new.", 0) == 0) name.erase(0, 5);
      if (name.size() < 2 || name.front() != '[' || name.back() != ']') RefuseOperator(value, "not a column");
      return ColumnNamed(name.substr(1, name.size() - 2));
    }
    case kBooleanWord: {
      const std::string w = LowerText(value);
      if (w == "null") return NullValue();
      return BoolWord(w == "yes" || w == "true");
    }
    default:
      RefuseOperator(value, "not an operand");
  }
}

V PgEmitter::Walk(clsNode* node) {
  if (!node) RefuseOperator("", "an operand is missing");
  if (++depth_ > kMaxDepth) RefuseOperator(node->NodeValue(), "the expression is nested too deeply");
  struct Leave {
    int& d;
    ~Leave() { --d; }
  } leave{depth_};
  switch (node->NodeType()) {
    case kOpenGroup: {
      V v = Walk(node->GetLeftNode());
      if (!v.atomic) {
        v.sql = "(" + v.sql + ")";
        v.atomic = true;
      }
      return v;
    }
    case kCloseGroup:
      return Walk(node->GetLeftNode());
    case kOperator:
      return WalkOperator(node);
    case kFunction:
      return WalkFunction(node);
    case kInList:
      RefuseOperator("in", "a list without In");
    default:
      return Leaf(node);
  }
}

V PgEmitter::Arithmetic(const std::string& op, V l, V r) {
  if (op == "+" && l.type == T::Text && r.type == T::Text) {
    // "+" joins texts and, unlike "&", keeps Null.
    return Make(P(l) + " || " + P(r), T::Text);
  }
  if ((op == "+" || op == "-") && l.type == T::Date && (IsNumber(r.type) || r.type == T::Bool)) {
    r = AsNumber(r, op, false);
    return Make(P(l) + " " + op + " " + P(r) + " * interval '1 day'", T::Date);
  }
  if (op == "+" && r.type == T::Date && (IsNumber(l.type) || l.type == T::Bool)) {
    l = AsNumber(l, op, false);
    return Make(P(r) + " + " + P(l) + " * interval '1 day'", T::Date);
  }
  if (op == "-" && l.type == T::Date && r.type == T::Date) {
    return Make("(extract(epoch from " + P(l) + " - " + P(r) + ") / 86400)::float8", T::Float, 64, true);
  }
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
    if (op == "mod") return Make("mod(" + a.sql + ", " + b.sql + ")", T::Int, wbits, true);
    // Whole-number division truncates toward zero on both sides.
    return Make(P(a) + " / " + P(b), T::Int, wbits);
  }
  if (op == "^") return Make("power(" + l.sql + "::float8, " + r.sql + "::float8)", T::Float, 64, true);
  return Make(P(l) + " " + op + " " + P(r), type, bits);
}

V PgEmitter::Compare(const std::string& op, V l, V r) {
  const std::string sqlop = op;
  // A Yes/No value compared with -1 or 0 stays boolean.
  auto boolFold = [&](V& b, const V& n) -> std::optional<V> {
    if (b.type != T::Bool || (op != "=" && op != "<>")) return std::nullopt;
    auto w = WholeLiteral(n);
    if (!w || (*w != 0 && *w != -1)) return std::nullopt;
    return Make(P(b) + " " + sqlop + " " + (*w == -1 ? "true" : "false"), T::Bool);
  };
  if (auto f = boolFold(l, r)) return *f;
  if (auto f = boolFold(r, l)) return *f;
  const bool equality = op == "=" || op == "<>";
  if (l.type == T::Bool && r.type == T::Bool && equality) {
    return Make(P(l) + " " + sqlop + " " + P(r), T::Bool);
  }
  if (l.type == T::Bool) l = BoolAsNumber(l);
  if (r.type == T::Bool) r = BoolAsNumber(r);
  if (l.type == T::Null || r.type == T::Null || (IsNumber(l.type) && IsNumber(r.type)) ||
      (l.type == T::Date && r.type == T::Date)) {
    return Make(P(l) + " " + sqlop + " " + P(r), T::Bool);
  }
  if (l.type == T::Text && r.type == T::Text) {
    if (!equality) {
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
  const int16_t t = child ? child->NodeType() : 0;
  const bool bare = t == kBooleanWord || t == kColumn || t == kDate || t == kNumber || t == kString ||
                    (t == kOperator && Trim(child->NodeValue()) == "(-)");
  if (!req_.isDefault && !req_.isValue && top_ && bare && v.type != T::Bool && !req_.columnName.empty()) {
    v = Compare("=", Column(), v);
  }
  return Logical(v, op);
}

V PgEmitter::WalkLogic(clsNode* node, const std::string& op) {
  V l = LogicSide(node->GetLeftNode(), op);
  V r = LogicSide(node->GetRightNode(), op);
  return Make(P(l) + (op == "and" ? " AND " : " OR ") + P(r), T::Bool);
}

// "Is" ranks below every operator, so everything before it in its group is
// its left operand: "[a] > 0 Or [b] Is Null" reads Is(Or(>, [b]), Null).
// Access binds Is as a comparison, tighter than Not, And and Or: the Is
// moves down to the right operand of those.
V PgEmitter::IsOn(clsNode* l, clsNode* r) {
  if (l && l->NodeType() == kOperator) {
    const std::string op = LowerText(Trim(l->NodeValue()));
    if (op == "and" || op == "or") {
      V a = LogicSide(l->GetLeftNode(), op);
      V b = Logical(IsOn(l->GetRightNode(), r), op);
      return Make(P(a) + (op == "and" ? " AND " : " OR ") + P(b), T::Bool);
    }
    if (op == "not") return Make("NOT " + P(IsOn(l->GetLeftNode(), r)), T::Bool);
    if (op == "between" || op == "in") RefuseOperator("is", "Is after " + op);
  }
  return WalkIs(Walk(l), r);
}

// Likewise the tree of "Is Null Or >0" reads
// Is(column, Or(Null, >0)); Access binds Is to its Null, and so does this.
V PgEmitter::WalkIs(const V& x, clsNode* r) {
  if (r && r->NodeType() == kOperator) {
    const std::string op = LowerText(Trim(r->NodeValue()));
    if (op == "and" || op == "or") {
      V l = WalkIs(x, r->GetLeftNode());
      V rest = LogicSide(r->GetRightNode(), op);
      return Make(P(l) + (op == "and" ? " AND " : " OR ") + P(rest), T::Bool);
    }
  }
  bool negated = false;
  if (r && r->NodeType() == kOperator && Trim(r->NodeValue()) == "NOT") {
    negated = true;
    r = r->GetLeftNode();
  }
  if (!r || r->NodeType() != kBooleanWord || LowerText(r->NodeValue()) != "null") {
    RefuseOperator("is", "Is takes only Null or Not Null");
  }
  return Make(P(x) + (negated ? " IS NOT NULL" : " IS NULL"), T::Bool);
}

// Between ranks between And and Or, so its tree may hold more than Access
// gives it: "x And y Between 1 And 2" reads Between(And(x, y), ...), and
// "y Between 1 And 2 And z" reads Between(y, And(And(1, 2), z)). Access
// binds Between as a comparison; the terms move back where they belong.
V PgEmitter::WalkBetween(clsNode* node) { return Between(node->GetLeftNode(), node->GetRightNode()); }

V PgEmitter::Between(clsNode* left, clsNode* bounds) {
  if (!bounds || Trim(bounds->NodeValue()) != "and") RefuseOperator("between", "the bounds are missing");
  if (IsOperator(bounds->GetLeftNode(), "and")) {
    V first = Between(left, bounds->GetLeftNode());
    V rest = LogicSide(bounds->GetRightNode(), "and");
    return Make(P(first) + " AND " + P(rest), T::Bool);
  }
  if (IsOperator(left, "and") || IsOperator(left, "or")) {
    const std::string op = LowerText(Trim(left->NodeValue()));
    V a = LogicSide(left->GetLeftNode(), op);
    V b = Between(left->GetRightNode(), bounds);
    return Make(P(a) + (op == "and" ? " AND " : " OR ") + P(b), T::Bool);
  }
  if (IsOperator(left, "not")) return Make("NOT " + P(Between(left->GetLeftNode(), bounds)), T::Bool);
  V x = left ? Walk(left) : Column();
  V lo = Walk(bounds->GetLeftNode());
  V hi = Walk(bounds->GetRightNode());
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

V PgEmitter::WalkIn(clsNode* node) {
  // In is pushed without taking the operators before it, so under anything
  // but And, Or and Not the tree does not say what Access reads.
  const clsNode* parent = node->GetParentNode();
  if (parent && parent->NodeType() == kOperator && !IsOperator(parent, "and") && !IsOperator(parent, "or") &&
      !IsOperator(parent, "not")) {
    RefuseOperator("in", "In inside " + Trim(parent->NodeValue()) + " needs parentheses");
  }
  V x = Walk(node->GetLeftNode());
  clsNode* list = node->GetRightNode();
  if (!list || list->NodeType() != kInList) RefuseOperator("in", "In needs a list");
  clsParser splitter;
  splitter.SetTarget(ServerTarget::PostgreSQL);
  std::vector<std::string> items;
  int count = 0;
  splitter.FillParamArray(list->NodeValue(), items, count);
  std::string text;
  // A subquery's rows stand as one column the caller marks: each of its
  // values is compared as Access compares (text without case).
  if (items.size() == 1 && req_.columns) {
    std::string one = Trim(items[0]);
    if (one.size() > 2 && one.front() == '[' && one.back() == ']') {
      auto col = req_.columns(std::string_view(one).substr(1, one.size() - 2));
      if (col && col->sql.rfind(kPgRowsMark, 0) == 0) {
        const std::string rows = col->sql.substr(std::string_view(kPgRowsMark).size());
        T type;
        int bits;
        if (!ColumnType(col->type, type, bits)) RefuseOperator("in", "the subquery's column has no comparable type");
        V c = Compare("=", x, Make("in_rows.v", type, bits, true));
        return Make("EXISTS (SELECT 1 FROM " + rows + " AS in_rows(v) WHERE " + c.sql + ") OR (CASE WHEN " +
                        "EXISTS (SELECT 1 FROM " + rows + " AS in_rows(v) WHERE (" + c.sql + ") IS NULL) THEN NULL ELSE "
                        "false END)",
                    T::Bool);
      }
    }
  }
  for (const auto& item : items) {
    // "In ()" and "In (1, )" are no lists Access takes; a blank is no Null.
    if (Trim(item).empty()) RefuseOperator("in", "an empty list item");
    V e = Argument(item);
    V c = Compare("=", x, e);
    if (!text.empty()) text += " OR ";
    text += c.sql;
  }
  if (text.empty()) RefuseOperator("in", "an empty list");
  return Make(text, T::Bool);
}

V PgEmitter::WalkOperator(clsNode* node) {
  const std::string op = LowerText(Trim(node->NodeValue()));
  clsNode* left = node->GetLeftNode();
  clsNode* right = node->GetRightNode();
  if (op == "^") {
    // Access raises before it negates: -2^2 is -4. The tree holds the
    // unary minus under the "^".
    bool negated = false;
    V p = Power(node, negated);
    return negated ? Make("-" + P(p), p.type, p.bits) : p;
  }
  if (op == "+" || op == "-" || op == "*" || op == "/" || op == "\\" || op == "mod") {
    V l = Walk(left);
    V r = Walk(right);
    return Arithmetic(op, l, r);
  }
  if (op == "(-)") {
    V v = AsNumber(Walk(left), "-", false);
    if (v.type == T::Null) return v;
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
    if (pattern.lit != V::Lit::String) RefuseOperator("like", "the pattern must be a text literal");
    auto regex = PgLikeRegex(pattern.literal);
    if (!regex) RefuseOperator("like", "the pattern " + Quote(pattern.literal) + " has no exact equivalent");
    // Access matches without regard to case.
    return Make(P(v) + " ~* " + Quote(*regex), T::Bool);
  }
  if (op == "between") return WalkBetween(node);
  if (op == "in") return WalkIn(node);
  RefuseOperator(op, "no counterpart");
}

bool IsComparisonNode(const clsNode* n) {
  for (const char* op : {"=", "<>", "<", ">", "<=", ">="}) {
    if (IsOperator(n, op)) return true;
  }
  return false;
}

// "&" ranks below every operator, so "[a] = 'x' & 'y'" reads
// &(=([a], 'x'), 'y'), and "'x' & [a] = 'y' And ..." reads
// &('x', And(=, ...)); Access joins before it compares, and compares before
// And and Or.
V PgEmitter::Concat(clsNode* left, clsNode* right) {
  // And and Or are outermost in what Access reads, comparisons next.
  for (const char* op : {"and", "or"}) {
    const char* sql = *op == 'a' ? " AND " : " OR ";
    if (IsOperator(left, op)) {
      V a = LogicSide(left->GetLeftNode(), op);
      V b = Logical(Concat(left->GetRightNode(), right), op);
      return Make(P(a) + sql + P(b), T::Bool);
    }
    if (IsOperator(right, op)) {
      V a = Logical(Concat(left, right->GetLeftNode()), op);
      V b = LogicSide(right->GetRightNode(), op);
      return Make(P(a) + sql + P(b), T::Bool);
    }
  }
  if (IsComparisonNode(left)) {
    const std::string op = Trim(left->NodeValue());
    V a = Walk(left->GetLeftNode());
    return Compare(op, a, Concat(left->GetRightNode(), right));
  }
  if (IsComparisonNode(right)) {
    const std::string op = Trim(right->NodeValue());
    V a = Concat(left, right->GetLeftNode());
    return Compare(op, a, Walk(right->GetRightNode()));
  }
  // "Not x & y" is Not (x & y) in Access: Not of a text.
  if (IsOperator(left, "not")) RefuseOperator("&", "Not before \"&\" needs parentheses");
  V l = AsText(Walk(left), "&", false);
  V r = AsText(Walk(right), "&", false);
  if (l.type == T::Null && r.type == T::Null) return NullValue();
  // Null joins as "", but Null & Null stays Null.
  if (l.lit == V::Lit::String || r.lit == V::Lit::String || l.type == T::Null || r.type == T::Null) {
    if (req_.generated) {
      auto joined = [](const V& v) { return v.lit == V::Lit::String ? v.sql : "coalesce(" + v.sql + ", '')"; };
      return Make("(" + joined(l) + " || " + joined(r) + ")", T::Text, 0, true);
    }
    return Make("concat(" + l.sql + ", " + r.sql + ")", T::Text, 0, true);
  }
  return Make("coalesce(" + P(l) + " || " + P(r) + ", " + l.sql + ", " + r.sql + ")", T::Text, 0, true);
}

V PgEmitter::Power(clsNode* node, bool& negated) {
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
  return Arithmetic("^", b, Walk(node->GetRightNode()));
}

V PgEmitter::Argument(const std::string& text) {
  const std::string t = LowerText(Trim(text));
  if (t == "yes" || t == "true") return BoolWord(true);
  if (t == "no" || t == "false") return BoolWord(false);
  if (t == "null") return NullValue();
  if (t.empty()) return NullValue();
  PgEmitter inner(req_, depth_ + 8);
  inner.inAggregate_ = inAggregate_;
  return inner.Convert(text, false);
}

bool IsAggregate(const std::string& fn) {
  return fn == "sum" || fn == "avg" || fn == "count" || fn == "min" || fn == "max" || fn == "first" ||
         fn == "last" || fn == "stdev" || fn == "stdevp" || fn == "var" || fn == "varp";
}

// A total over the rows of a group. Its value must be the one Access
// computes; the server's type may be wider (a Long's Sum is a bigint).
V PgEmitter::Aggregate(const std::string& name, const std::vector<std::string>& raw) {
  const std::string fn = LowerText(name);
  if (!req_.aggregates) RefuseFunction(name, "a total is allowed only in a query's output, HAVING or ORDER BY");
  if (inAggregate_) RefuseFunction(name, "a total inside a total");
  if (raw.size() != 1) RefuseFunction(name, std::to_string(raw.size()) + " arguments");
  const std::string arg = Trim(raw[0]);
  if (fn == "count" && arg == "*") return Make("count(*)", T::Int, 64, true);
  if (fn == "first" || fn == "last") {
    // Access takes the value of the first or last row it happens to read;
    // only a grouped value is the same in every row.
    for (const auto& g : req_.groupedBy) {
      if (LowerText(Trim(g)) == LowerText(arg)) return Argument(arg);
    }
    RefuseFunction(name, "it takes the value of whichever row Access reads first or last, an order the server "
                         "does not keep");
  }
  if (fn == "stdev" || fn == "stdevp" || fn == "var" || fn == "varp") {
    RefuseFunction(name, "Access computes it in floating point by a method of its own");
  }
  V v;
  {
    PgEmitter inner(req_, depth_ + 8);
    inner.inAggregate_ = true;
    v = inner.Convert(arg, false);
  }
  if (fn == "count") {
    // Counts the rows where the value is not Null, whatever its type.
    return Make("count(" + v.sql + ")", T::Int, 64, true);
  }
  if (v.type == T::Null) return NullValue();
  if (fn == "min" || fn == "max") {
    if (v.type == T::Text) {
      if (!req_.orderedText) RefuseFunction(name, "Access orders text by its own sort order");
      // The least or greatest without regard to case: one of the group's own values.
      *req_.orderedText = true;
      return Make("(array_agg(" + v.sql + " ORDER BY lower(" + v.sql + ") COLLATE \"C\"" +
                      (fn == "max" ? " DESC" : "") + " NULLS LAST))[1]",
                  T::Text, 0, true);
    }
    if (!IsNumber(v.type) && v.type != T::Date) {
      RefuseFunction(name, std::string("the least or greatest ") + TypeName(v.type) + " has no server form");
    }
    return Make(fn + "(" + v.sql + ")", v.type, v.bits, true);
  }
  V x = AsNumber(v, name, true);
  if (fn == "sum") {
    if (x.type == T::Int) return Make("sum(" + x.sql + ")", x.bits == 64 ? T::Num : T::Int, x.bits == 64 ? 128 : 64, true);
    if (x.type == T::Float) return Make("sum(" + P(x) + "::float8)", T::Float, 64, true);
    return Make("sum(" + x.sql + ")", T::Num, x.bits, true);
  }
  // Avg: a Double of whole and floating numbers; Access rounds the average
  // of Currency and Decimal values by rules of its own.
  if (x.type == T::Num && x.bits == 64) {
    // A Currency average is Currency: the Double quotient of the exact sum
    // taken to four places, ties to even, as CCur does.
    return Make("(round(sum(" + x.sql + ")::float8 / count(" + x.sql + ") * 10000)::bigint * 0.0001)::numeric(19,4)",
                T::Num, 64, true);
  }
  if (x.type == T::Num) RefuseFunction(name, "Access rounds the average of a Decimal by rules of its own");
  return Make("avg(" + P(x) + "::float8)", T::Float, 64, true);
}

V PgEmitter::WalkFunction(clsNode* node) {
  std::string_view call(node->NodeValue());
  clsParser reader;
  reader.SetTarget(ServerTarget::PostgreSQL);
  std::string rest(call);
  std::string name = reader.GetNextToken(rest);
  std::vector<std::string> raw;
  int count = 0;
  if (!rest.empty() && rest.front() == '(') {
    if (clsParser::GetRPIndex(rest) > rest.size()) RefuseFunction(name, "the argument list is not closed");
    reader.FillParamArray(rest, raw, count);
  }
  if (IsAggregate(LowerText(name))) return Aggregate(name, raw);
  // "Date()" has one blank argument: no argument at all.
  if (raw.size() == 1 && IsBlank(raw[0])) raw.clear();
  std::vector<V> args;
  for (const auto& a : raw) args.push_back(Argument(a));
  return Function(name, args, raw);
}

V PgEmitter::Function(const std::string& name, std::vector<V>& a, const std::vector<std::string>& raw) {
  std::string fn = LowerText(name);
  const bool dollar = !fn.empty() && fn.back() == '$';
  if (dollar) fn.pop_back();
  const size_t n = a.size();
  auto need = [&](size_t lo, size_t hi) {
    if (n < lo || n > hi) RefuseFunction(name, std::to_string(n) + " arguments");
  };
  auto refuse = [&](const std::string& why) { RefuseFunction(name, why); };
  auto number = [&](size_t i) { return AsNumber(a[i], name, true); };
  auto text = [&](size_t i) { return AsText(a[i], name, true); };
  auto date = [&](size_t i) {
    if (a[i].type != T::Date && a[i].type != T::Null) refuse("needs a date");
    // A bare Null has no type the server's date functions could pick.
    if (a[i].type == T::Null) return Make("NULL::timestamp", T::Null, 0, true);
    return a[i];
  };
  auto float8 = [&](size_t i) { return number(i).sql; };
  // A whole-number literal argument at least `min`.
  auto count = [&](size_t i, long long min) {
    auto w = WholeLiteral(a[i]);
    if (!w || *w < min) refuse("argument " + std::to_string(i + 1) + " must be a whole-number literal of at least " + std::to_string(min));
    return *w;
  };
  auto interval = [&](size_t i) {
    if (a[i].lit != V::Lit::String) refuse("the interval must be a text literal");
    return LowerText(a[i].literal);
  };
  (void)raw;

  // ---- Numbers
  if (fn == "abs") {
    need(1, 1);
    V v = number(0);
    return Make("abs(" + v.sql + ")", v.type, v.bits, true);
  }
  if (fn == "sgn") { need(1, 1); return Make("sign(" + float8(0) + ")::smallint", T::Int, 16, true); }
  if (fn == "atn" || fn == "cos" || fn == "sin" || fn == "tan" || fn == "exp" || fn == "sqr" || fn == "log") {
    need(1, 1);
    const std::string f = fn == "atn" ? "atan" : fn == "sqr" ? "sqrt" : fn == "log" ? "ln" : fn;
    return Make(f + "(" + number(0).sql + "::float8)", T::Float, 64, true);
  }
  if (fn == "int" || fn == "fix") {
    need(1, 1);
    V v = number(0);
    if (v.type == T::Int || v.type == T::Null) return v;
    // Int rounds down, Fix toward zero: they differ on negatives.
    return Make((fn == "int" ? "floor(" : "trunc(") + v.sql + ")", v.type, v.bits, true);
  }
  if (fn == "cint" || fn == "clng") {
    need(1, 1);
    V v = Banker(number(0));
    const bool i16 = fn == "cint";
    if (v.type == T::Int && v.bits <= (i16 ? 16 : 32) && v.lit == V::Lit::Number) return v;
    return Make(P(v) + (i16 ? "::smallint" : "::integer"), T::Int, i16 ? 16 : 32, true);
  }
  if (fn == "cdbl" || fn == "csng") {
    need(1, 1);
    V v = number(0);
    return Make(P(v) + (fn == "cdbl" ? "::float8" : "::real"), T::Float, fn == "cdbl" ? 64 : 32, true);
  }
  if (fn == "ccur") {
    need(1, 1);
    V v = number(0);
    if (v.type == T::Float) {
      if (v.lit == V::Lit::Number) {
        bool neg;
        std::string whole, frac;
        if (SplitDecimal(v.literal, neg, whole, frac) && frac.size() <= 4) {
          return Make(v.literal + "::numeric(19,4)", T::Num, 64, true);
        }
      }
      // Access multiplies the Double by 10000 and rounds to a whole number,
      // ties to even (the server's round of a float8); the bigint keeps all
      // 19 digits and overflows where Currency does.
      return Make("(round(" + P(v) + "::float8 * 10000)::bigint * 0.0001)::numeric(19,4)", T::Num, 64, true);
    }
    if (v.type == T::Num && v.bits == 64) return v;
    if (v.type == T::Num) {
      // Four places, ties to even.
      V scaled = Make(P(v) + " * 10000", T::Num, 128);
      return Make("(" + Banker(scaled).sql + ") / 10000::numeric(19,4)", T::Num, 64);
    }
    return Make(P(v) + "::numeric(19,4)", T::Num, 64, true);
  }
  if (fn == "rnd") {
    if (n != 0) refuse("Rnd with an argument repeats or reseeds Access's own sequence");
    // A Single on the 2^-24 grid below 1, as Access's generator draws.
    return Make("(floor(random() * 16777216) / 16777216)::real", T::Float, 32, true);
  }
  if (fn == "rgb") {
    need(3, 3);
    long long c[3];
    for (size_t i = 0; i < 3; ++i) c[i] = std::min(count(i, 0), 255LL);
    const long long v = c[0] + 256 * c[1] + 65536 * c[2];
    V out = Literal(std::to_string(v), T::Int, 32);
    out.lit = V::Lit::Number;
    out.literal = std::to_string(v);
    return out;
  }

  // ---- Conversions
  if (fn == "cstr") { need(1, 1); return text(0); }
  if (fn == "cvar") { need(1, 1); return a[0]; }
  if (fn == "str") {
    need(1, 1);
    V v = number(0);
    if (v.type == T::Float) refuse("Access writes a floating-point number with 15 digits");
    V t = AsText(v, name, true);
    // A leading blank holds the place of the sign.
    return Make("CASE WHEN " + P(v) + " >= 0 THEN ' ' || " + t.sql + " ELSE " + t.sql + " END", T::Text, 0, true);
  }

  // ---- Text
  if (fn == "len") {
    need(1, 1);
    if (a[0].type != T::Text && a[0].type != T::Int && a[0].type != T::Null) {
      refuse("Len of a " + std::string(TypeName(a[0].type)) + " counts its storage in Access");
    }
    return Make("length(" + text(0).sql + ")", T::Int, 32, true);
  }
  if (fn == "ucase" || fn == "lcase") {
    need(1, 1);
    return Make(std::string(fn == "ucase" ? "upper(" : "lower(") + text(0).sql + ")", T::Text, 0, true);
  }
  if (fn == "trim" || fn == "ltrim" || fn == "rtrim") {
    need(1, 1);
    // Access trims blanks only, as the server's one-argument forms do.
    const std::string f = fn == "trim" ? "btrim" : fn;
    return Make(f + "(" + text(0).sql + ", ' ')", T::Text, 0, true);
  }
  if (fn == "left" || fn == "right") {
    need(2, 2);
    const long long k = count(1, 0);
    return Make(fn + "(" + text(0).sql + ", " + std::to_string(k) + ")", T::Text, 0, true);
  }
  if (fn == "mid") {
    need(2, 3);
    const long long start = count(1, 1);
    std::string sql = "substr(" + text(0).sql + ", " + std::to_string(start);
    if (n == 3) sql += ", " + std::to_string(count(2, 0));
    return Make(sql + ")", T::Text, 0, true);
  }
  if (fn == "instr") {
    need(2, 3);
    if (n == 2) {
      V s1 = text(0), s2 = text(1);
      const std::string pos = "strpos(lower(" + s1.sql + "), lower(" + s2.sql + "))";
      // InStr("", "") is 0 in Access, 1 on the server.
      if (s2.lit == V::Lit::String && !s2.literal.empty()) return Make(pos, T::Int, 32, true);
      if (s1.lit == V::Lit::String && !s1.literal.empty()) return Make(pos, T::Int, 32, true);
      return Make("CASE WHEN " + s1.sql + " = '' THEN 0 ELSE " + pos + " END", T::Int, 32, true);
    }
    const long long start = count(0, 1);
    V s1 = text(1), s2 = text(2);
    if (s2.lit != V::Lit::String || s2.literal.empty()) refuse("with a start, the text sought must be a non-empty literal");
    const std::string pos = "strpos(lower(substr(" + s1.sql + ", " + std::to_string(start) + ")), lower(" + s2.sql + "))";
    return Make("CASE WHEN " + pos + " = 0 THEN 0 ELSE " + pos + " + " + std::to_string(start - 1) + " END", T::Int,
                32, true);
  }
  if (fn == "space") {
    need(1, 1);
    const long long k = count(0, 0);
    if (k > 4000) refuse("too long a literal");
    V v = Literal(Quote(std::string(static_cast<size_t>(k), ' ')), T::Text, 0);
    v.lit = V::Lit::String;
    v.literal = std::string(static_cast<size_t>(k), ' ');
    return v;
  }
  if (fn == "string") {
    need(2, 2);
    const long long k = count(0, 0);
    if (k > 4000) refuse("too long a literal");
    if (a[1].lit != V::Lit::String || a[1].literal.empty() || static_cast<unsigned char>(a[1].literal[0]) >= 0x80) {
      refuse("the character must be a text literal starting with a plain ASCII character");
    }
    std::string s(static_cast<size_t>(k), a[1].literal[0]);
    V v = Literal(Quote(s), T::Text, 0);
    v.lit = V::Lit::String;
    v.literal = s;
    return v;
  }
  if (fn == "chr") {
    need(1, 1);
    const long long code = count(0, 1);
    // Access's codes are the ANSI code page: only ASCII and Latin-1's upper
    // half agree with Unicode.
    if (code > 255 || (code >= 128 && code < 160)) refuse("code " + std::to_string(code) + " is an ANSI character");
    if (code >= 32 && code < 127) {
      V v = Literal(Quote(std::string(1, static_cast<char>(code))), T::Text, 0);
      v.lit = V::Lit::String;
      v.literal = std::string(1, static_cast<char>(code));
      return v;
    }
    return Make("chr(" + std::to_string(code) + ")", T::Text, 0, true);
  }
  if (fn == "iif") {
    need(3, 3);
    V c = AsBool(a[0], "IIf");
    V x = a[1], y = a[2];
    // Both branches share one type, as Access's Variant would read them.
    auto unify = [&](V& p, V& q) {
      if (p.type == q.type || p.type == T::Null || q.type == T::Null) return;
      if (IsNumber(p.type) && IsNumber(q.type)) return;
      if (p.type == T::Bool && IsNumber(q.type)) { p = BoolAsNumber(p); return; }
      if (q.type == T::Bool && IsNumber(p.type)) { q = BoolAsNumber(q); return; }
      refuse(std::string("one branch is a ") + TypeName(p.type) + ", the other a " + TypeName(q.type));
    };
    unify(x, y);
    if (x.type == T::Null && y.type == T::Null) return NullValue();
    T type;
    int bits;
    if (IsNumber(x.type) && IsNumber(y.type)) Widen(x, y, type, bits);
    else type = x.type == T::Null ? y.type : x.type, bits = x.type == T::Null ? y.bits : x.bits;
    return Make("CASE WHEN " + c.sql + " THEN " + x.sql + " ELSE " + y.sql + " END", type, bits, true);
  }
  if (fn == "nz") {
    need(1, 2);
    V x = a[0];
    V alt;
    if (n == 2) {
      alt = a[1];
    } else if (x.type == T::Text) {
      alt = Literal("''", T::Text, 0);
    } else if (IsNumber(x.type)) {
      alt = Literal("0", T::Int, 16);
    } else {
      refuse("without a second argument Nz of a " + std::string(TypeName(x.type)) + " depends on where it is used");
    }
    if (x.type == T::Bool && IsNumber(alt.type)) x = BoolAsNumber(x);
    if (alt.type == T::Bool && IsNumber(x.type)) alt = BoolAsNumber(alt);
    if (!(x.type == alt.type || x.type == T::Null || alt.type == T::Null || (IsNumber(x.type) && IsNumber(alt.type)))) {
      refuse(std::string("a ") + TypeName(x.type) + " with a " + TypeName(alt.type) + " in its place");
    }
    if (x.type == T::Null && alt.type == T::Null) return NullValue();
    T type = x.type == T::Null ? alt.type : x.type;
    int bits = x.bits;
    if (IsNumber(x.type) && IsNumber(alt.type)) Widen(x, alt, type, bits);
    return Make("coalesce(" + x.sql + ", " + alt.sql + ")", type, bits, true);
  }
  if (fn == "genguid") {
    // A new random GUID per row, as Access makes for a Replication ID default.
    need(0, 0);
    return Make("gen_random_uuid()", T::Guid, 0, true);
  }
  if (fn == "isnull") {
    need(1, 1);
    return Make(P(a[0]) + " IS NULL", T::Bool);
  }

  // ---- Dates
  if (fn == "date" || fn == "now" || fn == "time") {
    need(0, 0);
    if (dollar && fn == "date") return Make("to_char(LOCALTIMESTAMP, 'MM-DD-YYYY')", T::Text, 0, true);
    if (dollar && fn == "time") return Make("to_char(LOCALTIMESTAMP, 'HH24:MI:SS')", T::Text, 0, true);
    if (fn == "date") return Make("CURRENT_DATE::timestamp", T::Date, 0, true);
    // Access's clock stops at whole seconds; the server's must not round up.
    if (fn == "now") return Make("date_trunc('second', LOCALTIMESTAMP)", T::Date, 0, true);
    // A time alone lies on Access's day zero.
    return Make("TIMESTAMP '1899-12-30' + date_trunc('second', LOCALTIMESTAMP)::time", T::Date);
  }
  if (fn == "year" || fn == "month" || fn == "day" || fn == "hour" || fn == "minute" || fn == "second" ||
      fn == "weekday") {
    need(1, 1);
    V d = date(0);
    if (fn == "weekday") return Make("extract(dow from " + d.sql + ")::integer + 1", T::Int, 32);
    const std::string field = fn == "second" ? "floor(extract(second from " + d.sql + "))" : "extract(" + fn + " from " + d.sql + ")";
    return Make(field + "::integer", T::Int, 32, true);
  }
  if (fn == "dateadd") {
    need(3, 3);
    const std::string i = interval(0);
    const char* unit = DateUnit(i);
    if (!unit) refuse("unknown interval " + Quote(i));
    V k = number(1);
    if (k.type != T::Int && k.type != T::Null) refuse("Access rounds a fractional count first");
    V d = date(2);
    return Make(P(d) + " + " + P(k) + " * interval '" + unit + "'", T::Date);
  }
  if (fn == "datediff" || fn == "datepart") {
    const bool diff = fn == "datediff";
    need(diff ? 3 : 2, diff ? 5 : 4);
    const std::string i = interval(0);
    // The first day of the week and week of the year change only the
    // weekday and week intervals, which are refused where they are given.
    for (size_t k = diff ? 3 : 2; k < n; ++k) {
      if (a[k].lit == V::Lit::None && a[k].type == T::Null) continue;
      if (count(k, 0) > (k == (diff ? 3u : 2u) ? 7 : 3)) refuse("argument " + std::to_string(k + 1) + " is out of range");
      if (i == "w" || i == "ww") refuse("the weekday and the week depend on the first day and week given");
    }
    // The number of boundaries of the interval between the two dates.
    auto ordinal = [&](const std::string& d) -> std::string {
      if (i == "yyyy") return "extract(year from " + d + ")";
      if (i == "q") return "(extract(year from " + d + ") * 4 + extract(quarter from " + d + "))";
      if (i == "m") return "(extract(year from " + d + ") * 12 + extract(month from " + d + "))";
      if (i == "d" || i == "y") return "(" + d + ")::date";
      if (i == "h") return "floor(extract(epoch from " + d + ") / 3600)";
      if (i == "n") return "floor(extract(epoch from " + d + ") / 60)";
      if (i == "s") return "floor(extract(epoch from " + d + "))";
      RefuseFunction(name, "interval " + Quote(i) + " depends on Access's first day and week of the year");
    };
    if (diff) {
      V d1 = date(1), d2 = date(2);
      return Make("(" + ordinal(d2.sql) + " - " + ordinal(d1.sql) + ")::integer", T::Int, 32, true);
    }
    V d = date(1);
    std::string field;
    if (i == "yyyy") field = "year";
    else if (i == "q") field = "quarter";
    else if (i == "m") field = "month";
    else if (i == "y") field = "doy";
    else if (i == "d") field = "day";
    else if (i == "h") field = "hour";
    else if (i == "n") field = "minute";
    else if (i == "s") return Make("floor(extract(second from " + d.sql + "))::integer", T::Int, 32, true);
    else if (i == "w") return Make("extract(dow from " + d.sql + ")::integer + 1", T::Int, 32);
    else refuse("interval " + Quote(i) + " depends on Access's first day and week of the year");
    return Make("extract(" + field + " from " + d.sql + ")::integer", T::Int, 32, true);
  }
  if (fn == "dateserial") {
    need(3, 3);
    for (size_t i = 0; i < 3; ++i) {
      if (a[i].type != T::Int) refuse("Access rounds fractional parts first");
    }
    std::string year;
    if (auto y = WholeLiteral(a[0])) {
      long long full = *y >= 0 && *y <= 29 ? *y + 2000 : *y >= 30 && *y <= 99 ? *y + 1900 : *y;
      if (full < 100 || full > 9999) refuse("the year is outside 100 to 9999");
      year = std::to_string(full);
    } else {
      const std::string yr = P(a[0]);
      year = "CASE WHEN " + yr + " BETWEEN 0 AND 29 THEN " + yr + " + 2000 WHEN " + yr + " BETWEEN 30 AND 99 THEN " + yr +
             " + 1900 ELSE " + yr + " END";
    }
    // Months and days beyond their range carry over, as in Access.
    return Make("make_date(" + year + ", 1, 1) + (" + a[1].sql + " - 1) * interval '1 month' + (" + a[2].sql +
                    " - 1) * interval '1 day'",
                T::Date);
  }
  if (fn == "timeserial") {
    need(3, 3);
    const long long h = count(0, 0), m = count(1, 0), s = count(2, 0);
    const long long total = h * 3600 + m * 60 + s;
    if (total >= 86400) refuse("a time past midnight");
    char buf[64];
    std::snprintf(buf, sizeof buf, "TIMESTAMP '1899-12-30 %02lld:%02lld:%02lld'", total / 3600, total / 60 % 60,
                  total % 60);
    return Literal(buf, T::Date, 0);
  }

  // ---- Refused, each for its reason
  if (fn == "asc") refuse("Access gives the ANSI code of the first character, and an error for \"\"");
  if (fn == "command" || fn == "environ") refuse("the client's command line and environment do not exist on the server");
  if (fn == "format") {
    need(2, 2);
    // Only the parts of a date every region writes alike: digits of the
    // year, quarter, month and day, joined by "-" or blanks.
    if (a[1].lit != V::Lit::String || (a[0].type != T::Date && a[0].type != T::Null)) {
      refuse("formats follow the client's regional settings");
    }
    const std::string f = LowerText(a[1].literal);
    std::string pattern;
    for (size_t i = 0; i < f.size();) {
      size_t run = 1;
      while (i + run < f.size() && f[i + run] == f[i]) ++run;
      const char c = f[i];
      if (c == '-' || c == ' ') {
        pattern += std::string(run, c);
      } else if (c == 'y' && (run == 4 || run == 2)) {
        pattern += run == 4 ? "YYYY" : "YY";
      } else if (c == 'q' && run == 1) {
        pattern += "Q";
      } else if ((c == 'm' || c == 'd') && run <= 2) {
        pattern += std::string(run == 1 ? "FM" : "") + (c == 'm' ? "MM" : "DD");
      } else {
        refuse("the format \"" + a[1].literal + "\" follows the client's regional settings");
      }
      i += run;
    }
    if (a[0].type == T::Null) return NullValue();
    return Make("to_char(" + a[0].sql + ", '" + pattern + "')", T::Text, 0, true);
  }
  if (fn == "hex" || fn == "oct") refuse("the digits depend on the Access type of the argument");
  if (fn == "datevalue" || fn == "timevalue" || fn == "cvdate" || fn == "isdate" || fn == "val") {
    refuse("Access reads the text by the client's regional settings");
  }
  if (fn == "strcomp") refuse("Access orders text by its own sort order");
  if (fn == "timer") refuse("the seconds since midnight of the client's clock");
  RefuseFunction(name, "no counterpart");
}

V PgEmitter::CoerceDefault(const V& v) {
  const int16_t col = req_.columnType;
  auto refuse = [&](const std::string& why) -> V {
    RefuseOperator("=", "a default " + why + " for a column of Access type " + std::to_string(col));
  };
  if (v.type == T::Null) return v;
  switch (col) {
    case 1:
      if (v.type == T::Bool || IsNumber(v.type)) return AsBool(v, "=");
      return refuse(std::string("of type ") + TypeName(v.type));
    case 2: case 3: case 4: case 16: {
      if (v.type == T::Bool) return BoolAsNumber(v);
      if (v.type == T::Int) return v;
      if (v.type == T::Num || v.type == T::Float) return Banker(v);
      long long w = 0;
      if (v.lit == V::Lit::String && ParseWhole(Trim(v.literal), w)) return Literal(std::to_string(w), T::Int, 32);
      return refuse(std::string("of type ") + TypeName(v.type));
    }
    case 5: case 20: {
      if (v.type == T::Bool) return BoolAsNumber(v);
      if (v.type == T::Int) return v;
      if (v.type == T::Num && v.bits == 64 && col == 5) return v;
      if (v.lit == V::Lit::Number) {
        bool neg;
        std::string whole, frac;
        if (SplitDecimal(v.literal, neg, whole, frac) && frac.size() <= 4) return Literal(v.literal, T::Num, 64);
      }
      return refuse("that Access rounds to four places from a floating-point value");
    }
    case 6: case 7:
      if (v.type == T::Bool) return BoolAsNumber(v);
      if (v.lit == V::Lit::Number) return Literal(v.literal, T::Float, 64);
      if (IsNumber(v.type)) return v;
      return refuse(std::string("of type ") + TypeName(v.type));
    case 8:
      if (v.type == T::Date) return v;
      return refuse(std::string("of type ") + TypeName(v.type));
    case 10: case 12:
      if (v.type == T::Text || v.type == T::Int || v.type == T::Num) return AsText(v, "=", false);
      return refuse(std::string("of type ") + TypeName(v.type));
    case 15:
      if (v.type == T::Guid) return v;
      return refuse(std::string("of type ") + TypeName(v.type));
    default:
      return refuse("");
  }
}

}  // namespace

std::optional<std::string> PgLikeRegex(std::string_view p) {
  std::string out = "^";
  auto literal = [&](char c) {
    // Punctuation is escaped; letters, digits, blanks and non-ASCII bytes
    // stand for themselves.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && !IsAsciiAlnum(c) && c != ' ') out += '\\';
    out += c;
  };
  auto kind = [](char c) {
    if (IsDigit(c)) return 1;
    if (c >= 'a' && c <= 'z') return 2;
    if (c >= 'A' && c <= 'Z') return 3;
    return 0;
  };
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '*') {
      out += ".*";
    } else if (c == '?') {
      out += ".";
    } else if (c == '#') {
      out += "[0-9]";
    } else if (c == '[') {
      const size_t close = p.find(']', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view body = p.substr(i + 1, close - i - 1);
      bool negate = false;
      if (!body.empty() && body[0] == '!') {
        negate = true;
        body.remove_prefix(1);
      }
      if (body.empty()) return std::nullopt;
      out += negate ? "[^" : "[";
      for (size_t k = 0; k < body.size(); ++k) {
        const char b = body[k];
        if (b == '-' && k > 0 && k + 1 < body.size()) {
          const char lo = body[k - 1], hi = body[k + 1];
          if (kind(lo) == 0 || kind(lo) != kind(hi) || lo > hi) return std::nullopt;
          out += '-';
        } else {
          literal(b);
        }
      }
      out += ']';
      i = close + 1;
      continue;
    } else {
      literal(c);
    }
    ++i;
  }
  return out + "$";
}

namespace {

// What a generated column may not hold: PostgreSQL calls these stable or
// volatile. Found in the written text, string literals included, which can
// only refuse more.
void RefuseUnlessImmutable(const std::string& text) {
  static const char* const kNotImmutable[] = {
      "concat(",      "localtimestamp", "localtime",  "current_date", "current_time", "current_timestamp",
      "current_setting(", "now(",       "to_char(",   "::date",       "::time",       "::interval",
      "to_date(",     "to_timestamp(",  "random(",    "clock_timestamp", "timeofday", "age(",
      "date_part(",   "extract(",       "date_trunc(", "format(",     "to_number("};
  const std::string lower = LowerText(text);
  auto word = [](char c) { return IsAsciiAlnum(c) || c == '_'; };
  for (const char* marker : kNotImmutable) {
    const std::string m = marker;
    for (size_t at = lower.find(m); at != std::string::npos; at = lower.find(m, at + 1)) {
      // A name only where it stands alone: not inside a column's name.
      const bool named = word(m.front());
      if (named && at > 0 && word(lower[at - 1])) continue;
      if (named && m.back() != '(' && at + m.size() < lower.size() && word(lower[at + m.size()])) continue;
      RefuseFunction(m, "a generated column holds only what PostgreSQL computes the same way in every session, "
                        "and this depends on the clock or the session's settings");
    }
  }
}

}  // namespace

PgConversion ConvertToPostgres(const PgConvertRequest& given) {
  TraceScope trace("PgEmit.ConvertToPostgres");
  PgConversion result;
  if (IsBlank(given.expression)) return result;
  PgConvertRequest request = given;
  if (request.generated) request.isValue = true;
  try {
    PgEmitter emitter(request, 0);
    V v = emitter.Convert(request.expression, true);
    if (request.isValue) {
      v.sql = P(v);
    } else if (request.isDefault) {
      // A column default takes no AND, NOT or IS without parentheses.
      v = emitter.CoerceDefault(v);
      v.sql = P(v);
    } else if (v.type != T::Bool) {
      // A bare value as a rule means "column = value".
      if (request.columnName.empty()) RefuseOperator("", "a table rule must be a condition");
      v = emitter.Compare("=", emitter.Column(), v);
    }
    if (request.generated) RefuseUnlessImmutable(v.sql);
    result.text = v.sql;
    result.type = TypeCode(v);
  } catch (const Refusal& r) {
    result.text.clear();
    result.error = r.text;
    result.errorNo = r.number;
  }
  return result;
}

}  // namespace dbshift
