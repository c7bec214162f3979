#include <cstdio>

#include "cli/Commands.h"
#ifdef DBSHIFT_WITH_WIZARD
#include "wizard/Launch.h"
#endif

namespace dbshift::cli {

// `dbshift wizard` with global options comes here; alone, main starts the
// wizard before the command line is set up.
int RunWizard(const Invocation&) {
#ifdef DBSHIFT_WITH_WIZARD
  char name[] = "dbshift";
  char word[] = "wizard";
  char* argv[] = {name, word, nullptr};
  return wizard::Run(2, argv);
#else
  std::fprintf(stderr, "dbshift: wizard: this dbshift was built without the wizard; use the commands of 'dbshift help'\n");
  return 2;
#endif
}

}  // namespace dbshift::cli
