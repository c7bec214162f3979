#include <strings.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "ddlgen/XandorRenderer.h"
#include "mover/Mover.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"
#include "platform/secret/Secret.h"
#include "scanner/PgNames.h"

namespace dbshift::mover {
namespace {

namespace access = dao::access;

constexpr const char* kDataMover = "DATA MOVER";
std::atomic<int> g_batchRows{500};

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
  std::string name;
  std::string xandorName;
  int32_t type = 0;
  std::string xandorType;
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
  std::vector<ColumnRow> out;
  for (; !rs->EOF_(); rs->MoveNext()) {
    ColumnRow c;
    c.name = Text(rs->Field("ColumnName"));
    c.xandorName = Text(rs->Field("XandorColumnName"));
    c.type = static_cast<int32_t>(rs->Field("ColumnType").AsInt());
    c.xandorType = Text(rs->Field("XandorDataType"));
    out.push_back(std::move(c));
  }
  rs->Close();
  return out;
}

std::unique_ptr<access::AccessDatabase> OpenSource(MoverContext& ctx, const DatabaseRow& d) {
  std::string password;
  if (!d.protectedPassword.empty()) password = secret::Unprotect(d.protectedPassword);
  auto db = ctx.workspace.OpenDatabase(d.name, /*exclusive=*/false, /*readOnly=*/true, d.user, password);
  std::fill(password.begin(), password.end(), '\0');
  return db;
}

enum class Copy { Direct, Chunked, Skip };

Copy HowToCopy(const ColumnRow& c) {
  switch (c.type) {
    case access::dbBoolean: case access::dbByte: case access::dbInteger: case access::dbLong:
    case access::dbCurrency: case access::dbSingle: case access::dbDouble: case access::dbDate:
    case access::dbText:
    // The newer formats' types carry data too: exact numbers, the GUID's
    // text and short binary values are copied as they are.
    case access::dbBigInt: case access::dbDecimal: case access::dbGUID: case access::dbBinary:
      return Copy::Direct;
    case access::dbMemo:
      return strcasecmp(c.xandorType.c_str(), "LONG") == 0 ? Copy::Chunked : Copy::Direct;
    case access::dbLongBinary:
      return Copy::Chunked;
    default:
      return Copy::Skip;
  }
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
      continue;
    }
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

  int64_t refused = 0;
  x.dynaset->SetBatch(g_batchRows.load(), [&](int64_t, const std::string& text) {
    ++refused;
    ctx.log.Error(kDataMover, Wording(ctx, "Error sending data to xandor. ") + text, d.id, t.id);
  });
  x.session->BeginTrans();
  try {
    int64_t sent = 0;
    std::vector<uint8_t> piece(access::kLongPieceSize);
    while (rows->Next()) {
      RStatus(total, done);
      if (RCancelServer()) RaiseAppError(818, kLocation);
      x.dynaset->AddNew();
      // Plain values first, then the long ones in pieces.
      for (size_t i = 0; i < columns.size(); ++i) {
        if (how[i] == Copy::Direct) {
          targetField[i]->Value(rows->Get(sourceField[i]));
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
        ctx.log.Error(kDataMover, Wording(ctx, "Error sending data to xandor. ") + x.database->LastServerErrText(), d.id,
                      t.id);
      }
      ++done;
    }
    x.dynaset->Flush();
    x.session->CommitTrans();
    tableRow.Edit();
    tableRow.SetField("NumberOfRowsMovedToXandor", static_cast<int64_t>(sent - refused));
    tableRow.Update();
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
    throw;
  } catch (...) {
    x.dynaset.reset();
    try {
      x.session->Rollback();
    } catch (...) {
    }
    throw;
  }
  x.dynaset.reset();
}

}  // namespace

void SetMoveBatchRows(int rows) { g_batchRows.store(std::max(1, rows)); }

void MData(MoverContext& ctx, const std::string& connect, int32_t& done, int32_t total) {
  TraceScope trace("MoveData.MData");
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

int32_t CountMoveData(MoverContext& ctx) {
  TraceScope trace("MoveData.CountMoveData");
  int64_t n = 0;
  WalkTables(ctx, {}, false,
             [&](const DatabaseRow&, access::AccessDatabase& source, dao::Recordset&, const TableRow& t,
                 const std::vector<ColumnRow>&) {
               const auto& def = source.GetTableDef(t.name);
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
