// The implementer's side of Component.h: a C++ object behind the C object
// table, the factory, argument checks, and the count of live objects that
// DllCanUnloadNow reports.
//
// - A subclass answers Invoke; whatever it raises reaches the caller as an
//   error number, source and text (ErrorInfo), never as an exception.
// - Reference counting is atomic; the object is deleted with its last
//   reference, on the thread that releases it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/component/Component.h"
#include "platform/errors/Error.h"

#define XC_EXPORT extern "C" __attribute__((visibility("default")))

namespace dbshift::component {

// Objects of this library alive now.
int64_t LiveObjects();

class Object : public xc_object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

 protected:
  // Runs `member` (compare with MemberIs) and gives its result; raises
  // Error on failure, XC_E_NO_MEMBER for a name it does not have.
  virtual xc_value Invoke(std::string_view member, std::span<const xc_value> args) = 0;

 private:
  static uint32_t AddRef(xc_object* self);
  static uint32_t Release(xc_object* self);
  static int32_t InvokeC(xc_object* self, const char* member, const xc_value* args, int32_t argc,
                         xc_value* result, xc_error* error);
  uint32_t Count(int delta);
  static const xc_object_vtbl kVtbl;
  std::atomic<uint32_t> refs_{1};
};

// A factory whose create runs `make` (which raises on failure).
class Factory : public xc_factory {
 public:
  using Make = std::function<Object*()>;
  explicit Factory(Make make);

 private:
  static int32_t Create(xc_factory* self, xc_object** out, xc_error* error);
  static const xc_factory_vtbl kVtbl;
  Make make_;
};

// Member names ignore letter case.
bool MemberIs(std::string_view member, std::string_view name);
[[noreturn]] void NoSuchMember(std::string_view object, std::string_view member);

// Argument checks: raise XC_E_ARGUMENT_COUNT, XC_E_TYPE_MISMATCH or
// XC_E_OVERFLOW naming the member.
void ExpectArgs(std::span<const xc_value> args, size_t count, std::string_view member);
std::string TextArg(std::span<const xc_value> args, size_t i, std::string_view member);
int64_t IntArg(std::span<const xc_value> args, size_t i, std::string_view member, int64_t min, int64_t max);

// Results.
xc_value Empty();
xc_value TextResult(std::string_view text);  // raises out of memory
xc_value ObjectResult(Object* object);        // hands over the object's reference; may be null

// Copies `info` into `error` (when not null), cutting texts to fit.
void FillError(const ErrorInfo& info, xc_error* error);

}  // namespace dbshift::component
