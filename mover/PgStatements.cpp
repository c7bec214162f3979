#include "mover/PgStatements.h"

#include <algorithm>
#include <chrono>

#include "ddlgen/PostgresRenderer.h"
#include "mover/ServerObjects.h"

namespace dbshift::mover {

StatementPool::StatementPool(xo::PgLogon logon, std::vector<PoolStatement> statements, size_t workers, bool staging,
                             Password password)
    : logon_(std::move(logon)),
      statements_(std::move(statements)),
      state_(statements_.size(), State::Waiting),
      staging_(staging),
      password_(std::move(password)),
      slots_(std::max<size_t>(1, workers)) {}

StatementPool::~StatementPool() { Stop(); }

void StatementPool::TableIn(int32_t idTable) { in_.insert(idTable); }

void StatementPool::AllTablesIn() { allIn_ = true; }

void StatementPool::GiveUp(const std::string& user) {
  for (size_t i = 0; i < statements_.size(); ++i)
    if (state_[i] == State::Waiting && statements_[i].user == user) {
      state_[i] = State::Ended;
      givenUp_.insert(i);
    }
}

bool StatementPool::Ready(size_t i) const {
  const PoolStatement& s = statements_[i];
  if (s.needsAllIn && !allIn_) return false;
  for (int32_t t : s.needsIn)
    if (!allIn_ && !in_.count(t)) return false;
  for (size_t a : s.after)
    if (a < state_.size() && state_[a] != State::Ended) return false;
  return true;
}

bool StatementPool::LocksFree(size_t i) const {
  const PoolStatement& s = statements_[i];
  for (int32_t t : s.tables) {
    if (written_.count(t)) return false;
    if (s.readsOnly) continue;
    for (const auto& [table, n] : readers_)
      if (table == t && n > 0) return false;
  }
  return true;
}

void StatementPool::Join(Slot& slot) {
  if (slot.thread.joinable()) slot.thread.join();
}

void StatementPool::Work(Slot& slot, size_t i) {
  PoolOutcome out;
  out.statement = i;
  const PoolStatement& s = statements_[i];
  try {
    if (!slot.conn || slot.user != s.user) {
      slot.conn.reset();
      out.logon = true;
      try {
        slot.conn = std::make_unique<xo::PgCopyConnection>(logon_, s.user, slot.password, "dbshift indexes and keys");
      } catch (...) {
        std::fill(slot.password.begin(), slot.password.end(), '\0');
        throw;
      }
      std::fill(slot.password.begin(), slot.password.end(), '\0');
      slot.user = s.user;
      if (staging_) slot.conn->Execute(ddlgen::StagingSearchPath(s.user));
      out.logon = false;
    }
    {
      std::lock_guard lock(m_);
      slot.live = stopped_ ? nullptr : slot.conn.get();
    }
    if (stopped_.load()) throw Error(xo::kServerErrFailed, "PgStatements.Work", "The build was stopped");
    slot.conn->Run(s.sql);
  } catch (const Error& e) {
    out.error = e;
  } catch (const std::exception& e) {
    out.error = Error(xo::kServerErrFailed, "PgStatements.Work", e.what());
  }
  {
    std::lock_guard lock(m_);
    slot.live = nullptr;
  }
  // A connection whose statement failed but for its content may be broken.
  if (out.error && (out.logon || out.error->number() != xo::kServerErrRefused)) {
    slot.conn.reset();
    slot.user.clear();
  }
  std::lock_guard lock(m_);
  done_.push_back(std::move(out));
  changed_.notify_all();
}

void StatementPool::Start(size_t slotIndex, size_t i) {
  Slot& slot = slots_[slotIndex];
  Join(slot);
  const PoolStatement& s = statements_[i];
  if (!slot.conn || slot.user != s.user) slot.password = password_(s.user);
  state_[i] = State::Running;
  for (int32_t t : s.tables) {
    if (!s.readsOnly) {
      written_.insert(t);
      continue;
    }
    auto it = std::find_if(readers_.begin(), readers_.end(), [&](const auto& r) { return r.first == t; });
    if (it == readers_.end()) readers_.emplace_back(t, 1);
    else ++it->second;
  }
  slot.busy = true;
  slot.statement = i;
  slot.thread = std::thread([this, &slot, i] { Work(slot, i); });
}

std::vector<PoolOutcome> StatementPool::Poll(int waitMs, const std::function<void(size_t)>& started) {
  if (!stopped_.load()) {
    // A statement that changes a table goes before those that only read it
    // (a primary key before the other indexes, which it then does not wait for).
    std::set<int32_t> toChange;
    for (size_t i = 0; i < statements_.size(); ++i)
      if (state_[i] == State::Waiting && !statements_[i].readsOnly && Ready(i))
        toChange.insert(statements_[i].tables.begin(), statements_[i].tables.end());
    for (size_t i = 0; i < statements_.size(); ++i) {
      if (state_[i] != State::Waiting || !Ready(i) || !LocksFree(i)) continue;
      const auto& tables = statements_[i].tables;
      if (statements_[i].readsOnly &&
          std::any_of(tables.begin(), tables.end(), [&](int32_t t) { return toChange.count(t) > 0; }))
        continue;
      auto idle = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.busy; });
      if (idle == slots_.end()) break;
      // A slot already logged on as the statement's user is taken first.
      for (auto it = slots_.begin(); it != slots_.end(); ++it)
        if (!it->busy && it->conn && it->user == statements_[i].user) {
          idle = it;
          break;
        }
      if (started) started(i);
      Start(static_cast<size_t>(idle - slots_.begin()), i);
    }
  }
  std::vector<PoolOutcome> out;
  {
    std::unique_lock lock(m_);
    const bool running = std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.busy; });
    if (done_.empty() && running && waitMs > 0)
      changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !done_.empty(); });
    out.swap(done_);
  }
  for (const PoolOutcome& o : out) {
    Slot& slot = *std::find_if(slots_.begin(), slots_.end(),
                               [&](const Slot& s) { return s.busy && s.statement == o.statement; });
    Join(slot);
    slot.busy = false;
    const PoolStatement& s = statements_[o.statement];
    for (int32_t t : s.tables) {
      if (!s.readsOnly) {
        written_.erase(t);
        continue;
      }
      for (auto& r : readers_)
        if (r.first == t) --r.second;
    }
    state_[o.statement] = State::Ended;
    ++ended_;
  }
  return out;
}

void StatementPool::Stop() noexcept {
  {
    std::lock_guard lock(m_);
    stopped_ = true;
    for (Slot& s : slots_)
      if (s.live) s.live->Cancel();
  }
  // The slots stay busy until Poll takes their outcomes.
  for (Slot& s : slots_) {
    Join(s);
    std::fill(s.password.begin(), s.password.end(), '\0');
  }
}

}  // namespace dbshift::mover
