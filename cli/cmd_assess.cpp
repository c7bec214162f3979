// dbshift assess ACCESS_FILE|FOLDER... : what a migration will carry, change
// and lose, found by scanning and generating in a session of its own and
// reading every row once. Nothing is sent anywhere.
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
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
#include "cli/Workers.h"
#include "engine/Estate.h"
#include "platform/dao/access/SavedQueries.h"

namespace dbshift::cli {

namespace {

namespace fs = std::filesystem;

// Scans each file in a session of its own, reads its rows and reports what a migration carries,
// changes or loses. RunAssess checks the options, walks the arguments to a file list and hands
// each file to a child process, which runs AssessOne and answers with text lines built by Payload;
// the parent decodes them with ReadPayload into slots indexed like the file list. Nothing else a
// child changes in memory reaches the parent. With an inventory the answers become rows that a
// later run can resume from, otherwise full findings are printed. The exit status is this 3 when
// findings exist and nothing failed.
constexpr int kExitFindings = 3;

// RunAssess builds entries for refused files by listing values in member order, so path, error,
// session and assessment must stay in this order. An empty error is what marks the file as
// assessed; the printers and the report sort files by that alone.
struct FileResult {
  std::string path;
  std::string error;  // why it could not be assessed
  std::string session;  // kept with --session
  FileAssessment assessment;
};

// Normalising is done on the text alone, so "." and ".." parts go without following links. If the
// working folder cannot be had, the path comes back as it was given rather than as an error.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// With --session mig and three files the names are mig-1, mig-2 and mig-3; with one file the name
// is mig unchanged. Without it, file /data/Shop.mdb at index 0 in process 4711 gives
// assess-Shop-4711-1. The index keeps apart files with the same stem, and the stem is cut to 100
// bytes.
std::string SessionNameFor(const std::string& given, size_t index, size_t count, const std::string& file) {
  if (!given.empty()) return count == 1 ? given : given + "-" + std::to_string(index + 1);
  return "assess-" + fs::path(file).stem().string().substr(0, 100) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(index + 1);
}

// One file: a session of its own, scan, generate, the assessment, and the
// session deleted again unless it is to be kept.
FileResult AssessOne(EngineRun& engine, const std::string& file, const std::string& sessionName, bool keep,
                     ServerTarget target, const std::string& user, const std::string& password,
                     const std::string& codePage, estate::InventoryRow& row) {
  FileResult r;
  r.path = file;
  bool created = false;
  // A cancellation is held here instead of leaving the try block at once, so that the session can
  // be deleted first; it is thrown again as the last step.
  std::exception_ptr cancelled;
  try {
    auto maker = engine.Store().NewSession();
    maker->CreateSession(sessionName, target);
    // Set only once CreateSession has returned. If that call throws, the deletion below is
    // skipped, so a session this run did not make is never removed under the same name.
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
        // Findings and counts of an attached database are folded into this one result. Each
        // finding keeps its own database path, which the printers compare with the file's path to
        // show where it belongs.
        for (auto& x : f.findings) r.assessment.findings.push_back(std::move(x));
        for (auto& x : f.readiness) r.assessment.readiness.push_back(std::move(x));
        r.assessment.tables += f.tables;
        r.assessment.rows += f.rows;
        r.assessment.relationships += f.relationships;
        r.assessment.queries += f.queries;
        r.assessment.tablesAsTheyAre += f.tablesAsTheyAre;
      }
    }
    // The printers take this path as the file itself: a finding whose database differs from it
    // gets that database's file name in brackets.
    r.assessment.path = file;
    if (keep) r.session = sessionName;
    // The file's own definitions: its links, saved queries and schema's fingerprint.
    auto db = dao::access::FileWorkspace().OpenDatabase(file, false, true, user, password, codePage);
    row.fingerprint = estate::SchemaFingerprint(db->TableDefs());
    row.links = estate::LinkTargets(db->TableDefs());
    // The row's counters are set to zero first because the loops below only add to them. Three
    // saved queries of one type and two of another give two entries in queryTypes and a query
    // count of 5.
    row.linkedTables = 0;
    for (const auto& l : row.links) row.linkedTables += l.tables;
    row.queryTypes.clear();
    for (const auto& q : dao::access::ReadSavedQueries(*db)) ++row.queryTypes[dao::access::QueryTypeName(q.Type)];
    estate::FillFromAssessment(row, r.assessment);
    // The file's own saved queries (the session's count can include a back end's).
    row.queries = 0;
    for (const auto& [type, n] : row.queryTypes) row.queries += n;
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
    // Other exceptions become text as well, so the caller gets a result with an error for this
    // file and can carry on with the next one.
    ErrorInfo e = CaptureError();
    r.error = MessageText(e);
  }
  // Cancelling deletes the session even when it was to be kept, since its assessment is
  // incomplete. An ordinary error with keep set leaves the session in the repository.
  if (created && (!keep || cancelled)) {
    try {
      // A failed deletion is only noted. It replaces neither the file's result nor the
      // cancellation waiting to be thrown again.
      engine.Store().NewSession()->DeleteSession(sessionName);
    } catch (...) {
      ErrorInfo e = CaptureError();
      Note(SessionContext(sessionName) + ": the assessment's session could not be deleted: " + MessageText(e));
    }
  }
  if (cancelled) std::rethrow_exception(cancelled);
  return r;
}

// Keeps a message on one printed line: line breaks and tabs become spaces, and a space after a
// space is dropped. "Table\r\n  missing \n" becomes "Table missing". Trailing spaces are removed,
// while blanks at the very start shrink to one space.
std::string OneLine(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A kind without findings has no entry, so the tables and JSON built from this leave it out
// instead of showing a zero. Entries come in the order of the enum's values.
std::map<FindingKind, int> Counts(const FileAssessment& a) {
  std::map<FindingKind, int> n;
  for (const auto& f : a.findings) ++n[f.kind];
  return n;
}

// Counts the findings that do not need a hand. Callers get the other number by subtraction: with 5
// findings of which 2 need a hand this returns 3, and 5 - 3 = 2, so the two figures always add up
// to the total.
int Changed(const FileAssessment& a) {
  int n = 0;
  for (const auto& f : a.findings) n += NeedsAHand(f.kind) ? 0 : 1;
  return n;
}

// What the Access application will do differently on links to the server.
void PrintReadiness(const FileAssessment& a) {
  // Three outcomes are kept apart: readiness could not be determined, it was determined and is
  // empty, or there are entries to list. Testing the reason first keeps an undetermined file from
  // being shown as having nothing to report.
  if (!a.readinessNot.empty()) {
    std::printf("  readiness for relinking cannot be told: %s\n", OneLine(a.readinessNot).c_str());
    return;
  }
  if (a.readiness.empty()) {
    std::printf("  readiness for relinking (--modify-access): nothing to report\n");
    return;
  }
  std::printf("\n  Readiness for relinking (--modify-access) (%zu)\n", a.readiness.size());
  for (const auto& f : a.readiness) {
    // A form is named before a query, and a query before a table. Column ID of table Orders prints
    // as Orders.ID; an entry that names a query gets no column added.
    std::string where = !f.form.empty() ? f.form : !f.query.empty() ? "query " + f.query : f.table;
    if (!f.column.empty() && f.query.empty()) where += "." + f.column;
    if (f.database != a.path) where += "  (" + fs::path(f.database).filename().string() + ")";
    std::printf("      %s  [%s]\n", where.c_str(), rewriter::ReadinessKindName(f.kind));
    std::printf("        %s\n", OneLine(f.happens).c_str());
    std::printf("        to do: %s\n", OneLine(f.todo).c_str());
  }
  std::printf("\n");
}


// What the walk passed over, for people.
std::string SkippedText(const estate::WalkResult& walk) {
  return "skipped: " + std::to_string(walk.notAccess) +
         (walk.notAccess == 1 ? " file that is no Access file, " : " files that are no Access files, ") +
         std::to_string(walk.filtered) + (walk.filtered == 1 ? " Access file" : " Access files") +
         " left out by --include, --exclude, size or date";
}

// Files are printed in the order given. One with an error gets its reason and nothing more,
// because its assessment holds no usable figures. Messages go through OneLine so that a line break
// inside one cannot upset the indentation.
void PrintText(const std::vector<FileResult>& results, ServerTarget target, const estate::WalkResult& walk) {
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
    PrintReadiness(a);
    // Readiness has been printed by now, so "nothing to report" here speaks of the migration
    // findings alone.
    if (a.findings.empty()) {
      std::printf("  nothing to report\n");
      continue;
    }
    TextTable counts({"Kind", "Group", "Findings"});
    for (const auto& [kind, n] : Counts(a)) counts.Add({FindingKindName(kind), FindingGroup(kind), std::to_string(n)});
    std::printf("\n%s", counts.Render(2).c_str());
    // Findings are shown by group, then by kind in the order of FindingKindsInOrder, then in the
    // order they were found. A group's heading waits for its first kind that has findings, so an
    // empty group prints no heading.
    for (const char* group : {"structure", "data"}) {
      bool groupShown = false;
      for (FindingKind kind : FindingKindsInOrder()) {
        if (std::string(FindingGroup(kind)) != group) continue;
        // Pointers into the assessment's own findings, which stay unchanged while they are
        // printed. They give the number for the heading before the first entry is written.
        std::vector<const Finding*> of;
        for (const auto& f : a.findings)
          if (f.kind == kind) of.push_back(&f);
        if (of.empty()) continue;
        if (!groupShown) std::printf("\n  %s\n", group[0] == 's' ? "Structure" : "Data");
        groupShown = true;
        std::printf("\n    %s (%zu)\n", FindingHeading(kind), of.size());
        for (const Finding* f : of) {
          // A finding is placed by its query, else by its table, else by the file name of its
          // database when it concerns the database as a whole. Column Price of table Items gives
          // "Items.Price", and a query Totals gives "query Totals".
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
  if (walk.notAccess || walk.filtered) std::printf("\n%s\n", SkippedText(walk).c_str());
}

void PrintJson(const std::vector<FileResult>& results, ServerTarget target, int status,
               const estate::WalkResult& walk) {
  std::vector<std::string> files;
  size_t total = 0;
  for (const auto& r : results) {
    // The second half of each pair is finished JSON, not plain text. Strings must therefore pass
    // through Json::Quote, while numbers, null and nested objects go in as they are.
    std::vector<std::pair<std::string, std::string>> o;
    o.emplace_back("path", Json::Quote(r.path));
    o.emplace_back("assessed", Json::Bool(r.error.empty()));
    o.emplace_back("error", r.error.empty() ? "null" : Json::Quote(r.error));
    o.emplace_back("session", r.session.empty() ? "null" : Json::Quote(r.session));
    // A file that could not be assessed has only the four fields above; summary, counts, findings
    // and readiness are absent rather than zero. Readers should look at "assessed" first.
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
      // The total covers migration findings of the assessed files. Readiness entries are not part
      // of it.
      total += findings.size();
      o.emplace_back("findings", Json::Array(findings));
      std::vector<std::string> readiness;
      for (const auto& f : a.readiness)
        readiness.push_back(Json::Object({{"kind", Json::Quote(rewriter::ReadinessKindName(f.kind))},
                                          {"database", Json::Quote(f.database)},
                                          {"table", f.table.empty() ? "null" : Json::Quote(f.table)},
                                          {"column", f.column.empty() ? "null" : Json::Quote(f.column)},
                                          {"query", f.query.empty() ? "null" : Json::Quote(f.query)},
                                          {"form", f.form.empty() ? "null" : Json::Quote(f.form)},
                                          {"happens", Json::Quote(f.happens)},
                                          {"todo", Json::Quote(f.todo)}}));
      o.emplace_back("readiness", Json::Array(readiness));
      o.emplace_back("readiness_not", a.readinessNot.empty() ? "null" : Json::Quote(a.readinessNot));
    }
    files.push_back(Json::Object(o));
  }
  std::string doc = Json::Object({{"target", Json::Quote(std::string(ServerTargetName(target)))},
                                  {"exit_status", std::to_string(status)},
                                  {"findings", std::to_string(total)},
                                  {"not_access", std::to_string(walk.notAccess)},
                                  {"filtered", std::to_string(walk.filtered)},
                                  {"files", Json::Array(files)}});
  std::printf("%s\n", doc.c_str());
}


// A silent callback that still hears Ctrl-C: a worker whose progress the
// estate's line shows instead.
class QuietCallback : public StatusCallback {
 public:
  void Register(bool) override {}
  void StartStatus() override {}
  void Title(const std::string&, const std::string&) override {}
  void Status(int32_t, int32_t) override {}
  void StopStatus() override {}
  // The only method here that does anything: it passes an interrupt on to the engine as a request
  // to cancel, while the display calls are swallowed.
  bool CancelServer() override { return watch_.Requested(); }

 private:
  InterruptWatch watch_;
};

// What a compiled file keeps of what dbshift reads.
std::string CompiledNote(const std::string& path) {
  // The extension alone decides, in any letter case: Shop.MDE gives a note that begins "compiled
  // (mde)" and compares it with an mdb. Other extensions give an empty string, which the worker
  // takes as no note.
  std::string ext = fs::path(path).extension().string();
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".mde" && ext != ".accde") return {};
  return "compiled (" + ext.substr(1) + "): its tables, saved queries and links are read as in an " +
         (ext == ".mde" ? "mdb" : "accdb") +
         "; its forms, reports and modules are kept only compiled, without their design or code, and no "
         "migration carries them";
}

// Fills in what can be known without opening the database. Resuming compares this size and time
// with the inventory's, and the worker starts its row from here too, so both sides are measured
// the same way. If stat fails, size and time keep the row's defaults.
estate::InventoryRow RowOfFile(const std::string& path) {
  estate::InventoryRow row;
  row.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    row.size = static_cast<uint64_t>(st.st_size);
    row.modified = st.st_mtime;
  }
  row.format = estate::HeaderFormat(path);
  return row;
}

// The grade is worked out last because GradeOf takes the row itself, with its new status. The
// reason is put on one line as it is printed within a list.
void MarkUnreadable(estate::InventoryRow& row, const std::string& reason) {
  row.status = "unreadable";
  row.reason = OneLine(reason);
  row.grade = estate::GradeOf(row);
}

// A worker's answer: its row, the kept session, the error, the assessment.
std::string Payload(const estate::InventoryRow& row, const FileResult& r, bool withFindings) {
  // Each record is one line with a tag in its first field, R for the row, S for the session and E
  // for the error; the assessment's own lines follow. ReadPayload splits at line feeds, so an
  // encoded field must not contain a raw one.
  std::string out = estate::EncodeFields({"R", estate::RowJson(row)}) + "\n";
  out += estate::EncodeFields({"S", r.session}) + "\n";
  out += estate::EncodeFields({"E", r.error}) + "\n";
  // An estate run leaves the findings out, as its report and inventory are made from the rows.
  // There the parent's FileResult holds no findings, and the row's own count has to be asked
  // instead.
  if (withFindings && r.error.empty()) out += estate::EncodeAssessment(r.assessment);
  return out;
}

// Compared with the whole payload. An ordinary answer starts with an R record, so the two cannot
// be confused.
constexpr const char* kCancelledPayload = "C\n";

// The return value tells whether a row could be decoded, and so whether the child answered at all.
// False makes the caller treat the reading process as lost, even if other lines arrived.
bool ReadPayload(const std::string& text, estate::InventoryRow& row, FileResult& r) {
  bool haveRow = false;
  size_t at = 0;
  std::string rest;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const auto f = estate::DecodeFields(line);
    if (f[0] == "R" && f.size() == 2) {
      if (auto decoded = estate::RowFromJson(f[1])) row = std::move(*decoded), haveRow = true;
    } else if (f[0] == "S" && f.size() == 2) {
      r.session = f[1];
    } else if (f[0] == "E" && f.size() == 2) {
      r.error = f[1];
    } else {
      // Lines that fit none of the three records are gathered in order and decoded together as the
      // assessment once the loop is over. By then the error is known, and with an error they are
      // ignored.
      rest += line + "\n";
    }
  }
  if (r.error.empty() && !rest.empty())
    if (auto a = estate::DecodeAssessment(rest)) r.assessment = std::move(*a);
  return haveRow;
}

// The families hold pointers into the vector given to TotalsOf. That vector must outlive the
// totals and must not grow or be sorted while they are in use.
struct EstateTotals {
  size_t files = 0, assessed = 0, unreadable = 0;
  int64_t tables = 0, rows = 0;
  std::map<std::string, size_t> grades, roles, formats;
  std::map<std::string, std::vector<const estate::InventoryRow*>> families;  // of two files or more
};

EstateTotals TotalsOf(const std::vector<estate::InventoryRow>& rows) {
  EstateTotals t;
  // Collects families of every size first, since the size is known only after the last row; those
  // with a single member are then dropped.
  std::map<std::string, std::vector<const estate::InventoryRow*>> all;
  for (const auto& r : rows) {
    ++t.files;
    // Whatever status is not exactly "assessed" counts as unreadable, so the two numbers always
    // add up to the number of files.
    if (r.status == "assessed") ++t.assessed;
    else ++t.unreadable;
    t.tables += r.tables;
    t.rows += r.rows;
    ++t.grades[r.grade];
    if (!r.role.empty()) ++t.roles[r.role];
    ++t.formats[r.format.empty() ? "not an Access header" : r.format];
    if (!r.family.empty()) all[r.family].push_back(&r);
  }
  for (auto& [family, members] : all)
    if (members.size() > 1) t.families[family] = std::move(members);
  return t;
}

// The files of the row's own fingerprint.
size_t Copies(const std::vector<estate::InventoryRow>& rows, const estate::InventoryRow& row) {
  size_t n = 0;
  for (const auto& r : rows) n += !row.fingerprint.empty() && r.fingerprint == row.fingerprint ? 1 : 0;
  return n;
}

// A fixed list rather than the grades found, so that both outputs show each of these in the same
// order, with 0 where no file has it.
const char* const kGrades[] = {estate::kGradeAsIs, estate::kGradeChanges, estate::kGradeHand,
                               estate::kGradeUnreadable};

void PrintEstateText(const std::vector<estate::InventoryRow>& rows, const estate::WalkResult& walk,
                     size_t resumed, const std::string& inventory, ServerTarget target) {
  const EstateTotals t = TotalsOf(rows);
  std::printf("Estate assessment for %s\n\n", std::string(ServerTargetTitle(target)).c_str());
  std::printf("  %zu Access files: %zu assessed, %zu cannot be read", t.files, t.assessed, t.unreadable);
  if (resumed) std::printf(" (%zu from the inventory before)", resumed);
  std::printf("\n  %lld tables, %lld rows\n", static_cast<long long>(t.tables), static_cast<long long>(t.rows));
  std::printf("  %s\n", SkippedText(walk).c_str());
  std::printf("\n  Effort\n");
  for (const char* g : kGrades) {
    auto it = t.grades.find(g);
    std::printf("    %-16s %zu\n", g, it == t.grades.end() ? size_t{0} : it->second);
  }
  std::printf("\n  Roles\n");
  for (const auto& [role, n] : t.roles) std::printf("    %-16s %zu\n", role.c_str(), n);
  if (!t.families.empty()) std::printf("\n  Families (files of one schema, and front ends with their back end)\n");
  for (const auto& [family, members] : t.families) {
    std::printf("    family %s: %zu files\n", family.c_str(), members.size());
    for (const auto* m : members)
      std::printf("      %s  %s, %s%s\n", m->path.c_str(), m->role.c_str(), m->grade.c_str(),
                  m->newest == m->path && Copies(rows, *m) > 1 ? ", newest of its copies" : "");
  }
  // Shared by the two loops below. Unreadable rows and paths the walk refused stand under one
  // heading, printed once by whichever comes first. Refused paths have no row, so they are not in
  // the file totals above.
  bool heading = false;
  for (const auto& r : rows) {
    if (r.status == "assessed") continue;
    if (!heading) std::printf("\n  Cannot be read\n");
    heading = true;
    std::printf("    %s\n      %s\n", r.path.c_str(), r.reason.c_str());
  }
  for (const auto& f : walk.refused) {
    if (!heading) std::printf("\n  Cannot be read\n");
    heading = true;
    std::printf("    %s\n      %s\n", f.path.c_str(), f.reason.c_str());
  }
  std::printf("\n  inventory: %s\n", inventory.c_str());
}

void PrintEstateJson(const std::vector<estate::InventoryRow>& rows, const estate::WalkResult& walk, size_t resumed,
                     const std::string& inventory, ServerTarget target, int status) {
  const EstateTotals t = TotalsOf(rows);
  std::vector<std::pair<std::string, std::string>> grades, roles;
  for (const char* g : kGrades) {
    auto it = t.grades.find(g);
    grades.emplace_back(g, std::to_string(it == t.grades.end() ? 0 : it->second));
  }
  for (const auto& [role, n] : t.roles) roles.emplace_back(role, std::to_string(n));
  std::vector<std::string> families, unreadable;
  for (const auto& [family, members] : t.families) {
    std::vector<std::string> paths;
    std::string newest;
    // The comma makes both assignments part of the loop. The newest path is overwritten each time
    // round, so the family shows what its last member names.
    for (const auto* m : members) paths.push_back(Json::Quote(m->path)), newest = m->newest;
    families.push_back(Json::Object({{"family", Json::Quote(family)},
                                     {"newest", Json::Quote(newest)},
                                     {"files", Json::Array(paths)}}));
  }
  for (const auto& r : rows)
    if (r.status != "assessed")
      unreadable.push_back(Json::Object({{"path", Json::Quote(r.path)}, {"reason", Json::Quote(r.reason)}}));
  for (const auto& f : walk.refused)
    unreadable.push_back(Json::Object({{"path", Json::Quote(f.path)}, {"reason", Json::Quote(f.reason)}}));
  std::printf("%s\n", Json::Object({{"target", Json::Quote(std::string(ServerTargetName(target)))},
                                    {"exit_status", std::to_string(status)},
                                    {"inventory", Json::Quote(inventory)},
                                    {"files", std::to_string(t.files)},
                                    {"assessed", std::to_string(t.assessed)},
                                    {"resumed", std::to_string(resumed)},
                                    {"not_access", std::to_string(walk.notAccess)},
                                    {"filtered", std::to_string(walk.filtered)},
                                    {"tables", std::to_string(t.tables)},
                                    {"rows", std::to_string(t.rows)},
                                    {"grades", Json::Object(grades)},
                                    {"roles", Json::Object(roles)},
                                    {"families", Json::Array(families)},
                                    {"unreadable", Json::Array(unreadable)}})
                          .c_str());
}

// An absent option gives no value, which the walk options take as no limit. A value that cannot be
// parsed ends in a usage refusal instead of being dropped, since otherwise more files would be
// assessed than were asked for.
std::optional<int64_t> DateOption(const Invocation& in, const char* name) {
  if (!in.Has(name)) return std::nullopt;
  auto d = estate::ParseDate(in.Value(name));
  if (!d) RefuseUsage(std::string(name) + ": give a date as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (UTC)", in);
  return d;
}

// Works as DateOption does. Because units are counted in 1024s, 10k stands for 10240 bytes.
std::optional<uint64_t> SizeOption(const Invocation& in, const char* name) {
  if (!in.Has(name)) return std::nullopt;
  auto n = estate::ParseSize(in.Value(name));
  if (!n) RefuseUsage(std::string(name) + ": give a size in bytes, or with k, M or G (1024s)", in);
  return n;
}

}  // namespace

int RunAssess(const Invocation& in) {
  const std::string targetName = in.Value("--target", "xandor");
  const auto target = ParseServerTarget(targetName);
  // RefuseUsage must not return: further down the target is dereferenced without another check.
  if (!target) RefuseUsage("--target takes xandor or postgresql, not " + targetName, in);
  const std::string user = in.Value("--access-user");
  const std::string passwordFile = in.Value("--access-password-file");
  const std::string keepName = in.Value("--session");
  if (in.Has("--session") && keepName.empty()) RefuseUsage("--session needs a value", in);
  const std::string codePage = CodePageOption(in);
  const std::string report = in.Value("--report");
  if (in.Has("--report") && report.empty()) RefuseUsage("--report needs a file name", in);
  int jobs = 1;
  if (in.Has("--jobs")) {
    const std::string text = in.Value("--jobs");
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // A non-empty rest refuses input such as "4x". The range check also catches overflow, as
    // strtol then gives the largest or smallest long, which lies outside 1 to 256.
    if (text.empty() || *end || n < 1 || n > 256) RefuseUsage("--jobs: give a number from 1 to 256", in);
    jobs = static_cast<int>(n);
  }
  // Each kept session goes into the one repository, which one process writes at a time.
  if (jobs > 1 && !keepName.empty()) RefuseUsage("--session cannot go with --jobs above 1", in);
  estate::WalkOptions walkOptions;
  walkOptions.recursive = in.Has("--recursive");
  walkOptions.include = in.Values("--include");
  walkOptions.exclude = in.Values("--exclude");
  walkOptions.minSize = SizeOption(in, "--min-size");
  walkOptions.maxSize = SizeOption(in, "--max-size");
  walkOptions.modifiedAfter = DateOption(in, "--modified-after");
  walkOptions.modifiedBefore = DateOption(in, "--modified-before");
  std::string inventory = in.Value("--inventory");
  if (in.Has("--inventory") && inventory.empty()) RefuseUsage("--inventory needs a file name", in);
  const bool resume = in.Has("--resume");
  if (resume && inventory.empty()) RefuseUsage("--resume continues an inventory: it needs --inventory FILE", in);
  std::optional<estate::InventoryFormat> inventoryFormat;
  if (!inventory.empty()) {
    inventoryFormat = estate::InventoryFormatOf(inventory);
    if (!inventoryFormat) RefuseUsage("--inventory: give a file name ending in .csv or .json", in);
    inventory = Absolute(inventory);
  }
  const bool estateRun = !inventory.empty();
  // A report that could not be written is refused before the run, not after.
  if (!report.empty() && CheckReportFile(report) != kExitOk) return kExitError;
  // Refusing here, before the walk, keeps an earlier inventory from being overwritten or added to
  // by a run that was not asked to resume it.
  if (estateRun && !resume && fs::exists(inventory)) {
    std::fprintf(stderr, "dbshift: %s: the inventory exists already\n  hint: give --resume to carry on with it, or "
                         "another file name\n", inventory.c_str());
    return kExitError;
  }

  const estate::WalkResult walk = estate::Walk(in.args, walkOptions);
  std::vector<estate::InventoryRow> resumedRows;
  std::vector<std::string> files;
  try {
    if (resume) {
      // A row stands for its file while the file is as it was; a changed file is assessed again.
      std::map<std::string, estate::InventoryRow> before;
      for (auto& r : Within(inventory, [&] { return estate::ReadInventory(inventory, *inventoryFormat); }))
        before[r.path] = std::move(r);
      for (const auto& f : walk.files) {
        auto it = before.find(f);
        const estate::InventoryRow now = RowOfFile(f);
        // A row of another target's assessment does not stand for this one.
        if (it != before.end() && it->second.size == now.size && it->second.modified == now.modified &&
            it->second.target == ServerTargetName(*target))
          resumedRows.push_back(std::move(it->second));
        else
          files.push_back(f);
      }
      // The inventory is cut down to the carried rows before any work starts. New rows are
      // appended to it, so an outdated row left in place would make the file appear twice.
      Within(inventory, [&] { estate::WriteInventory(inventory, *inventoryFormat, resumedRows); });
    } else {
      files = walk.files;
    }
  } catch (...) {
    return ReportCurrentFailure("assess");
  }

  // Both vectors have their full size from the start and share their index with files. Children
  // may finish in any order, and each answer goes into its own slot.
  std::vector<FileResult> results(files.size());
  std::vector<estate::InventoryRow> rows(files.size());
  bool cancelled = false;
  std::string password;
  std::string scratch;
  try {
    if (!passwordFile.empty()) password = Within(passwordFile, [&] { return ReadPasswordFile(passwordFile, "assess"); });
    // Without a session to keep, each file's session lives in a repository of its own, so files can be read at once.
    if (keepName.empty() && !files.empty()) {
      // mkdtemp replaces the six X in the string itself, so the name is final only after the call.
      // scratch is set after success; while it is empty, there is no folder to clean up.
      std::string tmpl = (fs::temp_directory_path() / "dbshift-assess-XXXXXX").string();
      if (!::mkdtemp(tmpl.data()))
        throw Failure(tmpl, {kFaultFileNotFound, std::string("a scratch folder cannot be made: ") + std::strerror(errno), "assess"});
      scratch = tmpl;
      // One empty repository made once and copied for each file: making one is most of a small file's time.
      WorkerPlan make;
      make.count = 1;
      // Opening the engine is all that is wanted, as it creates the repository at this path. The
      // returned text is not read. If nothing is created, the copies below fail and each worker
      // makes its own repository.
      make.work = [&](size_t) -> std::string {
        Invocation child = in;
        child.global.repository = scratch + "/template.mdb";
        EngineRun engine(child, true);
        return "made";
      };
      RunInChildren(make);
      std::error_code ec;
      // A -wal file left beside the template can hold changes that are not in the main file, and
      // only the main file is copied. Removing the template makes each copy fail, so the workers
      // create their repositories afresh.
      if (fs::exists(scratch + "/template.mdb-wal", ec)) fs::remove(scratch + "/template.mdb", ec);
    }
    // Detailed progress suits one file at a time. With several workers, or an inventory, a single
    // line counts finished files instead; it is drawn unless --quiet is given, and then only with
    // --progress or when stderr is a terminal.
    const bool perFileProgress = jobs == 1 && !estateRun;
    EstateLine line("Assessing the estate", !perFileProgress && !in.global.quiet && (in.global.progress || isatty(STDERR_FILENO)),
                    files.size());
    InterruptWatch watch;
    WorkerPlan plan;
    plan.count = files.size();
    plan.jobs = jobs;
    plan.work = [&](size_t i) -> std::string {
      Invocation child = in;
      if (!scratch.empty()) {
        // A folder for each index gives every worker its own repository, so parallel ones never
        // write to the same file. With --session scratch is empty and the child uses the
        // repository from the command line.
        const std::string folder = scratch + "/" + std::to_string(i);
        fs::create_directory(folder);
        child.global.repository = folder + "/ds.mdb";
        std::error_code ec;
        fs::copy_file(scratch + "/template.mdb", child.global.repository, ec);
        if (ec) fs::remove(child.global.repository, ec);  // made afresh instead
      }
      estate::InventoryRow row = RowOfFile(files[i]);
      row.target = std::string(ServerTargetName(*target));
      // A damaged file can send libmdb round a loop while its rows are read:
      // two minutes, and a second more per MB, is far beyond a sound file's need.
      const rlim_t seconds = 120 + static_cast<rlim_t>(row.size >> 20);
      // A file of 50 MB gets 170 seconds, with the hard limit at 175. This is processor time, so
      // waiting for the disk does not count. Reaching it ends the child by a signal; the parent
      // then finds no row in its answer and reports the file as unreadable.
      const rlimit cpu{seconds, seconds + 5};
      ::setrlimit(RLIMIT_CPU, &cpu);
      FileResult r;
      // AssessOne turns a file's errors into text itself, so what arrives here is a cancellation
      // or a failure to set up the engine. 818 becomes the cancelled answer, the rest the file's
      // error, so that one bad file does not end the run.
      try {
        EngineRun engine(child, true);
        std::unique_ptr<StatusCallback> progress;
        if (perFileProgress) progress = std::make_unique<TerminalCallback>(in.global.progress);
        else progress = std::make_unique<QuietCallback>();
        ProgressRegistration registered(engine.Engine(), *progress);
        const std::string name = SessionNameFor(keepName, i, files.size(), files[i]);
        r = AssessOne(engine, files[i], name, !keepName.empty(), *target, user, password, codePage, row);
      } catch (const Error& e) {
        if (MessageOf(e.number()) == 818) return kCancelledPayload;
        r.error = MessageText(e.info());
      } catch (const Failure& f) {
        if (MessageOf(f.info().Number) == 818) return kCancelledPayload;
        r.error = MessageText(f.info());
      } catch (...) {
        r.error = MessageText(CaptureError());
      }
      if (!r.error.empty()) MarkUnreadable(row, r.error);
      // The note is added only where no reason stands yet, so it does not hide why a file could
      // not be read.
      if (const std::string note = CompiledNote(files[i]); !note.empty() && row.reason.empty()) row.reason = note;
      return Payload(row, r, !estateRun);
    };
    // An exception from writing the inventory is kept until the children have ended and the
    // scratch folder is gone. Only the first is kept; after it no further rows are written and
    // stop asks for the run to end.
    std::exception_ptr appendFailed;
    plan.done = [&](size_t i, const ChildEnd& end) {
      // Each repository copy is removed as soon as its child has ended, so the space needed
      // follows the number of jobs rather than the number of files.
      if (!scratch.empty()) {
        std::error_code ec;
        fs::remove_all(scratch + "/" + std::to_string(i), ec);
      }
      // A child stopped by Ctrl-C before it could answer was cancelled too.
      if (end.payload == kCancelledPayload || (end.payload.empty() && (watch.Requested() || (!end.exited && end.status == SIGINT)))) {
        cancelled = true;
        return;
      }
      FileResult& r = results[i];
      r.path = files[i];
      if (!ReadPayload(end.payload, rows[i], r)) {
        // The reader died with the file: name it, and go on with the others.
        rows[i] = RowOfFile(files[i]);
        rows[i].target = std::string(ServerTargetName(*target));
        r.error = "The file could not be assessed: its reading process " + ChildEndText(end) +
                  ". The file may be damaged: compact and repair it in Access, then assess it again.";
        MarkUnreadable(rows[i], r.error);
      }
      line.Done();
      // Rows are written one by one as files finish, so a run that is interrupted leaves an
      // inventory that --resume can carry on with.
      if (estateRun && !appendFailed) {
        try {
          Within(inventory, [&] { estate::AppendInventoryRow(inventory, *inventoryFormat, rows[i]); });
        } catch (...) {
          appendFailed = std::current_exception();
        }
      }
    };
    plan.stop = [&] { return cancelled || watch.Requested() || appendFailed != nullptr; };
    plan.tick = [&] { line.Draw(); };
    RunInChildren(plan);
    line.Erase();
    if (!scratch.empty()) {
      std::error_code ec;
      fs::remove_all(scratch, ec);
    }
    std::fill(password.begin(), password.end(), '\0');
    // Thrown only after the scratch folder is removed and the password overwritten. A failed write
    // comes before the cancellation, so it is the one reported when both happened.
    if (appendFailed) std::rethrow_exception(appendFailed);
    if (cancelled || watch.Requested()) RaiseAppError(818, "assess");
  } catch (...) {
    // Repeats the clean-up of the normal path, because an exception can leave the block before
    // that is reached. Folder removal uses the error code form so that it cannot throw and replace
    // the failure being reported.
    std::fill(password.begin(), password.end(), '\0');
    if (!scratch.empty()) {
      std::error_code ec;
      fs::remove_all(scratch, ec);
    }
    return ReportCurrentFailure("assess", keepName);
  }

  // Paths the walk refused count as failures although they never became a row or a result. A
  // failure outweighs findings: one unreadable file among others with findings gives kExitError,
  // not 3.
  bool failed = !walk.refused.empty(), findings = false;
  for (const auto& r : results) {
    failed = failed || !r.error.empty();
    findings = findings || !r.assessment.findings.empty();
  }
  // Needed for estate runs, whose results arrive without findings; the rows carry the counts.
  for (const auto& r : rows) findings = findings || r.FindingCount() > 0;
  for (const auto& r : resumedRows) {
    failed = failed || r.status != "assessed";
    findings = findings || r.FindingCount() > 0;
  }
  int status = failed ? kExitError : findings ? kExitFindings : kExitOk;

  if (estateRun) {
    std::vector<estate::InventoryRow> all = std::move(resumedRows);
    // Taken before the new rows are added, so it is the number carried over from the inventory.
    const size_t resumed = all.size();
    for (auto& r : rows) all.push_back(std::move(r));
    std::sort(all.begin(), all.end(),
              [](const estate::InventoryRow& a, const estate::InventoryRow& b) { return a.path < b.path; });
    // Families can only be worked out once carried and new rows are together, since a front end
    // may be in one set and its back end in the other. The inventory is then written again in
    // full, sorted by path, in place of the rows appended during the run.
    estate::Families(all);
    try {
      Within(inventory, [&] { estate::WriteInventory(inventory, *inventoryFormat, all); });
    } catch (...) {
      ReportCurrentFailure("assess");
      // The run goes on to its report and output, as the results are still in memory; only the
      // status records the failure. It is settled before printing because the JSON includes it.
      status = kExitError;
    }
    if (!report.empty() && WriteReportFile(EstateReport(*target, all, walk.refused), report) != kExitOk)
      status = kExitError;
    if (in.Has("--json"))
      PrintEstateJson(all, walk, resumed, inventory, *target, status);
    else
      PrintEstateText(all, walk, resumed, inventory, *target);
    std::fflush(stdout);
    return status;
  }

  std::vector<FileResult> shown;
  // Refused paths are turned into results with an error, so the printers and the report treat them
  // like files that failed while being read. They come before the others.
  for (const auto& f : walk.refused) shown.push_back({f.path, f.reason, {}, {}});
  for (auto& r : results) shown.push_back(std::move(r));
  if (!report.empty()) {
    std::vector<FileAssessment> assessed;
    std::vector<UnassessedFile> unassessed;
    for (const auto& r : shown) {
      if (r.error.empty()) assessed.push_back(r.assessment);
      else unassessed.push_back({r.path, r.error});
    }
    // Written before the output below, so that a failed write is already in the exit_status that
    // PrintJson prints.
    if (WriteReportFile(AssessmentReport(*target, assessed, unassessed), report) != kExitOk)
      status = kExitError;
  }
  if (in.Has("--json"))
    PrintJson(shown, *target, status, walk);
  else
    PrintText(shown, *target, walk);
  std::fflush(stdout);
  return status;
}

}  // namespace dbshift::cli
