#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "ddlgen/PostgresRenderer.h"
#include "mover/Mover.h"
#include "mover/PgStatements.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"
#include "platform/nls/Nls.h"
#include "repository/BuildState.h"
#include "repository/SessionTarget.h"

namespace dbshift::mover {
namespace {

constexpr const char* kSchemaMover = "SCHEMA MOVER";

// Turns carriage returns into blanks, so "A\r\nB" goes out as "A \nB": the line feeds still break
// the lines and the text keeps its length.
std::string Cr2Blank(std::string text) {
  for (char& c : text)
    if (c == '\r') c = ' ';
  return text;
}

bool IsValidation(const MoverContext& ctx, const std::string& text) {
  return ctx.target == ServerTarget::PostgreSQL && text.rfind("ALTER TABLE ", 0) == 0 &&
         text.find(" VALIDATE CONSTRAINT ") != std::string::npos;
}

// `keyAdded`: for a validation, whether the server took the constraint it validates.
std::string RejectedText(const MoverContext& ctx, const std::string& text, const std::string& reports,
                         bool keyAdded = true) {
  std::string out = Wording(ctx, "Xandor rejected:\r\n") + text + Wording(ctx, "\r\nXandor reports:\r\n") + reports;
  // A PostgreSQL key or rule added NOT VALID stays when its validation is
  // refused: the rows there are kept, new ones are checked.
  if (IsValidation(ctx, text))
    out += keyAdded ? "\r\nThe constraint stays and checks new rows; the rows already there that break it were moved "
                      "as they are."
                    : "\r\nThe constraint does not exist: the server refused to add it, so nothing checks its rows.";
  return out;
}


// Keeps Null apart from 0: a command that belongs to no table or column is logged without that id.
std::optional<int32_t> OptionalId(const dao::Value& v) {
  if (v.IsNull()) return std::nullopt;
  return static_cast<int32_t>(v.AsInt());
}

// Whether the server took the constraint `row` (its validation) names: its
// ADD CONSTRAINT of the same table, sent before it.
bool ConstraintAdded(MoverContext& ctx, dao::Recordset& row) {
  const auto table = OptionalId(row.Field("idTable"));
  if (!table) return true;
  const dao::Value name = row.Field("ObjectName");
  if (name.IsNull()) return true;
  auto rs = ctx.repo.OpenRecordset("SELECT [ObjectName], [Command], [SentToXandor], [AcceptedByXandor] FROM "
                                   "[tblCommand] WHERE [idSession] = " + std::to_string(ctx.SessionID) +
                                       " AND [idTable] = " + std::to_string(*table),
                                   dao::RecordsetType::Snapshot);
  for (; !rs->EOF_(); rs->MoveNext()) {
    const dao::Value object = rs->Field(0);
    const dao::Value command = rs->Field(1);
    if (object.IsNull() || command.IsNull() || strcasecmp(object.AsText().c_str(), name.AsText().c_str()) != 0 ||
        command.AsText().find(" ADD CONSTRAINT ") == std::string::npos)
      continue;
    if (rs->Field(2).AsBool() && !rs->Field(3).AsBool()) return false;
  }
  return true;
}

// Group and type are the mover's own constants, never outside input.
std::string Selection(const MoverContext& ctx, const std::string& group, const std::string& type,
                      const char* order) {
  // The order matters to the callers: STO asks for [XandorUser], [Seq] so that one user's commands
  // stand together and share a logon, while the privileged groups need [Seq] alone.
  return "SELECT * FROM [tblCommand] WHERE [idSession] = " + std::to_string(ctx.SessionID) +
         " AND [Group] = '" + group + "' AND [CmdType] = '" + type + "' ORDER BY " + order;
}

// Counts by walking the rows of the selection that the sending step opens later, so the progress
// total and the steps come from the same condition.
int32_t CountRows(dao::Database& repo, const std::string& sql) {
  auto rs = repo.OpenRecordset(sql, dao::RecordsetType::Snapshot);
  int32_t n = 0;
  for (; !rs->EOF_(); rs->MoveNext()) ++n;
  rs->Close();
  return n;
}

// Logs on as `account`; false when the server refused (the session's last
// error says why). Without a session object nothing can log on.
// A statement the server is running when Cancel is pressed is cancelled
// there, rather than waited for: the build's logons, on the driving thread.
void WatchForCancel(xo::ServerDatabase& db) {
  db.SetCancelCheck([] { return RCancelServer(); });
}

bool LogOn(const std::string& connect, const std::string& account, const std::string& password) {
  XO4OState& x = XO4O();
  if (!x.session)
    throw Error(kFaultObjectCreate, "TransferToXandor.LogOn",
                "The server component " + std::string(xo::kSessionProgId) + " could not be created");
  x.session->LastServerErrReset();
  x.dynaset.reset();
  x.database.reset();
  try {
    x.database = x.session->OpenDatabase(connect, account + "/" + password, 0);
    WatchForCancel(*x.database);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// A schema user's logon: in a build into staging schemas its unqualified
// names resolve there, not in the schema the server's users see. False
// with `why` the server's or driver's text when it fails.
bool LogOnSchemaUser(MoverContext& ctx, const std::string& connect, const std::string& user, std::string& why) {
  if (!LogOn(connect, user, SchemaUserLogonPassword(ctx))) {
    why = XO4O().session->LastServerErrText();
    return false;
  }
  if (!ctx.staging) return true;
  try {
    XO4O().database->ExecuteSQL(ddlgen::StagingSearchPath(user));
    return true;
  } catch (const Error& e) {
    if (e.number() == xo::kServerErrCancelled) throw;
    why = XO4O().database->LastServerErrText();
    return false;
  }
}

// A PostgreSQL build swaps its copy in only when it is complete: a failure
// that is not the server refusing the statement's content stops it.
bool StopsTheBuild(const MoverContext& ctx, const Error& e) {
  return ctx.target == ServerTarget::PostgreSQL && e.number() != xo::kServerErrRefused;
}

// The first line of a statement the mover logs (its secrets are placeholders).
std::string Headline(const std::string& text) {
  std::string line = Cr2Blank(text.substr(0, text.find('\n')));
  if (line.size() > 160) line = line.substr(0, 157) + "...";
  return line;
}

[[noreturn]] void StopBuild(const Error& e, const std::string& text, const char* location) {
  throw Error(e.number(), std::string(location),
              e.info().Description + (text.empty() ? std::string() : "\r\nStatement: " + Headline(text)));
}

// The logon of a PostgreSQL build that failed for anything but a refused
// password: the server is gone or will not take connections.
[[noreturn]] void StopAtLogon(const std::string& account, const std::string& why, const char* location) {
  throw Error(xo::kServerErrLinkLost, location, "Could not log on as " + account + ": " + why);
}

// Sends one prepared text on the current logon and records the outcome.
// `sent` is `text` with secrets filled in; only `text` is ever logged.
void SendAndRecord(MoverContext& ctx, dao::Recordset& row, const std::string& text, const std::string& sent) {
  XO4OState& x = XO4O();
  x.database->LastServerErrReset();
  bool accepted = true;
  std::optional<Error> stop;
  try {
    x.database->ExecuteSQL(Cr2Blank(sent));
  } catch (const Error& e) {
    accepted = false;
    // Cancelled while the server ran it: the user's doing, not a refusal.
    if (e.number() == xo::kServerErrCancelled) {
      row.Edit();
      row.SetField("AcceptedByXandor", false);
      row.Update();
      throw;
    }
    const bool keyAdded = !IsValidation(ctx, text) || ConstraintAdded(ctx, row);
    ctx.log.Error(kSchemaMover, RejectedText(ctx, text, x.database->LastServerErrText(), keyAdded),
                  OptionalId(row.Field("idDatabase")), OptionalId(row.Field("idTable")),
                  OptionalId(row.Field("idColumn")), std::nullopt, OptionalId(row.Field("Seq")));
    if (StopsTheBuild(ctx, e)) stop = e;
  }
  row.Edit();
  row.SetField("AcceptedByXandor", accepted);
  row.Update();
  if (stop) StopBuild(*stop, text, "TransferToXandor.SendAndRecord");
}

// Callers run this before sending, so the row already shows the text if the send breaks off. It
// must get the text before secrets are filled in, since the text is stored in the repository.
void MarkSent(dao::Recordset& row, const std::string& text) {
  row.Edit();
  row.SetField("SQLSentToXandor", text);
  row.SetField("SentToXandor", true);
  row.Update();
}

// Creates the session object that LogOn needs. A failure is captured here and not passed on; when
// the session is still null afterwards, the next LogOn throws kFaultObjectCreate, and that is what
// ends the build.
void StartXO4O() {
  TraceScope trace("SchemaHelp.StartXO4O");
  XO4OState& x = XO4O();
  try {
    x.session = xo::CreateServerObject(xo::kSessionProgId);
  } catch (...) {
    CaptureError();
    if (x.session && x.session->LastServerErr() != 0) ShowCriticalMessage("Unhandled xo4o Error");
  }
}

void PrivilegedGroup(const char* trace, const std::string& group, MoverContext& ctx,
                     const std::string& connect, const std::string& account,
                     const std::string& password, int32_t& done, int32_t total) {
  TraceScope scope(trace);
  auto rs = ctx.repo.OpenRecordset(Selection(ctx, group, "Create", "[Seq]"), dao::RecordsetType::Dynaset);
  if (rs->EOF_()) return;
  if (!LogOn(connect, account, password)) {
    const std::string why = XO4O().session->LastServerErrText();
    ctx.log.Error(kSchemaMover, Wording(ctx, "Could not Open Xandor database. ") + why,
                  OptionalId(rs->Field("idDatabase")));
    if (ctx.target == ServerTarget::PostgreSQL) StopAtLogon(account, why, trace);
    return;
  }
  const RunOptions& o = Options();
  // PostgreSQL roles are made with the session's password, filled in here.
  const bool postgres = ctx.target == ServerTarget::PostgreSQL;
  const std::string rolePassword = postgres ? SchemaUserLogonPassword(ctx) : std::string();
  for (; !rs->EOF_(); rs->MoveNext()) {
    RStatus(total, done);
    std::string text = PrepareCommand(rs->Field("Command").AsText(), o.CnvDefault, o.CnvValidation);
    MarkSent(*rs, text);
    if (!text.empty()) {
      RStatus(total, done);
      SendAndRecord(ctx, *rs, text, postgres ? ddlgen::FillPasswordPlaceholder(text, rolePassword) : text);
    }
    ++done;
  }
  rs->Close();
}

// The schema users a PostgreSQL build logs on as: those of the queue's
// object groups and of the data movement, each once.
std::vector<std::string> SchemaUsers(MoverContext& ctx) {
  std::vector<std::string> users;
  // Adds a name on first sight and so keeps the order of the queries. Null, "" and names of blanks
  // are passed over. Names compare exactly: "Sales" and "SALES" are two users here.
  auto add = [&](const dao::Value& v) {
    if (v.IsNull()) return;
    std::string u = v.AsText();
    if (u.find_first_not_of(' ') == std::string::npos) return;
    if (std::find(users.begin(), users.end(), u) == users.end()) users.push_back(u);
  };
  const std::string id = std::to_string(ctx.SessionID);
  for (auto rs = ctx.repo.OpenRecordset("SELECT [XandorUser], [Group] FROM [tblCommand] WHERE [idSession] = " + id +
                                            " ORDER BY [Seq]",
                                        dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext()) {
    const dao::Value g = rs->Field("Group");
    const std::string group = g.IsNull() ? std::string() : g.AsText();
    // These two groups run under the privileged logon, so their rows call for no staging schema.
    if (strcasecmp(group.c_str(), "USER") == 0 || strcasecmp(group.c_str(), "TABLESPACE") == 0) continue;
    add(rs->Field("XandorUser"));
  }
  // Adds the users whose tables only receive data and who own no command in the queue.
  for (auto rs = ctx.repo.OpenRecordset("SELECT [XandorUser] FROM [tblDatabase] WHERE [idSession] = " + id +
                                            " ORDER BY [idDatabase]",
                                        dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext())
    add(rs->Field("XandorUser"));
  return users;
}

// Runs `text` of a PostgreSQL build with the privileged logon; false (and
// logged) when the server refuses it; a failure of any other kind stops
// the build (StopsTheBuild).
bool RunPrivileged(MoverContext& ctx, const std::string& connect, const std::string& account,
                   const std::string& password, const std::string& text) {
  static constexpr const char* kLocation = "TransferToXandor.RunPrivileged";
  XO4OState& x = XO4O();
  if (!LogOn(connect, account, password)) {
    const std::string why = x.session->LastServerErrText();
    ctx.log.Error(kSchemaMover, Wording(ctx, "Could not Open Xandor database. ") + why);
    StopAtLogon(account, why, kLocation);
  }
  x.database->LastServerErrReset();
  try {
    x.database->ExecuteSQL(text);
    return true;
  } catch (const Error& e) {
    if (e.number() == xo::kServerErrCancelled) throw;
    ctx.log.Error(kSchemaMover, RejectedText(ctx, text, x.database->LastServerErrText()));
    if (StopsTheBuild(ctx, e)) StopBuild(e, text, kLocation);
    return false;
  }
}

// The server's message of a refused statement without the driver's frame
// ("ERROR: ...;" then the driver's own line).
std::string ServerMessage(std::string text) {
  text = text.substr(0, text.find('\n'));
  if (text.rfind("ERROR:", 0) == 0) text.erase(0, text.find_first_not_of(' ', 6));
  while (!text.empty() && (text.back() == ';' || std::isspace(static_cast<unsigned char>(text.back()))))
    text.pop_back();
  return text;
}

std::string HostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || !*host) return "localhost";
  return host;
}

// The file's size and last change: what tells one version of a file from
// another without reading it again (the build reads it once already).
std::string Fingerprint(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "not found at build time";
  std::tm utc{};
  gmtime_r(&st.st_mtim.tv_sec, &utc);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return std::to_string(static_cast<long long>(st.st_size)) + " bytes, changed " + when;
}

std::string SessionName(MoverContext& ctx) {
  auto rs = ctx.repo.OpenRecordset("SELECT [SessionName] FROM [tblSession] WHERE [idSession] = " +
                                       std::to_string(ctx.SessionID),
                                   dao::RecordsetType::Snapshot);
  return rs->EOF_() ? std::string() : rs->Field(0).AsText();
}

// What each schema user's copy is built from, for its record on the server.
std::vector<ddlgen::BuildOrigin> Origins(MoverContext& ctx, const std::vector<std::string>& users) {
  // The repository as one path whatever the folder it was named from.
  std::string repository = ctx.repo.Name();
  if (char* real = realpath(repository.c_str(), nullptr)) {
    repository = real;
    free(real);
  }
  const std::string session = SessionName(ctx), host = HostName();
  std::vector<ddlgen::BuildOrigin> out;
  for (const auto& user : users) out.push_back({user, {}, {}, repository, host, session});
  for (auto rs = ctx.repo.OpenRecordset("SELECT [XandorUser], [DatabaseName] FROM [tblDatabase] WHERE [idSession] = " +
                                            std::to_string(ctx.SessionID) + " ORDER BY [idDatabase]",
                                        dao::RecordsetType::Snapshot);
       !rs->EOF_(); rs->MoveNext()) {
    if (rs->Field(0).IsNull() || rs->Field(1).IsNull()) continue;
    const std::string user = rs->Field(0).AsText(), file = rs->Field(1).AsText();
    for (auto& o : out) {
      if (o.user != user) continue;
      o.file += (o.file.empty() ? "" : "; ") + file;
      o.fingerprint += (o.fingerprint.empty() ? "" : "; ") + Fingerprint(file);
    }
  }
  return out;
}

// "dbshift build SESSION@HOST pid N" in the 63 bytes the server keeps.
std::string ApplicationName(const std::string& session, const std::string& host) {
  const std::string head = "dbshift build ", tail = " pid " + std::to_string(getpid());
  std::string where = session + "@" + host;
  const size_t room = 63 - head.size() - tail.size();
  if (where.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(where[cut]) & 0xC0) == 0x80) --cut;
    where.resize(cut);
  }
  return head + where + tail;
}

// The connection that owns a PostgreSQL build's schemas from before its
// first statement to after its swap (Mover.h), on a server session of its
// own so the data movement's transactions never include it.
class SchemaClaim {
 public:
  bool Held() const { return db_ != nullptr; }
  xo::ServerDatabase& Db() { return *db_; }

  // Refused with kBuildRefused and the server's words, having changed nothing.
  void Take(MoverContext& ctx, const std::string& connect, const std::string& account, const std::string& password,
            const std::vector<std::string>& users, const std::vector<ddlgen::BuildOrigin>& origins,
            const std::string& location) {
    session_ = xo::CreateServerObject(xo::kSessionProgId);
    auto refuse = [&](const std::string& why) {
      Release();
      throw Error(MessageErrorNumber(kBuildRefused), std::string(kAppSourcePrefix) + "." + location,
                  "The build was refused; nothing was changed on the server: " + why);
    };
    try {
      db_ = session_->OpenDatabase(connect, account + "/" + password, 0);
    } catch (const Error&) {
      refuse(Wording(ctx, "could not log on to the Xandor server a second time as ") + account + ": " +
             session_->LastServerErrText());
    }
    db_->LastServerErrReset();
    try {
      db_->ExecuteSQL("SET application_name = " +
                      ddlgen::PostgresRenderer::Literal(ApplicationName(origins.empty() ? std::string()
                                                                                         : origins.front().session,
                                                                         HostName())));
      if (!users.empty()) db_->ExecuteSQL(ddlgen::ClaimSchemas(users));
      if (!users.empty() && !Options().ReplaceOtherOrigin)
        db_->ExecuteSQL(ddlgen::CheckSchemaOrigins(origins, !Options().ReplaceOtherSession));
      if (repository::ReadTextCaseInsensitive(ctx.repo, ctx.SessionID)) db_->ExecuteSQL(ddlgen::RequireIcuCollations());
    } catch (const Error&) {
      refuse(ServerMessage(db_->LastServerErrText()));
    }
  }
  // Ends the connection, and with it the locks.
  void Release() {
    db_.reset();
    session_.reset();
  }

 private:
  std::unique_ptr<xo::ServerSession> session_;
  std::shared_ptr<xo::ServerDatabase> db_;
};

// The indexes, foreign keys, rules, defaults and comments of a PostgreSQL
// build whose rows move by COPY: each table's as soon as its rows are in,
// several at once (mover/PgStatements.h). Recorded and logged as STO
// records them; a failure that stops the build stops every statement running.
class KeyBuilder : public MovementListener {
 public:
  KeyBuilder(MoverContext& ctx, const std::string& connect, bool indexes, bool relations, int32_t& done,
             int32_t total)
      : ctx_(ctx), done_(done), total_(total) {
    const RunOptions& o = Options();
    std::vector<PoolStatement> statements;
    std::map<int32_t, std::vector<size_t>> indexesOf;  // a table's INDEX statements
    std::set<int32_t> tables;
    std::map<std::pair<int32_t, std::string>, int32_t> parents;  // (child, key name) -> parent
    for (auto rs = ctx.repo.OpenRecordset("SELECT [ChildTableID], [ParentTableID], [XandorRelationName] FROM "
                                          "[tblRelation] WHERE [idSession] = " + std::to_string(ctx.SessionID),
                                          dao::RecordsetType::Snapshot);
         !rs->EOF_(); rs->MoveNext())
      if (!rs->Field(0).IsNull() && !rs->Field(1).IsNull() && !rs->Field(2).IsNull())
        parents[{static_cast<int32_t>(rs->Field(0).AsInt()), rs->Field(2).AsText()}] =
            static_cast<int32_t>(rs->Field(1).AsInt());
    std::map<std::pair<int32_t, std::string>, size_t> lastOfKey;  // its ADD before its VALIDATE
    std::vector<size_t> unknownTable;
    std::map<int32_t, std::vector<size_t>> keysOf;   // a table's Relation statements, as child or parent
    std::map<int32_t, size_t> lastRuleOf;            // its rules, defaults and comments one after another
    for (const char* group : {"INDEX", "Relation", "SeqCheckDefault"}) {
      const std::string g = group;
      if ((g == "INDEX" && !indexes) || (g == "Relation" && !relations)) continue;
      auto rs = ctx.repo.OpenRecordset(Selection(ctx, group, "Create", "[XandorUser], [Seq]"),
                                       dao::RecordsetType::Snapshot);
      for (; !rs->EOF_(); rs->MoveNext()) {
        std::string text = PreparePgCommand(rs->Field("Command").AsText(), o.CnvDefault, o.CnvValidation);
        if (text.empty()) {
          ++done_;  // nothing to send, as STO counts it
          continue;
        }
        Command c;
        c.seq = static_cast<int32_t>(rs->Field("Seq").AsInt());
        c.idDatabase = OptionalId(rs->Field("idDatabase"));
        c.idTable = OptionalId(rs->Field("idTable"));
        c.idColumn = OptionalId(rs->Field("idColumn"));
        c.text = text;
        c.user = rs->Field("XandorUser").AsText();
        PoolStatement s;
        s.user = rs->Field("XandorUser").AsText();
        s.sql = Cr2Blank(text);
        s.readsOnly = StartsNoCase(s.sql, "CREATE INDEX ") || StartsNoCase(s.sql, "CREATE UNIQUE INDEX ");
        const size_t at = statements.size();
        if (!c.idTable) {
          unknownTable.push_back(at);
          s.needsAllIn = true;
          s.readsOnly = false;
        } else {
          const int32_t child = *c.idTable;
          tables.insert(child);
          s.tables.push_back(child);
          s.needsIn.push_back(child);
          if (g == "INDEX") {
            indexesOf[child].push_back(at);
          } else if (g == "SeqCheckDefault") {
            // After the table's indexes and keys, as one after another they came.
            s.readsOnly = false;
            s.after = indexesOf[child];
            s.after.insert(s.after.end(), keysOf[child].begin(), keysOf[child].end());
            if (auto prev = lastRuleOf.find(child); prev != lastRuleOf.end()) s.after.push_back(prev->second);
            lastRuleOf[child] = at;
          } else if (!s.readsOnly) {
            // A key needs its parent's rows and key, and follows its table's indexes.
            // The generator names a key's commands with its relation's server name.
            const std::string name = rs->Field("ObjectName").IsNull() ? std::string() : rs->Field("ObjectName").AsText();
            auto parent = parents.find({child, name});
            if (parent == parents.end()) {
              s.needsAllIn = true;
              for (const auto& [table, list] : indexesOf) s.after.insert(s.after.end(), list.begin(), list.end());
            } else {
              if (parent->second != child) {
                tables.insert(parent->second);
                s.tables.push_back(parent->second);
                s.needsIn.push_back(parent->second);
              }
              for (int32_t t : s.tables) s.after.insert(s.after.end(), indexesOf[t].begin(), indexesOf[t].end());
            }
            if (auto prev = lastOfKey.find({child, name}); prev != lastOfKey.end()) s.after.push_back(prev->second);
            lastOfKey[{child, name}] = at;
          }
          if (g == "Relation")
            for (int32_t t : s.tables) keysOf[t].push_back(at);
        }
        statements.push_back(std::move(s));
        commands_.push_back(std::move(c));
      }
      rs->Close();
    }
    // A statement whose table is not known locks them all and comes after the rest before it.
    for (size_t at : unknownTable) {
      statements[at].tables.assign(tables.begin(), tables.end());
      for (size_t i = 0; i < at; ++i) statements[at].after.push_back(i);
    }
    pool_ = std::make_unique<StatementPool>(*xo::PgLogonFromOdbc(connect), std::move(statements),
                                            static_cast<size_t>(2 * MoveJobs()), ctx.staging,
                                            [&ctx](const std::string&) { return SchemaUserLogonPassword(ctx); });
  }

  // On a way out before the end (a cancel, a failed table): what runs is
  // cancelled and recorded as not taken, as Stop records it. The error
  // being raised says what stopped the build; this only keeps the
  // commands' record true, so a failure to write it gives way to that error.
  ~KeyBuilder() override {
    if (!pool_) return;
    pool_->Stop();
    try {
      for (const PoolOutcome& o : pool_->Poll(0, {}))
        if (!o.logon) Record(commands_[o.statement], !o.error);
    } catch (...) {
    }
  }

  void TableIn(int32_t idTable) override { pool_->TableIn(idTable); }
  void Round() override { Take(0); }

  // The statements left, once every table's rows are in.
  void Finish() {
    pool_->AllTablesIn();
    while (!pool_->Finished()) {
      Take(50);
      if (RCancelServer()) RaiseAppError(818, kLocation);
    }
  }

 private:
  static constexpr const char* kLocation = "TransferToXandor.KeyBuilder";
  struct Command {
    int32_t seq = 0;
    std::optional<int32_t> idDatabase, idTable, idColumn;
    std::string text;  // as prepared; what the log shows
    std::string user;
  };

  static bool StartsNoCase(const std::string& s, const char* prefix) {
    return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
  }

  void Record(const Command& c, bool accepted) {
    auto rs = ctx_.repo.OpenRecordset("SELECT * FROM [tblCommand] WHERE [idSession] = " +
                                          std::to_string(ctx_.SessionID) + " AND [Seq] = " + std::to_string(c.seq),
                                      dao::RecordsetType::Dynaset);
    if (rs->EOF_()) return;
    MarkSent(*rs, c.text);
    rs->Edit();
    rs->SetField("AcceptedByXandor", accepted);
    rs->Update();
    rs->Close();
  }

  // For a validation: whether the server took the constraint it validates.
  bool KeyAdded(const Command& c) {
    if (!IsValidation(ctx_, c.text)) return true;
    auto rs = ctx_.repo.OpenRecordset("SELECT [idTable], [ObjectName] FROM [tblCommand] WHERE [idSession] = " +
                                          std::to_string(ctx_.SessionID) + " AND [Seq] = " + std::to_string(c.seq),
                                      dao::RecordsetType::Snapshot);
    const bool added = rs->EOF_() || ConstraintAdded(ctx_, *rs);
    rs->Close();
    return added;
  }

  void Take(int waitMs) {
    RStatus(total_, done_);
    std::optional<Error> stop;
    const Command* stopped = nullptr;
    bool atLogon = false;
    for (const PoolOutcome& o : pool_->Poll(waitMs, {})) {
      const Command& c = commands_[o.statement];
      if (o.logon) {
        if (stop) continue;
        const Error& e = *o.error;
        ctx_.log.Error(kSchemaMover, Wording(ctx_, "Could not Open Xandor database. ") + e.info().Description,
                       c.idDatabase);
        // A role somebody else made keeps its own password; anything else
        // means the server will not take connections.
        if (e.number() != xo::kServerErrLogonRefused) {
          stop = e, stopped = &c, atLogon = true;
          continue;
        }
        if (std::find(ctx_.shortUsers.begin(), ctx_.shortUsers.end(), c.user) == ctx_.shortUsers.end())
          ctx_.shortUsers.push_back(c.user);
        pool_->GiveUp(c.user);
        continue;
      }
      Record(c, !o.error);
      ++done_;
      if (!o.error || stop) continue;
      ctx_.log.Error(kSchemaMover, RejectedText(ctx_, c.text, o.error->info().Description, KeyAdded(c)), c.idDatabase,
                     c.idTable, c.idColumn, std::nullopt, c.seq);
      if (StopsTheBuild(ctx_, *o.error)) stop = *o.error, stopped = &c;
    }
    RStatus(total_, done_);
    if (stop) Stop(*stop, *stopped, atLogon);
  }

  // The first failure that stops the build: what runs beside it is
  // cancelled and recorded as not taken; only the first is logged.
  [[noreturn]] void Stop(const Error& e, const Command& c, bool atLogon) {
    pool_->Stop();
    for (const PoolOutcome& o : pool_->Poll(0, {}))
      if (!o.logon) Record(commands_[o.statement], !o.error);
    if (atLogon) StopAtLogon(c.user, e.info().Description, kLocation);
    StopBuild(e, c.text, kLocation);
  }

  MoverContext& ctx_;
  int32_t& done_;
  int32_t total_;
  std::vector<Command> commands_;
  std::unique_ptr<StatementPool> pool_;
};

// What a cancelled build tells: what stopped, what the server holds now,
// what to do.
std::string CancelledText(const MoverContext& ctx, const std::string& step) {
  // `step` is the title that BuildSequence showed last; it is empty when the cancel came before
  // the first step.
  std::string text = "The build on the server was cancelled at your request";
  if (!step.empty()) text += " (" + step + ")";
  text += ". ";
  if (ctx.target == ServerTarget::PostgreSQL)
    return text + "The tables on the server are as they were before this build: nothing of them was replaced. "
                  "Run the build again to replace them.";
  // The data step is recognised by its title alone. Both sides build it from string 790 through
  // Wording, so a change to the title at one place must be made at the other too.
  if (step == Wording(ctx, NlsLoadString(790))) text += "The table being moved was rolled back. ";
  return text + Wording(ctx, "The copy on Xandor holds what the build made up to there and is incomplete. Run the "
                             "build again.");
}

// The swap's tries while sessions read the old copy, a second apart.
constexpr int kSwapAttempts = 30;
constexpr const char* kLockNotAvailable = "55P03";

// What a PostgreSQL build that stopped on a failure tells besides it.
std::string StoppedText(const std::string& step, bool swapping) {
  std::string text = "The build on the server stopped";
  if (!step.empty()) text += " (" + step + ")";
  if (swapping)
    return text + " while the new copy was being put in place: the server holds the old copy or the whole new "
                  "one. Run the build again.";
  return text + ". The tables on the server are as they were before this build: nothing of them was replaced. "
                "Run the build again.";
}

void BuildSequence(MoverContext& ctx, const std::string& connect, const std::string& privAccount,
                   const std::string& privPassword, bool withData, const char* location) {
  TraceScope trace(location);
  ctx.shortUsers.clear();
  const std::string moveTitle = Wording(ctx, NlsLoadString(789));
  const RunOptions& o = Options();
  XO4OState& x = XO4O();
  const bool postgres = ctx.target == ServerTarget::PostgreSQL;
  std::vector<std::string> stagingUsers;
  std::vector<ddlgen::BuildOrigin> origins;
  SchemaClaim claim;
  bool stagingMade = false;
  bool started = false;
  bool swapping = false;
  std::string stepTitle;
  RStartStatus();
  try {
    RTitleStatus(moveTitle, " ");
    int32_t done = 1;
    int32_t total = CountDoBuildSchemaOnServer(ctx);
    if (withData) total += CountMoveData(ctx) + CountSTO("Function", "Create", ctx);
    if (postgres) {
      stagingUsers = SchemaUsers(ctx);
      total += static_cast<int32_t>(stagingUsers.size()) + 1;
    }
    if (!x.started) {
      StartXO4O();
      x.started = true;
    }
    // A server that refuses the privileged logon gets nothing, and the
    // repository keeps what the last build recorded.
    if (!LogOn(connect, privAccount, privPassword)) {
      // The driver's text may run over lines and end without a full stop.
      std::string cause = x.session->LastServerErrText();
      while (!cause.empty() && std::isspace(static_cast<unsigned char>(cause.back()))) cause.pop_back();
      if (!cause.empty() && cause.back() != '.' && cause.back() != '?') cause += '.';
      throw Error(MessageErrorNumber(kBuildRefused), std::string(kAppSourcePrefix) + "." + location,
                  Wording(ctx, "Could not log on to the Xandor server ") + dao::access::MaskConnectSecrets(connect) +
                      " as " + privAccount + ": " + cause +
                      " Nothing was changed on the server or in the repository; check the server, the account and "
                      "its password, and run the build again.");
    }
    if (postgres) {
      origins = Origins(ctx, stagingUsers);
      claim.Take(ctx, connect, privAccount, privPassword, stagingUsers, origins, location);
    }
    const std::string id = std::to_string(ctx.SessionID);
    repository::MarkBuildStarted(ctx.repo, ctx.SessionID, withData ? "structure-and-data" : "structure");
    started = true;
    ctx.repo.Execute("DELETE * FROM [tblErrorLog] WHERE [idSession] = " + id +
                         " AND ([SubSystem] = 'DATA MOVER' OR [SubSystem] = 'SCHEMA MOVER')",
                     dao::dbFailOnError);
    ctx.repo.Execute("UPDATE [tblCommand] SET [SQLSentToXandor] = NULL, [SentToXandor] = FALSE "
                     "WHERE [idSession] = " + id,
                     dao::dbFailOnError);
    auto step = [&](const std::string& title) {
      stepTitle = title;
      RTitleStatus(moveTitle, title);
    };
    auto nls = [&](int title) { step(Wording(ctx, NlsLoadString(title))); };

    if (postgres) {
      // The roles first: they own the staging schemas. The tables are made
      // in those new schemas, so there is nothing to drop.
      nls(784);
      CreateUsers(ctx, connect, privAccount, privPassword, done, total);
      step("Prepare the new schemas");
      for (const auto& user : stagingUsers) {
        RStatus(total, done);
        if (RCancelServer()) RaiseAppError(818, location);
        stagingMade = true;
        RunPrivileged(ctx, connect, privAccount, privPassword, ddlgen::PrepareStagingSchema(user));
        ++done;
      }
      ctx.staging = true;
    } else {
      nls(787);
      STO("SeqCheckDefault", "Drop", ctx, connect, done, total);
      nls(786);
      STO("Relation", "Drop", ctx, connect, done, total);
      nls(785);
      STO("INDEX", "Drop", ctx, connect, done, total);
      nls(788);
      STO("TABLE", "Drop", ctx, connect, done, total);
    }
    nls(783);
    CreateTablespace(ctx, connect, privAccount, privPassword, done, total);
    if (!postgres) {
      nls(784);
      CreateUsers(ctx, connect, privAccount, privPassword, done, total);
    }
    nls(778);
    // The helper library is Xandor's: PostgreSQL sessions use none.
    if (!postgres) SFuncTO(ctx, privAccount, privPassword, connect, done, total);
    if (withData) STO("Function", "Create", ctx, connect, done, total);
    nls(782);
    STO("TABLE", "Create", ctx, connect, done, total);
    // Rows by COPY: each table's indexes, keys, rules, defaults and
    // comments as soon as its rows are in.
    const bool keysBeside = postgres && withData && MovesByCopy(ctx, connect);
    if (withData) {
      nls(790);
      if (keysBeside) {
        KeyBuilder keys(ctx, connect, o.CnvIndex, o.CnvRI, done, total);
        MData(ctx, connect, done, total, &keys);
        nls(o.CnvIndex ? 779 : o.CnvRI ? 780 : 781);
        keys.Finish();
      } else {
        MData(ctx, connect, done, total);
      }
    }
    if (o.CnvIndex && !keysBeside) {
      nls(779);
      STO("INDEX", "Create", ctx, connect, done, total);
    }
    if (o.CnvRI && !keysBeside) {
      nls(780);
      STO("Relation", "Create", ctx, connect, done, total);
    }
    if (!keysBeside) {
      nls(781);
      STO("SeqCheckDefault", "Create", ctx, connect, done, total);
    }
    if (postgres && CountSTO("View", "Create", ctx) > 0) {
      // Views read the tables as they end up: after the data and the keys.
      step("Create the views");
      STO("View", "Create", ctx, connect, done, total);
    }
    bool replaced = true;
    if (postgres) {
      step("Replace the previous copy");
      RStatus(total, done);
      if (RCancelServer()) RaiseAppError(818, location);
      // On the claiming connection: had it been lost, so would the locks.
      // A short copy stays out; the old one of its user is kept.
      std::vector<std::string> whole;
      for (const auto& user : stagingUsers)
        if (std::find(ctx.shortUsers.begin(), ctx.shortUsers.end(), user) == ctx.shortUsers.end())
          whole.push_back(user);
      for (const auto& user : ctx.shortUsers)
        ctx.log.Error(kSchemaMover, "schema " + user + " was not replaced: its user could not log on, so its new "
                                    "copy is incomplete; the old copy is kept as it was.");
      const std::string swap = ddlgen::SwapStagingSchemas(whole, origins);
      for (int attempt = 1;; ++attempt) {
        swapping = true;
        claim.Db().LastServerErrReset();
        try {
          claim.Db().ExecuteSQL(swap);
          break;
        } catch (const Error& e) {
          swapping = false;
          // Sessions reading the old copy: say who, wait and try again;
          // Ctrl-C ends the wait with the old copy as it is.
          const bool busy = claim.Db().LastServerState() == kLockNotAvailable;
          if (busy && attempt < kSwapAttempts) {
            RTitleStatus(moveTitle, stepTitle + ": " + ServerMessage(claim.Db().LastServerErrText()) +
                                        "; trying again (" + std::to_string(attempt) + " of " +
                                        std::to_string(kSwapAttempts) + "; cancelling keeps the old copy)");
            for (int tick = 0; tick < 10; ++tick) {
              if (RCancelServer()) RaiseAppError(818, location);
              usleep(100 * 1000);
            }
            continue;
          }
          replaced = false;
          ctx.log.Error(kSchemaMover, RejectedText(ctx, swap, claim.Db().LastServerErrText()));
          if (StopsTheBuild(ctx, e)) {
            swapping = !busy;
            StopBuild(e, {}, location);
          }
          break;
        }
      }
      swapping = false;
      stagingMade = !replaced;
      if (!ctx.shortUsers.empty()) {
        replaced = false;
        try {
          claim.Db().ExecuteSQL(ddlgen::DropStagingSchemas(ctx.shortUsers));
        } catch (const Error&) {
          // The next build drops what is left.
        }
      }
      ++done;
    }
    ctx.staging = false;
    // A refused swap leaves the old copy in place: the build did not finish.
    if (replaced) repository::MarkBuildFinished(ctx.repo, ctx.SessionID);
    claim.Release();
    x.Release();
    RStopStatus();
  } catch (...) {
    ErrorInfo e = CaptureError();
    ctx.staging = false;
    if (stagingMade && claim.Held()) {
      // Best effort, and only while the schemas are still this build's: the
      // next build drops what is left anyway.
      try {
        x.dynaset.reset();
        // The COPY connections a cancel gave up end now rather than once the
        // link has carried what it holds: their tables are free to drop.
        if (!ctx.cancelledBackends.empty()) {
          std::string pids;
          for (int pid : ctx.cancelledBackends) pids += (pids.empty() ? "" : ",") + std::to_string(pid);
          try {
            claim.Db().ExecuteSQL("DO $dbshift$BEGIN PERFORM pg_terminate_backend(p) FROM unnest(ARRAY[" + pids +
                                  "]::integer[]) AS p; END$dbshift$");
          } catch (...) {
          }
        }
        claim.Db().ExecuteSQL(ddlgen::DropStagingSchemas(stagingUsers));
      } catch (...) {
      }
    }
    claim.Release();
    x.Release();
    try {
      RStopStatus();
    } catch (...) {
    }
    if (MessageOf(e.Number) == 818)
      throw Error(MessageErrorNumber(818), std::string(kAppSourcePrefix) + "." + location, CancelledText(ctx, stepTitle));
    if (postgres && started && MessageOf(e.Number) == 0)
      e.Description += "\r\n" + StoppedText(stepTitle, swapping);
    throw Error(e);
  }
}

}  // namespace

std::string Wording(const MoverContext& ctx, std::string text) { return ServerWording(ctx.target, std::move(text)); }

// One set of options for the process. The count and the build both read it, so it must not change
// between them, or the total no longer fits the steps.
RunOptions& Options() {
  static RunOptions options;
  return options;
}

// Lets go of the dependent objects first: dynaset, database, then the session they came from.
void XO4OState::Release() {
  dynaset.reset();
  database.reset();
  session.reset();
  started = false;
}

// One state for the process, so two builds cannot run side by side: a logon by one would replace
// the other's database.
XO4OState& XO4O() {
  static XO4OState state;
  return state;
}

std::shared_ptr<xo::ServerDatabase> OpenSchemaUser(MoverContext& ctx, const std::string& connect,
                                                   const std::string& user) {
  auto db = XO4O().session->OpenDatabase(connect, user + "/" + SchemaUserLogonPassword(ctx), 0);
  WatchForCancel(*db);
  if (ctx.staging) db->ExecuteSQL(ddlgen::StagingSearchPath(user));
  return db;
}

void DoBuildSchemaOnServer(MoverContext& ctx, const std::string& connect, const std::string& privAccount,
                           const std::string& privPassword) {
  BuildSequence(ctx, connect, privAccount, privPassword, false, "TransferToXandor.DoBuildSchemaOnServer");
}

void DoBuildSchemaAndMoveDataToServer(MoverContext& ctx, const std::string& connect,
                                      const std::string& privAccount, const std::string& privPassword) {
  BuildSequence(ctx, connect, privAccount, privPassword, true,
                "TransferToXandor.DoBuildSchemaAndMoveDataToServer");
}

int32_t CountDoBuildSchemaOnServer(MoverContext& ctx) {
  TraceScope trace("TransferToXandor.CountDoBuildSchemaOnServer");
  const RunOptions& o = Options();
  // What the build runs, and only that: a PostgreSQL build drops nothing
  // and sends no helper library.
  const bool postgres = ctx.target == ServerTarget::PostgreSQL;
  // Has to mirror BuildSequence: a step added there and not here lets `done` run past the total.
  int32_t n = CountCreateTablespace(ctx) + CountCreateUsers(ctx) + CountSTO("TABLE", "Create", ctx) +
              CountSTO("SeqCheckDefault", "Create", ctx);
  if (postgres) n += CountSTO("View", "Create", ctx);
  if (!postgres)
    n += CountSTO("SeqCheckDefault", "Drop", ctx) + CountSTO("Relation", "Drop", ctx) +
         CountSTO("INDEX", "Drop", ctx) + CountSTO("TABLE", "Drop", ctx) + CountSFuncTO(ctx);
  if (o.CnvIndex) n += CountSTO("INDEX", "Create", ctx);
  if (o.CnvRI) n += CountSTO("Relation", "Create", ctx);
  return n;
}

int32_t CountSTO(const std::string& group, const std::string& cmdType, MoverContext& ctx) {
  TraceScope trace("TransferToXandor.CountSTO");
  return CountRows(ctx.repo, Selection(ctx, group, cmdType, "[XandorUser], [Seq]"));
}

void STO(const std::string& group, const std::string& cmdType, MoverContext& ctx,
         const std::string& connect, int32_t& done, int32_t total) {
  static constexpr const char* kLocation = "TransferToXandor.STO";
  TraceScope trace(kLocation);
  bool known = false;
  for (const char* g : {"Relation", "INDEX", "TABLE", "SeqCheckDefault", "SECURITY", "Function", "View"})
    if (strcasecmp(g, group.c_str()) == 0) known = true;
  if (!known) ShowCriticalMessage("Internal Error. Invalid subsystem passed to STO.");

  auto rs = ctx.repo.OpenRecordset(Selection(ctx, group, cmdType, "[XandorUser], [Seq]"),
                                   dao::RecordsetType::Dynaset);
  XO4OState& x = XO4O();
  const RunOptions& o = Options();
  const bool postgres = ctx.target == ServerTarget::PostgreSQL;
  bool loggedOn = false;
  std::string currentUser;
  for (; !rs->EOF_(); rs->MoveNext()) {
    RStatus(total, done);
    if (RCancelServer()) RaiseAppError(818, kLocation);
    std::string user = rs->Field("XandorUser").AsText();
    if (!loggedOn || user != currentUser) {
      std::string why;
      if (!LogOnSchemaUser(ctx, connect, user, why)) {
        const bool refused = x.session->LastServerErr() == xo::kServerErrLogonRefused;
        // Before the first build the schema users do not exist: nothing to drop.
        if (strcasecmp(cmdType.c_str(), "Drop") == 0 && refused) break;
        ctx.log.Error(kSchemaMover, Wording(ctx, "Could not Open Xandor database. ") + why,
                      OptionalId(rs->Field("idDatabase")));
        // A role somebody else made keeps its own password (logged when
        // its statement was refused); anything else leaves the copy short.
        if (postgres && !refused) StopAtLogon(user, why, kLocation);
        if (postgres && std::find(ctx.shortUsers.begin(), ctx.shortUsers.end(), user) == ctx.shortUsers.end())
          ctx.shortUsers.push_back(user);
        break;
      }
      loggedOn = true;
      currentUser = user;
    }
    std::string text = postgres ? PreparePgCommand(rs->Field("Command").AsText(), o.CnvDefault, o.CnvValidation)
                                : PrepareCommand(rs->Field("Command").AsText(), o.CnvDefault, o.CnvValidation);
    if (!text.empty()) {
      MarkSent(*rs, text);
      SendAndRecord(ctx, *rs, text, text);
    }
    ++done;
  }
  rs->Close();
}

int32_t CountCreateTablespace(MoverContext& ctx) {
  TraceScope trace("SchemaHelp.CountCreateTablespace");
  return CountRows(ctx.repo, Selection(ctx, "TABLESPACE", "Create", "[Seq]"));
}

int32_t CountCreateUsers(MoverContext& ctx) {
  TraceScope trace("SchemaHelp.CountCreateUsers");
  return CountRows(ctx.repo, Selection(ctx, "USER", "Create", "[Seq]"));
}

void CreateTablespace(MoverContext& ctx, const std::string& connect, const std::string& privAccount,
                      const std::string& privPassword, int32_t& done, int32_t total) {
  PrivilegedGroup("SchemaHelp.CreateTablespace", "TABLESPACE", ctx, connect, privAccount, privPassword,
                  done, total);
}

void CreateUsers(MoverContext& ctx, const std::string& connect, const std::string& privAccount,
                 const std::string& privPassword, int32_t& done, int32_t total) {
  PrivilegedGroup("SchemaHelp.CreateUsers", "USER", ctx, connect, privAccount, privPassword, done, total);
}

// The two functions undo each other: -1.25 gives 29 December 1899 06:00, and back it is -1 day
// minus 0.25. On day zero the sign is lost: -0.25 and 0.25 both give 30 December 1899 06:00, which
// reads back as 0.25.
const std::vector<std::string>& DateConversionFunctions() {
  // In the dialect of the library in tblFunction; DATE arithmetic counts days.
  // The day number's integer part (toward zero) is the day and its
  // fraction's absolute value the time of day: -1.25 is 29 December 1899
  // 06:00, so a date before day zero gives its time with a minus sign.
  static const std::vector<std::string> functions = {
      "CREATE OR REPLACE FUNCTION CONV_TO_DATE(n IN NUMBER) RETURN DATE IS\r\n"
      "BEGIN\r\n"
      "  RETURN TO_DATE('1899-12-30', 'YYYY-MM-DD') + TRUNC(n) + ABS(n - TRUNC(n));\r\n"
      "END;",
      "CREATE OR REPLACE FUNCTION CONV_FROM_DATE(d IN DATE) RETURN NUMBER IS\r\n"
      "BEGIN\r\n"
      "  RETURN CASE WHEN d < TO_DATE('1899-12-30', 'YYYY-MM-DD')\r\n"
      "    THEN (TRUNC(d) - TO_DATE('1899-12-30', 'YYYY-MM-DD')) - (d - TRUNC(d))\r\n"
      "    ELSE d - TO_DATE('1899-12-30', 'YYYY-MM-DD') END;\r\n"
      "END;",
  };
  return functions;
}

// tblFunction is read without a session condition: the library is shared by the sessions of the
// repository. The two date functions are added because SFuncTO sends them as well.
int32_t CountSFuncTO(MoverContext& ctx) {
  TraceScope trace("TransferToXandor.CountSFuncTO");
  return CountRows(ctx.repo, "SELECT * FROM [tblFunction]") +
         static_cast<int32_t>(DateConversionFunctions().size());
}

void SFuncTO(MoverContext& ctx, const std::string& privAccount, const std::string& privPassword,
             const std::string& connect, int32_t& done, int32_t total) {
  static constexpr const char* kLocation = "TransferToXandor.SFuncTO";
  TraceScope trace(kLocation);
  auto rs = ctx.repo.OpenRecordset("SELECT * FROM [tblFunction] ORDER BY [Seq]", dao::RecordsetType::Snapshot);
  XO4OState& x = XO4O();
  if (!LogOn(connect, privAccount, privPassword)) {
    ctx.log.Error(kSchemaMover, "Could not Open Xandor database and send Server Functions. " +
                                    x.session->LastServerErrText());
    return;
  }
  std::vector<std::string> texts;
  for (; !rs->EOF_(); rs->MoveNext()) texts.push_back(rs->Field("Command").AsText());
  rs->Close();
  for (const auto& f : DateConversionFunctions()) texts.push_back(f);
  for (const auto& command : texts) {
    RStatus(total, done);
    if (RCancelServer()) RaiseAppError(818, kLocation);
    x.database->LastServerErrReset();
    std::string text = Cr2Blank(command);
    try {
      x.database->ExecuteSQL(text);
    } catch (const Error& e) {
      if (e.number() == xo::kServerErrCancelled) throw;
      ctx.log.Error(kSchemaMover, RejectedText(ctx, text, x.database->LastServerErrText()));
    }
    ++done;
  }
}

}  // namespace dbshift::mover
