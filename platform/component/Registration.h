// Where in-process components are registered: their entries live in the
// settings store, as they would in a registry, under names beginning
// "Classes\":
//   Classes\<class name>\CLSID                = <class identifier>
//   Classes\CLSID\<class identifier>\InprocServer32 = <library path>
//   Classes\CLSID\<class identifier>\ProgID        = <class name>
//   Classes\CLSID\<class identifier>\ThreadingModel = <threading model>
// A program that knows only the class name finds the library and the class
// identifier here (FindClass) and loads it (Client.h).
#pragma once

#include <optional>
#include <string>

namespace dbshift::component {

struct ClassEntry {
  std::string class_name;      // e.g. "Library.Class"
  std::string clsid;           // e.g. "{8D0F...}"
  std::string library_path;    // absolute path of the shared library
  std::string threading_model; // "Both", "Free", ...
};

// Writes the entries of `entry`. Raises kFaultInvalidCall when a field
// cannot be stored as it is (empty, a line break, "=", "[", "]", a path that
// is not absolute or longer than a stored value may be) and
// kFaultPathAccess when the settings file cannot be written; nothing is left
// half-written then.
void RegisterClass(const ClassEntry& entry);

// Removes the entries of the class, those that exist; raises
// kFaultPathAccess when the settings file cannot be rewritten.
void UnregisterClass(const std::string& class_name, const std::string& clsid);

// The registered class of that name; nothing when it or its library entry
// is missing, or when its entries point at another class.
std::optional<ClassEntry> FindClass(const std::string& class_name);

// The path of the shared library (or program) that holds `address`.
std::string LibraryPathOf(const void* address);

}  // namespace dbshift::component
