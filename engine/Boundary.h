// The end of a public engine operation's boundary, shared by the Session's
// source files: its own message errors pass unchanged, so does 818 where
// `passCancel`; then the operation's own mapping; then the general
// classification under `location`.
#pragma once

#include <initializer_list>

#include "diagnostics/ErrorRoutines.h"

namespace dbshift {

struct BoundaryMapping {
  std::initializer_list<int32_t> numbers;
  int message;
};

[[noreturn]] inline void FailAtBoundary(const ErrorInfo& e, const char* location, bool passCancel,
                                        std::initializer_list<BoundaryMapping> own = {}) {
  if (e.Source == std::string(kAppSourcePrefix) + "." + location) throw Error(e);
  if (passCancel && MessageOf(e.Number) == 818) throw Error(e);
  for (const auto& m : own)
    for (int32_t n : m.numbers)
      if (n == e.Number) RaiseAppError(m.message, location);
  RaiseClassified(e, location);
}

}  // namespace dbshift
