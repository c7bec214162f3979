// Evaluation of Access expressions, the converter's second back end: the
// same passes read the Access text into the same tree (in the PostgreSQL
// language of clsParser::SetTarget, which knows Like, IIf, Nz and IsNull),
// and the tree is evaluated as Access evaluates it: Null passing, text
// compared without regard to case, dates as day serials, And/Or with Access's
// Null rules. What cannot be evaluated exactly (a function that depends on
// the client's regional settings, text ordered by Access's own sort order)
// is refused, as the emissions refuse it, and never approximated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dbshift {

// Days since 1899-12-30 of the proleptic Gregorian date y-m-d (year 0 is
// 1 BC), as Access and dao::Date count them.
double CivilSerial(int y, int m, int d);
// The date of a day serial (its time of day ignored).
void CivilDate(double serial, int& y, int& m, int& d);

// A value while an expression is evaluated.
struct AccessValue {
  enum class Kind { Null, Bool, Whole, Real, Text, Date };
  Kind kind = Kind::Null;
  int64_t whole = 0;  // Whole; Bool as -1 or 0
  double real = 0;    // Real; Date as its day serial
  std::string text;   // Text (UTF-8)

  static AccessValue Null() { return {}; }
  static AccessValue Truth(bool b) { return {Kind::Bool, b ? -1 : 0, 0, {}}; }
  static AccessValue Whole(int64_t n) { return {Kind::Whole, n, 0, {}}; }
  static AccessValue Real(double d) { return {Kind::Real, 0, d, {}}; }
  static AccessValue Text(std::string s) { return {Kind::Text, 0, 0, std::move(s)}; }
  static AccessValue Date(double serial) { return {Kind::Date, 0, serial, {}}; }
  bool IsNull() const { return kind == Kind::Null; }
  bool operator==(const AccessValue&) const = default;
};

// The value of a column of the row, by Access name (letter case ignored);
// nothing when the table has no such column.
using AccessRowLookup = std::function<std::optional<AccessValue>(std::string_view accessName)>;

// The outcome of one evaluation: the value, or why it cannot be known
// exactly (then `value` is empty).
struct AccessEvaluation {
  std::optional<AccessValue> value;
  std::string error;
};

class AccessExpression {
 public:
  struct Node;

  // Reads `text` once for many evaluations. With `asRule`, the text is a
  // validation rule of `column` (its shorthand ">0" reads "[column] > 0",
  // a bare value "[column] = value"), or of the table when `column` is
  // empty, and evaluates to Yes/No or Null. Without it, a value.
  static AccessExpression Read(std::string_view text, std::string_view column, bool asRule);

  // False when the text was refused; Error() then says why in the
  // converter's words, ErrorNo() as clsParser::ParserErrorNo.
  bool Ok() const { return root_ != nullptr; }
  const std::string& Error() const { return error_; }
  int16_t ErrorNo() const { return errorNo_; }

  // `now` is Now() as a day serial and gives Date() and Time().
  AccessEvaluation Evaluate(const AccessRowLookup& row, double now) const;

  AccessExpression(AccessExpression&&) noexcept;
  AccessExpression& operator=(AccessExpression&&) noexcept;
  ~AccessExpression();

 private:
  AccessExpression();
  std::unique_ptr<Node> root_;
  std::string column_;
  bool rule_ = false;
  bool condition_ = false;  // the top is a comparison or a logical operator
  std::string error_;
  int16_t errorNo_ = 0;
};

}  // namespace dbshift
