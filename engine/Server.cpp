#include "engine/Server.h"

#include <cmath>
#include <random>

#include "engine/DebuggingHelp.h"
#include "engine/ErrorRoutines.h"
#include "platform/settings/Settings.h"
#include "repository/DS.h"
#include "scanner/XandorNames.h"

namespace dbshift {

namespace {

// Automation errors of a callback that lacks a member or takes other arguments.
constexpr int32_t kMemberNotSupported = 438;
constexpr int32_t kWrongArguments = 450;
constexpr int kMaxBusyRetries = 30;

struct EngineState {
  StatusCallback* callback = nullptr;
  bool registered = false;
  bool debugLocked = true;
  std::unique_ptr<dbshift::DebugInterface> debug;
  std::unique_ptr<DS> ds;
  bool connectionStarted = false;
  DebugOutputWindow* window = nullptr;
  std::function<void()> pump;
  std::function<double()> draw;
};

EngineState& State() {
  static EngineState s;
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
  long n = std::lround(2000 * r);
  if (!s.pump) return;
  for (long i = 0; i < n; ++i) s.pump();
}

// Runs one callback call, retrying while the client answers busy; 576
// after 30 retries.
template <typename F>
auto WithBusyRetry(F&& call, std::string_view location) -> decltype(call()) {
  for (int retries = 0;; ++retries) {
    try {
      return call();
    } catch (const CallbackBusy&) {
      if (retries >= kMaxBusyRetries) RaiseAppError(576, location);
      PumpAfterBusy();
    }
  }
}

// A relay: no-op without a registered callback; traces; classifies failures.
template <typename F>
auto Relay(const char* traceName, F&& call, decltype(call()) fallback) -> decltype(call()) {
  TraceScope trace(traceName);
  auto& s = State();
  if (!s.registered || !s.callback) return fallback;
  try {
    return WithBusyRetry(call, traceName);
  } catch (const Error& e) {
    if (MessageOf(e.number()) == 576) throw;
    RaiseClassified(CaptureError(), traceName);
  } catch (...) {
    RaiseClassified(CaptureError(), traceName);
  }
}

class StderrDebugWindow : public DebugOutputWindow {
 public:
  void Show() override {}
  void Hide() override {}
  void Clear() override {}
  void Append(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

DebugOutputWindow& Window() {
  static StderrDebugWindow fallback;
  return State().window ? *State().window : fallback;
}

}  // namespace

void SetDebugOutputWindow(DebugOutputWindow* window) { State().window = window; }
void SetMessagePump(std::function<void()> pump) { State().pump = std::move(pump); }
void SetRetryRandom(std::function<double()> draw) { State().draw = std::move(draw); }

bool StubMode() { return State().debug && State().debug->StubsEnabled(); }

// --- relays ---

void RStartStatus() {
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

StatusScope::~StatusScope() noexcept(false) {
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

// --- debug interface ---

DebugInterface::DebugInterface() { Window().Hide(); }

DebugInterface::~DebugInterface() { Window().Hide(); }

void DebugInterface::LoggingEnabled(bool sOnOff) {
  logging_ = sOnOff;
  if (sOnOff) {
    Window().Show();
    Window().Clear();
  } else {
    Window().Hide();
  }
}

void DebugInterface::TestCallback() {
  TraceScope trace("DebugInterface.TestCallback");
  RStartStatus();
  for (int32_t i = 0; i <= 250; ++i) {
    RTitleStatus("Title - Callback Test", "Subtitle - Callback Test");
    RStatus(250, i);
    if (RCancelServer()) break;
  }
  RStopStatus();
}

// --- server ---

Server::~Server() {
  TraceScope trace("Server.Terminate");
  auto& s = State();
  s.ds.reset();
  s.debug.reset();
}

void Server::Initialize() {
  static constexpr const char* kLocation = "Server.Initialize";
  TraceScope trace(kLocation);
  try {
    auto& s = State();
    s.debug = std::make_unique<dbshift::DebugInterface>();
    s.debugLocked = true;
    scanner::LoadReservedWords();
    s.registered = false;
    s.callback = nullptr;
    s.connectionStarted = false;
  } catch (...) {
    RaiseClassified(CaptureError(), kLocation);
  }
}

DS* Server::DSInterface() {
  if (StubMode()) return nullptr;
  auto& s = State();
  if (!s.ds) {
    try {
      s.ds = std::make_unique<DS>();
    } catch (...) {
      CaptureError();
      RaiseAppError(569, "Server.DSInterface-Get");
    }
  }
  return s.ds.get();
}

dbshift::DebugInterface* Server::DebugInterface() {
  if (StubMode() || State().debugLocked) return nullptr;
  return State().debug.get();
}

bool Server::DebugAvailable() const { return !State().debugLocked; }

void Server::UnlockDebugInterface(const std::string& Password) {
  TraceScope trace("Server.UnlockDebugInterface");
  auto& s = State();
  if (StubMode() || !s.debugLocked) return;
  // Compared exactly, letter case included.
  if (Password == settings::ReadValue("DebugUnlockPassword")) s.debugLocked = false;
}

void Server::RegisterStatusCallback(StatusCallback* Callback) {
  static constexpr const char* kLocation = "Server.RegisterStatusCallback";
  TraceScope trace(kLocation);
  auto& s = State();
  if (s.registered) RaiseAppError(582, kLocation);
  if (!Callback) RaiseAppError(571, kLocation);
  if (StubMode()) return;
  s.callback = Callback;
  const std::function<void()> calls[] = {
      [&] { Callback->Register(true); },      [&] { Callback->StartStatus(); },
      [&] { Callback->Title("", ""); },       [&] { Callback->Status(0, 0); },
      [&] { Callback->StopStatus(); },        [&] { Callback->Register(false); },
  };
  try {
    // The retry count starts again after every call that succeeds.
    for (const auto& call : calls) WithBusyRetry([&] { return call(), 0; }, kLocation);
    s.registered = true;
  } catch (...) {
    ErrorInfo e = CaptureError();
    s.registered = false;
    s.callback = nullptr;
    if (e.Number == kMemberNotSupported || e.Number == kWrongArguments) RaiseAppError(584, kLocation);
    if (MessageOf(e.Number) == 576) throw Error(e);
    RaiseClassified(e, kLocation);
  }
}

void Server::UnregisterStatusCallback(StatusCallback* Callback) {
  static constexpr const char* kLocation = "Server.UnregisterStatusCallback";
  TraceScope trace(kLocation);
  auto& s = State();
  if (!s.registered) RaiseAppError(585, kLocation);
  if (Callback != s.callback) RaiseAppError(583, kLocation);
  if (StubMode()) return;
  s.callback = nullptr;
  s.registered = false;
}

bool Server::IsCallbackRegistered() const { return !StubMode() && State().registered; }

}  // namespace dbshift
