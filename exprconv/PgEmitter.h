// Inside the PostgreSQL emission of the expression converter: the typed
// values the walk yields, the helpers that make and convert them, and the
// emitter over the walk it shares with the evaluator (Binding.h). Its parts
// stand in files by what they emit: values, literals and types
// (PgValues.cpp), operators (PgOperators.cpp), the one table of functions
// and the totals (PgFunctions.cpp), and the operands, the defaults and the
// entry point (PgEmit.cpp). Not for use outside exprconv/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exprconv/Binding.h"
#include "exprconv/Parser.h"
#include "exprconv/PgEmit.h"

namespace dbshift::pgemit {

using namespace exprkind;

// Longest server text a conversion may write; banker's rounding repeats its
// operand, so nesting could otherwise grow the text without bound.
constexpr size_t kMaxText = 64 * 1024;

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

[[noreturn]] void RefuseFunction(std::string_view name, const std::string& why);
[[noreturn]] void RefuseOperator(std::string_view op, const std::string& why);
using exprbind::IsBlank;
using exprbind::IsDigit;
using exprbind::IsOperator;
using exprbind::Lower;
using exprbind::LowerText;
using exprbind::Trim;
bool IsAsciiAlnum(char c);
bool Same(std::string_view a, std::string_view b);
bool IsAscii(std::string_view s);
std::string Quote(std::string_view s);
const char* TypeName(T t);
int16_t TypeCode(const V& v);
bool IsNumber(T t);
std::string P(const V& v);
// A text as Access compares it for equality: without regard to case.
std::string FoldedText(const V& v);
// A text as a saved query orders it: its lower case in character order.
std::string OrderedText(const V& v);
V Make(std::string sql, T type, int bits = 0, bool atomic = false);
// A whole number of at most 18 digits, optionally signed.
bool ParseWhole(std::string_view s, long long& out);
// The whole-number value of a literal operand (a number written without a
// point, possibly negated); nothing for anything else.
std::optional<long long> WholeLiteral(const V& v);
int WholeBits(long long n);
// Digits and at most one point; the literal of a number token.
bool SplitDecimal(std::string_view s, bool& neg, std::string& whole, std::string& frac);
// Banker's rounding of a decimal literal to a whole number, done on its
// text: the halves Access meets in a Double are exact in decimal too.
std::optional<std::string> BankerLiteral(std::string_view text);
// Access's rounding to a whole number (ties to even), for Int/Num/Float.
V Banker(const V& v);
V Literal(std::string sql, T type, int bits);
V NullValue();
V BoolWord(bool truth);
// Access keeps True as -1 and False as 0.
V BoolAsNumber(const V& v);
V AsNumber(const V& v, std::string_view who, bool isFunction);
// An operand of And or Or. On Yes/No values they are logical, as on the
// server; on numbers Access works bit by bit, with Null rules of its own.
V Logical(const V& v, std::string_view who);
V AsBool(const V& v, std::string_view who);
// The text Access makes of a value where it needs text (CStr, "&", Len...).
V AsText(const V& v, std::string_view who, bool isFunction);
// Widest of two number types, as Access promotes them.
void Widen(const V& a, const V& b, T& type, int& bits);
// The type of a table column from its Access (DAO) type code.
bool ColumnType(int16_t code, T& type, int& bits);
const char* DateUnit(std::string_view interval);

class PgEmitter : public exprbind::Binder<PgEmitter, V> {
 public:
  PgEmitter(const PgConvertRequest& request, int depth) : Binder(depth), req_(request) {}

  // Parses and walks `text`: the whole expression (top) or one argument.
  V Convert(std::string_view text, bool top) {
    clsParser parser;
    parser.SetTarget(ServerTarget::PostgreSQL);
    // Arguments are values inside a condition or a value: they take the
    // rule's language (Is, In, comparisons), never the default's.
    parser.SetState(top ? req_.isDefault && !req_.isValue : false, req_.columnName, req_.columnType, top);
    return Read(parser, text, top);
  }

  V Column() { return ColumnNamed(std::string(req_.columnName)); }

  V Compare(const std::string& op, V l, V r);
  V CoerceDefault(const V& v);

 private:
  friend class exprbind::Binder<PgEmitter, V>;

  // What the shared walk asks of this back end (see exprconv/Binding.h).
  [[noreturn]] static void Refuse(std::string_view op, const std::string& why) { RefuseOperator(op, why); }
  [[noreturn]] static void RefuseFunction(std::string_view name, const std::string& why) {
    pgemit::RefuseFunction(name, why);
  }
  [[noreturn]] static void RefuseParse(const std::string& text, int16_t number) { throw Refusal{text, number}; }
  V Grouped(V v);
  V NullOperand() { return NullValue(); }
  V ColumnOperand() { return Column(); }
  V LogicOperand(V v, const std::string& op) { return Logical(v, op); }
  V Join(const std::string& op, V a, V b);
  V NotOf(V v);
  V IsNullOf(V x, bool negated);
  V BetweenOf(V x, V lo, V hi);
  V CompareOf(const std::string& op, V a, V b) { return Compare(op, std::move(a), std::move(b)); }
  V ConcatOperand(V v) { return AsText(v, "&", false); }
  V ConcatOf(V l, V r);
  V PowerOf(V base, V exponent) { return Arithmetic("^", std::move(base), std::move(exponent)); }
  V NegatedPower(V p);
  std::optional<V> InRows(V& x, const std::vector<std::string>& items);
  V InItem(V& x, V item) { return Compare("=", x, std::move(item)); }
  V InOf(V x, std::vector<V> items);

  V WalkOperator(clsNode* node);
  V WalkLogic(clsNode* node, const std::string& op);
  V LogicSide(clsNode* child, const std::string& op);
  V WalkFunction(clsNode* node);
  V Function(const std::string& name, std::vector<V>& args, const std::vector<std::string>& raw);
  V Arithmetic(const std::string& op, V l, V r);
  V ColumnNamed(const std::string& name);
  V Leaf(clsNode* node);
  V Argument(const std::string& text);
  V Aggregate(const std::string& name, const std::vector<std::string>& raw);
  // `sql` (a text value) where the server must search or match it: under
  // the default collation when text columns carry a nondeterministic one.
  std::string Searchable(const std::string& sql) const;

  const PgConvertRequest& req_;
  bool inAggregate_ = false;  // inside the argument of a total
};

}  // namespace dbshift::pgemit
