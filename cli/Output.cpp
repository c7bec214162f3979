#include "cli/Output.h"

#include <cstdio>

#include "platform/nls/Nls.h"

namespace dbshift::cli {

int ReportFailure(const ErrorInfo& e) {
  std::string text = ReplaceAll(e.Description, "\r\n", "\n");
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace dbshift::cli
