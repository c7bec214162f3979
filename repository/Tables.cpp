#include "repository/Tables.h"

#include <strings.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace dbshift::repository {

bool HasTable(dao::Database& db, std::string_view name) {
  const std::string wanted(name);
  const auto names = db.TableNames();
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return strcasecmp(n.c_str(), wanted.c_str()) == 0; });
}

std::string NowUtc() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace dbshift::repository
