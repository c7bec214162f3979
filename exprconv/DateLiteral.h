// Access date literals (#...#): US month/day order, English month names,
// two-digit years windowed as Access does (00..29 are 2000s).
#pragma once

#include <string_view>

namespace dbshift {

struct AccessDateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  // False when the literal carries a time of day that is not a valid
  // hh:mm[:ss] [AM|PM]; the date fields are still set.
  bool timeValid = true;
};

// Reads a literal with its "#" marks. False when it is not a date.
bool ParseAccessDateTime(std::string_view literal, AccessDateTime& out);

}  // namespace dbshift
