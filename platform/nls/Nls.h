// Numbered message texts 512..848 and the language library that can replace
// them. English texts are compiled in; another language comes from a shared
// object "res32<code>.so" beside the program, loaded once for the process.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace dbshift
