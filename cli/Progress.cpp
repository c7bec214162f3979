#include "cli/Progress.h"

#include <cstdio>

namespace dbshift::cli {
namespace {

// 1234567 as "1,234,567".
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

int64_t RowsPerSecond(const TableProgress& p) {
  return p.seconds > 0 ? static_cast<int64_t>(static_cast<double>(p.rows) / p.seconds + 0.5) : 0;
}

}  // namespace

std::string TableMovingText(const TableProgress& p) {
  std::string out = p.table + " " + Grouped(p.rows);
  if (p.expected >= 0) out += "/" + Grouped(p.expected);
  out += " rows";
  const int64_t rate = RowsPerSecond(p);
  if (rate <= 0) return out;
  out += ", " + Grouped(rate) + " rows/s";
  if (p.expected >= p.rows) {
    const int64_t left = (p.expected - p.rows + rate - 1) / rate;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld left", static_cast<long long>(left / 60),
                  static_cast<long long>(left % 60));
    out += std::string(", ") + buf;
  }
  return out;
}

std::string TableMovedText(const TableProgress& p) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", p.seconds);
  std::string out = p.table + ": " + Grouped(p.rows) + " rows in " + seconds + " s";
  if (p.seconds > 0) out += ", " + Grouped(RowsPerSecond(p)) + " rows/s";
  if (!p.committed) out += ", not kept (rolled back)";
  return out;
}


}  // namespace dbshift::cli
