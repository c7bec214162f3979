// What odbcreg does: register the Xandor ODBC driver (earlier registrations
// removed first) and make sure its settings file holds default values.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "odbcreg/OdbcInstaller.h"

namespace dbshift::odbcreg {

inline constexpr const char* kDriverName = "Xandor ODBC Driver";

// The attribute list handed to the installer, 134 bytes with its closing zeros.
extern const char kDriverAttributes[134];

inline constexpr const char* kSettingsFileName = "DUVERIV.INI";
inline constexpr std::size_t kWindowsDirectoryBuffer = 255;
inline constexpr std::size_t kProfileValueBuffer = 255;
inline constexpr std::uint16_t kPathOutBuffer = 260;

struct SettingDefault {
  const char* section;
  const char* key;
  const char* value;
};
extern const std::array<SettingDefault, 8> kSettingDefaults;

// The driver folder from the arguments after the program name: the shell has
// already split the command line, so they are joined again with one blank.
std::string DriverFolderFromArguments(int argc, const char* const* argv);

// The settings file for a Windows directory (none when it could not be read).
std::string SettingsFilePath(const std::optional<std::string>& windowsDirectory);

// Removes registrations of the driver until its usage count reaches 0.
void RemoveEarlierRegistrations(OdbcInstaller& installer);

// Registers the driver with its files in folder; true when installed.
bool InstallDriver(OdbcInstaller& installer, const std::string& folder);

// Writes every default whose key is missing or empty. False, with a
// description in *error, when the file could not be written.
bool EnsureSettingsDefaults(std::string* error);

// The whole program; returns its exit code (1 installed, 0 not).
int RunOdbcReg(const std::string& folder, OdbcInstaller& installer, const MessageSink& show);

}  // namespace dbshift::odbcreg
