/*
 * Passes the engine's status calls and cancel queries to one client callback, held in a static
 * state with the pump and random source. Those calls go through Relay, which opens a trace scope,
 * returns a fallback when no callback is registered, and otherwise calls through
 * CallWithBusyRetry. Table progress takes a separate path to its own listener, without retry or
 * trace.
 */
#include "diagnostics/CallbackHelpRoutines.h"

#include <cmath>
#include <random>

#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"

namespace dbshift {

namespace {

constexpr int kMaxBusyRetries = 30;

struct RelayState {
  StatusCallback* callback = nullptr;
  bool registered = false;
  std::function<void()> pump;
  std::function<double()> draw;
};

RelayState& State() {
  static RelayState s;
  return s;
}

void PumpAfterBusy() {
  auto& s = State();
  double r = 0;
  if (s.draw) {
    r = s.draw();
  } else {
    static std::mt19937 gen{std::random_device{}()};
    r = std::uniform_real_distribution<double>(0.0, 1.0)(gen);
  }
  // A draw of 0.5 gives 1000 pumps, so the wait before the next try varies at random.
  long n = std::lround(2000 * r);
  if (!s.pump) return;
  for (long i = 0; i < n; ++i) s.pump();
}

// A relay: no-op without a registered callback; traces; classifies failures.
template <typename F>
auto Relay(const char* traceName, F&& call, decltype(call()) fallback) -> decltype(call()) {
  TraceScope trace(traceName);
  auto& s = State();
  if (!s.registered || !s.callback) return fallback;
  try {
    decltype(call()) result = fallback;
    CallWithBusyRetry([&] { result = call(); }, traceName);
    return result;
  } catch (const Error& e) {
    // 576 is what CallWithBusyRetry raises when it gives up; it passes on unchanged, without being
    // classified.
    if (MessageOf(e.number()) == 576) throw;
    RaiseClassified(CaptureError(), traceName);
  } catch (...) {
    RaiseClassified(CaptureError(), traceName);
  }
}

}  // namespace

void SetStatusCallback(StatusCallback* callback, bool registered) {
  State().callback = callback;
  State().registered = registered;
}

void SetMessagePump(std::function<void()> pump) { State().pump = std::move(pump); }
void SetRetryRandom(std::function<double()> draw) { State().draw = std::move(draw); }

void CallWithBusyRetry(const std::function<void()>& call, std::string_view location) {
  for (int retries = 0;; ++retries) {
    try {
      call();
      return;
    } catch (const CallbackBusy&) {
      // retries is 0 at the first rejection, so the call runs at most 31 times: once, then 30
      // retries.
      if (retries >= kMaxBusyRetries) RaiseAppError(576, location);
      PumpAfterBusy();
    }
  }
}

void RStartStatus() {
  // The comma operator turns the void call into the int 0, because Relay needs a result to store.
  Relay("...Private->CallbackHelpRoutines.RStartStatus", [] { return State().callback->StartStatus(), 0; }, 0);
}

void RTitleStatus(const std::string& MajorTitle, const std::string& MinorTitle) {
  Relay("...Private->CallbackHelpRoutines.RTitleStatus",
        [&] { return State().callback->Title(MajorTitle, MinorTitle), 0; }, 0);
}

void RStatus(int32_t Range, int32_t Index) {
  Relay("...Private->CallbackHelpRoutines.RStatus", [&] { return State().callback->Status(Range, Index), 0; },
        0);
}

void RStopStatus() {
  Relay("...Private->CallbackHelpRoutines.RStopStatus", [] { return State().callback->StopStatus(), 0; }, 0);
}

bool RCancelServer() {
  return Relay("...Private->CallbackHelpRoutines.RCancelServer",
               [] { return State().callback->CancelServer(); }, false);
}

namespace {
TableProgressListener& ProgressListener() {
  static TableProgressListener listener;
  return listener;
}
}  // namespace

void SetTableProgressListener(TableProgressListener listener) { ProgressListener() = std::move(listener); }

void RTableProgress(const TableProgress& progress) {
  if (!ProgressListener()) return;
  try {
    ProgressListener()(progress);
  } catch (...) {
    // What is shown is no reason to stop moving rows.
  }
}

StatusScope::~StatusScope() noexcept(false) {
  // An exception leaving a destructor during unwinding would end the program, so failures are
  // dropped here; on a normal exit they reach the caller.
  if (std::uncaught_exceptions() > 0) {
    try {
      RStatus(0, 0);
      RStopStatus();
    } catch (...) {
      // The first failure is the one to report.
    }
    return;
  }
  RStatus(0, 0);
  RStopStatus();
}

}  // namespace dbshift
