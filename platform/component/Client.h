// The caller's side of Component.h, for C++ programs: load a component
// library, reach its four entry points, create objects and call them with
// failures raised as Error.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/component/Component.h"
#include "platform/component/Registration.h"

namespace dbshift::component {

// One reference to an object; released when it goes.
class Ref {
 public:
  Ref() = default;
  explicit Ref(xc_object* adopted) : p_(adopted) {}
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept;
  ~Ref();
  xc_object* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  xc_object* p_ = nullptr;
};

// What a member gave back.
struct Result {
  int32_t kind = XC_EMPTY;
  int64_t integer = 0;
  std::string text;
  Ref object;
};

// Calls `member` of `object`; raises the member's error as Error.
Result Call(xc_object* object, std::string_view member, std::initializer_list<xc_value> args = {});

// A loaded component library (dlopen); unloaded when it goes, so every
// object of it must be released first.
class Library {
 public:
  // Raises kFaultLibraryLoad when it cannot be loaded and
  // kFaultFunctionNotFound when an entry point is missing.
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The entry points as exported: 0 or an error number.
  int32_t RegisterServer() const { return register_(); }
  int32_t UnregisterServer() const { return unregister_(); }
  bool CanUnloadNow() const { return can_unload_() == XC_OK; }
  // The factory of the class; raises XC_E_CLASS_NOT_AVAILABLE.
  xc_factory* ClassObject(const std::string& clsid) const;
  // A new object; raises what creating it raised.
  Ref Create(const std::string& clsid) const;

 private:
  std::string path_;
  void* handle_ = nullptr;
  xc_DllRegisterServer_fn register_ = nullptr;
  xc_DllUnregisterServer_fn unregister_ = nullptr;
  xc_DllGetClassObject_fn get_class_ = nullptr;
  xc_DllCanUnloadNow_fn can_unload_ = nullptr;
};

// The class registered under `class_name` (FindClass) and its loaded
// library; raises XC_E_CLASS_NOT_AVAILABLE when it is not registered.
struct LoadedClass {
  ClassEntry entry;
  std::unique_ptr<Library> library;
  Ref Create() const { return library->Create(entry.clsid); }
};
LoadedClass LoadClass(const std::string& class_name);

}  // namespace dbshift::component
