// Turns the words of the command line into an Invocation of the command
// table, and writes the help and usage texts from that table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace dbshift::cli {

// Runs the program for `words` (argv without the program name) and returns
// the exit status.
int RunProgram(const std::vector<std::string>& words);

// The full help of one command, of a group of commands ("session"), or of
// the program (empty `topic`); false when `topic` names nothing.
bool PrintHelp(std::FILE* out, const std::string& topic);

// A usage error found by a command itself (a malformed option value): the
// offending word is named, the command's usage follows, exit status 2.
[[noreturn]] void RefuseUsage(const std::string& text, const Invocation& in);

// --jobs N (1 to 4) as given, 0 when not given; anything else is refused.
int JobsOption(const Invocation& in);

// --code-page NAME as the Access layer names it ("CP936"), empty when not
// given; a code page the system cannot read text in is refused.
std::string CodePageOption(const Invocation& in);

// The option as the command table lists it.
inline constexpr const char* kCodePageHelp =
    "The code page of a Jet 3 (Access 95/97) file's text, e.g. CP936 or CP1251 (default: the one its header "
    "names, else 1252; later files store Unicode and ignore it)";

// "; did you mean 'WORD'?" for the candidate closest to `word` when one
// is near enough to be a slip of the keyboard, else empty.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

// The version line.
std::string VersionLine();

// Candidates for the word at `words.size() - 1` (bash completion).
std::vector<std::string> Completions(const std::vector<std::string>& words);

}  // namespace dbshift::cli
