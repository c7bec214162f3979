// PostgreSQL's side of the name rules: its reserved key words and the way
// its users write identifiers.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "diagnostics/ServerTarget.h"

namespace dbshift::scanner {

// The key words PostgreSQL 15 reserves (pg_get_keywords() categories R and
// T), lower case, in ascending order. Kept as data: the name rules run
// without a server.
std::span<const std::string_view> PostgresReservedWords();

// True for a word of PostgresReservedWords, ignoring letter case.
bool bIsPostgresReservedWord(std::string_view word);

// The reserved-word test of the name rules for a session's target: Xandor's
// words, and for PostgreSQL also PostgreSQL's own.
bool bIsReservedWord(std::string_view word, ServerTarget target);

// `name` as PostgreSQL users write it: lower case and bare when the name,
// folded to lower case, is a plain identifier (ASCII letter or "_" first,
// then ASCII letters, digits, "_" or "$") and no reserved word; otherwise
// in double quotes with its case kept and every '"' doubled ("Order#",
// "select", "Größe"). Names that differ only in case fold to one bare name:
// callers keep names unique without regard to case.
std::string sPgIdentifier(std::string_view name);

}  // namespace dbshift::scanner
