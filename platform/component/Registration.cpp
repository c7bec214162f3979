/*
 * Keeps the settings entries that connect a class name with its identifier and library. One value
 * leads from the name to the identifier; three more under the identifier hold the library path,
 * the class name again and the threading model. RegisterClass checks all fields before writing,
 * and FindClass accepts a class only when the two directions agree. LibraryPathOf finds the file
 * that holds a given address.
 */
#include "platform/component/Registration.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

#include "platform/errors/Error.h"
#include "platform/settings/Settings.h"

namespace dbshift::component {
namespace {

constexpr const char* kSource = "Component.Register";
// Longer values are cut when read back (see Settings.h).
constexpr size_t kMaxValue = 255;

// For "Lib.Thing" this gives Classes\Lib.Thing\CLSID.
std::string ClassKey(const std::string& class_name) { return "Classes\\" + class_name + "\\CLSID"; }
std::string ClsidKey(const std::string& clsid, const char* value) {
  return "Classes\\CLSID\\" + clsid + "\\" + value;
}

// With isName set, a backslash is refused too, since it separates the levels of a key. The library
// path is stored only as a value and may contain these characters. Testing for empty first keeps
// front() and back() valid.
void CheckField(const char* what, const std::string& v, bool isName) {
  bool bad = v.empty() || v.size() > kMaxValue || v.find_first_of("\r\n") != std::string::npos ||
             v.front() == ' ' || v.back() == ' ' ||
             (isName && v.find_first_of("=[]\\") != std::string::npos);
  if (bad)
    throw Error(kFaultInvalidCall, kSource,
                std::string("Cannot register the component: its ") + what + " \"" + v +
                    "\" cannot be stored in the settings");
}

[[noreturn]] void Unwritable(const std::string& what) {
  throw Error(kFaultPathAccess, kSource,
              "Cannot " + what + " the component in " + settings::SettingsFilePath() +
                  ": the file cannot be written; check its folder and permissions");
}

}  // namespace

void RegisterClass(const ClassEntry& e) {
  CheckField("class name", e.class_name, true);
  CheckField("class identifier", e.clsid, true);
  CheckField("threading model", e.threading_model, true);
  CheckField("library path", e.library_path, false);
  if (!std::filesystem::path(e.library_path).is_absolute())
    CheckField("library path", "", false);

  const std::vector<std::pair<std::string, std::string>> values = {
      {ClsidKey(e.clsid, "InprocServer32"), e.library_path},
      {ClsidKey(e.clsid, "ProgID"), e.class_name},
      {ClsidKey(e.clsid, "ThreadingModel"), e.threading_model},
      // The class name last: until it is there, the class cannot be found.
      {ClassKey(e.class_name), e.clsid},
  };
  for (const auto& [name, value] : values) {
    if (!settings::WriteValue(name, value)) {
      // Removes all four names, including those not yet written, so a failed registration does not
      // stay behind in part.
      for (const auto& [written, unused] : values) settings::RemoveValue(written);
      Unwritable("register");
    }
  }
}

void UnregisterClass(const std::string& class_name, const std::string& clsid) {
  // The class name first, so a half-done removal leaves nothing findable.
  for (const std::string& name : {ClassKey(class_name), ClsidKey(clsid, "InprocServer32"),
                                  ClsidKey(clsid, "ProgID"), ClsidKey(clsid, "ThreadingModel")}) {
    // Stops at the first failure; as the class name goes first, entries left under the identifier
    // can no longer be reached by that name.
    if (!settings::RemoveValue(name)) Unwritable("unregister");
  }
}

std::optional<ClassEntry> FindClass(const std::string& class_name) {
  ClassEntry e;
  e.class_name = class_name;
  e.clsid = settings::ReadValue(ClassKey(class_name), "");
  if (e.clsid.empty()) return std::nullopt;
  e.library_path = settings::ReadValue(ClsidKey(e.clsid, "InprocServer32"), "");
  e.threading_model = settings::ReadValue(ClsidKey(e.clsid, "ThreadingModel"), "");
  // If Lib.A and then Lib.B are registered with the same identifier, ProgID holds Lib.B and a
  // search for Lib.A finds nothing. The comparison is exact, including letter case. A missing
  // threading model does not hide the class.
  if (e.library_path.empty() || settings::ReadValue(ClsidKey(e.clsid, "ProgID"), "") != class_name)
    return std::nullopt;
  return e;
}

std::string LibraryPathOf(const void* address) {
  Dl_info info{};
  // Gives an empty string when the address belongs to no loaded file.
  if (dladdr(address, &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  auto path = std::filesystem::canonical(info.dli_fname, ec);
  // When the path cannot be resolved, the name reported by the loader is returned as it stands.
  return ec ? std::string(info.dli_fname) : path.string();
}

}  // namespace dbshift::component
