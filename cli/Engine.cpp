#include "cli/Engine.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "diagnostics/ErrorRoutines.h"
#include "platform/settings/Settings.h"
#include "engine/DS.h"

namespace dbshift::cli {

namespace {

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted = true; }

}  // namespace

std::string TakeOption(Args& args, const std::string& name) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      std::string value = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return value;
    }
  }
  return {};
}

std::string TakeRepositoryOption(Args& args) {
  std::string path = TakeOption(args, "--repository");
  return path.empty() ? settings::ReadValue("DSDB") : path;
}

EngineRun::EngineRun(const std::string& path) {
  // The data folder is ours to create; any other folder must exist.
  if (std::filesystem::path(path).parent_path() == std::filesystem::path(settings::DataFolder())) {
    std::error_code ec;
    std::filesystem::create_directories(settings::DataFolder(), ec);
  }
  server_.Initialize();
  ds_ = server_.DSInterface();
  try {
    ds_->OpenDS(path);
  } catch (const Error& e) {
    if (MessageOf(e.number()) != 542) throw;
    ds_->CreateDS(path);
    ds_->OpenDS(path);
  }
}

EngineRun::~EngineRun() {
  if (ds_ && ds_->IsReady()) {
    try {
      ds_->CloseDS();
    } catch (...) {
    }
  }
}

std::unique_ptr<Session> EngineRun::OpenSession(const std::string& name) {
  auto session = ds_->NewSession();
  session->OpenSession(name);
  return session;
}

TerminalCallback::TerminalCallback() : tty_(isatty(STDERR_FILENO)) {
  g_interrupted = false;
  std::signal(SIGINT, OnInterrupt);
}

TerminalCallback::~TerminalCallback() { std::signal(SIGINT, SIG_DFL); }

void TerminalCallback::StartStatus() { drawn_ = false; }

void TerminalCallback::Title(const std::string& MajorTitle, const std::string& MinorTitle) {
  if (testing_) return;
  std::string title = MajorTitle;
  if (MinorTitle.find_first_not_of(' ') != std::string::npos) title += ": " + MinorTitle;
  if (title == title_) return;
  title_ = title;
  if (drawn_ && tty_) std::fputc('\n', stderr);
  drawn_ = false;
  std::fprintf(stderr, "%s\n", title.c_str());
}

void TerminalCallback::Status(int32_t Range, int32_t Index) {
  if (testing_ || Range <= 0 || !tty_) return;
  constexpr int kWidth = 40;
  int filled = static_cast<int>(static_cast<int64_t>(Index) * kWidth / Range);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kWidth, '.');
  std::fprintf(stderr, "\r[%s] %d/%d", bar.c_str(), Index, Range);
  std::fflush(stderr);
  drawn_ = true;
}

void TerminalCallback::StopStatus() {
  if (testing_) return;
  if (drawn_ && tty_) std::fputc('\n', stderr);
  drawn_ = false;
  title_.clear();
}

bool TerminalCallback::CancelServer() { return !testing_ && g_interrupted; }

}  // namespace dbshift::cli
