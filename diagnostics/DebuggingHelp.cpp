#include "diagnostics/DebuggingHelp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/errors/Error.h"

namespace dbshift {

namespace {

struct TraceState {
  std::FILE* log = nullptr;
  int depth = 0;
  std::vector<std::string> names;  // index = depth at entry
};

TraceState& State() {
  static TraceState s;
  return s;
}

void WriteIndented(int indent, std::string_view text) {
  auto& s = State();
  std::fprintf(s.log, "%*s%.*s\n", indent, "", static_cast<int>(text.size()), text.data());
  // A crash must not lose the lines that lead to it.
  std::fflush(s.log);
}

}  // namespace

bool OpenDebugLog(const std::string& path) {
  CloseDebugLog();
  // The trace holds the users' schema: readable by its owner only, also
  // when an earlier run left the file with wider rights.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::fchmod(fd, 0600) != 0 || (State().log = ::fdopen(fd, "w")) == nullptr) {
    ::close(fd);
    return false;
  }
  SetLibraryMessageSink([](std::string_view line) { DebugWriteLine(line); });
  return true;
}

void CloseDebugLog() {
  auto& s = State();
  SetLibraryMessageSink(nullptr);
  if (s.log) std::fclose(s.log);
  s.log = nullptr;
}

bool DebugLogIsOpen() { return State().log != nullptr; }

void DebugWriteLine(std::string_view line) {
  if (!DebugLogIsOpen()) return;
  WriteIndented(0, line);
}

void DebugTrace(std::string_view name) {
  auto& s = State();
  // Depth is kept even while the log is closed, so a log opened mid-way
  // still pairs its lines.
  if (name == "leave") {
    if (s.depth == 0) return;
    --s.depth;
    if (s.log) WriteIndented(5 * (s.depth + 1), "Leaving " + s.names[s.depth]);
    return;
  }
  if (s.log) WriteIndented(5 * (s.depth + 1), "In " + std::string(name) + "... ");
  if (static_cast<int>(s.names.size()) <= s.depth) s.names.resize(s.depth + 1);
  s.names[s.depth] = std::string(name);
  ++s.depth;
}

int DebugTraceDepth() { return State().depth; }

}  // namespace dbshift
