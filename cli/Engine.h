// What the repository and session commands share: the engine started as
// the wizard starts it (engine/Startup.h), and a status callback that draws
// progress on the terminal.
#pragma once

#include <memory>
#include <string>

#include "cli/Commands.h"
#include "diagnostics/CallbackHelpRoutines.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "engine/Startup.h"

namespace dbshift::cli {

// The repository in force for `in`: --repository, DBSHIFT_REPOSITORY, DSDB.
RepositoryLocation RepositoryOf(const Invocation& in);

class EngineRun {
 public:
  // Starts the server and opens the repository; a missing one is created
  // only for commands that change it. Failures carry the repository's path
  // as their context. Commands that only read open it with
  // RepositoryAccess::ReadOnly.
  EngineRun(const Invocation& in, bool createWhenMissing, RepositoryAccess access = RepositoryAccess::ReadWrite);
  ~EngineRun();
  DS& Store() { return *ds_; }
  Server& Engine() { return server_; }
  const std::string& Path() const { return path_; }
  // Opens the named session; failures carry the session as context.
  std::unique_ptr<Session> OpenSession(const std::string& name);

 private:
  Server server_;
  DS* ds_ = nullptr;
  std::string path_;
};

// Progress on stderr, one line redrawn in place and fitted to the
// terminal's width: the phase (which names the database), a bar and the
// count. Silent unless stderr is a terminal or `force`. Ctrl-C cancels.
//
// While rows move, the line also names the table and shows its rows per
// second and the time left. Where no line is drawn and `tableLines`, one
// line per table moved goes to stderr instead: its rows, time and rate.
class TerminalCallback : public StatusCallback {
 public:
  explicit TerminalCallback(bool force, bool tableLines = false);
  ~TerminalCallback() override;
  void Register(bool flag) override { testing_ = flag; }
  void StartStatus() override;
  void Title(const std::string& MajorTitle, const std::string& MinorTitle) override;
  void Status(int32_t Range, int32_t Index) override;
  void StopStatus() override;
  bool CancelServer() override;

 private:
  void Draw();
  void Erase();
  void Table(const TableProgress& p);

  bool testing_ = false;
  bool enabled_ = false;
  bool tableLines_ = false;
  std::string table_;  // the table being moved, with its rate
  bool drawn_ = false;
  std::string major_, minor_;
  int32_t range_ = 0, index_ = 0;
};

// The line the callback draws, at most `width` - 1 characters long: the
// titles, a bar and the count; the major title goes first when the line
// is too narrow for both.
std::string ProgressLine(const std::string& major, const std::string& minor, int32_t range, int32_t index,
                         int width);

// Ctrl-C heard for as long as this lives, without drawing anything: for a
// process that only waits on others.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  bool Requested() const;
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
};

// `callback` registered with `server` for as long as this lives, on every
// way out.
class ProgressRegistration {
 public:
  ProgressRegistration(Server& server, StatusCallback& callback) : server_(server), callback_(callback) {
    server_.RegisterStatusCallback(&callback_);
  }
  ~ProgressRegistration() {
    try {
      server_.UnregisterStatusCallback(&callback_);
    } catch (...) {
      // Only a callback that is not registered fails here; nothing to undo.
    }
  }
  ProgressRegistration(const ProgressRegistration&) = delete;
  ProgressRegistration& operator=(const ProgressRegistration&) = delete;

 private:
  Server& server_;
  StatusCallback& callback_;
};

}  // namespace dbshift::cli
