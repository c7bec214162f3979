#include "platform/settings/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/settings/PrivateFile.h"

namespace dbshift::settings {

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/tmp";
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

bool IEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string Trim(std::string s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

std::string TrimLine(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool IsSection(const std::string& line, std::string* name) {
  std::string t = TrimLine(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  *name = t.substr(1, t.size() - 2);
  return true;
}

// Index of the line holding `name` in our section, or -1; `sectionEnd`
// receives where a new value goes (-1 when the section is absent).
int Find(const std::vector<std::string>& lines, const std::string& name, int* sectionEnd) {
  bool inSection = false;
  *sectionEnd = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string section;
    if (IsSection(lines[i], &section)) {
      inSection = IEquals(section, kKey);
      if (inSection) *sectionEnd = static_cast<int>(i) + 1;
      continue;
    }
    if (!inSection) continue;
    if (!TrimLine(lines[i]).empty()) *sectionEnd = static_cast<int>(i) + 1;
    size_t eq = lines[i].find('=');
    if (eq != std::string::npos && IEquals(TrimLine(lines[i].substr(0, eq)), name))
      return static_cast<int>(i);
  }
  return -1;
}

// The file holds passwords: only its owner may read it.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return WritePrivateFile(path, text) == 0;
}

}  // namespace

std::string SettingsFilePath() {
  return EnvOr("XDG_CONFIG_HOME", HomeFolder() + "/.config") + "/XANDOR/DBSHFT80.ini";
}

std::string DataFolder() {
  return EnvOr("XDG_DATA_HOME", HomeFolder() + "/.local/share") + "/dbshift";
}

std::string DefaultValue(const std::string& name) {
  struct Default {
    const char* name;
    std::string value;
  };
  const Default defaults[] = {
      {"DSDB", DataFolder() + "/ds.mdb"},
      {"Debug", "FALSE"},
      {"ShowWelcomeScreen", "TRUE"},
      {"UID", "system"},
      {"SchemaUserPassword", "OYAZSK"},
      {"DebugUnlockPassword", "PimaVelkrud"},
  };
  for (const auto& d : defaults)
    if (IEquals(d.name, name)) return d.value;
  return {};
}

std::string ReadValue(const std::string& name, const std::string& fallback) {
  auto lines = ReadLines(SettingsFilePath());
  int end = 0;
  int at = Find(lines, name, &end);
  if (at < 0) return fallback;
  std::string value = lines[at].substr(lines[at].find('=') + 1);
  if (value.size() > 255) value.resize(255);
  return Trim(value);
}

std::string ReadValue(const std::string& name) { return ReadValue(name, DefaultValue(name)); }

bool WriteValue(const std::string& name, const std::string& value) {
  if (name.empty() || name.find_first_of("=[]\r\n") != std::string::npos ||
      value.find_first_of("\r\n") != std::string::npos)
    return false;
  std::string path = SettingsFilePath();
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  auto lines = ReadLines(path);
  int end = 0;
  int at = Find(lines, name, &end);
  std::string line = name + "=" + value;
  if (at >= 0) {
    lines[at] = line;
  } else if (end >= 0) {
    lines.insert(lines.begin() + end, line);
  } else {
    if (!lines.empty() && !TrimLine(lines.back()).empty()) lines.push_back("");
    lines.push_back(std::string("[") + kKey + "]");
    lines.push_back(line);
  }
  return WriteLines(path, lines);
}

bool RemoveValue(const std::string& name) {
  std::string path = SettingsFilePath();
  auto lines = ReadLines(path);
  int end = 0;
  int at = Find(lines, name, &end);
  if (at < 0) return true;
  lines.erase(lines.begin() + at);
  return WriteLines(path, lines);
}

}  // namespace dbshift::settings
