// Inside the generator: the state of one generation run and the repository
// rows its steps read. Not for use outside ddlgen/.
#pragma once

#include <cctype>
#include <string_view>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ddlgen/GenDDL.h"
#include "ddlgen/Renderer.h"
#include "diagnostics/ErrorLog.h"
#include "exprconv/Parser.h"
#include "platform/dao/Database.h"
#include "repository/AccessQueries.h"
#include "repository/CalculatedColumns.h"
#include "repository/Descriptions.h"
#include "scanner/NameSets.h"

namespace dbshift::ddlgen::detail {

// ASCII letters in lower case: how PostgreSQL folds a bare name.
inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct ColumnRow {
  int32_t idColumn = 0;
  int32_t idTable = 0;
  std::string ColumnName;
  int16_t ColumnType = 0;
  bool AutoIncr = false;
  std::optional<int64_t> NextCounterValue;
  std::string DefaultValue;
  std::string ValidationRule;
  bool Required = false;
  std::string XandorColumnName;
  std::string XandorDataType;
  std::optional<int32_t> Length, Precision, Scale;
};

struct TableRow {
  int32_t idTable = 0;
  int32_t idDatabase = 0;
  std::string XandorTableName;
  std::string TableSpace;
  std::string ValidationRule;
  bool CnvTableStruct = false;
  bool CnvDefault = false;
  bool CnvValidation = false;
  std::vector<ColumnRow> Columns;  // in ordinal order
};

// The tables of a session with their columns, in idTable order.
struct SessionTables {
  std::vector<TableRow> Tables;
  std::unordered_map<int32_t, size_t> ByTable;             // idTable -> position
  std::unordered_map<int32_t, std::string> ServerColumn;  // idColumn -> XandorColumnName

  const TableRow* Find(int32_t idTable) const;
};

SessionTables LoadSessionTables(dao::Database& repo, int32_t sessionId);

// Text that is not blank after trimming spaces.
bool NotBlank(const std::string& text);
// Whether the sequence and trigger step visits the table.
bool VisitedBySeqCheckDef(const TableRow& t);

class GenRun {
 public:
  GenRun(dao::Database& repo, int32_t sessionId, clsErrorLog& log, const Renderer& renderer);
  void Run();

 private:
  void GenTableSpace();
  void GenTable();
  void GenIndex();
  // PostgreSQL: switches off the indexes that repeat another's columns
  // exactly, with a note for each.
  void RemoveRepeatedIndexes();
  void GenRelation();
  // PostgreSQL: the indexes made for the session's indexes (primary and
  // unique keys included) by child table, as column ids in key order.
  std::map<int32_t, std::vector<std::vector<int32_t>>> MadeIndexColumns();
  // PostgreSQL: the names each schema holds (tables, indexes, those this
  // run added), as the server folds them, by idDatabase.
  std::map<int32_t, scanner::clsTableInfo> SchemaNames();
  void GenSeqCheckDef(bool cnvDefault, bool cnvValidation);
  void GenUser();
  // What each calculated column becomes: for PostgreSQL a generated column
  // where its expression converts exactly, else a plain column holding the
  // stored values (with a note); recorded for the mover.
  void ChooseCalculated(bool postgres);
  // PostgreSQL: column defaults and check constraints instead of triggers.
  void GenPgConstraints(bool cnvDefault, bool cnvValidation);
  // PostgreSQL: the Access descriptions of tables and columns as comments.
  void GenPgComments();
  // PostgreSQL: the saved queries as views, and what became of each.
  std::vector<repository::QueryLedgerEntry> GenPgViews();

  // Appends one queue row and advances Seq.
  void PutCommand(const std::string& Command, const char* CmdType, const char* Group,
                  const std::string& XandorUser, int32_t idDatabase, int32_t idTable,
                  const std::string& ObjectName);
  // Progress for the item being visited, then the client's cancel poll.
  void Visit(const char* location);
  std::unique_ptr<dao::Recordset> Rows(const std::string& sql);
  std::string Owner(int32_t idDatabase) const;

  // The sequence and trigger step's pieces.
  std::string UniqueTriggerBase(const std::string& tableName);
  // The converted expression, or nothing after a PARSER entry.
  std::optional<std::string> Convert(const std::string& expression, bool isDefault,
                                     const TableRow& table, const ColumnRow* column);

  dao::Database& repo_;
  const int32_t session_;
  clsErrorLog& log_;
  const Renderer& renderer_;
  std::unique_ptr<dao::Recordset> queue_;
  int32_t seq_ = 1;
  int32_t total_ = 0;
  int32_t counter_ = 1;
  SessionTables tables_;
  std::unordered_map<int32_t, std::string> owners_;  // idDatabase -> XandorUser
  std::map<int32_t, repository::CalculatedColumn> calculated_;  // by idColumn
  std::map<int32_t, std::string> generated_;                   // idColumn -> generation expression
  repository::Descriptions descriptions_;
  std::set<int32_t> notedColumns_;  // columns whose comment GenRelation wrote
  bool indexesMade_ = false;  // the session converts indexes
  // PostgreSQL: text columns take the collation that ignores case.
  bool textCaseInsensitive_ = false;
  std::map<int32_t, std::vector<std::string>> addedIndexes_;  // idDatabase -> names of indexes for foreign keys
  clsParser parser_;
  scanner::clsTriggerInfo triggerNames_;
};

}  // namespace dbshift::ddlgen::detail
