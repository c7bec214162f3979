#include "wizard/Launch.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QApplication>
#include <QStyle>

#include "wizard/Wizard.h"

namespace dbshift::wizard {

namespace {
// A variable that is set but empty counts as not set.
bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Connects a Unix socket at `path` (a leading '@' names the abstract space).
bool UnixAnswers(const std::string& path) {
  sockaddr_un addr{};
  // Leaves at least one byte of sun_path unused, so a file path stays zero-terminated.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // A leading zero byte marks an abstract name. Its length is part of the name, so the length
  // passed to connect ends at the last character.
  if (path[0] == '@') addr.sun_path[0] = '\0';
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok =
      connect(fd, reinterpret_cast<sockaddr*>(&addr), static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size())) == 0;
  close(fd);
  return ok;
}

bool TcpAnswers(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  // A host can have several addresses; the first that accepts a connection ends the loop.
  for (addrinfo* a = found; a && !ok; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    ok = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    close(fd);
  }
  freeaddrinfo(found);
  return ok;
}

// Qt ends the process with its own message when the display it is given
// does not answer, so ask the display first.
bool XDisplayAnswers(const std::string& display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  // atoi stops at the dot, so ":1.0" gives display 1, without the screen number.
  const int number = std::atoi(display.c_str() + colon + 1);
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    return UnixAnswers(path) || UnixAnswers("@" + path);
  }
  return TcpAnswers(host, 6000 + number);
}

bool WaylandAnswers(const std::string& display) {
  if (!display.empty() && display[0] == '/') return UnixAnswers(display);
  // A relative Wayland name is looked up in the runtime directory.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && UnixAnswers(std::string(runtime) + "/" + display);
}
}  // namespace

bool DisplayAvailable() {
  // A chosen platform (offscreen, vnc, ...) needs no display server.
  if (Set("QT_QPA_PLATFORM")) return true;
  if (Set("WAYLAND_DISPLAY") && WaylandAnswers(std::getenv("WAYLAND_DISPLAY"))) return true;
  return Set("DISPLAY") && XDisplayAnswers(std::getenv("DISPLAY"));
}

void ApplyDesktopStyle() {
  // Qt falls back to its "Windows" style when no desktop theme names one.
  if (QApplication::style()->name().compare("windows", Qt::CaseInsensitive) == 0) QApplication::setStyle("Fusion");
  QApplication::setPalette(QApplication::style()->standardPalette());
}

int Run(int argc, char** argv) {
  if (!DisplayAvailable()) {
    // The command line's own refusal first, as without the wizard.
    if (argc == 1) std::fprintf(stderr, "dbshift: no command given\n");
    std::fprintf(stderr,
                 "dbshift: the wizard needs a display, and none is set or answers (DISPLAY, WAYLAND_DISPLAY).\n"
                 "Usage: dbshift [OPTIONS] COMMAND [ARGS...]\n"
                 "Run 'dbshift help' for the command line, which needs no display.\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("dbshift");
  ApplyDesktopStyle();
  Wizard wizard;
  wizard.onShutDown = [] { QCoreApplication::exit(0); };
  if (!wizard.Main()) return 1;
  if (wizard.IsShutDown()) return 0;
  return QApplication::exec();
}

}  // namespace dbshift::wizard
