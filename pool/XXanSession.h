// The pool: one server session and a fixed set of 20 database objects, all
// logged on with the same account, lent to callers that name themselves by
// a number (a web server's scripts, for instance, borrowing one per
// request).
//
// Contract
// - Slots run from 1 to 20. A slot is free while its holder is 0.
// - GetDatabase takes the first free slot and gives its database object
//   (null until OpenDatabases has run). A holder of 0 marks nothing, so
//   that slot stays free. Error 1111 when every slot is taken; overflow
//   (6) for a holder outside -32768..32767, before any slot is marked.
// - ReleaseDatabase frees the first slot of that holder, one per call;
//   error 1112 when the holder has none. A borrowed object stays usable
//   after it is released.
// - OpenDatabases logs on 20 times and frees every slot. When a logon fails
//   its error passes on; the slots filled before it stay filled, the later
//   ones keep what they had.
// - GetDatabase and ReleaseDatabase may be called from any number of
//   threads at once: a slot is searched and marked under one lock. Calls
//   that use the session (OpenDatabases, XIPVersionNumber) take turns.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mover/ServerObjects.h"

namespace dbshift::pool {

inline constexpr int kPoolSize = 20;
inline constexpr int32_t kErrPoolExhausted = 1111;
inline constexpr int32_t kErrNotHeld = 1112;

class XXanSession {
 public:
  // Class_Initialize: creates the server session by its identifier; its
  // error passes on (429 when it is not installed).
  XXanSession();
  // Class_Terminate: the session goes first, then the database objects
  // (those still borrowed live on with their borrowers).
  ~XXanSession();
  XXanSession(const XXanSession&) = delete;
  XXanSession& operator=(const XXanSession&) = delete;

  void OpenDatabases(const std::string& database_name, const std::string& connect_string, uint8_t options);
  std::shared_ptr<xo::ServerDatabase> GetDatabase(int32_t sessNum);
  void ReleaseDatabase(int32_t sessNum);
  std::string XIPVersionNumber();

  // The holder of slot 1..20 (0 when free); for tests and diagnostics.
  int16_t HolderOf(int slot) const;

 private:
  std::mutex session_mu_;  // guards session_
  std::unique_ptr<xo::ServerSession> session_;
  mutable std::mutex slots_mu_;  // guards databases_ and holders_
  std::array<std::shared_ptr<xo::ServerDatabase>, kPoolSize> databases_;
  std::array<int16_t, kPoolSize> holders_{};
};

}  // namespace dbshift::pool
