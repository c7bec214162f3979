// What a migration of a scanned and generated session will carry, change
// and lose, found before anything is sent: the structure from the
// repository (the scan's and generation's error log, names, keys) and the
// data from one read of every row of the Access files.
//
// Contract
// - Reads the session's rows and its Access files; writes nothing and
//   connects to no server.
// - Each table moved is read once; a table that cannot be read is a finding
//   of its own, and the other tables are still read.
// - Findings are data: front ends word the headings and lay them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/ServerTarget.h"
#include "platform/dao/Database.h"
#include "rewriter/Readiness.h"

namespace dbshift {

namespace dao::access {
class AccessWorkspace;
}

enum class FindingKind {
  // Structure
  NoPrimaryKey,
  UnmappedType,
  ComplexColumn,      // a complex column carried in a table of its own
  ColumnLeftOut,      // a column whose values cannot be read
  NameChanged,
  ExpressionNotConverted,
  GenerationProblem,  // any other problem the generation logged
  DefinitionNote,     // a note of the scan or generation on a table: a definition carried otherwise or left out
  NoTables,           // nothing in the file to move
  QueryLeftOut,       // a saved query made into no view
  LinkLeftOut,        // a linked table whose source is not an Access database
  BackEndMissing,     // linked tables whose Access back end (or source table) cannot be used
  CalculatedColumn,   // what a calculated column becomes (generated, or plain with the stored values)
  CalculatedLeftOut,  // a calculated column whose values cannot be read
  // Data
  ForeignKeyCase,
  TextCaseTwins,    // PostgreSQL: text values equal but for case, which Access compares as one
  OrphanRows,       // an enforced relationship's child values that no parent row holds
  RequiredKept,     // rows without a value their column requires, kept (PostgreSQL)
  RequiredRefused,  // the same rows, refused by the server (Xandor)
  RuleBroken,
  UnstorableText,
  DateOutOfRange,
  NumberOutOfRange,
  NumberRounded,
  TimeCut,  // Date/Time Extended values with more digits of the second than their server type keeps
  UnreadableTable,
};

// Stable names for scripts ("no-primary-key") and the group ("structure", "data").
const char* FindingKindName(FindingKind kind);
const char* FindingGroup(FindingKind kind);
// Whether the migration will stop on it or leave something out (as opposed
// to a change the user need only know about).
bool NeedsAHand(FindingKind kind);

struct Finding {
  FindingKind kind{};
  std::string database;  // the Access file's path
  std::string table;     // Access name; empty for the file itself
  std::string column;    // Access column concerned; may be empty
  std::string key;       // the first row concerned ("OrderID=10248"), data findings only
  int64_t rows = 0;      // rows concerned, data findings only
  std::string happens;   // what the migration will do
  std::string todo;      // what the user can do
  std::string query;     // the saved query concerned, QueryLeftOut only
};

struct FileAssessment {
  int32_t idDatabase = 0;
  std::string path;
  int32_t tables = 0;
  int64_t rows = 0;
  int32_t relationships = 0;
  int32_t queries = 0;
  int32_t tablesAsTheyAre = 0;  // tables with no finding
  std::vector<Finding> findings;
  // What the Access application will do differently once relinked to the
  // server (--modify-access), and why that could not be told when it cannot.
  std::vector<rewriter::ReadinessFinding> readiness;
  std::string readinessNot;
};

struct Assessment {
  ServerTarget target = ServerTarget::Xandor;
  std::vector<FileAssessment> files;
  size_t FindingCount() const;
};

// Assesses session `idSession`, scanned and generated, reading its files
// through `workspace`.
Assessment AssessSession(dao::Database& repo, int32_t idSession, ServerTarget target,
                         dao::access::AccessWorkspace& workspace);

}  // namespace dbshift
