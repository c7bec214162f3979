// The reading of an Access file over libmdb, below the open checks: the
// catalogue (tables, fields, indexes, relations) and the rows. Separate so
// that the fuzz target can drive it on an in-memory file.
#pragma once

// mdbtools.h pulls in glib inside extern "C"; glib must come first.
#include <glib.h>
#include <mdbtools.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dao/access/AccessDatabase.h"

namespace dbshift::dao::access::detail {

struct Catalogue {
  std::vector<TableDef> tables;
  std::vector<Relation> relations;
};

// Reads every definition; 3343 when the catalogue cannot be read.
// `holderPath` resolves attached tables' source paths.
Catalogue ReadCatalogue(MdbHandle* mdb, const std::string& holderPath);

// The consistency of the definitions the scan records: names that are valid
// text, indexes and relationships whose columns and tables exist, row
// counts a file of `fileSize` bytes can hold. 3343 naming the first table
// that fails.
void CheckCatalogue(const Catalogue& cat, const std::string& path, uint64_t fileSize);

// Every row of the local table `table` (the catalogue's spelling); 3078 when
// the file has no such table.
std::unique_ptr<RowCursor> OpenMdbRows(MdbHandle* mdb, const std::string& table);

// Reads every definition and every value of every local table, long values
// included: what a database can ever read (the fuzz target).
void ReadEverything(MdbHandle* mdb, const std::string& holderPath);


}  // namespace dbshift::dao::access::detail
