// dbshift migrate ACCESS_FILE... : the wizard's main road in one command.
// Session, databases, scan, generation, script files and, with a server,
// the build; then the summary read back from the repository.
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Engine.h"
#include "cli/MigrateReport.h"
#include "cli/Output.h"
#include "cli/Render.h"
#include "cli/Secrets.h"
#include "cli/Workers.h"
#include "engine/Estate.h"
#include "mover/ServerAddress.h"
#include "rewriter/QueryMap.h"
#include "cli/Usage.h"
#include "diagnostics/ErrorRoutines.h"
#include "diagnostics/ServerTarget.h"
#include "engine/DS.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"
#include "repository/MigrationSummary.h"
#include "mover/Mover.h"
#include "mover/ServerObjects.h"
#include "mover/Verify.h"
#include "platform/settings/Settings.h"
#include "repository/BuildState.h"
#include "repository/SessionTarget.h"
#include "rewriter/QueryMap.h"

namespace dbshift::cli {

using xo::ServerAddress;
using xo::kDriverLogsWarning;
using xo::BadServerAddress;
using xo::ParseServerAddress;
using xo::ServerKindOf;
using xo::TargetMismatch;

namespace {

namespace fs = std::filesystem;

constexpr const char* kBuildStep = "build on the server";

struct UsageError {
  std::string message;
};

struct MigrateRequest {
  std::vector<std::string> files;  // absolute
  std::string session;
  bool replace = false;
  std::string target;  // empty: the kind of --server, else xandor
  std::string accessUser, accessPasswordFile;
  std::string codePage;  // of the Jet 3 files among them
  std::string scripts;
  std::string server, account, passwordFile, passwordEnv;
  bool structureOnly = false;
  bool verify = false;
  bool noIndexes = false, noRelationships = false, noDefaults = false, noValidation = false;
  bool modifyAccess = false;
  bool textCaseInsensitive = false;  // PostgreSQL: text columns compare as Access compares them
  std::string appAccount, appServer, appDriver;  // the relinked application's logon
  bool force = false;  // replace a PostgreSQL schema another file or repository built
  bool json = false, quiet = false;
  std::string report;     // the summary report's file, absolute
  ServerAddress address;  // from --server
};

// Refused before any work, as a stopped run (exit 1), not a usage error.
struct Refusal {
  std::string message;
};

// Where each option of the command table lands in the request: a text or a flag.
struct OptionField {
  const char* name;
  std::string MigrateRequest::*text;
  bool MigrateRequest::*flag;
};

const OptionField kFields[] = {
    {"--session", &MigrateRequest::session, nullptr},
    {"--replace", nullptr, &MigrateRequest::replace},
    {"--target", &MigrateRequest::target, nullptr},
    {"--access-user", &MigrateRequest::accessUser, nullptr},
    {"--access-password-file", &MigrateRequest::accessPasswordFile, nullptr},
    {"--code-page", &MigrateRequest::codePage, nullptr},
    {"--scripts", &MigrateRequest::scripts, nullptr},
    {"--server", &MigrateRequest::server, nullptr},
    {"--account", &MigrateRequest::account, nullptr},
    {"--password-file", &MigrateRequest::passwordFile, nullptr},
    {"--password-env", &MigrateRequest::passwordEnv, nullptr},
    {"--structure-only", nullptr, &MigrateRequest::structureOnly},
    {"--verify", nullptr, &MigrateRequest::verify},
    {"--no-indexes", nullptr, &MigrateRequest::noIndexes},
    {"--no-relationships", nullptr, &MigrateRequest::noRelationships},
    {"--no-defaults", nullptr, &MigrateRequest::noDefaults},
    {"--no-validation", nullptr, &MigrateRequest::noValidation},
    {"--modify-access", nullptr, &MigrateRequest::modifyAccess},
    {"--text-case-insensitive", nullptr, &MigrateRequest::textCaseInsensitive},
    {"--app-account", &MigrateRequest::appAccount, nullptr},
    {"--app-server", &MigrateRequest::appServer, nullptr},
    {"--app-driver", &MigrateRequest::appDriver, nullptr},
    {"--force", nullptr, &MigrateRequest::force},
    {"--json", nullptr, &MigrateRequest::json},
    {"--report", &MigrateRequest::report, nullptr},
};

std::string Absolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// The request from what the command table parsed (unknown options, missing
// values and operands are refused there), with migrate's own rules on top.
MigrateRequest RequestOf(const Invocation& in) {
  MigrateRequest r;
  r.files = in.args;
  for (const auto& f : kFields) {
    if (!in.Has(f.name)) continue;
    if (f.flag) {
      r.*(f.flag) = true;
      continue;
    }
    const std::string value = in.Values(f.name).back();
    if (value.empty()) throw UsageError{std::string(f.name) + " needs a value"};
    r.*(f.text) = value;
  }
  if (!r.target.empty() && r.target != "xandor" && r.target != "postgresql")
    throw UsageError{"--target takes xandor or postgresql, not " + r.target};
  if (!r.passwordFile.empty() && !r.passwordEnv.empty())
    throw UsageError{"give the server password with either --password-file or --password-env"};
  if (r.server.empty()) {
    const std::pair<const char*, bool> needServer[] = {{"--account", !r.account.empty()},
                                                       {"--password-file", !r.passwordFile.empty()},
                                                       {"--password-env", !r.passwordEnv.empty()},
                                                       {"--structure-only", r.structureOnly},
                                                       {"--modify-access", r.modifyAccess},
                                                       {"--force", r.force},
                                                       {"--verify", r.verify}};
    for (const auto& [option, given] : needServer)
      if (given) throw UsageError{std::string(option) + " needs --server"};
  } else if (r.passwordFile.empty() && r.passwordEnv.empty()) {
    throw UsageError{"--server needs the account's password: --password-file F or --password-env VAR"};
  }
  if (!r.server.empty()) {
    try {
      r.address = ParseServerAddress(r.server);
      if (r.address.driverLogs) Note(kDriverLogsWarning);
    } catch (const BadServerAddress& b) {
      throw UsageError{std::string("--server: ") + b.what()};
    }
    // The target follows the server; a --target the server contradicts is
    // refused before anything is sent.
    if (r.target.empty()) {
      if (const auto kind = ServerKindOf(r.server)) r.target = std::string(ServerTargetName(*kind));
    } else if (std::string why = TargetMismatch(*ParseServerTarget(r.target), r.server); !why.empty()) {
      throw UsageError{"--server: " + why + ": leave out --target (the target follows the server) or give --target " +
                       std::string(ServerTargetName(*ServerKindOf(r.server)))};
    }
    if (r.account.empty()) r.account = r.address.account;
    if (r.account.empty()) throw UsageError{"--server needs --account NAME (or a user in the postgresql:// URL)"};
  }
  if (r.target.empty()) r.target = "xandor";
  for (const auto& [option, given] : {std::pair<const char*, bool>{"--app-account", !r.appAccount.empty()},
                                      {"--app-server", !r.appServer.empty()},
                                      {"--app-driver", !r.appDriver.empty()}})
    if (given && !r.modifyAccess) throw UsageError{std::string(option) + " needs --modify-access"};
  if ((!r.appServer.empty() || !r.appDriver.empty()) && r.target != "postgresql")
    throw UsageError{std::string(r.appServer.empty() ? "--app-driver" : "--app-server") +
                     " is for PostgreSQL links: a Xandor link uses the data source of --server, which must exist "
                     "on the Access machine"};
  // The rewriter's rule, so that a bad address is refused before anything is built.
  if (std::string host, port; !r.appServer.empty() && !rewriter::SplitAppServer(r.appServer, host, port))
    throw UsageError{"--app-server takes HOST or HOST:PORT, not " + r.appServer};
  if (r.appDriver.find_first_of("{};") != std::string::npos)
    throw UsageError{"--app-driver: a driver name holds no braces or ';'"};
  // Known before anything is scanned or sent, not after the rows are in.
  if (r.modifyAccess && r.target == "postgresql" && r.appServer.empty() && !r.server.empty())
    if (const std::string why = rewriter::LocalOnlyAddressText(rewriter::PgAddressOf(r.address.connect).host);
        !why.empty())
      throw UsageError{"--modify-access: " + why};
  if (r.textCaseInsensitive && r.target != "postgresql")
    throw UsageError{"--text-case-insensitive is a choice of PostgreSQL sessions: it needs --target postgresql"};
  if (r.verify && r.structureOnly) throw UsageError{"--verify compares moved data: it cannot go with --structure-only"};
  if (r.verify && r.target != "postgresql")
    throw UsageError{"--verify reads the data back from PostgreSQL: it needs --target postgresql"};
  // A workgroup user without a password file is refused by the scan with
  // the file named; a database password needs no user.
  try {
    r.codePage = dao::access::CheckedCodePage(r.codePage);
  } catch (const Error& e) {
    throw UsageError{std::string("--code-page: ") + e.what()};
  }
  for (auto& f : r.files) f = Absolute(f);
  if (!r.scripts.empty()) r.scripts = Absolute(r.scripts);
  if (!r.report.empty()) r.report = Absolute(r.report);
  return r;
}

// A session name from the first file and the time: "northwind-20261215-094626".
std::string DefaultSessionName(const std::string& file) {
  std::string stem = fs::path(file).stem().string();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  if (stem.size() > 200) stem.resize(200);
  return stem + "-" + stamp;
}


// Progress on stderr unless quiet: the terminal's progress line where it
// draws one (a terminal, or --progress), else one plain line per phase.
// Ctrl-C is heard either way.
class MigrateProgress : public StatusCallback {
 public:
  MigrateProgress(bool quiet, bool force)
      : quiet_(quiet), draw_(!quiet && (force || isatty(STDERR_FILENO))), terminal_(force, !quiet) {}
  void Register(bool flag) override { terminal_.Register(flag); }
  void StartStatus() override {
    if (draw_) terminal_.StartStatus();
  }
  void Title(const std::string& major, const std::string& minor) override {
    if (draw_) return terminal_.Title(major, minor);
    if (quiet_) return;
    std::string title = major;
    if (minor.find_first_not_of(' ') != std::string::npos) title += ": " + minor;
    if (title == title_) return;
    title_ = title;
    std::fprintf(stderr, "%s\n", title.c_str());
  }
  void Status(int32_t range, int32_t index) override {
    if (draw_) terminal_.Status(range, index);
  }
  void StopStatus() override {
    if (draw_) terminal_.StopStatus();
    title_.clear();
  }
  bool CancelServer() override { return terminal_.CancelServer(); }
  // A step of the migration itself, between the engine's phases. A phase
  // that left its line drawn (verify ends without stopping it) is wiped first.
  void Step(const std::string& text) {
    Finish();
    if (!quiet_) std::fprintf(stderr, "%s\n", text.c_str());
  }
  // Wipes the progress line before the summary or an error is written.
  void Finish() {
    if (draw_) terminal_.StopStatus();
  }

 private:
  bool quiet_, draw_;
  std::string title_;
  TerminalCallback terminal_;
};

// Digests one table's Access rows as the mover reads them.
class DigestingObserver : public mover::RowObserver {
 public:
  DigestingObserver(mover::DigestBook& book, const mover::MovedTable& t)
      : book_(book), idTable_(t.idTable), columns_(t.columns), digest_(t.types) {}
  void Row(const std::vector<dao::Value>& values) override { digest_.AddAccessRow(values); }
  void Done(bool committed, int64_t) override {
    if (committed) book_.Keep(idTable_, {std::move(columns_), std::move(digest_)});
  }

 private:
  mover::DigestBook& book_;
  int32_t idTable_;
  std::vector<std::string> columns_;
  mover::TableDigest digest_;
};

// The row observer of one build; removed on every way out.
class ObserverScope {
 public:
  explicit ObserverScope(mover::RowObserverFactory factory) { mover::SetRowObserver(std::move(factory)); }
  ~ObserverScope() { mover::SetRowObserver({}); }
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;
};

class Migration {
 public:
  Migration(const MigrateRequest& r, const Invocation& in, MigrateRun& run)
      : r_(r), in_(in), run_(run), progress_(r.quiet, in.global.progress) {}

  const std::string& SessionName() const { return sessionName_; }
  // The summary report of the session made, when there is one.
  int WriteReport(const std::string& path) {
    if (!engine_ || !session_) return kExitOk;
    return WriteSummaryReport(*engine_->Store().Database(), session_->SessionID(), path);
  }

  void EndProgress() { progress_.Finish(); }

  void Run() {
    // Everything that can be refused is checked before the repository is touched.
    Step("check the files", "migrate", [&] { CheckFiles(); });
    std::string accessPassword;
    if (!r_.accessPasswordFile.empty())
      Step("read the Access password", r_.accessPasswordFile,
           [&] { accessPassword = ReadPasswordFile(r_.accessPasswordFile, "migrate"); });
    std::string serverPassword;
    if (!r_.server.empty())
      Step("read the server password", r_.passwordFile.empty() ? "migrate" : r_.passwordFile,
           [&] { serverPassword = ServerPassword(); });
    // A wrong password or an unreachable server is found before the scan,
    // not after minutes of scanning and generating.
    if (!r_.server.empty()) Step("log on to the server", "server " + r_.server, [&] { CheckLogon(serverPassword); });

    Step("open the repository", "migrate", [&] {
      engine_ = std::make_unique<EngineRun>(in_, true);
      run_.repository = engine_->Path();
    });
    ProgressRegistration registered(engine_->Engine(), progress_);
    Within(run_.repository, [&] { RestoreSetAside(); });
    Within(run_.repository, [&] { NoteUnfinishedBuilds(); });

    try {
      Step("create the session", "migrate", [&] { CreateSession(); });
      for (const auto& f : r_.files) {
        Step("add " + f, f, [&] {
          progress_.Step("Adding " + f);
          session_->AddApplicationDatabase(f, r_.accessUser, accessPassword, r_.codePage);
        });
      }
      std::fill(accessPassword.begin(), accessPassword.end(), '\0');
      Step("scan", SessionContext(sessionName_), [&] { session_->Scan(); });
    } catch (...) {
      std::fill(accessPassword.begin(), accessPassword.end(), '\0');
      UndoUnscannedSession();
      throw;
    }
    DropSetAside();
    const std::string context = SessionContext(sessionName_);
    Step("generate", context, [&] { session_->GenerateDDLScripts(); });
    Step("write the script files", "migrate", [&] {
      std::string folder = r_.scripts.empty() ? DefaultScriptsFolder(sessionName_) : r_.scripts;
      progress_.Step("Writing the script files to " + folder);
      Within(folder, [&] {
        fs::create_directories(folder);
        session_->SaveDDLScripts(folder);
      });
      run_.scripts = folder;
    });
    if (!r_.server.empty()) {
      run_.server = r_.address.connect;
      run_.serverGiven = r_.server;
      run_.build = r_.structureOnly ? "structure" : "structure-and-data";
      Step(kBuildStep, context, [&] {
        ApplyRunOptions();
        buildStarted_ = true;
        if (r_.structureOnly)
          session_->BuildSchemaOnServer(r_.address.connect, r_.account, serverPassword);
        else {
          // A stopped movement still shows what reached the server; a build
          // that could not log on moved nothing.
          dataMoved_ = true;
          // --verify digests the Access side while the rows are read for
          // moving, so the file is not read a second time.
          std::optional<ObserverScope> digesting;
          if (r_.verify)
            digesting.emplace([this](const mover::MovedTable& t) -> std::unique_ptr<mover::RowObserver> {
              return std::make_unique<DigestingObserver>(digests_, t);
            });
          try {
            session_->BuildSchemaAndMoveDataToServer(r_.address.connect, r_.account, serverPassword);
          } catch (const Error& e) {
            if (MessageOf(e.number()) == mover::kBuildRefused) dataMoved_ = false;
            throw;
          }
        }
      });
      std::fill(serverPassword.begin(), serverPassword.end(), '\0');
      if (r_.modifyAccess) Step("write the relink scripts", context, [&] { WriteRelinkScripts(); });
      if (r_.verify) {
        Step("verify", context, [&] {
          progress_.Step("Verifying every value on the server");
          const mover::AccessDigests known = digests_.Take();
          verdicts_ = session_->VerifyDataOnServer(r_.address.connect, &known);
        });
      }
    }
  }

  // The summary of the session made, when there is one.
  void Summarise() {
    if (!engine_ || !session_) return;
    try {
      if (!run_.build.empty() && session_->IsReady()) {
        const auto last = session_->LastBuild();
        run_.buildFinished = last && last->Finished() && buildStarted_;
        if (std::string text = repository::UnfinishedBuildText(sessionName_, last); !text.empty()) Note(text);
      }
      run_.summary = ReadMigrationSummary(*engine_->Store().Database(), session_->SessionID(), dataMoved_);
      run_.postgres = session_->IsReady() && session_->Target() == ServerTarget::PostgreSQL;
      run_.passwordFromSetting = repository::SchemaUserPasswordSet();
    } catch (...) {
      ErrorInfo e = CaptureError();
      std::fprintf(stderr, "dbshift: %s: the summary cannot be read: %s\n", SessionContext(sessionName_).c_str(),
                   MessageText(e).c_str());
    }
  }

 private:
  // Runs one step; its failures are reported in `context` unless they carry
  // their own. Ctrl-C between steps cancels as it does inside one, except
  // after the build: once it has run to its end there is nothing to cancel.
  template <typename F>
  void Step(const std::string& name, const std::string& context, F&& f) {
    run_.step = name;
    const bool build = name == kBuildStep;
    // Between steps the cancellation names the step, not the scan.
    auto cancelled = [&](const char* when) {
      return Error(MessageErrorNumber(818), std::string(kAppSourcePrefix) + ".migrate",
                   "The migration was cancelled at your request " + std::string(when) + " the step '" + name + "'.");
    };
    Within(context, [&] {
      if (progress_.CancelServer()) {
        if (!build) throw cancelled("before");
        throw Error(MessageErrorNumber(818), std::string(kAppSourcePrefix) + ".migrate",
                    "The migration was cancelled at your request before the build on the server: nothing was sent "
                    "to the server. Run 'dbshift build " + sessionName_ + "' to build it.");
      }
      f();
      if (!build && progress_.CancelServer()) throw cancelled("after");
    });
  }

  // Builds that were killed, cancelled or stopped leave their session
  // marked: say so each time, as the server may hold an incomplete copy.
  void NoteUnfinishedBuilds() {
    dao::Database& db = *engine_->Store().Database();
    std::vector<std::pair<int32_t, std::string>> sessions;
    for (auto rs = db.OpenRecordset("SELECT [idSession], [SessionName] FROM [tblSession] ORDER BY [idSession]",
                                    dao::RecordsetType::Snapshot);
         !rs->EOF_(); rs->MoveNext())
      sessions.emplace_back(static_cast<int32_t>(rs->Field(0).AsInt()), rs->Field(1).AsText());
    for (const auto& [id, name] : sessions) {
      std::string text = repository::UnfinishedBuildText(name, repository::ReadBuildState(db, id));
      if (text.empty()) continue;
      if (r_.replace && name == r_.session) text += "; this run replaces the session and builds it again";
      Note(text);
    }
  }

  void CheckFiles() {
    for (const auto& f : r_.files) {
      std::error_code ec;
      if (!fs::exists(f, ec)) throw Failure(f, {kFaultFileNotFound, "no such file", "migrate"});
      if (!fs::is_regular_file(f, ec)) throw Failure(f, {kFaultFileNotFound, "not a regular file", "migrate"});
    }
  }

  void CheckLogon(const std::string& password) {
    progress_.Step("Logging on to " + r_.server + " as " + r_.account);
    CheckServerLogon(r_.server, r_.address.connect, r_.account, password, "Nothing was scanned, written or sent");
  }

  std::string ServerPassword() { return PasswordFromFileOrEnv(r_.passwordFile, r_.passwordEnv, "migrate"); }

  // The option is checked when it is read, so it always parses here.
  ServerTarget Target() const { return ParseServerTarget(r_.target).value_or(ServerTarget::Xandor); }

  void CreateSession() {
    DS& ds = engine_->Store();
    auto maker = ds.NewSession();
    std::string name = r_.session.empty() ? DefaultSessionName(r_.files.front()) : r_.session;
    for (int attempt = 1;; ++attempt) {
      try {
        maker->CreateSession(name, Target());
        break;
      } catch (const Error& e) {
        if (MessageOf(e.number()) != 589) throw;
        if (!r_.session.empty()) {
          if (!r_.replace)
            throw Failure(SessionContext(name),
                          {e.number(), MessageText(e.info()) + " Give --replace to replace it, or another --session name.",
                           e.info().Source});
          // The old session goes once the new one is scanned; until then it
          // waits under another name, to come back if the run stops.
          SetAside(name);
          maker->CreateSession(name, Target());
          break;
        }
        // A derived name made twice in one second: number the later ones.
        if (attempt >= 100) throw;
        name = DefaultSessionName(r_.files.front()) + "-" + std::to_string(attempt + 1);
      }
    }
    sessionName_ = name;
    session_ = engine_->OpenSession(name);
    if (r_.textCaseInsensitive) session_->SetTextCaseInsensitive(true);
    progress_.Step("Session " + name);
  }

  // What a session set aside is called, up to its number.
  static std::string AsidePrefix(const std::string& name) {
    size_t cut = std::min<size_t>(name.size(), 200);
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + " (replaced ";
  }

  // The session `name` renamed out of the way of its replacement.
  void SetAside(const std::string& name) {
    auto old = engine_->OpenSession(name);
    for (int attempt = 1;; ++attempt) {
      std::string aside = AsidePrefix(name) + std::to_string(attempt) + ")";
      try {
        old->RenameSessionTo(aside);
        asideName_ = std::move(aside);
        return;
      } catch (const Error& e) {
        if (MessageOf(e.number()) != 589 || attempt >= 100) throw;
      }
    }
  }

  // A run that stops before its scan is complete leaves the repository as
  // it found it: the session it made goes, a session it replaces comes back.
  // The first failure is what the user must see; one here is only noted.
  void UndoUnscannedSession() {
    if (!engine_) return;
    try {
      if (!sessionName_.empty()) {
        session_.reset();
        engine_->Store().NewSession()->DeleteSession(sessionName_);
        if (asideName_.empty())
          Note(SessionContext(sessionName_) + ": removed; the run stopped before its scan was complete");
      }
      if (!asideName_.empty()) {
        auto old = engine_->OpenSession(asideName_);
        old->RenameSessionTo(r_.session);
        asideName_.clear();
        Note(SessionContext(r_.session) + ": kept as it was; the run stopped before its replacement was scanned");
      }
    } catch (...) {
      ErrorInfo e = CaptureError();
      std::fprintf(stderr, "dbshift: %s: the repository could not be put back as it was: %s\n",
                   SessionContext(sessionName_.empty() ? r_.session : sessionName_).c_str(), MessageText(e).c_str());
    }
  }

  // A run killed while its replacement was made leaves the old session set
  // aside. If the replacement never finished its scan, the old one comes
  // back in its place; if it did, the old one goes, as that run would have
  // done next.
  void RestoreSetAside() {
    if (r_.session.empty()) return;
    dao::Database& db = *engine_->Store().Database();
    const std::string prefix = AsidePrefix(r_.session);
    std::vector<std::string> aside;
    std::optional<bool> replacementScanned;
    for (auto rs = db.OpenRecordset("SELECT [SessionName], [IsScanned] FROM [tblSession] ORDER BY [idSession]",
                                    dao::RecordsetType::Snapshot);
         !rs->EOF_(); rs->MoveNext()) {
      const std::string name = rs->Field(0).AsText();
      if (name == r_.session) {
        replacementScanned = rs->Field(1).AsBool();
      } else if (name.size() > prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0 &&
                 name.back() == ')' &&
                 name.find_first_not_of("0123456789", prefix.size()) == name.size() - 1) {
        aside.push_back(name);
      }
    }
    for (const std::string& name : aside) {
      if (replacementScanned.value_or(false)) {
        Within(SessionContext(name), [&] { engine_->Store().NewSession()->DeleteSession(name); });
        Note(SessionContext(name) + ": removed; an earlier run stopped after its replacement " +
             SessionContext(r_.session) + " was scanned");
        continue;
      }
      Within(SessionContext(name), [&] {
        if (replacementScanned) engine_->Store().NewSession()->DeleteSession(r_.session);
        engine_->OpenSession(name)->RenameSessionTo(r_.session);
      });
      replacementScanned = true;
      Note(SessionContext(r_.session) + ": put back as it was; an earlier run stopped before its replacement was "
           "scanned");
    }
  }

  // The replaced session, once its replacement is scanned.
  void DropSetAside() {
    if (asideName_.empty()) return;
    Within(SessionContext(asideName_), [&] { engine_->Store().NewSession()->DeleteSession(asideName_); });
    asideName_.clear();
  }

  void ApplyRunOptions();

  // Access files are changed only where Access runs: the scripts that do it
  // go beside the SQL scripts.
  void WriteRelinkScripts() {
    progress_.Step("Writing the relink scripts to " + run_.scripts);
    rewriter::AppOptions app;
    app.account = r_.appAccount;
    app.server = r_.appServer;
    app.driver = r_.appDriver;
    app.setPasswordCommand = "dbshift --repository " + ShellWord(run_.repository) + " session password " +
                             ShellWord(sessionName_) + " --server " + ShellWord(r_.server) + " --password-file FILE";
    const rewriter::QueryMapPlan plan = session_->BuildAccessQueryMap(r_.address.connect, run_.scripts, app);
    for (const auto& d : plan.databases)
      run_.relinks.push_back({d.path, d.script, d.login.account, d.login.address, d.login.driver,
                              d.login.setPassword});
    run_.readiness = plan.readiness.size();
    Note("the relink scripts and their plan (relink-plan.txt) are in " + run_.scripts +
         "; run each where Access runs, on a copy of the database: cscript //nologo relink-DATABASE.js [path]");
  }

  const MigrateRequest& r_;
  const Invocation& in_;
  MigrateRun& run_;
  MigrateProgress progress_;
  std::unique_ptr<EngineRun> engine_;
  std::unique_ptr<Session> session_;
  std::string sessionName_;
  std::string asideName_;  // the session being replaced, while it waits
  bool dataMoved_ = false;
  bool buildStarted_ = false;  // this run's build began (its mark is the session's)
  std::vector<mover::TableVerdict> verdicts_;  // --verify's, once it has run
  mover::DigestBook digests_;                  // the Access side, made while moving
};

// The wizard's four run options, process-wide, read by the server build.
void Migration::ApplyRunOptions() {
  mover::RunOptions& o = mover::Options();
  o.CnvIndex = !r_.noIndexes;
  o.CnvRI = !r_.noRelationships;
  o.CnvDefault = !r_.noDefaults;
  o.CnvValidation = !r_.noValidation;
  o.ReplaceOtherOrigin = r_.force;
  o.ReplaceOtherSession = r_.replace || r_.force;
}


// ---- a folder: each file in a session of its own ----

struct EstateFile {
  std::string path, session, repository;
  int status = -1;      // the file's exit status; -1 when its process died
  std::string summary;  // its migration's JSON summary
  std::string reason;   // what went wrong, in the run's own words
};

std::string ReadBack(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// The failure lines a run wrote ("dbshift: ..."), without the progress.
std::string FailureLines(const std::string& err) {
  std::string out;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(at, end - at);
    at = end + 1;
    const size_t cr = line.rfind('\r');
    if (cr != std::string::npos) line = line.substr(cr + 1);
    if (line.rfind("dbshift: ", 0) == 0 || line.rfind("  hint: ", 0) == 0) out += (out.empty() ? "" : " ") + line;
  }
  return out;
}

const char* OutcomeWord(int status) {
  switch (status) {
    case 0: return "migrated";
    case 3: return "problems";
    case 130: return "cancelled";
    default: return "failed";
  }
}

int RunMigrateEstate(const Invocation& in) {
  if (in.Has("--report"))
    RefuseUsage("--report writes one session's summary: give it when migrating files, not a folder", in);
  if (in.Has("--replace") && !in.Has("--session"))
    RefuseUsage("--replace needs --session with a folder: each file's session is NAME-1, NAME-2, ...", in);
  int jobs = 1;
  if (in.Has("--jobs")) {
    const std::string text = in.Value("--jobs");
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || n < 1 || n > 64) RefuseUsage("--jobs: give a number of files from 1 to 64", in);
    jobs = static_cast<int>(n);
  }
  estate::WalkOptions walkOptions;
  walkOptions.recursive = in.Has("--recursive");
  walkOptions.include = in.Values("--include");
  walkOptions.exclude = in.Values("--exclude");
  const estate::WalkResult walk = estate::Walk(in.args, walkOptions);
  // Every option is checked once, before any file is migrated.
  try {
    Invocation check = in;
    check.args = walk.files.empty() ? std::vector<std::string>{"x.mdb"} : walk.files;
    RequestOf(check);
  } catch (const UsageError& u) {
    RefuseUsage(u.message, in);
  }
  const std::string prefix = in.Value("--session");
  const std::string scripts = in.Has("--scripts") ? Absolute(in.Value("--scripts")) : std::string();
  std::vector<EstateFile> files(walk.files.size());
  std::map<std::string, int> names;
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].path = walk.files[i];
    std::string name = prefix.empty() ? DefaultSessionName(walk.files[i]) : prefix + "-" + std::to_string(i + 1);
    if (names[name]++) name += "-" + std::to_string(i + 1);
    files[i].session = name;
  }
  // One process writes a repository at a time: files migrated at once keep their sessions apart.
  std::string apart;
  if (jobs > 1) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    apart = (fs::path(RepositoryOf(in).path).parent_path() / (std::string("estate-") + stamp)).string();
    std::error_code ec;
    fs::create_directories(apart, ec);
    if (ec) {
      std::fprintf(stderr, "dbshift: %s: the folder for the files' repositories cannot be made: %s\n", apart.c_str(),
                   ec.message().c_str());
      return kExitError;
    }
    for (auto& f : files) f.repository = apart + "/" + FolderNameFor(f.session) + ".mdb";
  } else {
    for (auto& f : files) f.repository = RepositoryOf(in).path;
  }

  InterruptWatch watch;
  bool cancelled = false;
  EstateLine line("Migrating the files", !in.global.quiet && (in.global.progress || isatty(STDERR_FILENO)),
                  files.size());
  WorkerPlan plan;
  plan.count = files.size();
  plan.jobs = jobs;
  plan.work = [&](size_t i) -> std::string {
    Invocation child = in;
    child.args = {files[i].path};
    for (const char* o : {"--recursive", "--include", "--exclude", "--jobs"}) child.options.erase(o);
    child.options["--json"] = {std::string()};
    child.options["--session"] = {files[i].session};
    if (!scripts.empty()) child.options["--scripts"] = {scripts + "/" + FolderNameFor(files[i].session)};
    child.global.quiet = true;
    child.global.progress = false;
    if (jobs > 1) {
      child.global.repository = files[i].repository;
      mover::SetMoveJobs(1);
    }
    // What the file's run prints is the answer of its process.
    const std::string tmp = fs::temp_directory_path().string();
    std::string outName = tmp + "/dbshift-migrate-out-XXXXXX", errName = tmp + "/dbshift-migrate-err-XXXXXX";
    const int out = ::mkstemp(outName.data()), err = ::mkstemp(errName.data());
    if (out < 0 || err < 0) return estate::EncodeFields({"1", "", "no scratch file for the run's output"});
    ::unlink(outName.c_str());
    ::unlink(errName.c_str());
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    const int status = RunMigrate(child);
    std::fflush(stdout);
    std::fflush(stderr);
    return estate::EncodeFields({std::to_string(status), ReadBack(out), ReadBack(err)});
  };
  plan.done = [&](size_t i, const ChildEnd& end) {
    EstateFile& f = files[i];
    const auto fields = estate::DecodeFields(end.payload);
    if (fields.size() == 3) {
      f.status = std::atoi(fields[0].c_str());
      f.summary = fields[1];
      while (!f.summary.empty() && f.summary.back() == '\n') f.summary.pop_back();
      f.reason = FailureLines(fields[2]);
    } else {
      f.reason = "its migration's process " + ChildEndText(end) + "; the file may be damaged";
    }
    if (f.status == 130) cancelled = true;
    else if (f.status == 3 && f.reason.empty())
      f.reason = "problems in the error log: 'dbshift session show " + f.session + "' lists them";
    line.Done();
  };
  plan.stop = [&] { return cancelled || watch.Requested(); };
  plan.tick = [&] { line.Draw(); };
  const size_t started = RunInChildren(plan);
  line.Erase();
  cancelled = cancelled || watch.Requested();

  size_t migrated = 0, problems = 0, failed = 0;
  for (size_t i = 0; i < started; ++i) {
    const int s = files[i].status;
    migrated += s == 0 ? 1 : 0;
    problems += s == 3 ? 1 : 0;
    failed += s != 0 && s != 3 && s != 130 ? 1 : 0;
  }
  failed += walk.refused.size();
  const int status = cancelled ? kExitInterrupted : (problems || failed) ? 3 : kExitOk;
  if (in.Has("--json")) {
    std::vector<std::string> items;
    for (size_t i = 0; i < started; ++i) {
      const EstateFile& f = files[i];
      items.push_back(Json::Object({{"path", Json::Quote(f.path)},
                                    {"outcome", Json::Quote(OutcomeWord(f.status))},
                                    {"exit_status", std::to_string(f.status)},
                                    {"session", Json::Quote(f.session)},
                                    {"repository", Json::Quote(f.repository)},
                                    {"reason", f.reason.empty() ? "null" : Json::Quote(f.reason)},
                                    {"summary", f.summary.empty() || f.summary[0] != '{' ? "null" : f.summary}}));
    }
    for (const auto& r : walk.refused)
      items.push_back(Json::Object({{"path", Json::Quote(r.path)},
                                    {"outcome", Json::Quote("failed")},
                                    {"exit_status", "1"},
                                    {"session", "null"},
                                    {"repository", "null"},
                                    {"reason", Json::Quote(r.reason)},
                                    {"summary", "null"}}));
    std::printf("%s\n", Json::Object({{"exit_status", std::to_string(status)},
                                      {"migrated", std::to_string(migrated)},
                                      {"problems", std::to_string(problems)},
                                      {"failed", std::to_string(failed)},
                                      {"not_started", std::to_string(files.size() - started)},
                                      {"files", Json::Array(items)}})
                            .c_str());
  } else {
    std::printf("Migration of %zu files%s\n", files.size(), apart.empty() ? "" : (", sessions in " + apart).c_str());
    for (size_t i = 0; i < started; ++i) {
      const EstateFile& f = files[i];
      std::printf("\n  %-9s %s\n", OutcomeWord(f.status), f.path.c_str());
      // A run that stopped before its scan keeps no session.
      if (f.status == 0 || f.status == 3) std::printf("            session %s\n", f.session.c_str());
      if (!f.reason.empty()) std::printf("            %s\n", f.reason.c_str());
    }
    for (const auto& r : walk.refused) std::printf("\n  %-9s %s\n            %s\n", "failed", r.path.c_str(), r.reason.c_str());
    std::printf("\n%zu migrated, %zu with problems, %zu failed", migrated, problems, failed);
    if (started < files.size()) std::printf(", %zu not started", files.size() - started);
    std::printf("\n");
    if (problems || failed) {
      std::printf("Files with problems:");
      for (size_t i = 0; i < started; ++i)
        if (files[i].status != 0 && files[i].status != 130) std::printf(" %s", files[i].path.c_str());
      for (const auto& r : walk.refused) std::printf(" %s", r.path.c_str());
      std::printf("\n");
    }
  }
  std::fflush(stdout);
  if (cancelled) std::fprintf(stderr, "dbshift: migrate: cancelled at your request; the files not started were not migrated\n");
  return status;
}

}  // namespace

int RunMigrate(const Invocation& in) {
  // A folder stands for its files, each migrated in a session of its own.
  for (const auto& a : in.args) {
    std::error_code ec;
    if (fs::is_directory(a, ec) || in.Has("--recursive")) return RunMigrateEstate(in);
  }
  MigrateRequest request;
  try {
    request = RequestOf(in);
  } catch (const UsageError& u) {
    RefuseUsage(u.message, in);
  }
  request.quiet = in.global.quiet;
  SetReportingTarget(ParseServerTarget(request.target).value_or(ServerTarget::Xandor));
  if (const int jobs = JobsOption(in)) mover::SetMoveJobs(jobs);
  // A report that could not be written is refused before the run, not after.
  if (!request.report.empty() && CheckReportFile(request.report) != kExitOk) return kExitError;
  MigrateRun run;
  Migration migration(request, in, run);
  auto failed = [&](const Failure& f) {
    migration.EndProgress();
    run.outcome = MessageOf(f.info().Number) == 818 ? MigrateOutcome::Cancelled : MigrateOutcome::Failed;
    run.error = TargetWords(MessageText(f.info()), {f.context(), migration.SessionName()});
    try {
      throw f;
    } catch (...) {
      ReportCurrentFailure("migrate", migration.SessionName());
    }
  };
  try {
    migration.Run();
  } catch (const Refusal& f) {
    migration.EndProgress();
    run.outcome = MigrateOutcome::Failed;
    run.error = f.message;
    std::fprintf(stderr, "dbshift: %s\n", f.message.c_str());
  } catch (const Failure& f) {
    failed(f);
  } catch (...) {
    failed(Failure("migrate", CaptureForContext()));
  }
  migration.EndProgress();
  migration.Summarise();
  if (run.outcome == MigrateOutcome::Completed && run.summary && run.summary->HasProblems())
    run.outcome = MigrateOutcome::CompletedProblems;
  if (request.json)
    PrintMigrateJson(run);
  else
    PrintMigrateText(run);
  std::fflush(stdout);
  int status = ExitStatusOf(run.outcome);
  if (!request.report.empty() && migration.WriteReport(request.report) != kExitOk && status != 130)
    status = kExitError;
  return status;
}

// A folder name for the session's scripts: letters, digits, '-', '_', '.'.
std::string FolderNameFor(const std::string& session) {
  std::string out;
  for (unsigned char c : session) out += std::isalnum(c) || c == '-' || c == '_' || c == '.' ? char(c) : '_';
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

std::string DefaultScriptsFolder(const std::string& session) {
  return settings::DataFolder() + "/scripts/" + FolderNameFor(session);
}

void CheckServerLogon(const std::string& given, const std::string& connect, const std::string& account,
                      const std::string& password, const std::string& nothingDone) {
  std::unique_ptr<xo::ServerSession> server = xo::CreateServerObject(xo::kSessionProgId);
  try {
    server->OpenDatabase(connect, account + "/" + password, 0);
  } catch (const Error& e) {
    std::string text = server->LastServerErrText();
    if (text.empty()) text = e.what();
    // The driver's words run over lines, with tabs: one line, one stop.
    std::string why;
    for (char c : text) {
      const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
      if (blank && (why.empty() || why.back() == ' ')) continue;
      why += blank ? ' ' : c;
    }
    while (!why.empty() && why.back() == ' ') why.pop_back();
    if (!why.empty() && why.back() != '.' && why.back() != '?' && why.back() != '!') why += '.';
    ErrorInfo info = e.info();
    info.Description = "Could not log on as " + account + ": " + why + " " + nothingDone +
                       "; check the server, the account and its password.";
    throw Failure("server " + given, info);
  }
}

}  // namespace dbshift::cli
