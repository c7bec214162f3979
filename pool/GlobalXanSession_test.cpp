// The component's entry points and objects, called through the C table on
// the stand-in server (the library's code linked into this test, so the
// stand-in registered here is the one it finds).
#include "pool/GlobalXanSession.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/component/Client.h"
#include "platform/component/Registration.h"
#include "pool/tests/TestServer.h"

extern "C" {
// C linkage keeps these names unmangled, so the declarations bind to plain symbols, the form in
// which c_pool_run looks up two of them with dlsym.
int32_t DllRegisterServer(void);
int32_t DllUnregisterServer(void);
int32_t DllGetClassObject(const char* clsid, xc_factory** factory);
int32_t DllCanUnloadNow(void);
}

namespace dbshift::pool {
namespace {

using component::Call;
using component::Ref;
using dbshift::testing::TestServer;

// Gives the number of the Error that Call throws, or 0 when the member returns normally. Another
// kind of exception is not caught and fails the test.
int32_t RaisedBy(xc_object* o, const char* member, std::initializer_list<xc_value> args) {
  try {
    Call(o, member, args);
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

// Goes the way an outside caller goes: class id to factory, factory to object. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value. The Ref takes over the
// reference made by create; the last DllCanUnloadNow check of the table test depends on that.
Ref Create() {
  xc_factory* f = nullptr;
  EXPECT_EQ(DllGetClassObject(GLOBALXANSESSION_CLSID, &f), XC_OK);
  xc_object* o = nullptr;
  xc_error err{};
  EXPECT_EQ(f->vtbl->create(f, &o, &err), XC_OK) << err.description;
  return Ref(o);
}

TEST(GlobalXanSessionEntry, HandsOutTheFactoryOfItsOneClass) {
  // Starts as a non-null junk pointer, so the null found after the refusal proves that the call
  // itself cleared it.
  xc_factory* f = reinterpret_cast<xc_factory*>(0x1);
  EXPECT_EQ(DllGetClassObject("{00000000-0000-0000-0000-000000000000}", &f), XC_E_CLASS_NOT_AVAILABLE);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(DllGetClassObject(nullptr, &f), XC_E_CLASS_NOT_AVAILABLE);
  EXPECT_EQ(DllGetClassObject(GLOBALXANSESSION_CLSID, nullptr), XC_E_INVALID_CALL);
  // The id is spelled out here, in lower case, so a changed constant in the header would be
  // noticed.
  EXPECT_EQ(DllGetClassObject("{2edfe7be-8466-4109-b080-ffaa183be697}", &f), XC_OK);
  EXPECT_NE(f, nullptr);
}

TEST(GlobalXanSessionEntry, NoObjectWhenTheServerObjectsCannotBeCreated) {
  // An empty factory makes the session look as if it were not installed. The registration is
  // shared by the whole process, so the previous one is kept and put back at the end for the tests
  // that follow.
  auto previous = xo::RegisterServerObject(xo::kSessionProgId, {});
  xc_factory* f = nullptr;
  ASSERT_EQ(DllGetClassObject(GLOBALXANSESSION_CLSID, &f), XC_OK);
  xc_object* o = nullptr;
  xc_error err{};
  // Getting the factory above still succeeds; the missing server objects show only when an object
  // is created. The failed attempt must leave nothing counted as alive, which the unload check
  // confirms.
  EXPECT_EQ(f->vtbl->create(f, &o, &err), XC_E_CLASS_NOT_AVAILABLE);
  EXPECT_EQ(o, nullptr);
  EXPECT_NE(std::string(err.description).find("XandorInProcServer.XXanSession"), std::string::npos);
  EXPECT_EQ(DllCanUnloadNow(), XC_OK);
  xo::RegisterServerObject(xo::kSessionProgId, std::move(previous));
}

TEST(GlobalXanSessionEntry, RegistersWhereItLivesAndUnregisters) {
  char tmpl[] = "/tmp/pool_test_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // Sends the settings into the temporary folder, so registering does not touch those of the user
  // running the test.
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  ASSERT_EQ(DllRegisterServer(), XC_OK);
  auto entry = component::FindClass(GLOBALXANSESSION_CLASS_NAME);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->clsid, GLOBALXANSESSION_CLSID);
  // The library is linked into the test program, so the place it finds itself in is the
  // executable.
  EXPECT_EQ(entry->library_path, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(DllUnregisterServer(), XC_OK);
  EXPECT_FALSE(component::FindClass(GLOBALXANSESSION_CLASS_NAME));
  // A settings folder that cannot be written: an error number, nothing registered.
  std::filesystem::create_directories(dir + "/XANDOR/DBSHFT80.ini.tmp");
  // A folder now sits on the name DBSHFT80.ini.tmp, so a file of that name cannot be written, not
  // even by root, whom permission bits would not stop.
  EXPECT_EQ(DllRegisterServer(), kFaultPathAccess);
  EXPECT_FALSE(component::FindClass(GLOBALXANSESSION_CLASS_NAME));
  std::filesystem::remove_all(dir);
  unsetenv("XDG_CONFIG_HOME");
}

TEST(GlobalXanSessionObject, MembersThroughTheTable) {
  TestServer server;
  // Nothing may be alive from earlier tests, or the later unload checks would prove nothing.
  ASSERT_EQ(DllCanUnloadNow(), XC_OK);
  Ref pool = Create();
  EXPECT_EQ(DllCanUnloadNow(), XC_FALSE);

  // Before OpenDatabases: a null database object, the slot marked.
  component::Result none = Call(pool.get(), "GetDatabase", {xc_int(4)});
  EXPECT_EQ(none.kind, XC_OBJECT);
  EXPECT_FALSE(none.object);
  // Passes only because the null result still marked a slot for holder 4; otherwise Call would
  // throw the not-held error.
  Call(pool.get(), "ReleaseDatabase", {xc_int(4)});

  // The lower-case name shows that members are found regardless of case. 255 is the largest value
  // the options byte takes.
  Call(pool.get(), "opendatabases", {xc_text("pooldb"), xc_text("scott/tiger"), xc_int(255)});
  EXPECT_EQ(server.state->logons, 20);
  EXPECT_EQ(server.state->last_options, 255);
  EXPECT_EQ(Call(pool.get(), "XIPVersionNumber").text, "test 1.0");

  {
    component::Result db = Call(pool.get(), "GetDatabase", {xc_int(7)});
    ASSERT_TRUE(db.object);
    Call(db.object.get(), "ExecuteSQL", {xc_text("SELECT 7")});
    // Holder 7 gets the first free slot, so the statement runs on the database of logon 1.
    EXPECT_EQ(server.state->log.back(), "sql 1: SELECT 7");
    Call(pool.get(), "ReleaseDatabase", {xc_int(7)});
    Call(db.object.get(), "ExecuteSQL", {xc_text("SELECT 8")});  // still usable
    EXPECT_EQ(server.state->log.back(), "sql 1: SELECT 8");
    EXPECT_EQ(Call(db.object.get(), "LastServerErrText").text, "");
    EXPECT_EQ(RaisedBy(db.object.get(), "ExecuteSQL", {xc_int(1)}), XC_E_TYPE_MISMATCH);
    EXPECT_EQ(RaisedBy(db.object.get(), "Close", {}), XC_E_NO_MEMBER);
    pool = Ref();  // the pool object goes; the borrowed database keeps the library busy
    EXPECT_EQ(DllCanUnloadNow(), XC_FALSE);
    pool = Create();
  }

  struct Case {
    const char* member;
    std::vector<xc_value> args;
    int32_t number;
  };
  // Holders must fit 16 bits, so GetDatabase refuses 40000 as overflow, while ReleaseDatabase
  // merely finds nobody with that number. The options value 256 is one more than a byte holds.
  const Case cases[] = {
      {"GetDatabase", {xc_int(40000)}, XC_E_OVERFLOW},
      {"GetDatabase", {xc_int(int64_t{1} << 40)}, XC_E_OVERFLOW},
      {"GetDatabase", {xc_text("1")}, XC_E_TYPE_MISMATCH},
      {"GetDatabase", {}, XC_E_ARGUMENT_COUNT},
      {"ReleaseDatabase", {xc_int(40000)}, GLOBALXANSESSION_E_NOT_HELD},
      {"ReleaseDatabase", {xc_int(3)}, GLOBALXANSESSION_E_NOT_HELD},
      {"OpenDatabases", {xc_text("pooldb"), xc_text("scott/tiger"), xc_int(256)}, XC_E_OVERFLOW},
      {"OpenDatabases", {xc_text("pooldb"), xc_int(0), xc_int(0)}, XC_E_TYPE_MISMATCH},
      {"XIPVersionNumber", {xc_int(1)}, XC_E_ARGUMENT_COUNT},
      {"Databases", {}, XC_E_NO_MEMBER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    xc_value out{};
    xc_error err{};
    // Calls the table directly, because there a failure comes back as a return value with a filled
    // xc_error and not as an exception.
    EXPECT_EQ(pool.get()->vtbl->invoke(pool.get(), c.member, c.args.data(), static_cast<int32_t>(c.args.size()),
                                       &out, &err),
              c.number);
    EXPECT_NE(err.description[0], '\0');
  }
  EXPECT_EQ(server.state->logons, 20);  // the refused OpenDatabases logged on nowhere

  Call(pool.get(), "OpenDatabases", {xc_text("pooldb"), xc_text("scott/tiger"), xc_int(0)});
  // The returned objects are dropped at once, yet the slots stay taken: a slot is freed by
  // ReleaseDatabase or by opening again, not by letting go of the object.
  for (int holder = 1; holder <= GLOBALXANSESSION_POOL_SIZE; ++holder) Call(pool.get(), "GetDatabase", {xc_int(holder)});
  xc_error err{};
  xc_value out{};
  xc_value arg = xc_int(99);
  EXPECT_EQ(pool.get()->vtbl->invoke(pool.get(), "GetDatabase", &arg, 1, &out, &err),
            GLOBALXANSESSION_E_POOL_EXHAUSTED);
  EXPECT_STREQ(err.source, "XXanSession.GetDatabase");
  pool = Ref();
  EXPECT_EQ(DllCanUnloadNow(), XC_OK);
}

}  // namespace
}  // namespace dbshift::pool
