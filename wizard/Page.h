// What every wizard page shares: the common layout (picture panel, button
// panel, separator lines, progress area), freezing around engine
// operations and the page protocol the wizard calls.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace dbshift::wizard {

class BlockBar;
class Wizard;

// Twips to pixels at the screen's DPI (15 twips a pixel at 96 DPI).
int Tw(int twips);

constexpr int kPageWidth = 9000;
constexpr int kPageHeight = 6500;
constexpr int kTextLeft = 2300;

// How the status line of a page starts while its operation is being cancelled.
inline constexpr const char* kCancelling = "Cancelling";

enum Button { kHelp = 0, kClose = 1, kNext = 2, kBack = 3, kCancel = 4 };

class WizardPage : public QWidget {
 public:
  WizardPage(Wizard& wizard, int slot, const char* name, int captionSuffix);

  // Builds the common layout, the texts and the page's own controls.
  void FormLoad();
  // One initialisation step; nothing once initialised.
  void FormIncrInit();
  void FormFullInit();
  bool IsInitialized() const { return initialized_; }
  bool IsCanceled() const { return canceled_; }
  bool IsFrozen() const { return frozen_; }
  void FormFreeze();
  void FormUnFreeze();
  virtual void FormShutDown() {}
  virtual void Activated() {}

  int Slot() const { return slot_; }
  const std::string& Name() const { return name_; }
  QPushButton* NavButton(Button b) const { return buttons_[b]; }
  BlockBar* Progress() const { return progress_; }
  QLabel* MainStatus() const { return mainStatus_; }
  QLabel* Pointer() const { return pointer_; }
  QLabel* Status() const { return status_; }
  int HelpContext() const { return helpContext_; }
  void ClickNavButton(Button b);
  // The page's note that the generated statements will be made again,
  // shown while a change made them stale; null on pages without one.
  QLabel* RemakeNote() const { return remakeNote_; }
  void ShowRemakeNote();

  // The shared error path: the known-error boxes, else the untrapped one,
  // then the wizard shuts down.
  void SharedErrorPath(const std::string& operation);

 protected:
  // Page hooks.
  virtual void Prepare() {}
  virtual void LoadHelpIDs() {}
  virtual void LoadTextFromResFile() {}
  virtual void SubclassFormLoad() {}
  virtual bool SubclassNextClick() { return true; }
  virtual bool SubclassBackClick() { return true; }
  virtual bool SubclassExitClick() { return true; }
  virtual void SubclassFormFreeze() {}
  virtual void SubclassFormUnFreeze() {}

  // A word-wrapped text at `top`, in the text column unless `left` is given.
  QLabel* AddLabel(int message, int top, int height, int left = kTextLeft, int width = kPageWidth - 300 - kTextLeft);
  QLabel* AddLabelText(const std::string& text, int top, int height, int left = kTextLeft,
                       int width = kPageWidth - 300 - kTextLeft);
  QPushButton* AddButton(int message, int top, int width, int height, int left = kTextLeft);
  // A step label of a progress page and the pointer beside it.
  QLabel* AddStepLabel(int message, int top);
  void AddPointer();
  void AddRemakeNote(int top, int height);
  void SetStatusText(int message);
  void SetHelpContext(int context) { helpContext_ = context; }
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  // A PostgreSQL session's page speaks of PostgreSQL (ServerWords.h).
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

  Wizard& wizard_;

 private:
  struct Line {
    int x1, y1, x2, y2;
    QColor color;
    bool visible;
  };
  void ShowProgressFrame(bool visible);

  int slot_;
  std::string name_;
  int captionSuffix_;
  int helpContext_ = 0;
  bool initialized_ = false;
  int initStep_ = 0;
  bool canceled_ = false;
  bool frozen_ = false;
  bool traced_ = false;
  std::array<QPushButton*, 5> buttons_{};
  QWidget* panel_ = nullptr;
  QLabel* picture_ = nullptr;
  BlockBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* mainStatus_ = nullptr;
  QLabel* pointer_ = nullptr;
  QLabel* remakeNote_ = nullptr;
  QString statusBefore_;
  std::vector<Line> lines_;  // in twips
};

}  // namespace dbshift::wizard
