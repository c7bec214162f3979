// The repository side of the database engine: one file holding tables, keys
// and indexes, opened exclusively, with transactions, stored parameter
// queries kept by name and record sets. Statements are written in the engine's
// SQL dialect (PARAMETERS clauses, [bracketed] names, DISTINCTROW, DELETE *,
// TRUE/FALSE, LONG/SHORT/BYTE/BIT/TEXT(n)/LONGTEXT/DATE) and translated.
// Text comparisons ignore letter case. Failures raise dbshift::Error with the
// engine's numbers (see JetErrors.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dao/Value.h"

namespace dbshift::dao {

enum class RecordsetType {
  Dynaset,      // updatable
  Snapshot,     // read-only copy
  ForwardOnly,  // read-only, forward only
};

// Execute options.
constexpr int dbFailOnError = 128;

class Recordset {
 public:
  virtual ~Recordset() = default;

  virtual bool EOF_() const = 0;
  virtual bool BOF_() const = 0;
  virtual void MoveNext() = 0;
  virtual void MoveFirst() = 0;
  virtual void MoveLast() = 0;
  // Rows visited so far (after MoveLast, all rows).
  virtual long RecordCount() const = 0;

  // Field access by name (case-insensitive) or by position; 3265 when absent.
  virtual Value Field(const std::string& name) const = 0;
  virtual Value Field(int index) const = 0;
  virtual int FieldCount() const = 0;
  virtual std::string FieldName(int index) const = 0;

  // Updatable record sets only (3027 otherwise). SetField works between
  // AddNew/Edit and Update.
  virtual void AddNew() = 0;
  virtual void Edit() = 0;
  virtual void SetField(const std::string& name, const Value& v) = 0;
  virtual void Update() = 0;
  virtual void Delete() = 0;

  virtual void Close() = 0;
};

class QueryDef {
 public:
  virtual ~QueryDef() = default;
  virtual std::string Name() const = 0;
  virtual std::string SQL() const = 0;
  // Parameter by its declared name, case-insensitive; 3265 when undeclared.
  virtual void SetParameter(const std::string& name, const Value& v) = 0;
  virtual void Execute(int options = 0) = 0;
  virtual std::unique_ptr<Recordset> OpenRecordset(
      RecordsetType type = RecordsetType::Dynaset) = 0;
  // Rows changed by the last Execute.
  virtual long RecordsAffected() const = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  virtual std::string Name() const = 0;  // the path it was opened with

  virtual void Execute(const std::string& sql, int options = 0) = 0;
  virtual long RecordsAffected() const = 0;
  virtual std::unique_ptr<Recordset> OpenRecordset(
      const std::string& sql, RecordsetType type = RecordsetType::Dynaset) = 0;

  // Stored queries: kept in the file by name with their text.
  // CreateQueryDef with an empty name makes a temporary one.
  virtual std::unique_ptr<QueryDef> CreateQueryDef(const std::string& name,
                                                   const std::string& sql) = 0;
  virtual std::unique_ptr<QueryDef> OpenQueryDef(const std::string& name) = 0;  // 3265
  virtual std::vector<std::string> QueryDefNames() const = 0;
  virtual std::vector<std::string> TableNames() const = 0;

  // Transactions on the one workspace.
  virtual void BeginTrans() = 0;
  virtual void CommitTrans() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;

  virtual void Close() = 0;
};

// Creates a new, empty database file; 3204 when the file exists.
std::unique_ptr<Database> CreateDatabase(const std::string& path);
// Opens a database file. Exclusive holds the file against every other open,
// in this process or another, until Close.
std::unique_ptr<Database> OpenDatabase(const std::string& path, bool exclusive,
                                       bool readOnly);

}  // namespace dbshift::dao
