/*
 * Checks moved data by turning each row of Access and of PostgreSQL into the same canonical text,
 * hashing the rows and comparing the two sums of hashes, which don't depend on row order.
 * VerifyData drives it: for each database it opens both sides, and for each table it reads the
 * server on a second thread while its own thread reads Access or takes a digest made earlier. Only
 * when the sums differ are the rows read again, to name a first differing row by key or, without a
 * key, by counting equal rows. The canonical forms of both sides must stay in step, since a change
 * to just one makes equal data look different.
 */
#include "mover/Verify.h"

#include "mover/PgCopy.h"

#include <libpq-fe.h>
#include <sodium.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <atomic>
#include <future>
#include <memory>
#include <utility>

#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"
#include "platform/secret/Secret.h"
#include "repository/DatabaseCodePage.h"
#include "repository/CalculatedColumns.h"
#include "scanner/PgNames.h"

namespace dbshift::mover {

namespace access = dao::access;

namespace {

constexpr const char* kVerify = kVerifySubSystem;
constexpr const char* kLocation = "Verify.VerifyData";
// "An invalid parameter was passed", with the reason as its text.
constexpr int kBadRequest = 828;

// The way a column's values are brought to canonical text. Both sides choose by the Access type
// alone, so a value and its moved copy take matching branches. Skip marks types that ReadColumns
// leaves out of the comparison.
enum class Kind { Exact, Single, Double, Boolean, Date, ExtendedDate, Guid, Binary, Text, Skip };

Kind KindOf(int32_t type) {
  switch (type) {
    case access::dbByte: case access::dbInteger: case access::dbLong: case access::dbBigInt:
    case access::dbCurrency: case access::dbDecimal:
      return Kind::Exact;
    case access::dbSingle: return Kind::Single;
    case access::dbDouble: return Kind::Double;
    case access::dbBoolean: return Kind::Boolean;
    case access::dbDate: return Kind::Date;
    case access::dbDateTimeExtended: return Kind::ExtendedDate;
    case access::dbGUID: return Kind::Guid;
    case access::dbBinary: case access::dbLongBinary: return Kind::Binary;
    case access::dbText: case access::dbMemo: return Kind::Text;
    default: return Kind::Skip;  // complex columns are not moved
  }
}

// "-007.2500" -> "-7.25", "+0.0" -> "0"; anything else stays as it is.
std::string PlainDecimal(std::string_view s) {
  // The steps are: take the sign, scan the digits before and after the point, then trim zeros at
  // the outer ends. Access and the server may pad an amount differently, and both "12.5" and
  // "12.5000" must hash alike.
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  const size_t intStart = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  std::string_view whole = s.substr(intStart, i - intStart), fraction;
  if (i < s.size() && s[i] == '.') {
    const size_t fracStart = ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    fraction = s.substr(fracStart, i - fracStart);
  }
  // Text left over after the digits, as in "1e5" or "NaN", or no digit at all, means this is no
  // plain decimal, and it goes back untouched.
  if (i != s.size() || (whole.empty() && fraction.empty())) return std::string(s);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string out;
  // The sign is kept only when a digit other than zero is left, so "-0.00" and "0" both give "0".
  if (negative && !(whole.empty() && fraction.empty())) out += '-';
  out += whole.empty() ? std::string_view("0") : whole;
  if (!fraction.empty()) (out += '.') += fraction;
  return out;
}

// The shortest text that reads back as exactly the same T. The type matters: 0.1 as a float gives
// "0.1", but the same float widened to double gives "0.10000000149011612".
template <typename T>
std::string Shortest(T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Reads a whole string as T, or returns nothing when characters are left over or the number is out
// of T's range. The three special spellings are the ones PostgreSQL writes. CanonicalFromServer
// keeps the raw text when this returns nothing, so such a value shows up as a difference instead
// of stopping the run.
template <typename T>
std::optional<T> ParseFloating(std::string_view s) {
  T v{};
  if (s == "NaN") return std::numeric_limits<T>::quiet_NaN();
  if (s == "Infinity") return std::numeric_limits<T>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<T>::infinity();
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Written by hand: dates are most of the values of many tables, and
// snprintf would be most of the time they take.
std::string FormatTime(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  // floor, not a cast: for times before 1970 the count is negative, and rounding toward zero would
  // pick the following day and leave a negative time of day.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  const int y = static_cast<int>(ymd.year());
  // A year outside 0 to 9999 doesn't fit the fixed template below, so it takes the slower path.
  if (y < 0 || y > 9999) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", y, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<long long>(hms.hours().count()),
                  static_cast<long long>(hms.minutes().count()), static_cast<long long>(hms.seconds().count()));
    return buf;
  }
  std::string out = "0000-00-00 00:00:00";
  // Writes v right to left with leading zeros: 7 at width 2 becomes "07". Digits beyond the width
  // would be dropped, which can't happen here because the year was checked above and the other
  // parts have at most two digits.
  auto put = [&](size_t at, unsigned v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) out[at + static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
  };
  put(0, static_cast<unsigned>(y), 4);
  put(5, static_cast<unsigned>(ymd.month()), 2);
  put(8, static_cast<unsigned>(ymd.day()), 2);
  put(11, static_cast<unsigned>(hms.hours().count()), 2);
  put(14, static_cast<unsigned>(hms.minutes().count()), 2);
  put(17, static_cast<unsigned>(hms.seconds().count()), 2);
  return out;
}

// Access's day number: the integer part (toward zero) is the day from
// 1899-12-30, the fraction's absolute value the time of day.
std::string DateFromSerial(double serial) {
  using namespace std::chrono;
  // Splitting toward zero is what makes negative serials work. 2.75 is day 2 plus 0.75, so
  // 1900-01-01 18:00:00; -1.25 is day -1 plus 0.25, so 1899-12-29 06:00:00, not 18:00:00 of the
  // day before. The time is rounded to whole seconds, and a fraction that rounds up to 86400
  // seconds carries into the next day.
  const double whole = std::trunc(serial);
  return FormatTime(sys_days{year{1899} / December / 30} + days{static_cast<int64_t>(whole)} +
                    seconds{std::llround(std::fabs(serial - whole) * 86400.0)});
}

// A date and time with its fraction of the second to the microsecond, as
// PostgreSQL's timestamp(6) writes it: "0100-06-14 12:45:00.123456", no
// trailing zeros or point. The Access layer's seven places are cut to six,
// as the mover cuts them (its note names the values that lose a digit).
std::string ExtendedDateCanonical(std::string_view text) {
  std::string t(text);
  const size_t point = t.find('.');
  if (point == std::string::npos) return t;
  // The point and six digits stay: ".1234567" becomes ".123456". After that ".500000" shrinks to
  // ".5", and ".000000" loses its zeros and then the point. The zero loop stops at the point at
  // the latest, so it can't eat into the seconds.
  if (t.size() > point + 7) t.resize(point + 7);
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

// "2024-02-29 13:05:09[.5]" or "2024-02-29", to the second.
std::string DateFromServer(std::string_view text) {
  using namespace std::chrono;
  // The server's own "YYYY-MM-DD HH:MM:SS" is canonical already.
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  // A value of the usual shape is returned without parsing. Only digits and separators are checked
  // here, not whether the date exists, as the server wrote it.
  if (text.size() == kShape.size()) {
    bool same = true;
    for (size_t i = 0; i < kShape.size() && same; ++i)
      same = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == kShape[i];
    if (same) return std::string(text);
  }
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
  int used = 0;
  const std::string t(text);
  // %n stores how many characters were read so far: after the date, and again after the time if
  // there is one. A count of 3 is a date alone, which ends up with 00:00:00 as Access's form has
  // it; 6 is date and time. Other counts mean a time cut short or no date, and the text is
  // returned as it came.
  const int n = std::sscanf(t.c_str(), "%d-%u-%u%n %u:%u:%u%n", &y, &mo, &d, &used, &h, &mi, &s, &used);
  if (n != 3 && n != 6) return t;
  double fraction = 0;
  std::string_view rest = text.substr(static_cast<size_t>(used));
  if (!rest.empty() && rest.front() == '.') {
    // The fraction is rounded to the nearest second, as DateFromSerial does, so "13:05:09.5"
    // becomes "13:05:10". Adding it through the time arithmetic lets 23:59:59.5 carry into the
    // next day.
    fraction = std::strtod(("0" + std::string(rest)).c_str(), nullptr);
    rest = {};
  }
  if (!rest.empty()) return t;  // BC, a zone: not a value Access holds
  const year_month_day ymd{year{y}, month{mo}, day{d}};
  if (!ymd.ok()) return t;
  return FormatTime(sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + seconds{std::llround(fraction)});
}

// Drops braces and lowers the letters, so that "{0A1B...}" and "0a1b..." come out the same.
std::string Guid(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '{' && c != '}') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Two lowercase digits a byte, high half first: 0x0F gives "0f". This matches the server's hex
// output once CanonicalFromServer has taken off its "\x".
std::string Hex(const dao::Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * b.size());
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Compares two plain decimals ("-12.5", "3") by value.
int CompareDecimal(std::string_view a, std::string_view b) {
  // Relies on the form PlainDecimal gives: no leading zeros, no trailing zeros in the fraction, no
  // "-0". With other text the length test below would give a wrong order.
  const bool na = !a.empty() && a.front() == '-', nb = !b.empty() && b.front() == '-';
  if (na != nb) return na ? -1 : 1;
  if (na) {
    a.remove_prefix(1);
    b.remove_prefix(1);
  }
  // More digits before the point means a larger amount, so "12" beats "9.5" on 2 against 1. With
  // equal lengths plain text order is also the order by value: "12.5" comes before "12.75" because
  // '5' is less than '7'. For two negatives the result is turned round, so "-12.5" sorts before
  // "-3".
  const size_t pa = std::min(a.find('.'), a.size()), pb = std::min(b.find('.'), b.size());
  int c = pa != pb ? (pa < pb ? -1 : 1) : 0;
  if (c == 0) c = a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
  return na ? -c : c;
}

}  // namespace

// Gives the text that CanonicalFromServer gives for the same value read back from PostgreSQL. Null
// becomes an empty optional and so stays apart from the empty string. A change in a branch here
// needs the same change in the matching branch there.
CanonicalField CanonicalFromAccess(const dao::Value& v, int32_t accessType) {
  if (v.IsNull()) return std::nullopt;
  switch (KindOf(accessType)) {
    case Kind::Exact:
      if (v.IsInteger()) return std::to_string(v.AsInt());
      if (v.IsReal()) {
        // Currency comes as a double: its shortest fixed text is the
        // four-place amount it was made from.
        char buf[400];
        // Fixed notation keeps an exponent out, which PlainDecimal would leave as it is and which
        // would then never match the server's digits. 400 characters are enough for the largest
        // double, with 309 digits before the point.
        auto r = std::to_chars(buf, buf + sizeof buf, v.AsDouble(), std::chars_format::fixed);
        return PlainDecimal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
      }
      return PlainDecimal(v.AsText());
    // Narrowed to float before formatting, so the text has only the digits a float needs. The
    // server's text is parsed as a float too.
    case Kind::Single: return Shortest(static_cast<float>(v.AsDouble()));
    case Kind::Double: return Shortest(v.AsDouble());
    case Kind::Boolean: return std::string(v.AsBool() ? "true" : "false");
    case Kind::Date: return DateFromSerial(v.AsDate().serial);
    case Kind::ExtendedDate: return ExtendedDateCanonical(v.AsText());
    case Kind::Guid: return Guid(v.AsText());
    case Kind::Binary: return v.IsBytes() ? Hex(v.AsBytes()) : Lower(v.AsText());
    default: return v.AsText();
  }
}

// The server's half of the pair with CanonicalFromAccess. It expects a field already unescaped by
// SplitCopyLine and not Null, and it relies on the session settings ServerReader makes, such as
// ISO dates and hex for bytea.
std::string CanonicalFromServer(std::string_view text, int32_t accessType) {
  switch (KindOf(accessType)) {
    case Kind::Exact: return PlainDecimal(text);
    case Kind::Single: {
      // Parsed and written again instead of compared as text, because the server and to_chars may
      // spell the same number differently. Going through the same formatter on both sides leaves
      // only differences of value.
      auto f = ParseFloating<float>(text);
      return f ? Shortest(*f) : std::string(text);
    }
    case Kind::Double: {
      auto d = ParseFloating<double>(text);
      return d ? Shortest(*d) : std::string(text);
    }
    case Kind::Boolean: {
      const std::string t = Lower(text);
      // A Boolean may have been given a numeric type on the server, so 1 and -1 count as true as
      // well. An unexpected word is kept and will differ from Access's "true" or "false".
      if (t == "t" || t == "true" || t == "1" || t == "-1") return "true";
      if (t == "f" || t == "false" || t == "0") return "false";
      return t;
    }
    case Kind::Date: return DateFromServer(text);
    case Kind::ExtendedDate: return ExtendedDateCanonical(text);
    case Kind::Guid: return Guid(text);
    case Kind::Binary:
      // With bytea_output = hex a value starts with "\x". COPY doubles the backslash, but
      // SplitCopyLine has already undone that, so a single one is looked for here.
      return Lower(text.size() >= 2 && text[0] == '\\' && text[1] == 'x' ? text.substr(2) : text);
    default: return std::string(text);
  }
}

// Orders two canonical values of one column, for sorting and merging keys in FirstKeyedDifference.
// Numbers go by value, so 9 comes before 10; the other kinds go by bytes. Canonical dates with
// four-digit years fall into time order that way as well.
int CompareCanonical(std::string_view a, std::string_view b, int32_t accessType) {
  switch (KindOf(accessType)) {
    case Kind::Exact: return CompareDecimal(a, b);
    case Kind::Single:
    case Kind::Double: {
      auto x = ParseFloating<double>(a), y = ParseFloating<double>(b);
      if (x && y && *x != *y) return *x < *y ? -1 : 1;
      break;
    }
    default: break;
  }
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

RowHash HashRow(const CanonicalRow& row) {
  // A static local is set up once even when two threads arrive together, which matters because
  // VerifyData hashes rows on two threads at the same time.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 16);
  for (const auto& f : row) {
    // A tag and the length keep Null, "" and shifted boundaries apart.
    uint8_t head[9] = {0};
    if (f) {
      head[0] = 1;
      const uint64_t n = f->size();
      for (int i = 0; i < 8; ++i) head[1 + i] = static_cast<uint8_t>(n >> (8 * i));
    }
    // Null adds a single 0 byte. Any other field adds a 1, its length in eight bytes with the
    // lowest first, and then its text. Without the length, "a","bc" and "ab","c" would feed the
    // same bytes.
    crypto_generichash_update(&state, head, f ? sizeof head : 1);
    if (f) crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(f->data()), f->size());
  }
  unsigned char out[16];
  crypto_generichash_final(&state, out, sizeof out);
  RowHash h;
  // The 16 bytes are split into two halves so that TableDigest can add them up as numbers.
  std::memcpy(&h.lo, out, 8);
  std::memcpy(&h.hi, out + 8, 8);
  return h;
}

// Takes raw Access values in the order of types_. A value beyond the known types is treated as
// text.
void TableDigest::AddAccessRow(const std::vector<dao::Value>& values) {
  CanonicalRow row;
  row.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    row.push_back(CanonicalFromAccess(values[i], i < types_.size() ? types_[i] : access::dbText));
  AddRow(row);
}

// Adding the row hashes makes the digest independent of the order in which rows arrive, which the
// two databases don't share. A sum also counts duplicates, where an exclusive-or would let two
// equal rows cancel each other out.
void TableDigest::AddRow(const CanonicalRow& row) {
  const RowHash h = HashRow(row);
  sum_.lo += h.lo;
  sum_.hi += h.hi;
  ++rows_;
}

// Stores a table's digest, replacing one kept earlier under the same id. The map is touched here
// and in Take only with the lock held.
void DigestBook::Keep(int32_t idTable, AccessDigest digest) {
  std::lock_guard<std::mutex> lock(mutex_);
  digests_[idTable] = std::move(digest);
}

// Hands over the digests and leaves the book empty, so a second call returns only what was kept in
// between.
AccessDigests DigestBook::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(digests_, {});
}

// Undoes the text format of PostgreSQL's COPY for one line without its line end. N tabs give N + 1
// fields, and an empty line gives one empty field, not none. A tab inside a value arrives escaped,
// so a bare tab always separates fields.
CanonicalRow SplitCopyLine(std::string_view line) {
  CanonicalRow out;
  std::string field;
  size_t start = 0;
  for (size_t i = 0;;) {
    // The run up to the next tab or escape in one piece.
    size_t j = i;
    while (j < line.size() && line[j] != '\t' && line[j] != '\\') ++j;
    field.append(line.data() + i, j - i);
    i = j;
    if (i == line.size() || line[i] == '\t') {
      // Null is the two characters \N as the whole field.
      if (line.substr(start, i - start) == "\\N") out.emplace_back(std::nullopt);
      else out.emplace_back(std::move(field));
      field.clear();
      if (i == line.size()) break;
      start = ++i;
      continue;
    }
    if (i + 1 >= line.size()) {  // a lone backslash at the end
      field += '\\';
      ++i;
      continue;
    }
    // i moves past the backslash and the letter after it, so the cases below start at the first
    // character behind the escape.
    const char n = line[++i];
    ++i;
    switch (n) {
      case 'b': field += '\b'; break;
      case 'f': field += '\f'; break;
      case 'n': field += '\n'; break;
      case 'r': field += '\r'; break;
      case 't': field += '\t'; break;
      case 'v': field += '\v'; break;
      case 'x': {
        // One or two hex digits make a byte: "\x41" is 4 * 16 + 1 = 65, "A". With no digit after
        // it, the x stands for itself.
        int v = 0, digits = 0;
        while (digits < 2 && i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
          const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i++])));
          v = v * 16 + (h >= 'a' ? h - 'a' + 10 : h - '0');
          ++digits;
        }
        field += digits == 0 ? 'x' : static_cast<char>(v);
        break;
      }
      default:
        if (n >= '0' && n <= '7') {
          // Up to three octal digits, the first already read: "\101" is (1 * 8 + 0) * 8 + 1 = 65,
          // "A".
          int v = n - '0', digits = 1;
          while (digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7') {
            v = v * 8 + (line[i++] - '0');
            ++digits;
          }
          field += static_cast<char>(v);
        } else {
          field += n;  // "\\" and any other character stand for themselves
        }
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> PgParametersOf(const std::string& odbcConnect) {
  if (odbcConnect.find('=') == std::string::npos)
    throw Error(MessageErrorNumber(kBadRequest), kLocation,
                "Verification reads the server through PostgreSQL's own protocol and needs its address: give "
                "a postgresql:// URL or an ODBC connection string, not the data source name " + odbcConnect);
  return xo::PgKeywordsOfOdbc(odbcConnect);
}

namespace {

// ---------------------------------------------------------------------------
// The server side.

using PgPtr = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Makes a message from libpq, which may have several lines and ends with a line break, fit for one
// line of the log.
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// A read on another thread told to stop (the caller raises the cancel).
struct Stopped {};

class ServerReader {
 public:
  // While set, the reads stop when `stop` turns true (throwing Stopped)
  // instead of polling for a cancel: they run on a thread of their own.
  void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }

  // Logs on and fixes the output formats that CanonicalFromServer expects. A failed logon is
  // thrown as an Error, so an object that exists has had a working connection.
  ServerReader(const std::vector<std::pair<std::string, std::string>>& params, const std::string& user,
               std::string password)
      : conn_(nullptr, &PQfinish) {
    conn_.reset(xo::PgConnect(params, user, password, "dbshift verify"));
    // Clears this object's own copy of the password once the logon attempt is over; the argument
    // is taken by value for that reason.
    sodium_memzero(password.data(), password.size());
    if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK)
      throw Error(kServerLinkLost, kLocation,
                  "Could not log on as " + user + ": " + (conn_ ? OneLine(PQerrorMessage(conn_.get())) : "no memory"));
    // ISO dates and hex bytes are the forms the canonical functions parse. extra_float_digits = 3
    // makes the server write enough digits for a float to be read back exactly; with fewer, equal
    // values could look different.
    Exec("SET DateStyle = ISO, YMD; SET bytea_output = hex; SET extra_float_digits = 3; "
         "SET client_encoding = 'UTF8'");
  }

  void Exec(const std::string& sql) {
    ResultPtr r(PQexec(conn_.get(), sql.c_str()), &PQclear);
    const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw Failure();
  }

  // Every line of `COPY (select) TO STDOUT`, handed to `line`.
  template <typename OnLine>
  void Copy(const std::string& select, OnLine&& line) {
    // COPY delivers rows one at a time as they arrive, so a large table isn't held in memory as
    // one result.
    ResultPtr r(PQexec(conn_.get(), ("COPY (" + select + ") TO STDOUT").c_str()), &PQclear);
    if (!r || PQresultStatus(r.get()) != PGRES_COPY_OUT) throw Failure();
    for (;;) {
      char* buf = nullptr;
      // With 0 as the last argument the call waits for a whole row. It returns the row's length,
      // -1 at the end of the data and -2 on an error.
      const int n = PQgetCopyData(conn_.get(), &buf, 0);
      if (n == -1) break;
      if (n < 0) throw Failure();
      // The view passed to `line` points into this buffer, which is freed at the end of each turn.
      // A callback that wants to keep the text must copy it.
      std::unique_ptr<char, decltype(&PQfreemem)> hold(buf, &PQfreemem);
      std::string_view text(buf, static_cast<size_t>(n));
      if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      // Only the thread that owns the run polls for a cancel. A reader on its own thread watches
      // the flag, and Stopped tells the waiting thread why the read ended.
      if (stop_ ? stop_->load(std::memory_order_relaxed) : RCancelServer()) {
        conn_.reset();  // abandons the COPY with the connection
        if (stop_) throw Stopped{};
        RaiseAppError(818, kLocation);
      }
      line(text);
    }
    // The end of the rows isn't yet success: the server can still report an error in the final
    // result. Results must also be read until there are none left before the connection takes
    // another command.
    for (ResultPtr end(PQgetResult(conn_.get()), &PQclear); end; end.reset(PQgetResult(conn_.get())))
      if (PQresultStatus(end.get()) != PGRES_COMMAND_OK) throw Failure();
  }

 private:
  // The server's text; what is left of the statement's results is read
  // off, so that the connection takes the next table.
  Error Failure() const {
    // The message is copied before the remaining results are read, as those calls can replace it.
    Error e(kServerFailed, kLocation, OneLine(conn_ ? PQerrorMessage(conn_.get()) : "the connection is gone"));
    if (conn_)
      while (PGresult* r = PQgetResult(conn_.get())) PQclear(r);
    return e;
  }
  PgPtr conn_;
  const std::atomic<bool>* stop_ = nullptr;
};

// ---------------------------------------------------------------------------
// The repository side.

struct Column {
  int32_t id = 0;
  std::string name, serverName;
  int32_t type = 0;
};

// One table with what is needed to read it from both sides. The order of columns is shared by the
// Access rows, the SELECT list, the digest and the positions in key, so it must not change once
// key is set.
struct Table {
  int32_t id = 0;
  std::string name, serverName;
  std::vector<Column> columns;
  std::vector<size_t> key;  // positions in columns; empty without a primary key
};

std::string Text(const dao::Value& v) { return v.IsNull() ? std::string() : v.AsText(); }

// Lists the columns to compare, in the order of idColumn. Calculated columns that are not Readable
// are left out, and so are types that KindOf gives as Skip.
std::vector<Column> ReadColumns(MoverContext& ctx, int32_t idTable) {
  std::vector<Column> out;
  // A generated column is compared too: what the server computed against
  // what Access stored. A column left out is not on the server.
  const auto calculated = repository::ReadCalculatedColumns(ctx.repo, ctx.SessionID);
  for (auto rs = ctx.repo.OpenRecordset("SELECT * FROM [tblColumn] WHERE [idSession] = " +
                                            std::to_string(ctx.SessionID) + " AND [idTable] = " +
                                            std::to_string(idTable) + " ORDER BY [idColumn]",
                                        dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext()) {
    Column c{static_cast<int32_t>(rs->Field("idColumn").AsInt()), Text(rs->Field("ColumnName")),
             Text(rs->Field("XandorColumnName")), static_cast<int32_t>(rs->Field("ColumnType").AsInt())};
    if (auto calc = calculated.find(c.id); calc != calculated.end() && !calc->second.Readable) continue;
    if (KindOf(c.type) != Kind::Skip) out.push_back(std::move(c));
  }
  return out;
}

// Translates the primary key's fields into positions in `columns`, matching names without regard
// to case.
std::vector<size_t> PrimaryKey(const access::TableDef& def, const std::vector<Column>& columns) {
  for (const auto& index : def.Indexes) {
    if (!index.Primary || index.Fields.empty()) continue;
    std::vector<size_t> key;
    for (const auto& f : index.Fields) {
      auto it = std::find_if(columns.begin(), columns.end(),
                             [&](const Column& c) { return strcasecmp(c.name.c_str(), f.Name.c_str()) == 0; });
      // If part of the key isn't among the compared columns, the rest may not tell rows apart. The
      // table is then handled as one without a key.
      if (it == columns.end()) return {};
      key.push_back(static_cast<size_t>(it - columns.begin()));
    }
    return key;
  }
  return {};
}

// Walks a table's rows on the Access side in canonical form.
template <typename OnRow>
void ReadAccess(access::AccessDatabase& source, const Table& t, OnRow&& onRow) {
  auto rows = source.OpenRows(t.name);
  // Field positions are looked up by name once, because the recordset's order need not be that of
  // t.columns.
  std::vector<int> index;
  for (const auto& c : t.columns) index.push_back(rows->FieldIndex(c.name));
  // The same row object is filled again for each record, so a callback must copy what it wants to
  // keep.
  CanonicalRow row(t.columns.size());
  while (rows->Next()) {
    if (RCancelServer()) RaiseAppError(818, kLocation);
    for (size_t i = 0; i < index.size(); ++i) row[i] = CanonicalFromAccess(rows->Get(index[i]), t.columns[i].type);
    onRow(row);
  }
}

// Names the columns one by one in the order of t.columns, since ReadServer matches the fields of a
// COPY line to types by position alone.
std::string SelectOf(const Table& t) {
  std::string select;
  for (const auto& c : t.columns) select += (select.empty() ? "" : ", ") + scanner::sPgIdentifier(c.serverName);
  return "SELECT " + select + " FROM " + scanner::sPgIdentifier(t.serverName);
}

// The server's counterpart of ReadAccess, giving rows of the same shape. Nulls stay as they are,
// and the resize makes sure each row has as many fields as t.columns.
template <typename OnRow>
void ReadServer(ServerReader& server, const Table& t, OnRow&& onRow) {
  server.Copy(SelectOf(t), [&](std::string_view line) {
    CanonicalRow row = SplitCopyLine(line);
    row.resize(t.columns.size());
    for (size_t i = 0; i < row.size(); ++i)
      if (row[i]) row[i] = CanonicalFromServer(*row[i], t.columns[i].type);
    onRow(row);
  });
}

// A row's key as one string: each value with its length in front.
std::string KeyOf(const Table& t, const CanonicalRow& row) {
  std::string out;
  for (size_t k : t.key) {
    const std::string& v = row[k] ? *row[k] : std::string();
    // The stored number is the length plus one, which leaves 0 free for Null: Null is 0, "" is 1
    // and "ab" is 3. SplitKey takes the one off again.
    const uint32_t n = static_cast<uint32_t>(v.size()) + (row[k] ? 1u : 0u);  // 0: Null
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += v;
  }
  return out;
}

// The reverse of KeyOf. The parts are views into `key`, so the key string must outlive them.
std::vector<std::optional<std::string_view>> SplitKey(std::string_view key) {
  std::vector<std::optional<std::string_view>> out;
  while (key.size() >= sizeof(uint32_t)) {
    uint32_t n;
    std::memcpy(&n, key.data(), sizeof n);
    key.remove_prefix(sizeof n);
    if (n == 0) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(key.substr(0, n - 1));
      key.remove_prefix(n - 1);
    }
  }
  return out;
}

// Orders two keys made by KeyOf for the same table, field by field by each column's type.
// Comparing the key strings themselves would sort by the length bytes in front and not by value.
int CompareKeys(const Table& t, std::string_view a, std::string_view b) {
  const auto x = SplitKey(a), y = SplitKey(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (!x[i] || !y[i]) {
      if (x[i].has_value() != y[i].has_value()) return x[i] ? 1 : -1;  // Null first
      continue;
    }
    if (int c = CompareCanonical(*x[i], *y[i], t.columns[t.key[i]].type)) return c;
  }
  return 0;
}

// A value as a message shows it: numbers and Booleans bare, others in quotes, long ones shortened.
std::string Shown(const CanonicalField& v, int32_t type) {
  if (!v) return "Null";
  std::string s = *v;
  if (s.size() > 40) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If byte 40 is one, the cut moves back
    // to where that character starts, so the message never ends in half a character.
    size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s = s.substr(0, cut) + "...";
  }
  const Kind k = KindOf(type);
  return k == Kind::Exact || k == Kind::Single || k == Kind::Double || k == Kind::Boolean ? s : "'" + s + "'";
}

// Turns a packed key into text for a message, such as "ID=5, Name='x'".
std::string KeyText(const Table& t, std::string_view key) {
  std::string out;
  const auto values = SplitKey(key);
  for (size_t i = 0; i < values.size(); ++i) {
    const Column& c = t.columns[t.key[i]];
    out += (i ? ", " : "") + c.name + "=" +
           Shown(values[i] ? CanonicalField(std::string(*values[i])) : std::nullopt, c.type);
  }
  return out;
}

std::string RowText(const Table& t, const CanonicalRow& row) {
  std::string out;
  for (size_t i = 0; i < row.size(); ++i) out += (i ? ", " : "") + t.columns[i].name + "=" + Shown(row[i], t.columns[i].type);
  return "(" + out + ")";
}

// Two digests differ and yet no row does (the Access side was digested
// earlier, or two hashes collide).
constexpr const char* kNoRowDiffers = "the rows differ";

struct Difference {
  std::string text;
  std::optional<int32_t> idColumn;
};

// Both sides in key order: the first key whose rows differ, with its first
// differing column, or the first key one side lacks.
Difference FirstKeyedDifference(access::AccessDatabase& source, ServerReader& server, const Table& t) {
  struct Entry {
    std::string key;
    RowHash hash;
  };
  // Keeps only the key and hash of each row, not the row, to save memory. Both sides are sorted
  // here with CompareKeys, because the merge below needs one common order and the two databases
  // may sort text differently.
  auto collect = [&](auto&& read) {
    std::vector<Entry> out;
    read([&](const CanonicalRow& row) { out.push_back({KeyOf(t, row), HashRow(row)}); });
    std::sort(out.begin(), out.end(),
              [&](const Entry& a, const Entry& b) { return CompareKeys(t, a.key, b.key) < 0; });
    return out;
  };
  const auto mine = collect([&](auto&& f) { ReadAccess(source, t, f); });
  const auto theirs = collect([&](auto&& f) { ReadServer(server, t, f); });
  size_t i = 0, j = 0;
  while (i < mine.size() || j < theirs.size()) {
    // A side that has run out counts as greater, so the other side's key is reported as the extra
    // one. With keys 1, 2, 4 in Access and 1, 3, 4 on the server, the second step compares 2 with
    // 3, and the row with key 2 is reported as missing on the server.
    const int c = i == mine.size() ? 1 : j == theirs.size() ? -1 : CompareKeys(t, mine[i].key, theirs[j].key);
    if (c < 0) return {"the row " + KeyText(t, mine[i].key) + " is missing on the server", std::nullopt};
    if (c > 0) return {"the row " + KeyText(t, theirs[j].key) + " is on the server but not in Access", std::nullopt};
    if (mine[i].hash != theirs[j].hash) {
      // Both rows once more, for the column.
      const std::string& key = mine[i].key;
      CanonicalRow a, b;
      // The values weren't kept, only their hashes, so both tables are read once more to find this
      // key.
      ReadAccess(source, t, [&](const CanonicalRow& row) {
        if (KeyOf(t, row) == key) a = row;
      });
      ReadServer(server, t, [&](const CanonicalRow& row) {
        if (KeyOf(t, row) == key) b = row;
      });
      for (size_t k = 0; k < t.columns.size() && k < a.size() && k < b.size(); ++k)
        if (a[k] != b[k])
          return {"the row " + KeyText(t, key) + " differs in " + t.columns[k].name, t.columns[k].id};
      // Reached when the hashes differed but the rows read again show no differing column, for
      // instance because data changed between the reads.
      return {"the row " + KeyText(t, key) + " differs", std::nullopt};
    }
    ++i;
    ++j;
  }
  return {kNoRowDiffers, std::nullopt};
}

// Without a key: the rows as a multiset, the first found on one side only.
Difference FirstUnkeyedDifference(access::AccessDatabase& source, ServerReader& server, const Table& t) {
  std::vector<RowHash> mine, theirs;
  ReadAccess(source, t, [&](const CanonicalRow& row) { mine.push_back(HashRow(row)); });
  ReadServer(server, t, [&](const CanonicalRow& row) { theirs.push_back(HashRow(row)); });
  std::sort(mine.begin(), mine.end());
  std::sort(theirs.begin(), theirs.end());
  std::vector<RowHash> onlyMine, onlyTheirs;
  // On sorted lists with repeats, set_difference keeps the surplus: a hash found three times in
  // Access and once on the server lands twice in onlyMine. Differences in the number of equal rows
  // are found this way too.
  std::set_difference(mine.begin(), mine.end(), theirs.begin(), theirs.end(), std::back_inserter(onlyMine));
  std::set_difference(theirs.begin(), theirs.end(), mine.begin(), mine.end(), std::back_inserter(onlyTheirs));
  // The first such row in Access's order, else in the server's.
  std::optional<CanonicalRow> found;
  // Builds a row callback that keeps the first row whose hash is in `only`. binary_search needs
  // that list sorted, which set_difference has left it. The read goes on to the end even after a
  // match.
  auto look = [&](const std::vector<RowHash>& only) {
    return [&](const CanonicalRow& row) {
      if (!found && std::binary_search(only.begin(), only.end(), HashRow(row))) found = row;
    };
  };
  auto times = [](const std::vector<RowHash>& sorted, const RowHash& h) {
    const auto range = std::equal_range(sorted.begin(), sorted.end(), h);
    return std::to_string(range.second - range.first);
  };
  // A row that one side lacks altogether gets the `absent` text. If both have it, the counts
  // differ, and the message gives them: "is 3 times in Access, 1 times on the server".
  auto describe = [&](const CanonicalRow& row, const char* absent) {
    const RowHash h = HashRow(row);
    const std::string inMine = times(mine, h), inTheirs = times(theirs, h);
    if (inMine == "0" || inTheirs == "0") return Difference{"the row " + RowText(t, row) + absent, std::nullopt};
    return Difference{"the row " + RowText(t, row) + " is " + inMine + " times in Access, " + inTheirs +
                          " times on the server (the table has no key)",
                      std::nullopt};
  };
  if (!onlyMine.empty()) {
    ReadAccess(source, t, look(onlyMine));
    if (found) return describe(*found, " is missing on the server (the table has no key)");
  }
  if (!onlyTheirs.empty()) {
    ReadServer(server, t, look(onlyTheirs));
    if (found) return describe(*found, " is on the server but not in Access (the table has no key)");
  }
  return {kNoRowDiffers, std::nullopt};
}

// The digest made while moving, when it covers exactly the columns compared.
const AccessDigest* Made(const AccessDigests* known, const Table& t) {
  // Names must match in number and order, apart from case, because HashRow depends on the order of
  // the fields. A digest over other columns would differ even for equal data, so the caller then
  // reads Access itself. The pointer returned is into `known`.
  if (!known) return nullptr;
  auto it = known->find(t.id);
  if (it == known->end() || it->second.columns.size() != t.columns.size()) return nullptr;
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (strcasecmp(it->second.columns[i].c_str(), t.columns[i].name.c_str()) != 0) return nullptr;
  return &it->second;
}

// Opens the Access file shared and read-only, with the code page the repository holds for it. The
// unprotected password is cleared once the database is open.
std::unique_ptr<access::AccessDatabase> OpenSource(MoverContext& ctx, int32_t idDatabase, const std::string& name,
                                                   const std::string& user, const std::string& protectedPassword) {
  std::string password;
  if (!protectedPassword.empty()) password = secret::Unprotect(protectedPassword);
  auto db = ctx.workspace.OpenDatabase(name, /*exclusive=*/false, /*readOnly=*/true, user, password,
                                       repository::ReadDatabaseCodePage(ctx.repo, ctx.SessionID, idDatabase));
  sodium_memzero(password.data(), password.size());
  return db;
}

}  // namespace

// Returns a verdict for each table marked for moving that has columns to compare. A database that
// can't be opened or a table that can't be read gets a verdict with the reason, and the run goes
// on; a cancel (818) ends the whole run as an exception.
std::vector<TableVerdict> VerifyData(MoverContext& ctx, const std::string& connect, const AccessDigests* known) {
  TraceScope trace(kLocation);
  if (ctx.target != ServerTarget::PostgreSQL)
    throw Error(MessageErrorNumber(kBadRequest), kLocation,
                "Only a PostgreSQL session's data can be verified: the rows are read back with PostgreSQL's COPY");
  const auto params = PgParametersOf(connect);
  const std::string password = SchemaUserLogonPassword(ctx);

  struct DatabaseRow {
    int32_t id;
    std::string name, user, protectedPassword, serverUser;
  };
  std::vector<DatabaseRow> databases;
  for (auto rs = ctx.repo.OpenRecordset("SELECT * FROM [tblDatabase] WHERE [idSession] = " +
                                            std::to_string(ctx.SessionID) + " ORDER BY [idDatabase]",
                                        dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext())
    databases.push_back({static_cast<int32_t>(rs->Field("idDatabase").AsInt()), Text(rs->Field("DatabaseName")),
                         Text(rs->Field("DatabaseUser")), Text(rs->Field("DatabasePassword")),
                         Text(rs->Field("XandorUser"))});

  std::vector<TableVerdict> out;
  for (const auto& d : databases) {
    std::vector<Table> tables;
    for (auto rs = ctx.repo.OpenRecordset("SELECT * FROM [tblTable] WHERE [idSession] = " +
                                              std::to_string(ctx.SessionID) + " AND [idDatabase] = " +
                                              std::to_string(d.id) +
                                              " AND [CnvTableStruct] = TRUE AND [CnvMoveData] = TRUE ORDER BY [idTable]",
                                          dao::RecordsetType::Snapshot);
         !rs->EOF_(); rs->MoveNext()) {
      Table t;
      t.id = static_cast<int32_t>(rs->Field("idTable").AsInt());
      t.name = Text(rs->Field("TableName"));
      t.serverName = Text(rs->Field("XandorTableName"));
      t.columns = ReadColumns(ctx, t.id);
      if (!t.columns.empty()) tables.push_back(std::move(t));
    }
    if (tables.empty()) continue;

    // Anything that stops this database from being compared marks each of
    // its tables, once in the log.
    auto failAll = [&](size_t from, const std::string& why) {
      ctx.log.Error(kVerify, "Could not verify: " + why, d.id);
      for (size_t i = from; i < tables.size(); ++i)
        out.push_back({d.id, tables[i].id, tables[i].name, tables[i].serverName, 0, 0, false, why, false});
    };
    std::unique_ptr<access::AccessDatabase> source;
    std::unique_ptr<ServerReader> server;
    // Both sides must open before a table is compared. If either fails, the tables of this
    // database are marked and the next database is tried.
    try {
      source = OpenSource(ctx, d.id, d.name, d.user, d.protectedPassword);
      server = std::make_unique<ServerReader>(params, d.serverUser, password);
    } catch (const Error& e) {
      failAll(0, e.what());
      continue;
    }
    for (auto& t : tables) {
      RTitleStatus(Wording(ctx, "Verify Data"), t.name);
      TableVerdict v{d.id, t.id, t.name, t.serverName, 0, 0, false, {}};
      std::vector<int32_t> types;
      for (const auto& c : t.columns) types.push_back(c.type);
      std::optional<int32_t> idColumn;
      try {
        // The key is needed only if the digests differ, but it is set before the server thread
        // starts, as that thread reads t.
        t.key = PrimaryKey(source->GetTableDef(t.name), t.columns);
        TableDigest mine(types), theirs(types);
        // The server's rows are read on a thread of their own while this
        // one reads Access's; this one polls for a cancel.
        std::atomic<bool> stop{false};
        server->SetStop(&stop);
        // From here until settle the server thread uses server, t, types and stop by reference, so
        // none of them may be changed or destroyed, apart from setting the atomic flag.
        auto serverSide = std::async(std::launch::async, [&] {
          TableDigest d(types);
          ReadServer(*server, t, [&](const CanonicalRow& row) { d.AddRow(row); });
          return d;
        });
        // Waits for the server thread, then detaches the flag. Clearing the pointer earlier would
        // change it while the other thread reads it, and leaving it set would point at a flag that
        // ends with this table. Later reads on this thread poll for a cancel themselves again.
        auto settle = [&](bool cancel) {
          stop = stop || cancel;
          serverSide.wait();
          server->SetStop(nullptr);
        };
        try {
          if (const AccessDigest* made = Made(known, t))
            mine = made->digest;
          else
            ReadAccess(*source, t, [&](const CanonicalRow& row) { mine.AddRow(row); });
          // Access is done, but the server may still be reading. Short waits let a cancel through;
          // the flag then ends the read at its next row, and the loop runs on until the thread has
          // finished.
          while (serverSide.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            if (RCancelServer()) stop = true;
        } catch (const Error& e) {
          // When the user cancelled, the server read is told to stop as well. After another error
          // it is left to finish, so the connection is ready for the next table.
          settle(MessageOf(e.number()) == 818);
          throw;
        } catch (...) {
          settle(false);
          throw;
        }
        settle(false);
        try {
          // get rethrows what the server thread threw. Stopped becomes the usual cancel error on
          // this thread, while a server error is noted in the verdict, and since the difference is
          // then not empty, the comparison below is skipped.
          theirs = serverSide.get();
        } catch (const Stopped&) {
          RaiseAppError(818, kLocation);
        } catch (const Error& e) {
          v.difference = std::string("the server cannot read the table: ") + e.what();
          v.compared = false;
        }
        v.accessRows = mine.Rows();
        v.serverRows = theirs.Rows();
        if (v.difference.empty() && mine == theirs) {
          v.equal = true;
        } else if (v.difference.empty()) {
          // Both tables are read again from the start, now on this thread, to find a row to name.
          // This cost falls only on tables that differ.
          const Difference diff = t.key.empty() ? FirstUnkeyedDifference(*source, *server, t)
                                                : FirstKeyedDifference(*source, *server, t);
          v.difference = diff.text;
          idColumn = diff.idColumn;
          // An earlier digest describes Access as it was during the move. If the rows read now
          // agree with the server, the message says so instead of claiming a difference in the
          // data.
          if (diff.text == kNoRowDiffers && Made(known, t))
            v.difference = "the checksum made while moving differs from the server's, but the rows read again "
                           "agree: the Access file may have changed since";
          if (v.accessRows != v.serverRows)
            v.difference += " (rows: Access " + std::to_string(v.accessRows) + ", server " +
                            std::to_string(v.serverRows) + ")";
        }
      } catch (const Error& e) {
        // A cancel must not be recorded as one table's failure, or the loop would go on to the
        // next table.
        if (MessageOf(e.number()) == 818) throw;
        v.difference = e.what();
        v.compared = false;
      }
      // Logged before v is moved into the result, as its text is gone from v afterwards. Tables
      // that couldn't be compared are logged here too, because equal is still false for them.
      if (!v.equal) ctx.log.Error(kVerify, t.name + ": " + v.difference, d.id, t.id, idColumn);
      out.push_back(std::move(v));
    }
  }
  return out;
}

}  // namespace dbshift::mover
