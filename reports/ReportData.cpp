/*
 * Turns one migration session into the content of a report: titles, facts and sections of grouped
 * rows, with no drawing done here. ProduceReport reads the build state, then the summary, then the
 * target server, and hands them by reference to the helpers, which keep nothing between calls. For
 * each section it fetches records either through the section's own SQL (QueryRecords) or from the
 * summary in memory (SummaryRecords). Both give the same shape, a map from field name to text, so
 * Layout can apply columns, groups, bars and details without knowing the source. Text values from
 * queries and composed detail texts pass HideSecrets on their way into the records.
 */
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

// Both separators count, so "C:\data\shop.mdb" gives "shop.mdb". With no separator find_last_of
// returns npos, and npos + 1 wraps to 0, which keeps the whole string. A path ending in a
// separator gives an empty name.
std::string FileName(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// Line breaks as "\n" only; the server's and Access's texts carry CR LF.
std::string Lines(std::string text) {
  // Each CR goes, wherever it stands; the loop after it trims only trailing line feeds and blanks,
  // in any mix. Leading blanks stay, so the indentation of a statement's first line survives.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Null becomes empty text, which Layout later reads as "no value": a bar over it prints "-" and a
// blank reply adds no refusal line.
std::string TextOf(const dao::Value& v) {
  if (v.IsNull()) return {};
  if (v.IsReal()) {
    double d = v.AsDouble();
    // A whole real prints without a decimal part, 1234.0 as "1234". The bound of 1e15 keeps the
    // cast well inside long long and within the range where a double holds whole numbers exactly;
    // a NaN or an infinity fails the tests and takes the text path below.
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  }
  return HideSecrets(Lines(v.AsText()));
}

std::string Count(int64_t n) { return std::to_string(n); }

// The field a section's verdict fills.
constexpr const char* kVerdictField = "Verification";

// Declared ahead because VerdictWords and QueryRecords use these two before their definitions
// further down.
std::string ForPeople(const std::string& utc);
double Number(const std::string& text);

// What the last verification found for a table, as the Tables report's
// groups say it under the table's name.
std::string VerdictWords(const MigrationSummary& s, int32_t idTable) {
  // The first table with this id decides. An id that is not in the summary falls through to the
  // plain "not verified" at the end, so a query row without a known table still gets a verdict.
  for (const auto& t : s.tables) {
    if (t.idTable != idTable) continue;
    // verified has three states: unset means no verification result, true means the values
    // matched, false means a difference was found. The has-value test must come before the
    // dereference on the next line.
    if (!t.verified) return t.moveData ? "Verification: not verified" : "Verification: not verified (its data is not moved)";
    if (*t.verified) return "Verification: verified on " + ForPeople(t.verifiedAt);
    return "Verification: DIFFERS (verified on " + ForPeople(t.verifiedAt) + "): " + t.difference;
  }
  return "Verification: not verified";
}

// Runs a section's SQL and returns a record per row, in the order the query gives them. Database
// errors are raised again as kReportBadDefinition under the section's heading, so the reader
// learns which section of the definition failed.
std::vector<Record> QueryRecords(const SectionDef& sec, const std::string& condition, dao::Database& repo,
                                 const MigrationSummary& summary) {
  std::string sql = sec.query;
  // Replaces each {selection}, 11 characters long, until none is left. The parentheses keep an OR
  // inside the condition from binding with an AND that the query puts around it: "a=1 AND
  // {selection}" must become "a=1 AND (b=2 OR c=3)".
  for (size_t at; (at = sql.find("{selection}")) != std::string::npos;)
    sql.replace(at, 11, "(" + condition + ")");
  std::vector<Record> out;
  try {
    auto rs = repo.OpenRecordset(sql, dao::RecordsetType::Snapshot);
    const int n = rs->FieldCount();
    std::vector<std::string> names;
    // The names are collected once, before the rows, so that they can be checked even when the
    // query returns no rows, and then serve as the keys of each record.
    for (int i = 0; i < n; ++i) names.push_back(rs->FieldName(i));
    // A field the definition names that the query does not give would print blank.
    for (const auto& f : NamedFields(sec))
      if (!(f == kVerdictField && !sec.verdictOf.empty()) &&
          std::none_of(names.begin(), names.end(), [&](const std::string& x) { return x == f; }))
        RaiseReportError(kReportBadDefinition, sec.heading,
                         "the section names the field '" + f + "', which its query does not give");
    for (; !rs->EOF_(); rs->MoveNext()) {
      Record r;
      for (int i = 0; i < n; ++i) r[names[static_cast<size_t>(i)]] = TextOf(rs->Field(i));
      // The verdict is no field of the query: it is worked out here from the table id in the
      // verdictOf field. That is why the check above lets kVerdictField pass when verdictOf is
      // set. A blank or unreadable id becomes 0 through Number.
      if (!sec.verdictOf.empty()) r[kVerdictField] = VerdictWords(summary, static_cast<int32_t>(Number(r[sec.verdictOf])));
      out.push_back(std::move(r));
    }
  } catch (const Error& e) {
    RaiseReportError(kReportBadDefinition, sec.heading, "the query cannot be read: " + e.info().Description);
  }
  return out;
}

// "2026-12-15T18:02:11Z" as the report's own dates read; as it is when it
// is no such time.
std::string ForPeople(const std::string& utc) {
  std::tm tm{};
  const char* end = strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // strptime returns null when the text does not fit, and otherwise the place where it stopped.
  // Anything left over there, such as fractions of a second, also counts as no match, and the text
  // goes back unchanged.
  if (!end || *end) return utc;
  // timegm reads the fields as UTC, where mktime would take them as local time and shift the
  // result. Produced then prints the moment in the local time zone.
  return Produced(std::chrono::system_clock::from_time_t(timegm(&tm)));
}

// A refused statement's log entry: "PostgreSQL rejected: STATEMENT PostgreSQL
// reports: WORDS"; the statement, or empty when the entry is no such one.
std::string RefusedStatementOf(const std::string& logged) {
  // The first " rejected:" and the last " reports:" bound the statement, so a statement that
  // itself contains " reports:" is not cut short.
  const size_t from = logged.find(" rejected:");
  const size_t to = logged.rfind(" reports:");
  // " rejected:" is 10 characters, so the statement starts at from + 10. The last test also
  // refuses an entry whose " reports:" comes before that point, which would otherwise make the
  // length in substr wrap around.
  if (from == std::string::npos || to == std::string::npos || to <= from + 10) return {};
  std::string text;
  for (char c : logged.substr(from + 10, to - from - 10)) {
    // Line breaks and tabs become blanks, and a run of blanks shrinks to one, with none at the
    // start. ProblemRecords depends on this: it searches for " FOREIGN KEY " with single blanks,
    // which would miss a statement broken over lines.
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (!(c == ' ' && (text.empty() || text.back() == ' '))) text += c;
  }
  // Without the server's name that ends it: "... PostgreSQL reports:".
  const size_t name = text.find_last_of(' ', text.size() > 1 ? text.size() - 2 : 0);
  // For "DROP TABLE x PostgreSQL" the last blank stands before the server's name, and cutting
  // there leaves "DROP TABLE x". The search starts one character before the end, so a trailing
  // blank is not taken for the separator. With no blank at all there is only the name, and the
  // result is empty.
  text.erase(name == std::string::npos ? 0 : name);
  return text;
}

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What did not arrive as it was in Access, a row per thing a person must
// act on; left-out queries are one row, their list is the queries report's.
std::vector<Record> ProblemRecords(const MigrationSummary& s, const std::optional<repository::BuildState>& build) {
  using Outcome = MigrationSummary::RelationOutcome;
  std::vector<Record> out;
  // Adds one problem row. Masking sits here because the texts carry server messages and
  // statements; Kind and Object are stored as given.
  auto add = [&](const std::string& kind, const std::string& object, const std::string& what) {
    out.push_back({{"Kind", kind}, {"Object", object}, {"What", HideSecrets(what)}});
  };
  // Without a build there are no refusals to explain the missing data, so this row says it. It
  // comes first in the list, and the cut to one page further down drops rows from the end, so it
  // stays.
  if (!build)
    add("Not built", "the server", "No statement was sent: the tables, their data and the views are only in the "
                                   "script files.");
  else if (!build->Finished())
    add("Build unfinished", "the server", "The last build (started " + ForPeople(build->started) +
                                              ") did not finish: what it left may be incomplete.");
  for (const auto& t : s.tables) {
    if (!t.moveData) continue;
    // A table with no rowsMoved is not reported as short: unset means that no count exists, which
    // differs from a count of 0.
    if (t.rowsMoved && *t.rowsMoved < t.rowsInAccess) {
      // The first refusal the data movement logged for the table says why.
      std::string first;
      // Looks for the first DATA MOVER entry of this table that contains "The server refused" and
      // keeps the text from there on. In an entry without those words find gives npos, min turns
      // that into the message's length, and the substr is empty, so first stays empty and the
      // search goes on.
      for (const auto& g : s.errorLog)
        for (const auto& e : g.entries)
          if (first.empty() && g.subsystem == "DATA MOVER" && e.idTable && *e.idTable == t.idTable)
            first = e.message.substr(std::min(e.message.size(), e.message.find("The server refused")));
      std::string what = std::to_string(*t.rowsMoved) + " of " + std::to_string(t.rowsInAccess) + " rows moved. " +
                         (first.empty() ? "See the Migration Log." : first);
      // One row a table: verification found what the refusal left.
      if (t.verified && !*t.verified) what += " Verification: " + t.difference + ".";
      add("Rows refused", t.name + " -> " + t.serverName, what);
    } else if (t.verified && !*t.verified) {
      // Reached only when the table is not short, so a table gives one row at most: here all its
      // rows arrived, or no count exists, but the values differ.
      add("Values differ", t.name + " -> " + t.serverName, t.difference);
    }
  }
  for (const auto& r : s.relations) {
    if (r.outcome == Outcome::Refused)
      add("Foreign key refused", r.name + " (" + r.constraint + ")", "It does not exist on the server: " + r.serverWords);
    else if (r.outcome == Outcome::NotValidated)
      add("Foreign key not validated", r.name + " (" + r.constraint + ")",
          "It checks new rows only; rows already there break it: " + r.serverWords);
  }
  // Other refused statements (keys, indexes, checks); foreign keys are above.
  for (const auto& g : s.errorLog)
    for (const auto& e : g.entries) {
      // Entries without a commandSeq are passed over, since they belong to no generated statement.
      if (!e.commandSeq) continue;
      const std::string statement = RefusedStatementOf(e.message);
      if (statement.empty() || statement.find(" FOREIGN KEY ") != std::string::npos ||
          statement.find(" VALIDATE CONSTRAINT ") != std::string::npos)
        continue;
      // Stays blank when the entry carries no table id or one that the summary does not know; the
      // statement in the row still tells what was refused.
      std::string object;
      for (const auto& t : s.tables)
        if (e.idTable && t.idTable == *e.idTable) object = t.name;
      add("Statement refused", object, statement + ": " + ServerWordsOf(e.message));
    }
  // Outcomes pair with queries by position, so both sizes bound the loop; a query without an
  // outcome is not reported.
  for (size_t i = 0; i < s.queries.size() && i < s.queryOutcomes.size(); ++i)
    if (s.queryOutcomes[i].outcome == MigrationSummary::StatementOutcome::Refused)
      add("View refused", s.queries[i].Query, s.queryOutcomes[i].serverWords);
  // One page: past a handful the rest are counted, the other reports list them.
  constexpr size_t kShown = 8;
  if (out.size() > kShown) {
    // One of the eight rows is needed for the count itself. With 12 problems, 7 stay, more is 12 -
    // 7 = 5, and the eighth row says "5 problems". Exactly 8 problems are all shown.
    const size_t more = out.size() - (kShown - 1);
    out.resize(kShown - 1);
    add("And more", Plural(static_cast<int64_t>(more), "problem", "problems"),
        "The Migration Log and the SQL Scripts report name each.");
  }
  // Added after the cut above, so the left-out queries keep their row however many problems there
  // are.
  if (const int32_t left = s.LeftOutCount(); left > 0) {
    std::string names;
    int32_t named = 0;
    // An empty View marks a left-out query. The order of the tests matters: named counts every
    // left-out query, but only the first 12 are written out. With 15 left out the row lists 12
    // names and ends in " and 3 more".
    for (const auto& q : s.queries)
      if (q.View.empty() && ++named <= 12) names += (names.empty() ? "" : ", ") + q.Query;
    if (named > 12) names += " and " + std::to_string(named - 12) + " more";
    add("Saved queries left out", Plural(left, "query", "queries") + " of " + std::to_string(s.queries.size()),
        names);
  }
  return out;
}

// A word for a POSIX shell, in apostrophes where it needs them.
std::string ShellQuoted(const std::string& word) {
  // A word of only these characters means the same to the shell without quotes. An empty word must
  // still be quoted, as '', or it would vanish from the command line.
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.") ==
                           std::string::npos)
    return word;
  std::string out = "'";
  // Nothing can be escaped between apostrophes, so each one closes the quotes, adds an escaped
  // apostrophe and opens them again: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What to do next, in the order that helps: the build, data, keys, then queries.
std::vector<Record> ActionRecords(const MigrationSummary& s, const std::optional<repository::BuildState>& build,
                                  bool canVerify) {
  const bool dataMoved = build && build->kind == "structure-and-data";
  std::vector<Record> out;
  auto add = [&](const std::string& action) {
    // The step number is the count of rows so far plus one, so steps run from 1 without gaps
    // whichever conditions below hold.
    out.push_back({{"Step", std::to_string(out.size() + 1)}, {"Action", action}});
  };
  const std::string name = ShellQuoted(s.SessionName);
  if (!build || !build->Finished())
    add(std::string(!build ? "Build it on the server" : "Run the build again") + ": dbshift build " + name +
        " --server ... sends the statements and moves the data.");
  if (s.ShortTableCount() > 0)
    add("Correct the rows the server refused, in Access: the Migration Log names each by its key and says why "
        "(" + Plural(s.ShortTableCount(), "table is", "tables are") + " short). Then build again.");
  // A short table differs by the rows refused: the first step covers it.
  int32_t differsOnly = 0;
  // Counts tables whose verification found a difference although they are not short of rows. A
  // table with 95 of 100 rows moved is left to the step on refused rows and not counted twice.
  for (const auto& t : s.tables)
    if (t.verified && !*t.verified && !(t.rowsMoved && *t.rowsMoved < t.rowsInAccess)) ++differsOnly;
  if (differsOnly > 0)
    add("Look at the values that differ (" + Plural(differsOnly, "table", "tables") +
        "): the difference above names the first of each; after a fix, verify again.");
  if (s.RefusedRelationCount() > 0 || s.RejectedCount() > 0)
    add("Read the server's reason for each refused statement in the SQL Scripts report, remove the cause (often "
        "duplicate or missing keys in the data) and send the statement again; until then the server does not "
        "enforce what Access did.");
  if (s.LeftOutCount() > 0)
    add("Write the " + Plural(s.LeftOutCount(), "saved query", "saved queries") +
        " left out by hand on the server, or keep them in Access: the Saved Queries report gives each one's "
        "Access SQL and why it was left out.");
  // Asks for a finished build, because the first step already covers a missing or unfinished one.
  // The branch after it suggests verification only when no table has a result yet, and only where
  // the caller says the target can be verified.
  if (build && build->Finished() && !dataMoved)
    add("Move the data: the last build did not (dbshift build " + name + " --server ...).");
  else if (dataMoved && canVerify && s.VerifiedTableCount() + s.UnverifiedTableCount() == 0)
    add("Verify the data: dbshift verify " + name + " --server ... compares every value with Access.");
  if (out.empty()) add("Nothing: every table arrived whole and every statement was accepted.");
  return out;
}

// Picks the records by the section's source name, one branch for each. A name that matches no
// branch gives no records, and the section comes out empty. The keys written here are the field
// names that a section definition uses for its columns, groups and details, so renaming one means
// changing the definitions too.
std::vector<Record> SummaryRecords(const std::string& source, const MigrationSummary& s,
                                   const std::optional<repository::BuildState>& build, ServerTarget target) {
  const bool dataMoved = build && build->kind == "structure-and-data";
  const bool earlierScan = build && build->earlierScan;
  std::vector<Record> out;
  // Gives the file name only; an id that no database in the summary has gives an empty name.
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
      out.push_back({{"Group", CommandGroupWords(g.group)},
                     {"Type", g.type},
                     {"Statements", Count(g.commands)},
                     {"Sent", Count(g.sent)},
                     {"Accepted", Count(g.accepted)},
                     {"Rejected", Count(g.rejected)},
                     {"NotSent", Count(g.commands - g.sent)}});
  } else if (source == "summary.tables") {
    for (const auto& t : s.tables) {
      // "verified" only for a table verification found whole; a difference
      // outranks every count.
      const bool differs = t.verified && !*t.verified;
      // The first condition that holds wins, so the order carries meaning. A table with 95 of 100
      // rows moved and a failed verification is "DIFFERS", not "SHORT"; the same table without a
      // verification is "SHORT". "complete" is left for a table whose count is full but whose
      // values were not compared.
      std::string status;
      if (!t.moveData) status = "not chosen";
      else if (!t.rowsMoved) status = dataMoved ? "not moved" : "no data movement";
      else if (differs) status = "DIFFERS";
      else if (*t.rowsMoved < t.rowsInAccess) status = "SHORT";
      else if (t.verified) status = "verified";
      else status = "complete";
      std::string verification = "not verified", detail;
      if (t.verified) verification = (differs ? "DIFFERS, " : "verified, ") + ForPeople(t.verifiedAt);
      if (differs)
        detail = "Verification on " + ForPeople(t.verifiedAt) + " found a difference: " + t.difference;
      else if (t.moveData && t.rowsMoved && *t.rowsMoved < t.rowsInAccess)
        detail = Plural(t.rowsInAccess - *t.rowsMoved, "row was", "rows were") +
                 " not moved: the migration log (DATA MOVER) names each row the server refused and why.";
      out.push_back({{"Database", databaseName(t.idDatabase)},
                     {"AccessName", t.name},
                     {"ServerName", t.serverName},
                     {"Scanned", Count(t.rowsInAccess)},
                     {"Moved", t.rowsMoved ? Count(*t.rowsMoved) : ""},
                     {"Status", status},
                     {"Verification", verification},
                     {"Detail", HideSecrets(detail)}});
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
      // Only outcomes that need an explanation get a detail. The default leaves it blank for the
      // others, whose Outcome column says enough.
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
      // Constraint stays blank for a relation that Access does not enforce, so the report shows no
      // constraint name for it.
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
      // The outcomes may be fewer than the queries; a query past their end takes a default
      // QueryOutcome, so that it still gets a row.
      const MigrationSummary::QueryOutcome o = i < s.queryOutcomes.size() ? s.queryOutcomes[i] : MigrationSummary::QueryOutcome{};
      // A parenthesis in View tells a function, which carries its parameter list, from a plain
      // view name. The counts per database further down use the same test, and the two must stay
      // alike.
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
      // The remarks go ahead of the Access SQL as "-- " comment lines, so the whole detail still
      // reads as one piece of SQL. Reason serves two ends: why a query was left out, or a note on
      // one that was carried.
      if (q.View.empty()) detail += "-- Left out: " + q.Reason + "\n";
      // What a carried query rests on, for the DBA to check.
      if (!q.View.empty() && !q.Reason.empty()) detail += "-- Note: " + q.Reason + "\n";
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
  } else if (source == "summary.querycounts") {
    using Outcome = MigrationSummary::StatementOutcome;
    for (const auto& d : s.databases) {
      int32_t queries = 0, views = 0, functions = 0, refused = 0;
      for (size_t i = 0; i < s.queries.size(); ++i) {
        const auto& q = s.queries[i];
        if (q.idDatabase != d.id) continue;
        ++queries;
        // A left-out query counts in queries alone, so the remainder below finds it: 10 queries
        // with 6 views and 1 function leave 3. Refused ones are also counted among the views or
        // functions, so that column is no part of the sum.
        if (q.View.empty()) continue;
        ++(q.View.find('(') == std::string::npos ? views : functions);
        if (i < s.queryOutcomes.size() && s.queryOutcomes[i].outcome == Outcome::Refused) ++refused;
      }
      // A database without saved queries gets no row here.
      if (queries == 0) continue;
      out.push_back({{"Database", FileName(d.path)},
                     {"Queries", Count(queries)},
                     {"Views", Count(views)},
                     {"Functions", Count(functions)},
                     {"LeftOut", Count(queries - views - functions)},
                     {"Refused", Count(refused)}});
    }
  } else if (source == "summary.databasebars") {
    for (const auto& d : s.databases) {
      int64_t scanned = 0, moved = 0;
      int32_t chosen = 0, whole = 0;
      for (const auto& t : s.tables) {
        if (t.idDatabase != d.id || !t.moveData) continue;
        ++chosen;
        scanned += t.rowsInAccess;
        moved += t.rowsMoved.value_or(0);
        // Whole means at least as many rows moved as scanned and no failed verification. A table
        // that was not verified still counts; one without a moved count does not.
        if (t.rowsMoved && *t.rowsMoved >= t.rowsInAccess && !(t.verified && !*t.verified)) ++whole;
      }
      out.push_back({{"Database", FileName(d.path)},
                     {"Scanned", Count(scanned)},
                     {"Moved", dataMoved ? Count(moved) : ""},
                     {"RowsText", dataMoved ? Count(moved) + " of " + Count(scanned) : "not moved"},
                     {"Tables", Count(chosen)},
                     {"TablesWhole", dataMoved ? Count(whole) : ""}});
    }
  } else if (source == "summary.headline") {
    using Outcome = MigrationSummary::RelationOutcome;
    int32_t sent = 0, keys = 0, keysHeld = 0;
    for (const auto& g : s.commands) sent += g.sent;
    for (const auto& r : s.relations) {
      // Relations not chosen or not enforced in Access ask for no key on the server, so they count
      // neither as missing nor as held. One that is refused or not validated raises keys but not
      // keysHeld.
      if (r.outcome == Outcome::NotChosen || r.outcome == Outcome::NotEnforced) continue;
      ++keys;
      if (r.outcome == Outcome::Created) ++keysHeld;
    }
    auto add = [&](const std::string& measure, const std::string& value) {
      out.push_back({{"Measure", measure}, {"Value", value}});
    };
    int32_t chosen = 0;
    for (const auto& t : s.tables) chosen += t.moveData ? 1 : 0;
    // Tested from worst to best, and the first that holds is printed. "every value verified" needs
    // at least one chosen table and as many verified as chosen, so a session with no tables for
    // data reads just "is complete".
    add("The migration", !build                                       ? "is not built: see below"
                         : !build->Finished()                         ? "did not finish: see below"
                         : s.HasProblems() || s.LeftOutCount() > 0    ? "needs attention: see below"
                         : chosen > 0 && s.VerifiedTableCount() == chosen ? "is complete, every value verified"
                                                                          : "is complete");
    if (build && !dataMoved) add("Rows moved", "none: no data movement");
    if (build) {
      add("Statements the server refused", Count(s.RejectedCount()) + " of " + Count(sent) + " sent");
      if (keys > 0) add("Foreign keys the server holds as Access does", Count(keysHeld) + " of " + Count(keys));
    }
    if (!s.queries.empty())
      add("Saved queries carried", Count(static_cast<int64_t>(s.queries.size()) - s.LeftOutCount()) + " of " +
                                       Count(static_cast<int64_t>(s.queries.size())));
  } else if (source == "summary.problems") {
    for (const auto& r : ProblemRecords(s, build)) out.push_back(r);
  } else if (source == "summary.actions") {
    // Only a PostgreSQL target lets ActionRecords propose the verify step.
    for (const auto& r : ActionRecords(s, build, target == ServerTarget::PostgreSQL)) out.push_back(r);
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
      // Tables not chosen for data stay out of all three sums, so the scanned and moved totals
      // compare like with like.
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
    // The three verification lines appear once at least one table has a result. With 10 tables
    // chosen, 7 verified and 1 differing, the last line gives 10 - 7 - 1 = 2; without any result a
    // single line says so.
    if (s.VerifiedTableCount() + s.UnverifiedTableCount() > 0) {
      add("Tables verified", Count(s.VerifiedTableCount()));
      add("Tables whose values differ", Count(s.UnverifiedTableCount()));
      add("Tables chosen but not verified", Count(chosen - s.VerifiedTableCount() - s.UnverifiedTableCount()));
    } else {
      add("Verification of the values", dataMoved ? "not run" : "no data movement");
    }
    if (!s.queries.empty()) {
      add("Saved queries made into views", Count(s.ViewCount()));
      add("Saved queries made into functions", Count(s.FunctionCount()));
      add("Saved queries left out", Count(s.LeftOutCount()));
      add("Views and functions refused by the server", Count(s.RefusedQueryCount()));
    }
  }
  return out;
}

// Reads a number back from a record's text. Empty text, text that starts with no number and a
// value out of range all give 0, so a bad field cannot stop a report. std::stod ignores what
// follows the number.
double Number(const std::string& text) {
  try {
    return text.empty() ? 0 : std::stod(text);
  } catch (const std::exception&) {
    return 0;
  }
}

// Shapes the records by the section's definition. A field that a record lacks reads as empty text.
// Without records the section has no groups, and its empty text is there for that case.
Section Layout(const SectionDef& def, const std::vector<Record>& records) {
  Section sec;
  sec.heading = def.heading;
  sec.columns = def.columns;
  sec.detailHeading = def.detailHeading;
  sec.detailCode = def.detailCode;
  sec.empty = def.empty;
  sec.note = def.note;
  auto field = [](const Record& r, const std::string& name) {
    auto it = r.find(name);
    return it == r.end() ? std::string() : it->second;
  };
  for (const auto& r : records) {
    const std::string groupName = def.group.empty() ? std::string() : field(r, def.group);
    // Groups are matched by name over the whole section, so records of one group need not follow
    // each other; groups keep the order of their first record. Without a group field all rows
    // share one group with an empty name.
    auto g = std::find_if(sec.groups.begin(), sec.groups.end(), [&](const Group& x) { return x.name == groupName; });
    if (g == sec.groups.end()) {
      sec.groups.push_back({groupName, {}, def.groupNote.empty() ? std::string() : field(r, def.groupNote)});
      // push_back may move the groups in memory, so the iterator is taken anew. The group's note
      // comes from its first record only.
      g = sec.groups.end() - 1;
    }
    Row row;
    for (const auto& c : def.columns) {
      // Statements read as the script files have them, without the build's markers.
      Cell cell{c.code ? Lines(repository::StripCommandMarkers(field(r, c.field))) : field(r, c.field)};
      if (!c.barOf.empty()) {
        const std::string ofText = field(r, c.barOf);
        // Without a value or without a total there is no share to show: an empty value prints "-",
        // while a value without a total prints as it is.
        if (cell.text.empty() || ofText.empty()) {
          cell.text = cell.text.empty() ? "-" : cell.text;
        } else {
          const double value = Number(cell.text), of = Number(ofText);
          // Nothing to move is all of it moved.
          cell.fraction = of <= 0 ? 1.0 : std::clamp(value / of, 0.0, 1.0);
          // The share is cut to tenths of a percent and then rounded. For 3201 of 3202 the
          // fraction is 0.99968, which gives 999 tenths, 99.9 and so 100; the line after next
          // brings that back to 99. The fraction itself keeps its exact value.
          long pct = std::lround(std::floor(cell.fraction * 1000) / 10);
          // 3201 of 3202 is not all of it.
          if (pct == 100 && value < of) pct = 99;
          cell.text = std::to_string(pct) + "%";
        }
      }
      row.cells.push_back(std::move(cell));
    }
    if (!def.detailField.empty())
      row.detail =
          def.detailCode ? Lines(repository::StripCommandMarkers(field(r, def.detailField))) : field(r, def.detailField);
    // The refusal follows the statement on a line of its own, as an SQL comment when the detail is
    // code. With no detail before it the line break is left out.
    if (const std::string reply = def.replyField.empty() ? std::string() : field(r, def.replyField); !reply.empty()) {
      const std::string comment = def.detailCode ? "-- " : "";
      row.detail += std::string(row.detail.empty() ? "" : "\n") + comment + "The server refused it: " +
                    ServerWordsOf(reply);
      // A PostgreSQL key or check added NOT VALID stays when its validation is
      // refused; one the server would not add is not there to validate.
      if (row.detail.rfind("ALTER TABLE ", 0) == 0 && row.detail.find(" VALIDATE CONSTRAINT ") != std::string::npos)
        row.detail += "\n" + comment +
                      (field(r, "ConstraintAdded") == "0"
                           ? "The constraint does not exist: the server refused to add it (see its statement above)."
                           : "The constraint exists but is not validated: it checks new rows, not the rows already "
                             "there.");
    }
    g->rows.push_back(std::move(row));
  }
  return sec;
}

}  // namespace

// Prints in the process's local time zone and adds the zone's name, to the minute. Where that zone
// is UTC, 18:02:11 on the 15th of December 2026 reads "15 December 2026, 18:02 UTC". localtime_r
// fills the caller's own structure rather than one shared between threads.
std::string Produced(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%d %B %Y, %H:%M %Z", &tm);
  return buf;
}

// Counts rows over all groups, so 0 means that the section has no rows at all.
size_t Section::RowCount() const {
  size_t n = 0;
  for (const auto& g : groups) n += g.rows.size();
  return n;
}

std::string HideSecrets(std::string text) { return secret::MaskSecrets(std::move(text)); }

// Gathers everything for one report. The build state has to be read first, since whether it moved
// data is an argument for reading the summary. A null build means the session was never built, so
// it is tested before each use.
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
  r.onePage = def.onePage;
  r.session = summary.SessionName;
  r.sessionId = idSession;
  r.produced = Produced(now);
  r.facts.push_back({"Session", summary.SessionName});
  // Kept for more than its title: the actions section needs the target to decide whether
  // verification can be proposed.
  const ServerTarget target = repository::ReadSessionTarget(repo, idSession);
  r.facts.push_back({"Target server", std::string(ServerTargetTitle(target))});
  std::string files;
  for (const auto& d : summary.databases) files += (files.empty() ? "" : ", ") + d.path;
  r.facts.push_back({"Access databases", files.empty() ? "none" : files});
  r.facts.push_back({"Last build", !build ? "not built"
                                           : build->kind + ", started " + ForPeople(build->started) +
                                                 (build->Finished() ? ", finished " + ForPeople(build->finished)
                                                                    : ", did not finish")});
  r.facts.push_back({"Repository", repo.Name()});
  // Made once and put into each section's query in place of {selection}; sections drawn from the
  // summary do not use it and cover the whole session.
  const std::string condition = SelectionCondition(selection, idSession);
  for (const auto& sec : def.sections) {
    // A section with a query takes its records from the repository; one without takes them from
    // the summary by its source name. An error raised for one section ends the whole report, so no
    // partial report is returned.
    const auto records =
        sec.query.empty() ? SummaryRecords(sec.source, summary, build, target)
                          : QueryRecords(sec, condition, repo, summary);
    r.sections.push_back(Layout(sec, records));
  }
  return r;
}

}  // namespace dbshift::reports
