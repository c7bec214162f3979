// The plain data a renderer turns into statements: what the generation steps
// read from the repository, already resolved to server names. Nothing here
// knows a dialect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dbshift::ddlgen {

struct TableSpaceDef {
  std::string Name;
  std::string DiskFile;
  std::optional<int32_t> SizeMB;
  // Storage clause values; absent ones are left out.
  std::optional<int32_t> Initial, Next, MinExtents, MaxExtents, PctIncrease;
};

struct UserDef {
  std::string Name;
  std::string Password;
};

struct ColumnDef {
  std::string Name;
  std::string DataType;  // as stored; compared without regard to letter case
  std::optional<int32_t> Length, Precision, Scale;
  bool Required = false;
  // A counter's next value; the servers that write counters in the table
  // itself start them there.
  std::optional<int64_t> CounterStart = std::nullopt;
  // A generated column's expression (servers that compute columns); empty
  // for a column that holds what is sent.
  std::string Generated = {};
  // The collation a text column is declared with; empty: the server's default.
  std::string Collation = {};
};

struct TableDef {
  std::string Name;
  std::string TableSpace;  // empty: none
  std::vector<ColumnDef> Columns;  // in ordinal order
};

enum class IndexKind { Primary, Unique, Plain };

struct IndexDef {
  IndexKind Kind = IndexKind::Plain;
  std::string Name;
  std::string Table;
  std::vector<std::string> Columns;  // in field order
  std::string IndexSpace;            // empty: none
};

struct ForeignKeyDef {
  std::string Name;
  std::string ChildTable, ParentTable;
  std::vector<std::string> ChildColumns, ParentColumns;  // pairwise, in recorded order
  bool DeleteCascade = false;
  bool UpdateCascade = false;  // written only where the server can cascade updates
  // The Access descriptions of the child columns, pairwise (empty: none or
  // not known); a note on a column keeps its description.
  std::vector<std::string> ChildDescriptions = {};
};

struct SequenceDef {
  std::string Name;
  int64_t StartWith = 1;
};

// A default value or a rule already converted to a server expression with
// server column names.
struct DefaultBlock {
  std::string Column;
  std::string Value;
};
struct RuleBlock {
  std::string Column;
  std::string Condition;
};

// The row trigger that emulates counters, defaults and validation rules.
struct TriggerDef {
  std::string Name;
  std::string Table;
  std::string Sequence;       // the counter's sequence; empty without a counter
  std::string CounterColumn;  // the first counter column; empty without one
  bool HasDefaults = false;   // the table has default values (converted or not)
  bool HasRules = false;      // the table has column rules (converted or not)
  bool SessionDefaults = false;    // the session converts default values
  bool WriteDefaults = false;      // the session and the table convert them
  bool WriteValidation = false;    // the session and the table convert rules
  std::vector<DefaultBlock> Defaults;
  std::vector<RuleBlock> ColumnRules;
  std::optional<std::string> TableRule;

  bool HasCounter() const { return !CounterColumn.empty(); }
};

// A column default written on its own (servers with column defaults).
struct ColumnDefaultDef {
  std::string Table, Column;
  std::string Value;  // a server expression
};

// A Required column, made so after the data.
struct RequiredDef {
  std::string Table, Column;
  std::string Constraint;  // the check's name, when rows hold no value
};

// A validation rule as a named check constraint.
struct CheckDef {
  std::string Name, Table;
  std::string Condition;  // a server condition
  std::string Comment;    // the Access validation text; empty: none
};

}  // namespace dbshift::ddlgen
