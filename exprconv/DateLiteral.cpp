/*
 * Reads a date literal between # marks and writes its date as a TO_DATE call. One pass from left
 * to right collects the numbers, at most one month word and a time of day; only afterwards do the
 * count and the digits of the numbers decide which is year, month or day. The caller's output is
 * assigned only on success. A bad time does not reject the literal but clears timeValid, and the
 * formatter uses the date alone.
 */
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "exprconv/DateLiteral.h"
#include "exprconv/Parser.h"

namespace dbshift {
namespace {

// English on purpose: the server's default date format reads these whatever
// the locale of the machine that converted the rule.
constexpr const char* kMonths[12] = {"january", "february", "march",     "april",
                                     "may",     "june",     "july",      "august",
                                     "september", "october", "november", "december"};
constexpr const char* kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Accepts any prefix of at least three letters, so "sept" gives 9, and returns 0 for no match.
// Shorter words are refused because "ju" would fit both June and July. The word must already be in
// lower case.
int MonthOfWord(const std::string& word) {
  if (word.size() < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    std::string_view full = kMonths[m];
    if (word.size() <= full.size() && full.substr(0, word.size()) == word) return m + 1;
  }
  return 0;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table directly.
int DaysIn(int m, int y) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

// The digit count is kept because the value alone cannot tell 98 from 0098: the first means 1998,
// the second stays year 98 and is rejected later.
struct Number {
  int value;
  size_t digits;
};

// Two-digit years follow Access: 00..29 are 2000s, 30..99 are 1900s.
int FullYear(const Number& n) {
  if (n.digits <= 2) return n.value < 30 ? 2000 + n.value : 1900 + n.value;
  return n.value;
}

// "hh:mm[:ss]": true when well formed and in range.
bool ReadClock(std::string_view s, int& h, int& m, int& sec) {
  int parts[3] = {0, 0, 0};
  int n = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (n == 3) return false;
    size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == i || j - i > 2) return false;
    parts[n++] = std::stoi(std::string(s.substr(i, j - i)));
    if (j < s.size()) ++j;  // the colon
    // Without this check "10:30:" would end the loop with two good parts and pass.
    if (j == s.size() && s.back() == ':') return false;
    i = j;
  }
  if (n < 2) return false;
  // The outputs are set before the range check, so "25:00" returns false but leaves 25 in h.
  h = parts[0], m = parts[1], sec = parts[2];
  return h < 24 && m < 60 && sec < 60;
}

}  // namespace

bool ParseAccessDateTime(std::string_view literal, AccessDateTime& result) {
  if (literal.size() < 2 || literal.front() != '#' || literal.back() != '#') return false;
  std::string_view s = literal.substr(1, literal.size() - 2);

  AccessDateTime dt;
  std::vector<Number> numbers;
  int month = 0;
  bool monthFirst = false;
  bool timeSeen = false;
  bool meridiem = false;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isdigit(c)) {
      size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      if (j < s.size() && s[j] == ':') {
        // A time of day; the Xandor literal keeps only the date.
        if (timeSeen) return false;
        timeSeen = true;
        while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ':')) ++j;
        if (!ReadClock(s.substr(i, j - i), dt.hour, dt.minute, dt.second)) dt.timeValid = false;
        i = j;
        continue;
      }
      // The limit of four digits also keeps stoi within the range of int.
      if (j - i > 4) return false;
      numbers.push_back({std::stoi(std::string(s.substr(i, j - i))), j - i});
      i = j;
    } else if (std::isalpha(c)) {
      std::string word;
      while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        ++i;
      }
      if (word == "am" || word == "pm" || word == "a" || word == "p") {
        if (!timeSeen) return false;
        // Test the hour before it is shifted below: 13 PM is marked invalid, while 10 PM becomes
        // 22 and 12 AM becomes 0.
        if (dt.hour < 1 || dt.hour > 12 || meridiem) dt.timeValid = false;
        meridiem = true;
        if (word[0] == 'p' && dt.hour != 12) dt.hour += 12;
        if (word[0] == 'a' && dt.hour == 12) dt.hour = 0;
        continue;
      }
      int m = MonthOfWord(word);
      if (m == 0 || month != 0) return false;
      month = m;
      // Records whether the month word came before any number, which decides below whether a long
      // first number may be the year.
      monthFirst = numbers.empty();
    } else if (c == '/' || c == '-' || c == ' ' || c == ',' || c == '.') {
      ++i;
    } else {
      return false;
    }
  }

  int year = 0, day = 0;
  if (numbers.empty() && month == 0) {
    if (!timeSeen) return false;
    year = 1899, month = 12, day = 30;  // a time alone lies on day zero
  } else if (month == 0 && numbers.size() == 3) {
    if (numbers[0].digits >= 3) {
      year = numbers[0].value, month = numbers[1].value, day = numbers[2].value;
    } else {
      month = numbers[0].value, day = numbers[1].value, year = FullYear(numbers[2]);
      // Month first is the normal reading; 25/12 is swapped because only the second number can be
      // a month.
      if (month > 12 && day <= 12) std::swap(month, day);
    }
  } else if (month != 0 && numbers.size() == 2) {
    if (!monthFirst && numbers[0].digits >= 3) {
      year = numbers[0].value, day = numbers[1].value;
    } else {
      day = numbers[0].value, year = FullYear(numbers[1]);
    }
  } else {
    return false;
  }
  // The month is checked before DaysIn is called, and the short-circuit keeps a bad month from
  // reaching its table.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysIn(month, year)) {
    return false;
  }
  dt.year = year, dt.month = month, dt.day = day;
  result = dt;
  return true;
}

bool FormatAccessDate(std::string_view literal, std::string& out) {
  AccessDateTime dt;
  if (!ParseAccessDateTime(literal, dt)) return false;
  const int year = dt.year, month = dt.month, day = dt.day;
  char buf[64];
  // Within these hundred years each two-digit ending occurs once: 1950 is written as 50 and 2049
  // as 49.
  if (year >= 1950 && year <= 2049) {
    std::snprintf(buf, sizeof buf, "TO_DATE('%02d-%s-%02d')", day, kMonthAbbrev[month - 1],
                  year % 100);
  } else {
    // A two-digit year would land in the wrong century on the server.
    std::snprintf(buf, sizeof buf, "TO_DATE('%02d-%s-%04d','DD-MON-YYYY')", day,
                  kMonthAbbrev[month - 1], year);
  }
  out = buf;
  return true;
}

}  // namespace dbshift
