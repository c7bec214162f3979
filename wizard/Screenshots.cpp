// Drives the wizard through its pages on a real display and saves a
// picture of each: scripts/screenshots.sh runs it under Xvfb.
//   dbshift_screenshots ACCESS_FILE FOLDER
#include <cstdio>
#include <functional>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "wizard/BlockBar.h"
#include "wizard/Page.h"
#include "engine/DS.h"
#include "engine/Session.h"
#include "wizard/Pages.h"
#include "wizard/ReportViewer.h"
#include "wizard/ReportsDialog.h"
#include "wizard/Wizard.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dbshift_screenshots ACCESS_FILE FOLDER\n");
    return 2;
  }
  QApplication app(argc, argv);
  const std::string access = argv[1];
  const QString folder = QString::fromLocal8Bit(argv[2]);
  Wizard wizard;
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
  next();
  static_cast<DataTypePage&>(wizard.Page(2)).Refresh();
  shot("02-datatypes");
  next();
  shot("03-scan");
  during("03-scan-progress", next);
  shot("04-names");
  next();
  shot("05-generate");
  during("05-generate-progress", next);
  for (const char* name : {"06-options", "07-type", "08-connection", "09-migrate", "10-verify"}) {
    shot(name);
    next();
  }
  // The reports dialog and the report window, over the session just generated.
  if (dbshift::Session* session = wizard.CurrentSession()) {
    ReportContext context;
    context.repo = wizard.Store()->Database();
    context.sessionId = session->SessionID();
    context.printFolder = folder.toStdString();
    context.appTitle = wizard.appTitle;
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
  return failures == 0 ? 0 : 1;
}
