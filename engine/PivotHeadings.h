// A crosstab without a fixed list of column headings takes its columns from
// the data when Access runs it. The scan reads them once, from the Access
// rows over the query's tables, joins and WHERE, where it can compute them
// exactly as Access does; a value that arrives later gets no column until
// the view is made again.
#pragma once

#include "platform/dao/access/AccessDatabase.h"
#include "platform/dao/access/SavedQueries.h"

namespace dbshift {

// Fills q.PivotHeadings (Access literals, in Access's order: ascending,
// text without regard to case), or q.PivotHeadingsNot with the reason, for a
// crosstab whose PIVOT has no IN list; leaves any other query as it is.
void ReadPivotHeadings(dao::access::AccessDatabase& db, dao::access::SavedQuery& q);

}  // namespace dbshift
