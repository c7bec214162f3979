#include "reports/ReportData.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <regex>

#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorLog.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/dao/access/SavedQueries.h"
#include "platform/secret/Mask.h"
#include "repository/MigrationSummary.h"
#include "repository/BuildState.h"
#include "repository/CommandMarkers.h"
#include "repository/SessionTarget.h"
#include "reports/Reports.h"

namespace dbshift::reports {

namespace {

using Record = std::map<std::string, std::string>;

std::string FileName(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// Line breaks as "\n" only; the server's and Access's texts carry CR LF.
std::string Lines(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string TextOf(const dao::Value& v) {
  if (v.IsNull()) return {};
  if (v.IsReal()) {
    double d = v.AsDouble();
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  }
  return HideSecrets(Lines(v.AsText()));
}

std::string Count(int64_t n) { return std::to_string(n); }

std::vector<Record> QueryRecords(const SectionDef& sec, const std::string& condition, dao::Database& repo) {
  std::string sql = sec.query;
  for (size_t at; (at = sql.find("{selection}")) != std::string::npos;)
    sql.replace(at, 11, "(" + condition + ")");
  std::vector<Record> out;
  try {
    auto rs = repo.OpenRecordset(sql, dao::RecordsetType::Snapshot);
    const int n = rs->FieldCount();
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(rs->FieldName(i));
    for (; !rs->EOF_(); rs->MoveNext()) {
      Record r;
      for (int i = 0; i < n; ++i) r[names[static_cast<size_t>(i)]] = TextOf(rs->Field(i));
      out.push_back(std::move(r));
    }
  } catch (const Error& e) {
    RaiseReportError(kReportBadDefinition, sec.heading, "the query cannot be read: " + e.info().Description);
  }
  return out;
}

std::vector<Record> SummaryRecords(const std::string& source, const MigrationSummary& s, bool dataMoved,
                                   bool earlierScan) {
  std::vector<Record> out;
  auto databaseName = [&](int32_t id) {
    for (const auto& d : s.databases)
      if (d.id == id) return FileName(d.path);
    return std::string();
  };
  if (source == "summary.databases") {
    for (const auto& d : s.databases)
      out.push_back({{"Database", FileName(d.path)},
                     {"Path", d.path},
                     {"Kind", d.application ? "added" : "attached"},
                     {"ServerUser", d.serverUser},
                     {"Tables", Count(d.tables)},
                     {"Rows", Count(d.rows)}});
  } else if (source == "summary.commands") {
    for (const auto& g : s.commands)
      out.push_back({{"Group", g.group},
                     {"Type", g.type},
                     {"Statements", Count(g.commands)},
                     {"Sent", Count(g.sent)},
                     {"Accepted", Count(g.accepted)},
                     {"Rejected", Count(g.rejected)},
                     {"NotSent", Count(g.commands - g.sent)}});
  } else if (source == "summary.tables") {
    for (const auto& t : s.tables) {
      std::string status = "not moved";
      if (t.moveData && t.rowsMoved) status = *t.rowsMoved < t.rowsInAccess ? "SHORT" : "complete";
      else if (t.moveData) status = dataMoved ? "not moved" : "no data movement";
      else status = "not chosen";
      out.push_back({{"Database", databaseName(t.idDatabase)},
                     {"AccessName", t.name},
                     {"ServerName", t.serverName},
                     {"Scanned", Count(t.rowsInAccess)},
                     {"Moved", t.rowsMoved ? Count(*t.rowsMoved) : ""},
                     {"Status", status}});
    }
  } else if (source == "summary.relations") {
    using Outcome = MigrationSummary::RelationOutcome;
    auto joined = [](const std::vector<std::string>& v) {
      std::string out;
      for (const auto& x : v) out += (out.empty() ? "" : ", ") + x;
      return out;
    };
    for (const auto& r : s.relations) {
      std::string rules = r.enforced ? "enforced" : "not enforced";
      if (r.updateCascade) rules += ", cascade update";
      if (r.deleteCascade) rules += ", cascade delete";
      if (r.oneToOne) rules += ", one to one";
      std::string detail;
      switch (r.outcome) {
        case Outcome::Refused:
          detail = "The server refused the foreign key: it does not exist. The server said: " + r.serverWords;
          break;
        case Outcome::NotValidated:
          detail = "The foreign key exists but is not validated: new rows are checked, the rows already there "
                   "were not, and some break it. The server said: " + r.serverWords;
          break;
        case Outcome::ValidationNotSent:
          detail = "The foreign key exists but is not validated: its validation was not sent.";
          break;
        case Outcome::NotGenerated:
          detail = "Chosen, but no statement was generated for it: a table of it is not migrated.";
          break;
        default: break;
      }
      out.push_back({{"Database", databaseName(r.idDatabase)},
                     {"AccessName", r.name},
                     {"Constraint", r.outcome == Outcome::NotEnforced ? "" : r.constraint},
                     {"ParentKey", r.parentTable + " (" + joined(r.parentColumns) + ")"},
                     {"ChildKey", r.childTable + " (" + joined(r.childColumns) + ")"},
                     {"Rules", rules},
                     {"Outcome", RelationOutcomeWords(r.outcome)},
                     {"Detail", HideSecrets(detail)}});
    }
  } else if (source == "summary.queries") {
    using Outcome = MigrationSummary::StatementOutcome;
    for (size_t i = 0; i < s.queries.size(); ++i) {
      const auto& q = s.queries[i];
      const MigrationSummary::QueryOutcome o = i < s.queryOutcomes.size() ? s.queryOutcomes[i] : MigrationSummary::QueryOutcome{};
      const bool function = q.View.find('(') != std::string::npos;
      std::string became = q.View.empty() ? "left out" : (function ? "function " : "view ") + q.View;
      std::string server = "-";  // left out: nothing was sent
      if (!q.View.empty()) {
        switch (o.outcome) {
          case Outcome::NotGenerated: server = "not generated"; break;
          case Outcome::NotSent: server = "not sent"; break;
          case Outcome::Accepted: server = "created"; break;
          case Outcome::Refused: server = "REFUSED"; break;
        }
      }
      std::string detail;
      if (q.View.empty()) detail += "-- Left out: " + q.Reason + "\n";
      if (o.outcome == Outcome::Refused) detail += "-- The server refused it: " + o.serverWords + "\n";
      detail += Lines(q.AccessSql);
      out.push_back({{"Database", databaseName(q.idDatabase)},
                     {"Query", q.Query},
                     {"Type", dao::access::QueryTypeName(q.Type)},
                     {"Became", became},
                     {"Reason", q.Reason},
                     {"Outcome", server},
                     {"AccessSql", HideSecrets(detail)}});
    }
  } else if (source == "summary.log") {
    for (const auto& g : s.errorLog)
      out.push_back({{"Subsystem", g.subsystem},
                     {"Entries", Count(static_cast<int64_t>(g.entries.size()))},
                     {"Kind", g.subsystem == kNoteSubSystem ? "notes" : "problems"}});
  } else if (source == "summary.totals") {
    int32_t sent = 0, accepted = 0;
    for (const auto& g : s.commands) {
      sent += g.sent;
      accepted += g.accepted;
    }
    int64_t scanned = 0, moved = 0;
    int32_t chosen = 0;
    for (const auto& t : s.tables) {
      if (!t.moveData) continue;
      ++chosen;
      scanned += t.rowsInAccess;
      moved += t.rowsMoved.value_or(0);
    }
    auto add = [&](const std::string& measure, const std::string& value) {
      out.push_back({{"Measure", measure}, {"Value", value}});
    };
    add("Statements generated", Count(s.CommandCount()));
    add("Statements sent to the server", Count(sent));
    add("Accepted by the server", Count(accepted));
    add("Rejected by the server", Count(s.RejectedCount()));
    add("Tables chosen for the data", Count(chosen));
    add("Rows scanned in Access", Count(scanned));
    add("Rows moved", !dataMoved     ? std::string("no data movement")
                      : earlierScan ? Count(moved) + " (by the last build, made from the earlier scan)"
                                    : Count(moved));
    add("Tables short of rows", Count(s.ShortTableCount()));
    add("Problems in the migration log", Count(s.ProblemEntryCount()));
    add("Foreign keys refused or not validated", Count(s.RefusedRelationCount()));
    if (!s.queries.empty()) {
      add("Saved queries made into views", Count(s.ViewCount()));
      add("Saved queries made into functions", Count(s.FunctionCount()));
      add("Saved queries left out", Count(s.LeftOutCount()));
      add("Views and functions refused by the server", Count(s.RefusedQueryCount()));
    }
  }
  return out;
}

double Number(const std::string& text) {
  try {
    return text.empty() ? 0 : std::stod(text);
  } catch (const std::exception&) {
    return 0;
  }
}

Section Layout(const SectionDef& def, const std::vector<Record>& records) {
  Section sec;
  sec.heading = def.heading;
  sec.columns = def.columns;
  sec.detailHeading = def.detailHeading;
  sec.detailCode = def.detailCode;
  sec.empty = def.empty;
  auto field = [](const Record& r, const std::string& name) {
    auto it = r.find(name);
    return it == r.end() ? std::string() : it->second;
  };
  for (const auto& r : records) {
    const std::string groupName = def.group.empty() ? std::string() : field(r, def.group);
    auto g = std::find_if(sec.groups.begin(), sec.groups.end(), [&](const Group& x) { return x.name == groupName; });
    if (g == sec.groups.end()) {
      sec.groups.push_back({groupName, {}});
      g = sec.groups.end() - 1;
    }
    Row row;
    for (const auto& c : def.columns) {
      // Statements read as the script files have them, without the build's markers.
      Cell cell{c.code ? Lines(repository::StripCommandMarkers(field(r, c.field))) : field(r, c.field)};
      if (!c.barOf.empty()) {
        const std::string ofText = field(r, c.barOf);
        if (cell.text.empty() || ofText.empty()) {
          cell.text = cell.text.empty() ? "-" : cell.text;
        } else {
          const double value = Number(cell.text), of = Number(ofText);
          // Nothing to move is all of it moved.
          cell.fraction = of <= 0 ? 1.0 : std::clamp(value / of, 0.0, 1.0);
          const long pct = std::lround(std::floor(cell.fraction * 1000) / 10);
          cell.text = std::to_string(pct) + "%";
        }
      }
      row.cells.push_back(std::move(cell));
    }
    if (!def.detailField.empty())
      row.detail =
          def.detailCode ? Lines(repository::StripCommandMarkers(field(r, def.detailField))) : field(r, def.detailField);
    if (const std::string reply = def.replyField.empty() ? std::string() : field(r, def.replyField); !reply.empty()) {
      const std::string comment = def.detailCode ? "-- " : "";
      row.detail += std::string(row.detail.empty() ? "" : "\n") + comment + "The server refused it: " +
                    ServerWordsOf(reply);
      // A PostgreSQL key or check added NOT VALID stays when its validation is refused.
      if (row.detail.rfind("ALTER TABLE ", 0) == 0 && row.detail.find(" VALIDATE CONSTRAINT ") != std::string::npos)
        row.detail += "\n" + comment + "The constraint exists but is not validated: it checks new rows, not the "
                      "rows already there.";
    }
    g->rows.push_back(std::move(row));
  }
  return sec;
}

}  // namespace

std::string Produced(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%d %B %Y, %H:%M %Z", &tm);
  return buf;
}

namespace {

// "2026-12-15T18:02:11Z" as the report's own dates read; as it is when it
// is no such time.
std::string ForPeople(const std::string& utc) {
  std::tm tm{};
  const char* end = strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (!end || *end) return utc;
  return Produced(std::chrono::system_clock::from_time_t(timegm(&tm)));
}

}  // namespace

size_t Section::RowCount() const {
  size_t n = 0;
  for (const auto& g : groups) n += g.rows.size();
  return n;
}

std::string HideSecrets(std::string text) { return secret::MaskSecrets(std::move(text)); }

Report ProduceReport(const ReportDefinition& def, const std::string& selection, dao::Database& repo,
                     int32_t idSession, std::chrono::system_clock::time_point now) {
  TraceScope trace("Reports.ProduceReport");
  const auto build = repository::ReadBuildState(repo, idSession);
  const bool dataMoved = build && build->kind == "structure-and-data";
  // The summary reads the session row first: a session that is not there is
  // refused before any section runs.
  const MigrationSummary summary = ReadMigrationSummary(repo, idSession, dataMoved);
  Report r;
  r.title = def.title;
  r.landscape = def.landscape;
  r.session = summary.SessionName;
  r.sessionId = idSession;
  r.produced = Produced(now);
  r.facts.push_back({"Session", summary.SessionName});
  r.facts.push_back({"Target server",
                     std::string(ServerTargetTitle(repository::ReadSessionTarget(repo, idSession)))});
  std::string files;
  for (const auto& d : summary.databases) files += (files.empty() ? "" : ", ") + d.path;
  r.facts.push_back({"Access databases", files.empty() ? "none" : files});
  r.facts.push_back({"Last build", !build ? "not built"
                                           : build->kind + ", started " + ForPeople(build->started) +
                                                 (build->Finished() ? ", finished " + ForPeople(build->finished)
                                                                    : ", did not finish")});
  r.facts.push_back({"Repository", repo.Name()});
  const std::string condition = SelectionCondition(selection, idSession);
  for (const auto& sec : def.sections) {
    const auto records =
        sec.query.empty() ? SummaryRecords(sec.source, summary, dataMoved, build && build->earlierScan) : QueryRecords(sec, condition, repo);
    r.sections.push_back(Layout(sec, records));
  }
  return r;
}

}  // namespace dbshift::reports
