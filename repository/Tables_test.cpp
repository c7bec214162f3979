#include "repository/Tables.h"

#include <gtest/gtest.h>

#include <ctime>

namespace dbshift::repository {
namespace {

// The stamp is this moment in UTC, whatever the local zone says.
TEST(NowUtc, IsThisMomentInUtcInTheSortableForm) {
  const char* zone = getenv("TZ");
  const std::string saved = zone ? zone : "";
  setenv("TZ", "America/St_Johns", 1);  // a zone with a half-hour offset
  tzset();
  const std::time_t before = std::time(nullptr);
  const std::string stamp = NowUtc();
  const std::time_t after = std::time(nullptr);
  if (zone) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  ASSERT_EQ(stamp.size(), 20u) << stamp;
  std::tm tm{};
  const char* end = strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  ASSERT_NE(end, nullptr) << stamp;
  EXPECT_EQ(*end, '\0') << stamp;
  const std::time_t read = timegm(&tm);
  EXPECT_GE(read, before) << stamp;
  EXPECT_LE(read, after) << stamp;
}

}  // namespace
}  // namespace dbshift::repository
