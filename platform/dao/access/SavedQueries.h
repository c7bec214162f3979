// The saved queries of an Access file, read from the rows of its MSysQueries
// table (named through MSysObjects), as the parts Access keeps them in.
//
// Contract
// - ReadSavedQueries returns every saved query of the file, by name (letter
//   case ignored), except the ones Access makes for itself behind forms,
//   reports and controls (names beginning with '~').
// - Within a query each list keeps the order of its rows in MSysQueries,
//   which is the order Access writes the clauses in.
// - Expressions are Access SQL text exactly as stored (brackets, "..."
//   strings, #dates#, Access functions); nothing is translated here.
// - A file without MSysQueries has no saved queries: an empty list, no
//   error. Rows that cannot be read, or system tables that lack a column
//   they must have, raise the layer's errors (3343, 3265); a row naming no
//   query of MSysObjects is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dao/access/AccessDatabase.h"

namespace dbshift::dao::access {

// QueryDef.Type as MSysQueries stores it.
enum class QueryType : int32_t {
  Select = 1,
  MakeTable = 2,
  Append = 3,
  Update = 4,
  Delete = 5,
  Crosstab = 6,
  DataDefinition = 7,
  PassThrough = 8,
  Union = 9,
};

// A readable word for the type ("select", "make-table", ...); "unknown"
// for a code outside the list.
const char* QueryTypeName(int32_t type);

enum class JoinKind : int32_t { Inner = 1, Left = 2, Right = 3 };

struct QueryParameter {
  std::string Name;
  int32_t Type = 0;  // a Field.Type code
};

struct QueryTable {
  std::string Name;   // a table or another query; a subquery in FROM: its SELECT text
  std::string Alias;  // empty when none
};

struct QueryColumn {
  std::string Expression;
  std::string Alias;   // empty when none
  std::string Target;  // the column set (update, append); empty otherwise
  // Crosstab: kCrosstabRow for a row heading (an output column of its
  // SELECT), kCrosstabPivot for the column heading (its PIVOT), neither for
  // the value (its TRANSFORM). Kept as stored.
  int32_t Flag = 0;
};

// Bits of a crosstab query's column and GROUP BY rows, as MSysQueries keeps them.
inline constexpr int32_t kCrosstabPivot = 0x01;
inline constexpr int32_t kCrosstabRow = 0x02;

struct QueryJoin {
  std::string Left;
  std::string Right;
  int32_t Kind = 0;  // a JoinKind; kept as stored when outside it
  std::string Condition;
};

struct QueryOrder {
  std::string Expression;
  bool Descending = false;
};

struct SavedQuery {
  std::string Name;
  // A QueryType; kept as stored when outside it. Where the file writes no
  // type row, MSysObjects' flags say it.
  int32_t Type = 0;
  bool Distinct = false;
  bool DistinctRow = false;
  std::string Top;  // empty when none
  bool TopPercent = false;
  int32_t Options = 0;     // the raw option bits the booleans come from
  std::string Target;      // make-table and append: the table written
  std::string Connect;     // pass-through: the ODBC connect string
  std::string SqlText;     // data-definition and pass-through: their SQL
  std::vector<QueryParameter> Parameters;
  std::vector<QueryTable> Tables;
  std::vector<QueryColumn> Columns;
  std::vector<QueryJoin> Joins;
  std::string Where;
  // A crosstab keeps only its row headings here; the PIVOT is not grouped by.
  std::vector<std::string> GroupBy;
  std::string Having;
  std::vector<QueryOrder> OrderBy;
  // Union queries: the SELECT texts joined by UNION, in order.
  std::vector<std::string> UnionParts;
  // A crosstab without a fixed list of column headings: the headings the
  // scan read from the data, as Access literals in Access's order, or why
  // none could be read exactly. Not part of the file's definition.
  std::vector<std::string> PivotHeadings;
  std::string PivotHeadingsNot;
};

// Whether `db` has the system tables saved queries are read from: every
// file Access makes has them.
bool HasQueryCatalogue(const AccessDatabase& db);

// Every saved query of `db`, sorted by name (letter case ignored). With
// `withHidden`, also the ones Access keeps behind forms, reports and
// controls (~sq_...).
std::vector<SavedQuery> ReadSavedQueries(AccessDatabase& db, bool withHidden = false);

}  // namespace dbshift::dao::access
