#include "scanner/PgNames.h"

#include <algorithm>
#include <array>

#include "scanner/XandorNames.h"

namespace dbshift::scanner {

namespace {

// select word from pg_get_keywords() where catcode in ('R', 'T') order by word
// on PostgreSQL 15.
constexpr std::array<std::string_view, 100> kPostgresReserved = {
    "all", "analyse", "analyze", "and", "any", "array", "as", "asc", "asymmetric",
    "authorization", "binary", "both", "case", "cast", "check", "collate", "collation", "column",
    "concurrently", "constraint", "create", "cross", "current_catalog", "current_date",
    "current_role", "current_schema", "current_time", "current_timestamp", "current_user",
    "default", "deferrable", "desc", "distinct", "do", "else", "end", "except", "false", "fetch",
    "for", "foreign", "freeze", "from", "full", "grant", "group", "having", "ilike", "in",
    "initially", "inner", "intersect", "into", "is", "isnull", "join", "lateral", "leading",
    "left", "like", "limit", "localtime", "localtimestamp", "natural", "not", "notnull", "null",
    "offset", "on", "only", "or", "order", "outer", "overlaps", "placing", "primary",
    "references", "returning", "right", "select", "session_user", "similar", "some", "symmetric",
    "table", "tablesample", "then", "to", "trailing", "true", "union", "unique", "user", "using",
    "variadic", "verbose", "when", "where", "window", "with"
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::span<const std::string_view> PostgresReservedWords() { return kPostgresReserved; }

bool bIsPostgresReservedWord(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = Lower(c);
  return std::binary_search(kPostgresReserved.begin(), kPostgresReserved.end(), std::string_view(lower));
}

bool bIsReservedWord(std::string_view word, ServerTarget target) {
  if (bIsXandorReservedWord(word)) return true;
  return target == ServerTarget::PostgreSQL && bIsPostgresReservedWord(word);
}

std::string sPgIdentifier(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = Lower(c);
  bool bare = !lower.empty() && ((lower[0] >= 'a' && lower[0] <= 'z') || lower[0] == '_');
  for (char c : lower) {
    if (!bare) break;
    bare = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  }
  if (bare && !bIsPostgresReservedWord(lower)) return lower;
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace dbshift::scanner
