// Values of the PostgreSQL emission: refusals, literals, types and the
// conversions Access makes between them.
#include "exprconv/PgEmitter.h"

#include <cstdio>
#include <vector>

#include "diagnostics/DebuggingHelp.h"
#include "exprconv/DateLiteral.h"
#include "platform/nls/Nls.h"

namespace dbshift::pgemit {

[[noreturn]] void RefuseFunction(std::string_view name, const std::string& why) {
  throw Refusal{"'" + std::string(name) + "'" + NlsLoadString(793) + " PostgreSQL: " + why + ".",
                kParserErrorFunction};
}

[[noreturn]] void RefuseOperator(std::string_view op, const std::string& why) {
  throw Refusal{NlsLoadString(800) + std::string(op) + ". PostgreSQL: " + why + ".",
                kParserErrorToken};
}

bool IsAsciiAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool Same(std::string_view a, std::string_view b) { return LowerText(a) == LowerText(b); }

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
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

V Make(std::string sql, T type, int bits, bool atomic) {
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

}  // namespace dbshift::pgemit
