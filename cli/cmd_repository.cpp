// dbshift repository create|check|delete
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/Commands.h"
#include "cli/Engine.h"
#include "cli/Output.h"
#include "diagnostics/ErrorRoutines.h"
#include "engine/DS.h"
#include "platform/dao/Database.h"
#include "platform/settings/Settings.h"

namespace dbshift::cli {

namespace {

// Reads the first field of the first row, so `sql` must yield a row. A count(*) does so even over
// an empty table, giving 0.
long CountRows(dao::Database& db, const std::string& sql) {
  return static_cast<long>(db.OpenRecordset(sql, dao::RecordsetType::Snapshot)->Field(0).AsInt());
}

// Prints as it goes: if a later query raises, the lines before it are already on standard output.
void Check(DS& ds) {
  auto& db = *ds.Database();
  auto version = db.OpenRecordset(
      "SELECT Value FROM [aaa-qvt-SystemTable] WHERE Parameter = 'Version'", dao::RecordsetType::Snapshot);
  std::printf("version %s\n", version->Field("Value").AsText().c_str());
  std::printf("system rows %ld\n", CountRows(db, "SELECT count(*) FROM [aaa-qvt-SystemTable]"));
  std::printf("data types %ld\n", CountRows(db, "SELECT count(*) FROM lktblXandorDataType"));
  std::printf("functions %ld\n", CountRows(db, "SELECT count(*) FROM tblFunction"));
  std::printf("stored queries %zu\n", db.QueryDefNames().size());
  std::printf("sessions %ld\n", CountRows(db, "SELECT count(*) FROM tblSession"));
}

// Asks on the terminal; anything but y or yes is no.
bool Confirm(const std::string& question) {
  // The question goes to standard error to keep standard output free for results, and is flushed
  // because it ends without a newline.
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  // End of input counts as no.
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

}  // namespace

int RunRepositoryCreate(const Invocation& in) {
  // Without a path, the repository in force; the data folder is ours to create.
  const std::string path = in.args.empty() ? RepositoryOf(in).path : AbsolutePath(in.args[0]);
  try {
    // The folder is made only when no path was given and the repository lies directly in the data
    // folder. A missing parent of a path the user named is left missing.
    if (in.args.empty() && std::filesystem::path(path).parent_path() == settings::DataFolder()) {
      std::error_code ec;
      // A failure here is dropped through `ec`; CreateDS then runs regardless and raises its own
      // error if it cannot create the file.
      std::filesystem::create_directories(settings::DataFolder(), ec);
    }
    Within(path, [&] { DS().CreateDS(path); });
    return kExitOk;
  } catch (...) {
    return ReportCurrentFailure(path);
  }
}

int RunRepositoryCheck(const Invocation& in) {
  // Without a path, the repository in force, found as every command finds it.
  const RepositoryLocation where =
      in.args.empty() ? RepositoryOf(in) : RepositoryLocation{AbsolutePath(in.args[0]), RepositorySource::Option};
  const std::string& path = where.path;
  try {
    Within(path, [&] {
      DS ds;
      StartRepository(ds, where, false, RepositoryAccess::ReadOnly);
      // An error from the queries is classified under "Repository.Check" before it leaves the
      // block, while errors from StartRepository pass through as they are.
      try {
        Check(ds);
      } catch (...) {
        RaiseClassified(CaptureError(), "Repository.Check");
      }
      ds.CloseDS();
    });
    return kExitOk;
  } catch (...) {
    return ReportCurrentFailure(path);
  }
}

int RunRepositoryDelete(const Invocation& in) {
  const std::string path = AbsolutePath(in.args[0]);
  try {
    long sessions = 0;
    // The repository is opened just to count its sessions and closed again before DeleteDS. If
    // opening or counting raises, control goes to the outer handler and nothing is deleted, even
    // with --force.
    Within(path, [&] {
      DS ds;
      ds.OpenDS(path);
      sessions = CountRows(*ds.Database(), "SELECT count(*) FROM tblSession");
      ds.CloseDS();
    });
    // A repository with no sessions is deleted without a question.
    if (sessions > 0 && !in.Has("--force")) {
      const std::string holding =
          "the repository holds " + std::to_string(sessions) + (sessions == 1 ? " session" : " sessions");
      // Both streams must be terminals, since the question is written to standard error and the
      // answer read from standard input. In a script the command fails with a hint instead of
      // waiting.
      if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "dbshift: %s: %s\n  hint: Give --force to delete it all the same.\n", path.c_str(),
                     holding.c_str());
        return kExitError;
      }
      if (!Confirm("dbshift: " + path + ": " + holding + ". Delete it?")) {
        Note(path + ": not deleted");
        // Declining is an error exit, so a caller can tell that the repository is still there.
        return kExitError;
      }
    }
    Within(path, [&] { DS().DeleteDS(path); });
    return kExitOk;
  } catch (...) {
    return ReportCurrentFailure(path);
  }
}

}  // namespace dbshift::cli
