// What the wizard's tests share: a folder of their own for each test
// function, the message boxes kept instead of shown, and a file's text.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/ErrorRoutines.h"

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

}  // namespace dbshift::testing
