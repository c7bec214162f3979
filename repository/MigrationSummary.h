// What a migration left in the repository, read back for the user: the
// databases and what their scan found, the command queue with what the
// server accepted, the rows moved against the rows in Access, and the error
// log. Front ends format it; this only reads.
//
// Contract
// - Reads the rows of one session; changes nothing and opens no transaction.
// - Command groups are merged regardless of letter case ("TABLE" = "Table")
//   and listed in the order the build runs them; a group of another name
//   follows the known ones.
// - Error-log entries keep their order within their subsystem; subsystems
//   are listed in the order their first entry was written.
// - What the server did with a foreign key, a view or a function is read
//   from its statements (sent, accepted) and the log entry whose CommandSeq
//   names the refused one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dao/Database.h"
#include "repository/AccessQueries.h"

namespace dbshift {

struct MigrationSummary {
  int32_t SessionID = 0;
  std::string SessionName;
  bool Scanned = false;
  bool DDLGenned = false;

  struct Database {
    int32_t id = 0;
    std::string path;
    bool application = false;  // added by the user, not found through an attachment
    std::string serverUser;
    int32_t tables = 0;  // tables the scan found
    int64_t rows = 0;    // their rows in Access
  };
  std::vector<Database> databases;

  struct CommandGroup {
    std::string group;  // as the first row of the group spells it
    std::string type;   // "Create" or "Drop"
    int32_t commands = 0;
    int32_t sent = 0;
    int32_t accepted = 0;
    int32_t rejected = 0;  // sent and not accepted
  };
  std::vector<CommandGroup> commands;

  struct Table {
    int32_t idDatabase = 0;
    int32_t idTable = 0;
    std::string name;        // in Access
    std::string serverName;  // on the server
    bool moveData = false;   // chosen for the data movement
    int64_t rowsInAccess = 0;
    std::optional<int64_t> rowsMoved;  // set when the data was moved
    // Set when the last verification compared its values with the server
    // (tblVerification); `difference` says the first, `verifiedAt` when (UTC).
    std::optional<bool> verified;
    std::string difference;
    std::string verifiedAt;
  };
  std::vector<Table> tables;

  struct LogEntry {
    int32_t seq = 0;
    std::string message;
    std::optional<int32_t> idDatabase, idTable, idColumn;
    std::string rule;  // the validation rule or default concerned, when any
    std::optional<int32_t> commandSeq;  // the refused statement's, when any
  };
  struct LogGroup {
    std::string subsystem;
    std::vector<LogEntry> entries;
  };
  std::vector<LogGroup> errorLog;

  // What the server did with each Access relationship: the outcome is read
  // from the statements of its foreign key (sent, accepted) and the log
  // entry of a refused one, never from the choice to migrate it.
  enum class RelationOutcome {
    NotChosen,      // not chosen for migration
    NotEnforced,    // Access does not enforce it: no foreign key, a comment
    NotGenerated,   // chosen, but no statement was generated (a table left out)
    NotSent,        // generated, not sent (scripts only, or the build stopped)
    Created,        // created (and validated, where the server validates apart)
    NotValidated,   // created NOT VALID; its validation was refused
    ValidationNotSent,  // created NOT VALID; its validation was not sent
    Refused,        // the server refused the foreign key: it does not exist
  };
  struct Relation {
    int32_t idRelation = 0;
    int32_t idDatabase = 0;  // the child table's database
    std::string name;        // in Access
    std::string constraint;  // on the server
    std::string parentTable, childTable;  // server names
    std::vector<std::string> parentColumns, childColumns;
    bool enforced = true, updateCascade = false, deleteCascade = false, oneToOne = false;
    RelationOutcome outcome = RelationOutcome::NotChosen;
    std::string serverWords;  // the server's reason for a refusal; empty else
  };
  std::vector<Relation> relations;
  // The foreign keys the server does not hold as asked: refused or not validated.
  int32_t RefusedRelationCount() const;

  // PostgreSQL sessions: what generation made of each saved query.
  // A parameter query's entry names its function with the argument types,
  // "sales_by_year(timestamp(0), timestamp(0))".
  std::vector<repository::QueryLedgerEntry> queries;
  // What the server did with each query's view or function, one entry per
  // entry of `queries`: read from its CREATE statement and the log entry of
  // a refusal.
  enum class StatementOutcome { NotGenerated, NotSent, Accepted, Refused };
  struct QueryOutcome {
    StatementOutcome outcome = StatementOutcome::NotGenerated;
    std::string serverWords;
  };
  std::vector<QueryOutcome> queryOutcomes;
  int32_t RefusedQueryCount() const;
  int32_t ViewCount() const;
  int32_t FunctionCount() const;
  int32_t LeftOutCount() const;

  int32_t CommandCount() const;
  int32_t RejectedCount() const;
  int32_t LogEntryCount() const;
  // The entries that are problems: all but the notes.
  int32_t ProblemEntryCount() const;
  // Tables chosen for the data movement whose moved rows fall short of Access.
  int32_t ShortTableCount() const;
  // Tables compared with the server whose values differ.
  int32_t UnverifiedTableCount() const;
  // Tables compared with the server whose values are all there.
  int32_t VerifiedTableCount() const;
  // Anything a user must look at: a log entry other than a note, a rejected
  // statement, a short table, a table whose values differ.
  bool HasProblems() const;
};

// The outcome in a report's words: "created", "REFUSED", "not sent" ...
const char* RelationOutcomeWords(MigrationSummary::RelationOutcome outcome);
// The server's reason in a logged refusal ("... rejected: STATEMENT ...
// reports: WORDS"): the words after the statement, as the log holds them.
std::string ServerWordsOf(const std::string& logged);

// A command group as people read it: the queue spells some in capitals
// ("INDEX", "TABLESPACE"), others not; one spelling each ("Index").
// A group of another name is given as it is.
std::string CommandGroupWords(const std::string& group);

// Reads the summary of session `idSession`; 827 when there is none. The
// moved-row counts are read only when `dataMoved` (the caller ran a data
// movement): the repository keeps them from the scan or an earlier run.
MigrationSummary ReadMigrationSummary(dao::Database& repo, int32_t idSession, bool dataMoved);

}  // namespace dbshift
