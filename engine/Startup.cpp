#include "engine/Startup.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "engine/DS.h"
#include "platform/settings/Settings.h"

namespace dbshift {

namespace fs = std::filesystem;

namespace {

// Opens `path`, creating it first when it is missing and that is allowed.
// The data folder is ours to create; any other folder must already exist.
StartedRepository OpenOrCreate(DS& ds, const std::string& path, bool createWhenMissing, RepositoryAccess access) {
  StartedRepository started{path};
  const fs::path folder = fs::path(path).parent_path();
  std::error_code ec;
  if (folder == fs::path(settings::DataFolder()) && !fs::is_directory(folder, ec)) {
    if (!createWhenMissing) RaiseAppError(542, "DS.OpenDS");
    fs::create_directories(folder, ec);
  }
  try {
    ds.OpenDS(path, access);
    return started;
  } catch (const Error& e) {
    if (MessageOf(e.number()) != 542 || !createWhenMissing) throw;
  }
  ds.CreateDS(path);
  ds.OpenDS(path);
  started.created = true;
  return started;
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  return absolute.lexically_normal().string();
}

RepositoryLocation ResolveRepository(const std::string& option) {
  if (!option.empty()) return {AbsolutePath(option), RepositorySource::Option};
  const char* env = std::getenv("DBSHIFT_REPOSITORY");
  if (env && *env) return {AbsolutePath(env), RepositorySource::Environment};
  return {AbsolutePath(settings::ReadValue("DSDB")), RepositorySource::Setting};
}

StartedRepository StartRepository(DS& ds, const RepositoryLocation& where, bool createWhenMissing,
                                  RepositoryAccess access) {
  TraceScope trace("Startup.StartRepository");
  try {
    return OpenOrCreate(ds, where.path, createWhenMissing, access);
  } catch (const Error& e) {
    // Only a configured path falls back: a path the user named now is
    // reported, not replaced.
    if (MessageOf(e.number()) != 545 || where.source != RepositorySource::Setting) throw;
  }
  const std::string fallback = settings::DataFolder() + "/DS.mdb";
  // A command that only reads makes no repository: an empty one would show
  // no sessions, as if the real one had lost them.
  std::error_code ec;
  if (!createWhenMissing && !fs::exists(fallback, ec)) {
    std::string text = "The DSDB setting of " + settings::SettingsFilePath() + " names " + where.path +
                       ", which cannot be a repository (its folder does not exist), and " + fallback +
                       ", used in its place, does not exist either; a command that only reads creates no repository.";
    const std::string usual = settings::DataFolder() + "/ds.mdb";
    if (fs::exists(usual, ec)) text += " The repository " + usual + " exists: name it with --repository, or in DSDB.";
    throw Error(MessageErrorNumber(542), std::string(kAppSourcePrefix) + ".Startup.StartRepository", text);
  }
  StartedRepository started = OpenOrCreate(ds, fallback, true, access);
  started.fellBack = true;
  return started;
}

}  // namespace dbshift
