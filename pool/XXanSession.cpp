/*
 * Lends database objects out of a fixed array of slots, each marked with its holder's number.
 * Opening holds session_mu_ throughout and takes slots_mu_ just to store each result, so borrowing
 * and releasing, which need slots_mu_ alone, go on between logons. Where both locks are held,
 * session_mu_ comes first; keep that order to avoid a deadlock.
 */
#include "pool/XXanSession.h"

#include <limits>

#include "platform/errors/Error.h"

namespace dbshift::pool {

XXanSession::XXanSession() : session_(xo::CreateServerObject(xo::kSessionProgId)) {}

XXanSession::~XXanSession() {
  // Explicit because members are destroyed in reverse order of declaration, which would end the
  // databases before the session.
  session_.reset();
  for (auto& db : databases_) db.reset();
}

void XXanSession::OpenDatabases(const std::string& database_name, const std::string& connect_string,
                                uint8_t options) {
  std::lock_guard session_lock(session_mu_);
  for (int slot = 0; slot < kPoolSize; ++slot) {
    // The logon runs outside the slot lock, so borrowers are not held up
    // for twenty logons.
    std::shared_ptr<xo::ServerDatabase> db = session_->DbOpenDatabase(database_name, connect_string, options);
    std::lock_guard lock(slots_mu_);
    databases_[slot] = std::move(db);
    holders_[slot] = 0;
  }
}

std::shared_ptr<xo::ServerDatabase> XXanSession::GetDatabase(int32_t sessNum) {
  if (sessNum < std::numeric_limits<int16_t>::min() || sessNum > std::numeric_limits<int16_t>::max())
    throw Error(kFaultOverflow, "XXanSession.GetDatabase",
                "Overflow: holder number " + std::to_string(sessNum) + " is outside -32768 to 32767");
  std::lock_guard lock(slots_mu_);
  for (int slot = 0; slot < kPoolSize; ++slot) {
    if (holders_[slot] == 0) {
      holders_[slot] = static_cast<int16_t>(sessNum);
      return databases_[slot];
    }
  }
  throw Error(kErrPoolExhausted, "XXanSession.GetDatabase",
              "All " + std::to_string(kPoolSize) + " databases of the pool are in use; release one first");
}

void XXanSession::ReleaseDatabase(int32_t sessNum) {
  std::lock_guard lock(slots_mu_);
  for (int slot = 0; slot < kPoolSize; ++slot) {
    // Compared as 32-bit values, so 65537 does not match holder 1.
    if (holders_[slot] == sessNum) {
      holders_[slot] = 0;
      return;
    }
  }
  throw Error(kErrNotHeld, "XXanSession.ReleaseDatabase",
              "Holder " + std::to_string(sessNum) + " holds no database of the pool");
}

std::string XXanSession::XIPVersionNumber() {
  std::lock_guard session_lock(session_mu_);
  return session_->VersionNumber();
}

int16_t XXanSession::HolderOf(int slot) const {
  std::lock_guard lock(slots_mu_);
  // Slot 0 becomes a huge index, which at() refuses with std::out_of_range.
  return holders_.at(static_cast<size_t>(slot - 1));
}

}  // namespace dbshift::pool
