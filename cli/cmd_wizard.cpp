#include <cstdio>

#include "cli/Commands.h"

namespace dbshift::cli {

namespace {
WizardEntry g_wizard = nullptr;
}  // namespace

void SetWizardEntry(WizardEntry entry) { g_wizard = entry; }

// `dbshift wizard` with global options comes here; alone, main starts the
// wizard before the command line is set up.
int RunWizard(const Invocation&) {
  if (!g_wizard) {
    std::fprintf(stderr, "dbshift: wizard: this dbshift was built without the wizard; use the commands of 'dbshift help'\n");
    return 2;
  }
  char name[] = "dbshift";
  char word[] = "wizard";
  char* argv[] = {name, word, nullptr};
  return g_wizard(2, argv);
}

}  // namespace dbshift::cli
