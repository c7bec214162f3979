// Start-up of a front end: which repository file is in force and how it is
// opened. The command line and the wizard share it, so both find, create and
// fall back the same way.
#pragma once

#include <string>

#include "engine/DS.h"

namespace dbshift {

// Where the repository path came from, most binding first.
enum class RepositorySource {
  Option,       // --repository, or the wizard's own choice
  Environment,  // DBSHIFT_REPOSITORY
  Setting,      // the DSDB setting, or its default in the data folder
};

struct RepositoryLocation {
  std::string path;  // absolute
  RepositorySource source = RepositorySource::Setting;
};

// The repository in force: `option` when not empty, else DBSHIFT_REPOSITORY
// when set and not empty, else the DSDB setting. Relative paths are made
// absolute against the current folder.
RepositoryLocation ResolveRepository(const std::string& option);

// `path` made absolute against the current folder and lexically normal;
// empty stays empty.
std::string AbsolutePath(const std::string& path);

struct StartedRepository {
  std::string path;       // the file that is open
  bool created = false;   // it did not exist and was created
  bool fellBack = false;  // the configured path was invalid; `path` is DS.mdb in the data folder
};

// Opens the repository of `where` into `ds`. A missing file (542) is created
// and opened when `createWhenMissing`, otherwise 542 is raised. When the path
// came from the DSDB setting and is invalid (545), DS.mdb in the data folder
// is opened instead, created when missing. Any other failure is raised as
// DS.OpenDS and DS.CreateDS raise it. The data folder is created when the
// file to create lies in it. `access` is how an existing file is opened; a
// file created here is opened for writing.
StartedRepository StartRepository(DS& ds, const RepositoryLocation& where, bool createWhenMissing,
                                  RepositoryAccess access = RepositoryAccess::ReadWrite);

}  // namespace dbshift
