// An Access validation rule evaluated over the rows already in a table, as
// Access would evaluate it: the expression evaluator of exprconv reads and
// evaluates it. Only what can be evaluated exactly is compiled; a rule
// using anything else (a function that follows the client's settings, a
// user-defined name) is not compiled, and its rows are not judged.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "exprconv/Evaluate.h"
#include "platform/dao/Value.h"

namespace dbshift {

// The value of a column of the row being judged, by Access name (letter
// case ignored); nothing when the table has no such column.
using RuleRowLookup = std::function<std::optional<dao::Value>(std::string_view name)>;

class AccessRule {
 public:
  // The rule of column `column` (its shorthand ">0" reads "[column] > 0"),
  // or of the table when `column` is empty; nothing when it cannot be
  // evaluated exactly.
  static std::optional<AccessRule> Compile(std::string_view rule, std::string_view column);

  // False when the row breaks the rule; true or Null (nothing) pass, as in
  // Access. Nothing too when a value cannot be compared exactly (text that
  // is no number against a number). `now` is Now() and gives Date().
  std::optional<bool> Evaluate(const RuleRowLookup& row, dao::Date now) const;

 private:
  explicit AccessRule(AccessExpression e) : expression_(std::move(e)) {}
  AccessExpression expression_;
};

}  // namespace dbshift
