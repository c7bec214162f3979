// Drives the wizard through its pages on a real display and saves a
// picture of each, migrating onto the PostgreSQL server the environment
// names (PGHOST, PGUSER, DBSHIFT_PG_PASSWORD_FILE, as scripts/pg-cluster.sh
// writes them): scripts/screenshots.sh runs it under Xvfb.
//   dbshift_screenshots ACCESS_FILE FOLDER
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "platform/settings/Settings.h"
#include "wizard/BlockBar.h"
#include "wizard/Launch.h"
#include "wizard/Page.h"
#include "engine/DS.h"
#include "engine/Session.h"
#include "wizard/Pages.h"
#include "wizard/PagesMigrate.h"
#include "wizard/ReportViewer.h"
#include "wizard/ReportsDialog.h"
#include "wizard/Wizard.h"
#include "wizard/dialogs/LogonDialog.h"
#include "wizard/dialogs/NameDialog.h"
#include "wizard/dialogs/TextGrid.h"
#include "wizard/dialogs/TypeDialog.h"

using namespace dbshift::wizard;

namespace {

// Lets the window system draw for `ms` milliseconds.
void Settle(int ms = 300) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Save(QWidget& window, const QString& file) {
  const QPixmap shot = window.screen()->grabWindow(window.winId());
  const bool ok = shot.save(file, "PNG");
  std::printf("%s %s\n", ok ? "saved" : "FAILED", file.toUtf8().constData());
  return ok;
}

// The run is unattended: a box the wizard shows is printed, not waited on.
class PrintedBoxes : public dbshift::MessageUi {
 public:
  int Show(Icon, const std::string& title, const std::string& prompt) override {
    std::fprintf(stderr, "box: %s\n", prompt.c_str());
    // The boxes pictured on purpose, and those the run waits for, are no
    // failure of the run.
    if (!real && expected > 0)
      --expected;
    else if (!real)
      ++shown;
    if (real) {
      QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(prompt),
                      QMessageBox::Ok);
      box.exec();
    }
    return 1;
  }
  int shown = 0;      // boxes the run did not mean to show
  int expected = 0;   // boxes the run is about to show (the relink's)
  bool real = false;  // shown as a box too, for a picture of it
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs `refuse`, which shows a message box, and saves the screen while the
// box is up, below `dialog` so that both show, then closes the box.
bool SaveWithBox(QWidget& dialog, const QString& file, const std::function<void()>& refuse) {
  bool ok = false, seen = false;
  QTimer probe;
  probe.setInterval(50);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (!box || !box->isVisible() || seen) continue;
      seen = true;
      Settle();
      const QRect d = dialog.frameGeometry();
      box->move(d.center().x() - box->width() / 2, d.bottom() + 12);
      Settle();
      const QPixmap shot = box->screen()->grabWindow(0);
      ok = shot.save(file, "PNG");
      std::printf("%s %s\n", ok ? "saved" : "FAILED", file.toUtf8().constData());
      box->accept();
    }
  });
  probe.start();
  refuse();
  probe.stop();
  if (!seen) std::printf("FAILED %s: no box\n", file.toUtf8().constData());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dbshift_screenshots ACCESS_FILE FOLDER\n");
    return 2;
  }
  const std::string host = Env("PGHOST"), account = Env("PGUSER");
  std::string password;
  std::getline(std::ifstream(Env("DBSHIFT_PG_PASSWORD_FILE")), password);
  if (host.empty() || account.empty() || password.empty()) {
    std::fprintf(stderr, "dbshift_screenshots: PGHOST, PGUSER and DBSHIFT_PG_PASSWORD_FILE name the server\n");
    return 2;
  }
  QApplication app(argc, argv);
  ApplyDesktopStyle();
  const std::string access = argv[1];
  const QString folder = QString::fromLocal8Bit(argv[2]);
  // A PostgreSQL user's wizard: the target chosen last was PostgreSQL.
  dbshift::settings::WriteValue("Target", "postgresql");
  Wizard wizard;
  PrintedBoxes boxes;
  wizard.messageUi = &boxes;
  if (!wizard.Main()) return 1;
  int failures = 0;
  auto shot = [&](const char* name) {
    Settle();
    if (!Save(wizard.CurrentPage(), folder + "/" + name + ".png")) ++failures;
  };
  auto next = [&] { wizard.CurrentPage().NavButton(kNext)->click(); };
  // While an engine operation runs: the page as the bar grows, the last
  // picture kept being the fullest the operation drew.
  auto during = [&](const char* name, const std::function<void()>& operation) {
    int drawn = 0;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      WizardPage& page = wizard.CurrentPage();
      if (page.Progress()->isVisible() && page.Progress()->Filled() > drawn) {
        drawn = page.Progress()->Filled();
        page.Progress()->repaint();
        Save(page, folder + "/" + name + ".png");
      }
    });
    probe.start();
    operation();
    probe.stop();
    std::printf("%s: %d blocks drawn\n", name, drawn);
    if (drawn == 0) ++failures;
  };

  shot("00-welcome");
  next();
  shot("01-databases-empty");
  static_cast<DatabasePage&>(wizard.Page(1)).AddDatabase(access);
  shot("01-databases");
  // What the data type page's target box does once the person said yes.
  wizard.RetargetSession(dbshift::ServerTarget::PostgreSQL);
  next();
  static_cast<DataTypePage&>(wizard.Page(2)).Refresh();
  shot("02-datatypes");
  next();
  shot("03-scan");
  during("03-scan-progress", next);
  shot("04-names");
  // The dialogs' refusals are pictured with their boxes up.
  boxes.real = true;
  {
    // The name dialog refusing a reserved word as a table name.
    ObjectNameDialog names(wizard, &wizard.CurrentPage());
    names.show();
    Settle();
    if (!Save(names, folder + "/04-names-dialog.png")) ++failures;
    TextGridModel* tables = names.Model(ObjectNameDialog::kTables);
    names.Grid(ObjectNameDialog::kTables)->setCurrentIndex(tables->index(0, 0));
    if (!SaveWithBox(names, folder + "/04-names-dialog-refused.png",
                     [&] { tables->setData(tables->index(0, 0), "select", Qt::EditRole); }))
      ++failures;
    names.Tabs()->setCurrentIndex(ObjectNameDialog::kSchema);
    TextGridModel* schema = names.Model(ObjectNameDialog::kSchema);
    // A PostgreSQL session has schema users, no tablespaces: a user named by a reserved word.
    names.Grid(ObjectNameDialog::kSchema)->setCurrentIndex(schema->index(0, 0));
    if (!SaveWithBox(names, folder + "/04-names-dialog-schema-refused.png",
                     [&] { schema->setData(schema->index(0, 0), "user", Qt::EditRole); }))
      ++failures;
    names.accept();
  }
  {
    // The type dialog: Currency's precision at the lowest its range takes.
    DataTypeDialog types(wizard, &wizard.CurrentPage());
    types.show();
    Settle();
    ConversionModel* model = types.Model();
    for (int r = 0; r < model->rowCount(); ++r) {
      if (model->index(r, 0).data().toString() != "Currency") continue;
      const QModelIndex cell = model->index(r, ConversionModel::kPrecision);
      types.Grid()->setCurrentIndex(cell);
      types.Grid()->edit(cell);
      model->setData(cell, "14", Qt::EditRole);
    }
    Settle();
    if (!Save(types, folder + "/02-types-dialog-at-limit.png")) ++failures;
    types.accept();
  }
  {
    OptionsDialog options(wizard, &wizard.CurrentPage());
    options.show();
    Settle();
    if (!Save(options, folder + "/06-options-dialog.png")) ++failures;
    options.reject();
  }
  {
    // The logon dialog refusing an empty password.
    LogonDialog logon(&wizard.Page(1), false);
    logon.show();
    Settle();
    if (!Save(logon, folder + "/01-logon-dialog.png")) ++failures;
    if (!SaveWithBox(logon, folder + "/01-logon-dialog-refused.png",
                     [&] { logon.findChild<QPushButton*>("cmdOK")->click(); }))
      ++failures;
    logon.reject();
  }
  boxes.real = false;
  next();
  shot("05-generate");
  during("05-generate-progress", next);
  for (const char* name : {"06-options", "07-type"}) {
    shot(name);
    if (std::string(name) == "07-type" &&
        !SaveWithBox(wizard.CurrentPage(), folder + "/07-type-close-question.png",
                     [&] { wizard.CurrentPage().NavButton(kClose)->click(); }))
      ++failures;
    if (std::string(name) == "07-type") {
      // Modify, with the address the Access machines use: the cluster's
      // socket folder reaches none of them, as the refusal's box says.
      auto& type = static_cast<MigrationTypePage&>(wizard.CurrentPage());
      type.ModifyAccess()->setChecked(true);
      type.AppServer()->setText("/run/postgresql");
      boxes.real = true;
      if (!SaveWithBox(type, folder + "/07-type-modify-refused.png", next)) ++failures;
      boxes.real = false;
      type.AppServer()->setText("db.example.org:5432");
      type.AppAccount()->setText("clerk");
      // Without a window manager the page is not given back its activation.
      type.activateWindow();
      shot("07-type-modify");
      boxes.expected = 1;
    }
    next();
  }
  auto& connection = static_cast<ConnectionPage&>(wizard.Page(8));
  // Typed once the page is active: activation shows the saved account.
  Settle();
  connection.ConnectString()->setText(QString::fromStdString("postgresql:///postgres?host=" + host));
  connection.ConnectString()->setCursorPosition(0);
  connection.Account()->setText(QString::fromStdString(account));
  connection.Password()->setText(QString::fromStdString(password));
  shot("08-connection");
  next();
  if (wizard.CurrentSlot() != 9) {
    std::fprintf(stderr, "dbshift_screenshots: the connection test failed\n");
    return 1;
  }
  shot("09-migrate");
  // While the rows move, then the fullest bar the build drew.
  auto& migrate = static_cast<MigrationPage&>(wizard.Page(9));
  bool moving = false;
  QTimer watch;
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QLabel* pointer = migrate.Pointer();
    QLabel* step = migrate.StepLabel("lblMoveData");
    if (moving || !pointer->isVisible() || migrate.Progress()->Filled() == 0) return;
    if (pointer->geometry().right() + 1 != step->geometry().left() ||
        pointer->geometry().center().y() < step->geometry().top() ||
        pointer->geometry().center().y() > step->geometry().bottom())
      return;
    moving = true;
    migrate.repaint();
    if (!Save(migrate, folder + "/09-migrate-moving-data.png")) ++failures;
    // Closing the window now asks; the box is dismissed, so the build goes on.
    if (!SaveWithBox(migrate, folder + "/09-migrate-close-question.png", [&] { migrate.close(); })) ++failures;
  });
  watch.start();
  during("09-migrate-end", next);
  watch.stop();
  if (!moving) {
    std::printf("09-migrate-moving-data: the data movement was not caught\n");
    ++failures;
  }
  shot("10-verify");
  // The reports dialog and the report window, over the session just generated.
  if (dbshift::Session* session = wizard.CurrentSession()) {
    ReportContext context;
    context.repo = wizard.Store()->Database();
    context.sessionId = session->SessionID();
    context.printFolder = folder.toStdString();
    context.appTitle = wizard.appTitle;
    context.sessionTitle = kWizardSessionTitle;
    ReportsDialog dialog(context, &wizard.CurrentPage());
    dialog.show();
    Settle();
    if (!Save(dialog, folder + "/reports-dialog.png")) ++failures;
    dialog.Generate();
    if (ReportViewer* log = dialog.LastViewer()) {
      Settle(500);
      if (!Save(*log, folder + "/report-window-log.png")) ++failures;
      log->close();
    } else {
      ++failures;
    }
    if (ReportViewer* summary = ShowSummary(context)) {
      Settle(500);
      if (!Save(*summary, folder + "/report-window-summary.png")) ++failures;
      summary->close();
    } else {
      ++failures;
    }
    dialog.close();
  }
  wizard.OpenHelp(wizard.Page(1).HelpContext());
  Settle(500);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "HelpWindow" && w->isVisible() && !Save(*w, folder + "/help-databases.png")) ++failures;
  wizard.SystemShutDown();
  return failures == 0 && boxes.shown == 0 ? 0 : 1;
}
