/*
 * Checks the message lookup from locale name to finished text: which variable decides, which
 * identifier and code follow from it, which library is searched for, and what comes back when that
 * library is absent, unusable or lacks a number. The chosen source is state of the whole process,
 * so the fixture clears the variables and resets the choice around each of its tests. A test
 * therefore sets its variables first and then calls NlsInit or simply looks up a text. Tests that
 * need a built library skip themselves when it is not there.
 */
#include "platform/nls/Nls.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dbshift {
namespace {

namespace fs = std::filesystem;
using nls::LangId;
using nls::MakeLangId;

// Number of UTF-8 characters in `s`; -1 when `s` is not well-formed UTF-8.
long Utf8Length(const std::string& s) {
  // Walks from lead byte to lead byte, counting one character per step. "é" is the two bytes C3 A9
  // and counts as 1.
  long chars = 0;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the sequence length: C3 >> 5 is 6, so two bytes. A
    // continuation byte such as A9 in lead position matches no pattern, gets length 0 and makes
    // the result -1.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Has to come before the loop below, which reads up to len - 1 bytes past i. A text that ends
    // in the middle of a character stops here.
    if (len == 0 || i + len > s.size()) return -1;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    i += len;
    ++chars;
  }
  return chars;
}

// Each test starts from a clean locale and an unchosen text source, and puts
// the environment back afterwards.
class NlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      // An empty optional means the variable was not set, which differs from set but empty.
      // TearDown needs the difference to choose between setenv and unsetenv.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(name);
    }
    // The choice may date from an earlier test. Nothing is chosen here, so the test can still set
    // its variables before the first lookup.
    nls::NlsReset();
  }
  void TearDown() override {
    // Drops the source chosen under the test's variables before they are put back and before the
    // temporary directory, which may be the library directory, is deleted.
    nls::NlsReset();
    for (const char* name : kVars) {
      if (saved_[name]) setenv(name, saved_[name]->c_str(), 1);
      else unsetenv(name);
    }
    if (!tempDir_.empty()) fs::remove_all(tempDir_);
  }
  // Makes the directory on the first call and returns the same path afterwards, so a test may call
  // it repeatedly. TearDown removes it with its contents, and does nothing when no test code asked
  // for it.
  fs::path TempDir() {
    if (tempDir_.empty()) {
      // A writable array, because mkdtemp puts the real name in place of the X characters.
      char pattern[] = "/tmp/nls_test_XXXXXX";
      if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
      tempDir_ = pattern;
    }
    return tempDir_;
  }
  // Text of `id` straight from a language library, without the program's cut.
  static std::string RawLibraryText(const fs::path& lib, int id) {
    // Opens a handle of its own. The loader counts the opens of a shared object, so the dlclose
    // below does not take away a copy that the message lookup still has loaded.
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return "<no library>";
    auto fn = reinterpret_cast<nls::LibraryStringFn>(dlsym(h, nls::kLibraryEntryPoint));
    // Copied into a string before dlclose, since the library's text is valid only while it is
    // loaded. The marker "<missing>" keeps an absent number apart from an empty text.
    std::string out = fn && fn(id) ? fn(id) : "<missing>";
    dlclose(h);
    return out;
  }

  // The variables that steer the choice: three for the locale, one for the library directory. A
  // further variable that influences the lookup must be added here, or the developer's own
  // environment would leak into the tests.
  static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG", "DBSHIFT_NLS_DIR"};
  std::map<std::string, std::optional<std::string>> saved_;
  fs::path tempDir_;
};

struct Quoted {
  int id;
  const char* text;
};

// Texts other code and users rely on word for word, historic spelling and
// blanks included.
const Quoted kQuotedTexts[] = {
    {513, "DBSHFT"},
    {516, "Generating"},
    {528, "Please Contact Xandor Support"},
    {533, "An error occured while the application loaded a DLL."},
    {534, "A resource used exclusively by the Wizard is locked. There is probably another instance of the Wizard running."},
    {538, "The files used by the Wizard are locked by another process. There is probably another instance of the Wizard running on this machine."},
    {541, "Database File already exists."},
    {542, "File Does Not Exist"},
    {543, "An error occured in the DS Scanner code."},
    {544, "While scanning the Microsoft Access database a column type was found that is not handled by the Wizard."},
    {545, "Invalid File Name."},
    {546, "A Jet Error occured."},
    {547, "A space or size constraint of Jet was reached."},
    {548, "DS Not Open."},
    {549, "There are no databases to scan."},
    {550, "The pool of MS DOS file handles has been exhausted."},
    {551, "DS Schema needs to be packed."},
    {552, "Could not delete the mdb file containing the DS Schema."},
    {553, "General Problem Opening Database File. Please compact the Access database and try again. "},
    {554, "Problem with File, File Name, Path, Network or Disk."},
    {555, "An internal Referential Integrity Constraint was violated."},
    {556, "Schema Does Not Exist in the file ds.mdb."},
    {557, "DS Schema Full. The database used to hold information about your conversion is full."},
    {558, "Wrong version of DS.MDB. Please delete DS.MDB."},
    {559, "The database you have selected is a secure database."},
    {560, "The disk used as a temporary area by Jet is full."},
    {561, "Unable to generate a unique name for the Microsoft Access object in the Xandor8 database."},
    {562, "File format is not recognizable, may be corrupt or invalid."},
    {563, "An error occured in the scanner which is not detected, trapped nor reported."},
    {570, "A serious internal error has occured."},
    {573, "The application has exhausted internal memory."},
    {576, "OLE issued a timeout when communication between ZIROduduza and the client was attempted."},
    {581, "Report the following information:"},
    {592, "Fatal error | occured in the application runtime."},
    {594, "ODBC (| bit version) is not installed correctly and will not run."},
    {595, "An error (1) occured which is untrapped and probably unknown to the User Interface of the Application."},
    {596, "An error occured (|) which is untrapped and probably unknown to the application. Please report this to Xandor support."},
    {599, "Not a valid Name. Name length exceeds maximum allowed length :"},
    {604, " already exists. Please choose a different name."},
    {623, "Access Database (*.mdb)|*.mdb"},
    {628, "Xandor Migration Assistant for Microsoft Access"},
    {633, "  -  Select Database"},
    {720, "&Help"},
    {738, "< &Back"},
    {766, "8.0.4a"},
    {789, "Moving to Xandor"},
    {792, " : Could not be converted."},
    {800, "Operator / Function is not supported  :"},
    {805, "Invaid file name."},
    {807, "^ACCESS^ADD^ALL^ALTER^AND^ANY^AS^ASC^AUDIT^BETWEEN^BY^CHAR^CHECK^"},
    {816, "^XOR^"},
    {817, "10"},
    {818, "The Session Scan was aborted at your request."},
    {820, "Too Many Long Columns"},
    {821, "Scanning"},
    {829, "A Session is not currently open."},
    {832, "MS Sans Serif"},
    {833, "8"},
    {834, "MS Sans Serif"},
    {835, "8"},
    {836, "Arial"},
    {837, "20"},
    {844, "Error : Wrong Password"},
    {845, "Error Scanning Relationship. ODBC Failure. Attached Table : "},
    {847, "The specified database could not be opened either because it is currently open exclusively or it has been set to read-only. Please close any other application that has opened this database or change it's read/write permission and try again."},
};

// No NlsInit here: the first NlsLoadString makes the choice, so this covers the start on first use
// as well.
TEST_F(NlsTest, EnglishTextsComeBackVerbatim) {
  setenv("LANG", "en_US.UTF-8", 1);
  for (const Quoted& q : kQuotedTexts) EXPECT_EQ(NlsLoadString(q.id), q.text) << "message " << q.id;
  EXPECT_EQ(NlsLanguageCode(), "us");
  EXPECT_FALSE(nls::UsingLanguageLibrary());
}

// Runs with all locale variables unset, where the locale name is "C" and the English table is the
// source.
TEST_F(NlsTest, EveryNumberHasAnEnglishTextAndNothingOutsideTheRange) {
  for (int id = kFirstMessage; id <= kLastMessage; ++id) {
    std::string text = NlsLoadString(id);
    EXPECT_FALSE(text.empty()) << "message " << id;
    // Also fails for malformed UTF-8, where Utf8Length gives -1.
    EXPECT_GE(Utf8Length(text), 1) << "message " << id;
  }
  // 511 and 849 lie directly outside the range and catch a bound that is off by one.
  for (int id : {-1, 0, 511, 849, 65535}) EXPECT_EQ(NlsLoadString(id), "") << id;
}

TEST_F(NlsTest, ReservedWordStringsMatchTheirCount) {
  // Message 817 holds the number of reserved word strings as text. They start at 807, so a count
  // of 10 covers 807 to 816. Adding or removing a string means changing 817 too.
  int count = std::stoi(NlsLoadString(817));
  ASSERT_EQ(count, 10);
  std::string all;
  for (int i = 0; i < count; ++i) {
    std::string entry = NlsLoadString(807 + i);
    // The shortest useful entry is a caret, one letter and a caret.
    ASSERT_GE(entry.size(), 3u) << 807 + i;
    // Bytes equal characters here, as the loop below admits only ASCII. An entry within the limit
    // would come back uncut from a language library too.
    EXPECT_LE(entry.size(), nls::kLibraryTextLimit) << 807 + i;
    EXPECT_EQ(entry.front(), '^') << 807 + i;
    EXPECT_EQ(entry.back(), '^') << 807 + i;
    // Two carets in a row would mean an empty word between them.
    EXPECT_EQ(entry.find("^^"), std::string::npos) << 807 + i;
    for (char c : entry) EXPECT_TRUE(c == '^' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << 807 + i;
    all += entry;
  }
  // Each word is searched with its carets, so that "^WITH^" cannot match inside a longer word.
  // Joining the entries puts "^^" at the seams, which does not disturb this search.
  for (const char* word : {"^SELECT^", "^VARCHAR2^", "^WITH^", "^XOR^", "^ACCESS^", "^MLSLABEL^"})
    EXPECT_NE(all.find(word), std::string::npos) << word;
}

// One row serves two checks: locale to identifier, and identifier to code.
struct LocaleCase {
  const char* locale;
  LangId id;
  const char* code;
};

TEST_F(NlsTest, LocaleToLanguageIdentifierAndCode) {
  const LocaleCase cases[] = {
      {"fr_FR.UTF-8", MakeLangId(0x0C, 1), "f"},
      {"fr_CA.UTF-8", MakeLangId(0x0C, 3), "f"},
      {"fr", MakeLangId(0x0C, 1), "f"},
      {"de_DE.UTF-8@euro", MakeLangId(0x07, 1), "d"},
      {"de_AT", MakeLangId(0x07, 3), "d"},
      {"zh_TW.UTF-8", MakeLangId(0x04, 1), "zht"},
      {"zh_CN.GB18030", MakeLangId(0x04, 2), "zhs"},
      {"zh_HK.UTF-8", MakeLangId(0x04, 3), "zht"},
      {"zh_SG", MakeLangId(0x04, 4), "zhs"},
      {"zh_MO.UTF-8", MakeLangId(0x04, 5), "us"},
      {"pt_BR.UTF-8", MakeLangId(0x16, 1), "ptb"},
      {"pt_PT.UTF-8", MakeLangId(0x16, 2), "pt"},
      {"cs_CZ.UTF-8", MakeLangId(0x05, 1), "cs"},
      {"da_DK.UTF-8", MakeLangId(0x06, 1), "dk"},
      {"el_GR.UTF-8", MakeLangId(0x08, 1), "el"},
      {"es_ES.UTF-8", MakeLangId(0x0A, 3), "e"},
      {"es_MX.UTF-8", MakeLangId(0x0A, 2), "e"},
      {"fi_FI.UTF-8", MakeLangId(0x0B, 1), "sf"},
      {"hu_HU.UTF-8", MakeLangId(0x0E, 1), "hu"},
      {"it_IT.UTF-8", MakeLangId(0x10, 1), "i"},
      {"ja_JP.UTF-8", MakeLangId(0x11, 1), "ja"},
      {"ko_KR.EUC-KR", MakeLangId(0x12, 1), "ko"},
      {"nl_BE.UTF-8", MakeLangId(0x13, 2), "nl"},
      {"nb_NO.UTF-8", MakeLangId(0x14, 1), "n"},
      {"nn_NO.UTF-8", MakeLangId(0x14, 2), "n"},
      {"pl_PL.UTF-8", MakeLangId(0x15, 1), "pl"},
      {"ru_RU.KOI8-R", MakeLangId(0x19, 1), "ru"},
      {"sv_FI.UTF-8", MakeLangId(0x1D, 2), "s"},
      {"tr_TR.UTF-8", MakeLangId(0x1F, 1), "tr"},
      {"en_US.UTF-8", MakeLangId(0x09, 1), "us"},
      {"en_GB.UTF-8", MakeLangId(0x09, 2), "us"},
      {"C", MakeLangId(0x09, 1), "us"},
      {"POSIX", MakeLangId(0x09, 1), "us"},
      {"C.UTF-8", MakeLangId(0x09, 1), "us"},
      {"", MakeLangId(0x09, 1), "us"},
      {"xx_YY.UTF-8", MakeLangId(0x09, 1), "us"},
      {"ar_EG.UTF-8", MakeLangId(0x09, 1), "us"},
      {"frr_DE.UTF-8", MakeLangId(0x09, 1), "us"},  // North Frisian, not French
  };
  for (const LocaleCase& c : cases) {
    // The second check starts from the identifier in the table, not from the result of the first,
    // so a failure shows which of the two steps is wrong. For "fr_CA.UTF-8" the identifier is (3
    // << 10) | 0x0C = 0x0C0C, and its code is "f".
    EXPECT_EQ(nls::LangIdFromLocale(c.locale), c.id) << c.locale;
    EXPECT_EQ(nls::LanguageCodeFromLangId(c.id), c.code) << c.locale;
  }
}

// Covers identifiers that the locale table does not produce, up to the largest value of both
// fields: 0x3FF with 63 is 0xFFFF. In these rows the sub-language matters for primary languages 4
// and 22, while 12 gives "f" for 0 as well as for 63.
TEST_F(NlsTest, LanguageCodeFromIdentifierEdges) {
  struct Case {
    LangId id;
    const char* code;
  } cases[] = {
      {MakeLangId(4, 0), "us"},   {MakeLangId(4, 1), "zht"}, {MakeLangId(4, 2), "zhs"},
      {MakeLangId(4, 3), "zht"},  {MakeLangId(4, 4), "zhs"}, {MakeLangId(4, 5), "us"},
      {MakeLangId(22, 0), "pt"},  {MakeLangId(22, 1), "ptb"}, {MakeLangId(22, 2), "pt"},
      {MakeLangId(22, 3), "pt"},  {MakeLangId(12, 0), "f"},  {MakeLangId(12, 63), "f"},
      {MakeLangId(9, 1), "us"},   {MakeLangId(0, 0), "us"},  {MakeLangId(13, 1), "us"},
      {MakeLangId(0x3FF, 63), "us"},
  };
  for (const Case& c : cases) EXPECT_EQ(nls::LanguageCodeFromLangId(c.id), c.code) << std::hex << c.id;
}

// Sets the variables from the weakest to the strongest, so each new value has to win over those
// already there. ProcessLocaleName is called again after each change and must follow the
// environment, as no source has been chosen yet.
TEST_F(NlsTest, LocaleVariablesTakenInOrder) {
  EXPECT_EQ(nls::ProcessLocaleName(), "C");
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(nls::ProcessLocaleName(), "de_DE.UTF-8");
  setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  EXPECT_EQ(nls::ProcessLocaleName(), "fr_FR.UTF-8");
  setenv("LC_ALL", "", 1);  // set but empty: does not count
  EXPECT_EQ(nls::ProcessLocaleName(), "fr_FR.UTF-8");
  setenv("LC_ALL", "pt_BR.UTF-8", 1);
  EXPECT_EQ(nls::ProcessLocaleName(), "pt_BR.UTF-8");
  NlsInit();
  EXPECT_EQ(NlsLanguageCode(), "ptb");
}

TEST_F(NlsTest, FrenchLibraryLoadedBesideTheProgram) {
  fs::path lib = fs::path(DBSHIFT_BIN_DIR) / "res32f.so";
  if (!fs::exists(lib)) GTEST_SKIP() << "res32f.so not built beside the tests: " << lib;
  // Resolves symbolic links, so the comparisons below are made with the real directory.
  fs::path bin = fs::canonical(DBSHIFT_BIN_DIR);
  EXPECT_EQ(nls::LibraryDirectory(), bin.string());
  // Without an override there are two places, in this order. For a program in /opt/x/bin they are
  // /opt/x/bin and /opt/x/share/dbshift.
  EXPECT_EQ(nls::LibrarySearchPath(),
            (std::vector<std::string>{bin.string(), (bin.parent_path() / "share" / "dbshift").string()}));
  setenv("LANG", "fr_FR.UTF-8", 1);
  NlsInit();
  EXPECT_EQ(NlsLanguageCode(), "f");
  // Stops the test here when the library did not load, since each French text below would then
  // fail for that one reason.
  ASSERT_TRUE(nls::UsingLanguageLibrary());

  EXPECT_EQ(NlsLoadString(542), "Le fichier n'existe pas");
  EXPECT_EQ(NlsLoadString(609), "&Annuler");
  EXPECT_EQ(NlsLoadString(818), "L'analyse de la session a été interrompue à votre demande.");
  // Numbers that are not words stay usable under French.
  EXPECT_EQ(NlsLoadString(817), "10");
  EXPECT_EQ(NlsLoadString(815), "^WITH^");
  EXPECT_EQ(NlsLoadString(836), "Arial");
  // Placeholders survive translation: as many "|" as in English, and 595
  // keeps its single "1".
  auto count = [](std::string_view text, char c) { return std::count(text.begin(), text.end(), c); };
  for (int id = kFirstMessage; id <= kLastMessage; ++id) {
    // Takes the uncut text, because a "|" behind character 254 would be missing from what
    // NlsLoadString returns.
    std::string raw = RawLibraryText(lib, id);
    if (raw == "<missing>") continue;
    EXPECT_EQ(count(raw, '|'), count(nls::EnglishString(id), '|')) << id;
  }
  // In message 595 the "1" stands where other messages have "|", so a second "1" in the
  // translation would make the place to fill ambiguous.
  EXPECT_EQ(count(NlsLoadString(595), '1'), 1);
  EXPECT_NE(NlsLoadString(596).find("(|)"), std::string::npos);

  // A number the library lacks is empty, not the English text.
  EXPECT_EQ(RawLibraryText(lib, 519), "<missing>");
  EXPECT_EQ(NlsLoadString(519), "");
  EXPECT_EQ(NlsLoadString(849), "");
}

TEST_F(NlsTest, LongLibraryTextIsCutAt254Characters) {
  fs::path lib = fs::path(DBSHIFT_BIN_DIR) / "res32f.so";
  if (!fs::exists(lib)) GTEST_SKIP() << "res32f.so not built beside the tests: " << lib;
  std::string full = RawLibraryText(lib, 847);
  // The cut can be seen only if the library text really is over the limit.
  ASSERT_GT(Utf8Length(full), 254);
  // A Belgian locale, which must lead to the same "f" library as fr_FR. The lookup below makes the
  // choice.
  setenv("LC_ALL", "fr_BE.UTF-8", 1);
  std::string shown = NlsLoadString(847);
  EXPECT_EQ(Utf8Length(shown), 254);  // whole characters, never a split one
  // What is shown must be the unchanged beginning of the full text, compared byte by byte.
  EXPECT_EQ(full.compare(0, shown.size(), shown), 0);
  EXPECT_LT(shown.size(), full.size());
  // Only that one text is over the limit; every other one comes back whole.
  for (int id = kFirstMessage; id <= kLastMessage; ++id) {
    if (id == 847) continue;
    std::string raw = RawLibraryText(lib, id);
    if (raw == "<missing>") continue;
    EXPECT_EQ(NlsLoadString(id), raw) << id;
  }
}

TEST_F(NlsTest, LibraryDirectoryOverrideAndMissingLibraryFallsBack) {
  setenv("DBSHIFT_NLS_DIR", TempDir().c_str(), 1);
  setenv("LANG", "de_DE.UTF-8", 1);  // no res32d.so there
  NlsInit();
  // The override replaces both default places and is not merely put in front of them.
  EXPECT_EQ(nls::LibrarySearchPath(), std::vector<std::string>{TempDir().string()});
  // The code still names the language asked for although the texts are English, so it cannot tell
  // where texts come from. UsingLanguageLibrary does.
  EXPECT_EQ(NlsLanguageCode(), "d");
  EXPECT_FALSE(nls::UsingLanguageLibrary());
  EXPECT_EQ(NlsLoadString(542), "File Does Not Exist");
  // The source as a whole is English here, so 519 has its text. With the French library loaded the
  // same number is empty.
  EXPECT_EQ(NlsLoadString(519), std::string(nls::EnglishString(519)));
}

TEST_F(NlsTest, UnloadableLibrariesFallBackToEnglish) {
  fs::path dir = TempDir();
  // Not a shared object at all.
  std::ofstream(dir / "res32i.so") << "not an ELF file\n";
  // Italian has the code "i", so the file written above is the one that gets tried. Its failure to
  // load must not reach the caller as an error.
  setenv("DBSHIFT_NLS_DIR", dir.c_str(), 1);
  setenv("LANG", "it_IT.UTF-8", 1);
  EXPECT_EQ(NlsLoadString(545), "Invalid File Name.");
  EXPECT_FALSE(nls::UsingLanguageLibrary());

  // A real shared object without the lookup function.
  fs::path noEntry = fs::path(DBSHIFT_NLS_TEST_LIB_DIR) / "res32s.so";
  if (!fs::exists(noEntry)) GTEST_SKIP() << "test library not built: " << noEntry;
  // Falling back to English is a choice too, and it would stay in force for the Swedish case
  // without this reset.
  nls::NlsReset();
  setenv("DBSHIFT_NLS_DIR", DBSHIFT_NLS_TEST_LIB_DIR, 1);
  setenv("LANG", "sv_SE.UTF-8", 1);
  NlsInit();
  EXPECT_EQ(NlsLanguageCode(), "s");
  EXPECT_FALSE(nls::UsingLanguageLibrary());
  EXPECT_EQ(NlsLoadString(548), "DS Not Open.");
}

TEST_F(NlsTest, InitChoosesAgainOnlyAfterReset) {
  fs::path lib = fs::path(DBSHIFT_BIN_DIR) / "res32f.so";
  if (!fs::exists(lib)) GTEST_SKIP() << "res32f.so not built beside the tests: " << lib;
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(NlsLoadString(611), "&Fermer");  // first lookup chooses
  setenv("LANG", "en_US.UTF-8", 1);
  NlsInit();  // already chosen: the library stays for the process
  EXPECT_EQ(NlsLoadString(611), "&Fermer");
  // Changing LANG and calling NlsInit had no effect above. After the reset the same call reads the
  // locale again and settles on English.
  nls::NlsReset();
  NlsInit();
  EXPECT_EQ(NlsLoadString(611), "&Close");
  EXPECT_EQ(NlsLanguageCode(), "us");
}

struct ReplaceCase {
  const char* text;
  const char* find;
  const char* with;
  const char* expected;
};

// Needs no fixture, as ReplaceAll depends on its arguments alone. An empty `find` must return the
// text unchanged, and an empty replacement deletes: "abcabc" without "abc" is "".
TEST(ReplaceAllTest, Cases) {
  const ReplaceCase cases[] = {
      {"Could not initialize.", "|", "7", "Could not initialize."},
      {"Fatal error | occured in |.", "|", "-2147221504", "Fatal error -2147221504 occured in -2147221504."},
      {"|", "|", "42", "42"},
      {"||", "|", "1", "11"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},  // left to right, no overlap
      {"a|b", "|", "||", "a||b"},  // the replacement is not searched again
      {"abc", "", "x", "abc"},
      {"", "|", "x", ""},
      {"abcabc", "abc", "", ""},
      {"ODBC (| bit version)", "|", "32", "ODBC (32 bit version)"},
      {"x ^WITH^ y", "^WITH^", "^", "x ^ y"},
  };
  for (const ReplaceCase& c : cases)
    EXPECT_EQ(ReplaceAll(c.text, c.find, c.with), c.expected) << c.text << " / " << c.find;
}

TEST_F(NlsTest, PlaceholderMessagesTakeTheNumber) {
  EXPECT_EQ(ReplaceAll(NlsLoadString(596), "|", "13"),
            "An error occured (13) which is untrapped and probably unknown to the application. Please report this "
            "to Xandor support.");
  // Message 598 has no "|", so filling in a number must leave it as it is. Callers need not know
  // which messages have a place for one.
  EXPECT_EQ(ReplaceAll(NlsLoadString(598), "|", "13"), NlsLoadString(598));
}

}  // namespace
}  // namespace dbshift
