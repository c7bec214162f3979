// The date conversion helpers sent to a Xandor server, run: their RETURN
// expression is evaluated by SQLite, with Xandor's DATE (a day count whose
// midnight is whole) as a Julian day less one half, and compared with
// timestamps written by hand.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <regex>
#include <string>

#include "mover/Mover.h"

namespace dbshift::mover {
namespace {

// The expression after the body's RETURN, in SQLite's words.
std::string ReturnExpression(const std::string& function, const std::string& parameter) {
  const size_t body = function.find("BEGIN");
  EXPECT_NE(body, std::string::npos) << function;
  const size_t start = function.find("RETURN ", body);
  const size_t end = function.find(";", start);
  EXPECT_NE(start, std::string::npos) << function;
  std::string e = function.substr(start + 7, end - start - 7);
  e = std::regex_replace(e, std::regex("TO_DATE\\('1899-12-30', 'YYYY-MM-DD'\\)"),
                         "(julianday('1899-12-30') - 0.5)");
  e = std::regex_replace(e, std::regex("\\bTRUNC\\("), "toward_zero(");
  e = std::regex_replace(e, std::regex("\\b" + parameter + "\\b"), "?1");
  return e;
}

void TowardZero(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_double(ctx, std::trunc(sqlite3_value_double(argv[0])));
}

class DateFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    sqlite3_create_function(db_, "toward_zero", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, TowardZero,
                            nullptr, nullptr);
  }
  void TearDown() override { sqlite3_close(db_); }

  // The first column of `sql` with `arg` bound to ?1, as text.
  std::string Eval(const std::string& sql, double arg) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << ": " << sql;
      return {};
    }
    sqlite3_bind_double(st, 1, arg);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }
  double Number(const std::string& sql, double arg) { return std::stod(Eval(sql, arg)); }

  sqlite3* db_ = nullptr;
};

struct Case {
  double serial;
  const char* timestamp;
};
// Access's own readings of these day numbers.
const Case kCases[] = {
    {-0.5, "1899-12-30 12:00:00"},       {-1.25, "1899-12-29 06:00:00"},
    {-36500.75, "1800-01-23 18:00:00"},  {0.25, "1899-12-30 06:00:00"},
    {45000.99999, "2023-03-15 23:59:59"}, {-657434, "0100-01-01 00:00:00"},
    {2958465.99998843, "9999-12-31 23:59:59"}, {-1, "1899-12-29 00:00:00"},
};

TEST_F(DateFunctions, ToDateReadsTheDayNumberAsAccessDoes) {
  const auto& functions = DateConversionFunctions();
  ASSERT_EQ(functions.size(), 2u);
  ASSERT_NE(functions[0].find("CONV_TO_DATE"), std::string::npos);
  const std::string sql = "SELECT datetime(" + ReturnExpression(functions[0], "n") + " + 0.5)";
  for (const auto& c : kCases) EXPECT_EQ(Eval(sql, c.serial), c.timestamp) << c.serial << "\n" << sql;
}

TEST_F(DateFunctions, FromDateGivesAccesssDayNumber) {
  const auto& functions = DateConversionFunctions();
  ASSERT_NE(functions[1].find("CONV_FROM_DATE"), std::string::npos);
  const std::string sql = "SELECT " + ReturnExpression(functions[1], "d");
  for (const auto& c : kCases) {
    if (c.serial == -0.5) continue;  // Access reads it as 0.5, which it gives back
    const double date = Number("SELECT julianday('" + std::string(c.timestamp) + "') - 0.5", 0);
    // Within the half second the timestamps are written to.
    EXPECT_NEAR(Number(sql, date), c.serial, 0.5 / 86400) << c.timestamp << "\n" << sql;
  }
  const double noon = Number("SELECT julianday('1899-12-30 12:00:00') - 0.5", 0);
  EXPECT_NEAR(Number(sql, noon), 0.5, 1e-9);
}

}  // namespace
}  // namespace dbshift::mover
