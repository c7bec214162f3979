#include <sched.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "ddlgen/PostgresRenderer.h"
#include "ddlgen/XandorRenderer.h"
#include "mover/ExtendedDates.h"
#include "mover/Mover.h"
#include "mover/PgCopy.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"
#include "platform/secret/Secret.h"
#include "repository/DatabaseCodePage.h"
#include "repository/CalculatedColumns.h"
#include "scanner/PgNames.h"

namespace dbshift::mover {
namespace {

namespace access = dao::access;

constexpr const char* kDataMover = "DATA MOVER";
// Read once for each table, when its batch is set up, so a change takes effect from the next
// table.
std::atomic<int> g_batchRows{500};
std::atomic<bool> g_byCopy{true};

// The cores this process may run on (taskset, cgroups' cpusets), not the machine's.
int DefaultJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                                : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, 4);
}
std::atomic<int> g_jobs{DefaultJobs()};

std::mutex g_observerMutex;
RowObserverFactory& ObserverFactory() {
  static RowObserverFactory factory;
  return factory;
}

// Returns null when no factory is set, so callers test the observer before use. The lock is held
// while the factory runs; a factory must therefore not call SetRowObserver, which takes the same
// mutex.
std::unique_ptr<RowObserver> NewObserver(const MovedTable& table) {
  std::lock_guard lock(g_observerMutex);
  return ObserverFactory() ? ObserverFactory()(table) : nullptr;
}

struct DatabaseRow {
  int32_t id = 0;
  std::string name;
  std::string user;           // Access workgroup account
  std::string protectedPassword;
  std::string xandorUser;
};

struct TableRow {
  int32_t id = 0;
  std::string name;
  std::string xandorName;
};

struct ColumnRow {
  int32_t id = 0;
  bool required = false;
  std::string name;
  std::string xandorName;
  int32_t type = 0;
  std::string xandorType;
  bool generated = false;  // the server computes it: nothing is sent
};

std::string Text(const dao::Value& v) { return v.IsNull() ? std::string() : v.AsText(); }

std::vector<DatabaseRow> ReadDatabases(MoverContext& ctx) {
  auto rs = ctx.repo.OpenRecordset("SELECT * FROM [tblDatabase] WHERE [idSession] = " +
                                       std::to_string(ctx.SessionID) + " ORDER BY [XandorUser]",
                                   dao::RecordsetType::Snapshot);
  std::vector<DatabaseRow> out;
  for (; !rs->EOF_(); rs->MoveNext()) {
    DatabaseRow d;
    d.id = static_cast<int32_t>(rs->Field("idDatabase").AsInt());
    d.name = Text(rs->Field("DatabaseName"));
    d.user = Text(rs->Field("DatabaseUser"));
    d.protectedPassword = Text(rs->Field("DatabasePassword"));
    d.xandorUser = Text(rs->Field("XandorUser"));
    out.push_back(std::move(d));
  }
  rs->Close();
  return out;
}

// A table is moved only when both its structure and its data are marked for conversion.
std::string TablesSql(MoverContext& ctx, int32_t idDatabase) {
  return "SELECT * FROM [tblTable] WHERE [idSession] = " + std::to_string(ctx.SessionID) +
         " AND [idDatabase] = " + std::to_string(idDatabase) +
         " AND [CnvTableStruct] = TRUE AND [CnvMoveData] = TRUE ORDER BY [idTable]";
}

std::vector<ColumnRow> ReadColumns(MoverContext& ctx, int32_t idTable) {
  auto rs = ctx.repo.OpenRecordset("SELECT * FROM [tblColumn] WHERE [idSession] = " +
                                       std::to_string(ctx.SessionID) + " AND [idTable] = " +
                                       std::to_string(idTable) + " ORDER BY [idColumn]",
                                   dao::RecordsetType::Snapshot);
  const auto calculated = repository::ReadCalculatedColumns(ctx.repo, ctx.SessionID);
  std::vector<ColumnRow> out;
  for (; !rs->EOF_(); rs->MoveNext()) {
    ColumnRow c;
    c.id = static_cast<int32_t>(rs->Field("idColumn").AsInt());
    c.required = !rs->Field("ColumnRequired").IsNull() && rs->Field("ColumnRequired").AsBool();
    c.name = Text(rs->Field("ColumnName"));
    c.xandorName = Text(rs->Field("XandorColumnName"));
    c.type = static_cast<int32_t>(rs->Field("ColumnType").AsInt());
    c.xandorType = Text(rs->Field("XandorDataType"));
    if (auto calc = calculated.find(static_cast<int32_t>(rs->Field("idColumn").AsInt())); calc != calculated.end()) {
      // A column whose values cannot be read is not on the server.
      if (!calc->second.Readable) continue;
      c.generated = !calc->second.ServerExpression.empty();
    }
    out.push_back(std::move(c));
  }
  rs->Close();
  return out;
}

// The Access names of the table's primary key columns, in key order.
std::vector<std::string> ReadKeyColumns(MoverContext& ctx, int32_t idTable) {
  auto rs = ctx.repo.OpenRecordset(
      "SELECT c.[ColumnName] FROM ([tblIndex] AS i INNER JOIN [tblIndexColumn] AS ic ON i.[idSession] = ic.[idSession] "
      "AND i.[idIndex] = ic.[idIndex]) INNER JOIN [tblColumn] AS c ON c.[idSession] = ic.[idSession] AND "
      "c.[idColumn] = ic.[idColumn] WHERE i.[idSession] = " +
          std::to_string(ctx.SessionID) + " AND i.[idTable] = " + std::to_string(idTable) +
          " AND i.[IsPrimary] = True ORDER BY ic.[FieldOrder]",
      dao::RecordsetType::Snapshot);
  std::vector<std::string> out;
  for (; !rs->EOF_(); rs->MoveNext()) out.push_back(Text(rs->Field(0)));
  rs->Close();
  return out;
}

// A row as the user finds it again: its primary key ("OrderID=10248,
// ProductID=11"), or its place in reading order when the table has none.
std::string RowKey(const std::vector<std::string>& names, const std::vector<std::optional<std::string>>& values,
                   int64_t rowNumber) {
  if (names.empty() || names.size() != values.size()) return "row " + std::to_string(rowNumber) + " in reading order";
  std::string out;
  for (size_t i = 0; i < names.size(); ++i)
    out += (i ? ", " : "") + names[i] + "=" + (values[i] ? *values[i] : std::string("Null"));
  return out;
}

// A refused row's log entry: the table, the row, the column, then the server's words.
std::string RefusalText(const MoverContext& ctx, const std::string& table, const std::string& key,
                        const std::string& column, const std::string& constraint, const std::string& server) {
  std::string out = Wording(ctx, "Error sending data to xandor. ") + "The server refused a row of " + table + " (" +
                    key + ")";
  if (!column.empty()) out += (column.find(", ") == std::string::npos ? ", column " : ", columns ") + column;
  if (!constraint.empty()) out += ", constraint " + constraint;
  return out + ": " + server;
}

// The Access column a server column name stands for (letter case ignored).
std::string AccessColumn(const std::vector<std::string>& serverNames, const std::vector<std::string>& accessNames,
                         const std::string& server) {
  for (size_t i = 0; i < serverNames.size() && i < accessNames.size(); ++i)
    if (strcasecmp(serverNames[i].c_str(), server.c_str()) == 0 ||
        strcasecmp(scanner::sPgIdentifier(serverNames[i]).c_str(), server.c_str()) == 0)
      return accessNames[i];
  return server;
}

// Rows without a value in a Required column. Access enforces Required only
// on rows added after the rule was set, so a PostgreSQL session keeps them:
// the column is made nullable and, after the data, NOT NULL when every row
// holds it, else checked for new rows only (ddlgen). This counts them and
// names the first few for the note.
class RequiredWatch {
 public:
  static constexpr size_t kNamed = 5;
  // `at`: the column's place among the values the caller passes to Row.
  void Watch(const ColumnRow& c, size_t at) { columns_.push_back({c.name, c.id, at, 0, {}}); }
  bool Empty() const { return columns_.empty(); }
  template <typename Values, typename KeyFn>
  void Row(const Values& values, KeyFn&& key) {
    for (auto& c : columns_) {
      if (!values[c.at].IsNull()) continue;
      if (c.keys.size() < kNamed) c.keys.push_back(key());
      ++c.rows;
    }
  }
  void Note(MoverContext& ctx, int32_t idDatabase, int32_t idTable) const {
    for (const auto& c : columns_) {
      if (c.rows == 0) continue;
      std::string keys;
      for (const auto& k : c.keys) keys += (keys.empty() ? "" : "; ") + k;
      if (c.rows > static_cast<int64_t>(c.keys.size()))
        keys += " and " + std::to_string(c.rows - static_cast<int64_t>(c.keys.size())) + " more";
      ctx.log.Error(kNoteSubSystem,
                    std::to_string(c.rows) + (c.rows == 1 ? " row holds" : " rows hold") +
                        " no value in the required column " + c.name + " (" + keys +
                        "); Access keeps such rows when they are older than the rule. They were moved as they are; "
                        "the column is checked for new rows only (CHECK ... IS NOT NULL NOT VALID), not made NOT NULL.",
                    idDatabase, idTable, c.id);
    }
  }

 private:
  struct Column {
    std::string name;
    int32_t id;
    size_t at;
    int64_t rows;
    std::vector<std::string> keys;
  };
  std::vector<Column> columns_;
};

std::unique_ptr<access::AccessDatabase> OpenSource(MoverContext& ctx, const DatabaseRow& d) {
  std::string password;
  if (!d.protectedPassword.empty()) password = secret::Unprotect(d.protectedPassword);
  auto db = ctx.workspace.OpenDatabase(d.name, /*exclusive=*/false, /*readOnly=*/true, d.user, password,
                                       repository::ReadDatabaseCodePage(ctx.repo, ctx.SessionID, d.id));
  std::fill(password.begin(), password.end(), '\0');
  return db;
}

// Direct sends a value whole, Chunked appends it piece by piece, and Skip leaves the column out.
// The COPY road only asks whether a column is skipped.
enum class Copy { Direct, Chunked, Skip };

Copy HowToCopy(const ColumnRow& c) {
  if (c.generated) return Copy::Skip;
  switch (c.type) {
    case access::dbBoolean: case access::dbByte: case access::dbInteger: case access::dbLong:
    case access::dbCurrency: case access::dbSingle: case access::dbDouble: case access::dbDate:
    case access::dbText:
    // The newer formats' types carry data too: exact numbers, the GUID's
    // text and short binary values are copied as they are.
    case access::dbBigInt: case access::dbDecimal: case access::dbGUID: case access::dbBinary:
    case access::dbDateTimeExtended:
      return Copy::Direct;
    case access::dbMemo:
      return strcasecmp(c.xandorType.c_str(), "LONG") == 0 ? Copy::Chunked : Copy::Direct;
    case access::dbLongBinary:
      return Copy::Chunked;
    default:
      return Copy::Skip;
  }
}

// What each column's server type keeps of a Date/Time Extended value
// (nothing to cut for other columns), and the values it cut.
struct DigitsKept {
  std::vector<std::optional<int>> kept;
  std::vector<LostDigits> lost;

  DigitsKept(const MoverContext& ctx, const std::vector<const ColumnRow*>& columns) {
    for (const ColumnRow* c : columns)
      kept.push_back(c->type == access::dbDateTimeExtended ? ExtendedDateDigitsKept(c->xandorType, ctx.target)
                                                           : std::nullopt);
    lost.resize(columns.size());
  }
  // The value of column i as it is sent.
  dao::Value Sent(size_t i, dao::Value read) {
    if (!kept[i]) return read;
    ExtendedDateSent s = ExtendedDateForServer(read, kept[i]);
    if (s.lost) lost[i].Add(read);
    return std::move(s.value);
  }
  void Log(MoverContext& ctx, int32_t idDatabase, const TableRow& t, const std::vector<const ColumnRow*>& columns) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (kept[i] && lost[i].values > 0)
        ctx.log.Error(kNoteSubSystem,
                      LostDigitsNote(t.name, columns[i]->name, columns[i]->xandorType, *kept[i], lost[i]),
                      idDatabase, t.id);
    }
  }
};

std::vector<const ColumnRow*> Pointers(const std::vector<ColumnRow>& columns) {
  std::vector<const ColumnRow*> out;
  for (const auto& c : columns) out.push_back(&c);
  return out;
}

// A table's server name as the session's generator wrote it in CREATE TABLE.
std::string TableIdentifier(const MoverContext& ctx, const std::string& name) {
  return ctx.target == ServerTarget::PostgreSQL ? scanner::sPgIdentifier(name)
                                                : ddlgen::XandorRenderer::Identifier(name);
}

// The server's connect string as it may be shown: no password in it.
std::string Shown(const std::string& connect) { return access::MaskConnectSecrets(connect); }

// Walks the databases and tables MData and CountMoveData share; `table` is
// called for each table that has columns, with the source opened.
template <typename OnTable>
void WalkTables(MoverContext& ctx, const std::string& connect, bool logOn, OnTable&& table) {
  auto databases = ReadDatabases(ctx);
  if (databases.empty()) {
    ctx.log.Error(kDataMover, "No Databases to move");
    return;
  }
  std::unique_ptr<access::AccessDatabase> source;
  std::string previous;
  bool havePrevious = false;
  bool loggedOn = false;
  for (const auto& d : databases) {
    // Consecutive rows naming the same database share the open source and logon. After a failed
    // open `source` is null, so a further row with that name tries again.
    if (!(havePrevious && d.name == previous && source)) {
      source.reset();
      loggedOn = false;
      havePrevious = true;
      previous = d.name;
      try {
        source = OpenSource(ctx, d);
      } catch (const Error&) {
        ctx.log.Error(kDataMover, "Could not Open Source Database " + d.name, d.id);
        continue;
      }
      if (logOn) {
        XO4OState& x = XO4O();
        if (x.database) x.database->LastServerErrReset();
        x.dynaset.reset();
        x.database.reset();
        // Without a session no database could be reached, so this ends the whole movement, whereas
        // a failed open or logon is logged and passes over one database.
        if (!x.session)
          throw Error(kFaultObjectCreate, "MoveData.MData",
                      "The server component " + std::string(xo::kSessionProgId) + " could not be created");
        try {
          x.database = OpenSchemaUser(ctx, connect, d.xandorUser);
          loggedOn = true;
        } catch (const Error&) {
          ctx.log.Error(kDataMover, Wording(ctx, "Could not open destination database on Xandor") + Shown(connect) + d.xandorUser,
                        d.id);
          continue;
        }
      }
    } else if (logOn && !loggedOn) {
      // The row before used this source and its logon failed, which is already in the log, so this
      // row is passed over silently.
      continue;
    }
    // A dynaset, because the number of rows moved is written back through this same recordset.
    auto tables = ctx.repo.OpenRecordset(TablesSql(ctx, d.id), dao::RecordsetType::Dynaset);
    if (tables->EOF_()) {
      ctx.log.Error(kDataMover, "No Tables to Move in database: " + d.name, d.id);
      continue;
    }
    for (; !tables->EOF_(); tables->MoveNext()) {
      TableRow t;
      t.id = static_cast<int32_t>(tables->Field("idTable").AsInt());
      t.name = Text(tables->Field("TableName"));
      t.xandorName = Text(tables->Field("XandorTableName"));
      auto columns = ReadColumns(ctx, t.id);
      if (columns.empty()) {
        ctx.log.Error(kDataMover, "No Columns to move in Table", d.id, t.id);
        // Only a real movement records the zero; a count leaves the repository as it was.
        if (logOn) {
          tables->Edit();
          tables->SetField("NumberOfRowsMovedToXandor", 0);
          tables->Update();
        }
        continue;
      }
      table(d, *source, *tables, t, columns);
    }
    tables->Close();
  }
}

void MoveTable(MoverContext& ctx, const DatabaseRow& d, access::AccessDatabase& source,
               dao::Recordset& tableRow, const TableRow& t, const std::vector<ColumnRow>& columns,
               int32_t& done, int32_t total) {
  static constexpr const char* kLocation = "MoveData.MData";
  XO4OState& x = XO4O();
  auto rows = source.OpenRows(t.name);

  // The four parallel lists.
  std::vector<int> sourceField;
  std::vector<xo::ServerField*> targetField;
  std::vector<Copy> how;
  try {
    x.dynaset = x.database->CreateDynaset("SELECT * FROM " + TableIdentifier(ctx, t.xandorName) + " ", 0);
    for (const auto& c : columns) {
      sourceField.push_back(rows->FieldIndex(c.name));
      targetField.push_back(&x.dynaset->Fields(c.xandorName));
      how.push_back(HowToCopy(c));
    }
  } catch (const Error& e) {
    // The table cannot take rows (not created, a column missing): the
    // movement ends here, and the log says what the server said.
    ctx.log.Error(kDataMover, Wording(ctx, "Error sending data to xandor. ") + std::string(e.what()), d.id, t.id);
    x.dynaset.reset();
    throw;
  }

  MovedTable seen{d.id, t.id, t.name, t.xandorName, {}, {}, {}};
  std::vector<int> observed;  // the fields the observer sees
  for (size_t i = 0; i < columns.size(); ++i) {
    if (how[i] == Copy::Skip) continue;
    observed.push_back(sourceField[i]);
    seen.columns.push_back(columns[i].name);
    seen.serverColumns.push_back(columns[i].xandorName);
    seen.types.push_back(columns[i].type);
  }
  std::unique_ptr<RowObserver> observer = NewObserver(seen);
  std::vector<dao::Value> values(observed.size());
  auto ended = [&](bool committed, int64_t kept) {
    if (observer) observer->Done(committed, kept);
  };

  DigitsKept digits(ctx, Pointers(columns));
  // Each row is named by its key; a batch reports its refusals late, so the
  // keys of the rows not yet sent are kept (rows added, from 1, modulo).
  const std::vector<std::string> keyNames = ReadKeyColumns(ctx, t.id);
  std::vector<int> keyFields;
  for (const auto& k : keyNames) {
    auto it = std::find_if(columns.begin(), columns.end(),
                           [&](const ColumnRow& c) { return strcasecmp(c.name.c_str(), k.c_str()) == 0; });
    if (it == columns.end()) break;
    keyFields.push_back(sourceField[static_cast<size_t>(it - columns.begin())]);
  }
  if (keyFields.size() != keyNames.size()) keyFields.clear();
  int64_t added = 0;
  auto currentKey = [&] {
    std::vector<std::optional<std::string>> parts;
    for (int f : keyFields) {
      const dao::Value v = rows->Get(f);
      parts.push_back(v.IsNull() ? std::nullopt : std::optional<std::string>(v.AsText()));
    }
    return RowKey(keyFields.empty() ? std::vector<std::string>() : keyNames, parts, added);
  };
  const int batchRows = g_batchRows.load();
  std::vector<std::string> pendingKeys(static_cast<size_t>(batchRows) * 2 + 2);
  auto keyOfAdded = [&](int64_t row) -> std::string {
    if (row < 1 || row > added || added - row >= static_cast<int64_t>(pendingKeys.size()))
      return "row " + std::to_string(row) + " in reading order";
    return pendingKeys[static_cast<size_t>(row % static_cast<int64_t>(pendingKeys.size()))];
  };
  RequiredWatch required;
  if (ctx.target == ServerTarget::PostgreSQL)
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].required && how[i] != Copy::Skip) required.Watch(columns[i], i);
  std::vector<dao::Value> requiredValues(columns.size());

  int64_t refused = 0;
  x.dynaset->SetBatch(batchRows, [&](int64_t row, const std::string& text) {
    ++refused;
    ctx.log.Error(kDataMover, RefusalText(ctx, t.name, keyOfAdded(row), {}, {}, text), d.id, t.id);
  });
  x.session->BeginTrans();
  try {
    int64_t sent = 0;
    int64_t read = 0;  // the table header's row count can be stale: these are the rows there are
    std::vector<uint8_t> piece(access::kLongPieceSize);
    while (rows->Next()) {
      RStatus(total, done);
      if (RCancelServer()) RaiseAppError(818, kLocation);
      ++read;
      if (observer) {
        for (size_t i = 0; i < observed.size(); ++i) values[i] = rows->Get(observed[i]);
        observer->Row(values);
      }
      x.dynaset->AddNew();
      ++added;
      pendingKeys[static_cast<size_t>(added % static_cast<int64_t>(pendingKeys.size()))] = currentKey();
      if (!required.Empty()) {
        for (size_t i = 0; i < columns.size(); ++i)
          if (columns[i].required) requiredValues[i] = rows->IsNull(sourceField[i]) ? dao::Value() : dao::Value(true);
        required.Row(requiredValues, [&] { return pendingKeys[static_cast<size_t>(added % static_cast<int64_t>(pendingKeys.size()))]; });
      }
      // Plain values first, then the long ones in pieces.
      for (size_t i = 0; i < columns.size(); ++i) {
        if (how[i] == Copy::Direct) {
          targetField[i]->Value(digits.Sent(i, rows->Get(sourceField[i])));
        } else if (how[i] == Copy::Chunked) {
          targetField[i]->Value(rows->IsNull(sourceField[i]) ? dao::Value() : dao::Value(""));
        }
      }
      for (size_t i = 0; i < columns.size(); ++i) {
        if (how[i] != Copy::Chunked || rows->IsNull(sourceField[i])) continue;
        const int64_t size = rows->LongSize(sourceField[i]);
        for (int64_t offset = 0; offset < size;) {
          size_t n = static_cast<size_t>(std::min<int64_t>(access::kLongPieceSize, size - offset));
          size_t got = rows->ReadLong(sourceField[i], offset, piece.data(), n);
          if (got == 0) break;
          targetField[i]->AppendChunk(std::string_view(reinterpret_cast<const char*>(piece.data()), got));
          offset += static_cast<int64_t>(got);
        }
      }
      x.database->LastServerErrReset();
      try {
        x.dynaset->Update();
        ++sent;
      } catch (const Error& e) {
        // Only the server refusing this row's data leaves the others going:
        // anything else may have lost queued rows and would fail every row after.
        if (e.number() != xo::kServerErrRefused) throw;
        ctx.log.Error(kDataMover, RefusalText(ctx, t.name, keyOfAdded(added), {}, {}, x.database->LastServerErrText()),
                      d.id, t.id);
      }
      ++done;
    }
    x.dynaset->Flush();
    x.session->CommitTrans();
    tableRow.Edit();
    tableRow.SetField("NumberOfRowsMovedToXandor", static_cast<int64_t>(sent - refused));
    tableRow.SetField("NumberOfRows", read);
    tableRow.Update();
    digits.Log(ctx, d.id, t, Pointers(columns));
    required.Note(ctx, d.id, t.id);
    ended(true, sent - refused);
  } catch (const Error& e) {
    // The table's rows go back as one; nothing of it stays on the server.
    // A cancel is the user's doing; anything else is logged on the table,
    // once, with the server's text, SQLSTATE and statement.
    // The rollback happens whatever the log does (it may be what failed).
    try {
      if (MessageOf(e.number()) != 818)
        ctx.log.Error(kDataMover, Wording(ctx, "Error sending data to xandor. ") + std::string(e.what()), d.id, t.id);
    } catch (...) {
    }
    x.dynaset.reset();
    try {
      x.session->Rollback();
    } catch (...) {
    }
    ended(false, 0);
    throw;
  } catch (...) {
    x.dynaset.reset();
    try {
      x.session->Rollback();
    } catch (...) {
    }
    ended(false, 0);
    throw;
  }
  x.dynaset.reset();
}

// ---- the COPY road ---------------------------------------------------------

// A batch holds this many rows or bytes, whichever comes first; the queue
// holds this many batches, so a table in flight costs at most a few of them.
std::atomic<size_t> g_copyBatchRows{5000};
// 2 MiB. The size is checked after a row is added, so a batch may pass the limit by up to one row.
constexpr size_t kCopyBatchBytes = size_t{2} << 20;
// With three batches waiting, one being filled and one being sent, a table holds about five, or
// some 10 MiB when the byte limit decides.
constexpr size_t kCopyQueueBatches = 3;

// Batches from the reading thread to the sending one.
class BatchQueue {
 public:
  // False when the queue was stopped (the batch is dropped).
  bool Push(xo::CopyBatch batch) {
    std::unique_lock lock(m_);
    // A full queue blocks the reader, which holds it to the pace of the server.
    space_.wait(lock, [&] { return stopped_ || q_.size() < kCopyQueueBatches; });
    if (stopped_) return false;
    q_.push_back(std::move(batch));
    ready_.notify_one();
    return true;
  }
  // The next batch; nothing once the reader closed the queue and it is empty, or it was stopped.
  std::optional<xo::CopyBatch> Pop() {
    std::unique_lock lock(m_);
    ready_.wait(lock, [&] { return stopped_ || closed_ || !q_.empty(); });
    // Close lets the waiting batches drain first, because the queue must also be empty to end
    // here; Stop ends at once.
    if (stopped_ || q_.empty()) return std::nullopt;
    xo::CopyBatch b = std::move(q_.front());
    q_.pop_front();
    space_.notify_one();
    return b;
  }
  void Close() {
    std::lock_guard lock(m_);
    closed_ = true;
    ready_.notify_all();
  }
  // Wakes both sides, so that a reader blocked in Push returns and can be joined.
  void Stop() {
    std::lock_guard lock(m_);
    stopped_ = true;
    q_.clear();
    ready_.notify_all();
    space_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable ready_, space_;
  std::deque<xo::CopyBatch> q_;
  bool closed_ = false, stopped_ = false;
};

struct CopyTask {
  DatabaseRow d;
  TableRow t;
  std::vector<ColumnRow> columns;
  std::vector<std::string> keyColumns;  // the primary key's Access names
};

// What the tables being moved tell the calling thread.
struct CopyShared {
  // Guards `refusals` and `sentRows`. `stop` is atomic and is read without the lock.
  std::mutex m;
  std::condition_variable changed;
  std::atomic<bool> stop{false};
  struct Refusal {
    int32_t idDatabase, idTable;
    std::string text;
  };
  std::vector<Refusal> refusals;
  int64_t sentRows = 0;  // since the calling thread last looked

  void Refused(int32_t idDatabase, int32_t idTable, std::string text) {
    std::lock_guard lock(m);
    refusals.push_back({idDatabase, idTable, std::move(text)});
    changed.notify_all();
  }
  void Sent(int64_t rows) {
    std::lock_guard lock(m);
    sentRows += rows;
    changed.notify_all();
  }
};

// One table on its way: the movement's thread sends, a thread of its own reads.
struct CopyJob {
  CopyTask task;
  const MoverContext* ctx = nullptr;
  access::AccessDatabase* source = nullptr;
  xo::PgCopyConnection* conn = nullptr;
  std::unique_ptr<RowObserver> observer;
  std::vector<int> fields;  // Access field of each column moved
  std::vector<int32_t> types;
  std::vector<std::string> serverColumns;
  std::vector<const ColumnRow*> moved;  // the task's column of each one moved
  std::optional<DigitsKept> digits;     // written by the reading thread only
  std::vector<std::string> accessColumns;
  std::vector<size_t> keyAt;  // the key's places among the columns moved; empty without a key
  RequiredWatch required;     // written by the reading thread only
  int64_t expected = -1;      // the table header's count, which can be stale
  std::chrono::steady_clock::time_point started;
  std::atomic<int64_t> read{0};  // rows the reading thread read
  std::atomic<int64_t> sent{0};
  std::atomic<int64_t> refused{0};
  int64_t kept = 0;
  bool cancelled = false;
  std::exception_ptr error;
  std::atomic<bool> finished{false};
  std::thread thread;
};

void ReadRows(CopyJob& job, CopyShared& shared, BatchQueue& queue) {
  auto rows = job.source->OpenRows(job.task.t.name);
  std::vector<dao::Value> values(job.fields.size());
  xo::CopyBatch batch;
  std::string line;
  int64_t read = 0;
  while (rows->Next()) {
    if (shared.stop.load()) return;
    ++read;
    ++job.read;
    line.clear();
    for (size_t i = 0; i < job.fields.size(); ++i) {
      values[i] = rows->Get(job.fields[i]);
      if (i) line += '\t';
      xo::AppendCopyValue(line, job.digits->Sent(i, values[i]), job.types[i]);
    }
    if (job.observer) job.observer->Row(values);
    if (!job.required.Empty())
      job.required.Row(values, [&] {
        std::vector<std::optional<std::string>> parts;
        for (size_t at : job.keyAt)
          parts.push_back(values[at].IsNull() ? std::nullopt : std::optional<std::string>(values[at].AsText()));
        return RowKey(job.keyAt.empty() ? std::vector<std::string>() : job.task.keyColumns, parts, read);
      });
    batch.Add(line);
    if (batch.Rows() >= g_copyBatchRows.load() || batch.Bytes() >= kCopyBatchBytes) {
      if (!queue.Push(std::move(batch))) return;
      batch = xo::CopyBatch();
      batch.SetFirstRow(read);
    }
  }
  if (batch.Rows() > 0) queue.Push(std::move(batch));
}

void SendTable(CopyJob& job, CopyShared& shared, const std::string& copy) {
  BatchQueue queue;
  std::exception_ptr readError;
  std::thread reader([&] {
    try {
      ReadRows(job, shared, queue);
    } catch (...) {
      readError = std::current_exception();
    }
    queue.Close();
  });
  try {
    job.conn->Begin();
    const int32_t idDatabase = job.task.d.id, idTable = job.task.t.id;
    while (auto batch = queue.Pop()) {
      if (shared.stop.load()) break;
      job.kept += job.conn->Send(copy, *batch, [&](size_t row, const xo::RowRefusal& why) {
        // The refused row is found again in the batch: its key read back from its line.
        std::vector<std::optional<std::string>> parts;
        const auto fields = xo::SplitCopyLine(batch->Row(row));
        for (size_t at : job.keyAt) parts.push_back(at < fields.size() ? fields[at] : std::nullopt);
        const std::string key = RowKey(job.keyAt.empty() ? std::vector<std::string>() : job.task.keyColumns, parts,
                                       batch->FirstRow() + static_cast<int64_t>(row) + 1);
        std::string column =
            why.column.empty() ? std::string() : AccessColumn(job.serverColumns, job.accessColumns, why.column);
        // A NUL the server's text cannot hold is refused before any column
        // is named: the columns are those whose values hold one.
        for (size_t i = 0; why.column.empty() && i < fields.size() && i < job.accessColumns.size(); ++i)
          if (fields[i] && fields[i]->find('\0') != std::string::npos)
            column += (column.empty() ? "" : ", ") + job.accessColumns[i];
        ++job.refused;
        shared.Refused(idDatabase, idTable, RefusalText(*job.ctx, job.task.t.name, key, column, why.constraint, why.text));
      });
      job.sent += static_cast<int64_t>(batch->Rows());
      shared.Sent(static_cast<int64_t>(batch->Rows()));
    }
  } catch (...) {
    queue.Stop();
    reader.join();
    // A cancelled send is the cancel, not a failure of the table.
    if (!job.conn->Cancelled()) throw;
  }
  queue.Stop();
  reader.join();
  if (job.conn->Cancelled()) {
    job.cancelled = true;
    job.conn->Rollback();
    return;
  }
  if (readError) std::rethrow_exception(readError);
  if (shared.stop.load()) {
    job.cancelled = true;
    job.conn->Rollback();
    return;
  }
  job.conn->Commit();
}

void RunJob(CopyJob& job, CopyShared& shared, const std::string& table) {
  try {
    std::string list;
    for (const auto& c : job.conn->ColumnNames(table, job.serverColumns))
      list += (list.empty() ? "" : ", ") + job.conn->Identifier(c);
    SendTable(job, shared, "COPY " + table + " (" + list + ") FROM STDIN");
  } catch (...) {
    if (job.conn->Cancelled())
      job.cancelled = true;
    else
      job.error = std::current_exception();
    job.conn->Rollback();
  }
  job.finished = true;
  {
    std::lock_guard lock(shared.m);
    shared.changed.notify_all();
  }
}

// Connections and sources the tables share, one table at a time each.
class CopyResources {
 public:
  // The lists of idle connections and sources have no lock: the thread running MDataByCopy is the
  // only one to take from them or give back.
  CopyResources(MoverContext& ctx, xo::PgLogon logon) : ctx_(ctx), logon_(std::move(logon)) {}
  std::unique_ptr<xo::PgCopyConnection> Connection(const std::string& user) {
    auto& idle = connections_[user];
    if (!idle.empty()) {
      auto c = std::move(idle.back());
      idle.pop_back();
      return c;
    }
    std::string password = SchemaUserLogonPassword(ctx_);
    std::unique_ptr<xo::PgCopyConnection> c;
    try {
      c = std::make_unique<xo::PgCopyConnection>(logon_, user, password);
    } catch (...) {
      std::fill(password.begin(), password.end(), '\0');
      throw;
    }
    std::fill(password.begin(), password.end(), '\0');
    // Set once, when the connection is made; it stays in force while tables of the same user reuse
    // the connection.
    if (ctx_.staging) c->Execute(ddlgen::StagingSearchPath(user));
    return c;
  }
  void GiveBack(const std::string& user, std::unique_ptr<xo::PgCopyConnection> c) {
    connections_[user].push_back(std::move(c));
  }
  std::unique_ptr<access::AccessDatabase> Source(const DatabaseRow& d) {
    auto& idle = sources_[d.id];
    if (!idle.empty()) {
      auto s = std::move(idle.back());
      idle.pop_back();
      return s;
    }
    return OpenSource(ctx_, d);
  }
  void GiveBack(int32_t idDatabase, std::unique_ptr<access::AccessDatabase> s) {
    sources_[idDatabase].push_back(std::move(s));
  }

 private:
  MoverContext& ctx_;
  xo::PgLogon logon_;
  std::map<std::string, std::vector<std::unique_ptr<xo::PgCopyConnection>>> connections_;
  std::map<int32_t, std::vector<std::unique_ptr<access::AccessDatabase>>> sources_;
};

// The tables to move, checked as the result set road checks them: a source
// that does not open, a logon the server refuses, a database without
// tables and a table without columns are logged and passed over.
std::vector<CopyTask> CopyTasks(MoverContext& ctx, const std::string& connect, CopyResources& res) {
  std::vector<CopyTask> out;
  auto databases = ReadDatabases(ctx);
  if (databases.empty()) {
    ctx.log.Error(kDataMover, "No Databases to move");
    return out;
  }
  for (const auto& d : databases) {
    try {
      res.GiveBack(d.id, res.Source(d));
    } catch (const Error&) {
      ctx.log.Error(kDataMover, "Could not Open Source Database " + d.name, d.id);
      continue;
    }
    try {
      res.GiveBack(d.xandorUser, res.Connection(d.xandorUser));
    } catch (const Error&) {
      ctx.log.Error(kDataMover, Wording(ctx, "Could not open destination database on Xandor") + Shown(connect) + d.xandorUser,
                    d.id);
      continue;
    }
    auto tables = ctx.repo.OpenRecordset(TablesSql(ctx, d.id), dao::RecordsetType::Dynaset);
    if (tables->EOF_()) {
      ctx.log.Error(kDataMover, "No Tables to Move in database: " + d.name, d.id);
      continue;
    }
    for (; !tables->EOF_(); tables->MoveNext()) {
      CopyTask task{d, {}, {}, {}};
      task.t.id = static_cast<int32_t>(tables->Field("idTable").AsInt());
      task.t.name = Text(tables->Field("TableName"));
      task.t.xandorName = Text(tables->Field("XandorTableName"));
      task.columns = ReadColumns(ctx, task.t.id);
      task.keyColumns = ReadKeyColumns(ctx, task.t.id);
      if (task.columns.empty()) {
        ctx.log.Error(kDataMover, "No Columns to move in Table", d.id, task.t.id);
        tables->Edit();
        tables->SetField("NumberOfRowsMovedToXandor", 0);
        tables->Update();
        continue;
      }
      out.push_back(std::move(task));
    }
    tables->Close();
  }
  return out;
}

// A table moved whole: what the server kept, and the rows Access holds as
// they were read (in place of the header's count the scan found).
void RecordMoved(MoverContext& ctx, int32_t idTable, int64_t rows, int64_t read) {
  auto rs = ctx.repo.OpenRecordset("SELECT * FROM [tblTable] WHERE [idSession] = " + std::to_string(ctx.SessionID) +
                                       " AND [idTable] = " + std::to_string(idTable),
                                   dao::RecordsetType::Dynaset);
  if (rs->EOF_()) return;
  rs->Edit();
  rs->SetField("NumberOfRowsMovedToXandor", rows);
  rs->SetField("NumberOfRows", read);
  rs->Update();
  rs->Close();
}

void MDataByCopy(MoverContext& ctx, const std::string& connect, const xo::PgLogon& logon, int32_t& done,
                 int32_t total, MovementListener* listener) {
  static constexpr const char* kLocation = "MoveData.MData";
  CopyResources res(ctx, logon);
  std::vector<CopyTask> tasks = CopyTasks(ctx, connect, res);
  const size_t jobs = static_cast<size_t>(MoveJobs());
  CopyShared shared;
  std::vector<std::unique_ptr<CopyJob>> running;
  std::vector<std::unique_ptr<xo::PgCopyConnection>> connections;  // running[i]'s
  std::vector<std::unique_ptr<access::AccessDatabase>> sources;
  std::exception_ptr failure;
  bool cancelled = false;
  size_t next = 0;

  auto progress = [&](const CopyJob& job, bool finished, bool committed) {
    TableProgress p;
    p.table = job.task.t.name;
    p.refused = job.refused.load();
    p.rows = job.sent.load() - p.refused;
    // Once every row is read, their number is what Access holds.
    p.expected = finished && committed ? job.read.load() : job.expected;
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - job.started).count();
    p.finished = finished;
    p.committed = committed;
    RTableProgress(p);
  };
  // The sends under way stop at once: each connection's statement is
  // cancelled on the server and its COPY stops between the socket's turns.
  auto stopSends = [&] {
    shared.stop = true;
    for (auto& j : running)
      if (!j->finished.load()) j->conn->Cancel();
  };
  auto stopAll = [&] {
    stopSends();
    for (auto& j : running)
      if (j->thread.joinable()) j->thread.join();
  };

  try {
    while (true) {
      while (!shared.stop.load() && next < tasks.size() && running.size() < jobs) {
        auto job = std::make_unique<CopyJob>();
        job->task = std::move(tasks[next++]);
        const CopyTask& t = job->task;
        auto source = res.Source(t.d);
        auto conn = res.Connection(t.d.xandorUser);
        MovedTable seen{t.d.id, t.t.id, t.t.name, t.t.xandorName, {}, {}, {}};
        {
          auto probe = source->OpenRows(t.t.name);
          for (const auto& c : t.columns) {
            if (HowToCopy(c) == Copy::Skip) continue;
            if (c.required && ctx.target == ServerTarget::PostgreSQL) job->required.Watch(c, job->fields.size());
            job->fields.push_back(probe->FieldIndex(c.name));
            job->types.push_back(c.type);
            job->serverColumns.push_back(c.xandorName);
            job->moved.push_back(&c);
            job->accessColumns.push_back(c.name);
            seen.columns.push_back(c.name);
            seen.serverColumns.push_back(c.xandorName);
            seen.types.push_back(c.type);
          }
        }
        job->digits.emplace(ctx, job->moved);
        for (const auto& k : t.keyColumns) {
          auto it = std::find_if(job->accessColumns.begin(), job->accessColumns.end(),
                                 [&](const std::string& c) { return strcasecmp(c.c_str(), k.c_str()) == 0; });
          if (it == job->accessColumns.end()) break;
          job->keyAt.push_back(static_cast<size_t>(it - job->accessColumns.begin()));
        }
        if (job->keyAt.size() != t.keyColumns.size()) job->keyAt.clear();
        job->ctx = &ctx;
        job->expected = source->GetTableDef(t.t.name).RecordCount;
        job->observer = NewObserver(seen);
        job->source = source.get();
        job->conn = conn.get();
        job->started = std::chrono::steady_clock::now();
        const std::string table = TableIdentifier(ctx, t.t.xandorName);
        progress(*job, false, false);
        CopyJob& j = *job;
        running.push_back(std::move(job));
        sources.push_back(std::move(source));
        connections.push_back(std::move(conn));
        j.thread = std::thread([&j, &shared, table] { RunJob(j, shared, table); });
      }
      if (running.empty()) break;

      std::vector<CopyShared::Refusal> refusals;
      int64_t sentRows = 0;
      {
        std::unique_lock lock(shared.m);
        // A table that ended before the wait began is seen at once; the
        // listener's statements end on threads of their own, so it is
        // given its turn more often.
        shared.changed.wait_for(lock, std::chrono::milliseconds(listener ? 5 : 50), [&] {
          return !shared.refusals.empty() || shared.sentRows > 0 ||
                 std::any_of(running.begin(), running.end(), [](const auto& j) { return j->finished.load(); });
        });
        refusals.swap(shared.refusals);
        sentRows = std::exchange(shared.sentRows, 0);
      }
      for (const auto& r : refusals) ctx.log.Error(kDataMover, r.text, r.idDatabase, r.idTable);
      if (sentRows > 0) {
        done = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, done + sentRows));
        RStatus(total, done);
        for (const auto& j : running)
          if (!j->finished) progress(*j, false, false);
      }
      for (size_t i = 0; i < running.size();) {
        CopyJob& j = *running[i];
        if (!j.finished.load()) {
          ++i;
          continue;
        }
        j.thread.join();
        // Refusals it reported before it ended are logged before its count.
        {
          std::lock_guard lock(shared.m);
          for (const auto& r : shared.refusals) ctx.log.Error(kDataMover, r.text, r.idDatabase, r.idTable);
          shared.refusals.clear();
        }
        const bool committed = !j.error && !j.cancelled;
        if (committed) {
          RecordMoved(ctx, j.task.t.id, j.kept, j.read.load());
          if (listener) listener->TableIn(j.task.t.id);
          j.digits->Log(ctx, j.task.d.id, j.task.t, j.moved);
          j.required.Note(ctx, j.task.d.id, j.task.t.id);
        }
        if (j.observer) j.observer->Done(committed, committed ? j.kept : 0);
        progress(j, true, committed);
        if (j.error && !failure) {
          failure = j.error;
          shared.stop = true;
          try {
            std::rethrow_exception(j.error);
          } catch (const Error& e) {
            if (MessageOf(e.number()) != 818)
              ctx.log.Error(kDataMover, Wording(ctx, "Error sending data to xandor. ") + std::string(e.what()),
                            j.task.d.id, j.task.t.id);
          } catch (...) {
          }
        }
        // A connection whose table failed may be broken; it is not used again.
        if (j.cancelled) ctx.cancelledBackends.push_back(connections[i]->BackendPid());
        if (!j.error && !j.cancelled) res.GiveBack(j.task.d.xandorUser, std::move(connections[i]));
        res.GiveBack(j.task.d.id, std::move(sources[i]));
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
      }
      if (listener && !shared.stop.load()) listener->Round();
      // Asked on every round, after a stop too: a client may wait to see its
      // cancel taken.
      if (RCancelServer() && !cancelled) {
        stopSends();
        cancelled = true;
      }
    }
  } catch (...) {
    stopAll();
    for (auto& j : running)
      if (j->observer) j->observer->Done(false, 0);
    throw;
  }
  if (failure) std::rethrow_exception(failure);
  if (cancelled) RaiseAppError(818, kLocation);
}

}  // namespace

// Zero or a negative number becomes 1, so a batch holds at least one row.
void SetMoveBatchRows(int rows) { g_batchRows.store(std::max(1, rows)); }

void SetMoveByCopy(bool on) { g_byCopy.store(on); }
// The reading threads load this for each row, so a change also reaches tables already under way.
void SetCopyBatchRows(int rows) { g_copyBatchRows.store(static_cast<size_t>(std::max(1, rows))); }
void SetMoveJobs(int jobs) { g_jobs.store(std::clamp(jobs, 1, 4)); }
int MoveJobs() { return g_jobs.load(); }

// An empty factory switches observing off. Tables already started keep the observer they have.
void SetRowObserver(RowObserverFactory factory) {
  std::lock_guard lock(g_observerMutex);
  ObserverFactory() = std::move(factory);
}

bool MovesByCopy(const MoverContext& ctx, const std::string& connect) {
  return ctx.target == ServerTarget::PostgreSQL && g_byCopy.load() && xo::PgLogonFromOdbc(connect).has_value();
}

void MData(MoverContext& ctx, const std::string& connect, int32_t& done, int32_t total,
           MovementListener* listener) {
  TraceScope trace("MoveData.MData");
  if (MovesByCopy(ctx, connect)) {
    MDataByCopy(ctx, connect, *xo::PgLogonFromOdbc(connect), done, total, listener);
    return;
  }
  try {
    WalkTables(ctx, connect, true,
               [&](const DatabaseRow& d, access::AccessDatabase& source, dao::Recordset& tableRow,
                   const TableRow& t, const std::vector<ColumnRow>& columns) {
                 MoveTable(ctx, d, source, tableRow, t, columns, done, total);
               });
  } catch (...) {
    XO4O().dynaset.reset();
    throw;
  }
  XO4O().dynaset.reset();
}

// Visits the same tables as the movement but without a logon, so the connect string can be empty.
// The result is capped at the largest 32-bit value.
int32_t CountMoveData(MoverContext& ctx) {
  TraceScope trace("MoveData.CountMoveData");
  int64_t n = 0;
  WalkTables(ctx, {}, false,
             [&](const DatabaseRow&, access::AccessDatabase& source, dao::Recordset&, const TableRow& t,
                 const std::vector<ColumnRow>&) {
               const auto& def = source.GetTableDef(t.name);
               // A negative RecordCount gives no usable number, so the rows are then counted by
               // reading them.
               if (def.RecordCount >= 0) {
                 n += def.RecordCount;
               } else {
                 auto rows = source.OpenRows(t.name);
                 while (rows->Next()) ++n;
               }
             });
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

}  // namespace dbshift::mover
