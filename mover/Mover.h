// The server mover: runs a session's command queue (tblCommand) on the
// server, installs the helper function library, copies the rows of the
// converted tables and writes the queue out as script files.
//
// Contract
// - A statement or row the server refuses is written to the session's error
//   log ("SCHEMA MOVER" / "DATA MOVER") and the run goes on; every command
//   row processed records the text sent (SQLSentToXandor, SentToXandor) and
//   whether it was accepted (AcceptedByXandor). In a PostgreSQL build a
//   statement that fails for any other reason stops it (below).
// - During the data movement only a row whose own data the server refused
//   is skipped. Any other failure (a lost link, a value that does not bind,
//   a table that cannot take rows) ends the movement: the table is rolled
//   back, one entry with the server's text is logged, and the error is
//   raised. NumberOfRowsMovedToXandor is written only for a committed table
//   and then equals its rows on the server.
// - The mover sends the statements it is handed and nothing of its own but
//   the helper functions, and for PostgreSQL the staging schemas of a build
//   (below).
// - Progress and cancellation go through the status relays. Cancelling
//   raises message error 818 with the source of the operation that noticed
//   it; the build operations raise it again under their own names, with a
//   text that says what the server holds now. During the data movement the
//   table being moved is rolled back.
// - Passwords are passed in, used for the logon and never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/ErrorLog.h"
#include "diagnostics/ServerTarget.h"
#include "mover/ServerObjects.h"
#include "platform/dao/Database.h"

namespace dbshift::dao::access {
class AccessWorkspace;
}

namespace dbshift::mover {

// The process-wide run options (the wizard's four true at start-up).
struct RunOptions {
  bool CnvIndex = true;       // create indexes
  bool CnvRI = true;          // create relationships
  bool CnvDefault = true;     // send the default-value parts of triggers
  bool CnvValidation = true;  // send the validation parts of triggers
  // PostgreSQL: replace a schema that another file or repository built
  // (the command line's --force); otherwise such a build is refused.
  bool ReplaceOtherOrigin = false;
  // PostgreSQL: replace a schema another session of the same repository
  // built from the same file. The command line clears it unless --replace
  // is given; the wizard, whose session is its own, keeps it.
  bool ReplaceOtherSession = true;
};
RunOptions& Options();

// The process-wide server objects of a build (one slot each).
struct XO4OState {
  std::unique_ptr<xo::ServerSession> session;
  std::shared_ptr<xo::ServerDatabase> database;  // the current logon
  std::unique_ptr<xo::ServerDynaset> dynaset;    // the table being moved
  bool started = false;
  // Releases the result set, the database and the session; clears started.
  void Release();
};
XO4OState& XO4O();

// What a mover operation works on.
struct MoverContext {
  dao::Database& repo;
  int32_t SessionID;
  clsErrorLog& log;  // bound to the session
  dao::access::AccessWorkspace& workspace;
  ServerTarget target = ServerTarget::Xandor;  // the session's server
  // Set while a PostgreSQL build makes its new copy: schema users work in
  // their staging schemas (ddlgen::StagingSchemaName), not in their own.
  bool staging = false;
  // Schema users of a PostgreSQL build whose logon the server refused: their
  // copies are short and are not swapped in (the build does not finish).
  std::vector<std::string> shortUsers{};
  // Server processes of COPY connections a cancel gave up: on a slow link
  // they still read what it carries, holding their tables until they end.
  std::vector<int> cancelledBackends{};
};

// `text` as the session's server is called: the system's texts name Xandor,
// and a PostgreSQL session's log and titles name PostgreSQL instead.
std::string Wording(const MoverContext& ctx, std::string text);

// The message error of a build refused before it changed anything: it
// could not log on at all, or (PostgreSQL) a schema it would replace is
// being built by another run, or was built from another file or repository.
inline constexpr int kBuildRefused = 768;

// Builds (structure only, or structure and data). Each logs on with the
// privileged account first: when that fails it raises kBuildRefused
// naming the server and the driver's cause, and has changed nothing. Then
// the build is marked unfinished in the repository (repository/BuildState.h)
// and marked finished when every step has run.
//
// A PostgreSQL build replaces the session's earlier copy atomically: the
// schema users build into new staging schemas (their roles made first),
// and when every step has run one statement drops each old schema and
// gives the staging schema its name. Until then the old copy is as it
// was; a build that stops leaves it so.
// - With the rows moving by COPY (MovesByCopy), the indexes, foreign keys,
//   rules, defaults and comments are not steps after the data: each
//   table's are built as soon as its rows (and a key's parent's) are in,
//   in the order of the steps for that table, on connections of their own
//   ("dbshift indexes and keys"), several at once (mover/PgStatements.h).
//   They are recorded and logged as the other statements; a failure that
//   stops the build cancels the ones beside it, which are recorded as not
//   accepted but not logged.
// - Before anything else it claims its schemas on a connection of its own
//   (application_name "dbshift build SESSION@HOST pid N") that holds an
//   advisory lock per schema until after the swap, which runs there. A
//   schema another run holds, or whose record (the COMMENT the swap leaves:
//   file, fingerprint, repository, host, session, time) names another
//   file, repository or host, refuses the build with kBuildRefused, the
//   text naming the other run or copy (RunOptions::ReplaceOtherOrigin lets
//   the second kind go).
// - A statement the server refuses for its content is logged and the build
//   goes on. Any other failure (a lost link, a full disk, a timeout, a
//   shutdown, a schema user's logon failing for anything but its password)
//   logs that one statement and stops the build before the swap, with the
//   server's number and text: the old copy stays and the build unfinished.
//   A schema user whose password is refused (a role somebody else made, or
//   one that may not log on) keeps its old copy, logged; the others' copies
//   are swapped in and the build does not finish.
void DoBuildSchemaOnServer(MoverContext& ctx, const std::string& connect,
                           const std::string& privAccount, const std::string& privPassword);
void DoBuildSchemaAndMoveDataToServer(MoverContext& ctx, const std::string& connect,
                                      const std::string& privAccount,
                                      const std::string& privPassword);
int32_t CountDoBuildSchemaOnServer(MoverContext& ctx);

// Logs on as schema user `user` (an Error when the server refuses), its
// names in the staging schema while ctx.staging.
std::shared_ptr<xo::ServerDatabase> OpenSchemaUser(MoverContext& ctx, const std::string& connect,
                                                   const std::string& user);

// One command group run as each schema user in turn.
void STO(const std::string& group, const std::string& cmdType, MoverContext& ctx,
         const std::string& connect, int32_t& done, int32_t total);
int32_t CountSTO(const std::string& group, const std::string& cmdType, MoverContext& ctx);

// Tablespaces and schema users, with the privileged logon.
void CreateTablespace(MoverContext& ctx, const std::string& connect, const std::string& privAccount,
                      const std::string& privPassword, int32_t& done, int32_t total);
void CreateUsers(MoverContext& ctx, const std::string& connect, const std::string& privAccount,
                 const std::string& privPassword, int32_t& done, int32_t total);
int32_t CountCreateTablespace(MoverContext& ctx);
int32_t CountCreateUsers(MoverContext& ctx);

// The helper function library (tblFunction, then the date conversions).
void SFuncTO(MoverContext& ctx, const std::string& privAccount, const std::string& privPassword,
             const std::string& connect, int32_t& done, int32_t total);
int32_t CountSFuncTO(MoverContext& ctx);
// CONV_TO_DATE and CONV_FROM_DATE: an Access date is a day count from
// 30 December 1899 whose integer part (toward zero) is the day and whose
// fraction's absolute value is the time of day. Sent after the library.
const std::vector<std::string>& DateConversionFunctions();

// The data movement.
// What the COPY road tells, on the thread that runs the movement: each
// table whose rows are committed, and a turn on every round of its loop
// (every few milliseconds). What Round raises ends the movement as a
// failed table does.
class MovementListener {
 public:
  virtual ~MovementListener() = default;
  virtual void TableIn(int32_t idTable) = 0;
  virtual void Round() = 0;
};
void MData(MoverContext& ctx, const std::string& connect, int32_t& done, int32_t total,
           MovementListener* listener = nullptr);
// Whether MData moves the session's rows by COPY through libpq.
bool MovesByCopy(const MoverContext& ctx, const std::string& connect);
int32_t CountMoveData(MoverContext& ctx);
// Rows a result set sends together (1 sends each row on its own).
void SetMoveBatchRows(int rows);

// PostgreSQL sessions whose connect string names the server (not a data
// source name) move rows with COPY through libpq (mover/PgCopy.h), as the
// build's schema users, on the same server:
// - one thread reads and converts the Access rows, another sends them, with
//   a bounded queue of batches between them, so memory stays flat;
// - up to MoveJobs() tables move at once, each over a connection of its own
//   and in a transaction of its own; a table's count is written once it is
//   committed, by the calling thread, which also writes the log, relays
//   progress and polls for a cancel (every few milliseconds);
// - a cancel or a failure stops every table being moved and rolls each back;
//   the tables committed before stay, with their counts.
// Other sessions (and these with SetMoveByCopy(false)) use the result sets
// of ServerObjects.h, one table at a time.
void SetMoveByCopy(bool on);
// Rows COPY sends together (5000 at start; a batch also ends at 2 MB).
void SetCopyBatchRows(int rows);
// Tables moved at once by COPY, 1 to 4; the default is the machine's cores,
// at most 4. Twice as many index and foreign key statements run at once
// beside them: they wait on the server's processor, not on the file.
void SetMoveJobs(int jobs);
int MoveJobs();

// A table whose rows the data movement is about to read.
struct MovedTable {
  int32_t idDatabase = 0;
  int32_t idTable = 0;
  std::string accessName;                 // the table in the Access file
  std::string serverName;                 // its server name, as generated
  std::vector<std::string> columns;       // the Access columns moved, in the order of the values
  std::vector<std::string> serverColumns; // their server names
  std::vector<int32_t> types;             // their dao::access type numbers
};

// Sees the rows of one table as they are read from Access for moving, so
// that a digest can be made in the same pass (no second read of the file).
class RowObserver {
 public:
  virtual ~RowObserver() = default;
  // One row in reading order, its values in MovedTable::columns order as
  // read from Access (Null stays Null, long values whole), before they are
  // sent. Called on the reading thread, which is not the caller's; one
  // table's rows never come from two threads at once, but with MoveJobs()
  // above 1 observers of different tables run at the same time. An
  // exception ends the table as a failed read would.
  virtual void Row(const std::vector<dao::Value>& values) = 0;
  // The table ended: committed on the server with `kept` rows (its refused
  // rows left out), or not (rolled back, cancelled, failed; `kept` 0).
  // Called on the thread that runs the movement, after the last Row.
  virtual void Done(bool committed, int64_t kept) { (void)committed, (void)kept; }
};
// Called once per table, on the thread that runs the movement, before its
// rows are read; may return null to leave the table unobserved.
using RowObserverFactory = std::function<std::unique_ptr<RowObserver>(const MovedTable&)>;
// Installs (an empty function removes) the factory every later data
// movement uses, on both roads.
void SetRowObserver(RowObserverFactory factory);

// The script files (twelve, and two of views for a PostgreSQL session), in `folder` (joined with '/'), UTF-8.
void DoSaveDDLScripts(MoverContext& ctx, const std::string& folder);

// Command text.
std::string PrepareCommand(const std::string& command, bool sendDefaults, bool sendValidation);
std::string StripMarkers(const std::string& command);
// A PostgreSQL session's command: its defaults and checks are statements of
// their own, each wrapped in its option's markers; empty when that option is off.
std::string PreparePgCommand(const std::string& command, bool sendDefaults, bool sendValidation);
std::string CutBetween(const std::string& text, const std::string& begin, const std::string& end);

// The schema users' logon password: the SchemaUserPassword setting in lower case.
std::string SchemaUserLogonPassword();
// The password the session's schema users log on with: for a PostgreSQL
// session the one its roles are created with (repository/SessionTarget.h).
std::string SchemaUserLogonPassword(MoverContext& ctx);

}  // namespace dbshift::mover
