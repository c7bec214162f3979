#include "engine/AssessRule.h"

namespace dbshift {

namespace {

// A row's value as the evaluator takes it; bytes have no value it compares.
std::optional<AccessValue> FromValue(const dao::Value& v) {
  if (v.IsNull()) return AccessValue::Null();
  if (v.IsInteger()) return AccessValue::Whole(v.AsInt());
  if (v.IsReal()) return AccessValue::Real(v.AsDouble());
  if (v.IsDate()) return AccessValue::Date(v.AsDate().serial);
  if (v.IsText()) return AccessValue::Text(v.AsText());
  return std::nullopt;
}

}  // namespace

std::optional<AccessRule> AccessRule::Compile(std::string_view rule, std::string_view column) {
  AccessExpression e = AccessExpression::Read(rule, column, true);
  if (!e.Ok()) return std::nullopt;
  return AccessRule(std::move(e));
}

std::optional<bool> AccessRule::Evaluate(const RuleRowLookup& row, dao::Date now) const {
  const AccessRowLookup lookup = [&](std::string_view name) -> std::optional<AccessValue> {
    auto v = row(name);
    return v ? FromValue(*v) : std::nullopt;
  };
  const AccessEvaluation r = expression_.Evaluate(lookup, now.serial);
  if (!r.value || r.value->IsNull()) return std::nullopt;
  return r.value->whole != 0;
}

}  // namespace dbshift
