/*
 * Converts a stored value to the type a caller asks for, with a visitor per target type giving
 * each kind of content its own rule, and reads the clock as a serial date. Null becomes zero,
 * empty text, false or a zero date, except that AsBytes refuses it. Conversions without a meaning
 * end in TypeMismatch, which throws.
 */
#include "platform/dao/Value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/errors/Error.h"

namespace dbshift::dao {

namespace {

[[noreturn]] void TypeMismatch(const char* what) {
  throw Error(kFaultTypeMismatch, "dao.Value", std::string("Type mismatch: ") + what);
}

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
std::string FormatDouble(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

}  // namespace

Date Now() {
  time_t t = time(nullptr);
  struct tm lt {};
  localtime_r(&t, &lt);
  // Days since 1899-12-30 of the local calendar date, then the time of day.
  struct tm base {};
  base.tm_year = 1899 - 1900, base.tm_mon = 11, base.tm_mday = 30, base.tm_hour = 12;
  struct tm day = lt;
  // Both dates are set to noon and passed through timegm as if they were UTC, so daylight saving
  // cannot shift the difference from whole days. 1900-01-01 gives 2.
  day.tm_hour = 12, day.tm_min = 0, day.tm_sec = 0, day.tm_isdst = -1;
  double days = std::round(std::difftime(timegm(&day), timegm(&base)) / 86400.0);
  return {days + (lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec) / 86400.0};
}

int64_t Value::AsInt() const {
  struct V {
    int64_t operator()(std::monostate) const { return 0; }
    int64_t operator()(int64_t i) const { return i; }
    int64_t operator()(double d) const {
      // The bound lies just below the 64-bit limit, so llround cannot overflow.
      if (!std::isfinite(d) || d > 9.2e18 || d < -9.2e18) TypeMismatch("number out of range");
      return static_cast<int64_t>(std::llround(d));
    }
    int64_t operator()(const std::string& s) const {
      int64_t out = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), out);
      // The whole text must be consumed: "12" converts, while "1.5", "12 " and empty text throw.
      if (r.ec != std::errc() || r.ptr != s.data() + s.size()) TypeMismatch("text is not a number");
      return out;
    }
    int64_t operator()(const Bytes&) const { TypeMismatch("bytes are not a number"); }
    // Drops the time of day by truncating, so 2.75 gives 2, whereas a plain double of 2.75 rounds
    // to 3.
    int64_t operator()(Date d) const { return static_cast<int64_t>(d.serial); }
  };
  return std::visit(V{}, v_);
}

double Value::AsDouble() const {
  struct V {
    double operator()(std::monostate) const { return 0; }
    double operator()(int64_t i) const { return static_cast<double>(i); }
    double operator()(double d) const { return d; }
    double operator()(const std::string& s) const {
      double out = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), out);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size()) TypeMismatch("text is not a number");
      return out;
    }
    double operator()(const Bytes&) const { TypeMismatch("bytes are not a number"); }
    double operator()(Date d) const { return d.serial; }
  };
  return std::visit(V{}, v_);
}

std::string Value::AsText() const {
  struct V {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return FormatDouble(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Bytes& b) const { return std::string(b.begin(), b.end()); }
    std::string operator()(Date d) const { return FormatDouble(d.serial); }
  };
  return std::visit(V{}, v_);
}

bool Value::AsBool() const {
  if (IsText()) {
    const auto& s = std::get<std::string>(v_);
    if (s.empty()) return false;
    // Text as a Variant sees it: "True"/"False" or a number.
    std::string l;
    for (char c : s) l += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (l == "true") return true;
    if (l == "false") return false;
  }
  // Other text goes through AsDouble as well: "0" is false, "2" is true and "yes" throws.
  return AsDouble() != 0;
}

const Bytes& Value::AsBytes() const {
  if (!IsBytes()) TypeMismatch("value is not binary");
  return std::get<Bytes>(v_);
}

Date Value::AsDate() const {
  if (IsDate()) return std::get<Date>(v_);
  if (IsNull()) return {};
  // Numbers are taken as serial days; text is not parsed and ends in the mismatch below.
  if (IsInteger() || IsReal()) return {AsDouble()};
  TypeMismatch("value is not a date");
}

}  // namespace dbshift::dao
