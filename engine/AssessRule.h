// An Access validation rule evaluated over the rows already in a table, as
// Access would evaluate it: text compared without regard to case, Null
// passing, dates as day serials. Only what can be evaluated exactly is
// compiled; a rule using anything else (a function not listed in the .cpp,
// a user-defined name) is not compiled, and its rows are not judged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dao/Value.h"

namespace dbshift {

// The value of a column of the row being judged, by Access name (letter
// case ignored); nothing when the table has no such column.
using RuleRowLookup = std::function<std::optional<dao::Value>(std::string_view name)>;

// Days since 1899-12-30 of the proleptic Gregorian date y-m-d (year 0 is
// 1 BC), as Access and dao::Date count them.
double CivilSerial(int y, int m, int d);

class AccessRule {
 public:
  struct Node;
  // The rule of column `column` (its shorthand ">0" reads "[column] > 0"),
  // or of the table when `column` is empty; nothing when it cannot be
  // evaluated exactly.
  static std::optional<AccessRule> Compile(std::string_view rule, std::string_view column);

  // False when the row breaks the rule; true or Null (nothing) pass, as in
  // Access. Nothing too when a value cannot be compared exactly (text that
  // is no number against a number). `now` is Now() and gives Date().
  std::optional<bool> Evaluate(const RuleRowLookup& row, dao::Date now) const;

  AccessRule(AccessRule&&) noexcept;
  AccessRule& operator=(AccessRule&&) noexcept;
  ~AccessRule();

 private:
  explicit AccessRule(std::unique_ptr<Node> root);
  std::unique_ptr<Node> root_;
};

}  // namespace dbshift
