/*
 * Takes the wizard from start to shutdown: Main checks the needed libraries, builds the pages,
 * opens the engine, its repository and the default session, and shows a page. After that the pages
 * drive it through Navigate, RequestClose and RetargetSession, while a timer prepares the later
 * pages in small steps. Engine operations report through PageCallback, which draws on the current
 * page and lets events run, so a close can arrive in the middle of an operation. engineDepth_,
 * closeRequested_, askingToClose_ and shutDown_ settle what happens then: SystemShutDown waits for
 * a running operation and does its work once.
 */
#include "wizard/Wizard.h"

#include "wizard/ServerWords.h"

#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>

#include <QApplication>
#include <QDialog>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>

#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "engine/DS.h"
#include "engine/ExitRepository.h"
#include "engine/Session.h"
#include "engine/Startup.h"
#include "mover/ServerObjects.h"
#include "platform/nls/Nls.h"
#include "platform/settings/Settings.h"
#include "wizard/BlockBar.h"
#include "wizard/Page.h"
#include "wizard/Pages.h"

namespace dbshift::wizard {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The settings' text of a Boolean.
const char* Flag(bool b) { return b ? "TRUE" : "FALSE"; }

// Follows the process's own link, so the result does not depend on the working directory; if the
// link can't be read, the current folder stands in.
std::string ProgramFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace

// The shared folder wins over a copy beside the program: a program in /opt/x/bin looks first in
// /opt/x/share/dbshift. If neither file exists, the shared path is returned as it stands, with its
// "..", so a path is still kept for the settings.
std::string DefaultHelpFile() {
  const std::string bin = ProgramFolder();
  for (const std::string& candidate : {bin + "/../share/dbshift/dbshift-help.html", bin + "/dbshift-help.html"}) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return std::filesystem::weakly_canonical(candidate, ec).string();
  }
  return bin + "/../share/dbshift/dbshift-help.html";
}

// Message boxes of the reporting operations, with the wizard's title.
class Wizard::MessageBoxes : public MessageUi {
 public:
  int Show(Icon icon, const std::string& title, const std::string& prompt) override {
    const QMessageBox::Icon qicon = icon == Icon::Critical  ? QMessageBox::Critical
                                    : icon == Icon::Warning ? QMessageBox::Warning
                                                            : QMessageBox::Information;
    QMessageBox box(qicon, Q(title), Q(prompt), QMessageBox::Ok);
    box.setObjectName("WizardMessageBox");
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    // The box runs its own event loop, so timers and other windows go on working until it is
    // closed. It has just an OK button, so the result is fixed.
    box.exec();
    return 1;
  }
};

// Every box the wizard shows, in the words of the session's server.
class Wizard::SpokenBoxes : public MessageUi {
 public:
  explicit SpokenBoxes(Wizard& w) : wizard_(w) {}
  // The target is read at each call, so a box shown after RetargetSession already speaks of the
  // new server. A messageUi set from outside takes the place of the wizard's own boxes and gets
  // the reworded texts too.
  int Show(Icon icon, const std::string& title, const std::string& prompt) override {
    const ServerTarget t = wizard_.Target();
    MessageUi& shown = wizard_.messageUi ? *wizard_.messageUi : static_cast<MessageUi&>(*wizard_.boxes_);
    return shown.Show(icon, ServerWording(t, title), ServerWording(t, prompt));
  }

 private:
  Wizard& wizard_;
};

// Every dialog the wizard opens (names, types, options, logon, reports)
// speaks of the session's server when it shows; question boxes keep their
// own words, as they may name both servers.
class Wizard::DialogWords : public QObject {
 public:
  explicit DialogWords(Wizard& w) : wizard_(w) {}
  // Installed on the application, this sees the events of all its widgets. It returns false so
  // that the dialog still gets its Show event after the rewording. QMessageBox is itself a QDialog
  // and so has to be excluded by name.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* dialog = qobject_cast<QDialog*>(watched);
      if (dialog && !qobject_cast<QMessageBox*>(dialog)) SpeakOfServer(*dialog, wizard_.Target());
    }
    return false;
  }

 private:
  Wizard& wizard_;
};

// The debug interface's output window: one text box filling a resizable window.
class Wizard::DebugWindow : public DebugOutputWindow {
 public:
  DebugWindow() {
    // The text box has no parent, which makes it a window of its own.
    text_.setObjectName("frmDebug");
    text_.setReadOnly(true);
    text_.resize(Tw(7000), Tw(4000));
  }
  void Show() override { text_.show(); }
  void Hide() override { text_.hide(); }
  void Clear() override { text_.clear(); }
  void Append(const std::string& line) override { text_.appendPlainText(Q(line)); }

 private:
  QPlainTextEdit text_;
};

// The help window: the HTML help file at the anchor of a context number.
class Wizard::HelpWindow : public QTextBrowser {
 public:
  HelpWindow() {
    setObjectName("HelpWindow");
    resize(Tw(9000), Tw(7000));
  }
};

Wizard::Wizard() = default;

Wizard::~Wizard() {
  // Nothing runs any more once the wizard is destroyed.
  engineDepth_ = 0;
  // With the depth at zero SystemShutDown runs to its end instead of returning to wait for an
  // operation. An exception leaving a destructor would end the process, so it stops here.
  if (!shutDown_) {
    try {
      SystemShutDown();
    } catch (...) {
    }
  }
  // The pages are deleted after the shutdown, which still reads the current page's position and
  // hides them all.
  for (WizardPage*& p : pages_) {
    delete p;
    p = nullptr;
  }
  // The registration is withdrawn if it is still this wizard's, so that no pointer to the dying
  // object remains; another message interface set since then stays in place.
  if (&CurrentMessageUi() == spoken_.get()) SetMessageUi(nullptr);
  if (dialogWords_) qApp->removeEventFilter(dialogWords_.get());
}

// Creates a session object and drops it at once, just to learn whether that works. A failed
// creation becomes message 591; other errors pass unchanged.
void Wizard::TestXO4O() {
  try {
    auto object = xo::CreateServerObject(xo::kSessionProgId);
  } catch (const Error& e) {
    if (e.number() == kFaultObjectCreate) RaiseAppError(591, "UIMain.TestXO4O");
    throw;
  }
}

void Wizard::TestODBC() {
  // The driver manager stays loaded for the life of the process.
  for (const char* name : {"libodbc.so.2", "libodbc.so"}) {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_GLOBAL
    // offers the library's symbols to libraries loaded after it.
    odbcLibrary_ = ::dlopen(name, RTLD_NOW | RTLD_GLOBAL);
    if (odbcLibrary_) return;
  }
  throw Error(MessageErrorNumber(594), "UIMain.TestODBC", ReplaceAll(NlsLoadString(594), "|", "64"));
}

void Wizard::OpenDebugHeader() {
  const std::string folder = settings::DataFolder();
  std::error_code ec;
  // The result is not looked at, because a folder that could not be made shows up as a failed open
  // of the log.
  std::filesystem::create_directories(folder, ec);
  if (!OpenDebugLog(folder + "/DEBUG.LOG"))
    throw Error(kFaultPathAccess, "UIMain.Main", "DEBUG.LOG cannot be written in " + folder);
  debug = true;
  const std::time_t now = std::time(nullptr);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  DebugWriteLine(std::string("Debug Report: ") + when);
  utsname u{};
  if (::uname(&u) == 0) {
    DebugWriteLine(std::string("Operating System :  ") + u.sysname + " " + u.machine);
    DebugWriteLine(std::string("Version: ") + u.release);
    DebugWriteLine(std::string("Build: ") + u.version);
    DebugWriteLine("");
  }
  DebugWriteLine("In Main module...");
}

// Each page is created and loaded before the navigation table is built. An Error is wrapped in
// message 593 with its own number in place of the "|"; other exceptions go on to Main.
void Wizard::SystemLoad() {
  try {
    connected = false;
    structureOnly = false;
    structureAndData = true;
    modifyAccess = false;
    pages_ = CreatePages(*this);
    for (WizardPage* p : pages_) p->FormLoad();
    nav_ = InitializeStateMachine();
  } catch (const Error& e) {
    throw Error(MessageErrorNumber(593), "UIMain.SystemLoad",
                ReplaceAll(NlsLoadString(593), "|", std::to_string(e.number())));
  }
}

void Wizard::StartSystemTimer() {
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, [this] { SystemTimerTick(); });
  timer_.start();
}

// Does one small step per tick, so the windows stay responsive. Finishing a page and moving to the
// next take separate ticks: a page that needs three calls of FormIncrInit takes four ticks, about
// 0.4 seconds. The timer stops at the last page, so timerPage_ stays within the pages.
void Wizard::SystemTimerTick() {
  if (shutDown_) return;
  try {
    WizardPage& page = Page(timerPage_);
    if (page.IsInitialized()) {
      initialised_[static_cast<size_t>(timerPage_)] = true;
      if (timerPage_ == kPageCount - 1) {
        timer_.stop();
        return;
      }
      ++timerPage_;
      return;
    }
    page.FormIncrInit();
    initialised_[static_cast<size_t>(timerPage_)] = page.IsInitialized();
  } catch (...) {
    // The timer stops before the message appears, as the box's event loop would otherwise let
    // further ticks in and repeat the failure.
    timer_.stop();
    ShowCriticalMessage(NlsLoadString(566) + "\r\n\r\n" + NlsLoadString(598));
  }
}

void Wizard::StartZIROduduza() {
  server_.Initialize();
  ds_ = server_.DSInterface();
  // Missing and misnamed repositories are handled as the command line does.
  const StartedRepository started = StartRepository(*ds_, ResolveRepository(""), true);
  dsPath = started.path;
  session_ = ds_->NewSession();
  // The wizard starts with the server chosen last, so that a PostgreSQL
  // user's pages speak of PostgreSQL from the first one.
  const ServerTarget target = ParseServerTarget(settings::ReadValue("Target", "")).value_or(ServerTarget::Xandor);
  try {
    session_->CreateSession(kDefaultSession, target);
  } catch (const Error& e) {
    // Message 589 alone is answered by deleting the default session and creating it anew, so
    // nothing of the old one carries over. Other errors end the start in Main.
    if (MessageOf(e.number()) != 589) throw;
    session_->DeleteSession(kDefaultSession);
    session_->CreateSession(kDefaultSession, target);
  }
  session_->OpenSession(kDefaultSession);
  sessionId = session_->SessionID();
  if (!server_.IsCallbackRegistered()) server_.RegisterStatusCallback(&callback_);
}

bool Wizard::StartDSDBConnection() {
  // The engine holds the file exclusively; the wizard reads through its handle.
  dbWizard_ = ds_ ? ds_->Database() : nullptr;
  if (dbWizard_) return true;
  QMessageBox::information(nullptr, Q(appTitle), Q(NlsLoadString(566) + "\r\n\r\n" + NlsLoadString(598)));
  SystemShutDown();
  return false;
}

// Places the first page from the saved position, each axis by itself. With no saved value, a
// negative one, or one that would push the page over the screen's edge, the axis is centred: a
// page 800 wide on a screen 1024 wide goes to 112, and a saved left of 300 pixels is refused since
// 1100 exceeds 1024.
void Wizard::PrepFirstForm() {
  WizardPage& page = Page(0);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect s = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const int pw = page.frameGeometry().width(), ph = page.frameGeometry().height();
  const int centredLeft = s.x() + (s.width() - pw) / 2, centredTop = s.y() + (s.height() - ph) / 2;
  auto number = [](const std::string& text, int fallback) {
    if (text.empty()) return fallback;
    int v = 0;
    // The whole text must be one integer that fits an int; "12a" or " 12" raises the type
    // mismatch, which ends the start.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
      throw Error(kFaultTypeMismatch, "UIMain.PrepFirstForm", "Type mismatch");
    return v;
  };
  // Kept in twips, as the settings were always written.
  int left = number(settings::ReadValue("Left", ""), -1);
  int top = number(settings::ReadValue("Top", ""), -1);
  left = left < 0 ? centredLeft : Tw(left);
  top = top < 0 ? centredTop : Tw(top);
  if (left < s.x() || left + pw > s.x() + s.width()) left = centredLeft;
  if (top < s.y() || top + ph > s.y() + s.height()) top = centredTop;
  page.move(left, top);
  page.FormFullInit();
}

// The order matters: the message boxes come first so that a failure in any later step can be
// shown, and the texts are loaded before their first use. False means that SystemShutDown has
// already been called.
bool Wizard::Main() {
  boxes_ = std::make_unique<MessageBoxes>();
  spoken_ = std::make_unique<SpokenBoxes>(*this);
  SetMessageUi(spoken_.get());
  dialogWords_ = std::make_unique<DialogWords>(*this);
  qApp->installEventFilter(dialogWords_.get());
  try {
    NlsInit();
    appTitle = NlsLoadString(512);
    appId = NlsLoadString(513);
    auto splash = std::make_unique<Splash>();
    splash->show();
    // Lets the splash window paint before the long steps that follow.
    QApplication::processEvents();
    TestXO4O();
    TestODBC();
    helpFile = settings::ReadValue("HelpFile", DefaultHelpFile());
    showWelcome = settings::ReadValue("ShowWelcomeScreen") == "TRUE";
    if (settings::ReadValue("Debug") == "TRUE") OpenDebugHeader();
    cnvIndex = cnvRI = cnvDefault = cnvValidation = true;
    scanTitle = NlsLoadString(821);
    moveTitle = NlsLoadString(789);
    SetMessagePump([] { QApplication::processEvents(); });
    debugWindow_ = std::make_unique<DebugWindow>();
    SetDebugOutputWindow(debugWindow_.get());
    SystemLoad();
    StartSystemTimer();
    StartZIROduduza();
    if (!StartDSDBConnection()) return false;
    currentPage_ = 0;
    PrepFirstForm();
    splash.reset();
    currentPage_ = showWelcome ? 0 : 1;
    if (currentPage_ == 1) {
      // Page 0 has been placed by PrepFirstForm even when it isn't shown, so page 1 can take its
      // position from it.
      Page(1).move(Page(0).pos());
      Page(1).FormFullInit();
    }
    CurrentPage().show();
    CurrentPage().activateWindow();
    DebugWriteLine("Leaving Main module");
    return true;
  } catch (...) {
    ErrorInfo e = CaptureError();
    // An application error carries a text meant for the user; any other is shown as message 592
    // with its number.
    const std::string text = IsAppErrorNumber(e.Number)
                                 ? e.Description
                                 : ReplaceAll(NlsLoadString(592), "|", std::to_string(e.Number));
    ShowCriticalMessage(text);
    SystemShutDown();
    return false;
  }
}

// May be called more than once and from within an operation. In that case it presses Cancel once
// and returns, and the close follows when the operation has ended.
void Wizard::SystemShutDown() {
  if (shutDown_) return;
  if (engineDepth_ > 0) {
    // Inside a running operation (its status callback lets events run):
    // the operation is stopped, and the shutdown waits until it returned.
    if (!closeRequested_) {
      closeRequested_ = true;
      CurrentPage().ClickNavButton(kCancel);
    }
    return;
  }
  // Set before the teardown, so that a call arriving during it returns at once and a late timer
  // tick does nothing.
  shutDown_ = true;
  timer_.stop();
  try {
    WizardPage* page = pages_[static_cast<size_t>(currentPage_)];
    if (page) {
      // Kept in twips, as the settings always were.
      const double perTwip = Tw(15000) / 15000.0;
      // The pixel position is turned back with the scale PrepFirstForm applies through Tw. If
      // Tw(15000) is 1000, a top of 300 pixels is stored as 4500. The scale comes from a large
      // length to keep rounding small.
      settings::WriteValue("Top", std::to_string(std::lround(page->y() / perTwip)));
      settings::WriteValue("Left", std::to_string(std::lround(page->x() / perTwip)));
    }
    // Empty paths are not written, so a start that failed early leaves the stored ones as they
    // were.
    if (!dsPath.empty()) settings::WriteValue("DSDB", dsPath);
    if (!helpFile.empty()) settings::WriteValue("HelpFile", helpFile);
    settings::WriteValue("Debug", Flag(debug));
    settings::WriteValue("ShowWelcomeScreen", Flag(showWelcome));
    // Taken down in the reverse of the start: the borrowed database handle, the callback, the
    // session, then the repository that held them.
    dbWizard_ = nullptr;
    if (server_.IsCallbackRegistered()) server_.UnregisterStatusCallback(&callback_);
    if (session_) {
      if (session_->IsReady()) session_->CloseSession();
      session_->DeleteSession(kDefaultSession);
      session_.reset();
    }
    if (ds_ && ds_->IsReady()) {
      // The path is copied before the repository closes because the tidying afterwards needs it.
      const std::string path = ds_->Path();
      ds_->CloseDS();
      TidyRepositoryAtExit(*ds_, path);
    }
  } catch (...) {
    // An error skips the rest of the block above, but the steps below still run, so the windows
    // close and onShutDown is called.
    ErrorInfo e = CaptureError();
    DebugWriteLine("Shutdown stopped: " + e.Description);
  }
  SetMessagePump(nullptr);
  SetDebugOutputWindow(nullptr);
  for (WizardPage* p : pages_)
    if (p) {
      p->FormShutDown();
      p->hide();
    }
  if (help_) help_->close();
  // Overwritten first, since clear alone would leave the characters in the buffer.
  std::fill(privPassword.begin(), privPassword.end(), '\0');
  privPassword.clear();
  DebugWriteLine("Leaving the wizard");
  CloseDebugLog();
  // Cleared after the setting was written above, so the user's choice survives to the next start.
  debug = false;
  if (odbcLibrary_) ::dlclose(odbcLibrary_);
  odbcLibrary_ = nullptr;
  if (onShutDown) onShutDown();
}

void Wizard::Navigate(WizardPage& page, NavAction action) {
  if (action == NavAction::Exit) {
    SystemShutDown();
    return;
  }
  try {
    const int from = currentPage_;
    const int to = NavigationTarget(nav_, from, StateOf(isScanned, isDDLGenned), action);
    // Changed before the new page is initialised, so status reports during FormFullInit are drawn
    // on that page.
    currentPage_ = to;
    if (to == from) return;
    WizardPage& target = Page(to);
    target.move(page.pos());
    target.FormFullInit();
    target.show();
    target.activateWindow();
    // The focus goes to the button of the same direction, so pressing the key again moves on the
    // same way.
    QPushButton* focus = target.NavButton(action == NavAction::Next ? kNext : kBack);
    if (focus->isEnabled() && focus->isVisible()) focus->setFocus();
    page.hide();
  } catch (...) {
    ErrorInfo e = CaptureError();
    RaiseClassified(e, "Navigate");
  }
}

// Marks the statements as outdated, and with `rescan` the scan too. remakeStatements is set only
// if statements existed, and a second call leaves it set although isDDLGenned is false by then.
void Wizard::StatementsStale(bool rescan) {
  if (isDDLGenned) remakeStatements = true;
  isDDLGenned = false;
  if (rescan) isScanned = false;
}

// Operations can nest, so a pending close waits for the outermost one. The zero timer runs it from
// the event loop, after the caller has returned.
void Wizard::EngineStopped() {
  if (engineDepth_ > 0) --engineDepth_;
  // The pages end their close themselves when their operation returns; this
  // is for an operation that was not started by a page button.
  if (engineDepth_ == 0 && closeRequested_ && !shutDown_)
    QTimer::singleShot(0, this, [this] { SystemShutDown(); });
}

bool Wizard::ConfirmExit(WizardPage& page) {
  // The last page says "To exit, press Close": the migration is over.
  if (page.Slot() == kPageCount - 1) return true;
  const Session* session = session_.get();
  if (!session || !session->IsReady() || !(session->IsDBAssigned() || session->IsScanned())) return true;
  // The flag is shared with RequestClose, so a second attempt to close while either question is
  // open is refused without another box.
  if (askingToClose_) return false;
  askingToClose_ = true;
  const auto answer = QMessageBox::question(
      &page, Q(appTitle),
      "Close the wizard?\n\nThe session is not kept: its databases, object names and data types are deleted "
      "when the wizard closes.",
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  askingToClose_ = false;
  return answer == QMessageBox::Yes;
}

void Wizard::RequestClose(WizardPage& page) {
  if (shutDown_ || closeRequested_ || askingToClose_) return;
  if (engineDepth_ == 0) {
    // With nothing running, the close takes the same way as a press on the page's Close button.
    page.ClickNavButton(kClose);
    return;
  }
  // Here the operation waits inside its status callback until the answer.
  askingToClose_ = true;
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  const auto answer = QMessageBox::question(
      &page, Q(appTitle),
      "An operation is running. Cancel it and close the wizard?\n\nIt stops as it does when Cancel is pressed; "
      "the wizard closes as soon as it has stopped.",
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  QApplication::restoreOverrideCursor();
  askingToClose_ = false;
  if (answer != QMessageBox::Yes || shutDown_) return;
  // The state may have changed while the question was open: with no operation left to cancel, the
  // wizard shuts down directly.
  if (engineDepth_ == 0) {
    SystemShutDown();
    return;
  }
  // Set before Cancel is pressed, so that EngineStopped finds the pending close and SystemShutDown
  // doesn't press Cancel again.
  closeRequested_ = true;
  WizardPage& running = CurrentPage();
  running.Status()->setText("Cancelling: the wizard closes when the operation has stopped...");
  running.ClickNavButton(kCancel);
}

// A session's target is given at its creation, so the session is replaced. The paths are gathered
// first: with rows A, B (attached) and C, A and C are added again. The scan and the statements
// belonged to the old session and count as not done.
void Wizard::RetargetSession(ServerTarget target) {
  auto& databases = static_cast<DatabasePage&>(Page(1));
  std::vector<std::string> masters;
  for (const auto& row : databases.Model()->Rows())
    if (!row.attached) masters.push_back(row.name);
  session_->CloseSession();
  session_->DeleteSession(kDefaultSession);
  session_->CreateSession(kDefaultSession, target);
  session_->OpenSession(kDefaultSession);
  sessionId = session_->SessionID();
  settings::WriteValue("Target", std::string(ServerTargetName(target)));
  isScanned = isDDLGenned = false;
  remakeStatements = false;
  // The attached databases come back with their masters.
  for (const std::string& path : masters) session_->AddApplicationDatabase(path);
  // Refreshed before the rewording, so that texts set by the refresh are reworded as well.
  databases.FormRefresh();
  // The pages speak of the server the session now migrates to.
  for (const auto& page : pages_) SpeakOfServer(*page, target);
}

ServerTarget Wizard::Target() const {
  return session_ && session_->IsReady() ? session_->Target() : ServerTarget::Xandor;
}

// The window is made at the first call and reused. Context 12 opens the help file at the anchor
// "context-12".
void Wizard::OpenHelp(int context) {
  if (!help_) help_ = std::make_unique<HelpWindow>();
  help_->setWindowTitle(Q(appTitle));
  QUrl url = QUrl::fromLocalFile(Q(helpFile));
  url.setFragment(QString("context-%1").arg(context));
  help_->setSource(url);
  help_->show();
  help_->raise();
}

// The standard callback, drawing on the page that is current.

void PageCallback::StartStatus() {
  if (testing_) return;
  canceled_ = false;
  // One bar over the whole of a page's operation: its later phases (the
  // script files after the statements) go on from where it stands.
  WizardPage& page = wizard_.CurrentPage();
  if (!page.IsFrozen()) page.Progress()->Clear();
}

void PageCallback::Title(const std::string& MajorTitle, const std::string& MinorTitle) {
  if (testing_) return;
  WizardPage& page = wizard_.CurrentPage();
  page.MainStatus()->setText(Q(MajorTitle));
  if (QLabel* pointer = page.Pointer()) {
    const QString minor = Q(MinorTitle);
    for (QLabel* label : page.findChildren<QLabel*>()) {
      // Empty labels are skipped because the suffix test below would reduce to ": " for them.
      if (label == page.MainStatus() || label == pointer || label->text().isEmpty()) continue;
      // The scanner puts the database's name before the step's caption.
      if (label->text() != minor && !minor.endsWith(": " + label->text())) continue;
      // The pointer goes to the left of the matching label: "Sales: Reading tables" matches the
      // label "Reading tables". For a label at top 100 with height 20 and a pointer 16 high, the
      // top is 102, less the small lift of Tw(18). With no match the pointer stays where it was.
      const QRect g = label->geometry();
      pointer->move(g.left() - pointer->width(), g.top() + g.height() / 2 - pointer->height() / 2 - Tw(18));
      pointer->show();
    }
  }
  QApplication::processEvents();
}

void PageCallback::Status(int32_t Range, int32_t Index) {
  if (testing_) return;
  WizardPage& page = wizard_.CurrentPage();
  // Read before the events run, so a Cancel pressed during this call is seen by CancelServer or
  // the next Status.
  canceled_ = page.IsCanceled();
  if (Range > 0) page.Progress()->Advance(Range, Index);
  QApplication::processEvents();
}

void PageCallback::StopStatus() {
  if (testing_) return;
  WizardPage& page = wizard_.CurrentPage();
  page.Progress()->hide();
  if (page.Pointer()) page.Pointer()->hide();
}

bool PageCallback::CancelServer() {
  if (testing_) return false;
  // Waiting clicks are handled first, so that a Cancel already pressed is found by the test below.
  QApplication::processEvents();
  // Cancel counts from the moment it is pressed, not from the next progress step.
  if (wizard_.CurrentPage().IsCanceled()) canceled_ = true;
  return canceled_;
}

}  // namespace dbshift::wizard
