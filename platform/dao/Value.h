// A field or parameter value as the database engine hands it out: Null, an
// integer (LONG, SHORT, BYTE, BIT with True = -1), a floating value, text,
// bytes or a date. Dates are days since 1899-12-30 with the time as fraction.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace dbshift::dao {

struct Date {
  double serial = 0;  // days since 1899-12-30, time of day as fraction
  bool operator==(const Date&) const = default;
};

using Bytes = std::vector<uint8_t>;

// The current local date and time.
Date Now();

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : v_(int64_t{v}) {}
  Value(int64_t v) : v_(v) {}
  Value(bool b) : v_(int64_t{b ? -1 : 0}) {}
  Value(double v) : v_(v) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(Date d) : v_(d) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsInteger() const { return std::holds_alternative<int64_t>(v_); }
  bool IsReal() const { return std::holds_alternative<double>(v_); }
  bool IsText() const { return std::holds_alternative<std::string>(v_); }
  bool IsBytes() const { return std::holds_alternative<Bytes>(v_); }
  bool IsDate() const { return std::holds_alternative<Date>(v_); }

  // Conversions as a Variant would make them; Null converts to 0 / "" / false.
  int64_t AsInt() const;
  double AsDouble() const;
  std::string AsText() const;
  bool AsBool() const;  // any non-zero number is True
  const Bytes& AsBytes() const;  // throws a type mismatch unless IsBytes()
  Date AsDate() const;

  bool operator==(const Value&) const = default;

  using Storage = std::variant<std::monostate, int64_t, double, std::string, Bytes, Date>;
  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

}  // namespace dbshift::dao
