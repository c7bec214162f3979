/*
 * Writes the operands of an expression tree as PostgreSQL text paired with a type, fits a default
 * to its column, and runs a whole conversion from request to result. ConvertToPostgres has a
 * PgEmitter turn the expression into a typed value, then finishes that value according to its use:
 * plain value, column default or rule. Code that meets something it cannot express refuses it by
 * throwing, and ConvertToPostgres turns the Refusal into an error text and number. PgLikeRegex
 * stands apart from this path and translates a Like pattern into a regular expression.
 */
#include "exprconv/PgEmit.h"

#include <cstdio>
#include <vector>

#include "diagnostics/DebuggingHelp.h"
#include "exprconv/DateLiteral.h"
#include "exprconv/Parser.h"
#include "exprconv/PgEmitter.h"
#include "platform/nls/Nls.h"

// The operands of the tree, column defaults and the entry points of the
// PostgreSQL emission; the operators, functions and values it writes stand
// in files of their own (see PgEmitter.h).
namespace dbshift {
namespace pgemit {

// A column lookup in the request, when present, decides alone. The request's own column name and
// type serve only when there is no lookup, so a name the lookup rejects is refused even if it
// equals columnName.
V PgEmitter::ColumnNamed(const std::string& name) {
  std::optional<PgColumn> col;
  if (req_.columns) {
    col = req_.columns(name);
  } else if (!name.empty() && Same(name, req_.columnName)) {
    std::string sql = "\"";
    // A double quote inside the name is doubled, so a"b is written "a""b".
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
      // The original spelling stays beside the SQL because the SQL may already carry a cast.
      // CoerceDefault goes back to it to write 1.25 as an exact numeric instead of 1.25::float8.
      v.lit = V::Lit::Number;
      v.literal = value;
      return v;
    }
    case kString: {
      // Both delimiters must be there before they are cut off; below two characters, size() - 2
      // would wrap round.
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
      // Fields are zero-padded to a fixed width, for example TIMESTAMP '2024-03-05 00:00:00'.
      std::snprintf(buf, sizeof buf, "TIMESTAMP '%04d-%02d-%02d %02d:%02d:%02d'", dt.year, dt.month, dt.day,
                    dt.hour, dt.minute, dt.second);
      return Literal(buf, T::Date, 0);
    }
    case kColumn:
      return ColumnNamed(ColumnLeafName(value));
    case kBooleanWord: {
      const std::string w = LowerText(value);
      if (w == "null") return NullValue();
      // Words other than null, yes and true come out as false.
      return BoolWord(w == "yes" || w == "true");
    }
    default:
      RefuseOperator(value, "not an operand");
  }
}

// The atomic mark keeps a second call from adding another pair: a + b becomes (a + b) once and
// then stays so.
V PgEmitter::Grouped(V v) {
  if (!v.atomic) {
    v.sql = "(" + v.sql + ")";
    v.atomic = true;
  }
  return v;
}

// Fits a default to the Access type code of its column, either by rewriting the value or by
// refusing it. NULL passes first, whatever the column type, even one the switch does not list.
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
      // Text is accepted only as a literal whose content is a whole number, so " 12 " becomes 12.
      // A computed text has no value to read here and is refused.
      if (v.lit == V::Lit::String && ParseWhole(Trim(v.literal), w)) return Literal(std::to_string(w), T::Int, 32);
      return refuse(std::string("of type ") + TypeName(v.type));
    }
    case 5: case 20: {
      if (v.type == T::Bool) return BoolAsNumber(v);
      if (v.type == T::Int) return v;
      // This shortcut holds for type 5 alone; for type 20 a fractional value must pass the literal
      // check below.
      if (v.type == T::Num && v.bits == 64 && col == 5) return v;
      if (v.lit == V::Lit::Number) {
        bool neg;
        std::string whole, frac;
        // Works on the spelling, since Leaf has already typed the number as float8. 1.2345 has
        // four decimals and becomes an exact numeric; 1.23456 is refused.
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
      // Floating-point values are refused along with dates and booleans, so a default of 1.5,
      // which Leaf types as Float, does not reach a text column.
      if (v.type == T::Text || v.type == T::Int || v.type == T::Num) return AsText(v, "=", false);
      return refuse(std::string("of type ") + TypeName(v.type));
    case 15:
      if (v.type == T::Guid) return v;
      return refuse(std::string("of type ") + TypeName(v.type));
    default:
      return refuse("");
  }
}

}  // namespace pgemit

using namespace pgemit;

// Anchors at both ends make the pattern cover the whole value: A#[!x-z]* becomes ^A[0-9][^x-z].*$.
// Returns nullopt for an unclosed bracket, an empty list or a range whose ends do not fit
// together.
std::optional<std::string> PgLikeRegex(std::string_view p) {
  std::string out = "^";
  auto literal = [&](char c) {
    // Punctuation is escaped; letters, digits, blanks and non-ASCII bytes
    // stand for themselves.
    const unsigned char u = static_cast<unsigned char>(c);
    // Letters and digits must stay bare, because a backslash before one can have a meaning of its
    // own, as in \d.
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
      // The first closing bracket ends the list, so a list cannot contain one.
      const size_t close = p.find(']', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view body = p.substr(i + 1, close - i - 1);
      bool negate = false;
      if (!body.empty() && body[0] == '!') {
        negate = true;
        body.remove_prefix(1);
      }
      // Tested after the ! is dropped, so [!] is refused as well as [].
      if (body.empty()) return std::nullopt;
      out += negate ? "[^" : "[";
      for (size_t k = 0; k < body.size(); ++k) {
        const char b = body[k];
        // A hyphen forms a range only between two characters; first or last in the list it is a
        // literal, so [-a] becomes [\-a].
        if (b == '-' && k > 0 && k + 1 < body.size()) {
          const char lo = body[k - 1], hi = body[k + 1];
          // Both ends must be digits, lower-case or upper-case letters of the same kind, in
          // ascending order: [a-Z] and [9-0] are refused.
          if (kind(lo) == 0 || kind(lo) != kind(hi) || lo > hi) return std::nullopt;
          out += '-';
        } else {
          // Wildcards lose their meaning inside a list: [#] matches the character itself and
          // becomes [\#].
          literal(b);
        }
      }
      out += ']';
      // i already stands past the bracket, so the shared increment below is skipped; it would
      // swallow the next pattern character.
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
  // Markers are in lower case to match the lowered text. Those ending in a parenthesis match only
  // a call, and those starting with a colon match a cast wherever it occurs.
  static const char* const kNotImmutable[] = {
      "concat(",      "localtimestamp", "localtime",  "current_date", "current_time", "current_timestamp",
      "current_setting(", "now(",       "to_char(",   "::date",       "::time",       "::interval",
      "to_date(",     "to_timestamp(",  "random(",    "clock_timestamp", "timeofday", "age(",
      "date_part(",   "extract(",       "date_trunc(", "format(",     "to_number("};
  const std::string lower = LowerText(text);
  auto word = [](char c) { return IsAsciiAlnum(c) || c == '_'; };
  for (const char* marker : kNotImmutable) {
    const std::string m = marker;
    // The search resumes one character further after a skipped hit, so a column named
    // current_dates does not hide a real current_date later in the text.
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
  // A blank expression is no error: the result comes back untouched, with no refusal recorded.
  if (IsBlank(given.expression)) return result;
  PgConvertRequest request = given;
  // A generated column takes the plain value path even if the request also marks a default.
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
    // Runs on the finished text and inside the try, so its refusal is reported like the others.
    if (request.generated) RefuseUnlessImmutable(v.sql);
    result.text = v.sql;
    result.type = TypeCode(v);
  } catch (const Refusal& r) {
    // An error never travels with SQL text. Exceptions other than Refusal pass through to the
    // caller.
    result.text.clear();
    result.error = r.text;
    result.errorNo = r.number;
  }
  return result;
}

}  // namespace dbshift
