/*
 * Checks that target names parse without regard to case, that an unknown name gives no target, and
 * that texts naming Xandor are reworded for PostgreSQL but left alone for Xandor itself.
 */
#include "diagnostics/ServerTarget.h"

#include <gtest/gtest.h>

namespace dbshift {
namespace {

TEST(ServerTarget, NamesAndWording) {
  EXPECT_EQ(ParseServerTarget("PostgreSQL"), ServerTarget::PostgreSQL);
  EXPECT_EQ(ParseServerTarget("xandor"), ServerTarget::Xandor);
  EXPECT_EQ(ParseServerTarget("oracle"), std::nullopt);
  // "Xandor8" must go as a whole, or "PostgreSQL8" would remain; the row with two spellings checks
  // that repeated matches are replaced too.
  struct {
    const char* text;
    const char* postgres;
  } cases[] = {
      {"Moving to Xandor", "Moving to PostgreSQL"},
      {"Create Xandor8 Users", "Create PostgreSQL Users"},
      {"cannot be modified from the Access Application once moved to XANDOR.",
       "cannot be modified from the Access Application once moved to PostgreSQL."},
      {"Error sending data to xandor. Xandor reports", "Error sending data to PostgreSQL. PostgreSQL reports"},
      {"nothing to change", "nothing to change"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerWording(ServerTarget::PostgreSQL, c.text), c.postgres);
    EXPECT_EQ(ServerWording(ServerTarget::Xandor, c.text), c.text);  // the system's own texts
  }
}

}  // namespace
}  // namespace dbshift
