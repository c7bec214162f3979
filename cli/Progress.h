// The data movement's progress per table, as the command line writes it.
#pragma once

#include <string>

#include "diagnostics/CallbackHelpRoutines.h"

namespace dbshift::cli {

// A table being moved as the progress line shows it ("Orders 1,200/830,000
// rows, 15,000 rows/s, 0:55 left"), and one that ended as its own line
// ("Orders: 830,000 rows in 55.3 s, 15,009 rows/s").
std::string TableMovingText(const TableProgress& p);
std::string TableMovedText(const TableProgress& p);

}  // namespace dbshift::cli
