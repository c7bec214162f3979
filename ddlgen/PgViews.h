// An Access saved query as the SELECT of a PostgreSQL view.
//
// Contract
// - TranslateToPgView returns either the SELECT text or, when the query has
//   no exact PostgreSQL form, a refusal in words (and no text). It never
//   writes an approximate translation.
// - Every expression goes through the expression converter's PostgreSQL
//   emission; a function or operator it refuses refuses the query with the
//   converter's reason.
// - Names are resolved through `sources`: an Access table or query name
//   gives the server name ready for the statement and its columns. Aliases
//   are kept; unaliased sources are qualified by their server name.
// - Select, union and crosstab queries (a crosstab with a fixed list of
//   column headings, or headings the scan read from the data) are
//   translated; every other type is refused with a
//   reason that names it. A union query's saved SELECT texts are read clause
//   by clause; a part that joins tables in its own text, or holds an ORDER
//   BY of its own, is refused.
// - A parameter query's select names its parameters $1, $2, ... (each
//   reference, [Forms]![F]![C] ones too), of the declared types, then the
//   names it reads that are no column (a form's value, a bracketed name), as
//   Access asks for them, typed as the column they are compared with (by =
//   or Between); one of no type, or of a type no argument takes exactly,
//   refuses.
// - Subqueries (a value, In, Exists) are translated as queries of their own
//   that may name the columns of the query they stand in.
// - DISTINCTROW is dropped where it changes nothing (one table; every table
//   gives an output column; each other table is matched at most once, on
//   its whole primary key) and becomes DISTINCT where every table giving an
//   output column gives its whole primary key too; elsewhere it refuses.
// - Totals (Sum, Avg, Count, Min, Max; First and Last of a grouped value
//   that is no text) are allowed in the output, HAVING and ORDER BY. A text
//   GROUP BY is keyed by its lower case (Access groups without regard to
//   case); the output and ORDER BY show it as min(), one of its own values.
//   A Memo is grouped and made DISTINCT by its first 255 characters, and
//   shows those, as in Access.
// - Output columns that would share a column's name are named by their
//   tables ("Customers.CompanyName"); OLE and binary columns pass as they are.
// - ORDER BY puts Nulls first ascending and last descending, as Access does,
//   and orders text by its lower case; DISTINCT compares text by its lower
//   case too and shows one of the row's own values. Text compared by order
//   (<, >, Between) is compared by its lower case in character order, which
//   is Access's own order for letters, digits and spaces: the note says so.
// - Joins nest in the order Access saved them, as its SQL view writes them;
//   where another nesting would give other rows, the note says so.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exprconv/PgEmit.h"
#include "platform/dao/access/SavedQueries.h"

namespace dbshift::ddlgen {

// `e` (Access text) with every table.column, [table].[column] and
// table![column] rewritten as one bracketed name, qualifier and column
// separated by kAccessQualify, and every bare word `knows` takes for a
// column bracketed; strings and dates are left as they are.
inline constexpr char kAccessQualify = '\x1F';
std::string BracketAccessNames(const std::string& e, const std::function<bool(std::string_view)>& knows);

// A table (or a query made into a view) as the server holds it.
struct PgViewSource {
  std::string sql;  // the server name ready for the statement, e.g. "app"."products"
  // Access column name -> the server column (identifier ready, Access type).
  std::vector<std::pair<std::string, PgColumn>> columns;
  // The Access names of its primary key's columns; empty when it has none
  // or it is not known (a view).
  std::vector<std::string> key;
  // The Access names of its AutoNumber columns, whose next value Access
  // moves past any value appended to them.
  std::vector<std::string> counters;
};

// The source an Access table or query name refers to; nothing when unknown.
using PgViewSourceLookup = std::function<std::optional<PgViewSource>(std::string_view accessName)>;

struct PgViewTranslation {
  std::string select;   // empty when refused
  std::string refusal;  // empty when translated
  // What the ledger says of a view carried with a caveat; empty when none.
  std::string note;
  // The view's columns as a later query reads them: the Access output name
  // -> the view's column (identifier ready) with the value's Access type.
  std::vector<std::pair<std::string, PgColumn>> columns;
  // A parameter query's parameters, in order, as server types: the select
  // names them $1, $2, ... and becomes the body of a function; empty for a view.
  std::vector<std::string> parameters;
};

// `nondeterministicText`: the tables' text columns carry a nondeterministic
// collation (PgConvertRequest::nondeterministicText).
PgViewTranslation TranslateToPgView(const dao::access::SavedQuery& query, const PgViewSourceLookup& sources,
                                    bool nondeterministicText = false);

// An Access action query (append, update, delete) as the body of a
// PostgreSQL function: one statement that changes the rows running the query
// in Access changes and gives their number. A make-table query gives the
// SELECT that fills its table instead: the table is made when the schema is
// built (of the server's types of the values) and the function empties and
// fills it. Refused, in words, where that is not exact: data-definition and
// pass-through queries (not carried; their SQL stays in the ledger), joined
// tables, a value Access would convert to the column's type, a column set
// twice, a make-table query replacing a migrated table or asking for
// parameters.
struct PgActionTranslation {
  std::string body;     // empty when refused, and for a make-table query
  std::string makes;    // a make-table query: the SELECT that fills its table
  std::string refusal;  // empty when translated
  // Its parameters, in order, as server types: the body names them $1, $2, ...
  std::vector<std::string> parameters;
  // What the ledger says of a function carried with a caveat; empty when none.
  std::string note;
};

PgActionTranslation TranslateToPgAction(const dao::access::SavedQuery& query, const PgViewSourceLookup& sources,
                                        bool nondeterministicText = false);

// Whether `query` is of a type TranslateToPgAction takes rather than
// TranslateToPgView.
bool IsActionQuery(const dao::access::SavedQuery& query);

// The statement that makes the function `name` (identifier ready) of an
// action query's translation: volatile, bound at its making, returning the
// number of rows changed; of a make-table query, filling `table`.
std::string PgActionFunction(const std::string& name, const PgActionTranslation& action, const std::string& table = "");

// The statement that makes the table (identifier ready) a make-table
// query fills, empty.
std::string PgMakeTable(const std::string& table, const PgActionTranslation& action);

// The server type a function returns for a column of Access type `type`
// (whole numbers as bigint, exact ones as numeric); empty when none.
std::string PgResultType(int16_t type);

// The query as Access SQL, written from its saved parts the way Access's SQL
// view shows it, for the DBA to finish by hand what is left out.
std::string AccessSqlText(const dao::access::SavedQuery& query);

// The names of the tables and queries `query` reads (its FROM list; for a
// union query, the names after FROM and JOIN in its parts), each once.
std::vector<std::string> QuerySourceNames(const dao::access::SavedQuery& query);

}  // namespace dbshift::ddlgen
