// What the wizard's tests share: the message boxes kept instead of shown,
// and a file's whole text.
#pragma once

#include <fstream>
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

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace dbshift::testing
