// Translation of the engine's SQL dialect into SQLite's.
//
// Handles: a leading PARAMETERS clause (names and types taken out; references
// to them, bracketed or bare, become numbered placeholders), [bracketed]
// names, "double-quoted" and 'single-quoted' string literals, TRUE/FALSE,
// DISTINCTROW, DELETE * / DELETE t.* FROM, the & concatenation operator, Mod,
// #m/d/yyyy# date literals, TOP n, and in data definition the column types
// LONG SHORT BYTE BIT TEXT(n) LONGTEXT DATE (text columns compare without
// regard to case and hold at most n characters; LONG, SHORT and BYTE hold
// their 32-bit, 16-bit and unsigned 8-bit ranges, checked by constraints
// named kOverflowCheck + column; key columns refuse Null, checked by the
// constraint kNullKeyCheck), CREATE [UNIQUE] INDEX and
// DROP INDEX name ON table (index names are kept per table).
// Functions of the dialect without an SQLite equivalent are registered on
// the connection instead (see SqliteDatabase.cpp).
#pragma once

#include <string>
#include <vector>

namespace dbshift::dao {

// Names of the constraints that stand for the engine's own field checks.
inline constexpr const char* kOverflowCheck = "jet:overflow:";
inline constexpr const char* kNullKeyCheck = "jet:null key";

struct JetParameter {
  std::string name;
  std::string type;  // upper case: LONG, TEXT, SHORT, ...
};

struct TranslatedSql {
  std::string sql;                      // SQLite text
  std::vector<JetParameter> parameters;  // placeholder ?N is parameters[N-1]
  enum class Kind { Select, Insert, Update, Delete, Ddl, Other } kind = Kind::Other;
  // For a SELECT over one table without joins: that table (updatable sets).
  std::string singleTable;
  // Offset in `sql` just before the top-level FROM of a SELECT (npos if none).
  size_t fromOffset = std::string::npos;
};

// Throws dbshift::Error 3129 for text it cannot read (unterminated literal or
// bracket, empty statement, a malformed PARAMETERS clause).
TranslatedSql TranslateJetSql(const std::string& jet);

// An SQLite identifier in double quotes, inner quotes doubled.
std::string QuoteIdent(const std::string& name);

// Serial date (days since 1899-12-30) of a calendar date; false when invalid.
bool SerialDate(int year, int month, int day, double& serial);

}  // namespace dbshift::dao
