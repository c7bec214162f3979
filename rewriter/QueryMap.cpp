#include "rewriter/QueryMap.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/dao/access/SavedQueries.h"
#include "platform/errors/Error.h"
#include "platform/nls/Nls.h"
#include "platform/secret/Secret.h"
#include "repository/DatabaseCodePage.h"
#include "repository/SessionTarget.h"
#include "scanner/PgNames.h"

namespace dbshift::rewriter {

namespace {

namespace access = dao::access;

constexpr const char* kLocation = "QueryMap.DoQueryMap";
constexpr size_t kBaseCut = 60;
// "Error specifying ODBC connection Information.": the links' address.
constexpr int kAddressRefused = 768;

// Jet compares names without regard to letter case.
std::string Fold(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Upper(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The first `n` characters of UTF-8 text.
std::string FirstCharacters(const std::string& s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) return s.substr(0, i);
  }
  return s;
}

std::string Text(const dao::Value& v) { return v.IsNull() ? std::string() : v.AsText(); }

// One entry of an ODBC connection string: its key, trimmed and folded.
std::string EntryKey(const std::string& entry) {
  const size_t eq = entry.find('=');
  return eq == std::string::npos ? std::string() : Fold(Trim(entry.substr(0, eq)));
}

// The entries of a connection string; a value in braces may hold ';'.
std::vector<std::string> Entries(const std::string& connect) {
  std::vector<std::string> out;
  std::string cur;
  bool braces = false;
  for (char c : connect) {
    if (c == '{') braces = true;
    else if (c == '}') braces = false;
    if (c == ';' && !braces) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

struct TableRow {
  int32_t idTable = 0;
  int32_t idDatabase = 0;
  std::string name;
  std::string serverName;
  bool attachBack = false;
  int64_t rows = 0;
};

struct DatabaseRow {
  std::string path;
  std::string owner;  // XandorUser
  std::string user;
  std::string protectedPassword;
};

// What the plan opens and decides per Access database.
struct OpenDatabase {
  int32_t id = 0;
  DatabaseRow row;
  std::unique_ptr<access::AccessDatabase> db;
  AccessNames names;
  size_t plan = SIZE_MAX;  // its place in QueryMapPlan::databases
};

class Planner {
 public:
  // Without `connect` only the readiness is made: no address, no logon.
  Planner(const QueryMapInput& in, const std::string* connect) : in_(in), connect_(connect) {}

  QueryMapPlan Run() {
    ReadDatabases();
    if (connect_ && in_.target == ServerTarget::PostgreSQL) {
      address_ = PgAddressFor(*connect_);
      if (in_.app.server.empty() && IsLocalHost(address_.host))
        plan_.notes.push_back("The links reach the server at " + (address_.host.empty() ? "the driver's default" : address_.host) +
                              ", as the build did: only this machine reaches it there. On another machine, write "
                              "the scripts again with the address that machine uses.");
    }
    for (const TableRow& t : ConvertedTables()) {
      OpenDatabase& own = Open(t.idDatabase);
      const access::TableDef& def = own.db->GetTableDef(t.name);
      // Made of a complex column by the Access layer: Access has no such table.
      if (def.Complex != access::ComplexKind::None) continue;
      std::vector<std::string> warnings;
      if (!(def.Attributes & (access::dbAttachedTable | access::dbAttachedODBC))) {
        for (ReadinessFinding& f : TableReadiness(def, ServerColumns(t.idTable), RowVersioning())) {
          if (f.kind == ReadinessKind::ReadOnlyLink || f.kind == ReadinessKind::FloatingKey ||
              f.kind == ReadinessKind::KeyMayBeEmpty)
            warnings.push_back(f.happens + " " + f.todo);
          f.database = own.row.path;
          found_.push_back(std::move(f));
        }
      }
      for (const auto& c : def.ComplexColumns)
        warnings.push_back("The column " + c.Column + " of " + def.Name + " is not in the linked table: " +
                           (c.Table.empty() ? "it was left out of the migration"
                                            : "its values are in the server table made of " + c.Table) +
                           ". Forms and code that use it must read that table, or keep using the local copy.");
      if (auto client = FirstClient(t)) {
        OpenDatabase& c = Open(client->first);
        c.db->GetTableDef(client->second);  // 3265 when the client has no such table
        Rewrite(c, client->second, own.row.owner, t, warnings).attached = true;
        linkedTables_.insert(Fold(own.row.path) + "\n" + Fold(t.name));
      }
      if (def.Attributes & access::dbAttachedTable) continue;
      if (t.attachBack) {
        Rewrite(own, t.name, own.row.owner, t, warnings);
        linkedTables_.insert(Fold(own.row.path) + "\n" + Fold(t.name));
      }
    }
    std::erase_if(plan_.databases, [](const DatabasePlan& d) { return d.rewrites.empty(); });
    // Queries run on the links only in the files that are relinked.
    for (const DatabasePlan& d : plan_.databases) {
      OpenDatabase& o = Open(d.idDatabase);
      if (!access::HasQueryCatalogue(*o.db)) continue;
      for (const auto& q : access::ReadSavedQueries(*o.db, /*withHidden=*/true))
        for (ReadinessFinding& f : QueryReadiness(q)) {
          f.database = o.row.path;
          found_.push_back(std::move(f));
        }
    }
    // Only the tables that are linked somewhere.
    for (ReadinessFinding& f : found_)
      if (!f.table.empty() ? linkedTables_.count(Fold(f.database) + "\n" + Fold(f.table)) > 0 : true)
        plan_.readiness.push_back(std::move(f));
    return std::move(plan_);
  }

 private:
  void ReadDatabases() {
    auto rs = in_.repo.OpenRecordset(
        "SELECT [idDatabase], [DatabaseName], [XandorUser], [DatabaseUser], [DatabasePassword] FROM [tblDatabase] "
        "WHERE [idSession] = " + std::to_string(in_.SessionID) + " ORDER BY [idDatabase]",
        dao::RecordsetType::Snapshot);
    for (; !rs->EOF_(); rs->MoveNext()) {
      DatabaseRow d{Text(rs->Field(1)), Text(rs->Field(2)), Text(rs->Field(3)), Text(rs->Field(4))};
      rows_.emplace(static_cast<int32_t>(rs->Field(0).AsInt()), std::move(d));
    }
  }

  std::vector<TableRow> ConvertedTables() {
    auto rs = in_.repo.OpenRecordset(
        "SELECT [idTable], [idDatabase], [TableName], [XandorTableName], [AttachTableBackToAccess], [NumberOfRows] "
        "FROM [tblTable] "
        "WHERE [idSession] = " + std::to_string(in_.SessionID) + " AND [CnvTableStruct] = TRUE ORDER BY [idTable]",
        dao::RecordsetType::Snapshot);
    std::vector<TableRow> out;
    for (; !rs->EOF_(); rs->MoveNext()) {
      TableRow t;
      t.idTable = static_cast<int32_t>(rs->Field(0).AsInt());
      t.idDatabase = static_cast<int32_t>(rs->Field(1).AsInt());
      t.name = Text(rs->Field(2));
      t.serverName = Text(rs->Field(3));
      t.attachBack = !rs->Field(4).IsNull() && rs->Field(4).AsBool();
      t.rows = rs->Field(5).IsNull() ? 0 : rs->Field(5).AsInt();
      out.push_back(std::move(t));
    }
    return out;
  }

  // The first client of the table (database id, attachment name); the
  // others are named in the notes.
  std::optional<std::pair<int32_t, std::string>> FirstClient(const TableRow& t) {
    auto rs = in_.repo.OpenRecordset(
        "SELECT [idClientDB], [AttachmentName] FROM [tblTableAttachment] WHERE [idSession] = " +
            std::to_string(in_.SessionID) + " AND [idSourceDB] = " + std::to_string(t.idDatabase) +
            " AND [idSourceTable] = " + std::to_string(t.idTable) + " ORDER BY [idClientDB], [AttachmentName]",
        dao::RecordsetType::Snapshot);
    std::optional<std::pair<int32_t, std::string>> first;
    for (; !rs->EOF_(); rs->MoveNext()) {
      std::pair<int32_t, std::string> c{static_cast<int32_t>(rs->Field(0).AsInt()), Text(rs->Field(1))};
      if (!first) {
        first = std::move(c);
        continue;
      }
      auto row = rows_.find(c.first);
      plan_.notes.push_back("The attachment " + c.second + " in " +
                            (row == rows_.end() ? std::to_string(c.first) : row->second.path) +
                            " still points at the Access table " + t.name +
                            ": only the first database that attaches a table is re-pointed. Link it to the server "
                            "table by hand, or remove the attachment.");
    }
    return first;
  }

  OpenDatabase& Open(int32_t id) {
    auto it = open_.find(id);
    if (it != open_.end()) return it->second;
    auto row = rows_.find(id);
    if (row == rows_.end())
      throw Error(kFaultInvalidCall, kLocation, "The session has no Access database numbered " + std::to_string(id));
    OpenDatabase o;
    o.id = id;
    o.row = row->second;
    std::string password;
    if (!o.row.protectedPassword.empty()) password = secret::Unprotect(o.row.protectedPassword);
    try {
      o.db = in_.workspace.OpenDatabase(o.row.path, /*exclusive=*/false, /*readOnly=*/true, o.row.user, password,
                                        repository::ReadDatabaseCodePage(in_.repo, in_.SessionID, id));
    } catch (...) {
      std::fill(password.begin(), password.end(), '\0');
      throw;
    }
    std::fill(password.begin(), password.end(), '\0');
    o.names = AccessNames(*o.db);
    return open_.emplace(id, std::move(o)).first->second;
  }

  DatabasePlan& PlanOf(OpenDatabase& o) {
    if (o.plan == SIZE_MAX) {
      o.plan = plan_.databases.size();
      DatabasePlan d;
      d.idDatabase = o.id;
      d.path = o.row.path;
      d.script = ScriptNameFor(o.row.path);
      d.login = LoginFor(o.row.owner);
      plan_.databases.push_back(std::move(d));
    }
    return plan_.databases[o.plan];
  }

  // relink-<file stem>.js, letters, digits, '-' and '_' only, unique in the folder.
  std::string ScriptNameFor(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
    std::string clean;
    for (unsigned char c : stem)
      clean += (std::isalnum(c) && c < 0x80) || c == '-' || c == '_' ? static_cast<char>(c) : '_';
    if (clean.empty()) clean = "database";
    std::string name = "relink-" + clean + ".js";
    for (int n = 2; std::any_of(plan_.databases.begin(), plan_.databases.end(),
                                [&](const DatabasePlan& d) { return Fold(d.script) == Fold(name); });
         ++n)
      name = "relink-" + clean + "-" + std::to_string(n) + ".js";
    return name;
  }

  TableRewrite& Rewrite(OpenDatabase& o, const std::string& name, const std::string& owner, const TableRow& t,
               const std::vector<std::string>& warnings) {
    DatabasePlan& plan = PlanOf(o);
    TableRewrite r;
    r.name = name;
    r.localName =
        UniqueName(o.names, FittedBase(name, "_L"), "_L", SeededNumbers(in_.SessionID, o.row.path, name, "_L"));
    AccessNames withLocal = o.names;
    withLocal.Add(r.localName);
    r.linkName =
        UniqueName(withLocal, FittedBase(name, "_R"), "_R", SeededNumbers(in_.SessionID, o.row.path, name, "_R"));
    r.connect = ConnectFor(owner, t.rows > kLargeTableRows);
    r.sourceTable = SourceTableName(in_.target, owner, t.serverName);
    r.sql = MappingQuerySql(r.linkName, Columns(t.idTable));
    r.warnings = warnings;
    // After the three steps the file holds the local table, the link and
    // the query under the old name.
    o.names.Add(r.localName);
    o.names.Add(r.linkName);
    return plan.rewrites.emplace_back(std::move(r));
  }

  std::vector<MappedColumn> Columns(int32_t idTable) {
    auto rs = in_.repo.OpenRecordset(
        "SELECT [ColumnName], [XandorColumnName] FROM [tblColumn] WHERE [idSession] = " +
            std::to_string(in_.SessionID) + " AND [idTable] = " + std::to_string(idTable) + " ORDER BY [idColumn]",
        dao::RecordsetType::Snapshot);
    std::vector<MappedColumn> out;
    for (; !rs->EOF_(); rs->MoveNext()) out.push_back({Text(rs->Field(0)), Text(rs->Field(1))});
    return out;
  }

  bool RowVersioning() const { return in_.target == ServerTarget::PostgreSQL; }

  std::vector<ServerColumn> ServerColumns(int32_t idTable) {
    auto rs = in_.repo.OpenRecordset(
        "SELECT [ColumnName], [XandorDataType], [XandorDeclaredPrecision], [XandorDeclaredScale] FROM [tblColumn] "
        "WHERE [idSession] = " + std::to_string(in_.SessionID) + " AND [idTable] = " + std::to_string(idTable) +
            " ORDER BY [idColumn]",
        dao::RecordsetType::Snapshot);
    std::vector<ServerColumn> out;
    for (; !rs->EOF_(); rs->MoveNext())
      out.push_back({Text(rs->Field(0)), Text(rs->Field(1)),
                     rs->Field(2).IsNull() ? 0 : static_cast<int32_t>(rs->Field(2).AsInt()),
                     rs->Field(3).IsNull() ? 0 : static_cast<int32_t>(rs->Field(3).AsInt())});
    return out;
  }

  // The application's account for a database owned by `owner`.
  std::string AccountFor(const std::string& owner) const {
    return in_.app.account.empty() ? owner : in_.app.account;
  }

  std::string ConnectFor(const std::string& owner, bool large) const {
    if (!connect_) return {};
    if (in_.target != ServerTarget::PostgreSQL) return LinkConnect(*connect_, in_.app.account);
    return PgLinkConnect(address_, Driver(), AccountFor(owner), large);
  }

  std::string Driver() const { return in_.app.driver.empty() ? kDefaultPsqlOdbcDriver : in_.app.driver; }

  // The address of the build, with the one the user gave in its place; a
  // derived one that only this machine can reach is refused.
  PgLinkAddress PgAddressFor(const std::string& connect) const {
    PgLinkAddress a = PgAddressOf(connect);
    if (!in_.app.server.empty()) {
      std::string host, port;
      if (!SplitAppServer(in_.app.server, host, port))
        throw Error(MessageErrorNumber(kAddressRefused), kLocation,
                    "The application's server address " + in_.app.server + " is not HOST or HOST:PORT");
      a.host = host;
      if (!port.empty()) a.port = port;
    } else if (const std::string why = LocalOnlyAddressText(a.host); !why.empty() && !in_.app.allowLocal) {
      throw Error(MessageErrorNumber(kAddressRefused), kLocation, why);
    }
    if (a.port.empty()) a.port = "5432";
    return a;
  }

  static std::string QuotedPg(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  }

  LinkLogin LoginFor(const std::string& owner) const {
    LinkLogin l;
    if (!connect_) return l;
    l.account = AccountFor(owner);
    if (in_.target != ServerTarget::PostgreSQL) {
      // The link keeps the build's data source and its UID unless told another.
      const std::string link = LinkConnect(*connect_, in_.app.account).substr(5);
      l.account = in_.app.account;
      for (const std::string& e : Entries(link))
        if (l.account.empty() && EntryKey(e) == "uid") l.account = Trim(e.substr(e.find('=') + 1));
      l.address = link;
      l.setPassword.push_back("the ODBC data source of " + link + " must exist on the Access machine; " +
                              (l.account.empty() ? std::string("the driver asks who logs on")
                                                 : "the account " + l.account + " logs on with its own password"));
      return l;
    }
    l.address = address_.host + ":" + address_.port + (address_.database.empty() ? "" : "/" + address_.database);
    l.driver = Driver();
    if (l.account == owner && repository::SchemaUserPasswordSet()) {
      // `session password` is refused while the setting is set.
      l.setPassword.push_back("the schema user " + owner + " logs on with the password of the SchemaUserPassword "
                              "setting");
    } else if (l.account == owner && !in_.app.sessionKept) {
      // Gone with the session, the password can only be given anew.
      l.setPassword.push_back("the schema user " + owner + " has a random password that nobody was told; give it "
                              "one as a server administrator, in psql:");
      l.setPassword.push_back("  \\password " + QuotedPg(owner));
    } else if (l.account == owner) {
      l.setPassword.push_back("the schema user " + owner + " has a password only dbshift knows until you set it: " +
                              (in_.app.setPasswordCommand.empty()
                                   ? std::string("dbshift session password SESSION --server SERVER --password-file FILE")
                                   : in_.app.setPasswordCommand));
    } else {
      const std::string role = QuotedPg(l.account), schema = QuotedPg(owner);
      l.setPassword.push_back("the role " + l.account + " must exist with a password and may read and change the "
                              "tables of " + owner + "; as a server administrator, in psql:");
      l.setPassword.push_back("  \\password " + role);
      l.setPassword.push_back("  GRANT USAGE ON SCHEMA " + schema + " TO " + role + ";");
      l.setPassword.push_back("  GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " + schema + " TO " +
                              role + ";");
      l.setPassword.push_back("  GRANT USAGE ON ALL SEQUENCES IN SCHEMA " + schema + " TO " + role + ";");
    }
    return l;
  }

  const QueryMapInput& in_;
  const std::string* connect_;
  PgLinkAddress address_;
  std::set<std::string> linkedTables_;  // folded "path\ntable"
  std::vector<ReadinessFinding> found_;
  std::map<int32_t, DatabaseRow> rows_;
  std::map<int32_t, OpenDatabase> open_;
  QueryMapPlan plan_;
};

}  // namespace

AccessNames::AccessNames(access::AccessDatabase& db) {
  for (const auto& t : db.TableDefs()) Add(t.Name);
  if (access::HasQueryCatalogue(db))
    for (const auto& q : access::ReadSavedQueries(db)) Add(q.Name);
}

bool AccessNames::Exists(const std::string& name) const {
  return std::find(folded_.begin(), folded_.end(), Fold(name)) != folded_.end();
}

void AccessNames::Add(const std::string& name) {
  if (!Exists(name)) folded_.push_back(Fold(name));
}

void AccessNames::Remove(const std::string& name) { std::erase(folded_, Fold(name)); }

std::string UniqueName(const AccessNames& names, const std::string& base, const std::string& suffix,
                       const NumberSource& draw) {
  std::string candidate = base + suffix;
  const std::string cut = Trim(FirstCharacters(base, kBaseCut));
  for (int tries = 0; names.Exists(candidate); ++tries) {
    if (tries == 1000)
      throw Error(kFaultInvalidCall, kLocation, "No free name is left for " + base + suffix);
    candidate = cut + std::to_string(draw()) + suffix;
  }
  return candidate;
}

NumberSource SeededNumbers(int32_t session, const std::string& database, const std::string& base,
                           const std::string& suffix) {
  // FNV-1a: the same on every machine, unlike std::hash.
  uint64_t h = 1469598103934665603ull;
  for (const std::string& part : {std::to_string(session), database, base, suffix}) {
    for (unsigned char c : part) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;
  }
  auto engine = std::make_shared<std::mt19937_64>(h);
  return [engine] { return static_cast<int>((*engine)() % 99) + 1; };
}

std::string LinkConnect(const std::string& connect, const std::string& user) {
  std::string out;
  bool hadUser = false;
  auto append = [&](const std::string& e) {
    if (!out.empty()) out += ';';
    out += e;
  };
  if (connect.find('=') == std::string::npos && !Trim(connect).empty()) {
    append("DSN=" + Trim(connect));
  } else {
    for (const std::string& e : Entries(connect)) {
      const std::string key = EntryKey(e);
      if (key == "pwd" || key == "password") continue;
      if (Trim(e).empty()) continue;
      if (key == "uid" && !user.empty()) {
        if (!hadUser) append("UID=" + user);
        hadUser = true;
        continue;
      }
      append(e);
    }
  }
  if (!user.empty() && !hadUser) append("UID=" + user);
  return "ODBC;" + out;
}

std::string SourceTableName(ServerTarget target, const std::string& owner, const std::string& table) {
  if (target != ServerTarget::PostgreSQL) return Upper(owner) + "." + Upper(table);
  // Schemas carry the role's exact name; a table its folded name when
  // PostgreSQL writes it bare, else the name as it is.
  const std::string bare = scanner::sPgIdentifier(table);
  return owner + "." + (bare.empty() || bare[0] == '"' ? table : bare);
}

std::string MappingQuerySql(const std::string& linkName, const std::vector<MappedColumn>& columns) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ",";
    sql += "[" + linkName + "].[" + columns[i].serverName + "] As [" + columns[i].accessName + "]";
  }
  return sql + " From [" + linkName + "];";
}

QueryMapPlan BuildQueryMapPlan(const QueryMapInput& in, const std::string& connect) {
  return Planner(in, &connect).Run();
}

std::vector<ReadinessFinding> SessionReadiness(const QueryMapInput& in) { return Planner(in, nullptr).Run().readiness; }

PgLinkAddress PgAddressOf(const std::string& connect) {
  PgLinkAddress a;
  for (const std::string& e : Entries(connect)) {
    const std::string key = EntryKey(e);
    std::string value = Trim(e.substr(e.find('=') == std::string::npos ? e.size() : e.find('=') + 1));
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}') {
      std::string inner;
      for (size_t i = 1; i + 1 < value.size(); ++i) {
        inner += value[i];
        if (value[i] == '}' && value[i + 1] == '}') ++i;
      }
      value = inner;
    }
    if (key == "server" || key == "servername") a.host = value;
    else if (key == "port") a.port = value;
    else if (key == "database") a.database = value;
    else if (key == "sslmode") a.sslmode = value;
  }
  return a;
}

namespace {
std::string OdbcValue(const std::string& v) {
  const bool plain = v.find_first_of(";{}=") == std::string::npos && (v.empty() || (v.front() != ' ' && v.back() != ' '));
  if (plain) return v;
  std::string out = "{";
  for (char c : v) out += c == '}' ? std::string("}}") : std::string(1, c);
  return out + "}";
}
}  // namespace

std::string PgLinkConnect(const PgLinkAddress& address, const std::string& driver, const std::string& account,
                          bool large) {
  std::string out = "ODBC;Driver={";
  for (char c : driver) out += c == '}' ? std::string("}}") : std::string(1, c);
  out += "};Server=" + OdbcValue(address.host) + ";Port=" + OdbcValue(address.port.empty() ? "5432" : address.port);
  if (!address.database.empty()) out += ";Database=" + OdbcValue(address.database);
  out += ";UID=" + OdbcValue(account);
  if (!address.sslmode.empty()) out += ";SSLmode=" + OdbcValue(address.sslmode);
  // Access's booleans are -1 and 0, not text; row versioning lets Access
  // tell a changed row without comparing every value.
  out += ";BoolsAsChar=0;TrueIsMinus1=1;RowVersioning=1";
  if (large) out += ";UseDeclareFetch=1";
  return out;
}

bool SplitAppServer(const std::string& server, std::string& host, std::string& port) {
  host = server;
  port.clear();
  const size_t colon = host.rfind(':');
  const bool bracketed = !host.empty() && host.front() == '[';
  if (colon != std::string::npos && (bracketed ? host[colon - 1] == ']' : host.find(':') == colon)) {
    port = host.substr(colon + 1);
    host.resize(colon);
    if (port.empty()) return false;
  }
  if (bracketed && host.size() >= 2 && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !host.empty() && host.find_first_of(";{}=/ \t[]") == std::string::npos &&
         port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5;
}

std::string LocalOnlyAddressText(const std::string& host) {
  if (!IsLocalHost(host)) return {};
  return "The server was reached at " + (host.empty() ? std::string("this machine's default") : host) + ", which is " +
         (host.rfind('/', 0) == 0 ? "a socket folder" : "this machine's own address") +
         ": the Access machine cannot reach it there. Give the address the Access machine uses "
         "(--app-server HOST[:PORT]); to link to this machine on purpose, say so with --app-server localhost.";
}

bool IsLocalHost(const std::string& host) {
  const std::string h = Fold(Trim(host));
  return h.empty() || h[0] == '/' || h[0] == '@' || h == "localhost" || h.rfind("localhost.", 0) == 0 ||
         h.rfind("127.", 0) == 0 || h == "::1" || h == "[::1]" || h == "0:0:0:0:0:0:0:1";
}

std::string FittedBase(const std::string& base, const std::string& suffix) {
  size_t chars = 0;
  for (unsigned char c : base + suffix) chars += (c & 0xC0) != 0x80;
  if (chars <= kJetNameLimit) return base;
  size_t suffixChars = 0;
  for (unsigned char c : suffix) suffixChars += (c & 0xC0) != 0x80;
  return Trim(FirstCharacters(base, kJetNameLimit - std::min(suffixChars, kJetNameLimit)));
}

}  // namespace dbshift::rewriter
