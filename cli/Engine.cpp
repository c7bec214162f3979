/*
 * Starts the repository engine for a command, opens sessions on it, and draws the progress of long
 * work on stderr. Failures while opening pass through one place that rewords them for the command
 * line. Engine callbacks and table progress both end in Draw, which has ProgressLine fit the text
 * to the terminal. Ctrl-C only sets a flag, and the work stops when it next asks CancelServer or
 * Requested.
 */
#include "cli/Engine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli/Output.h"
#include "cli/Progress.h"
#include "diagnostics/ErrorRoutines.h"
#include "engine/DS.h"
#include "platform/errors/Error.h"
#include "platform/nls/Nls.h"

namespace dbshift::cli {

namespace {

// Shared by TerminalCallback and InterruptWatch. Each clears it when built and puts back the
// default SIGINT action when destroyed, so of two alive at once the first to end stops Ctrl-C
// being heard by the other.
std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted = true; }

// A COLUMNS value that is not a number reads as 0 and falls through to 80.
int TerminalWidth() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  const char* columns = std::getenv("COLUMNS");
  const int n = columns ? std::atoi(columns) : 0;
  return n > 0 ? n : 80;
}

// Characters, not bytes: database names may be UTF-8.
size_t Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Stops at the first byte of the character after the limit, so a UTF-8 sequence is never split:
// "aéb" cut to 2 gives the three bytes of "aé".
std::string Cut(const std::string& s, size_t characters) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == characters) return s.substr(0, i);
  }
  return s;
}

}  // namespace

RepositoryLocation RepositoryOf(const Invocation& in) { return ResolveRepository(in.global.repository); }

EngineRun::EngineRun(const Invocation& in, bool createWhenMissing, RepositoryAccess access) {
  const RepositoryLocation where = RepositoryOf(in);
  // The configured path names the repository in failures until StartRepository reports the one it
  // opened.
  path_ = where.path;
  Within(path_, [&] {
    server_.Initialize();
    ds_ = server_.DSInterface();
    StartedRepository started;
    try {
      started = StartRepository(*ds_, where, createWhenMissing, access);
    } catch (const Error& e) {
      // The wizard's words speak of an Access database to compact and of
      // its own instances; here the file is the repository.
      const int message = MessageOf(e.number());
      ErrorInfo info = e.info();
      // Reworded only when the description starts with the stock text of 553; another description
      // under that number goes on unchanged.
      if (message == 553 && info.Description.rfind(NlsLoadString(553), 0) == 0) {
        const std::string folder = std::filesystem::path(path_).parent_path().string();
        // The folder has to be writable as well as the file; a bare file name has an empty parent,
        // which stands for the current folder.
        const bool writable = ::access(path_.c_str(), W_OK) == 0 && ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
        info.Description = writable || access == RepositoryAccess::ReadOnly
                               ? "The file is not a dbshift repository, or it is damaged."
                               : "The repository cannot be opened for writing.";
        throw Failure(path_, info);
      }
      if (message == 538) {
        // The 14 skipped below is the length of " is in use by ", so "x is in use by anna." yields
        // "anna" once the full stop is trimmed.
        const size_t at = info.Description.find(" is in use by ");
        std::string holder = at == std::string::npos ? std::string() : info.Description.substr(at + 14);
        while (!holder.empty() && (holder.back() == '.' || holder.back() == ' ')) holder.pop_back();
        info.Description = holder.empty() ? "Another process is writing to this repository."
                                          : "This repository is in use by " + holder + ", which is writing to it.";
        throw Failure(path_, info);
      }
      throw;
    }
    if (started.fellBack)
      Note("the DSDB setting names an invalid path (" + where.path + "); using " + started.path);
    path_ = started.path;
  });
}

// An exception leaving a destructor would end the program, so a failed close is dropped. When the
// constructor throws, this does not run.
EngineRun::~EngineRun() {
  if (ds_ && ds_->IsReady()) {
    try {
      ds_->CloseDS();
    } catch (...) {
    }
  }
}

std::unique_ptr<Session> EngineRun::OpenSession(const std::string& name) {
  return Within(SessionContext(name), [&] {
    auto session = ds_->NewSession();
    session->OpenSession(name);
    SetReportingTarget(session->Target());
    return session;
  });
}

std::string ProgressLine(const std::string& major, const std::string& minor, int32_t range, int32_t index,
                         int width) {
  // The last column stays free so that the terminal does not wrap and the line can be redrawn in
  // place.
  const long room = std::max(width - 1, 0);
  const std::string counts = range > 0 ? " " + std::to_string(index) + "/" + std::to_string(range) : "";
  const long avail = std::max(room - static_cast<long>(counts.size()), 0L);
  const bool hasMinor = minor.find_first_not_of(' ') != std::string::npos;
  std::string title = hasMinor ? major + ": " + minor : major;
  // With a count, the title must leave 3 characters for " [" and "]" and 8 for the shortest bar,
  // or the major title is dropped.
  if (hasMinor && static_cast<long>(Length(title)) + (range > 0 ? 3 + 8 : 0) > avail) title = minor;
  // The bar takes what the title leaves, 8 to 40 wide; a title too long
  // for the line is cut.
  long bar = 0;
  // 19 is 8 for the bar, 3 for its frame and at least 8 for the title. At width 40, "Moving:
  // Orders" with 50 of 200 has 39 - 7 = 32 characters available, so the bar gets 32 - 3 - 14 = 15.
  if (range > 0 && avail >= 19) bar = std::clamp(avail - 3 - static_cast<long>(Length(title)), 8L, 40L);
  std::string line = Cut(title, static_cast<size_t>(bar > 0 ? avail - bar - 3 : avail));
  if (bar > 0) {
    // An index outside the range is clamped, since a negative count of '#' or '.' would turn into
    // a huge size_t. 50 of 200 on a bar of 15 fills 3.
    const long filled = static_cast<long>(static_cast<int64_t>(std::clamp(index, 0, range)) * bar / range);
    line += " [" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(bar - filled), '.') + "]";
  }
  return Cut(line + counts, static_cast<size_t>(room));
}

TerminalCallback::TerminalCallback(bool force, bool tableLines)
    : enabled_(force || isatty(STDERR_FILENO)), tableLines_(tableLines) {
  g_interrupted = false;
  std::signal(SIGINT, OnInterrupt);
  SetTableProgressListener([this](const TableProgress& p) { Table(p); });
}

// The listener holds `this`, so it is removed before anything else.
TerminalCallback::~TerminalCallback() {
  SetTableProgressListener(nullptr);
  Erase();
  std::signal(SIGINT, SIG_DFL);
}

void TerminalCallback::Table(const TableProgress& p) {
  if (testing_) return;
  if (enabled_) {
    // A finished table clears its text, so the line falls back to the phase's own titles.
    table_ = p.finished ? std::string() : TableMovingText(p);
    Draw();
  } else if (tableLines_ && p.finished) {
    std::fprintf(stderr, "%s\n", TableMovedText(p).c_str());
  }
}

void TerminalCallback::StartStatus() { range_ = index_ = 0; }

void TerminalCallback::Title(const std::string& MajorTitle, const std::string& MinorTitle) {
  if (testing_) return;
  major_ = MajorTitle;
  minor_ = MinorTitle;
  Draw();
}

void TerminalCallback::Status(int32_t Range, int32_t Index) {
  if (testing_) return;
  range_ = Range;
  index_ = Index;
  Draw();
}

void TerminalCallback::StopStatus() {
  if (testing_) return;
  table_.clear();
  Erase();
  major_.clear();
  minor_.clear();
}

void TerminalCallback::Draw() {
  if (!enabled_ || major_.empty()) return;
  const int width = TerminalWidth();
  const std::string minor = table_.empty() ? minor_ : minor_ + ": " + table_;
  // The padding below relies on ProgressLine returning at most width - 1 characters for this same
  // width; otherwise the unsigned subtraction would wrap.
  std::string line = ProgressLine(major_, minor, range_, index_, width);
  // Blanks over what a longer line left behind, then back to the start.
  const size_t pad = static_cast<size_t>(std::max(width - 1, 0)) - Length(line);
  std::fprintf(stderr, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void TerminalCallback::Erase() {
  // With no line on the screen nothing is written, which keeps carriage returns out of a
  // redirected stderr.
  if (!drawn_) return;
  std::fprintf(stderr, "\r%s\r", std::string(static_cast<size_t>(std::max(TerminalWidth() - 1, 0)), ' ').c_str());
  std::fflush(stderr);
  drawn_ = false;
}

// Reading does not clear the flag: after one Ctrl-C the answer stays true, except while `testing_`
// is set.
bool TerminalCallback::CancelServer() { return !testing_ && g_interrupted; }

InterruptWatch::InterruptWatch() {
  g_interrupted = false;
  std::signal(SIGINT, OnInterrupt);
}

InterruptWatch::~InterruptWatch() { std::signal(SIGINT, SIG_DFL); }

bool InterruptWatch::Requested() const { return g_interrupted; }

}  // namespace dbshift::cli
