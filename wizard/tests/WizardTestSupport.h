// What the wizard's tests share: a folder of their own for each test
// function, the message boxes kept instead of shown, a file's text, and the
// start-up and shutdown of a wizard around each test function.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGlobal>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/ErrorRoutines.h"
#include "wizard/Wizard.h"

namespace dbshift::testing {

// The boxes the wizard shows, kept instead of shown; each answers 1.
class RecordedBoxes : public MessageUi {
 public:
  struct Box {
    Icon icon;
    std::string title, prompt;
  };
  int Show(Icon icon, const std::string& title, const std::string& prompt) override {
    boxes.push_back({icon, title, prompt});
    return 1;
  }
  std::vector<Box> boxes;
};

// A new folder holding the configuration ("cfg") and the data folder
// ("data", where the repository goes); no repository named by the
// environment.
inline std::unique_ptr<QTemporaryDir> FreshHome() {
  auto dir = std::make_unique<QTemporaryDir>();
  const std::string path = dir->path().toStdString();
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(path + "/cfg"));
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(path + "/data"));
  qunsetenv("DBSHIFT_REPOSITORY");
  return dir;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The base of the test classes that drive a wizard: each test function
// gets a fresh home and an empty record of boxes; the wizard it started is
// gone, and the boxes are the program's own again, after it.
class WizardTestBase : public QObject {
  Q_OBJECT

 protected:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<wizard::Wizard> wizard_;
  RecordedBoxes boxes_;

  std::string Dir() const { return dir_->path().toStdString(); }
  // A started wizard whose boxes are recorded.
  wizard::Wizard& Start() {
    wizard_ = std::make_unique<wizard::Wizard>();
    wizard_->messageUi = &boxes_;
    if (!wizard_->Main()) qFatal("the wizard did not start");
    return *wizard_;
  }
  // A fixture copied to the test's folder (the originals are read-only).
  std::string Copy(const std::string& name) {
    const std::string to = Dir() + "/" + name;
    std::filesystem::copy_file(std::string(DBSHIFT_FIXTURES_DIR) + "/" + name, to,
                               std::filesystem::copy_options::overwrite_existing);
    return to;
  }
  // Next pressed until the wizard stands on `slot`.
  void ShowPage(int slot) {
    while (wizard_->CurrentSlot() != slot) {
      const int before = wizard_->CurrentSlot();
      wizard_->Navigate(wizard_->CurrentPage(), wizard::NavAction::Next);
      if (wizard_->CurrentSlot() == before) qFatal("cannot reach page %d", slot);
    }
  }
  // Runs `act`, answering the question box it shows with `button`; true
  // when a question was asked.
  bool Answer(QMessageBox::StandardButton button, const std::function<void()>& act) {
    bool asked = false;
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(top);
        if (box && box->isVisible() && box->button(button)) {
          asked = true;
          box->button(button)->click();
        }
      }
    });
    answer.start();
    act();
    answer.stop();
    return asked;
  }

 private slots:
  void init() {
    dir_ = FreshHome();
    boxes_.boxes.clear();
  }
  void cleanup() {
    // A test's shut-down hook sees its own locals, gone by now.
    if (wizard_) wizard_->onShutDown = nullptr;
    wizard_.reset();
    SetMessageUi(nullptr);
  }
};

}  // namespace dbshift::testing
