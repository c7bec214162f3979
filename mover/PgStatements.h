// Statements of a PostgreSQL build run on several libpq connections at
// once: the indexes and foreign keys of the tables whose rows are in,
// while other tables' rows still move.
//
// Contract
// - A statement starts only when the rows of every table it needs are in
//   and the statements it comes after have ended (whatever their outcome).
// - Two statements that lock a table the same time never run at once,
//   unless both only read it (CREATE INDEX): the server then never makes a
//   connection wait for another of the pool's, so no deadlock can arise.
// - The pool knows nothing of the repository: the driving thread gives it
//   statements and takes their outcomes, which it records. Its threads
//   only run statements; they are joined on every way out.
// - Passwords are handed in per user, given to libpq and wiped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mover/PgCopy.h"
#include "platform/errors/Error.h"

namespace dbshift::mover {

struct PoolStatement {
  std::string user;             // the schema user it runs as
  std::string sql;              // as sent
  std::vector<int32_t> tables;  // the tables it locks
  bool readsOnly = false;       // takes a lock that others reading alike share (CREATE INDEX)
  std::vector<int32_t> needsIn; // tables whose rows must be in first
  bool needsAllIn = false;      // every table's rows first
  std::vector<size_t> after;    // statements (their places) that must end first
};

struct PoolOutcome {
  size_t statement = 0;
  std::optional<Error> error;  // nothing when the server took it
  bool logon = false;          // the error is the logon's, not the statement's
};

class StatementPool {
 public:
  // `password(user)` is asked on the driving thread for each user's first logon.
  using Password = std::function<std::string(const std::string& user)>;
  StatementPool(xo::PgLogon logon, std::vector<PoolStatement> statements, size_t workers, bool staging,
                Password password);
  ~StatementPool();  // Stop()
  StatementPool(const StatementPool&) = delete;
  StatementPool& operator=(const StatementPool&) = delete;

  void TableIn(int32_t idTable);
  void AllTablesIn();
  // Gives up the statements of `user` not started yet (reported as not run).
  void GiveUp(const std::string& user);

  // Starts what may start, then waits up to `waitMs` for one to end; returns
  // the statements that ended since the last call. Call `started` is told of
  // each statement as it starts (on the calling thread).
  std::vector<PoolOutcome> Poll(int waitMs, const std::function<void(size_t)>& started);
  // Every statement ended or was given up.
  bool Finished() const { return ended_ + givenUp_.size() == statements_.size(); }
  bool GivenUp(size_t statement) const { return givenUp_.count(statement) > 0; }
  // Starts nothing more, asks the server to cancel what runs, joins the threads.
  void Stop() noexcept;

 private:
  struct Slot {
    std::thread thread;
    std::unique_ptr<xo::PgCopyConnection> conn;  // changed only by the slot's thread, or while it is joined
    xo::PgCopyConnection* live = nullptr;        // conn while a statement runs on it, under m_
    std::string user;
    bool busy = false;
    size_t statement = 0;
    std::string password;  // for a logon the thread makes; wiped after
  };
  enum class State { Waiting, Running, Ended };

  bool Ready(size_t i) const;
  bool LocksFree(size_t i) const;
  void Start(size_t slot, size_t i);
  void Work(Slot& slot, size_t i);
  void Join(Slot& slot);

  xo::PgLogon logon_;
  std::vector<PoolStatement> statements_;
  std::vector<State> state_;
  bool staging_;
  Password password_;
  std::vector<Slot> slots_;
  std::set<int32_t> in_;
  bool allIn_ = false;
  size_t ended_ = 0;
  std::set<size_t> givenUp_;
  // Per table: readers running, and whether a writer runs.
  std::vector<std::pair<int32_t, int>> readers_;
  std::set<int32_t> written_;
  std::atomic<bool> stopped_{false};

  std::mutex m_;
  std::condition_variable changed_;
  std::vector<PoolOutcome> done_;  // ended on a thread, not yet taken
};

}  // namespace dbshift::mover
