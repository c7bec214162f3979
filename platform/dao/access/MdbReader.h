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
#include "platform/dao/access/Internal.h"

namespace dbshift::dao::access::detail {


// Reads every definition; 3343 when the catalogue cannot be read.
// `holderPath` resolves attached tables' source paths.
Catalogue ReadCatalogue(MdbHandle* mdb, const std::string& holderPath);

// Every row of the local table `table` (the catalogue's spelling); 3078 when
// the file has no such table.
std::unique_ptr<RowCursor> OpenMdbRows(MdbHandle* mdb, const std::string& table);

// Reads every definition and every value of every local table, long values
// included: what a database can ever read (the fuzz target).
void ReadEverything(MdbHandle* mdb, const std::string& holderPath);


}  // namespace dbshift::dao::access::detail
