// dbshift assess ACCESS_FILE|FOLDER... : what a migration will carry, change
// and lose, found by scanning and generating in a session of its own and
// reading every row once. Nothing is sent anywhere.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Engine.h"
#include "cli/Output.h"
#include "cli/Render.h"
#include "cli/Secrets.h"
#include "cli/Usage.h"
#include "diagnostics/ErrorRoutines.h"
#include "diagnostics/ServerTarget.h"
#include "engine/Assess.h"
#include "engine/DS.h"
#include "platform/dao/access/AccessDatabase.h"
#include "cli/AssessReport.h"

namespace dbshift::cli {

namespace {

namespace fs = std::filesystem;

constexpr int kExitFindings = 3;

struct FileResult {
  std::string path;
  std::string error;  // why it could not be assessed
  std::string session;  // kept with --session
  FileAssessment assessment;
};

bool IsAccessFile(const fs::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".mdb" || ext == ".accdb";
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// The files of the operands: a folder gives its Access files, in name order.
std::vector<std::string> FilesOf(const std::vector<std::string>& operands, std::vector<FileResult>& refused) {
  std::vector<std::string> files;
  for (const auto& operand : operands) {
    const std::string path = Absolute(operand);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<std::string> found;
      for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (IsAccessFile(it->path())) found.push_back(it->path().string());
      if (ec) refused.push_back({path, "the folder cannot be read: " + ec.message(), {}, {}});
      std::sort(found.begin(), found.end());
      if (found.empty() && !ec) refused.push_back({path, "the folder holds no .mdb or .accdb file", {}, {}});
      files.insert(files.end(), found.begin(), found.end());
    } else if (!fs::exists(path, ec)) {
      refused.push_back({path, "no such file", {}, {}});
    } else if (!fs::is_regular_file(path, ec)) {
      refused.push_back({path, "not a regular file", {}, {}});
    } else {
      files.push_back(path);
    }
  }
  return files;
}

std::string SessionNameFor(const std::string& given, size_t index, size_t count, const std::string& file) {
  if (!given.empty()) return count == 1 ? given : given + "-" + std::to_string(index + 1);
  return "assess-" + fs::path(file).stem().string().substr(0, 100) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(index + 1);
}

// One file: a session of its own, scan, generate, the assessment, and the
// session deleted again unless it is to be kept.
FileResult AssessOne(EngineRun& engine, const std::string& file, const std::string& sessionName, bool keep,
                     ServerTarget target, const std::string& user, const std::string& password,
                     const std::string& codePage) {
  FileResult r;
  r.path = file;
  bool created = false;
  std::exception_ptr cancelled;
  try {
    auto maker = engine.Store().NewSession();
    maker->CreateSession(sessionName, target);
    created = true;
    auto session = engine.OpenSession(sessionName);
    session->AddApplicationDatabase(file, user, password, codePage);
    session->Scan();
    session->GenerateDDLScripts();
    Assessment a = AssessSession(*engine.Store().Database(), session->SessionID(), target,
                                 dao::access::FileWorkspace());
    // The session holds the file's attached databases too; each has its own list.
    for (auto& f : a.files) {
      if (f.path == file) {
        r.assessment = std::move(f);
      } else {
        for (auto& x : f.findings) r.assessment.findings.push_back(std::move(x));
        r.assessment.tables += f.tables;
        r.assessment.rows += f.rows;
        r.assessment.relationships += f.relationships;
        r.assessment.queries += f.queries;
        r.assessment.tablesAsTheyAre += f.tablesAsTheyAre;
      }
    }
    r.assessment.path = file;
    if (keep) r.session = sessionName;
  } catch (const Error& e) {
    // Ctrl-C stops the whole run, after this file's session is gone.
    if (MessageOf(e.number()) == 818) cancelled = std::current_exception();
    else {
      r.error = MessageText(e.info());
      // A database password is not the program's to guess: say how to give it.
      if (MessageOf(e.number()) == 559 && r.error.find("whatever the password") == std::string::npos)
        r.error += " Give its password with --access-password-file FILE (and a workgroup user with --access-user).";
    }
  } catch (...) {
    ErrorInfo e = CaptureError();
    r.error = MessageText(e);
  }
  if (created && (!keep || cancelled)) {
    try {
      engine.Store().NewSession()->DeleteSession(sessionName);
    } catch (...) {
      ErrorInfo e = CaptureError();
      Note(SessionContext(sessionName) + ": the assessment's session could not be deleted: " + MessageText(e));
    }
  }
  if (cancelled) std::rethrow_exception(cancelled);
  return r;
}

std::string OneLine(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::map<FindingKind, int> Counts(const FileAssessment& a) {
  std::map<FindingKind, int> n;
  for (const auto& f : a.findings) ++n[f.kind];
  return n;
}

int Changed(const FileAssessment& a) {
  int n = 0;
  for (const auto& f : a.findings) n += NeedsAHand(f.kind) ? 0 : 1;
  return n;
}

void PrintText(const std::vector<FileResult>& results, ServerTarget target) {
  std::printf("Assessment of a migration to %s\n", std::string(ServerTargetTitle(target)).c_str());
  for (const auto& r : results) {
    std::printf("\n%s\n", r.path.c_str());
    if (!r.error.empty()) {
      std::printf("  cannot be assessed: %s\n", OneLine(r.error).c_str());
      continue;
    }
    const FileAssessment& a = r.assessment;
    const int changed = Changed(a);
    const int hand = static_cast<int>(a.findings.size()) - changed;
    std::printf("  %d tables, %lld rows, %d relationships, %d queries\n", a.tables, static_cast<long long>(a.rows),
                a.relationships, a.queries);
    std::printf("  carried as they are: %d of %d tables; changes: %d; needs a hand: %d\n", a.tablesAsTheyAre,
                a.tables, changed, hand);
    if (!r.session.empty()) std::printf("  session kept: %s\n", r.session.c_str());
    if (a.findings.empty()) {
      std::printf("  nothing to report\n");
      continue;
    }
    TextTable counts({"Kind", "Group", "Findings"});
    for (const auto& [kind, n] : Counts(a)) counts.Add({FindingKindName(kind), FindingGroup(kind), std::to_string(n)});
    std::printf("\n%s", counts.Render(2).c_str());
    for (const char* group : {"structure", "data"}) {
      bool groupShown = false;
      for (FindingKind kind : FindingKindsInOrder()) {
        if (std::string(FindingGroup(kind)) != group) continue;
        std::vector<const Finding*> of;
        for (const auto& f : a.findings)
          if (f.kind == kind) of.push_back(&f);
        if (of.empty()) continue;
        if (!groupShown) std::printf("\n  %s\n", group[0] == 's' ? "Structure" : "Data");
        groupShown = true;
        std::printf("\n    %s (%zu)\n", FindingHeading(kind), of.size());
        for (const Finding* f : of) {
          std::string where = !f->query.empty()  ? "query " + f->query
                              : f->table.empty() ? fs::path(f->database).filename().string()
                                                 : f->table;
          if (!f->column.empty()) where += "." + f->column;
          if (f->database != a.path) where += "  (" + fs::path(f->database).filename().string() + ")";
          std::printf("      %s%s%s\n", where.c_str(), f->key.empty() ? "" : "  at ", f->key.c_str());
          std::printf("        %s\n", OneLine(f->happens).c_str());
          std::printf("        to do: %s\n", OneLine(f->todo).c_str());
        }
      }
    }
  }
}

void PrintJson(const std::vector<FileResult>& results, ServerTarget target, int status) {
  std::vector<std::string> files;
  size_t total = 0;
  for (const auto& r : results) {
    std::vector<std::pair<std::string, std::string>> o;
    o.emplace_back("path", Json::Quote(r.path));
    o.emplace_back("assessed", Json::Bool(r.error.empty()));
    o.emplace_back("error", r.error.empty() ? "null" : Json::Quote(r.error));
    o.emplace_back("session", r.session.empty() ? "null" : Json::Quote(r.session));
    if (r.error.empty()) {
      const FileAssessment& a = r.assessment;
      const int changed = Changed(a);
      o.emplace_back("summary", Json::Object({{"tables", std::to_string(a.tables)},
                                              {"rows", std::to_string(a.rows)},
                                              {"relationships", std::to_string(a.relationships)},
                                              {"queries", std::to_string(a.queries)},
                                              {"tables_as_they_are", std::to_string(a.tablesAsTheyAre)},
                                              {"changes", std::to_string(changed)},
                                              {"needs_a_hand", std::to_string(a.findings.size() - changed)}}));
      std::vector<std::pair<std::string, std::string>> counts;
      for (const auto& [kind, n] : Counts(a)) counts.emplace_back(FindingKindName(kind), std::to_string(n));
      o.emplace_back("counts", Json::Object(counts));
      std::vector<std::string> findings;
      for (const auto& f : a.findings)
        findings.push_back(Json::Object({{"kind", Json::Quote(FindingKindName(f.kind))},
                                         {"group", Json::Quote(FindingGroup(f.kind))},
                                         {"database", Json::Quote(f.database)},
                                         {"table", f.table.empty() ? "null" : Json::Quote(f.table)},
                                         {"column", f.column.empty() ? "null" : Json::Quote(f.column)},
                                         {"query", f.query.empty() ? "null" : Json::Quote(f.query)},
                                         {"key", f.key.empty() ? "null" : Json::Quote(f.key)},
                                         {"rows", std::to_string(f.rows)},
                                         {"happens", Json::Quote(f.happens)},
                                         {"todo", Json::Quote(f.todo)}}));
      total += findings.size();
      o.emplace_back("findings", Json::Array(findings));
    }
    files.push_back(Json::Object(o));
  }
  std::string doc = Json::Object({{"target", Json::Quote(std::string(ServerTargetName(target)))},
                                  {"exit_status", std::to_string(status)},
                                  {"findings", std::to_string(total)},
                                  {"files", Json::Array(files)}});
  std::printf("%s\n", doc.c_str());
}

}  // namespace

int RunAssess(const Invocation& in) {
  const std::string targetName = in.Value("--target", "xandor");
  const auto target = ParseServerTarget(targetName);
  if (!target) RefuseUsage("--target takes xandor or postgresql, not " + targetName, in);
  const std::string user = in.Value("--access-user");
  const std::string passwordFile = in.Value("--access-password-file");
  const std::string keepName = in.Value("--session");
  if (in.Has("--session") && keepName.empty()) RefuseUsage("--session needs a value", in);
  const std::string codePage = CodePageOption(in);
  const std::string report = in.Value("--report");
  if (in.Has("--report") && report.empty()) RefuseUsage("--report needs a file name", in);
  // A report that could not be written is refused before the run, not after.
  if (!report.empty() && CheckReportFile(report) != kExitOk) return kExitError;

  std::vector<FileResult> results;
  const std::vector<std::string> files = FilesOf(in.args, results);
  try {
    std::string password;
    if (!passwordFile.empty()) password = Within(passwordFile, [&] { return ReadPasswordFile(passwordFile, "assess"); });
    if (!files.empty()) {
      EngineRun engine(in, true);
      TerminalCallback progress(in.global.progress);
      ProgressRegistration registered(engine.Engine(), progress);
      for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = SessionNameFor(keepName, i, files.size(), files[i]);
        results.push_back(AssessOne(engine, files[i], name, !keepName.empty(), *target, user, password, codePage));
        if (progress.CancelServer()) RaiseAppError(818, "assess");
      }
    }
    std::fill(password.begin(), password.end(), '\0');
  } catch (...) {
    return ReportCurrentFailure("assess", keepName);
  }
  bool failed = false, findings = false;
  for (const auto& r : results) {
    failed = failed || !r.error.empty();
    findings = findings || !r.assessment.findings.empty();
  }
  int status = failed ? kExitError : findings ? kExitFindings : kExitOk;
  if (!report.empty()) {
    std::vector<FileAssessment> assessed;
    std::vector<UnassessedFile> unassessed;
    for (const auto& r : results) {
      if (r.error.empty()) assessed.push_back(r.assessment);
      else unassessed.push_back({r.path, r.error});
    }
    if (WriteReportFile(AssessmentReport(*target, assessed, unassessed), report) != kExitOk)
      status = kExitError;
  }
  if (in.Has("--json"))
    PrintJson(results, *target, status);
  else
    PrintText(results, *target);
  std::fflush(stdout);
  return status;
}

}  // namespace dbshift::cli
