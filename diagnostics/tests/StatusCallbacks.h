// Status callbacks for tests: one that shows nothing, and their
// registration as the Server makes it, for the subsystems below the Server.
#pragma once

#include <cstdint>
#include <string>

#include "diagnostics/CallbackHelpRoutines.h"

namespace dbshift::testing {

// Shows nothing and never cancels; a test overrides what it watches.
class SilentCallback : public StatusCallback {
 public:
  void Register(bool) override {}
  void StartStatus() override {}
  void Title(const std::string&, const std::string&) override {}
  void Status(int32_t, int32_t) override {}
  void StopStatus() override {}
  bool CancelServer() override { return false; }
};

// The callback the relays report to, registered with the handshake the
// Server makes (Register, StartStatus, Title, Status, StopStatus, Register)
// and let go again on destruction.
class CallbackRegistration {
 public:
  CallbackRegistration() = default;
  CallbackRegistration(const CallbackRegistration&) = delete;
  CallbackRegistration& operator=(const CallbackRegistration&) = delete;
  ~CallbackRegistration() {
    if (callback_) Unregister();
  }

  void Register(StatusCallback* callback) {
    callback->Register(true);
    callback->StartStatus();
    callback->Title("", "");
    callback->Status(0, 0);
    callback->StopStatus();
    callback->Register(false);
    callback_ = callback;
    SetStatusCallback(callback, true);
  }
  void Unregister() {
    callback_ = nullptr;
    SetStatusCallback(nullptr, false);
  }
  bool Registered() const { return callback_ != nullptr; }

 private:
  StatusCallback* callback_ = nullptr;
};

}  // namespace dbshift::testing
