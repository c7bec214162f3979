// DEBUG.LOG: the trace of entered and left routines and captured errors.
// Written only while open (the Debug setting); otherwise every call is a no-op.
#pragma once

#include <string>
#include <string_view>

namespace dbshift {

// Creates (empties) the log at `path`; false when it cannot be written.
bool OpenDebugLog(const std::string& path);
void CloseDebugLog();
bool DebugLogIsOpen();

// Writes one line as given (no indentation added); used by the header,
// errors and the reporting operations.
void DebugWriteLine(std::string_view line);

// Entry line for any name but "leave"; the matching leave line for "leave".
void DebugTrace(std::string_view name);

// Traces entry now and "leave" on every way out of the scope.
class TraceScope {
 public:
  explicit TraceScope(std::string_view name) { DebugTrace(name); }
  ~TraceScope() { DebugTrace("leave"); }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;
};

// Current trace depth (for tests).
int DebugTraceDepth();

}  // namespace dbshift
