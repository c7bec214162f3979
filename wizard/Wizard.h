// The wizard process: start-up, the wizard-wide state, the page table,
// navigation, the status callback drawing on the current page, and the
// orderly shutdown.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/ErrorRoutines.h"
#include "diagnostics/ServerTarget.h"
#include "engine/Server.h"
#include "wizard/Navigation.h"

namespace dbshift {
class DS;
class Session;
namespace dao {
class Database;
}
}  // namespace dbshift

namespace dbshift::wizard {

class WizardPage;
class Wizard;

inline constexpr const char* kDefaultSession = "TOLVANE 1.50 Default Session";

// The standard callback: draws on whichever page is current.
class PageCallback : public StatusCallback {
 public:
  explicit PageCallback(Wizard& wizard) : wizard_(wizard) {}
  void Register(bool flag) override { testing_ = flag; }
  void StartStatus() override;
  void Title(const std::string& MajorTitle, const std::string& MinorTitle) override;
  void Status(int32_t Range, int32_t Index) override;
  void StopStatus() override;
  bool CancelServer() override;
  void SetCancel() {
    if (!testing_) canceled_ = true;
  }

 private:
  Wizard& wizard_;
  bool testing_ = false;
  bool canceled_ = false;
};

class Wizard : public QObject {
 public:
  Wizard();
  ~Wizard() override;
  Wizard(const Wizard&) = delete;
  Wizard& operator=(const Wizard&) = delete;

  // The start-up sequence; false when it ended through the fatal path.
  bool Main();
  // The orderly exit: settings, callback, default session, repository,
  // pages, then `onShutDown` (the program ends its event loop there). Safe
  // to call twice.
  void SystemShutDown();
  bool IsShutDown() const { return shutDown_; }
  std::function<void()> onShutDown;
  // Where message boxes go; the wizard's own QMessageBox boxes when null.
  MessageUi* messageUi = nullptr;
  void Navigate(WizardPage& page, NavAction action);
  // A request to close the wizard from `page` (its Close button or its
  // window's close): while an engine operation runs it asks whether to
  // cancel, cancels as Cancel does and closes once the operation returned;
  // otherwise it asks when the session would be lost, then shuts down.
  void RequestClose(WizardPage& page);
  // Whether closing now may go on: asks when the session holds work.
  bool ConfirmExit(WizardPage& page);
  bool CloseRequested() const { return closeRequested_; }
  // Brackets every engine operation the pages start: nothing the running
  // operation uses is torn down inside it.
  void EngineStarted() { ++engineDepth_; }
  void EngineStopped();
  bool EngineRunning() const { return engineDepth_ > 0; }
  struct EngineRun {
    explicit EngineRun(Wizard& w) : wizard(w) { wizard.EngineStarted(); }
    ~EngineRun() { wizard.EngineStopped(); }
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;
    Wizard& wizard;
  };

  WizardPage& Page(int slot) const { return *pages_.at(static_cast<size_t>(slot)); }
  WizardPage& CurrentPage() const { return Page(currentPage_); }
  int CurrentSlot() const { return currentPage_; }
  void OpenHelp(int context);
  // The default session made again for `target`, with the same databases:
  // its mapping starts from that target's defaults.
  void RetargetSession(ServerTarget target);
  // The server the session migrates to (Xandor before one is open).
  ServerTarget Target() const;

  // Wizard-wide state.
  std::string appTitle, appId, dsPath, helpFile;
  bool showWelcome = true, debug = false;
  bool isScanned = false, isDDLGenned = false;
  // Statements were generated, then a change made them stale: the pages say
  // they will be made again until the generation has run.
  bool remakeStatements = false;
  // A change to the mapping (`rescan`) or to the names after the scan: the
  // navigation goes through the scan or the generation again.
  void StatementsStale(bool rescan);
  bool structureOnly = false, structureAndData = true, modifyAccess = false, connected = false;
  bool cnvIndex = true, cnvRI = true, cnvDefault = true, cnvValidation = true;
  std::string scanTitle, moveTitle;
  // The logon the connection test made, handed to the build. The password
  // lives in memory only: never in the settings or a log.
  std::string privAccount, privPassword, dsn, serverConnect, odbcConnect;
  // How the relinked Access application reaches the server (a PostgreSQL
  // session with Modify ticked): HOST[:PORT], login role and ODBC driver;
  // empty: the build's address, each database's schema user, the default driver.
  std::string appServer, appAccount, appDriver;
  bool accessModified = false;
  // The relink scripts the last build wrote (file names in the script folder).
  std::vector<std::string> relinkScripts;
  // What the last build's summary says of the relinked application's logon.
  std::string relinkLogin;
  // How the last build the migration page ran ended, as the final page says.
  struct BuildOutcome {
    enum Kind { Success, Problems, Failure } kind = Success;
    bool dataMoved = false;
    int32_t sent = 0, accepted = 0, rejected = 0, problems = 0;
    int64_t rowsInAccess = 0, rowsMoved = 0;
  };
  BuildOutcome lastBuild;
  int32_t sessionId = 0;

  Server& Engine() { return server_; }
  DS* Store() const { return ds_; }
  Session* CurrentSession() const { return session_.get(); }
  // The wizard's own repository connection, for the grids' queries.
  dao::Database* DbWizard() const { return dbWizard_; }
  PageCallback& Callback() { return callback_; }
  const NavigationTable& Navigation() const { return nav_; }

 private:
  void TestXO4O();
  void TestODBC();
  void OpenDebugHeader();
  void SystemLoad();
  void StartSystemTimer();
  void SystemTimerTick();
  void StartZIROduduza();
  bool StartDSDBConnection();
  void PrepFirstForm();

  Server server_;
  DS* ds_ = nullptr;
  std::unique_ptr<Session> session_;
  PageCallback callback_{*this};
  dao::Database* dbWizard_ = nullptr;
  void* odbcLibrary_ = nullptr;
  std::array<WizardPage*, kPageCount> pages_{};
  std::array<bool, kPageCount> initialised_{};
  NavigationTable nav_{};
  QTimer timer_;
  int timerPage_ = 0;
  int currentPage_ = 0;
  bool shutDown_ = false;
  int engineDepth_ = 0;
  bool closeRequested_ = false;
  bool askingToClose_ = false;
  class MessageBoxes;
  std::unique_ptr<MessageBoxes> boxes_;
  class SpokenBoxes;
  std::unique_ptr<SpokenBoxes> spoken_;
  class DialogWords;
  std::unique_ptr<DialogWords> dialogWords_;
  class DebugWindow;
  std::unique_ptr<DebugWindow> debugWindow_;
  class HelpWindow;
  std::unique_ptr<HelpWindow> help_;
};

// Where the wizard finds its help file: beside the installed program, or
// in the build tree.
std::string DefaultHelpFile();

}  // namespace dbshift::wizard
