// Test helper: every default value and validation rule stored in a real
// Access file, read with mdbtools, handed over as the DDL generator hands
// them to the converter.
#pragma once

#include <mdbtools.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "exprconv/Parser.h"

namespace dbshift::testing {

struct Found {
  std::string where;
  bool isDefault;
  std::string column;
  int16_t type;
  std::string text;
};

inline std::vector<Found> ReadExpressions(const std::filesystem::path& file) {
  std::vector<Found> out;
  MdbHandle* mdb = mdb_open(file.c_str(), MDB_NOFLAGS);
  if (!mdb) return out;
  if (mdb_read_catalog(mdb, MDB_TABLE)) {
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
      auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
      if (entry->object_type != MDB_TABLE || mdb_is_system_table(entry)) continue;
      MdbTableDef* table = mdb_read_table(entry);
      if (!table) continue;
      mdb_read_columns(table);
      const std::string where = file.filename().string() + ":" + entry->object_name;
      if (const char* rule = mdb_table_get_prop(table, "ValidationRule")) {
        out.push_back({where, false, "", 0, rule});
      }
      for (unsigned j = 0; j < table->num_cols; ++j) {
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, j));
        const auto type = static_cast<int16_t>(col->col_type);
        if (const char* d = mdb_col_get_prop(col, "DefaultValue")) {
          out.push_back({where + "." + col->name, true, col->name, type, d});
        }
        if (const char* r = mdb_col_get_prop(col, "ValidationRule")) {
          out.push_back({where + "." + col->name, false, col->name, type, r});
        }
      }
      mdb_free_tabledef(table);
    }
  }
  mdb_close(mdb);
  return out;
}

// What the DDL generator hands over: a default trimmed, one leading "="
// removed from either.
inline std::string Prepare(std::string text, bool isDefault) {
  return PrepareExpression(std::move(text), isDefault);
}

}  // namespace dbshift::testing
