// What the session commands share: the engine started as the wizard starts
// it (server, data store on the configured repository, created when
// missing), and a status callback that draws progress on the terminal.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "cli/Commands.h"
#include "diagnostics/CallbackHelpRoutines.h"
#include "engine/Server.h"
#include "engine/Session.h"

namespace dbshift::cli {

// Takes "NAME VALUE" out of `args` and returns VALUE; empty when absent.
std::string TakeOption(Args& args, const std::string& name);
// Takes "--repository PATH" out of `args`; the DSDB setting otherwise.
std::string TakeRepositoryOption(Args& args);

class EngineRun {
 public:
  // Starts the server and opens (or creates) the repository at `path`.
  explicit EngineRun(const std::string& path);
  ~EngineRun();
  DS& Store() { return *ds_; }
  Server& Engine() { return server_; }
  std::unique_ptr<Session> OpenSession(const std::string& name);

 private:
  Server server_;
  DS* ds_ = nullptr;
};

// Progress on stderr: the phase, a bar, and Ctrl-C as the cancel button.
class TerminalCallback : public StatusCallback {
 public:
  TerminalCallback();
  ~TerminalCallback() override;
  void Register(bool flag) override { testing_ = flag; }
  void StartStatus() override;
  void Title(const std::string& MajorTitle, const std::string& MinorTitle) override;
  void Status(int32_t Range, int32_t Index) override;
  void StopStatus() override;
  bool CancelServer() override;

 private:
  bool testing_ = false;
  bool tty_ = false;
  bool drawn_ = false;
  std::string title_;
};

}  // namespace dbshift::cli
