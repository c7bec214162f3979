/*
 * Gives C++ callers a typed way into a component library: names are looked up in the registration
 * entries, the library is opened with dlopen, and objects are reached through their C tables.
 * LoadClass leads to a Library, whose Create asks the class's factory for an object and wraps it
 * in a Ref. Call then runs members on it, copying what comes back into a Result. Error numbers
 * from create and invoke pass through Raise and leave as Error.
 */
#include "platform/component/Client.h"

#include <dlfcn.h>

#include "platform/errors/Error.h"

namespace dbshift::component {
namespace {

[[noreturn]] void Raise(int32_t number, const xc_error& e, std::string_view fallbackSource) {
  std::string source = e.source[0] ? e.source : std::string(fallbackSource);
  throw Error(number, source, e.description[0] ? e.description : "Error " + std::to_string(number));
}

template <typename Fn>
Fn Entry(void* handle, const char* name, const std::string& path) {
  void* f = dlsym(handle, name);
  if (!f)
    throw Error(kFaultFunctionNotFound, "Component.Load",
                "The component " + path + " has no entry point " + name + "; it is not a component library");
  return reinterpret_cast<Fn>(f);
}

}  // namespace

Ref& Ref::operator=(Ref&& o) noexcept {
  if (this != &o) {
    // Without the self check above, a self-move would release the object and then lose the pointer
    // to it.
    if (p_) p_->vtbl->release(p_);
    p_ = o.p_;
    o.p_ = nullptr;
  }
  return *this;
}

Ref::~Ref() {
  if (p_) p_->vtbl->release(p_);
}

Result Call(xc_object* object, std::string_view member, std::initializer_list<xc_value> args) {
  if (!object) throw Error(kFaultInvalidCall, std::string(member), "Object variable not set: " + std::string(member));
  // A string_view need not end in NUL, but invoke expects a C string, hence the copy.
  std::string name(member);
  xc_value out{};
  xc_error err{};
  int32_t rc = object->vtbl->invoke(object, name.c_str(), args.begin(), static_cast<int32_t>(args.size()), &out, &err);
  if (rc != XC_OK) Raise(rc, err, member);
  Result r;
  r.kind = out.kind;
  r.integer = out.integer;
  if (out.kind == XC_TEXT && out.text) r.text = out.text;
  if (out.kind == XC_OBJECT) {
    r.object = Ref(out.object);  // takes over the reference
    // Leaves xc_value_clear nothing to release; otherwise the reference now held by the Ref would
    // be dropped twice. A text was copied above, so clearing may free it.
    out.object = nullptr;
  }
  xc_value_clear(&out);
  return r;
}

Library::Library(const std::string& path) : path_(path) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL keeps
  // the entry points, which have the same names in each component, out of the lookups of other
  // libraries.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    throw Error(kFaultLibraryLoad, "Component.Load",
                "Cannot load the component " + path + ": " + (why ? why : "unknown reason"));
  }
  try {
    register_ = Entry<xc_DllRegisterServer_fn>(handle_, "DllRegisterServer", path);
    unregister_ = Entry<xc_DllUnregisterServer_fn>(handle_, "DllUnregisterServer", path);
    get_class_ = Entry<xc_DllGetClassObject_fn>(handle_, "DllGetClassObject", path);
    can_unload_ = Entry<xc_DllCanUnloadNow_fn>(handle_, "DllCanUnloadNow", path);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the handle is closed here.
    dlclose(handle_);
    throw;
  }
}

Library::~Library() { dlclose(handle_); }

xc_factory* Library::ClassObject(const std::string& clsid) const {
  xc_factory* f = nullptr;
  int32_t rc = get_class_(clsid.c_str(), &f);
  // Success without a factory counts as failure too and is reported as XC_E_CLASS_NOT_AVAILABLE.
  if (rc != XC_OK || !f)
    throw Error(rc != XC_OK ? rc : XC_E_CLASS_NOT_AVAILABLE, "Component.Load",
                "The component " + path_ + " has no class " + clsid);
  return f;
}

Ref Library::Create(const std::string& clsid) const {
  xc_factory* f = ClassObject(clsid);
  xc_object* o = nullptr;
  xc_error err{};
  int32_t rc = f->vtbl->create(f, &o, &err);
  if (rc != XC_OK) Raise(rc, err, "Component.Create");
  // The new object already carries one reference; Ref adopts it without add_ref.
  return Ref(o);
}

LoadedClass LoadClass(const std::string& class_name) {
  auto entry = FindClass(class_name);
  if (!entry)
    throw Error(XC_E_CLASS_NOT_AVAILABLE, "Component.Load",
                "The component " + class_name + " is not registered on this machine");
  LoadedClass c{*entry, std::make_unique<Library>(entry->library_path)};
  return c;
}

}  // namespace dbshift::component
