#include <cstdio>
#include <filesystem>

#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/DebuggingHelp.h"
#include "mover/Mover.h"
#include "platform/errors/Error.h"
#include "platform/settings/PrivateFile.h"

namespace dbshift::mover {

void DoSaveDDLScripts(MoverContext& ctx, const std::string& folder) {
  static constexpr const char* kLocation = "TransferToXandor.DoSaveDDLScripts";
  TraceScope trace(kLocation);
  struct File {
    const char* group;
    const char* create;
    const char* drop;
  };
  static constexpr File kFiles[] = {
      {"Relation", "CREL.SQL", "DREL.SQL"},      {"Index", "CINDEX.SQL", "DINDEX.SQL"},
      {"Table", "CTABLE.SQL", "DTABLE.SQL"},     {"SeqCheckDefault", "CSCD.SQL", "DSCD.SQL"},
      {"TableSpace", "CTS.SQL", "DTS.SQL"},      {"User", "CUSER.SQL", "DUSER.SQL"},
      // PostgreSQL sessions: the saved queries, run after the tables and keys.
      {"View", "CVIEW.SQL", "DVIEW.SQL"},
  };
  RStartStatus();
  RTitleStatus("Generating", "Script Files");
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    RStatus(0, 0);
    RStopStatus();
    throw Error(kFaultPathNotFound, kLocation, "The folder " + folder + " for the script files does not exist");
  }
  RStatus(0, 0);
  StatusScope status;  // RStatus(0, 0) and RStopStatus on every way out
  // psql reads statements up to a semicolon; Xandor's tools up to a "/" line.
  const char* terminator =
      ctx.target == ServerTarget::PostgreSQL ? ";\r\n\r\n" : "\r\n/\r\n";
  for (const File& f : kFiles) {
    for (const char* type : {"Create", "Drop"}) {
      auto rs = ctx.repo.OpenRecordset(
          "SELECT [Command] FROM [tblCommand] WHERE [idSession] = " + std::to_string(ctx.SessionID) +
              " AND [Group] = '" + f.group + "' AND [CmdType] = '" + type + "' ORDER BY [XandorUser], [Seq]",
          dao::RecordsetType::Snapshot);
      const std::string path = folder + "/" + (type[0] == 'C' ? f.create : f.drop);
      std::remove(path.c_str());  // an older script of that name goes; none is fine
      if (rs->EOF_()) continue;
      std::string text;
      for (; !rs->EOF_(); rs->MoveNext()) {
        dao::Value v = rs->Field("Command");
        text += StripMarkers(v.IsNull() ? std::string() : v.AsText()) + terminator;
      }
      // The user script may hold the schema users' password: owner only.
      if (const int err = settings::WritePrivateFile(path, text))
        throw Error(FaultFromErrno(err), kLocation, "Cannot write the script file " + path);
      rs->Close();
    }
  }
}

}  // namespace dbshift::mover
