// Numbered message texts 512..848 and the language library that can replace
// them. English texts are compiled in; another language comes from a shared
// object "res32<code>.so" beside the program, loaded once for the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbshift {

constexpr int kFirstMessage = 512;
constexpr int kLastMessage = 848;

// Chooses the text source from the process locale. First step of start-up;
// NlsLoadString calls it on first use when nobody did.
void NlsInit();

// Language code of the chosen language ("us", "f", "d", ...).
std::string NlsLanguageCode();

// Text of message `id`; empty for a number the chosen source lacks.
std::string NlsLoadString(int id);

// Every occurrence of `find`, left to right without overlap, replaced.
std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view with);

namespace nls {

// A language library exports this one C function: the text of message `id`
// as NUL-terminated UTF-8, or NULL when the library lacks that number.
// The returned text must stay valid while the library is loaded.
inline constexpr const char* kLibraryEntryPoint = "res32_string";
using LibraryStringFn = const char* (*)(int id);

// Longest text taken from a language library, in characters; longer ones are
// cut, as a 255-character buffer with its terminating zero would.
constexpr std::size_t kLibraryTextLimit = 254;

// Windows-style language identifier: sub-language in the high six bits,
// primary language in the low ten.
using LangId = std::uint16_t;
constexpr LangId MakeLangId(unsigned primary, unsigned sub) {
  return static_cast<LangId>((sub << 10) | primary);
}
constexpr LangId kLangIdEnglishUs = MakeLangId(0x09, 0x01);

// Language identifier of a POSIX locale name such as "fr_FR.UTF-8",
// "pt_BR", "zh_TW.Big5" or "C". Unknown languages give English (US).
LangId LangIdFromLocale(std::string_view locale);

// Language code of a language identifier ("us", "f", "zht", ...).
std::string LanguageCodeFromLangId(LangId id);

// The locale name that decides the language: LC_ALL, then LC_MESSAGES, then
// LANG, the first one set and not empty; "C" when none is.
std::string ProcessLocaleName();

// Text of message `id` from the compiled-in English table ("" outside it).
std::string_view EnglishString(int id);

// Directory searched for language libraries: DBSHIFT_NLS_DIR when set,
// otherwise the directory of the running program ("" when unknown).
std::string LibraryDirectory();

// Directories tried in order for a language library: DBSHIFT_NLS_DIR alone
// when set; otherwise the program's directory, then the installed resource
// folder <prefix>/share/dbshift next to <prefix>/bin.
std::vector<std::string> LibrarySearchPath();

// True when texts currently come from a loaded language library.
bool UsingLanguageLibrary();

// Forgets the chosen source and unloads the library, so the next NlsInit
// chooses again (tests change the locale between cases).
void NlsReset();

}  // namespace nls
}  // namespace dbshift
