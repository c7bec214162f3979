/*
 * Builds and drives the common frame of a wizard page: button panel, picture, progress area,
 * status text and the engraved lines. FormLoad creates the shared controls and calls the subclass
 * hooks between its own steps, so the order inside it matters. A button click enters
 * ClickNavButton, which runs the matching subclass handler and, if that returns true, asks the
 * Wizard to navigate. FormFreeze and FormUnFreeze bracket a long operation and tell the Wizard
 * when it starts and stops; Cancel only sets a flag meanwhile. Exceptions caught here go to
 * SharedErrorPath, which reports them and shuts the wizard down. Layout is written in twips and
 * turned into pixels by Tw.
 */
#include "wizard/Page.h"

#include <cmath>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/nls/Nls.h"
#include "engine/Session.h"
#include "wizard/BlockBar.h"
#include "wizard/ServerWords.h"
#include "wizard/Wizard.h"

namespace dbshift::wizard {

namespace {

QString Text(int message) { return QString::fromStdString(NlsLoadString(message)); }

// The picture every page shows on its left: a table passing to a server.
QPixmap PanelPicture(int w, int h, qreal ratio) {
  // Drawn at the screen's pixels, so that it stays sharp when scaled.
  QPixmap pm(static_cast<int>(w * ratio), static_cast<int>(h * ratio));
  // From here the painter works in logical units, so the drawing below uses w and h unscaled. With
  // w = 120 and a ratio of 2 the pixmap is 240 pixels wide, yet x = 120 is still its right edge.
  pm.setDevicePixelRatio(ratio);
  QPainter p(&pm);
  QLinearGradient grad(0, 0, 0, h);
  grad.setColorAt(0, QColor(0, 40, 120));
  grad.setColorAt(1, QColor(0, 110, 160));
  p.fillRect(0, 0, w, h, grad);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 2));
  const int cx = w / 2;
  // A grid for the Access table, an arrow, a cylinder for the server.
  const int gw = w * 6 / 10, gh = h / 6, gx = cx - gw / 2, gy = h / 8;
  p.drawRect(gx, gy, gw, gh);
  for (int i = 1; i < 3; ++i) p.drawLine(gx, gy + i * gh / 3, gx + gw, gy + i * gh / 3);
  p.drawLine(gx + gw / 3, gy, gx + gw / 3, gy + gh);
  const int ay = gy + gh + h / 16, ah = h / 6;
  p.drawLine(cx, ay, cx, ay + ah);
  p.drawLine(cx, ay + ah, cx - 8, ay + ah - 10);
  p.drawLine(cx, ay + ah, cx + 8, ay + ah - 10);
  const int cy = ay + ah + h / 16, ch = h / 5, cw = gw;
  p.drawEllipse(cx - cw / 2, cy, cw, 16);
  p.drawLine(cx - cw / 2, cy + 8, cx - cw / 2, cy + ch);
  p.drawLine(cx + cw / 2, cy + 8, cx + cw / 2, cy + ch);
  // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock: starting
  // at 180 degrees and sweeping 180 more draws the lower half, the cylinder's front rim.
  p.drawArc(cx - cw / 2, cy + ch - 8, cw, 16, 180 * 16, 180 * 16);
  return pm;
}

}  // namespace

// Converts twips to pixels, 15 twips to a pixel at 96 dpi. Tw(600) is 40 at 96 dpi and 60 at 144
// dpi.
int Tw(int twips) {
  // Worked out once, on the first call, so all pages share one scale even if the screen changes
  // later. No screen, or a dpi that is not positive, counts as 96.
  static const double scale = [] {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return (dpi > 0 ? dpi : 96.0) / 96.0 / 15.0;
  }();
  return static_cast<int>(std::lround(twips * scale));
}

// Only sets the window flags and keeps the arguments; the controls do not exist until FormLoad has
// run.
WizardPage::WizardPage(Wizard& wizard, int slot, const char* name, int captionSuffix)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      wizard_(wizard),
      slot_(slot),
      name_(name),
      captionSuffix_(captionSuffix) {
  setObjectName(name);
}

// Creates the shared controls before it calls the hooks that may use them. Buttons, progress bar
// and status labels are ready for LoadHelpIDs and LoadTextFromResFile; the picture and the lines
// are added after those two, and SubclassFormLoad finds everything in place.
void WizardPage::FormLoad() {
  setFixedSize(Tw(kPageWidth), Tw(kPageHeight));
  // The style's own palette; disabled texts (the steps that will not run)
  // stay readable on it.
  QPalette pal = palette();
  pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x70));
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  setPalette(pal);
  setAutoFillBackground(true);
  // The font's family and its point size both come from the message texts, so text 835 has to be a
  // plain number.
  QFont f(Text(834), Text(835).toInt());
  f.setStyleHint(QFont::SansSerif);
  setFont(f);
  setWindowTitle(Text(628) + Text(captionSuffix_));

  // Button panel along the bottom edge.
  panel_ = new QWidget(this);
  panel_->setGeometry(0, Tw(kPageHeight - 600), Tw(kPageWidth), Tw(600));
  const int panelWidth = kPageWidth;
  // Positions are chained from the right edge: Help starts 1325 twips from it, Close 2520, Next
  // 3845 and Back 5040. The gap is 70 within a pair and 200 between Next and Close.
  const int helpLeft = panelWidth - 200 - 1125, closeLeft = helpLeft - 1125 - 70;
  const int nextLeft = closeLeft - 1125 - 200, backLeft = nextLeft - 1125 - 70;
  // Row i becomes the Button with value i, so the rows must keep the order of that enum. The last
  // row repeats closeLeft because Cancel takes the place of Close while an operation runs.
  const std::array<std::pair<int, int>, 5> layout{{{720, helpLeft}, {611, closeLeft}, {730, nextLeft},
                                                 {738, backLeft}, {609, closeLeft}}};
  for (int i = 0; i < 5; ++i) {
    auto* b = new QPushButton(Text(layout[static_cast<size_t>(i)].first), panel_);
    b->setGeometry(Tw(layout[static_cast<size_t>(i)].second), Tw(130), Tw(1125), Tw(340));
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, i] { ClickNavButton(static_cast<Button>(i)); });
    buttons_[static_cast<size_t>(i)] = b;
  }
  buttons_[kCancel]->hide();
  // Esc is left to the dialogs: on a page it would end the wizard unasked.
  buttons_[kNext]->setDefault(true);

  // Progress area and its caption.
  const int areaTop = 5200 - 250, areaLeft = kTextLeft, areaWidth = kPageWidth - 300 - kTextLeft;
  progress_ = new BlockBar(this);
  progress_->setObjectName("picTemplate1");
  progress_->setGeometry(Tw(areaLeft), Tw(areaTop), Tw(areaWidth), Tw(250));
  progress_->hide();
  status_ = new QLabel(this);
  status_->setObjectName("lblStatus");
  // The caption starts at 4680 twips and is 250 high, so it ends 20 twips above the bar, which
  // starts at 4950.
  status_->setGeometry(Tw(areaLeft), Tw(areaTop - 20 - 250), Tw(areaWidth), Tw(250));
  status_->hide();
  mainStatus_ = new QLabel(this);
  mainStatus_->setObjectName("lblMainStatus");
  mainStatus_->hide();

  // FormIncrInit calls this again as its step 1, so it must bear being run twice.
  LoadHelpIDs();
  LoadTextFromResFile();

  picture_ = new QLabel(this);
  picture_->setGeometry(Tw(200), Tw(200), Tw(1800), Tw(5000));
  picture_->setPixmap(PanelPicture(Tw(1800), Tw(5000), devicePixelRatioF()));

  const QColor light(0xE0, 0xE0, 0xE0), dark(0x80, 0x80, 0x80);
  const int panelTop = kPageHeight - 600;
  // Order matters: ShowProgressFrame switches the entries from index 6 on, the four edges around
  // the progress area. The six before them, the panel's rule and the picture's frame, stay
  // visible.
  lines_ = {
      {200, panelTop - 15, kPageWidth - 200, panelTop - 15, light, true},
      {200, panelTop - 30, kPageWidth - 200, panelTop - 30, dark, true},
      {185, 215, 185, 5215, dark, true},
      {185, 185, 2015, 185, dark, true},
      {2015, 215, 2015, 5215, light, true},
      {185, 5215, 2015, 5215, light, true},
      {areaLeft - 15, areaTop + 15, areaLeft - 15, areaTop + 250 + 15, dark, false},
      {areaLeft - 15, areaTop - 15, areaLeft + areaWidth + 15, areaTop - 15, dark, false},
      {areaLeft + areaWidth + 15, areaTop + 15, areaLeft + areaWidth + 15, areaTop + 250 + 15, light, false},
      {areaLeft - 15, areaTop + 250 + 15, areaLeft + areaWidth + 15, areaTop + 250 + 15, light, false},
  };
  // Has to come before the tab order is built, or the controls the subclass adds would not be in
  // it.
  SubclassFormLoad();
  // Tab order in reading order: the page's own controls, then the buttons.
  QWidget* last = nullptr;
  // The navigation buttons are children of panel_, not of the page, so this search does not meet
  // them; they are chained on afterwards.
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!(w->focusPolicy() & Qt::TabFocus) || w == panel_) continue;
    if (last) setTabOrder(last, w);
    last = w;
  }
  for (Button b : {kBack, kNext, kClose, kCancel, kHelp}) {
    if (last) setTabOrder(last, buttons_[b]);
    last = buttons_[b];
  }
}

QLabel* WizardPage::AddLabel(int message, int top, int height, int left, int width) {
  return AddLabelText(NlsLoadString(message), top, height, left, width);
}

// Position and size are in twips. The page is the label's parent and deletes it.
QLabel* WizardPage::AddLabelText(const std::string& text, int top, int height, int left, int width) {
  auto* l = new QLabel(QString::fromStdString(text), this);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setGeometry(Tw(left), Tw(top), Tw(width), Tw(height));
  return l;
}

// Mind the argument order: width and height come before left here, while the label helpers take
// height, left, width.
QPushButton* WizardPage::AddButton(int message, int top, int width, int height, int left) {
  auto* b = new QPushButton(Text(message), this);
  b->setGeometry(Tw(left), Tw(top), Tw(width), Tw(height));
  b->setAutoDefault(false);
  return b;
}

QLabel* WizardPage::AddStepLabel(int message, int top) {
  QLabel* l = AddLabel(message, top, 240, 2520, 4000);
  l->setWordWrap(false);
  return l;
}

// Only creates and sizes the marker; it stays hidden, with no position set here. FormFreeze leaves
// it enabled when it greys the other labels.
void WizardPage::AddPointer() {
  pointer_ = new QLabel(QStringLiteral("\u25B6"), this);
  pointer_->setObjectName("picPointer");
  pointer_->setAlignment(Qt::AlignCenter);
  pointer_->setStyleSheet("color: #000080;");
  pointer_->resize(Tw(200), Tw(240));
  pointer_->hide();
}

void WizardPage::AddRemakeNote(int top, int height) {
  remakeNote_ = AddLabelText(
      "The statements generated earlier no longer match your changes: they will be generated again when you "
      "go on.",
      top, height);
  remakeNote_->setObjectName("lblRemakeStatements");
  remakeNote_->hide();
}

// The test lets showEvent call this on a page that never added the note.
void WizardPage::ShowRemakeNote() {
  if (remakeNote_) remakeNote_->setVisible(wizard_.remakeStatements);
}

void WizardPage::SetStatusText(int message) { status_->setText(Text(message)); }

// Does one step per call: Prepare, then LoadHelpIDs, then setting initialized_, so a full run from
// step 0 takes three calls. A step that throws is not counted as done, and SharedErrorPath ends
// the wizard.
void WizardPage::FormIncrInit() {
  if (initialized_) return;
  try {
    switch (initStep_) {
      case 0: Prepare(); break;
      case 1: LoadHelpIDs(); break;
      default: initialized_ = true; break;
    }
    ++initStep_;
  } catch (...) {
    SharedErrorPath("FormIncrInit");
  }
}

// The shutdown test ends the loop after a failed step, which would otherwise be repeated forever.
void WizardPage::FormFullInit() {
  while (!initialized_ && !wizard_.IsShutDown()) FormIncrInit();
}

void WizardPage::ShowProgressFrame(bool visible) {
  for (size_t i = 6; i < lines_.size(); ++i) lines_[i].visible = visible;
  update();
}

// May be called again while already frozen: the controls are set once more, but the blocks drawn
// so far stay and the Wizard is not told of a second start.
void WizardPage::FormFreeze() {
  for (QLabel* l : findChildren<QLabel*>())
    if (l != picture_ && l != pointer_) l->setEnabled(false);
  // Each call stacks another cursor, which is why FormUnFreeze pops until none is left.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  for (Button b : {kHelp, kClose, kNext, kBack}) buttons_[b]->setEnabled(false);
  buttons_[kCancel]->setEnabled(true);
  buttons_[kCancel]->show();
  buttons_[kClose]->hide();
  ShowProgressFrame(true);
  if (!frozen_) progress_->Clear();
  progress_->show();
  status_->show();
  // The loop at the top greyed this label with the others; it has to stay readable during the
  // operation.
  status_->setEnabled(true);
  SubclassFormFreeze();
  if (!frozen_) {
    frozen_ = true;
    wizard_.EngineStarted();
  }
}

// Harmless to call when not frozen: EngineStopped is sent only if frozen_ is set, so it pairs with
// the one EngineStarted.
void WizardPage::FormUnFreeze() {
  // Enables labels that were grey before the freeze as well; SubclassFormUnFreeze runs later and
  // can grey them again.
  for (QLabel* l : findChildren<QLabel*>()) l->setEnabled(true);
  for (Button b : {kHelp, kClose, kNext, kBack}) buttons_[b]->setEnabled(true);
  buttons_[kCancel]->setEnabled(false);
  buttons_[kCancel]->hide();
  buttons_[kClose]->show();
  ShowProgressFrame(false);
  progress_->hide();
  status_->hide();
  // After a Cancel the label still holds the waiting text, so the text saved by ClickNavButton is
  // put back.
  if (status_->text().startsWith(kCancelling)) status_->setText(statusBefore_);
  SubclassFormUnFreeze();
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  if (frozen_) {
    frozen_ = false;
    wizard_.EngineStopped();
  }
}

// Help and Cancel return at once. The others run the subclass handler, and navigation follows only
// if it returns true and the wizard has not been closed or shut down meanwhile.
void WizardPage::ClickNavButton(Button b) {
  if (b == kHelp) {
    wizard_.OpenHelp(helpContext_);
    return;
  }
  if (b == kCancel) {
    canceled_ = true;
    // Until the operation has looked at Cancel and stopped, the page says so.
    buttons_[kCancel]->setEnabled(false);
    // FormFreeze can enable Cancel again during the same operation. A second click must not save
    // the waiting text as the one to restore.
    if (!status_->text().startsWith(kCancelling)) {
      statusBefore_ = status_->text();
      status_->setText(QString(kCancelling) + ": waiting for the operation to stop...");
    }
    return;
  }
  // While an operation runs, or once closing has been asked for, Close takes the same way as the
  // title bar's button and skips the confirmation.
  if (b == kClose && (wizard_.EngineRunning() || wizard_.CloseRequested())) {
    wizard_.RequestClose(*this);
    return;
  }
  if (b == kClose && !wizard_.ConfirmExit(*this)) return;
  // Cleared before the handler starts, so that an earlier Cancel does not stop the new operation.
  canceled_ = false;
  bool go = false;
  try {
    switch (b) {
      case kClose: go = SubclassExitClick(); break;
      case kNext: go = SubclassNextClick(); break;
      case kBack: go = SubclassBackClick(); break;
      default: break;
    }
  } catch (...) {
    // The operation is over, whatever the handler left undone.
    if (frozen_) FormUnFreeze();
    SharedErrorPath(b == kNext ? "Subclass_NextClick" : b == kBack ? "Subclass_BackClick" : "Subclass_ExitClick");
    return;
  }
  // The window was closed while the operation ran: it has returned now.
  if (wizard_.CloseRequested()) {
    // A requested close wins over the handler's result: the wizard ends even if the handler
    // returned true.
    wizard_.SystemShutDown();
    return;
  }
  if (!go || wizard_.IsShutDown()) return;
  try {
    wizard_.Navigate(*this, b == kClose ? NavAction::Exit : b == kNext ? NavAction::Next : NavAction::Back);
  } catch (...) {
    SharedErrorPath("clsNavButtonClick");
  }
}

// Call it only from inside a catch block: the bare throw below rethrows the exception being
// handled, and with none in flight it would terminate the program.
void WizardPage::SharedErrorPath(const std::string& operation) {
  ErrorInfo e;
  try {
    throw;
  } catch (...) {
    e = CaptureError();
  }
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  const std::string module = name_ + ".";
  // The reporters are tried in turn until one returns true; the untrapped report is the fallback
  // when both decline.
  if (!ReportRuntimeError(e, module, operation) && !ReportKnownFatalError(e, module, operation))
    ReportUntrappedError(e, module, operation);
  wizard_.SystemShutDown();
}

void WizardPage::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter p(this);
  for (const Line& l : lines_) {
    if (!l.visible) continue;
    p.setPen(QPen(l.color, 1));
    // Lines are kept in twips and converted here with the same rounding as the controls, so the
    // two stay aligned at other scales.
    p.drawLine(Tw(l.x1), Tw(l.y1), Tw(l.x2), Tw(l.y2));
  }
}

void WizardPage::showEvent(QShowEvent* event) {
  ShowRemakeNote();
  const Session* session = wizard_.CurrentSession();
  // Without a session the wording falls back to Xandor. It is set before the base class handles
  // the event.
  SpeakOfServer(*this, session ? session->Target() : ServerTarget::Xandor);
  QWidget::showEvent(event);
}

// Ignores activation until FormLoad has made the picture. Gaining it redraws the picture and runs
// Activated; losing it clears the picture and ends the trace.
void WizardPage::changeEvent(QEvent* event) {
  // Only the active page holds the picture.
  if (event->type() == QEvent::ActivationChange && picture_) {
    if (isActiveWindow()) {
      picture_->setPixmap(PanelPicture(Tw(1800), Tw(5000), devicePixelRatioF()));
      // The step pages trace their activation until they lose it.
      if (slot_ > 0 && !traced_) {
        DebugTrace(name_ + ".Activate");
        traced_ = true;
      }
      try {
        Activated();
        // What Activated wrote, in the words of the session's server.
        const Session* session = wizard_.CurrentSession();
        // showEvent has done this already, but Activated may have written new text since.
        SpeakOfServer(*this, session ? session->Target() : ServerTarget::Xandor);
      } catch (...) {
        // Nothing may leave an event handler; the page's error path ends the wizard.
        SharedErrorPath("Activate");
      }
    } else {
      picture_->clear();
      if (traced_) DebugTrace("leave");
      traced_ = false;
    }
  }
  QWidget::changeEvent(event);
}

void WizardPage::keyPressEvent(QKeyEvent* event) {
  // Enter presses the button that has the focus, else the default one (Next).
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    // A focused button counts only if it belongs to this window; otherwise Next is meant.
    QPushButton* target = focused && focused->window() == this ? focused : buttons_[kNext];
    if (target->isEnabled() && target->isVisible()) target->click();
    // Accepted even when nothing was pressed, so Enter during an operation, with Next disabled,
    // goes no further.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void WizardPage::closeEvent(QCloseEvent* event) {
  // The title bar's close button and the window manager close as Close does;
  // the window goes when the wizard shuts down, never under an operation.
  event->ignore();
  wizard_.RequestClose(*this);
}

}  // namespace dbshift::wizard
