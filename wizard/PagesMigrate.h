// The wizard's migration steps: the options page, the migration type page,
// the connection page with its connection test, the migration page and the
// final page.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "diagnostics/ServerTarget.h"
#include "wizard/Page.h"
#include "wizard/Wizard.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace dbshift::xo {
class ServerSession;
}
namespace dbshift::rewriter {
struct QueryMapPlan;
}

namespace dbshift::wizard {

struct ReportContext;

class OptionsPage : public WizardPage {
 public:
  explicit OptionsPage(Wizard& w) : WizardPage(w, 6, "frmForm5", 675) {}
  QPushButton* CustomizeButton() const { return customize_; }

 protected:
  void LoadHelpIDs() override { SetHelpContext(1160); }
  void LoadTextFromResFile() override;
  void SubclassFormLoad() override;

 private:
  QPushButton* customize_ = nullptr;
};

class MigrationTypePage : public WizardPage {
 public:
  explicit MigrationTypePage(Wizard& w) : WizardPage(w, 7, "frmForm6", 685) {}
  QRadioButton* StructureOnly() const { return schema_; }
  QRadioButton* StructureAndData() const { return schemaAndData_; }
  QCheckBox* ModifyAccess() const { return modify_; }
  // How the relinked application reaches the server: shown for a
  // PostgreSQL session with Modify ticked.
  QLineEdit* AppServer() const { return appServer_; }
  QLineEdit* AppAccount() const { return appAccount_; }
  QLineEdit* AppDriver() const { return appDriver_; }
  void Activated() override;

 protected:
  void LoadHelpIDs() override { SetHelpContext(1170); }
  void LoadTextFromResFile() override;
  void SubclassFormLoad() override;
  bool SubclassNextClick() override;
  void showEvent(QShowEvent* event) override;

 private:
  void ShowAppFields();
  QGroupBox* frame_ = nullptr;
  QRadioButton* schema_ = nullptr;
  QRadioButton* schemaAndData_ = nullptr;
  QCheckBox* modify_ = nullptr;
  std::vector<QWidget*> appFields_;
  QLineEdit* appServer_ = nullptr;
  QLineEdit* appAccount_ = nullptr;
  QLineEdit* appDriver_ = nullptr;
};

// Why the application's server address `typed` (HOST[:PORT], empty for the
// build's own) cannot serve the Access machines, with what to type; empty
// when it can. `build` is the connect string the build used, empty while
// unknown: a derived socket folder or loopback address is refused, one
// typed is taken as asked for.
std::string AppServerProblemText(const std::string& typed, const std::string& build);
// Why a driver name cannot go into a link; empty when it can.
std::string AppDriverProblemText(const std::string& driver);

// What a driver's completed connect string names.
struct DriverOutput {
  std::string dsn, server, account, password;
};
// Read as the connection test reads it: with "DBQ=" the data source, the
// server (DBQ), account and password; "SERVER=" then overrides the server.
// An attribute without a closing ";" runs to the end of the string.
DriverOutput ParseDriverOutput(const std::string& out);

// The data sources of unixODBC whose driver is a server of `target`'s kind
// (cli::DriverKind), in the driver manager's order.
std::vector<std::string> DataSourcesFor(ServerTarget target);

// Why a logon failed, in the wizard's words, from what the driver or the
// server said (`said`, which follows on a line of its own); `password` is
// masked wherever it shows.
std::string ConnectionFailureText(ServerTarget target, const std::string& said, const std::string& password);
// What the wizard says of an address it cannot use, from the parser's reason.
std::string AddressProblemText(ServerTarget target, const std::string& address, const std::string& reason);
// A PostgreSQL session's address as the server objects take it: host and
// port alone ("db1:5432", "[::1]:5433/sales") read as a postgresql:// URL;
// anything else is left as it is.
std::string PostgresAddress(const std::string& text);

class ConnectionPage : public WizardPage {
 public:
  explicit ConnectionPage(Wizard& w) : WizardPage(w, 8, "frmForm7", 690) {}
  QComboBox* DsnList() const { return dsn_; }
  QLineEdit* ConnectString() const { return connect_; }
  QLineEdit* Account() const { return account_; }
  QLineEdit* Password() const { return password_; }
  QLabel* ConnectionInformation() const { return info_; }
  bool OdbcMode() const { return odbcMode_; }
  void Activated() override;
  // Refills `list` with the data sources the session's server can use.
  void FillDSNList(QComboBox& list);
  // The connection test; true when the account logged on.
  bool TestConnection(const std::string& connection, const std::string& account, const std::string& password);
  void FormShutDown() override;
  // How long the connection test waits for the server before it gives up.
  int connectSeconds = 20;

  // What ODBCConnect read back from the driver.
  struct OdbcResult {
    std::string complete, server, dsn, account, password;
  };
  bool ODBCConnect(const std::string& dsn, const std::string& account, const std::string& password,
                   OdbcResult& result);

 protected:
  void LoadHelpIDs() override { SetHelpContext(odbcMode_ ? 772 : 701); }
  // The session's server.
  ServerTarget Target() const;
  // What LogOn returns when the person cancelled the attempt.
  static constexpr const char* kStopped = "\x01stopped";
  // Logs on with `session` on a thread of its own while the page shows the
  // time left and a Cancel: empty when the server took the logon, else what
  // the server or the driver said (a timeout says so), or kStopped.
  std::string LogOn(std::unique_ptr<xo::ServerSession> session, const std::string& server, const std::string& account,
                    const std::string& password);
  enum class Waited { Done, Stopped, Late };
  // Keeps the window live, showing the time left and a Cancel, until
  // `done` is set, Cancel is pressed or the time is up.
  Waited AwaitAttempt(const std::atomic<bool>& done);
  // What a test that ran out of time says, as a driver would.
  std::string LateText() const;
  void LoadTextFromResFile() override;
  void SubclassFormLoad() override;
  bool SubclassNextClick() override;
  bool SubclassBackClick() override;

 private:
  QLabel* info_ = nullptr;
  QComboBox* dsn_ = nullptr;
  QLineEdit* connect_ = nullptr;
  QGroupBox* frame_ = nullptr;
  QLineEdit* account_ = nullptr;
  QLineEdit* password_ = nullptr;
  bool odbcMode_ = false;
  std::string savedConnect_, savedDsn_, savedAccount_;
};

class MigrationPage : public WizardPage {
 public:
  explicit MigrationPage(Wizard& w) : WizardPage(w, 9, "frmForm8", 696) {}
  void Activated() override;
  // The step label of `name` (lblMoveData, ...).
  QLabel* StepLabel(const char* name) const;

 protected:
  void LoadHelpIDs() override { SetHelpContext(1190); }
  void LoadTextFromResFile() override;
  bool SubclassNextClick() override;
  void SubclassFormUnFreeze() override;
  void showEvent(QShowEvent* event) override;

 private:
  void GreySteps();
  // What the build left in the repository, for the final page.
  void RecordOutcome(Session& session);
  struct Step {
    const char* name;
    int message;
    QLabel* label;
  };
  std::vector<Step> steps_;
};

// What was written for the Access databases (`scripts`, in `folder`) and how
// to run it.
std::string RelinkText(const std::vector<std::string>& scripts, const std::string& folder);

// What the summary says of the relinked application's logon: the heading,
// then per database the login, address and driver, and how the login gets
// its password; empty without any database relinked.
std::string RelinkLoginText(const rewriter::QueryMapPlan& plan, const std::string& folder);

// What the final page says of a build: the congratulation for a build that
// ran clean, else what went wrong, with the counts.
std::string BuildOutcomeText(const Wizard::BuildOutcome& outcome, ServerTarget target);

class FinalPage : public WizardPage {
  Q_OBJECT

 public:
  explicit FinalPage(Wizard& w) : WizardPage(w, 10, "frmForm9", 705) {}
  void Activated() override;
  QLabel* ModifiedLabel() const { return modified_; }
  // How the relinked application logs on, after a relink.
  QPlainTextEdit* RelinkLogin() const { return login_; }
  QPushButton* SummaryButton() const { return summary_; }
  QPushButton* ReportsButton() const { return reports_; }
  QLabel* OutcomeLabel() const { return outcome_; }
  // Shown when the build had problems or failed: the error log in a window.
  QPushButton* LogButton() const { return log_; }

 signals:
  // Summary was pressed: the migration's summary is to be shown.
  void summaryRequested();
  // Reports was pressed: the reports dialog is to be shown.
  void reportsRequested();

 protected:
  void LoadHelpIDs() override { SetHelpContext(1200); }
  void LoadTextFromResFile() override;
  void SubclassFormLoad() override;
  void SubclassFormFreeze() override;
  void SubclassFormUnFreeze() override;
  void showEvent(QShowEvent* event) override;

 private:
  // What the reports of the session being migrated need.
  ReportContext Reports();
  QLabel* modified_ = nullptr;
  QPlainTextEdit* login_ = nullptr;
  QLabel* outcome_ = nullptr;
  QPushButton* log_ = nullptr;
  QPushButton* summary_ = nullptr;
  QPushButton* reports_ = nullptr;
};

}  // namespace dbshift::wizard
