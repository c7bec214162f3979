// odbcreg: registers the Xandor ODBC driver and fills its settings file.
// Exit code 1 when the driver was installed, 0 when not.
#include <cstdio>
#include <string>

#include "odbcreg/OdbcInstaller.h"
#include "odbcreg/Registration.h"

int main(int argc, char** argv) {
  using namespace dbshift::odbcreg;
  // No window here: a message box is a line on standard error.
  const MessageSink show = [](const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
  };
  OdbcInstaller installer(InstallerLocationFromEnvironment(), show);
  return RunOdbcReg(DriverFolderFromArguments(argc, argv), installer, show);
}
