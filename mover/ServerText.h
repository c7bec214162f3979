// Access values as both server paths write them: a date/time as a civil
// date and time of day, an exact number as its text.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/dao/Value.h"

namespace dbshift::xo {

struct CivilTime {
  int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Access counts days from 1899-12-30 with the sign on the day only: the
// integer part (toward zero) is the day, the fraction's absolute value the
// time of day, so -1.25 is 29 December 1899 06:00. Whole seconds, rounded.
inline CivilTime ToCivilTime(dao::Date d) {
  const double serial = d.serial;
  int64_t days = static_cast<int64_t>(std::trunc(serial));
  int64_t secs = std::llround(std::fabs(serial - static_cast<double>(days)) * 86400.0);
  if (secs >= 86400) { ++days; secs -= 86400; }  // the next midnight, whatever the sign
  // Days since 1899-12-30 to a civil date (days from 1970-01-01 first).
  const int64_t z = days - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t dd = doy - (153 * mp + 2) / 5 + 1;
  const int64_t mm = mp < 10 ? mp + 3 : mp - 9;
  if (mm <= 2) ++y;
  return CivilTime{y, static_cast<int>(mm), static_cast<int>(dd), static_cast<int>(secs / 3600),
                   static_cast<int>((secs / 60) % 60), static_cast<int>(secs % 60)};
}

// Currency (a double) in its shortest text that reads back the same;
// Decimal as its exact text.
inline std::string ExactText(const dao::Value& v) {
  if (v.IsReal()) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v.AsDouble());
    return std::string(buf, r.ptr);
  }
  return v.AsText();
}

}  // namespace dbshift::xo
