// PostgreSQL emission of the expression converter. The same passes as the
// Xandor emission read the Access text into the same expression tree (with
// the PostgreSQL language of clsParser::SetTarget); this walk writes
// PostgreSQL SQL instead of Xandor SQL.
//
// The walk types every node (boolean, whole number, exact number, floating
// number, text, date) and writes what Access computes, not what reads alike:
// Access's banker's rounding, its case-insensitive text comparison, its
// wildcards, its Null rules for "&". Anything it cannot write exactly is
// refused with an error naming the function or operator; nothing is ever
// translated approximately.
//
// The tree's ranks are the Xandor pass's: Is, In and "&" take everything
// before them, Between takes a preceding And, a unary minus binds tighter
// than "^". The walk reads such trees as Access binds them (Is, Between
// and "&" as comparisons, "^" before negation) and refuses the In trees it
// cannot read back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbshift {

// A column of the table the expression belongs to, as the emission writes
// it: `sql` is the identifier ready for the statement (quoted as needed),
// `type` the Access (DAO) field type code.
struct PgColumn {
  std::string sql;
  int16_t type = 0;
};

// A column whose `sql` begins with this mark stands for the rows of a
// subquery (the rest of `sql`, parenthesized, of one column of `type`): only
// In takes it, as its one list item ("x In ([name])").
inline constexpr const char* kPgRowsMark = "\x1E";

// The column an Access name (without brackets) refers to; nothing when the
// table has no such column.
using PgColumnLookup = std::function<std::optional<PgColumn>(std::string_view accessName)>;

struct PgConvertRequest {
  // The Access text; the caller removes one leading "=" first, as for Xandor.
  std::string_view expression;
  // True for a column default, false for a column or table validation rule.
  bool isDefault = false;
  // True for a value of whatever type the expression has (a query's output
  // column): written in the rule's language, not coerced, need not be a
  // condition. Takes precedence over isDefault.
  bool isValue = false;
  // True for the expression of a generated column (implies isValue): only
  // what PostgreSQL holds immutable is written, so text joins use || and
  // coalesce instead of concat(), and what reads the clock or the session's
  // settings (Date(), Now(), to_char, casts to dates) is refused.
  bool generated = false;
  // True where a saved query allows totals (its output columns, HAVING,
  // ORDER BY): Sum, Avg, Count, Min, Max, and First/Last where exact.
  bool aggregates = false;
  // The query's GROUP BY expressions, as the request's text writes them:
  // First and Last of one of them is that value in every row of its group.
  std::vector<std::string> groupedBy;
  // Where set (a saved query), text may be compared by order (<, >,
  // Between): by its lower case in character order, which is Access's order
  // for letters, digits and spaces but not for every mark; the flag pointed
  // to becomes true where that was done. Unset, such a comparison refuses.
  bool* orderedText = nullptr;
  // The Access column, without brackets; empty for a table rule.
  std::string_view columnName;
  // Its Access (DAO) type code; 0 for a table rule.
  int16_t columnType = 0;
  // Resolves every column reference. Without it only the request's own
  // column resolves, written as its Access name in double quotes.
  PgColumnLookup columns;
  // True where text columns carry a nondeterministic collation: the
  // server refuses such text in pattern matches and substring searches, so
  // those name the deterministic default collation (their case is already
  // ignored by ~* and lower()).
  bool nondeterministicText = false;
};

// Error numbers in PgConversion::errorNo, as clsParser::ParserErrorNo.
//   0    the Access text itself is not understood (the message of the pass)
//   100  a function that cannot be written exactly
//   101  an operator, operand or literal that cannot be written exactly
struct PgConversion {
  // Default: a value expression for "DEFAULT ...", of the column's type.
  // Rule: a boolean condition for "CHECK (...)" over bare column names (no
  // row prefix); Null passes, as in Access. Empty when `error` is set or
  // the expression is blank.
  std::string text;
  // Empty on success; else the text of the PARSER error-log entry. The
  // caller then leaves the default or rule out.
  std::string error;
  int16_t errorNo = 0;
  // The Access (DAO) type code of the value written: 1 Yes/No, 3, 4 or 16
  // whole numbers, 5 Currency, 20 Decimal, 6 or 7 floating, 8 date, 10
  // text, 15 GUID; 0 for Null or on error.
  int16_t type = 0;
};

// Converts one Access default or validation rule. Errors of the expression
// come back in the result; only a fault of the converter itself (out of
// memory, the empty-stack error of a malformed postfix text) is raised.
PgConversion ConvertToPostgres(const PgConvertRequest& request);

// Access Like pattern (without quotes) as an anchored PostgreSQL regular
// expression for the case-insensitive operator ~*. Nothing for a pattern
// Access rejects or that has no exact regular expression ("[]", "[!]", an
// unclosed "[", a range across kinds of characters).
std::optional<std::string> PgLikeRegex(std::string_view accessPattern);

}  // namespace dbshift
