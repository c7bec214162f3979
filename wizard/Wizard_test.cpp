// The wizard as a person drives it, on Qt's offscreen platform: start-up,
// the pages' buttons, the engine operations behind them and the shutdown.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/utsname.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "diagnostics/ErrorRoutines.h"
#include "engine/DS.h"
#include "engine/Server.h"
#include "engine/Session.h"
#include "platform/nls/Nls.h"
#include "platform/settings/Settings.h"
#include "wizard/tests/WizardTestSupport.h"
#include "wizard/BlockBar.h"
#include "wizard/Page.h"
#include "wizard/Pages.h"
#include "wizard/Wizard.h"

using namespace dbshift;
using namespace dbshift::wizard;
namespace fs = std::filesystem;

namespace {

using dbshift::testing::ReadFile;

// DBSHIFT_FIXTURES_DIR is a macro the build must supply as a string; without it this file does not
// compile.
const std::string kFixtures = DBSHIFT_FIXTURES_DIR;

}  // namespace

// Qt Test runs each private slot as a test of its own. A slot whose name ends in _data fills a
// table first, and its partner then runs once per row, reading the columns with QFETCH. The
// members above the slots are plain helpers and are not run. The wizard, the recorded message
// boxes and the temporary directory come from the base class; wizard_ has to be made, by Start()
// or by hand, before a test touches a page.
class WizardTest : public dbshift::testing::WizardTestBase {
  Q_OBJECT

 private:
  // The path the wizard chooses for its repository under the test's data directory. Tests use it
  // to see whether a start got as far as creating the file, and to open it again after the
  // shutdown.
  std::string Repository() const { return Dir() + "/data/dbshift/ds.mdb"; }

  // One file stands for the whole set: tests that copy other databases, such as
  // linkerTestV2007.accdb or passwordV2000.mdb, also rely on this check alone.
  bool HaveFixtures() const { return fs::exists(kFixtures + "/northwind.mdb"); }
  // The cast is unchecked, so slot 1 must stay the database page; a reordered page table would
  // break every test that adds a database.
  DatabasePage& Databases() { return static_cast<DatabasePage&>(wizard_->Page(1)); }
  void ShowPage(int slot) {
    // This has to come before the base call, while the current page is still the one being left.
    wizard_->CurrentPage().hide();
    // Navigation from the Welcome page keeps the table's rules.
    WizardTestBase::ShowPage(slot);
  }

 private slots:
  // An empty display means that DISPLAY is left unset; any other text is put into the child's
  // environment.
  void withoutDisplayTheProgramSaysSoAndExits2_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("display");
    QTest::newRow("no arguments") << QStringList{} << QString();
    QTest::newRow("wizard") << QStringList{"wizard"} << QString();
    // Set, but no X server listens there: Qt would abort on its own.
    QTest::newRow("display that does not answer") << QStringList{"wizard"} << QString(":97");
    // A host before the colon makes X connect over TCP instead of a local socket, here to port
    // 6000 + 97 = 6097, so the program must cope with both ways of failing to connect.
    QTest::newRow("remote display that does not answer") << QStringList{"wizard"} << QString("127.0.0.1:97");
  }
  // The real program runs as a child process, because the outcome under test is the end of a
  // process: its exit code and what it writes to standard error.
  void withoutDisplayTheProgramSaysSoAndExits2() {
    QFETCH(QStringList, args);
    QFETCH(QString, display);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tests run offscreen. A QT_QPA_PLATFORM inherited from them would let the child start
    // without a display, and a developer's own DISPLAY would open a real window.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    if (!display.isEmpty()) env.insert("DISPLAY", display);
    // Both XDG directories point into the test directory, so the child leaves the user's own
    // settings alone and the repository check at the end looks in the right place.
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(Dir() + "/cfg"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(Dir() + "/data"));
    p.setProcessEnvironment(env);
    p.start(DBSHIFT_BIN_DIR "/dbshift", args);
    // A wizard that did open would sit in its event loop, so the limit of 30 seconds turns that
    // case into a failure instead of a hang.
    QVERIFY(p.waitForFinished(30000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // Checked before the exit code, which means something only when the process did not crash.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(err.contains("needs a display"), qPrintable(err));
    QVERIFY2(err.contains("dbshift help"), qPrintable(err));
    // Qt's own complaint would name its platform plugin.
    QVERIFY2(!err.contains("platform plugin") && !err.contains("qt."), qPrintable(err));
    // The refusal has to come before start-up creates anything on disk.
    QVERIFY(!fs::exists(Repository()));
  }

  void startWithoutSettingsShowsWelcomeAndCreatesTheRepository() {
    // The precondition of the test: with no settings directory, the start has nothing but its
    // defaults to go by.
    QVERIFY(!fs::exists(Dir() + "/cfg"));
    Wizard& w = Start();
    QCOMPARE(w.CurrentSlot(), 0);
    QVERIFY(w.Page(0).isVisible());
    for (int slot = 1; slot < kPageCount; ++slot) QVERIFY(!w.Page(slot).isVisible());
    QCOMPARE(w.Page(0).windowTitle().toStdString(),
             "Xandor Migration Assistant for Microsoft Access  -  Welcome Screen");
    // The page shown first must be ready at once; the later pages are left to the timer, as
    // theTimerInitialisesEveryPage checks.
    QVERIFY(w.Page(0).IsInitialized());
    QVERIFY(fs::exists(Repository()));
    QCOMPARE(w.dsPath, Repository());
    // The Welcome page's Next is Begin, and Back is hidden.
    QCOMPARE(w.Page(0).NavButton(kNext)->text(), QString("&Begin"));
    QVERIFY(!w.Page(0).NavButton(kBack)->isVisible());
    // Eleven pages of one size at 96 DPI: 9000 x 6500 twips.
    for (int slot = 0; slot < kPageCount; ++slot) QCOMPARE(w.Page(slot).size(), QSize(Tw(9000), Tw(6500)));
  }

  // One bar over a page's whole operation: a later phase's start does not
  // empty it; the next operation starts it afresh.
  void theBarGoesOnOverTheOperationsPhases() {
    Wizard& w = Start();
    WizardPage& page = w.CurrentPage();
    // Freezing the page marks the start of an operation and unfreezing its end. StartStatus may
    // come several times in between, once for each phase.
    page.FormFreeze();
    w.Callback().StartStatus();
    const int first = page.Progress()->Advance(100, 60);
    QVERIFY(first > 0);
    // The second phase, with a range of its own.
    w.Callback().StartStatus();
    QCOMPARE(page.Progress()->Filled(), first);
    // 1 of 10 is less than the 60 of 100 already drawn, so the bar has to hold its blocks rather
    // than fall back.
    page.Progress()->Advance(10, 1);
    QCOMPARE(page.Progress()->Filled(), first);
    page.FormUnFreeze();
    page.FormFreeze();
    // The new freeze empties the bar, before any StartStatus or Advance of the second operation.
    QCOMPARE(page.Progress()->Filled(), 0);
    page.FormUnFreeze();
  }

  void welcomeCheckBoxIsSavedAtExitAndSkipsWelcomeNextTime() {
    Wizard& w = Start();
    static_cast<WelcomePage&>(w.Page(0)).ShowWelcome()->setChecked(false);
    // The settings are written during the shutdown, so the ini file can be read only after this
    // call.
    w.SystemShutDown();
    const std::string ini = ReadFile(Dir() + "/cfg/XANDOR/DBSHFT80.ini");
    QVERIFY2(ini.find("ShowWelcomeScreen=FALSE") != std::string::npos, ini.c_str());
    QVERIFY2(ini.find("DSDB=" + Repository()) != std::string::npos, ini.c_str());
    // The first wizard is destroyed before the second starts, so the choice can reach the new one
    // only through the saved settings.
    wizard_.reset();
    Wizard& again = Start();
    QCOMPARE(again.CurrentSlot(), 1);
    QVERIFY(again.Page(1).isVisible());
    QVERIFY(!again.Page(0).isVisible());
  }

  void debugSettingWritesTheLogHeader() {
    // Written before Start(), since the start-up reads the setting when it decides whether to open
    // the log.
    QVERIFY(settings::WriteValue("Debug", "TRUE"));
    Wizard& w = Start();
    QVERIFY(w.debug);
    // The expected system name and release are asked of the running kernel, so the test holds on
    // any machine.
    utsname u{};
    QCOMPARE(::uname(&u), 0);
    const std::string log = ReadFile(Dir() + "/data/dbshift/DEBUG.LOG");
    for (const std::string& line : {std::string("Debug Report: "), std::string("Operating System :  ") + u.sysname,
                                    std::string("Version: ") + u.release, std::string("In Main module..."),
                                    std::string("Leaving Main module")})
      QVERIFY2(log.find(line) != std::string::npos, (line + " missing from\n" + log).c_str());
    // The header has to be written before Main logs its first line; finding both lines would not
    // prove their order.
    QVERIFY(log.find("Debug Report: ") < log.find("In Main module..."));
    w.SystemShutDown();
    // The shutdown writes settings too, and must leave this one as the user set it.
    QCOMPARE(settings::ReadValue("Debug"), std::string("TRUE"));
  }

  // Positions are stored as text in twips, 15 to a pixel at 96 DPI. 300 and 450 give pixel 20 and
  // 30; 999000 would be pixel 66600, far off the screen; -15 is one pixel beyond the left edge.
  void savedPositionIsUsedOnlyWhenThePageFits_data() {
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("top");
    QTest::addColumn<bool>("kept");
    QTest::newRow("inside") << "300" << "450" << true;
    QTest::newRow("off the right edge") << "999000" << "450" << false;
    QTest::newRow("negative") << "-15" << "450" << false;
  }
  void savedPositionIsUsedOnlyWhenThePageFits() {
    QFETCH(QString, left);
    QFETCH(QString, top);
    QFETCH(bool, kept);
    settings::WriteValue("Left", left.toStdString());
    settings::WriteValue("Top", top.toStdString());
    Wizard& w = Start();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The fallback when the saved position does not fit. On a screen 800 pixels wide that begins
    // at x 0, a page of 9000 twips is 600 pixels wide and lands at (800 - 600) / 2 = 100.
    const int centred = screen.x() + (screen.width() - Tw(9000)) / 2;
    QCOMPARE(w.Page(0).x(), kept ? Tw(left.toInt()) : centred);
    // The top is expected to hold in all three rows: a bad left value centres the page sideways
    // and leaves the saved top alone.
    QCOMPARE(w.Page(0).y(), Tw(top.toInt()));
  }

  void aPositionThatIsNoNumberEndsTheStart() {
    settings::WriteValue("Top", "north");
    // Built by hand instead of through Start(), because Main is expected to return false here. The
    // message sink is set before Main runs, so the fatal message is recorded in boxes_ rather than
    // shown in a box that would wait for an answer.
    wizard_ = std::make_unique<Wizard>();
    wizard_->messageUi = &boxes_;
    QVERIFY(!wizard_->Main());
    // The fatal path does more than return false: it also leaves the wizard shut down.
    QVERIFY(wizard_->IsShutDown());
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    QCOMPARE(boxes_.boxes[0].icon, MessageUi::Icon::Critical);
    QCOMPARE(boxes_.boxes[0].prompt, std::string("Fatal error 13 occured in the application runtime."));
  }

  void theTimerInitialisesEveryPage() {
    Wizard& w = Start();
    QVERIFY(!w.Page(kPageCount - 1).IsInitialized());
    // The macro keeps the event loop running while it waits, which is what lets the timer tick. It
    // waits for the last slot, and the loop below then makes sure that no earlier one was passed
    // over.
    QTRY_VERIFY_WITH_TIMEOUT(w.Page(kPageCount - 1).IsInitialized(), 20000);
    for (int slot = 0; slot < kPageCount; ++slot) QVERIFY(w.Page(slot).IsInitialized());
  }

  void keyboardEnterGoesOn() {
    Wizard& w = Start();
    // The key goes to the page itself and not to a button, so this covers the page's own handling
    // of Enter.
    QTest::keyClick(&w.Page(0), Qt::Key_Return);
    QCOMPARE(w.CurrentSlot(), 1);
  }

  // Esc belongs to dialogs: on a page, whichever, it ends nothing.
  void escapeOnAPageKeepsTheWizard() {
    Wizard& w = Start();
    w.CurrentPage().hide();
    for (int slot = 0; slot < kPageCount; ++slot) {
      WizardPage& page = w.Page(slot);
      // The pages are shown directly here, without navigation, so each is initialised by hand
      // instead of waiting for the timer.
      page.FormFullInit();
      page.show();
      QVERIFY(QTest::qWaitForWindowActive(&page));
      QTest::keyClick(&page, Qt::Key_Escape);
      QVERIFY2(!w.IsShutDown(), page.Name().c_str());
      QVERIFY2(page.isVisible(), page.Name().c_str());
      page.hide();
    }
  }

  // Two Esc presses to leave the data type dialog: the first closes the
  // dialog, the second leaves the page and the session as they were.
  void escapeClosesTheDataTypeDialogOnly() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    ShowPage(1);
    Databases().AddDatabase(Copy("northwind.mdb"));
    ShowPage(2);
    WizardPage& page = w.Page(2);
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QWidget* dialog = nullptr;
    // The dialog blocks the click below in an event loop of its own, so Esc has to come from a
    // timer that fires inside that loop. It must be started before the click.
    QTimer esc;
    esc.setInterval(10);
    connect(&esc, &QTimer::timeout, [&] {
      // The page itself is excluded, so that the first Esc can reach nothing but the dialog.
      if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != &page) {
        dialog = modal;
        QTest::keyClick(modal, Qt::Key_Escape);
      }
    });
    esc.start();
    page.findChild<QPushButton*>("cmdCustomize")->click();
    esc.stop();
    // Proves that a dialog did open; without this the test would pass even if the button did
    // nothing. The pointer is only tested for null, since the dialog may be gone by now.
    QVERIFY(dialog);
    QVERIFY(!QApplication::activeModalWidget());
    // The page has to be the active window again, so that the second Esc is pressed under the
    // conditions a user would meet.
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QTest::keyClick(&page, Qt::Key_Escape);
    QVERIFY(!w.IsShutDown());
    QCOMPARE(w.CurrentSlot(), 2);
    QVERIFY(page.isVisible());
    QVERIFY(w.CurrentSession()->IsDBAssigned());
  }

  // Close and the title bar end the wizard at once when nothing would be
  // lost, and ask first when the session holds a database.
  void closingAsksWhenThereIsWorkToLose_data() {
    // "confirm" is the answer held ready, "asked" whether a question must appear at all. The rows
    // with an empty session hold No ready and still expect the wizard to close, which shows that
    // no question stood in the way.
    QTest::addColumn<bool>("database");
    QTest::addColumn<bool>("titleBar");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::newRow("empty session, Close") << false << false << false << false << true;
    QTest::newRow("empty session, title bar") << false << true << false << false << true;
    QTest::newRow("a database, Close, declined") << true << false << false << true << false;
    QTest::newRow("a database, Close, confirmed") << true << false << true << true << true;
    QTest::newRow("a database, title bar, declined") << true << true << false << true << false;
    QTest::newRow("a database, title bar, confirmed") << true << true << true << true << true;
  }
  void closingAsksWhenThereIsWorkToLose() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    QFETCH(bool, database);
    QFETCH(bool, titleBar);
    QFETCH(bool, confirm);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    Wizard& w = Start();
    int shutDowns = 0;
    w.onShutDown = [&] { ++shutDowns; };
    ShowPage(1);
    if (database) Databases().AddDatabase(Copy("northwind.mdb"));
    ShowPage(2);
    WizardPage& page = w.CurrentPage();
    // Answer runs the action and reports whether a question came up. The reply is arranged
    // beforehand because the question blocks the click or the close until it is answered.
    const bool wasAsked = Answer(confirm ? QMessageBox::Yes : QMessageBox::No, [&] {
      if (titleBar)
        page.close();
      else
        page.NavButton(kClose)->click();
    });
    QCOMPARE(wasAsked, asked);
    QCOMPARE(w.IsShutDown(), closed);
    // A count rather than a flag: closing may pass through the shutdown more than once, and the
    // callback must still run exactly once.
    QCOMPARE(shutDowns, closed ? 1 : 0);
    // The checks below describe a wizard that stayed open, so they do not apply after a shutdown.
    if (closed) return;
    QCOMPARE(w.CurrentSlot(), 2);
    QVERIFY(page.isVisible());
    QVERIFY(w.CurrentSession()->IsDBAssigned());
  }

  // The letters in the row names are the states StateOf makes of the two flags: A for neither, B
  // for scanned, C for generated. In A the data type page (2) leads to the scan page (3); in B it
  // goes straight to 4. A target equal to the slot itself, such as Back from 0, means staying put.
  void navigationTableFollowsTheSkipRules_data() {
    QTest::addColumn<int>("slot");
    QTest::addColumn<bool>("scanned");
    QTest::addColumn<bool>("generated");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("back");
    // slot, state, then where Next and Back lead.
    QTest::newRow("welcome A") << 0 << false << false << 1 << 0;
    QTest::newRow("databases C") << 1 << true << true << 2 << 1;
    QTest::newRow("datatypes A") << 2 << false << false << 3 << 1;
    QTest::newRow("datatypes B") << 2 << true << false << 4 << 1;
    QTest::newRow("datatypes C") << 2 << true << true << 4 << 1;
    QTest::newRow("scan A") << 3 << false << false << 4 << 2;
    QTest::newRow("names A") << 4 << false << false << 5 << 2;
    QTest::newRow("names B") << 4 << true << false << 5 << 2;
    QTest::newRow("names C") << 4 << true << true << 6 << 2;
    QTest::newRow("generate B") << 5 << true << false << 6 << 4;
    QTest::newRow("options C") << 6 << true << true << 7 << 4;
    QTest::newRow("type C") << 7 << true << true << 8 << 6;
    QTest::newRow("connection C") << 8 << true << true << 9 << 7;
    QTest::newRow("migrate C") << 9 << true << true << 10 << 8;
    QTest::newRow("verify C") << 10 << true << true << 10 << 8;
    // Generated without a scan flag still counts as C.
    QTest::newRow("names, generated only") << 4 << false << true << 6 << 2;
  }
  void navigationTableFollowsTheSkipRules() {
    QFETCH(int, slot);
    QFETCH(bool, scanned);
    QFETCH(bool, generated);
    QFETCH(int, next);
    QFETCH(int, back);
    // The table and the lookup need no wizard, so the rules are tested here without windows or a
    // repository.
    const NavigationTable table = InitializeStateMachine();
    QCOMPARE(NavigationTarget(table, slot, StateOf(scanned, generated), NavAction::Next), next);
    QCOMPARE(NavigationTarget(table, slot, StateOf(scanned, generated), NavAction::Back), back);
  }

  void navigatingMovesTheNextPageToTheSameSpot() {
    Wizard& w = Start();
    w.Page(0).move(37, 45);
    w.Navigate(w.Page(0), NavAction::Next);
    QCOMPARE(w.CurrentSlot(), 1);
    QVERIFY(w.Page(1).isVisible());
    QVERIFY(!w.Page(0).isVisible());
    QCOMPARE(w.Page(1).pos(), QPoint(37, 45));
    // Back on the database page is disabled and would lead nowhere.
    QVERIFY(!w.Page(1).NavButton(kBack)->isEnabled());
    w.Navigate(w.Page(1), NavAction::Back);
    QCOMPARE(w.CurrentSlot(), 1);
    // State B: the data type page's Next skips the scan page; Back from the
    // object names page returns to the data type page.
    w.Navigate(w.Page(1), NavAction::Next);
    // The flag is set by hand in place of a real scan, because the navigation goes by the wizard's
    // flags and not by the session's contents.
    w.isScanned = true;
    w.Page(2).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 4);
    w.Page(4).NavButton(kBack)->click();
    QCOMPARE(w.CurrentSlot(), 2);
    // State C: the object names page's Next skips the generation page.
    w.isDDLGenned = true;
    // The Back click above left the wizard on slot 2. In state C its Next leads to 4, and Next
    // from there leads to 6, past the generation page (5).
    w.Page(2).NavButton(kNext)->click();
    w.Page(4).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 6);
    QVERIFY(w.Page(6).isVisible());
    QVERIFY(!w.Page(4).isVisible());
  }

  void addingAndRemovingDatabases() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    ShowPage(1);
    DatabasePage& page = Databases();
    QVERIFY(!page.NavButton(kNext)->isEnabled());
    QVERIFY(!page.RemoveButton()->isEnabled());

    const std::string northwind = Copy("northwind.mdb");
    page.AddDatabase(northwind);
    QCOMPARE(page.Grid()->model()->rowCount(), 1);
    QCOMPARE(page.Grid()->model()->index(0, 0).data().toString().toStdString(), northwind);
    QCOMPARE(page.Grid()->model()->index(0, 1).data().toString(), QString("No"));
    QVERIFY(page.NavButton(kNext)->isEnabled());
    QVERIFY(page.RemoveButton()->isEnabled());

    // The same path again has to give one message and no second row. boxes_ collects over the
    // whole test, so the message expected further down is the second one, at index 1.
    page.AddDatabase(northwind);
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    QCOMPARE(boxes_.boxes[0].prompt, std::string("The database is already selected."));
    QCOMPARE(page.Grid()->model()->rowCount(), 1);

    // The linker brings the database it attaches, marked as attached.
    const std::string linkee = Copy("linkeeTest.accdb");
    // Its linked database was copied just before, since adding the linker has to find the file it
    // attaches.
    const std::string linker = Copy("linkerTestV2007.accdb");
    page.AddDatabase(linker);
    auto* model = page.Grid()->model();
    QCOMPARE(model->rowCount(), 3);
    // Keyed by path, so the test does not depend on the order in which the grid lists the three
    // databases.
    std::map<std::string, QString> attached;
    for (int r = 0; r < 3; ++r)
      attached[model->index(r, 0).data().toString().toStdString()] = model->index(r, 1).data().toString();
    QCOMPARE(attached[linkee], QString("Yes"));
    QCOMPARE(attached[linker], QString("No"));
    QCOMPARE(attached[northwind], QString("No"));

    // An attached database is not removed by itself.
    auto rowOf = [&](const std::string& path) {
      for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 0).data().toString().toStdString() == path) return r;
      return -1;
    };
    page.Grid()->setCurrentIndex(model->index(rowOf(linkee), 0));
    page.RemoveButton()->click();
    QCOMPARE(boxes_.boxes.size(), size_t{2});
    QCOMPARE(boxes_.boxes[1].prompt, NlsLoadString(580));
    QCOMPARE(model->rowCount(), 3);

    page.Grid()->setCurrentIndex(model->index(rowOf(linker), 0));
    page.RemoveButton()->click();
    // Removing the linker takes the database it attached with it: three rows become one.
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 0).data().toString().toStdString(), northwind);

    page.Grid()->setCurrentIndex(model->index(0, 0));
    page.RemoveButton()->click();
    QCOMPARE(model->rowCount(), 0);
    QVERIFY(!page.NavButton(kNext)->isEnabled());
    QVERIFY(!w.IsShutDown());
  }

  void aDatabaseWithAPasswordAsksForItAndCancelAddsNothing() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    ShowPage(1);
    // The logon dialog asks for the password; Cancel gives up.
    bool asked = false;
    // AddDatabase does not return while the logon dialog is open, so a timer running inside the
    // dialog's event loop has to find it and cancel it.
    QTimer cancel;
    cancel.setInterval(10);
    connect(&cancel, &QTimer::timeout, [&] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible() && d->objectName() == "dlgfrmPasswd") {
          asked = true;
          d->reject();
        }
    });
    cancel.start();
    Databases().AddDatabase(Copy("passwordV2000.mdb"));
    cancel.stop();
    QVERIFY(asked);
    // Giving up is not an error: one message with the information icon, and no row in the grid.
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    QCOMPARE(boxes_.boxes[0].icon, MessageUi::Icon::Info);
    QCOMPARE(boxes_.boxes[0].prompt, NlsLoadString(844));
    QCOMPARE(Databases().Grid()->model()->rowCount(), 0);
    QVERIFY(!w.IsShutDown());
  }

  void addingAfterAScanLeadsThroughTheScanAgain() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    ShowPage(1);
    Databases().AddDatabase(Copy("northwind.mdb"));
    // The buttons are used here instead of ShowPage, so the real scan sets the wizard's flag and
    // the session's own state together.
    w.Page(1).NavButton(kNext)->click();
    w.Page(2).NavButton(kNext)->click();
    w.Page(3).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 4);
    QVERIFY(w.isScanned && w.CurrentSession()->IsScanned());
    w.Page(4).NavButton(kBack)->click();
    w.Page(2).NavButton(kBack)->click();
    QCOMPARE(w.CurrentSlot(), 1);
    Databases().AddDatabase(Copy("testV2000.mdb"));
    // The wizard's flag steers the navigation and the session's state describes its contents.
    // Adding a database has to reset both; were the flag left set, Next on the data type page
    // would skip the scan and the new database would never be scanned.
    QVERIFY(!w.isScanned);
    QVERIFY(!w.CurrentSession()->IsScanned());
    w.Page(1).NavButton(kNext)->click();
    w.Page(2).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 3);
  }

  void blockGeometryOfA134PixelBar() {
    // The arguments are the bar's width, the range and the position reached: 125 of 250 is half,
    // so 5 of the 10 blocks are filled.
    const BlockGeometry g = BarGeometry(134, 250, 125);
    QCOMPARE(g.blocks, 10);
    QCOMPARE(g.gap, 3);  // 30 / 9 = 3.33
    QCOMPARE(g.filled, 5);
    // Halves go to even: 3 of 10 blocks is 7.5 of 25 (rounded to 8), 2.5 rounds to 2.
    QCOMPARE(BarGeometry(134, 4, 3).filled, 8);
    QCOMPARE(BarGeometry(134, 4, 1).filled, 2);
    // A range of zero must give an empty bar and not a division by zero.
    QCOMPARE(BarGeometry(134, 0, 0).filled, 0);

    // Drawn: block 5 (x 54..63) is blue, block 6 (x 67..76) is not.
    QWidget parent;
    BlockBar bar(&parent);
    bar.resize(134, 17);
    // Blocks are 10 pixels wide and 13 apart, so block n begins at 2 + (n - 1) * 13. The samples
    // below lie at x 2, the first pixel of block 1; at 2 + 52 + 5 = 59, inside block 5; and at 2 +
    // 65 + 5 = 72, inside block 6.
    QCOMPARE(bar.Advance(250, 125), 5);
    const QImage image = bar.grab().toImage();
    const QColor blue(0, 0, 128);
    QCOMPARE(image.pixelColor(2, 8), blue);
    QCOMPARE(image.pixelColor(2 + 4 * 13 + 5, 8), blue);
    QVERIFY(image.pixelColor(2 + 5 * 13 + 5, 8) != blue);
    QVERIFY(image.pixelColor(12, 8) != blue);  // the gap after block 1
    // Blocks stay until the bar is cleared.
    QCOMPARE(bar.Advance(250, 50), 5);
    bar.Clear();
    QCOMPARE(bar.Filled(), 0);
  }

  void scanDrawsTheProgressAndMovesOn() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    ShowPage(1);
    Databases().AddDatabase(Copy("northwind.mdb"));
    ShowPage(3);
    WizardPage& scan = w.Page(3);
    // What the page shows while the engine reports.
    int most = 0;
    bool pointerShown = false, frozen = false;
    QTimer probe;
    // With an interval of zero the timer fires whenever the scan lets events through, so the probe
    // sees the page while the engine is at work. The click below returns only when the scan is
    // over.
    probe.setInterval(0);
    connect(&probe, &QTimer::timeout, [&] {
      most = std::max(most, scan.Progress()->Filled());
      pointerShown = pointerShown || scan.Pointer()->isVisible();
      // Both conditions have to hold at the same moment: Cancel on show while Next is disabled.
      frozen = frozen || (scan.NavButton(kCancel)->isVisible() && !scan.NavButton(kNext)->isEnabled());
    });
    probe.start();
    scan.NavButton(kNext)->click();
    probe.stop();
    QVERIFY(boxes_.boxes.empty());
    QCOMPARE(w.CurrentSlot(), 4);
    QVERIFY(w.isScanned);
    QVERIFY(frozen);
    QVERIFY(pointerShown);
    QVERIFY2(most > 0, "no block was drawn");
    // All blocks at the end of the scan.
    QCOMPARE(scan.Progress()->Filled(), BarGeometry(scan.Progress()->width(), 1, 1).blocks);
    // Unfrozen afterwards.
    QVERIFY(scan.NavButton(kCancel)->isHidden());
    QVERIFY(!scan.NavButton(kClose)->isHidden());
  }

  void cancelDuringAScanStaysOnTheScanPage() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    ShowPage(1);
    Databases().AddDatabase(Copy("northwind.mdb"));
    ShowPage(3);
    WizardPage& scan = w.Page(3);
    // Pressed once the scan lets the window system run.
    QTimer::singleShot(0, [&] {
      // Cancel shows only while the page is frozen, so this also proves that the click lands
      // during the scan and not before it.
      QVERIFY(scan.NavButton(kCancel)->isVisible());
      scan.NavButton(kCancel)->click();
    });
    scan.NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 3);
    QVERIFY(!w.isScanned);
    QVERIFY(!w.CurrentSession()->IsScanned());
    QCOMPARE(boxes_.boxes.size(), size_t{1});
    QCOMPARE(boxes_.boxes[0].icon, MessageUi::Icon::Warning);
    // Searched for rather than compared, as the box may hold more text than this message.
    QVERIFY2(boxes_.boxes[0].prompt.find(NlsLoadString(818)) != std::string::npos, boxes_.boxes[0].prompt.c_str());
    QVERIFY(!scan.NavButton(kCancel)->isVisible());
    QVERIFY(scan.NavButton(kClose)->isVisible());
    // After a cancel the page has to be usable again, since the scan can be restarted from here.
    QVERIFY(scan.NavButton(kNext)->isEnabled());
    QVERIFY(!w.IsShutDown());
    // Next starts it again, now to the end.
    scan.NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 4);
    QVERIFY(w.isScanned);
  }

  void generationWritesTheScripts() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    ShowPage(1);
    Databases().AddDatabase(Copy("northwind.mdb"));
    ShowPage(3);
    w.Page(3).NavButton(kNext)->click();
    // The scan has just set the flag, so this is state B, and the names page leads to the
    // generation page (5) rather than past it.
    w.Page(4).NavButton(kNext)->click();
    QCOMPARE(w.CurrentSlot(), 5);
    w.Page(5).NavButton(kNext)->click();
    QVERIFY(boxes_.boxes.empty());
    QCOMPARE(w.CurrentSlot(), 6);
    QVERIFY(w.isDDLGenned && w.CurrentSession()->IsDDLGenned());
    const std::string tables = ReadFile(Dir() + "/data/dbshift/CTABLE.SQL");
    QVERIFY2(tables.find("CREATE TABLE") != std::string::npos, tables.c_str());
  }

  void changingTheTargetResetsTheMapping() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    ShowPage(1);
    const std::string northwind = Copy("northwind.mdb");
    Databases().AddDatabase(northwind);
    ShowPage(2);
    auto& page = static_cast<DataTypePage&>(w.Page(2));
    page.Refresh();
    // Gathers the distinct server types from the grid's second column. A set is enough, since the
    // test asks which types occur and not where.
    auto serverTypes = [&] {
      std::set<QString> types;
      for (int r = 0; r < page.Grid()->model()->rowCount(); ++r)
        types.insert(page.Grid()->model()->index(r, 1).data().toString());
      return types;
    };
    QCOMPARE(page.TargetBox()->currentText(), QString("Xandor"));
    QVERIFY(serverTypes().count("VARCHAR2"));
    // Declining keeps everything.
    Answer(QMessageBox::No, [&] { page.ChangeTarget(1); });
    QCOMPARE(w.CurrentSession()->Target(), ServerTarget::Xandor);
    QVERIFY(Answer(QMessageBox::Yes, [&] { page.ChangeTarget(1); }));
    QVERIFY(boxes_.boxes.empty());
    QCOMPARE(w.CurrentSession()->Target(), ServerTarget::PostgreSQL);
    QCOMPARE(page.TargetBox()->currentText(), QString("PostgreSQL"));
    // The old target's type has to be gone as well as the new one present; a mapping changed in
    // part would still show VARCHAR2.
    QVERIFY(!serverTypes().count("VARCHAR2"));
    QVERIFY(serverTypes().count("text"));
    // The databases stay listed.
    QCOMPARE(Databases().Grid()->model()->rowCount(), 1);
    QCOMPARE(Databases().Grid()->model()->index(0, 0).data().toString().toStdString(), northwind);
  }

  void doubleClickOnTheDataTypePageScansAndGeneratesWithoutTheFlags() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    ShowPage(1);
    Databases().AddDatabase(Copy("northwind.mdb"));
    ShowPage(2);
    // Beside the labels, on the page itself.
    QTest::mouseDClick(&w.Page(2), Qt::LeftButton, {}, QPoint(Tw(8800), Tw(5500)));
    QVERIFY(boxes_.boxes.empty());
    QVERIFY(w.CurrentSession()->IsScanned());
    QVERIFY(w.CurrentSession()->IsDDLGenned());
    // The session has its statements, but the wizard's own flags stay unset, so Next still leads
    // through the scan and generation pages.
    QVERIFY(!w.isScanned && !w.isDDLGenned);
    QCOMPARE(w.CurrentSlot(), 2);
  }

  // The data type page's double-click scans and generates without freezing
  // the page: a close meanwhile still waits until both have returned.
  void closingDuringTheDoubleClickScanClosesAfterIt() {
    if (!HaveFixtures()) QSKIP("the Access fixtures are absent");
    Wizard& w = Start();
    int shutDowns = 0;
    bool runningAtShutDown = false;
    w.onShutDown = [&] {
      ++shutDowns;
      // Sampled inside the callback, because the question is whether the engine was still at work
      // at the moment of the shutdown; afterwards it would be too late to tell.
      runningAtShutDown = w.EngineRunning();
    };
    ShowPage(1);
    Databases().AddDatabase(Copy("northwind.mdb"));
    ShowPage(2);
    WizardPage& page = w.Page(2);
    bool closed = false, closedWhileRunning = false;
    QTimer probe;
    probe.setInterval(0);
    connect(&probe, &QTimer::timeout, [&] {
      // The probe keeps firing while the question from close() is open. The flag is set before
      // that call, so the page is closed once and not again from within its own question.
      if (closed) return;
      closed = true;
      closedWhileRunning = w.EngineRunning();
      page.close();
    });
    const bool asked = Answer(QMessageBox::Yes, [&] {
      probe.start();
      QTest::mouseDClick(&page, Qt::LeftButton, {}, QPoint(Tw(8800), Tw(5500)));
      probe.stop();
    });
    QVERIFY(closed);
    // Guards the test itself: had the close come after the engine returned, the checks below would
    // say nothing about closing during a scan.
    QVERIFY(closedWhileRunning);
    QVERIFY(asked);
    QVERIFY(boxes_.boxes.empty());
    // Cancelled before the generation: nothing was generated.
    QVERIFY(!w.CurrentSession() || !w.CurrentSession()->IsDDLGenned());
    // The shutdown may follow the operation through the event loop instead of within the
    // double-click, so the count is waited for.
    QTRY_COMPARE(shutDowns, 1);
    QVERIFY(w.IsShutDown());
    QVERIFY(!runningAtShutDown);
  }

  void shutdownDeletesTheDefaultSession() {
    Wizard& w = Start();
    QVERIFY(w.CurrentSession()->IsReady());
    w.SystemShutDown();
    QVERIFY(w.IsShutDown());
    QVERIFY(fs::exists(Repository()));
    // A second engine opens the same repository file, so the check rests on what is stored on disk
    // and not on what the closed wizard still remembers.
    Server server;
    server.Initialize();
    DS& ds = *server.DSInterface();
    ds.OpenDS(Repository());
    auto session = ds.NewSession();
    try {
      // Opening has to throw. If it succeeds, QFAIL on the next line records the failure and
      // leaves the test.
      session->OpenSession(kDefaultSession);
      QFAIL("the default session is still there");
    } catch (const Error& e) {
      QVERIFY(MessageOf(e.number()) != 0);
    }
    ds.CloseDS();
  }
};

// Supplies main with a QApplication for the widgets. As the test class is declared in a .cpp file,
// its moc output has to be included below, after the class, or the slots would not link.
QTEST_MAIN(WizardTest)
#include "Wizard_test.moc"
