// The query map: how each Access database of a session is re-pointed at the
// server. Every converted table keeps its Access data under a new name, the
// server table is linked in through ODBC under a second name, and a query
// under the table's own name shows the server columns under the Access
// column names; a database that attaches the table gets the same.
//
// Contract
// - Nothing here writes into an Access file: Linux has nothing that writes
//   Jet design objects safely. The decisions are made here, from the
//   repository and the definitions read from the files, as a plan; a relink
//   script per Access database (JScript for Windows Script Host, DAO)
//   carries the plan out where Access runs.
// - Names are chosen against the tables and queries each file holds, and
//   against the names the plan itself gives out before them, ignoring letter
//   case as Jet does.
// - Link connect texts never hold a password.
// - Progress goes through the status relays; any failure ends the
//   operation with RStatus(0, 0) and RStopStatus called, and is raised
//   again with its number, source and description. No file is written
//   until the whole plan is made.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/ServerTarget.h"
#include "platform/dao/Database.h"
#include "rewriter/Readiness.h"

namespace dbshift::dao::access {
class AccessDatabase;
class AccessWorkspace;
}  // namespace dbshift::dao::access

namespace dbshift::rewriter {

// One table re-pointed in one Access database: `name` becomes `localName`,
// `linkName` links `sourceTable` through `connect`, and the query `name`
// reads `sql`. The three steps run in that order.
struct TableRewrite {
  std::string name;
  bool attached = false;  // `name` attaches an Access table of another file
  std::string localName;
  std::string linkName;
  std::string connect;      // "ODBC;..." without any password
  std::string sourceTable;  // as the server names it
  std::string sql;
  // What a linked table needs that this one lacks, with what to do.
  std::vector<std::string> warnings;
};

// How the relinked application logs on: who, where, through which driver,
// and how its password is set. Never a password.
struct LinkLogin {
  std::string account;
  std::string address;  // as the plan tells it: HOST:PORT/DATABASE, or the data source
  std::string driver;   // PostgreSQL: the psqlODBC driver's name on the Access machine
  std::vector<std::string> setPassword;  // the steps that give the account its password and rights
};

struct DatabasePlan {
  int32_t idDatabase = 0;
  std::string path;    // the Access file as the repository names it
  std::string script;  // the relink script's file name
  LinkLogin login;
  std::vector<TableRewrite> rewrites;
};

struct QueryMapPlan {
  std::vector<DatabasePlan> databases;  // only those with something to do
  // Things the user should know that the scripts do not do.
  std::vector<std::string> notes;
  // What Access will do differently on the links, before anything is relinked.
  std::vector<ReadinessFinding> readiness;
};

inline constexpr const char* kDefaultPsqlOdbcDriver = "PostgreSQL Unicode(x64)";
// Tables of more rows are read by the links through a cursor, 100 rows at a time.
inline constexpr int64_t kLargeTableRows = 10000;
// The longest name Jet takes.
inline constexpr size_t kJetNameLimit = 64;

// What the user chose for the application's logon (the front ends' --app-... options).
struct AppOptions {
  std::string account;  // a login role; empty: each database's schema user
  std::string server;   // HOST[:PORT] as the Access machine reaches the server; empty: the build's own
  std::string driver;   // empty: kDefaultPsqlOdbcDriver
  // A derived address that is a socket folder or this machine's loopback
  // is refused unless this is set (an address given in `server` never is).
  bool allowLocal = false;
  // The command that sets the schema user's password, as the front end
  // words it; empty: the plan words a general one.
  std::string setPasswordCommand;
  // False when the session, which alone knows the schema user's password,
  // is deleted after the run (the wizard's): an administrator sets it.
  bool sessionKept = true;
};

// `server` read as HOST or HOST:PORT ("[::1]:5433" for an IPv6 host) into
// `host` and `port` (empty when not given); false when it is neither.
bool SplitAppServer(const std::string& server, std::string& host, std::string& port);

struct QueryMapInput {
  dao::Database& repo;
  int32_t SessionID;
  dao::access::AccessWorkspace& workspace;
  ServerTarget target = ServerTarget::Xandor;
  AppOptions app = {};
};

// The plan of the session for the ODBC connect string `connect`.
QueryMapPlan BuildQueryMapPlan(const QueryMapInput& in, const std::string& connect);

// The readiness findings of the plan the session would get, without any
// server address or logon (for `assess`).
std::vector<ReadinessFinding> SessionReadiness(const QueryMapInput& in);

// Makes the plan and writes, into `folder`, one relink script per Access
// database and the readable plan (kPlanFileName). Status relays as above.
// Returns the plan written.
QueryMapPlan DoQueryMap(const QueryMapInput& in, const std::string& connect, const std::string& folder);

inline constexpr const char* kPlanFileName = "relink-plan.txt";

// --- The rules the plan is made of, for the tests and the script.

// "ODBC;" and `connect` without its PWD= (and PASSWORD=) entries; a bare
// data source name becomes "DSN=name". With `user`, every UID= entry is
// replaced by UID=user (a PostgreSQL link logs on as the schema user).
std::string LinkConnect(const std::string& connect, const std::string& user = {});

// A PostgreSQL link: "ODBC;Driver={driver};Server=..;Port=..;Database=..;
// UID=account" with psqlODBC's settings for Access (booleans as -1/0, row
// versioning; a cursor for `large` tables). `host`/`port` replace the
// address of `connect` when given.
struct PgLinkAddress {
  std::string host, port, database, sslmode;
};
PgLinkAddress PgAddressOf(const std::string& connect);
std::string PgLinkConnect(const PgLinkAddress& address, const std::string& driver, const std::string& account,
                          bool large);

// Whether `host` is this machine as seen from itself: empty (the driver's
// default), a socket folder, localhost or a loopback address.
bool IsLocalHost(const std::string& host);

// Why a link to `host` (a build's address) would reach only this machine,
// and what to give instead; empty when the Access machine can reach it.
std::string LocalOnlyAddressText(const std::string& host);

// `base` cut (and trimmed) so that base + suffix fits Jet's 64 characters.
std::string FittedBase(const std::string& base, const std::string& suffix);

// The source table: OWNER.TABLE in upper case for Xandor, the schema and
// table as PostgreSQL names them for PostgreSQL.
std::string SourceTableName(ServerTarget target, const std::string& owner, const std::string& table);

struct MappedColumn {
  std::string accessName;
  std::string serverName;
};
// SELECT [link].[SERVER] As [Access],... From [link]; every name bracketed,
// as Jet reads a bare name with '#' as the start of a date.
std::string MappingQuerySql(const std::string& linkName, const std::vector<MappedColumn>& columns);

// The names a database holds (tables and queries), letter case ignored.
class AccessNames {
 public:
  explicit AccessNames(dao::access::AccessDatabase& db);
  AccessNames() = default;
  bool Exists(const std::string& name) const;
  void Add(const std::string& name);
  void Remove(const std::string& name);

 private:
  std::vector<std::string> folded_;
};

// Draws k from 1 to 99 for the next try.
using NumberSource = std::function<int()>;

// base + suffix, or while that is taken, the first 60 characters of base,
// trimmed, with a drawn number before the suffix. kFaultInvalidCall
// after 1000 draws that all hit taken names.
std::string UniqueName(const AccessNames& names, const std::string& base, const std::string& suffix,
                       const NumberSource& draw);

// A number source seeded from the session and the name being derived, so
// the same files give the same names.
NumberSource SeededNumbers(int32_t session, const std::string& database, const std::string& base,
                           const std::string& suffix);

// --- The script.

// `text` as an ECMAScript 3 string literal in double quotes: every
// character outside printable ASCII, and '"', '\\', '<', '>', as \uXXXX
// escapes (UTF-16), so nothing in a name can end the string or the script.
std::string ScriptString(const std::string& text);

// The relink script of one database: the template with the plan set in.
std::string RelinkScript(const DatabasePlan& plan);

// The readiness findings as the plan shows them; empty without any.
std::string ReadinessText(const std::vector<ReadinessFinding>& findings);

// The readable plan of every database, with how to run the scripts.
std::string PlanText(const QueryMapPlan& plan);

// How the front ends' summaries tell a relinked database's logon: first
// "DATABASE: SCRIPT logs on as ACCOUNT to ADDRESS through DRIVER", then the
// steps that give the login its password, one a line.
std::vector<std::string> AppLoginLines(const std::string& database, const std::string& script,
                                       const LinkLogin& login);
// The heading of those lines: where the plan was written.
std::string AppLoginHeading(const std::string& folder);
inline constexpr const char* kAppPasswordNote =
    "the script asks for the password when it runs and saves it in the links only if told to";

// The relink script's template, as kept in rewriter/relink.js.
extern const char* const kRelinkTemplate;

}  // namespace dbshift::rewriter
