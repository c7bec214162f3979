/*
 * Holds the driver's attribute list and default settings, and runs the registration from start to
 * end. RunOdbcReg first removes what is registered, then installs the driver and last fills the
 * settings file. The install alone decides the exit code; a settings failure is only shown.
 */
#include "odbcreg/Registration.h"

#include "odbcreg/ProfileFile.h"

namespace dbshift::odbcreg {

// The entries with their zeros take 132 bytes; the explicit zero and the one the literal adds make
// 134. A change to an entry's length needs a new array size here and in the header.
const char kDriverAttributes[134] =
    "Xandor ODBC Driver\0"
    "Driver=DIROV32.DLL\0"
    "Setup=SQXANS32.DLL\0"
    "APILevel=1\0"
    "ConnectFunctions=YYN\0"
    "DriverODBCVer=03.00\0"
    "FileUsage=0\0"
    "SQLLevel=1\0"
    "\0";

const std::array<SettingDefault, 8> kSettingDefaults = {{
    {"Xandor ODBC Driver Common", "Driver Logging", "0"},
    {"Xandor ODBC Driver Common", "RemoveControlChars", "NO"},
    {"Xandor ODBC Driver Common", "LockTimeOut", "0"},
    {"Xandor ODBC Driver Common", "Proxy Access", "0"},
    {"Xandor ODBC Driver for Telmar", "Transport", "2=tcp/ip,1=decnet"},
    {"Xandor ODBC Driver for Telmar", "Client Logging", "0"},
    {"Xandor ODBC Driver for Telmar", "FetchAhead", "YES"},
    {"Xandor ODBC Driver for Telmar", "NetworkBufferSize", "1300"},
}};

std::string DriverFolderFromArguments(int argc, const char* const* argv) {
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) folder += ' ';
    folder += argv[i];
  }
  return folder;
}

std::string SettingsFilePath(const std::optional<std::string>& windowsDirectory) {
  // From 245 characters on the bare name is used, which ResolveProfilePath then places in the
  // Windows directory without a length limit.
  if (!windowsDirectory || windowsDirectory->empty() || windowsDirectory->size() >= 245) {
    return kSettingsFileName;
  }
  std::string path = *windowsDirectory;
  if (path.back() != '/') path += '/';
  return path + kSettingsFileName;
}

void RemoveEarlierRegistrations(OdbcInstaller& installer) {
  // If two registrations remain after the first call, at most two more calls follow. A failed call
  // sets usage to 0, which ends the loop too.
  std::uint32_t usage = 0;
  installer.RemoveDriver(kDriverName, false, &usage);
  // Each call takes one registration away; the count bounds the calls.
  for (std::uint32_t n = usage; n > 0; --n) {
    installer.RemoveDriver(kDriverName, false, &usage);
    if (usage == 0) break;
  }
}

bool InstallDriver(OdbcInstaller& installer, const std::string& folder) {
  char pathOut[kPathOutBuffer] = {};
  std::uint16_t pathOutLength = 0;
  std::uint32_t usage = 0;
  return installer.InstallDriverEx(kDriverAttributes, folder.c_str(), pathOut, kPathOutBuffer,
                                   &pathOutLength, kInstallComplete, &usage);
}

bool EnsureSettingsDefaults(std::string* error) {
  const std::string file = SettingsFilePath(GetWindowsDirectory(kWindowsDirectoryBuffer));
  for (const auto& d : kSettingDefaults) {
    const std::string value =
        GetPrivateProfileString(d.section, d.key, "", kProfileValueBuffer, file);
    if (!value.empty()) continue;
    std::string why;
    // Each default is loaded and stored on its own, so those written before a failure stay in the
    // file.
    if (!WritePrivateProfileString(d.section, d.key, d.value, file, &why)) {
      if (error) *error = ResolveProfilePath(file) + ": " + why;
      return false;
    }
  }
  return true;
}

int RunOdbcReg(const std::string& folder, OdbcInstaller& installer, const MessageSink& show) {
  RemoveEarlierRegistrations(installer);
  const bool installed = InstallDriver(installer, folder);
  std::string error;
  if (!EnsureSettingsDefaults(&error)) {
    show("odbcreg", "The settings file could not be written: " + error);
  }
  return installed ? 1 : 0;
}

}  // namespace dbshift::odbcreg
