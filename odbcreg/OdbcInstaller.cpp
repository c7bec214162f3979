/*
 * Binds unixODBC's installer library at run time and forwards driver registration and removal to
 * it. Both public calls go through Function, which on first use opens up to two candidates, keeps
 * one handle for the object's lifetime and looks the symbol up anew each time. The version helpers
 * serve to choose between two different copies, and JoinDriverFolder rewrites the attribute list
 * before an install. A failure to load or resolve is reported through show_, and the caller then
 * gets false.
 */
#include "odbcreg/OdbcInstaller.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#ifndef ODBCREG_SYSTEM_LIBDIR
#define ODBCREG_SYSTEM_LIBDIR "/usr/lib"
#endif

namespace dbshift::odbcreg {
namespace {

// unixODBC's prototypes (BOOL is int, WORD 16 bits, DWORD 32 bits).
using RemoveDriverFn = int (*)(const char*, int, std::uint32_t*);
using InstallDriverExFn = int (*)(const char*, const char*, char*, std::uint16_t, std::uint16_t*,
                                  std::uint16_t, std::uint32_t*);

constexpr const char* kNotInstalled =
    "The ODBC installer DLL (ODBCCP32.DLL) is not installed on this system.";
constexpr const char* kNotSupported =
    "The program %s, or one of its DLLs attempted to call the function %s which is not supported "
    "in the loaded ODBC installer DLL (%s).  Press OK to proceed.";
constexpr const char* kLineBreak =
    "The driver folder contains a line break, which the ODBC configuration file cannot hold; the "
    "driver is not registered.";

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : fallback;
}

std::string LoadedPath(void* handle) {
  struct link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    return {};
  }
  return map->l_name;
}

std::string ProgramPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("odbcreg") : p.string();
}

// The search resumes behind each inserted value, so a "%s" inside a path is left alone: "%s calls
// %s" with "a%s" and "b" gives "a%s calls b". Values beyond the last placeholder are ignored.
std::string FillPlaceholders(std::string text, const std::vector<std::string>& values) {
  std::size_t from = 0;
  for (const auto& v : values) {
    const auto at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, v);
    from = at + v.size();
  }
  return text;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, which bytes above 127 become
    // where char is signed.
    const auto a = static_cast<unsigned char>(s[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

}  // namespace

InstallerLocation InstallerLocationFromEnvironment() {
  return {EnvOr("XANDOR_ODBCINST", "libodbcinst.so.2"),
          EnvOr("XANDOR_SYSLIBDIR", ODBCREG_SYSTEM_LIBDIR)};
}

// Reads up to four dot-separated numbers after the last ".so."; absent ones count as 0.
// "libx.so.2.3.11" gives ms 131075 (2 << 16 | 3) and ls 720896 (11 << 16), so comparing ms and
// then ls orders versions number by number.
std::optional<FileVersion> FileVersionFromName(std::string_view fileName) {
  const auto so = fileName.rfind(".so.");
  if (so == std::string_view::npos) return std::nullopt;
  std::string_view rest = fileName.substr(so + 4);
  std::uint32_t parts[4] = {0, 0, 0, 0};
  int count = 0;
  while (!rest.empty()) {
    if (count == 4) return std::nullopt;
    std::uint32_t n = 0;
    std::size_t i = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      n = n * 10 + static_cast<std::uint32_t>(rest[i] - '0');
      // Checking after each digit keeps n at 65535 or less before the next multiplication, so a
      // long run of digits cannot overflow.
      if (n > 0xFFFF) return std::nullopt;
    }
    if (i == 0) return std::nullopt;
    parts[count++] = n;
    rest.remove_prefix(i);
    if (!rest.empty()) {
      // A character other than a dot, or a dot with nothing after it as in "libx.so.2.", makes the
      // whole name count as unversioned.
      if (rest.front() != '.' || rest.size() == 1) return std::nullopt;
      rest.remove_prefix(1);
    }
  }
  if (count == 0) return std::nullopt;
  return FileVersion{parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]};
}

std::optional<FileVersion> FileVersionOfPath(const std::string& path) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return FileVersionFromName(real.filename().string());
}

std::string JoinDriverFolder(const char* attributes, const std::string& folder) {
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::string out;
  bool first = true;
  for (const char* p = attributes; *p != '\0'; p += std::strlen(p) + 1) {
    std::string_view entry(p);
    std::string text(entry);
    // The first entry is the driver's name, not a key.
    if (!first) {
      // The key keeps its spelling and prefix goes before the value: with folder "/opt/x",
      // "Driver=DIROV32.DLL" becomes "Driver=/opt/x/DIROV32.DLL". An empty folder leaves the entry
      // as it was.
      for (std::string_view key : {"Driver=", "Setup="}) {
        if (StartsWithNoCase(entry, key)) {
          text = std::string(entry.substr(0, key.size())) + prefix +
                 std::string(entry.substr(key.size()));
        }
      }
    }
    first = false;
    out += text;
    out += '\0';
  }
  out += '\0';
  return out;
}

OdbcInstaller::OdbcInstaller(InstallerLocation location, MessageSink show)
    : location_(std::move(location)), show_(std::move(show)) {}

OdbcInstaller::~OdbcInstaller() {
  if (library_) ::dlclose(library_);
}

void* OdbcInstaller::Function(const char* name) {
  if (!bound_) {
    // Set before the attempt, so a failed load is not retried; each later call shows the message
    // again.
    bound_ = true;
    void* byName = ::dlopen(location_.libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* system = nullptr;
    if (!location_.systemDirectory.empty()) {
      std::string path = location_.systemDirectory;
      if (path.back() != '/') path += '/';
      path += location_.libraryName;
      system = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // dlopen gives the same handle for a library already loaded, so unequal handles mean two
    // distinct copies.
    if (byName && system && byName != system) {
      const auto vName = FileVersionOfPath(LoadedPath(byName));
      const auto vSystem = FileVersionOfPath(LoadedPath(system));
      // The system copy wins only with a strictly higher version; on a tie, or when either version
      // is unknown, the one found by name stays.
      if (vName && vSystem && *vSystem > *vName) {
        ::dlclose(byName);
        byName = nullptr;
      } else {
        ::dlclose(system);
        system = nullptr;
      }
    } else if (byName && system) {
      // The same module twice: drop the second reference.
      ::dlclose(system);
      system = nullptr;
    }
    library_ = byName ? byName : system;
    if (library_) libraryPath_ = LoadedPath(library_);
  }
  if (!library_) {
    show_(kInstallerErrorTitle, kNotInstalled);
    return nullptr;
  }
  void* fn = ::dlsym(library_, name);
  if (!fn) {
    show_(kInstallerErrorTitle, FillPlaceholders(kNotSupported, {ProgramPath(), name, libraryPath_}));
  }
  return fn;
}

bool OdbcInstaller::RemoveDriver(const char* driver, bool removeDataSources,
                                 std::uint32_t* usageCount) {
  // Cleared first so that the early return leaves a defined count; the local count below lets
  // usageCount be null.
  if (usageCount) *usageCount = 0;
  auto fn = reinterpret_cast<RemoveDriverFn>(Function("SQLRemoveDriver"));
  if (!fn) return false;
  std::uint32_t count = 0;
  const bool ok = fn(driver, removeDataSources ? 1 : 0, &count) != 0;
  if (usageCount) *usageCount = ok ? count : 0;
  return ok;
}

bool OdbcInstaller::InstallDriverEx(const char* attributes, const char* pathIn, char* pathOut,
                                    std::uint16_t pathOutMax, std::uint16_t* pathOutLength,
                                    std::uint16_t request, std::uint32_t* usageCount) {
  if (usageCount) *usageCount = 0;
  if (pathOutLength) *pathOutLength = 0;
  if (pathOut && pathOutMax > 0) pathOut[0] = '\0';
  const std::string folder = pathIn ? pathIn : "";
  const std::string list = JoinDriverFolder(attributes, folder);
  // A line break inside a value would end it in odbcinst.ini and start
  // whatever line follows: refuse instead of writing a different entry.
  if (list.find_first_of("\r\n") != std::string::npos) {
    show_(kInstallerErrorTitle, kLineBreak);
    return false;
  }
  // The library is bound only after the list has passed, so a refused registration neither loads
  // nor calls it.
  auto fn = reinterpret_cast<InstallDriverExFn>(Function("SQLInstallDriverEx"));
  if (!fn) return false;
  std::uint32_t count = 0;
  std::uint16_t length = 0;
  const bool ok =
      fn(list.data(), nullptr, pathOut, pathOutMax, &length, request, &count) != 0;
  if (!ok) return false;
  // The library got no path-in, so its path-out is replaced by folder. The text is cut to the
  // buffer but length reports the whole folder: 300 bytes with pathOutMax 260 copy 259 and report
  // 300. Without a folder the library's own path and length stand.
  if (!folder.empty()) {
    length = static_cast<std::uint16_t>(std::min<std::size_t>(folder.size(), 0xFFFF));
    if (pathOut && pathOutMax > 0) {
      const std::size_t n = std::min<std::size_t>(folder.size(), pathOutMax - 1u);
      std::memcpy(pathOut, folder.data(), n);
      pathOut[n] = '\0';
    }
  }
  if (pathOutLength) *pathOutLength = length;
  if (usageCount) *usageCount = count;
  return true;
}

}  // namespace dbshift::odbcreg
