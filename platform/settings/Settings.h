// The settings store: text values under the key SOFTWARE\XANDOR\DBSHFT80,
// kept as one section of an INI file per user
// ($XDG_CONFIG_HOME/XANDOR/DBSHFT80.ini, default ~/.config/...).
// Reading never fails: a missing file or value gives the default. Values read
// are cut to 255 characters and trimmed of leading and trailing spaces.
#pragma once

#include <string>

namespace dbshift::settings {

inline constexpr const char* kKey = "SOFTWARE\\XANDOR\\DBSHFT80";

// The INI file in force.
std::string SettingsFilePath();
// The folder the program writes its files to ($XDG_DATA_HOME/dbshift).
std::string DataFolder();

// The value, or `fallback` when it cannot be read.
std::string ReadValue(const std::string& name, const std::string& fallback);
// The value, or the built-in default of a known setting (DSDB, Debug,
// ShowWelcomeScreen, UID, SchemaUserPassword, DebugUnlockPassword, ...),
// or empty.
std::string ReadValue(const std::string& name);
// The built-in default of a known setting, or empty.
std::string DefaultValue(const std::string& name);

// Stores the value, creating the file (mode 0600) and its folder when
// missing and keeping every other line; false when it cannot be written.
bool WriteValue(const std::string& name, const std::string& value);

// Removes the value, keeping every other line; true when it is gone
// afterwards (also when it was never there), false when the file cannot be
// rewritten.
bool RemoveValue(const std::string& name);

}  // namespace dbshift::settings
