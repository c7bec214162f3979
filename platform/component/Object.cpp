/*
 * Puts C++ objects and factories behind the C tables. A call enters through a static table
 * function, is cast back to its C++ class and runs inside Guarded, which turns exceptions into an
 * error number and a filled xc_error. Object counts its own references and deletes itself with the
 * last one, while a process-wide counter follows construction and destruction. The remaining
 * helpers check arguments and build results in the form xc_value_clear expects to free.
 */
#include "platform/component/Object.h"

#include <cctype>
#include <cstring>
#include <new>

namespace dbshift::component {
namespace {

std::atomic<int64_t> g_live{0};

// The size must be at least 1, for the NUL. With size 3, "aé" (3 bytes) starts at n = 2; byte 2
// continues the é, so n drops to 1 and "a" is kept. A text that fits skips the loop.
void CopyCut(char* to, size_t size, const std::string& from) {
  size_t n = std::min(from.size(), size - 1);
  // Cut on a character boundary: never leave half a UTF-8 sequence.
  while (n > 0 && n < from.size() && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80) --n;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// No exception may cross into a C caller, so everything is caught here. The error is cleared
// first, so after a success it holds number 0 and empty texts.
template <typename F>
int32_t Guarded(xc_error* error, F&& f) {
  if (error) {
    error->number = XC_OK;
    error->source[0] = error->description[0] = '\0';
  }
  try {
    f();
    return XC_OK;
  } catch (...) {
    ErrorInfo info = ClassifyCurrentException();
    // An exception carrying number 0 would look like success to the caller.
    if (info.Number == XC_OK) info.Number = kFaultInternal;
    FillError(info, error);
    return info.Number;
  }
}

std::string Argument(size_t i, std::string_view member) {
  return "argument " + std::to_string(i + 1) + " of " + std::string(member);
}

}  // namespace

int64_t LiveObjects() { return g_live.load(); }

const xc_object_vtbl Object::kVtbl = {&Object::AddRef, &Object::Release, &Object::InvokeC};

// If a subclass constructor throws, this base is still destroyed, so the live count stays right.
Object::Object() : xc_object{&kVtbl} { g_live.fetch_add(1); }
Object::~Object() { g_live.fetch_sub(1); }

uint32_t Object::AddRef(xc_object* self) { return static_cast<Object*>(self)->Count(+1); }

uint32_t Object::Release(xc_object* self) {
  auto* o = static_cast<Object*>(self);
  uint32_t left = o->Count(-1);
  // Just the call that takes the count to zero sees 0 here, so the object is deleted once.
  if (left == 0) delete o;
  return left;
}

// Gives the count after the change. Adding can be relaxed because the caller already holds a
// reference; dropping uses acquire-release so that the deleting thread sees what other threads
// wrote before their release.
uint32_t Object::Count(int delta) {
  return delta > 0 ? refs_.fetch_add(1, std::memory_order_relaxed) + 1
                   : refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

int32_t Object::InvokeC(xc_object* self, const char* member, const xc_value* args, int32_t argc,
                        xc_value* result, xc_error* error) {
  // Overwrites without freeing, so a caller that reuses a value must clear it first.
  if (result) *result = Empty();
  return Guarded(error, [&] {
    // A negative count must be refused before the cast to size_t would turn it into a huge length.
    if (!self || !member || !result || argc < 0 || (argc > 0 && !args))
      throw Error(kFaultInvalidCall, "Component.Invoke", "Invalid call: a required argument is missing");
    *result = static_cast<Object*>(self)->Invoke(member, std::span(args, static_cast<size_t>(argc)));
  });
}

const xc_factory_vtbl Factory::kVtbl = {&Factory::Create};

Factory::Factory(Make make) : xc_factory{&kVtbl}, make_(std::move(make)) {}

int32_t Factory::Create(xc_factory* self, xc_object** out, xc_error* error) {
  if (out) *out = nullptr;
  return Guarded(error, [&] {
    if (!self || !out) throw Error(kFaultInvalidCall, "Component.Create", "Invalid call: no place for the object");
    *out = static_cast<Factory*>(self)->make_();
  });
}

// Equal lengths are required first, which keeps both indexes in range. The casts matter because
// tolower is undefined for negative char values.
bool MemberIs(std::string_view member, std::string_view name) {
  if (member.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(member[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

void NoSuchMember(std::string_view object, std::string_view member) {
  throw Error(XC_E_NO_MEMBER, std::string(object),
              "Object doesn't support this property or method: " + std::string(member));
}

void ExpectArgs(std::span<const xc_value> args, size_t count, std::string_view member) {
  if (args.size() != count)
    throw Error(XC_E_ARGUMENT_COUNT, std::string(member),
                std::string(member) + " takes " + std::to_string(count) + " argument(s), not " +
                    std::to_string(args.size()));
}

// Does not check i against the argument count; call ExpectArgs first.
std::string TextArg(std::span<const xc_value> args, size_t i, std::string_view member) {
  if (args[i].kind != XC_TEXT || !args[i].text)
    throw Error(XC_E_TYPE_MISMATCH, std::string(member), "Type mismatch: " + Argument(i, member) + " must be text");
  return args[i].text;
}

int64_t IntArg(std::span<const xc_value> args, size_t i, std::string_view member, int64_t min, int64_t max) {
  if (args[i].kind != XC_INT)
    throw Error(XC_E_TYPE_MISMATCH, std::string(member),
                "Type mismatch: " + Argument(i, member) + " must be a number");
  int64_t v = args[i].integer;
  // Both limits are allowed values: with a maximum of 32767, 32767 passes and 32768 raises.
  if (v < min || v > max)
    throw Error(XC_E_OVERFLOW, std::string(member),
                "Overflow: " + Argument(i, member) + " is " + std::to_string(v) + ", outside " +
                    std::to_string(min) + " to " + std::to_string(max));
  return v;
}

xc_value Empty() {
  xc_value v;
  std::memset(&v, 0, sizeof v);
  return v;
}

xc_value TextResult(std::string_view text) {
  // Uses malloc because xc_value_clear releases texts with free. An empty text still gets one byte
  // for its NUL, so the pointer is not null.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  xc_value v = Empty();
  v.kind = XC_TEXT;
  v.text = copy;
  return v;
}

xc_value ObjectResult(Object* object) {
  xc_value v = Empty();
  v.kind = XC_OBJECT;
  v.object = object;
  return v;
}

void FillError(const ErrorInfo& info, xc_error* error) {
  if (!error) return;
  error->number = info.Number;
  CopyCut(error->source, sizeof error->source, info.Source);
  CopyCut(error->description, sizeof error->description, info.Description);
}

}  // namespace dbshift::component
