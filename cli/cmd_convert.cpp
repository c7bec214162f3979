#include <cstdio>

#include "cli/Commands.h"

namespace dbshift::cli {

// Placeholder until this subcommand is built: fails loudly, never succeeds.
int RunConvertCommand(const Args&) {
  std::fprintf(stderr, "dbshift: 'convert' is not available in this build\n");
  return 2;
}

}  // namespace dbshift::cli
