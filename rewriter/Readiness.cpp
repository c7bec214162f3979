/*
 * Predicts what Access will do differently once tables are linked through ODBC, as findings that
 * pair an effect with a remedy. Table findings come from comparing a table's indexes and field
 * types with the server's columns. Query findings come from gathering a saved query's expressions
 * into one text and scanning it for calls that Access must work out itself. The two paths are
 * independent, keep no state between calls, and return an empty list when there is nothing to
 * report.
 */
#include "rewriter/Readiness.h"

#include <algorithm>
#include <cctype>

namespace dbshift::rewriter {

namespace {

namespace access = dao::access;

// Lowers only A to Z and leaves other bytes as they are, so the result does not depend on the
// locale, and names differing in the case of an accented letter stay different.
std::string Fold(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// What Access hands to an ODBC server as the driver's scalar functions and
// aggregates; anything else called in a query makes Access fetch the rows
// and work the query out itself.
constexpr const char* kServerSide[] = {
    "abs",   "atn",    "cos",    "exp",   "int",    "fix",    "log",   "sgn",    "sin",    "sqr",   "tan",
    "asc",   "chr",    "chr$",   "instr", "lcase",  "lcase$", "left",  "left$",  "len",    "ltrim", "ltrim$",
    "mid",   "mid$",   "right",  "right$", "rtrim", "rtrim$", "space", "space$", "trim",   "trim$", "ucase",
    "ucase$", "date",  "day",    "hour",  "minute", "month",  "now",   "second", "weekday", "year", "ccur",
    "cdbl",  "cint",   "clng",   "csng",  "cstr",   "sum",    "avg",   "count",  "min",    "max",
};

// Words of Access SQL that may stand before a parenthesis.
constexpr const char* kKeywords[] = {"in",    "exists", "not",   "and",  "or",     "select", "as",     "from",
                                     "on",    "where",  "like",  "between", "values", "any", "all",   "some",
                                     "having", "by",    "xor",   "eqv",  "imp",    "mod",    "join",   "union",
                                     "distinct", "top", "pivot", "transform", "is", "into", "set"};

// Compares exactly, so the word must already have gone through Fold and the entries of the list
// must be written in lower case.
bool Listed(const std::string& folded, const auto& list) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* w) { return folded == w; });
}

bool Floating(int32_t type) { return type == access::dbSingle || type == access::dbDouble; }

// Values Access cannot compare exactly when it checks a row before saving it.
bool ComparesBadly(int32_t type) {
  return Floating(type) || type == access::dbMemo || type == access::dbLongBinary;
}

// Looks for the words anywhere in the type, so "NUMERIC", "decimal" and "NUMBER" all match. The
// digits are not read from this text; the caller takes them from the column's precision.
bool NumericType(const std::string& type) {
  const std::string t = Fold(type);
  return t.find("numeric") != std::string::npos || t.find("decimal") != std::string::npos ||
         t.find("number") != std::string::npos;
}

// The order here decides which function is met first, and QueryReadiness names that one in its
// column and advice: a call in the output columns comes before one in the WHERE condition.
void AddTexts(const access::SavedQuery& q, std::vector<std::string>& out) {
  for (const auto& c : q.Columns) out.push_back(c.Expression);
  for (const auto& j : q.Joins) out.push_back(j.Condition);
  out.push_back(q.Where);
  for (const auto& g : q.GroupBy) out.push_back(g);
  out.push_back(q.Having);
  for (const auto& o : q.OrderBy) out.push_back(o.Expression);
  for (const auto& u : q.UnionParts) out.push_back(u);
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind; a value without a case yields "unknown".
const char* ReadinessKindName(ReadinessKind kind) {
  switch (kind) {
    case ReadinessKind::ReadOnlyLink: return "read-only-link";
    case ReadinessKind::FloatingKey: return "floating-point-key";
    case ReadinessKind::KeyMayBeEmpty: return "key-may-be-empty";
    case ReadinessKind::NumberAsText: return "number-as-text";
    case ReadinessKind::WriteConflicts: return "write-conflicts";
    case ReadinessKind::RunsOnClient: return "runs-on-client";
  }
  return "unknown";
}

// Reports in a fixed order: the key, then server columns with too many digits, then write
// conflicts. `columns` describes the server side and `def` the Access side; `rowVersioning` set to
// true suppresses the write conflict check altogether.
std::vector<ReadinessFinding> TableReadiness(const access::TableDef& def, const std::vector<ServerColumn>& columns,
                                             bool rowVersioning) {
  std::vector<ReadinessFinding> out;
  auto add = [&](ReadinessKind kind, const std::string& column, std::string happens, std::string todo) {
    // The initializer is positional, so it has to follow the member order of ReadinessFinding; the
    // empty braces are members that a table finding leaves blank.
    out.push_back({kind, {}, def.Name, column, {}, {}, std::move(happens), std::move(todo)});
  };
  // Access updates a linked table only through a key it can use: one it
  // can find (primary key or unique index), of exact values, never Null.
  const access::Index* key = nullptr;
  for (const auto& ix : def.Indexes)
    if (ix.Primary) key = &ix;
  // A unique index counts only when there is no primary key, and then the first one with fields is
  // taken. `key` points into def.Indexes, so it is valid only as long as `def` is.
  if (!key)
    for (const auto& ix : def.Indexes)
      if (ix.Unique && !ix.Fields.empty()) {
        key = &ix;
        break;
      }
  if (!key) {
    add(ReadinessKind::ReadOnlyLink, {},
        def.Name + " has no primary key or unique index: once linked it is read-only in Access.",
        "Give it a primary key in Access before the migration, or add one on the server and link it again.");
  } else {
    for (const auto& kf : key->Fields) {
      // Index fields carry only a name here, so the type and the Required flag are looked up in
      // the table's own fields, ignoring case. A name that is not found is skipped without a
      // finding.
      auto f = std::find_if(def.Fields.begin(), def.Fields.end(),
                            [&](const access::Field& x) { return Fold(x.Name) == Fold(kf.Name); });
      if (f == def.Fields.end()) continue;
      if (Floating(f->Type))
        add(ReadinessKind::FloatingKey, f->Name,
            "The key " + key->Name + " of " + def.Name + " uses the floating-point column " + f->Name +
                ": Access may show changed rows as #Deleted.",
            "Key the table on an exact column (a counter, an integer or text) instead.");
      // A primary key cannot hold Null, so only a substitute unique index is checked. Each column
      // is judged by itself: a two-column index with one optional column gives one finding, while
      // IgnoreNulls gives one for both.
      if (!key->Primary && (!f->Required || key->IgnoreNulls))
        add(ReadinessKind::KeyMayBeEmpty, f->Name,
            "The key " + key->Name + " of " + def.Name + " is over the column " + f->Name +
                ", which may be empty: rows with no value there cannot be updated once linked.",
            "Make the column required, or give the table a primary key.");
    }
  }
  for (const auto& c : columns) {
    if (!NumericType(c.type) || c.precision <= kMostDigitsAsNumber) continue;
    add(ReadinessKind::NumberAsText, c.accessName,
        "The server keeps " + def.Name + "." + c.accessName + " as " + c.type + "(" + std::to_string(c.precision) +
            "," + std::to_string(c.scale) + "): more than " + std::to_string(kMostDigitsAsNumber) +
            " digits, so Access reads it through ODBC as text (sorted and compared as text, not summed).",
        "If its values fit, make the server column numeric(" + std::to_string(kMostDigitsAsNumber) + "," +
            std::to_string(std::min(c.scale, kMostDigitsAsNumber)) +
            ") (or double precision) before linking; else convert it in the queries that do arithmetic on it.");
  }
  // Without a key the link is read-only and nothing is saved, so a conflict warning would be
  // pointless.
  if (!rowVersioning && key) {
    std::vector<std::string> bad;
    for (const auto& f : def.Fields)
      if (ComparesBadly(f.Type)) bad.push_back(f.Name);
    if (!bad.empty()) {
      std::string list;
      for (size_t i = 0; i < bad.size(); ++i) list += (i ? ", " : "") + bad[i];
      // One finding covers the whole table: `column` holds only the first field concerned, and the
      // text lists them all.
      add(ReadinessKind::WriteConflicts, bad.front(),
          def.Name + " has no row version column: Access checks every value of a row before saving it, and " +
              list + " (floating-point or long values) may not compare equal, so saving gives write conflicts.",
          "Add a row version (timestamp) column to the server table and link it again.");
    }
  }
  return out;
}

// Returns the names called in `sql` that are in neither list, in order of first appearance and in
// their first spelling. For example, Nz([Qty],0) + nz(a) + Left(b,2) & "Foo(" gives just Nz: the
// second nz is a repeat whatever its case, Left is listed as server-side, and the quoted text is
// skipped.
std::vector<std::string> ClientSideFunctions(const std::string& sql) {
  std::vector<std::string> out, folded;
  const size_t n = sql.size();
  // Blanks do not change it, so a name still counts as qualified when spaces follow the dot. A
  // whole word is recorded as 'a'.
  char before = ' ';  // the last character outside names, strings and blanks
  for (size_t i = 0; i < n;) {
    const char c = sql[i];
    if (c == '"' || c == '\'') {  // a string; a doubled quote stays inside
      // In 'it''s' the doubled quote is stepped over as a pair, and the scan stops at the last
      // quote. A string that is never closed runs to the end of the text.
      size_t j = i + 1;
      while (j < n && !(sql[j] == c && (j + 1 >= n || sql[j + 1] != c))) j += sql[j] == c ? 2 : 1;
      i = j + 1;
      before = c;
      continue;
    }
    if (c == '[') {
      const size_t j = sql.find(']', i);
      i = j == std::string::npos ? n : j + 1;
      before = ']';
      continue;
    }
    // After a word or a digit, as in Item#, the mark does not open a date and is merely stepped
    // over; otherwise everything up to the next '#' is skipped as a date literal.
    if (c == '#' && !(std::isalnum(static_cast<unsigned char>(before)))) {
      const size_t j = sql.find('#', i + 1);
      i = j == std::string::npos ? n : j + 1;
      before = '#';
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < n && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' || sql[j] == '$')) ++j;
      const std::string word = sql.substr(i, j - i);
      size_t k = j;
      while (k < n && (sql[k] == ' ' || sql[k] == '\t' || sql[k] == '\r' || sql[k] == '\n')) ++k;
      const std::string f = Fold(word);
      // A name after '.' or '!' is a member of something else, not a function call. The search
      // through `folded` keeps a function from being listed twice.
      if (k < n && sql[k] == '(' && before != '.' && before != '!' && !Listed(f, kKeywords) &&
          !Listed(f, kServerSide) && std::find(folded.begin(), folded.end(), f) == folded.end()) {
        folded.push_back(f);
        out.push_back(word);
      }
      i = j;
      before = 'a';
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') before = c;
    ++i;
  }
  return out;
}

// Returns an empty string for a query with an ordinary name, which QueryReadiness relies on to
// choose its wording. The prefixes are matched with exact case.
std::string HiddenQueryOwner(const std::string& name) {
  if (name.rfind("~sq_f", 0) == 0) return "form " + name.substr(5);
  if (name.rfind("~sq_r", 0) == 0) return "report " + name.substr(5);
  // ~sq_c: a control of a form, ~sq_d: of a report; owner, then control.
  for (const auto& [mark, kind] : {std::pair<const char*, const char*>{"~sq_c", "form "}, {"~sq_d", "report "}}) {
    if (name.rfind(mark, 0) != 0) continue;
    // The mark occurs twice, before the owner and before the control: ~sq_cOrders~sq_cCity leaves
    // Orders~sq_cCity, which becomes "control City of form Orders". Without the second mark the
    // name falls through to the general answer below.
    const std::string rest = name.substr(5);
    const size_t at = rest.find(mark);
    if (at != std::string::npos) return "control " + rest.substr(at + 5) + " of " + kind + rest.substr(0, at);
  }
  if (name.rfind("~sq_", 0) == 0) return "a form or report";
  return {};
}

// Gives at most one finding per query, however many functions it calls. Pass-through queries are
// left out because the server receives their text as written, and data definition queries because
// they fetch no rows to work on.
std::vector<ReadinessFinding> QueryReadiness(const access::SavedQuery& q) {
  if (q.Type == static_cast<int32_t>(access::QueryType::PassThrough) ||
      q.Type == static_cast<int32_t>(access::QueryType::DataDefinition))
    return {};
  std::vector<std::string> texts;
  AddTexts(q, texts);
  std::string all;
  for (const auto& t : texts) all += t + "\n";
  const std::vector<std::string> functions = ClientSideFunctions(all);
  if (functions.empty()) return {};
  std::string list;
  for (size_t i = 0; i < functions.size(); ++i) list += (i ? ", " : "") + functions[i];
  const std::string owner = HiddenQueryOwner(q.Name);
  const std::string what = owner.empty() ? "The query " + q.Name : "The record source of the " + owner;
  ReadinessFinding f;
  f.kind = ReadinessKind::RunsOnClient;
  f.query = q.Name;
  f.form = owner;
  f.column = functions.front();
  f.happens = what + " calls " + list + ", which Access cannot hand to the server: it fetches the rows of its " +
              "tables over the network and works the query out itself, slowly on large tables.";
  f.todo = "Filter on server columns before calling " + functions.front() +
           ", or make the query a view on the server (or a pass-through query) and link that.";
  return {std::move(f)};
}

}  // namespace dbshift::rewriter
