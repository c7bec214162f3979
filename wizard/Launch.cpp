#include "wizard/Launch.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "wizard/Wizard.h"

namespace dbshift::wizard {

namespace {
bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}
}  // namespace

bool DisplayAvailable() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

int Run(int argc, char** argv) {
  if (!DisplayAvailable()) {
    // The command line's own refusal first, as without the wizard.
    if (argc == 1) std::fprintf(stderr, "dbshift: no command given\n");
    std::fprintf(stderr,
                 "dbshift: the wizard needs a display, and none is set (DISPLAY, WAYLAND_DISPLAY).\n"
                 "Usage: dbshift [OPTIONS] COMMAND [ARGS...]\n"
                 "Run 'dbshift help' for the command line, which needs no display.\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("dbshift");
  Wizard wizard;
  wizard.onShutDown = [] { QCoreApplication::exit(0); };
  if (!wizard.Main()) return 1;
  if (wizard.IsShutDown()) return 0;
  return QApplication::exec();
}

}  // namespace dbshift::wizard
