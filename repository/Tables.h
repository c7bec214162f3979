// Tables the repository gained after its first schema are made on first
// write, so that an older repository opens unchanged; readers ask first.
#pragma once

#include <string>
#include <string_view>

#include "platform/dao/Database.h"

namespace dbshift::repository {

// Whether the repository holds the table `name` (letter case ignored).
bool HasTable(dao::Database& db, std::string_view name);

// The time a row of those tables is stamped with: UTC, as
// "2026-12-15T18:00:00Z", so stamps sort as they happened.
std::string NowUtc();

}  // namespace dbshift::repository
