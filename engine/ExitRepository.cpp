/*
 * Checks the file size before opening anything, so a small repository stays untouched; above the
 * limit, the session count decides between compacting and deleting.
 */
#include "engine/ExitRepository.h"

#include <filesystem>

#include "diagnostics/DebuggingHelp.h"
#include "engine/DS.h"
#include "platform/dao/Database.h"

namespace dbshift {

ExitTidy TidyRepositoryAtExit(DS& ds, const std::string& path, std::uintmax_t limit) {
  TraceScope trace("Startup.TidyRepositoryAtExit");
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A failed size query, as for a missing file, also ends as Kept.
  if (ec || size <= limit) return ExitTidy::Kept;
  bool empty = false;
  {
    auto db = dao::OpenDatabase(path, true, false);
    auto rs = db->OpenRecordset("SELECT count(*) AS N FROM tblSession", dao::RecordsetType::Snapshot);
    empty = rs->Field("N").AsInt() == 0;
    rs->Close();
    if (!empty) db->Execute("VACUUM");
    db->Close();
  }
  if (!empty) return ExitTidy::Compacted;
  // Recordset and database are gone with the block above.
  ds.DeleteDS(path);
  return ExitTidy::Deleted;
}

}  // namespace dbshift
