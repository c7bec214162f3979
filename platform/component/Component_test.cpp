/*
 * Exercises both sides of the component interface in one process, plus the registration entries. A
 * small Counter object is driven through Call, through its raw table and from C, checking results,
 * error numbers, cut texts and reference counts. The Registration tests point the settings at a
 * temporary folder, then store, find, damage and remove a class's entries. No real component
 * library is loaded: the loading tests cover the failures only.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/component/Client.h"
#include "platform/component/Object.h"
#include "platform/component/Registration.h"
#include "platform/settings/Settings.h"

extern "C" int32_t c_call_with_number(xc_object* o, const char* member, int64_t n, int64_t* out, xc_error* err);

namespace fs = std::filesystem;

namespace dbshift::component {
namespace {

// A counter: Add(n) adds n (a 16-bit number) and gives the sum, Name gives
// its name, Child gives a new counter, Fail raises 1234.
class Counter : public Object {
 protected:
  // Exceptions thrown here are turned into error numbers by InvokeC, so callers of the table see a
  // return code and a filled xc_error.
  xc_value Invoke(std::string_view member, std::span<const xc_value> args) override {
    if (MemberIs(member, "Add")) {
      ExpectArgs(args, 1, "Counter.Add");
      // IntArg raises before the addition takes place, so a refused number leaves the sum as it
      // was.
      sum_ += IntArg(args, 0, "Counter.Add", -32768, 32767);
      xc_value v = Empty();
      v.kind = XC_INT;
      v.integer = sum_;
      return v;
    }
    if (MemberIs(member, "Name")) return TextResult("counter \xC3\xA9");
    // The new counter starts with one reference, which passes to the caller with the result.
    if (MemberIs(member, "Child")) return ObjectResult(new Counter);
    if (MemberIs(member, "Rename")) {
      ExpectArgs(args, 1, "Counter.Rename");
      TextArg(args, 0, "Counter.Rename");
      return Empty();
    }
    // 2000 characters are more than the 1024-byte description holds, which forces the cut.
    if (MemberIs(member, "Fail")) throw Error(1234, "Counter.Fail", std::string(2000, 'x'));
    NoSuchMember("Counter", member);
  }

 private:
  int64_t sum_ = 0;
};

TEST(ComponentObject, MembersResultsAndTheirErrors) {
  // The factory lives on the stack here and is not reference counted; just the objects it makes
  // are.
  Factory factory([] { return new Counter; });
  xc_object* raw = nullptr;
  xc_error err{};
  ASSERT_EQ(factory.vtbl->create(&factory, &raw, &err), XC_OK);
  Ref counter(raw);

  // The two spellings reach the same member: 0 + 5 gives 5, then 5 - 2 gives 3.
  EXPECT_EQ(Call(counter.get(), "add", {xc_int(5)}).integer, 5);
  EXPECT_EQ(Call(counter.get(), "ADD", {xc_int(-2)}).integer, 3);
  Result name = Call(counter.get(), "Name");
  EXPECT_EQ(name.kind, XC_TEXT);
  EXPECT_EQ(name.text, "counter \xC3\xA9");

  struct Case {
    const char* member;
    std::vector<xc_value> args;
    int32_t number;
  };
  // 32768 and -32769 lie one step outside the 16-bit range. The empty list must fail on the count,
  // before argument 0 is read.
  const Case cases[] = {
      {"Add", {}, XC_E_ARGUMENT_COUNT},
      {"Add", {xc_int(1), xc_int(2)}, XC_E_ARGUMENT_COUNT},
      {"Add", {xc_text("1")}, XC_E_TYPE_MISMATCH},
      {"Add", {xc_int(32768)}, XC_E_OVERFLOW},
      {"Add", {xc_int(-32769)}, XC_E_OVERFLOW},
      {"Rename", {xc_int(1)}, XC_E_TYPE_MISMATCH},
      {"Rename", {xc_text(nullptr)}, XC_E_TYPE_MISMATCH},
      {"Subtract", {}, XC_E_NO_MEMBER},
      {"Fail", {}, 1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // Starts as a number, so finding XC_EMPTY afterwards proves that the failed call overwrote it.
    xc_value out = xc_int(99);
    xc_error e{};
    // Goes through the table directly, because Call would throw and hide both the return code and
    // the output value.
    EXPECT_EQ(counter.get()->vtbl->invoke(counter.get(), c.member, c.args.data(),
                                          static_cast<int32_t>(c.args.size()), &out, &e),
              c.number);
    EXPECT_EQ(e.number, c.number);
    EXPECT_NE(e.description[0], '\0');
    EXPECT_EQ(out.kind, XC_EMPTY);
  }
  // A failed call changes nothing: the sum is still 3.
  EXPECT_EQ(Call(counter.get(), "Add", {xc_int(0)}).integer, 3);

  // A long text is cut to the buffer; the source comes through.
  xc_value out{};
  xc_error e{};
  // A null argument array is accepted as long as the count is 0.
  counter.get()->vtbl->invoke(counter.get(), "Fail", nullptr, 0, &out, &e);
  EXPECT_STREQ(e.source, "Counter.Fail");
  // 1023 characters remain, the last byte of the buffer being the terminating NUL.
  EXPECT_EQ(std::string(e.description), std::string(sizeof e.description - 1, 'x'));
  // NULLs where something is needed are refused, not followed.
  EXPECT_EQ(counter.get()->vtbl->invoke(counter.get(), nullptr, nullptr, 0, &out, &e), XC_E_INVALID_CALL);
  // Claims one argument but passes no array.
  EXPECT_EQ(counter.get()->vtbl->invoke(counter.get(), "Add", nullptr, 1, &out, &e), XC_E_INVALID_CALL);
  EXPECT_EQ(counter.get()->vtbl->invoke(counter.get(), "Name", nullptr, 0, nullptr, &e), XC_E_INVALID_CALL);
  EXPECT_EQ(factory.vtbl->create(&factory, nullptr, nullptr), XC_E_INVALID_CALL);

  // The same failure through Call arrives as an exception with its number and source intact.
  try {
    Call(counter.get(), "Fail");
    ADD_FAILURE() << "Fail raised nothing";
  } catch (const Error& err) {
    EXPECT_EQ(err.number(), 1234);
    EXPECT_EQ(err.info().Source, "Counter.Fail");
  }
}

TEST(ComponentObject, ACallerInCUsesTheTable) {
  Ref counter(new Counter);
  int64_t sum = 0;
  xc_error err{};
  EXPECT_EQ(c_call_with_number(counter.get(), "Add", 7, &sum, &err), XC_OK);
  EXPECT_EQ(sum, 7);
  // 1 << 20 is 1048576, which fits the int64_t of the interface but not the range Add accepts. The
  // C helper writes its output only on success, so sum keeps 7.
  EXPECT_EQ(c_call_with_number(counter.get(), "Add", 1 << 20, &sum, &err), XC_E_OVERFLOW);
  EXPECT_EQ(err.number, XC_E_OVERFLOW);
  EXPECT_EQ(sum, 7);
}

TEST(ComponentObject, LiveObjectsCountEveryObjectUntilItsLastRelease) {
  // The count covers the whole process, so the test compares against a starting value instead of
  // zero.
  int64_t before = LiveObjects();
  {
    Ref parent(new Counter);
    Result child = Call(parent.get(), "Child");
    ASSERT_TRUE(child.object);
    EXPECT_EQ(LiveObjects(), before + 2);
    xc_object* p = parent.get();
    // An extra reference changes the object's own count, from 1 to 2 and back, but not the number
    // of live objects.
    EXPECT_EQ(p->vtbl->add_ref(p), 2u);
    EXPECT_EQ(p->vtbl->release(p), 1u);
    EXPECT_EQ(LiveObjects(), before + 2);
  }
  EXPECT_EQ(LiveObjects(), before);

  // Many threads taking and dropping references to one object.
  Ref shared(new Counter);
  std::vector<std::thread> threads;
  // The Ref outside keeps one reference throughout, so no thread can bring the count to zero. A
  // lost update among the 80000 pairs would show in the checks after the join, where one more
  // add_ref must give exactly 2.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([o = shared.get()] {
      for (int i = 0; i < 10000; ++i) {
        o->vtbl->add_ref(o);
        o->vtbl->release(o);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(LiveObjects(), before + 1);
  EXPECT_EQ(shared.get()->vtbl->add_ref(shared.get()), 2u);
  shared.get()->vtbl->release(shared.get());
}

TEST(ComponentObject, AFactoryThatFailsGivesNoObject) {
  // The return type is spelled out because a lambda that only throws would otherwise return void,
  // which does not fit Factory::Make.
  Factory factory([]() -> Object* { throw Error(429, "Maker", "cannot make it"); });
  // A non-null marker that is never followed; it shows that create sets the output to null even
  // when the maker raises.
  xc_object* o = reinterpret_cast<xc_object*>(0x1);
  xc_error e{};
  EXPECT_EQ(factory.vtbl->create(&factory, &o, &e), 429);
  EXPECT_EQ(o, nullptr);
  EXPECT_STREQ(e.description, "cannot make it");
}

TEST(ComponentObject, TextsAreCutOnACharacterBoundary) {
  xc_error e{};
  // 1022 letters and two 2-byte characters make 1026 bytes. A plain cut at 1023 would keep the
  // first byte of é alone, so the text must end after the letters.
  std::string text(sizeof e.description - 2, 'a');
  text += "\xC3\xA9\xC3\xA9";  // the first é straddles the end of the buffer
  FillError({7, text, "src"}, &e);
  EXPECT_EQ(std::string(e.description), std::string(sizeof e.description - 2, 'a'));
}

// Each test gets a fresh fixture, so a test may change entry_ without affecting the others.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/component_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
  ClassEntry entry_{"Lib.Thing", "{00000000-1111-2222-3333-444444444444}", "/opt/lib/libthing.so", "Both"};
};

TEST_F(Registration, RegisterFindAndUnregister) {
  // An unrelated value stored first, to show later that unregistering leaves it alone.
  ASSERT_TRUE(settings::WriteValue("DSDB", "/kept.mdb"));
  EXPECT_FALSE(FindClass("Lib.Thing"));
  RegisterClass(entry_);
  auto found = FindClass("Lib.Thing");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->clsid, entry_.clsid);
  EXPECT_EQ(found->library_path, entry_.library_path);
  EXPECT_EQ(found->threading_model, "Both");
  // Reads the key directly, which pins the stored layout as well as what FindClass makes of it.
  EXPECT_EQ(settings::ReadValue("Classes\\CLSID\\" + entry_.clsid + "\\InprocServer32", ""), entry_.library_path);

  UnregisterClass("Lib.Thing", entry_.clsid);
  EXPECT_FALSE(FindClass("Lib.Thing"));
  std::ifstream in(settings::SettingsFilePath());
  std::string all((std::istreambuf_iterator<char>(in)), {});
  // Looks at the raw file, so leftover section headings would be noticed as well as values.
  EXPECT_EQ(all.find("Classes"), std::string::npos) << all;
  EXPECT_NE(all.find("DSDB=/kept.mdb"), std::string::npos);
  // Unregistering what is not there is no failure.
  UnregisterClass("Lib.Thing", entry_.clsid);
}

TEST_F(Registration, AClassWhoseEntriesPointElsewhereIsNotFound) {
  RegisterClass(entry_);
  // The class name still leads to the identifier, but the identifier now names another class, and
  // both directions must agree.
  ASSERT_TRUE(settings::WriteValue("Classes\\CLSID\\" + entry_.clsid + "\\ProgID", "Lib.Other"));
  EXPECT_FALSE(FindClass("Lib.Thing"));
  ASSERT_TRUE(settings::WriteValue("Classes\\CLSID\\" + entry_.clsid + "\\ProgID", "Lib.Thing"));
  ASSERT_TRUE(settings::RemoveValue("Classes\\CLSID\\" + entry_.clsid + "\\InprocServer32"));
  EXPECT_FALSE(FindClass("Lib.Thing"));
}

TEST_F(Registration, RefusesWhatCannotBeStoredAndLeavesNothingHalfWritten) {
  struct Case {
    ClassEntry entry;
    int32_t number;
  };
  // Each entry breaks one rule: a character that is not allowed in a name, an empty name, a
  // relative path, a line break, or a length of 304 where 255 is the limit.
  const Case cases[] = {
      {{"Lib=Thing", entry_.clsid, entry_.library_path, "Both"}, kFaultInvalidCall},
      {{"", entry_.clsid, entry_.library_path, "Both"}, kFaultInvalidCall},
      {{"Lib.Thing", "{a]b}", entry_.library_path, "Both"}, kFaultInvalidCall},
      {{"Lib.Thing", entry_.clsid, "relative/libthing.so", "Both"}, kFaultInvalidCall},
      {{"Lib.Thing", entry_.clsid, "/opt/lib\nx.so", "Both"}, kFaultInvalidCall},
      // Would be cut when read back, and the class loaded from elsewhere.
      {{"Lib.Thing", entry_.clsid, "/" + std::string(300, 'p') + ".so", "Both"}, kFaultInvalidCall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.class_name + " " + c.entry.library_path);
    try {
      RegisterClass(c.entry);
      ADD_FAILURE() << "registered";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.number);
    }
    EXPECT_FALSE(FindClass("Lib.Thing"));
  }

  // A settings file that cannot be replaced: a failure that names it.
  fs::create_directories(dir_ + "/XANDOR/DBSHFT80.ini.tmp");
  // The directory just created occupies the name of the temporary file, so the settings cannot be
  // written.
  try {
    RegisterClass(entry_);
    ADD_FAILURE() << "registered";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kFaultPathAccess);
    EXPECT_NE(std::string(e.what()).find("DBSHFT80.ini"), std::string::npos) << e.what();
  }
  fs::remove_all(dir_ + "/XANDOR/DBSHFT80.ini.tmp");
  EXPECT_FALSE(FindClass("Lib.Thing"));
}

TEST_F(Registration, ANameThatIsNotRegisteredCannotBeLoaded) {
  try {
    LoadClass("Lib.Thing");
    ADD_FAILURE() << "loaded";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), XC_E_CLASS_NOT_AVAILABLE);
  }
  // A registered path that is not a library.
  entry_.library_path = dir_ + "/missing.so";
  // Registration checks the form of the path, not that the file exists, so the failure appears
  // only when the library is loaded.
  RegisterClass(entry_);
  try {
    LoadClass("Lib.Thing");
    ADD_FAILURE() << "loaded";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kFaultLibraryLoad);
    EXPECT_NE(std::string(e.what()).find("missing.so"), std::string::npos);
  }
}

TEST(ComponentPath, LibraryPathOfAnAddressIsTheFileHoldingIt) {
  // LiveObjects is part of the test program itself, and /proc/self/exe is the link to that running
  // program, resolved here to its real path.
  EXPECT_EQ(LibraryPathOf(reinterpret_cast<const void*>(&LiveObjects)), fs::canonical("/proc/self/exe").string());
}

}  // namespace
}  // namespace dbshift::component
