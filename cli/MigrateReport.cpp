/*
 * Turns the result of one migration run into what the user sees: a text report for people or a
 * single JSON object for programs, both on standard output. The two printers only read the run,
 * and they share helpers for outcome names, quoting, log-on lines and the wording of log
 * locations, so a change in a helper usually shows in both. The summary may be absent when a run
 * failed early, and everything drawn from it sits behind a test for that. Text meant for a shell
 * or for libpq goes through its own quoting step before it is printed.
 */
#include "cli/MigrateReport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "cli/Render.h"
#include "mover/PgCopy.h"
#include "rewriter/QueryMap.h"

namespace dbshift::cli {

namespace {

std::string Str(int64_t n) { return std::to_string(n); }

// What the server did with the view or function of the session's query `i`.
std::string QueryOnServer(const MigrationSummary& s, size_t i) {
  using Outcome = MigrationSummary::StatementOutcome;
  // An empty View marks a query that was not converted, so it is settled before any outcome is
  // looked up.
  if (s.queries[i].View.empty()) return "left out";
  // The outcomes run parallel to the queries by index, but the list may be shorter. A query past
  // its end counts as not generated instead of being read out of bounds.
  switch (i < s.queryOutcomes.size() ? s.queryOutcomes[i].outcome : Outcome::NotGenerated) {
    case Outcome::NotGenerated: return "not generated";
    case Outcome::NotSent: return "not sent";
    case Outcome::Accepted: return "created";
    case Outcome::Refused: return "refused";
  }
  return "";
}

// Gives bare JSON text, a number or the word null, so callers must not quote it.
std::string OptionalId(const std::optional<int32_t>& id) { return id ? Str(*id) : "null"; }

// Both ids have to match, since a table id is looked up within its own database. The result points
// into the summary and lasts only as long as that does; it is null when the entry names no table
// or an unknown one.
const MigrationSummary::Table* FindTable(const MigrationSummary& s, int32_t db, std::optional<int32_t> table) {
  if (!table) return nullptr;
  for (const auto& t : s.tables)
    if (t.idDatabase == db && t.idTable == *table) return &t;
  return nullptr;
}

// Where a log entry points, as a person reads it: "Orders" or "northwind.mdb".
std::string Where(const MigrationSummary& s, const MigrationSummary::LogEntry& e) {
  // The most exact place wins: the table's name if it is found, else the file name of the
  // database. An entry without a database id, or with one the summary doesn't hold, gives an empty
  // string.
  if (e.idDatabase) {
    if (const auto* t = FindTable(s, *e.idDatabase, e.idTable)) return t->name;
    // When the path has no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the
    // whole path is returned.
    for (const auto& d : s.databases)
      if (d.id == *e.idDatabase) return d.path.substr(d.path.find_last_of("/\\") + 1);
  }
  return {};
}

// Keeps a message of several lines from breaking the report's indented layout. For example "a\r\n
// b" first becomes "a", three blanks and "b", then "a b". A single leading or trailing blank
// survives.
std::string OneLine(std::string text) {
  for (auto& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  // Runs of blanks the line breaks left behind.
  std::string out;
  for (char c : text)
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
  return out;
}

// A value of a libpq connection string, quoted where it needs it.
std::string ConninfoValue(const std::string& v) {
  // An empty value must be quoted as well, because libpq needs '' to see that the value is there
  // and empty.
  if (!v.empty() && v.find_first_of(" '\\\t\n") == std::string::npos) return v;
  std::string out = "'";
  for (char c : v) {
    // Inside a quoted libpq value, a quote or backslash is escaped by a backslash, so it's becomes
    // 'it\'s'. This is not the shell's rule; ShellWord deals with that separately.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The schema users of the summary's databases, each once, in order.
std::vector<std::string> SchemaUsers(const MigrationSummary& s) {
  // A vector with a linear search keeps the order of the databases, which a sorted set would lose.
  // Databases without a server user are skipped.
  std::vector<std::string> users;
  for (const auto& d : s.databases)
    if (!d.serverUser.empty() && std::find(users.begin(), users.end(), d.serverUser) == users.end())
      users.push_back(d.serverUser);
  return users;
}

// Whether the summary tells how to log on: a PostgreSQL build that ran to
// its end (one that did not may have left no copy to log on to).
// The server in the words the user gave it; a given text never holds a
// password (one that does is refused before the run).
std::string Shown(const MigrateRun& run) { return run.serverGiven.empty() ? run.server : run.serverGiven; }

// Callers dereference run.summary once this returns true, so the test for the summary must stay
// part of it.
bool ShowsLogon(const MigrateRun& run) {
  return run.summary && run.postgres && !run.server.empty() && run.buildFinished;
}

// Needs run.summary to be set, as it reads the session name from it. FILE is left as a placeholder
// for the user to replace.
std::string SetPasswordCommand(const MigrateRun& run) {
  return "dbshift --repository " + ShellWord(run.repository) + " session password " +
         ShellWord(run.summary->SessionName) + " --server " + ShellWord(Shown(run)) + " --password-file FILE";
}

}  // namespace

// Quotes text as one word for a POSIX shell. Text made up only of characters on the list is
// returned bare to keep commands readable; anything else, the empty string included, is put in
// single quotes.
std::string ShellWord(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./:@%+=,") ==
                           std::string::npos)
    return text;
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Quotes twice, in this order: each value for libpq, then the whole connection string for the
// shell, so that psql receives it as one argument. With the single keyword host=db1 and the user
// sales, the result is psql 'host=db1 user=sales'.
std::string PsqlLogonLine(const std::string& connect, const std::string& user) {
  std::string conninfo;
  for (const auto& [k, v] : xo::PgKeywordsOfOdbc(connect)) conninfo += k + "=" + ConninfoValue(v) + " ";
  conninfo += "user=" + ConninfoValue(user);
  return "psql " + ShellWord(conninfo);
}

// Only a run without problems gives 0, so scripts can tell a completed run with problems from a
// clean one. 130 is the status shells use for a program ended by Ctrl+C (128 + signal 2). A value
// outside the enumeration counts as failed.
int ExitStatusOf(MigrateOutcome outcome) {
  switch (outcome) {
    case MigrateOutcome::Completed: return 0;
    case MigrateOutcome::CompletedProblems: return kExitMigrateProblems;
    case MigrateOutcome::Failed: return 1;
    case MigrateOutcome::Cancelled: return 130;
  }
  return 1;
}

// These words appear as they are in the JSON, and the text report derives its heading from them by
// replacing the hyphens. Changing one changes both outputs.
const char* OutcomeName(MigrateOutcome outcome) {
  switch (outcome) {
    case MigrateOutcome::Completed: return "completed";
    case MigrateOutcome::CompletedProblems: return "completed-with-problems";
    case MigrateOutcome::Failed: return "failed";
    case MigrateOutcome::Cancelled: return "cancelled";
  }
  return "failed";
}


// "1 table", "2 tables".
static std::string Count(int64_t n, const char* one, const char* many) { return Str(n) + " " + (n == 1 ? one : many); }

void PrintMigrateText(const MigrateRun& run) {
  // The JSON's outcome names, in words for people.
  std::string outcome = OutcomeName(run.outcome);
  std::replace(outcome.begin(), outcome.end(), '-', ' ');
  std::printf("Migration %s\n", outcome.c_str());
  if (!run.error.empty()) std::printf("  stopped at %s: %s\n", run.step.c_str(), OneLine(run.error).c_str());
  if (run.summary) {
    const MigrationSummary& s = *run.summary;
    std::printf("\nDatabases scanned:\n");
    for (const auto& d : s.databases)
      std::printf("  %s%s  server user %s  %s, %s\n", d.path.c_str(), d.application ? "" : " (attached)",
                  d.serverUser.c_str(), Count(d.tables, "table", "tables").c_str(),
                  Count(d.rows, "row", "rows").c_str());
    if (s.databases.empty()) std::printf("  none\n");

    std::printf("\nServer statements:\n");
    for (const auto& g : s.commands) {
      std::printf("  %-16s %-6s %5d", CommandGroupWords(g.group).c_str(), g.type.c_str(), g.commands);
      // The sent, accepted and rejected figures appear only once something was sent. When the
      // build did not finish, a group with nothing sent gets no remark at all, as its absence
      // can't be put down to a choice.
      if (g.sent > 0) std::printf("  sent %d, accepted %d, rejected %d", g.sent, g.accepted, g.rejected);
      // A finished build leaves some groups out (drops with nothing to
      // drop, or a PostgreSQL build into new schemas): say so.
      else if (run.buildFinished) std::printf("  not sent");
      std::printf("\n");
    }
    if (s.commands.empty()) std::printf("  none generated\n");
    else std::printf("  total %d, rejected %d\n", s.CommandCount(), s.RejectedCount());

    // One table with a moved count is enough to show the section. Tables chosen for moving that
    // have no count then appear with "-", which sets them apart from a table where 0 rows were
    // moved.
    bool moved = false;
    for (const auto& t : s.tables) moved = moved || t.rowsMoved.has_value();
    if (moved) {
      std::printf("\nRows moved (moved / in Access), by schema and table:\n");
      for (const auto& t : s.tables) {
        if (!t.moveData) continue;
        std::string movedText = t.rowsMoved ? Str(*t.rowsMoved) : "-";
        // Several files may each have a Table1: the schema tells them apart.
        std::string where = t.serverName;
        // Without a matching database that has a server user, the bare table name stays.
        for (const auto& d : s.databases)
          if (d.id == t.idDatabase && !d.serverUser.empty()) where = d.serverUser + "." + t.serverName;
        // SHORT needs a known count below the one in Access, such as 98 of 100; a missing count is
        // not called short. The verified field has three states: unset prints nothing, true prints
        // "verified", and false prints "DIFFERS" with the difference on the next line.
        std::printf("  %-30s %10s / %lld%s%s\n", where.c_str(), movedText.c_str(),
                    static_cast<long long>(t.rowsInAccess),
                    t.rowsMoved && *t.rowsMoved < t.rowsInAccess ? "  SHORT" : "",
                    !t.verified ? "" : *t.verified ? "  verified" : "  DIFFERS");
        if (t.verified && !*t.verified) std::printf("    %s\n", OneLine(t.difference).c_str());
      }
    }

    if (!s.queries.empty()) {
      std::printf("\nSaved queries: %d made into views, %d into functions, %d left out\n", s.ViewCount(),
                  s.FunctionCount(), s.LeftOutCount());
      for (const auto& q : s.queries)
        if (q.View.empty()) std::printf("  %s: %s\n", q.Query.c_str(), OneLine(q.Reason).c_str());
    }

    // What the server did with the foreign keys, when any statement of one was generated.
    {
      using Outcome = MigrationSummary::RelationOutcome;
      // The map is keyed by the outcome's wording, so outcomes with the same words are added
      // together and the line comes out in alphabetical order, not in order of severity.
      std::map<std::string, int> counts;
      // Holds pointers into the summary's relations, which stay valid because the summary is const
      // here.
      std::vector<const MigrationSummary::Relation*> problems;
      for (const auto& r : s.relations) {
        if (r.outcome == Outcome::NotChosen || r.outcome == Outcome::NotEnforced ||
            r.outcome == Outcome::NotGenerated)
          continue;
        ++counts[RelationOutcomeWords(r.outcome)];
        // Keys that were not sent are counted in the total line but not listed one by one below
        // it.
        if (r.outcome != Outcome::Created && r.outcome != Outcome::NotSent) problems.push_back(&r);
      }
      if (!counts.empty()) {
        std::string line;
        for (const auto& [words, n] : counts) line += (line.empty() ? "" : ", ") + Str(n) + " " + words;
        std::printf("\nForeign keys: %s\n", line.c_str());
        for (const auto* r : problems)
          std::printf("  %s (%s): %s: %s\n", r->name.c_str(), r->constraint.c_str(), RelationOutcomeWords(r->outcome),
                      OneLine(r->serverWords).c_str());
      }
    }

    std::printf("\nError log: %d %s\n", s.LogEntryCount(), s.LogEntryCount() == 1 ? "entry" : "entries");
    for (const auto& g : s.errorLog) {
      std::printf("  %s (%zu):\n", g.subsystem.c_str(), g.entries.size());
      for (const auto& e : g.entries) {
        // An entry that points nowhere is printed without the leading place and colon.
        std::string where = Where(s, e);
        std::printf("    %s%s%s\n", where.empty() ? "" : where.c_str(), where.empty() ? "" : ": ",
                    OneLine(e.message).c_str());
        if (!e.rule.empty()) std::printf("      rule: %s\n", OneLine(e.rule).c_str());
      }
    }
    std::printf("\nSession %s in %s\n", s.SessionName.c_str(), run.repository.c_str());
    std::printf("  look further: dbshift session show '%s' --repository '%s'\n", s.SessionName.c_str(),
                run.repository.c_str());
    if (s.HasProblems() || s.LeftOutCount() > 0)
      std::printf("  what did not arrive, on one page: dbshift report overview %s --repository %s --output "
                  "overview.pdf\n",
                  ShellWord(s.SessionName).c_str(), ShellWord(run.repository).c_str());
  }
  if (!run.scripts.empty()) std::printf("Script files in %s\n", run.scripts.c_str());
  // A build that did not finish is mentioned here only when the run completed with problems. For a
  // failed or cancelled run this prints nothing about the server.
  if (!run.server.empty() && run.buildFinished)
    std::printf("Built on %s (%s)\n", Shown(run).c_str(), run.build.c_str());
  else if (!run.server.empty() && run.outcome == MigrateOutcome::CompletedProblems)
    std::printf("The build on %s did not finish (see the error log): run it again\n", Shown(run).c_str());
  // The log-on lines are built from run.server, which is parsed as ODBC connection text, and not
  // from the user's own wording that the lines above show.
  if (ShowsLogon(run)) {
    std::printf("\nLog on to the migrated data:\n");
    for (const auto& u : SchemaUsers(*run.summary))
      std::printf("  %s: %s\n", u.c_str(), PsqlLogonLine(run.server, u).c_str());
    if (run.passwordFromSetting)
      std::printf("  the password is the SchemaUserPassword setting\n");
    else
      std::printf("  the password is the session's own, which nobody has been told; set it with\n    %s\n",
                  SetPasswordCommand(run).c_str());
  }
  if (!run.relinks.empty()) {
    std::printf("\n%s\n", rewriter::AppLoginHeading(run.scripts).c_str());
    for (const auto& r : run.relinks) {
      // The braces are filled by position, so account, address, driver and password steps must
      // keep this order. The first line of each result is indented by two blanks and the rest by
      // four, which groups them under their database.
      const auto lines = rewriter::AppLoginLines(r.database, r.script, {r.account, r.address, r.driver, r.setPassword});
      for (size_t i = 0; i < lines.size(); ++i) std::printf("%s%s\n", i == 0 ? "  " : "    ", lines[i].c_str());
    }
    std::printf("  %s\n", rewriter::kAppPasswordNote);
    // Zero findings print nothing here, whereas the JSON gives the number whenever there are
    // relinks.
    if (run.readiness)
      std::printf("  readiness: %zu finding%s of what Access will do differently on the links, in the plan\n",
                  run.readiness, run.readiness == 1 ? "" : "s");
  }
}

void PrintMigrateJson(const MigrateRun& run) {
  // The object is put together by hand. The outcome comes first and without a comma, and every
  // later piece brings its own leading comma, so optional pieces can drop out without leaving a
  // stray one. Messages go in with their line breaks, not flattened by OneLine as in the text
  // report.
  std::string o = "{";
  o += "\"outcome\":" + Json::Quote(OutcomeName(run.outcome));
  o += ",\"exit_status\":" + Str(ExitStatusOf(run.outcome));
  // The error key is missing when there was no error, unlike the keys below, which are always
  // present and may be null.
  if (!run.error.empty()) o += ",\"error\":{\"step\":" + Json::Quote(run.step) + ",\"message\":" +
                               Json::Quote(run.error) + "}";
  // A run that failed before it opened the repository has none.
  o += ",\"repository\":" + (run.repository.empty() ? std::string("null") : Json::Quote(run.repository));
  o += ",\"scripts\":" + (run.scripts.empty() ? std::string("null") : Json::Quote(run.scripts));
  // Whether there is a server is decided by run.server, but the text written is the one the user
  // gave, if any.
  o += ",\"server\":" + (run.server.empty() ? std::string("null") : Json::Quote(Shown(run)));
  o += ",\"build\":" + (run.build.empty() ? std::string("null") : Json::Quote(run.build));
  o += ",\"build_finished\":" + std::string(run.buildFinished ? "true" : "false");
  // Without relinks the whole key is left out, so readers have to test for its presence.
  if (!run.relinks.empty()) {
    std::vector<std::string> relinks;
    for (const auto& r : run.relinks) {
      std::vector<std::string> steps;
      for (const auto& step : r.setPassword) steps.push_back(Json::Quote(step));
      // The values handed to Json::Object are finished JSON, which is why a missing driver is the
      // bare word null while the others are quoted first.
      relinks.push_back(Json::Object({{"database", Json::Quote(r.database)},
                                      {"script", Json::Quote(r.script)},
                                      {"account", Json::Quote(r.account)},
                                      {"address", Json::Quote(r.address)},
                                      {"driver", r.driver.empty() ? "null" : Json::Quote(r.driver)},
                                      {"set_password", Json::Array(steps)}}));
    }
    o += ",\"relink\":{\"scripts\":" + Json::Array(relinks) + ",\"readiness_findings\":" + Str(run.readiness) + "}";
  }
  if (run.summary) {
    const MigrationSummary& s = *run.summary;
    o += ",\"session\":{\"id\":" + Str(s.SessionID) + ",\"name\":" + Json::Quote(s.SessionName) +
         ",\"scanned\":" + (s.Scanned ? "true" : "false") + ",\"generated\":" + (s.DDLGenned ? "true" : "false") +
         "}";
    o += ",\"databases\":[";
    for (size_t i = 0; i < s.databases.size(); ++i) {
      const auto& d = s.databases[i];
      // The std::string around the first literal is needed: without it the + would try to add two
      // C string pointers, which doesn't compile.
      o += (i ? "," : "") + std::string("{\"id\":") + Str(d.id) + ",\"path\":" + Json::Quote(d.path) +
           ",\"application\":" + (d.application ? "true" : "false") + ",\"server_user\":" +
           Json::Quote(d.serverUser) + ",\"tables\":" + Str(d.tables) + ",\"rows\":" + Str(d.rows) + "}";
    }
    // Each section's opening text also closes the one before. Here "]" ends the databases array;
    // further down "]}" ends the groups array and the commands object. Moving a section means
    // moving these brackets with it.
    o += "],\"commands\":{\"total\":" + Str(s.CommandCount()) + ",\"rejected\":" + Str(s.RejectedCount()) +
         ",\"groups\":[";
    for (size_t i = 0; i < s.commands.size(); ++i) {
      const auto& g = s.commands[i];
      o += (i ? "," : "") + std::string("{\"group\":") + Json::Quote(g.group) + ",\"type\":" + Json::Quote(g.type) +
           ",\"commands\":" + Str(g.commands) + ",\"sent\":" + Str(g.sent) + ",\"accepted\":" + Str(g.accepted) +
           ",\"rejected\":" + Str(g.rejected) + "}";
    }
    o += "]},\"tables\":[";
    for (size_t i = 0; i < s.tables.size(); ++i) {
      const auto& t = s.tables[i];
      // Null and false mean different things here: rows_moved and verified are null when nothing
      // was recorded, while false means the check found a difference. The difference itself is
      // given only in that case.
      o += (i ? "," : "") + std::string("{\"database\":") + Str(t.idDatabase) + ",\"id\":" + Str(t.idTable) +
           ",\"name\":" + Json::Quote(t.name) + ",\"server_name\":" + Json::Quote(t.serverName) +
           ",\"move_data\":" + (t.moveData ? "true" : "false") + ",\"rows_in_access\":" + Str(t.rowsInAccess) +
           ",\"rows_moved\":" + (t.rowsMoved ? Str(*t.rowsMoved) : "null") +
           ",\"verified\":" + (!t.verified ? "null" : *t.verified ? "true" : "false") +
           ",\"difference\":" + (t.verified && !*t.verified ? Json::Quote(t.difference) : "null") +
           ",\"verified_at\":" + (t.verified ? Json::Quote(t.verifiedAt) : "null") + "}";
    }
    o += "],\"queries\":{\"views\":" + Str(s.ViewCount()) + ",\"functions\":" + Str(s.FunctionCount()) +
         ",\"left_out\":" + Str(s.LeftOutCount()) +
         ",\"ledger\":[";
    // The index is needed beyond the comma, as QueryOnServer uses it to find the outcome that
    // belongs to this query.
    for (size_t i = 0; i < s.queries.size(); ++i) {
      const auto& q = s.queries[i];
      o += (i ? "," : "") + std::string("{\"database\":") + Str(q.idDatabase) + ",\"name\":" + Json::Quote(q.Query) +
           ",\"type\":" + Json::Quote(dao::access::QueryTypeName(q.Type)) + ",\"view\":" +
           (q.View.empty() ? std::string("null") : Json::Quote(q.View)) + ",\"reason\":" +
           (q.Reason.empty() ? std::string("null") : Json::Quote(q.Reason)) + ",\"access_sql\":" +
           Json::Quote(q.AccessSql) + ",\"on_server\":" + Json::Quote(QueryOnServer(s, i)) + "}";
    }
    o += "]}";
    o += ",\"foreign_keys\":[";
    for (size_t i = 0; i < s.relations.size(); ++i) {
      const auto& r = s.relations[i];
      // All relations are listed here, including those not chosen, not enforced or not generated,
      // which the text report passes over.
      o += (i ? "," : "") + std::string("{\"database\":") + Str(r.idDatabase) + ",\"name\":" + Json::Quote(r.name) +
           ",\"constraint\":" + Json::Quote(r.constraint) + ",\"on_server\":" +
           Json::Quote(RelationOutcomeWords(r.outcome)) + ",\"server_words\":" +
           (r.serverWords.empty() ? std::string("null") : Json::Quote(r.serverWords)) + "}";
    }
    o += "]";
    o += ",\"error_log\":{\"total\":" + Str(s.LogEntryCount()) + ",\"subsystems\":[";
    for (size_t i = 0; i < s.errorLog.size(); ++i) {
      const auto& g = s.errorLog[i];
      o += (i ? "," : "") + std::string("{\"subsystem\":") + Json::Quote(g.subsystem) + ",\"entries\":[";
      for (size_t j = 0; j < g.entries.size(); ++j) {
        const auto& e = g.entries[j];
        o += (j ? "," : "") + std::string("{\"seq\":") + Str(e.seq) + ",\"message\":" + Json::Quote(e.message) +
             ",\"database\":" + OptionalId(e.idDatabase) + ",\"table\":" + OptionalId(e.idTable) +
             ",\"column\":" + OptionalId(e.idColumn) + ",\"rule\":" +
             (e.rule.empty() ? std::string("null") : Json::Quote(e.rule)) + "}";
      }
      o += "]}";
    }
    o += "]}";
    // The password itself is not written, only where it comes from. When it comes from the
    // setting, set_password is null, as there is no session password to set. The key logon is
    // present in every case, null when no log-on can be shown.
    if (ShowsLogon(run)) {
      o += ",\"logon\":{\"password\":" + Json::Quote(run.passwordFromSetting ? "setting" : "session") +
           ",\"set_password\":" + (run.passwordFromSetting ? std::string("null") : Json::Quote(SetPasswordCommand(run))) +
           ",\"users\":[";
      const auto users = SchemaUsers(s);
      for (size_t i = 0; i < users.size(); ++i)
        o += (i ? "," : "") + std::string("{\"user\":") + Json::Quote(users[i]) + ",\"psql\":" +
             Json::Quote(PsqlLogonLine(run.server, users[i])) + "}";
      o += "]}";
    } else {
      o += ",\"logon\":null";
    }
  } else {
    // Without a summary only these two keys stand in for it; databases, commands, tables and the
    // other sections are absent, not empty.
    o += ",\"session\":null,\"logon\":null";
  }
  o += "}\n";
  // Written with fputs and not as a printf format, since a percent sign in a path or message would
  // otherwise be read as a conversion.
  std::fputs(o.c_str(), stdout);
}

}  // namespace dbshift::cli
