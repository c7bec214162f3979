/*
 * Reads and rewrites INI-style settings files line by line. Load splits the file into lines that
 * keep their own line ends, Parse classifies one line at a time, and Store joins the lines again
 * and swaps the result in for the old file. Nothing is cached between calls: a lookup loads the
 * file and stops at the first match, while a write loads it, changes or inserts lines in memory
 * and stores everything. Both resolve the file name through ResolveProfilePath first.
 */
#include "odbcreg/ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace dbshift::odbcreg {
namespace {

constexpr const char* kDefaultWindowsDirectory = "/etc";

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, whatever the locale; other bytes, such as those of accented UTF-8
// letters, must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct Line {
  std::string text;  // without its line end
  std::string eol;   // "\n", "\r\n" or empty for a last line without one
};

enum class Kind { kOther, kSection, kKey };

// name and value are views into the string given to Parse and are valid only while that string
// stays unchanged.
struct Parsed {
  Kind kind = Kind::kOther;
  std::string_view name;
  std::string_view value;
};

// Splits at the first "=", so "Transport=2=tcp/ip" has the value "2=tcp/ip". Blank lines and ";"
// lines stay kOther, a line without "=" is a key with an empty value, and a heading without "]"
// takes the rest of the line as its name.
Parsed Parse(const std::string& text) {
  Parsed p;
  std::string_view s = Trim(text);
  if (s.empty() || s.front() == ';') return p;
  if (s.front() == '[') {
    s.remove_prefix(1);
    const auto close = s.find(']');
    p.kind = Kind::kSection;
    p.name = Trim(close == std::string_view::npos ? s : s.substr(0, close));
    return p;
  }
  p.kind = Kind::kKey;
  const auto eq = s.find('=');
  if (eq == std::string_view::npos) {
    p.name = s;
    return p;
  }
  p.name = Trim(s.substr(0, eq));
  p.value = Trim(s.substr(eq + 1));
  return p;
}

// Reads the file into lines. False only when it exists but cannot be read.
bool Load(const std::string& path, std::vector<Line>& lines, std::string* error) {
  lines.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (error) *error = std::strerror(errno);
    return false;
  }
  std::string all;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t pos = 0;
  while (pos < all.size()) {
    const auto nl = all.find('\n', pos);
    Line line;
    if (nl == std::string::npos) {
      line.text = all.substr(pos);
      pos = all.size();
    } else {
      line.text = all.substr(pos, nl - pos);
      line.eol = "\n";
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.eol = "\r\n";
      }
      pos = nl + 1;
    }
    lines.push_back(std::move(line));
  }
  return true;
}

// Replaces the file in one step, so that a failed write never leaves half a
// settings file behind.
bool Store(const std::string& path, const std::vector<Line>& lines, std::string* error) {
  std::string content;
  for (const auto& l : lines) content += l.text + l.eol;

  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  // The temporary file lies beside the target because rename can replace a file in one step only
  // within one file system. mkstemp fills in the six X's.
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  bool ok = ::fchmod(fd, existed ? (old.st_mode & 07777) : 0644) == 0;
  if (ok && existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Keeping the owner is best effort; only root can hand a file over.
    (void)!::fchown(fd, old.st_uid, old.st_gid);
  }
  std::size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushes the content to disk before the rename puts it under the real name.
  if (ok) ok = ::fsync(fd) == 0;
  // close and unlink may change errno, so the reason of the first failure is kept for the message.
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    if (error) *error = std::strerror(saved);
  }
  return ok;
}

}  // namespace

std::optional<std::string> GetWindowsDirectory(std::size_t bufferSize) {
  const char* env = std::getenv("XANDOR_WINDIR");
  std::string dir = (env && *env) ? env : kDefaultWindowsDirectory;
  if (dir.size() + 1 > bufferSize) return std::nullopt;
  return dir;
}

std::string ResolveProfilePath(const std::string& file) {
  if (file.find('/') != std::string::npos) return file;
  // The Windows directory itself has no length limit here: only the caller's
  // buffer does.
  std::string dir = *GetWindowsDirectory(static_cast<std::size_t>(-1));
  if (dir.back() != '/') dir += '/';
  return dir + file;
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, std::size_t bufferSize,
                                    const std::string& file) {
  std::string result = def;
  std::vector<Line> lines;
  if (Load(ResolveProfilePath(file), lines, nullptr)) {
    bool inSection = false;
    for (const auto& line : lines) {
      const Parsed p = Parse(line.text);
      if (p.kind == Kind::kSection) {
        // The first matching section is the one that counts.
        if (inSection) break;
        inSection = EqualNoCase(p.name, section);
      } else if (inSection && p.kind == Kind::kKey && EqualNoCase(p.name, key)) {
        std::string_view v = p.value;
        // The length check keeps a lone quote from matching itself as both ends. Quotes go after
        // trimming, so blanks inside them survive.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
          v = v.substr(1, v.size() - 2);
        }
        result.assign(v);
        break;
      }
    }
  }
  // Without this return, bufferSize - 1 would wrap around to the largest size. The default is cut
  // as well: "longdefault" with 5 gives "long".
  if (bufferSize == 0) return {};
  if (result.size() > bufferSize - 1) result.resize(bufferSize - 1);
  return result;
}

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& file,
                               std::string* error) {
  const std::string path = ResolveProfilePath(file);
  std::vector<Line> lines;
  if (!Load(path, lines, error)) return false;
  const std::string eol = (!lines.empty() && lines.front().eol == "\r\n") ? "\r\n" : "\n";
  const std::string entry = key + "=" + value;

  std::size_t sectionAt = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Parsed p = Parse(lines[i].text);
    if (p.kind == Kind::kSection && EqualNoCase(p.name, section)) {
      sectionAt = i;
      break;
    }
  }

  // A new section goes to the end of the file, parted from earlier content by a blank line unless
  // the last line is blank already.
  if (sectionAt == lines.size()) {
    if (!lines.empty()) {
      if (lines.back().eol.empty()) lines.back().eol = eol;
      if (!Trim(lines.back().text).empty()) lines.push_back({"", eol});
    }
    lines.push_back({"[" + section + "]", eol});
    lines.push_back({entry, eol});
    return Store(path, lines, error);
  }

  // A new key goes after the section's last non-blank line, so blank lines before the next heading
  // stay below it; in an empty section that line is the heading itself.
  std::size_t lastContent = sectionAt;
  for (std::size_t i = sectionAt + 1; i < lines.size(); ++i) {
    const Parsed p = Parse(lines[i].text);
    if (p.kind == Kind::kSection) break;
    if (!Trim(lines[i].text).empty()) lastContent = i;
    // p.name points into the text being replaced, so it is copied into a new string before the
    // assignment.
    if (p.kind == Kind::kKey && EqualNoCase(p.name, key)) {
      // Keep the key as the file spells it.
      lines[i].text = std::string(p.name) + "=" + value;
      return Store(path, lines, error);
    }
  }
  if (lines[lastContent].eol.empty()) lines[lastContent].eol = eol;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastContent) + 1, Line{entry, eol});
  return Store(path, lines, error);
}

}  // namespace dbshift::odbcreg
