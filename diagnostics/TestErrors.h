// Test helper: the message an operation raises.
#pragma once

#include "diagnostics/ErrorRoutines.h"

namespace dbshift::testing_support {

// The message number of the error `f` raises; 0 when it raises nothing, -1
// for an error that is not one of the system's messages.
template <typename F>
int MessageRaised(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    int m = MessageOf(e.number());
    return m ? m : -1;
  }
  return 0;
}

}  // namespace dbshift::testing_support
