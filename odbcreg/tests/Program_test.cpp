// The program run as an installation runs it, against unixODBC with its
// configuration in a temporary folder, or against stand-in installer copies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "odbcreg/tests/TestSupport.h"

namespace dbshift::odbcreg {
namespace {

namespace fs = std::filesystem;
using testing::IniSection;
using testing::ReadFile;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFile;

// DBSHIFT_BIN_DIR has to be defined when this is compiled. The tests start the built program at
// this path as a separate process, and SetUp skips them when nothing is there.
const std::string kProgram = std::string(DBSHIFT_BIN_DIR) + "/odbcreg";
const std::string kDriver = "Xandor ODBC Driver";
// MissingInstallerLibrary compares standard error as a whole with this text written twice, so the
// closing line break is part of the expectation.
const std::string kNotInstalled =
    "ODBC Installer Error: The ODBC installer DLL (ODBCCP32.DLL) is not installed on this "
    "system.\n";
// The exact bytes of a settings file that the program creates from nothing. Key order, the blank
// line between the sections and the plain line feeds count, because the tests compare the file as
// one string.
const std::string kDefaults =
    "[Xandor ODBC Driver Common]\n"
    "Driver Logging=0\n"
    "RemoveControlChars=NO\n"
    "LockTimeOut=0\n"
    "Proxy Access=0\n"
    "\n"
    "[Xandor ODBC Driver for Telmar]\n"
    "Transport=2=tcp/ip,1=decnet\n"
    "Client Logging=0\n"
    "FetchAhead=YES\n"
    "NetworkBufferSize=1300\n";

// The complete section expected for the driver, so a key left over from an older registration
// makes the comparison fail as well. The folder is put before the library names as it stands:
// callers pass it with its closing slash, or empty for bare names.
std::map<std::string, std::string> Registration(const std::string& folder,
                                                const std::string& usage) {
  return {{"Driver", folder + "DIROV32.DLL"}, {"Setup", folder + "SQXANS32.DLL"},
          {"APILevel", "1"},                  {"ConnectFunctions", "YYN"},
          {"DriverODBCVer", "03.00"},         {"FileUsage", "0"},
          {"SQLLevel", "1"},                  {"UsageCount", usage}};
}

// Each test gets its own root folder with an empty "odbc" and an empty "win" below it, so it
// starts with no registration and no settings file unless it writes them itself.
class OdbcregProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so the folders are not made and the test body does not run.
    if (!fs::exists(kProgram)) GTEST_SKIP() << "odbcreg not built at " << kProgram;
    fs::create_directory(odbc());
    fs::create_directory(win());
  }
  fs::path odbc() const { return root_.path() / "odbc"; }
  fs::path win() const { return root_.path() / "win"; }
  fs::path odbcinst() const { return odbc() / "odbcinst.ini"; }
  fs::path settings() const { return win() / "DUVERIV.INI"; }

  // Takes the environment by value so that the two folder settings can be added to the copy
  // without touching the caller's map.
  RunResult RunWith(const std::vector<std::string>& args,
                    std::map<std::string, std::string> env = {}) {
    // try_emplace leaves a key that is already there alone. A test that passes its own ODBCSYSINI
    // or XANDOR_WINDIR, such as a folder that does not exist, therefore overrides the default.
    env.try_emplace("ODBCSYSINI", odbc().string());
    env.try_emplace("XANDOR_WINDIR", win().string());
    return RunProgram(kProgram, args, env);
  }

  TempDir root_;
};

struct FirstRunCase {
  const char* name;
  std::vector<std::string> args;
  // The folder as it must stand before the library names, with its slash, not as it was given on
  // the command line.
  const char* folderPrefix;
};

class OdbcregFirstRun : public OdbcregProgram, public ::testing::WithParamInterface<FirstRunCase> {};

TEST_P(OdbcregFirstRun, RegistersTheDriverAndFillsTheDefaults) {
  const auto& c = GetParam();
  const RunResult r = RunWith(c.args);
  // One is the exit code for a registered driver, and a failed registration gives 0. The settings
  // file has no say in it, as UnwritableSettingsFileIsReported shows.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(IniSection(ReadFile(odbcinst()), kDriver), Registration(c.folderPrefix, "1"));
  EXPECT_EQ(ReadFile(settings()), kDefaults);
}

// The third case passes two arguments that are joined with one blank: "/opt/my" and "driver dir/"
// give "/opt/my driver dir/", whose closing slash is not doubled. Without arguments the entry is
// plain "Driver=DIROV32.DLL".
INSTANTIATE_TEST_SUITE_P(
    Odbcreg, OdbcregFirstRun,
    ::testing::Values(FirstRunCase{"Folder", {"/opt/xandor/lib"}, "/opt/xandor/lib/"},
                      FirstRunCase{"NoFolder", {}, ""},
                      FirstRunCase{"FolderWithBlanks", {"/opt/my", "driver dir/"},
                                   "/opt/my driver dir/"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the registration back with unixODBC's own tool, which shows that the driver manager
// accepts the file and not just the simple parser in IniSection.
TEST_F(OdbcregProgram, DriverManagerListsTheDriver) {
  if (!fs::exists("/usr/bin/odbcinst")) GTEST_SKIP() << "odbcinst (Debian package odbcinst) missing";
  ASSERT_EQ(RunWith({"/opt/xandor/lib"}).exitCode, 1);
  const RunResult q = RunProgram("/usr/bin/odbcinst", {"-q", "-d"}, {{"ODBCSYSINI", odbc().string()}});
  // The whole output is compared, so a second registered driver would fail the test too.
  EXPECT_EQ(q.out, "[Xandor ODBC Driver]\n");
}

class OdbcregEarlierRegistrations : public OdbcregProgram,
                             public ::testing::WithParamInterface<int> {};

// The parameter is the usage count of the old registration. Its other paths and its extra key
// "Obsolete" show whether the section was really removed or just written over key by key.
TEST_P(OdbcregEarlierRegistrations, AreRemovedBeforeTheNewOne) {
  // A neighbouring section placed ahead of the driver's own; it has to survive the removal with
  // its usage count of 2 unchanged.
  const std::string other =
      "[Other Driver]\nDriver=libother.so\nUsageCount=2\n\n";
  WriteFile(odbcinst(), other + "[Xandor ODBC Driver]\nDriver=/old/DIROV32.DLL\n"
                                "Setup=/old/SQXANS32.DLL\nObsolete=1\nUsageCount=" +
                            std::to_string(GetParam()) + "\n");
  const RunResult r = RunWith({"/new"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string after = ReadFile(odbcinst());
  // The count must start again at 1. With an old count of 3, adding one would leave 4 and taking
  // one away would leave 2, and both fail here.
  EXPECT_EQ(IniSection(after, kDriver), Registration("/new/", "1"));
  EXPECT_EQ(IniSection(after, "Other Driver"),
            (std::map<std::string, std::string>{{"Driver", "libother.so"}, {"UsageCount", "2"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Odbcreg, OdbcregEarlierRegistrations, ::testing::Values(1, 3, 7));

// The first run fills in every default, so the second has nothing to add to the settings file,
// while the driver registration is still replaced.
TEST_F(OdbcregProgram, SecondRunLeavesTheSettingsFileAlone) {
  ASSERT_EQ(RunWith({"/opt/xandor/lib"}).exitCode, 1);
  const std::string first = ReadFile(settings());
  struct stat before {};
  ASSERT_EQ(::stat(settings().c_str(), &before), 0);
  const RunResult r = RunWith({"/opt/xandor/lib"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  struct stat after {};
  ASSERT_EQ(::stat(settings().c_str(), &after), 0);
  EXPECT_EQ(ReadFile(settings()), first);
  // A file that is rebuilt and renamed over the old one has the same text but normally another
  // inode, which the text comparison above cannot notice.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was written again";
  // The second run still ends with a usage count of 1, because the earlier registration is taken
  // out before the new one goes in.
  EXPECT_EQ(IniSection(ReadFile(odbcinst()), kDriver), Registration("/opt/xandor/lib/", "1"));
}

// Covers merging into a file that is partly filled. Section and key names match without regard to
// case and keep their spelling, and the file's own line ends are used for the new lines.
TEST_F(OdbcregProgram, EmptyKeysFilledAndOwnValuesKept) {
  WriteFile(settings(),
            "; kept comment\r\n"
            "[xandor odbc driver common]\r\n"
            "driver logging=\r\n"
            "LockTimeOut=30\r\n"
            "[Other]\r\n"
            "x=1\r\n");
  ASSERT_EQ(RunWith({"/opt/xandor/lib"}).exitCode, 1);
  // "driver logging" was empty and becomes 0, while LockTimeOut keeps 30 although the default is
  // 0. The two missing keys go to the end of their own section, ahead of [Other], and the missing
  // section follows at the end after a blank line.
  EXPECT_EQ(ReadFile(settings()),
            "; kept comment\r\n"
            "[xandor odbc driver common]\r\n"
            "driver logging=0\r\n"
            "LockTimeOut=30\r\n"
            "RemoveControlChars=NO\r\n"
            "Proxy Access=0\r\n"
            "[Other]\r\n"
            "x=1\r\n"
            "\r\n"
            "[Xandor ODBC Driver for Telmar]\r\n"
            "Transport=2=tcp/ip,1=decnet\r\n"
            "Client Logging=0\r\n"
            "FetchAhead=YES\r\n"
            "NetworkBufferSize=1300\r\n");
}

TEST_F(OdbcregProgram, MissingInstallerLibrary) {
  fs::create_directory(root_.path() / "nolib");
  // Both ways to an installer library have to be closed: the name is one the loader cannot find,
  // and the system library folder exists but is empty.
  const RunResult r = RunWith({"/opt/xandor/lib"},
                              {{"XANDOR_ODBCINST", "libodbcinst-absent.so.2"},
                               {"XANDOR_SYSLIBDIR", (root_.path() / "nolib").string()}});
  EXPECT_EQ(r.exitCode, 0);
  // The message comes once for the removal and once for the installation, since each of the two
  // calls fails separately.
  EXPECT_EQ(r.err, kNotInstalled + kNotInstalled);
  EXPECT_FALSE(fs::exists(odbcinst()));
  EXPECT_EQ(ReadFile(settings()), kDefaults);
}

TEST_F(OdbcregProgram, InstallationRefusedStillFillsTheSettings) {
  // The installer has no folder to write odbcinst.ini into, so the registration fails. The
  // settings file lives elsewhere and must still be filled.
  const RunResult r =
      RunWith({"/opt/xandor/lib"}, {{"ODBCSYSINI", (root_.path() / "absent").string()}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(settings()), kDefaults);
}

// The folder ends up inside an ini line. Written as given, its first line break would end the
// Driver value and the rest would register a section called [Injected].
TEST_F(OdbcregProgram, LineBreakInTheFolderIsRefused) {
  const std::string before = "[Other Driver]\nDriver=libother.so\nUsageCount=1\n";
  WriteFile(odbcinst(), before);
  const RunResult r = RunWith({"/opt/x\n[Injected]\nDriver=/tmp/evil.so"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("line break"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(odbcinst()).find("Injected"), std::string::npos);
  // at() throws when the key is gone, so a damaged neighbouring section fails the test as surely
  // as a changed value.
  EXPECT_EQ(IniSection(ReadFile(odbcinst()), "Other Driver").at("Driver"), "libother.so");
  EXPECT_EQ(ReadFile(settings()), kDefaults);
}

TEST_F(OdbcregProgram, UnwritableSettingsFileIsReported) {
  // The settings folder does not exist and its path is well below 245 characters, so the program
  // tries this very path and cannot create the file. The driver is registered all the same, hence
  // exit code 1 along with the message.
  const RunResult r =
      RunWith({"/opt/xandor/lib"}, {{"XANDOR_WINDIR", (root_.path() / "absent").string()}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("settings file could not be written"), std::string::npos) << r.err;
}

// A folder of the given length (at least that of base plus 2) under base.
fs::path FolderOfLength(const fs::path& base, std::size_t length) {
  std::string path = base.string();
  while (path.size() < length) {
    // One character is kept for the slash. From a base of 20 characters to a length of 245, the
    // first round has room for 224 and takes 100, giving 121; the second takes the remaining 123
    // and ends at 245. Folder names thus stay within 200 characters, below the usual limit of 255.
    const std::size_t room = length - path.size() - 1;
    // Leave no remainder that a component cannot fill.
    const std::size_t take = room > 200 ? 100 : room;
    path += "/" + std::string(take, 'w');
  }
  fs::create_directories(path);
  return path;
}

class OdbcregWindowsDirectoryLength : public OdbcregProgram,
                               public ::testing::WithParamInterface<std::size_t> {};

TEST_P(OdbcregWindowsDirectoryLength, SettingsFileLandsInIt) {
  const fs::path dir = FolderOfLength(root_.path(), GetParam());
  // A base that is already longer than the wanted length passes through FolderOfLength unchanged.
  // This stops the test before it checks a length other than the one in its name.
  ASSERT_EQ(dir.string().size(), GetParam());
  const RunResult r = RunWith({"/opt/xandor/lib"}, {{"XANDOR_WINDIR", dir.string()}});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(ReadFile(dir / "DUVERIV.INI"), kDefaults);
}

// 244 takes the file name directly, 245 and longer go through the bare name.
INSTANTIATE_TEST_SUITE_P(
    Odbcreg, OdbcregWindowsDirectoryLength, ::testing::Values(244u, 245u, 300u));

// Copies of the stand-in installer: one the loader finds by name, one in the
// system library directory.
class OdbcregInstallerCopies : public OdbcregProgram {
 protected:
  // The name the program is told to load. The loader looks for it in the by-name folder, and the
  // program looks for it in the system folder.
  static constexpr const char* kName = "libfakeodbcinst.so.2";

  // Puts a copy named realName into dir, reachable as kName.
  fs::path Place(const fs::path& dir, const std::string& realName,
                 const std::string& built = "libfakeodbcinst.so.2.0.0") {
    fs::create_directories(dir);
    // copy_file fails when the target exists, so a given name can be placed just once in a folder.
    fs::copy_file(fs::path(DBSHIFT_BIN_DIR) / built, dir / realName);
    // The link target is a bare name and so resolves inside dir. The version is judged by the real
    // file name behind the link; copies made from the same library differ in nothing else.
    if (realName != kName) fs::create_symlink(realName, dir / kName);
    return dir / realName;
  }

  RunResult RunCopies(const fs::path& byNameDir, const fs::path& systemDir) {
    // RunProgram drops the caller's LD_LIBRARY_PATH, so a copy found by name comes from byNameDir
    // and not from a folder the developer happens to have set.
    return RunWith({"/opt/xandor/lib"}, {{"XANDOR_ODBCINST", kName},
                                         {"XANDOR_SYSLIBDIR", systemDir.string()},
                                         {"LD_LIBRARY_PATH", byNameDir.string()},
                                         {"FAKE_ODBCINST_LOG", log().string()}});
  }

  fs::path log() const { return root_.path() / "calls.log"; }
  fs::path a() const { return root_.path() / "byname"; }
  fs::path b() const { return root_.path() / "system"; }

  void ExpectBothCallsAnsweredBy(const fs::path& copy) {
    // The complete log is compared: one removal, then one installation, both answered by the same
    // file. A library that was swapped between the calls, or a call made twice, would show up
    // here. In the log a bar follows each attribute of the list.
    EXPECT_EQ(ReadFile(log()),
              "SQLRemoveDriver " + copy.string() + " Xandor ODBC Driver\n"
              "SQLInstallDriverEx " + copy.string() +
                  " (null) Xandor ODBC Driver|Driver=/opt/xandor/lib/DIROV32.DLL|"
                  "Setup=/opt/xandor/lib/SQXANS32.DLL|APILevel=1|ConnectFunctions=YYN|"
                  "DriverODBCVer=03.00|FileUsage=0|SQLLevel=1|\n");
  }
};

struct ChoiceCase {
  const char* name;
  const char* byName;  // real file name of the copy found by name; nullptr: none
  const char* system;  // same for the system directory's copy
  // True when the system folder's copy must answer the calls, false when the one found by name
  // must.
  bool systemKept;
};

class OdbcregCopyChoice : public OdbcregInstallerCopies, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(OdbcregCopyChoice, NewerSystemCopyWinsOtherwiseTheOneFoundByName) {
  const auto& c = GetParam();
  fs::path keptA, keptB;
  // Both folders are made even for a case without a copy, so "none" means an empty folder and not
  // a missing one.
  fs::create_directories(a());
  fs::create_directories(b());
  if (c.byName) keptA = Place(a(), c.byName);
  if (c.system) keptB = Place(b(), c.system);
  const RunResult r = RunCopies(a(), b());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectBothCallsAnsweredBy(c.systemKept ? keptB : keptA);
}

INSTANTIATE_TEST_SUITE_P(
    Odbcreg, OdbcregCopyChoice,
    ::testing::Values(
        ChoiceCase{"SystemNewer", "libfakeodbcinst.so.2.0.0", "libfakeodbcinst.so.2.1.0", true},
        ChoiceCase{"SystemNewerInLowHalf", "libfakeodbcinst.so.2.0.0",
                   "libfakeodbcinst.so.2.0.0.1", true},
        ChoiceCase{"SystemOlder", "libfakeodbcinst.so.2.1.0", "libfakeodbcinst.so.2.0.9", false},
        ChoiceCase{"SameVersion", "libfakeodbcinst.so.2.0.0", "libfakeodbcinst.so.2.0.0", false},
        ChoiceCase{"SystemVersionUnreadable", "libfakeodbcinst.so.2.0.0", "fake-build.so", false},
        ChoiceCase{"ByNameVersionUnreadable", "fake-build.so", "libfakeodbcinst.so.3.0.0", false},
        ChoiceCase{"OnlySystem", nullptr, "libfakeodbcinst.so.2.0.0", true},
        ChoiceCase{"OnlyByName", "libfakeodbcinst.so.2.0.0", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OdbcregInstallerCopies, SameFileBothWaysIsUsedOnce) {
  const fs::path copy = Place(a(), "libfakeodbcinst.so.2.0.0");
  // The same folder serves both searches, so the program meets one file twice. The log must still
  // hold a single removal and a single installation.
  const RunResult r = RunCopies(a(), a());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  ExpectBothCallsAnsweredBy(copy);
}

TEST_F(OdbcregInstallerCopies, MissingFunctionIsReportedAndTheCallFails) {
  const std::string built = "libfakeodbcinst_noremove.so.2.0.0";
  // The library without SQLRemoveDriver is copied under its own name, which is why the name is
  // passed twice.
  const fs::path copy = Place(b(), built, built);
  fs::create_directories(a());
  const RunResult r = RunCopies(a(), b());
  // Installation still goes ahead through the function that is there.
  EXPECT_EQ(r.exitCode, 1);
  // The message names the library by the link it was loaded through, not by the real file, and the
  // program by its path with links resolved.
  EXPECT_EQ(r.err, "ODBC Installer Error: The program " + fs::canonical(kProgram).string() +
                       ", or one of its DLLs attempted to call the function SQLRemoveDriver which "
                       "is not supported in the loaded ODBC installer DLL (" +
                       (b() / kName).string() + ").  Press OK to proceed.\n");
  EXPECT_NE(ReadFile(log()).find("SQLInstallDriverEx " + copy.string()), std::string::npos);
  EXPECT_EQ(ReadFile(settings()), kDefaults);
}

}  // namespace
}  // namespace dbshift::odbcreg
