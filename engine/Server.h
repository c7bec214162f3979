// The engine's entry point: hands out the data store, registers the client's
// status callback through a six-call handshake, and guards the debug
// interface with a password. There is one engine state per process; every
// Server object is a facade over it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "diagnostics/CallbackHelpRoutines.h"

namespace dbshift {

class DS;

// Where the debug interface shows its output; the wizard shows a window,
// the command line writes to stderr.
class DebugOutputWindow {
 public:
  virtual ~DebugOutputWindow() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Clear() = 0;
  virtual void Append(const std::string& text) = 0;
};
void SetDebugOutputWindow(DebugOutputWindow* window);

class DebugInterface {
 public:
  DebugInterface();
  ~DebugInterface();

  // All switches off and the output window hidden, as when created.
  void Reset();

  // "True => ZIROduduza executes debugging code."
  bool DebuggingEnabled() const { return debugging_; }
  void DebuggingEnabled(bool sOnOff) { debugging_ = sOnOff; }
  // "True => ZIROduduza executes event logging code."
  bool LoggingEnabled() const { return logging_; }
  void LoggingEnabled(bool sOnOff);
  // "True => ZIROduduza routines only execute stub return code."
  bool StubsEnabled() const { return stubs_; }
  void StubsEnabled(bool sOnOff) { stubs_ = sOnOff; }
  // "When called, this routine exercises the client's Callback class."
  void TestCallback();

 private:
  bool debugging_ = false;
  bool logging_ = false;
  bool stubs_ = false;
};

// Every Server holds a reference to the shared objects (the data store and
// the debug interface); the last one released frees them, so what one
// Server handed out stays valid while any Server lives.
class Server {
 public:
  Server();
  ~Server();  // termination: releases this Server's reference
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Initialize();
  std::string Name() const { return "ZIROduduza"; }
  std::string Version() const { return "1.04"; }
  // The one data store; null in stub mode.
  DS* DSInterface();
  // Null unless unlocked (and always in stub mode).
  dbshift::DebugInterface* DebugInterface();
  bool DebugAvailable() const;
  void UnlockDebugInterface(const std::string& Password);
  void RegisterStatusCallback(StatusCallback* Callback);
  void UnregisterStatusCallback(StatusCallback* Callback);
  bool IsCallbackRegistered() const;
};

// True while the debug interface's stub switch is on.
bool StubMode();

}  // namespace dbshift
