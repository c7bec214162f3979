// The ODBC installer as this program needs it: the two installer calls,
// bound at run time to unixODBC's libodbcinst on the first call of either.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dbshift::odbcreg {

// Shows a message to the user: title and text.
using MessageSink = std::function<void(const std::string& title, const std::string& text)>;

// Where the installer library is looked for: once by name through the
// dynamic loader's normal search, once in the system library directory.
struct InstallerLocation {
  std::string libraryName;
  std::string systemDirectory;
};

// XANDOR_ODBCINST names the library (default "libodbcinst.so.2"),
// XANDOR_SYSLIBDIR the system library directory (default: where the build
// found libodbcinst).
InstallerLocation InstallerLocationFromEnvironment();

// A file version as two 32-bit halves of four 16-bit numbers.
struct FileVersion {
  std::uint32_t ms = 0;
  std::uint32_t ls = 0;
  auto operator<=>(const FileVersion&) const = default;
};

// The version in a shared library's real file name: "libodbcinst.so.2.0.0"
// is 2.0.0.0. None when the name carries no numbers after ".so." or one of
// them does not fit 16 bits.
std::optional<FileVersion> FileVersionFromName(std::string_view fileName);

// The version of the file a path finally points to (links followed).
std::optional<FileVersion> FileVersionOfPath(const std::string& path);

inline constexpr std::uint16_t kInstallComplete = 2;

class OdbcInstaller {
 public:
  OdbcInstaller(InstallerLocation location, MessageSink show);
  ~OdbcInstaller();
  OdbcInstaller(const OdbcInstaller&) = delete;
  OdbcInstaller& operator=(const OdbcInstaller&) = delete;

  // Removes one registration of the driver; *usageCount receives the usage
  // count left (0 when the call fails).
  bool RemoveDriver(const char* driver, bool removeDataSources, std::uint32_t* usageCount);

  // Registers a driver. attributes: zero-terminated "name", "key=value"...
  // texts ending with an empty one. pathIn: the folder of the driver's files
  // or empty. unixODBC reads its path-in as the folder of odbcinst.ini, so the
  // registration goes to the configuration in force and the folder is joined
  // to the Driver= and Setup= values instead; pathOut receives the folder.
  bool InstallDriverEx(const char* attributes, const char* pathIn, char* pathOut,
                       std::uint16_t pathOutMax, std::uint16_t* pathOutLength,
                       std::uint16_t request, std::uint32_t* usageCount);

  // Path of the library in use; empty before binding or when none loaded.
  const std::string& LibraryPath() const { return libraryPath_; }

 private:
  void* Function(const char* name);

  InstallerLocation location_;
  MessageSink show_;
  bool bound_ = false;
  void* library_ = nullptr;
  std::string libraryPath_;
};

// The attribute list with the driver folder joined to its Driver= and Setup=
// values (keys matched without regard to letter case).
std::string JoinDriverFolder(const char* attributes, const std::string& folder);

inline constexpr const char* kInstallerErrorTitle = "ODBC Installer Error";

}  // namespace dbshift::odbcreg
