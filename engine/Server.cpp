#include "engine/Server.h"

#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/settings/Settings.h"
#include "engine/DS.h"
#include "scanner/XandorNames.h"

namespace dbshift {

namespace {

// Automation errors of a callback that lacks a member or takes other arguments.
constexpr int32_t kMemberNotSupported = 438;
constexpr int32_t kWrongArguments = 450;

struct EngineState {
  int servers = 0;  // live Server objects: the references to debug and ds
  StatusCallback* callback = nullptr;
  bool registered = false;
  bool debugLocked = true;
  std::unique_ptr<dbshift::DebugInterface> debug;
  std::unique_ptr<DS> ds;
  bool connectionStarted = false;
  DebugOutputWindow* window = nullptr;
};

EngineState& State() {
  static EngineState s;
  return s;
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

bool StubMode() { return State().debug && State().debug->StubsEnabled(); }

// --- debug interface ---

DebugInterface::DebugInterface() { Window().Hide(); }

DebugInterface::~DebugInterface() { Window().Hide(); }

void DebugInterface::Reset() {
  debugging_ = logging_ = stubs_ = false;
  Window().Hide();
}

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

Server::Server() { ++State().servers; }

Server::~Server() {
  TraceScope trace("Server.Terminate");
  auto& s = State();
  if (--s.servers > 0) return;
  s.ds.reset();
  s.debug.reset();
}

void Server::Initialize() {
  static constexpr const char* kLocation = "Server.Initialize";
  TraceScope trace(kLocation);
  try {
    auto& s = State();
    // A second Server starts the engine again but shares the one debug
    // interface: its switches restart, the object (and pointers to it) stays.
    if (s.debug)
      s.debug->Reset();
    else
      s.debug = std::make_unique<dbshift::DebugInterface>();
    s.debugLocked = true;
    scanner::LoadReservedWords();
    s.registered = false;
    s.callback = nullptr;
    SetStatusCallback(nullptr, false);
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
    for (const auto& call : calls) CallWithBusyRetry(call, kLocation);
    s.registered = true;
    SetStatusCallback(s.callback, true);
  } catch (...) {
    ErrorInfo e = CaptureError();
    s.registered = false;
    s.callback = nullptr;
    SetStatusCallback(nullptr, false);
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
  SetStatusCallback(nullptr, false);
}

bool Server::IsCallbackRegistered() const { return !StubMode() && State().registered; }

}  // namespace dbshift
