// dbshift names make TEXT...   the name the name library derives, one per line
// dbshift names check TEXT...  the library's verdict on each text
// Exit status: 0 done (check: every text valid), 1 check found an invalid
// name, 2 usage, 3 the name library could not be used.
#include <cstdio>
#include <string>

#include "cli/Commands.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/nls/Nls.h"
#include "scanner/XandorNames.h"

namespace dbshift::cli {

namespace {

int NamesUsage() {
  std::fprintf(stderr, "usage: dbshift names make TEXT...\n       dbshift names check TEXT...\n");
  return 2;
}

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

int RunNamesCommand(const Args& args) {
  if (args.size() < 2 || (args[0] != "make" && args[0] != "check")) return NamesUsage();
  const bool make = args[0] == "make";
  int status = 0;
  try {
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (make) {
        std::printf("%s\n", scanner::CallMakeXanObj(args[i]).c_str());
      } else {
        auto r = scanner::CallCheckXanObj(args[i]);
        std::printf("%s\t%d\t%s\n", args[i].c_str(), static_cast<int>(r.result),
                    Verdict(r).c_str());
        if (r.result != scanner::NameCheck::Valid) status = 1;
      }
    }
  } catch (...) {
    ErrorInfo e = CaptureError();
    if (!MapRuntimeError(e)) WrapUntrappedError(e);
    std::fprintf(stderr, "dbshift: %s\n", e.Description.c_str());
    return 3;
  }
  return status;
}

}  // namespace dbshift::cli
