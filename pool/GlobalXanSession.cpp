// libGlobalXanSession.so: the pool (XXanSession.h) behind the component
// entry points and the objects of GlobalXanSession.h.
#include "pool/GlobalXanSession.h"

#include <strings.h>

#include <limits>

#include "platform/component/Object.h"
#include "platform/component/Registration.h"
#include "pool/XXanSession.h"

namespace dbshift::pool {
namespace {

using component::Empty;
using component::ExpectArgs;
using component::IntArg;
using component::MemberIs;
using component::TextArg;
using component::TextResult;

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

class DatabaseObject : public component::Object {
 public:
  explicit DatabaseObject(std::shared_ptr<xo::ServerDatabase> db) : db_(std::move(db)) {}

 protected:
  xc_value Invoke(std::string_view member, std::span<const xc_value> args) override {
    if (MemberIs(member, "ExecuteSQL")) {
      ExpectArgs(args, 1, "Database.ExecuteSQL");
      db_->ExecuteSQL(TextArg(args, 0, "Database.ExecuteSQL"));
      return Empty();
    }
    if (MemberIs(member, "LastServerErrText")) {
      ExpectArgs(args, 0, "Database.LastServerErrText");
      return TextResult(db_->LastServerErrText());
    }
    if (MemberIs(member, "LastServerErrReset")) {
      ExpectArgs(args, 0, "Database.LastServerErrReset");
      db_->LastServerErrReset();
      return Empty();
    }
    component::NoSuchMember("Database", member);
  }

 private:
  std::shared_ptr<xo::ServerDatabase> db_;
};

class PoolObject : public component::Object {
 protected:
  xc_value Invoke(std::string_view member, std::span<const xc_value> args) override {
    if (MemberIs(member, "OpenDatabases")) {
      ExpectArgs(args, 3, "XXanSession.OpenDatabases");
      std::string name = TextArg(args, 0, "XXanSession.OpenDatabases");
      std::string connect = TextArg(args, 1, "XXanSession.OpenDatabases");
      auto options = static_cast<uint8_t>(IntArg(args, 2, "XXanSession.OpenDatabases", 0, 255));
      pool_.OpenDatabases(name, connect, options);
      return Empty();
    }
    if (MemberIs(member, "GetDatabase")) {
      ExpectArgs(args, 1, "XXanSession.GetDatabase");
      auto db = pool_.GetDatabase(static_cast<int32_t>(IntArg(args, 0, "XXanSession.GetDatabase", kInt32Min, kInt32Max)));
      return component::ObjectResult(db ? new DatabaseObject(std::move(db)) : nullptr);
    }
    if (MemberIs(member, "ReleaseDatabase")) {
      ExpectArgs(args, 1, "XXanSession.ReleaseDatabase");
      pool_.ReleaseDatabase(static_cast<int32_t>(IntArg(args, 0, "XXanSession.ReleaseDatabase", kInt32Min, kInt32Max)));
      return Empty();
    }
    if (MemberIs(member, "XIPVersionNumber")) {
      ExpectArgs(args, 0, "XXanSession.XIPVersionNumber");
      return TextResult(pool_.XIPVersionNumber());
    }
    component::NoSuchMember("XXanSession", member);
  }

 private:
  XXanSession pool_;
};

component::Factory& TheFactory() {
  static component::Factory factory([] { return new PoolObject; });
  return factory;
}

template <typename F>
int32_t Status(F&& f) {
  try {
    f();
    return XC_OK;
  } catch (...) {
    return ClassifyCurrentException().Number;
  }
}

}  // namespace
}  // namespace dbshift::pool

using namespace dbshift;

XC_EXPORT int32_t DllRegisterServer(void) {
  return pool::Status([] {
    component::RegisterClass({GLOBALXANSESSION_CLASS_NAME, GLOBALXANSESSION_CLSID,
                              component::LibraryPathOf(reinterpret_cast<const void*>(&DllRegisterServer)),
                              "Both"});
  });
}

XC_EXPORT int32_t DllUnregisterServer(void) {
  return pool::Status([] { component::UnregisterClass(GLOBALXANSESSION_CLASS_NAME, GLOBALXANSESSION_CLSID); });
}

XC_EXPORT int32_t DllGetClassObject(const char* clsid, xc_factory** factory) {
  if (!factory) return XC_E_INVALID_CALL;
  *factory = nullptr;
  if (!clsid || strcasecmp(clsid, GLOBALXANSESSION_CLSID) != 0) return XC_E_CLASS_NOT_AVAILABLE;
  *factory = &pool::TheFactory();
  return XC_OK;
}

XC_EXPORT int32_t DllCanUnloadNow(void) { return component::LiveObjects() == 0 ? XC_OK : XC_FALSE; }
