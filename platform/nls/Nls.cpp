/*
 * Picks the user's language from the locale environment and serves message texts from a matching
 * shared library, or from the compiled-in English table when none is loaded. The locale name
 * becomes a numeric language id, the id becomes a short code, and the code names the library file
 * to look for. The outcome is kept in one mutex-guarded state that is filled on first use and
 * stays fixed until NlsReset clears it.
 */
#include "platform/nls/Nls.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/nls/EnglishTexts.h"

namespace dbshift {
namespace nls {
namespace {

struct Territory {
  const char* name;
  unsigned sub;
};

struct Language {
  const char* name;  // ISO 639 code as glibc spells it
  unsigned primary;
  unsigned defaultSub;  // when the locale names no territory we know
  // Unused slots are zero-filled, so their name is null and must be skipped before comparing.
  std::array<Territory, 20> territories;
};

// Only the languages a language library may exist for, plus English.
// Sub-language numbers are the Windows ones.
const Language kLanguages[] = {
    {"zh", 0x04, 2, {{{"TW", 1}, {"CN", 2}, {"HK", 3}, {"SG", 4}, {"MO", 5}}}},
    {"cs", 0x05, 1, {{{"CZ", 1}}}},
    {"da", 0x06, 1, {{{"DK", 1}}}},
    {"de", 0x07, 1, {{{"DE", 1}, {"CH", 2}, {"AT", 3}, {"LU", 4}, {"LI", 5}}}},
    {"el", 0x08, 1, {{{"GR", 1}}}},
    {"en", 0x09, 1,
     {{{"US", 1}, {"GB", 2}, {"AU", 3}, {"CA", 4}, {"NZ", 5}, {"IE", 6}, {"ZA", 7},
       {"JM", 8}, {"BZ", 10}, {"TT", 11}, {"ZW", 12}, {"PH", 13}, {"IN", 16},
       {"MY", 17}, {"SG", 18}}}},
    {"es", 0x0A, 3,
     {{{"ES", 3}, {"MX", 2}, {"GT", 4}, {"CR", 5}, {"PA", 6}, {"DO", 7}, {"VE", 8},
       {"CO", 9}, {"PE", 10}, {"AR", 11}, {"EC", 12}, {"CL", 13}, {"UY", 14},
       {"PY", 15}, {"BO", 16}, {"SV", 17}, {"HN", 18}, {"NI", 19}, {"PR", 20},
       {"US", 21}}}},
    {"fi", 0x0B, 1, {{{"FI", 1}}}},
    {"fr", 0x0C, 1, {{{"FR", 1}, {"BE", 2}, {"CA", 3}, {"CH", 4}, {"LU", 5}, {"MC", 6}}}},
    {"hu", 0x0E, 1, {{{"HU", 1}}}},
    {"it", 0x10, 1, {{{"IT", 1}, {"CH", 2}}}},
    {"ja", 0x11, 1, {{{"JP", 1}}}},
    {"ko", 0x12, 1, {{{"KR", 1}}}},
    {"nl", 0x13, 1, {{{"NL", 1}, {"BE", 2}}}},
    // Norwegian: the written standard, not the country, is the sub-language.
    {"nb", 0x14, 1, {}},
    {"no", 0x14, 1, {}},
    {"nn", 0x14, 2, {}},
    {"pl", 0x15, 1, {{{"PL", 1}}}},
    {"pt", 0x16, 2, {{{"BR", 1}, {"PT", 2}}}},
    {"ru", 0x19, 1, {{{"RU", 1}, {"MD", 2}}}},
    {"sv", 0x1D, 1, {{{"SE", 1}, {"FI", 2}}}},
    {"tr", 0x1F, 1, {{{"TR", 1}}}},
};

// Folds ASCII letters by hand, so the result does not depend on the C locale in force.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The mutex guards all the other fields. When lookup is set, library holds the handle that keeps
// its code mapped; code may name a language whose library was not found.
struct State {
  std::mutex mutex;
  bool initialised = false;
  std::string code = "us";
  void* library = nullptr;
  LibraryStringFn lookup = nullptr;
};

State& GlobalState() {
  static State state;
  return state;
}

// Byte length of the first `limit` UTF-8 characters of `text`, so a cut never
// splits a character.
std::size_t PrefixOfCharacters(const char* text, std::size_t limit) {
  std::size_t bytes = 0, chars = 0;
  while (text[bytes] != '\0') {
    // Continuation bytes have the form 10xxxxxx and are not counted. For "né!" with limit 2, the
    // two bytes of é are both taken and the scan stops at '!', giving 3 bytes.
    bool lead = (static_cast<unsigned char>(text[bytes]) & 0xC0) != 0x80;
    if (lead) {
      if (chars == limit) break;
      ++chars;
    }
    ++bytes;
  }
  return bytes;
}

// The caller must hold the mutex, which is not recursive, so nothing called from here may lock it
// again.
void InitLocked(State& s) {
  if (s.initialised) return;
  // Set before the work, so a failed search is not repeated on each later call.
  s.initialised = true;
  s.code = LanguageCodeFromLangId(LangIdFromLocale(ProcessLocaleName()));
  if (s.code == "us") return;
  // The code comes from a fixed table, so the name cannot leave the folder.
  void* handle = nullptr;
  for (const std::string& dir : LibrarySearchPath()) {
    std::string path = dir + "/res32" + s.code + ".so";
    // RTLD_NOW makes a library with unresolved functions fail here, where the next folder can
    // still be tried, rather than at its first call.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) break;
  }
  if (handle == nullptr) return;  // the program's own English texts serve
  // The first library that opens ends the search: if it lacks the entry point it is closed and
  // English is used, without trying the next folder.
  auto fn = reinterpret_cast<LibraryStringFn>(dlsym(handle, kLibraryEntryPoint));
  if (fn == nullptr) {
    dlclose(handle);
    return;
  }
  s.library = handle;
  s.lookup = fn;
}

}  // namespace

// "de_AT.UTF-8" is cut at the dot and split into "de" and "AT", giving primary 7 and sub-language
// 3. An unknown territory takes the language's default, and an unknown language such as "C" gives
// US English.
LangId LangIdFromLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  std::size_t end = locale.find_first_of(".@");
  std::string_view base = locale.substr(0, end);
  std::size_t sep = base.find('_');
  std::string_view language = base.substr(0, sep);
  std::string_view territory = sep == std::string_view::npos ? std::string_view{} : base.substr(sep + 1);
  for (const Language& lang : kLanguages) {
    if (!EqualNoCase(language, lang.name)) continue;
    unsigned sub = lang.defaultSub;
    for (const Territory& t : lang.territories) {
      if (t.name != nullptr && EqualNoCase(territory, t.name)) {
        sub = t.sub;
        break;
      }
    }
    return MakeLangId(lang.primary, sub);
  }
  return kLangIdEnglishUs;
}

std::string LanguageCodeFromLangId(LangId id) {
  // The low ten bits hold the primary language and the rest the sub-language: 0x0C07 splits into 7
  // and 3.
  unsigned primary = id & 0x3FFu;
  unsigned sub = id >> 10;
  switch (primary) {
    case 4:
      // Here 1 and 3 are TW and HK, 2 and 4 are CN and SG; a bare "zh" arrives as 2 through its
      // default.
      if (sub == 1 || sub == 3) return "zht";
      if (sub == 2 || sub == 4) return "zhs";
      return "us";
    case 22:
      return sub == 1 ? "ptb" : "pt";
    case 5: return "cs";
    case 6: return "dk";
    case 7: return "d";
    case 8: return "el";
    case 10: return "e";
    case 11: return "sf";
    case 12: return "f";
    case 14: return "hu";
    case 16: return "i";
    case 17: return "ja";
    case 18: return "ko";
    case 19: return "nl";
    case 20: return "n";
    case 21: return "pl";
    case 25: return "ru";
    case 29: return "s";
    case 31: return "tr";
    default: return "us";
  }
}

std::string ProcessLocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to empty counts as unset, so the next one is tried.
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

// Checks the range before indexing; an id outside it yields an empty view.
std::string_view EnglishString(int id) {
  if (id < kFirstMessage || id > kLastMessage) return {};
  return kEnglishTexts[id - kFirstMessage];
}

std::string LibraryDirectory() {
  const char* overrideDir = std::getenv("DBSHIFT_NLS_DIR");
  if (overrideDir != nullptr && overrideDir[0] != '\0') return overrideDir;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Never fall back to the working directory: a library planted there would run.
  if (ec || !exe.is_absolute()) return {};
  return exe.parent_path().string();
}

std::vector<std::string> LibrarySearchPath() {
  const char* overrideDir = std::getenv("DBSHIFT_NLS_DIR");
  if (overrideDir != nullptr && overrideDir[0] != '\0') return {overrideDir};
  std::string programDir = LibraryDirectory();
  if (programDir.empty()) return {};
  // A program in /opt/app/bin searches /opt/app/bin first, then /opt/app/share/dbshift. The
  // override above replaces both folders.
  return {programDir, (std::filesystem::path(programDir).parent_path() / "share" / "dbshift").string()};
}

bool UsingLanguageLibrary() {
  State& s = GlobalState();
  std::lock_guard lock(s.mutex);
  InitLocked(s);
  return s.lookup != nullptr;
}

void NlsReset() {
  State& s = GlobalState();
  std::lock_guard lock(s.mutex);
  if (s.library != nullptr) dlclose(s.library);
  s.library = nullptr;
  // The pointer leads into the library just closed, so it must go with it. Clearing initialised
  // makes the next call read the environment again.
  s.lookup = nullptr;
  s.code = "us";
  s.initialised = false;
}

}  // namespace nls

void NlsInit() {
  nls::State& s = nls::GlobalState();
  std::lock_guard lock(s.mutex);
  nls::InitLocked(s);
}

std::string NlsLanguageCode() {
  nls::State& s = nls::GlobalState();
  std::lock_guard lock(s.mutex);
  nls::InitLocked(s);
  // Reports the code chosen from the locale even when no library for it could be loaded.
  return s.code;
}

// Holds the lock through the lookup and the copy, so NlsReset cannot unload the library while its
// text is being read.
std::string NlsLoadString(int id) {
  nls::State& s = nls::GlobalState();
  std::lock_guard lock(s.mutex);
  nls::InitLocked(s);
  if (s.lookup == nullptr) return std::string(nls::EnglishString(id));
  const char* text = s.lookup(id);
  // With a library loaded, an id it does not know gives an empty string, not the English text.
  if (text == nullptr) return {};
  return std::string(text, nls::PrefixOfCharacters(text, nls::kLibraryTextLimit));
}

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view with) {
  // An empty pattern matches nowhere; looping on it would never end.
  if (find.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(find, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(with);
    // Resumes after the match and never rescans inserted text, so it ends even if `with` contains
    // `find`. Replacing "aa" by "b" in "aaa" gives "ba".
    pos = hit + find.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace dbshift
