// dbshift names make TEXT...   the name the name library derives, one per line
// dbshift names check TEXT...  the library's verdict on each text
// Exit status: 0 done (check: every text valid), 1 an invalid name or a
// name library that cannot be used, 2 usage.
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/nls/Nls.h"
#include "scanner/XandorNames.h"

namespace dbshift::cli {

namespace {

// The message the name dialogs show for a verdict of the library.
std::string Verdict(const scanner::NameCheckResult& r) {
  switch (r.result) {
    case scanner::NameCheck::Valid: return "valid";
    case scanner::NameCheck::BadFirstChar: return NlsLoadString(603);
    case scanner::NameCheck::BadChar: return NlsLoadString(600) + "'" + r.badChar + "'";
    case scanner::NameCheck::TooLong:
      return NlsLoadString(599) + std::to_string(scanner::kNameStemMax);
  }
  return "unknown result";
}

}  // namespace

int RunNamesMake(const Invocation& in) {
  try {
    for (const auto& text : in.args) std::printf("%s\n", scanner::CallMakeXanObj(text).c_str());
    return kExitOk;
  } catch (...) {
    return ReportCurrentFailure("name library");
  }
}

int RunNamesCheck(const Invocation& in) {
  int status = kExitOk;
  try {
    for (const auto& text : in.args) {
      auto r = scanner::CallCheckXanObj(text);
      std::printf("%s\t%d\t%s\n", text.c_str(), static_cast<int>(r.result), Verdict(r).c_str());
      if (r.result != scanner::NameCheck::Valid) status = kExitError;
    }
  } catch (...) {
    return ReportCurrentFailure("name library");
  }
  return status;
}

}  // namespace dbshift::cli
