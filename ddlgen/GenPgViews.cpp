// PostgreSQL sessions: each file's saved select and union queries become
// views in the schema of the file's user, after everything else, each after
// the queries it reads; parameter and action queries become functions. What cannot be translated exactly is left out and
// written to the ledger with the reason and its Access SQL.
#include <cctype>
#include <map>
#include <set>

#include "ddlgen/GenRun.h"
#include "ddlgen/PgViews.h"
#include "ddlgen/PostgresRenderer.h"
#include "diagnostics/DebuggingHelp.h"
#include "repository/AccessQueries.h"
#include "scanner/PgNames.h"
#include "scanner/XandorNames.h"

namespace dbshift::ddlgen::detail {

namespace {

constexpr int32_t kNone = -1;

}  // namespace

std::vector<repository::QueryLedgerEntry> GenRun::GenPgViews() {
  constexpr const char* kLocation = "...Private->DDLGen.GenPgViews";
  TraceScope trace(kLocation);
  const auto& pg = static_cast<const PostgresRenderer&>(renderer_);
  std::vector<repository::QueryLedgerEntry> ledger;

  // Access table names, and the relation names each schema holds already.
  std::map<int32_t, std::string> accessNames;  // idTable -> Access name
  for (auto rs = Rows("SELECT idTable, TableName FROM tblTable WHERE idSession = " + std::to_string(session_));
       !rs->EOF_(); rs->MoveNext())
    accessNames[static_cast<int32_t>(rs->Field(0).AsInt())] = rs->Field(1).AsText();
  // idDatabase -> names in its schema, as the server folds them.
  std::map<int32_t, scanner::clsTableInfo> taken = SchemaNames();

  // Primary key columns by table, as a view's DISTINCTROW needs them.
  std::map<int32_t, std::vector<int32_t>> keyColumns;  // idTable -> idColumn
  {
    std::map<int32_t, int32_t> primary;  // idIndex -> idTable
    for (auto rs = Rows("SELECT idIndex, idTable FROM tblIndex WHERE idSession = " + std::to_string(session_) +
                        " AND IsPrimary = True");
         !rs->EOF_(); rs->MoveNext())
      primary[static_cast<int32_t>(rs->Field(0).AsInt())] = static_cast<int32_t>(rs->Field(1).AsInt());
    for (auto rs = Rows("SELECT idIndex, idColumn FROM tblIndexColumn WHERE idSession = " + std::to_string(session_));
         !rs->EOF_(); rs->MoveNext()) {
      auto it = primary.find(static_cast<int32_t>(rs->Field(0).AsInt()));
      if (it != primary.end()) keyColumns[it->second].push_back(static_cast<int32_t>(rs->Field(1).AsInt()));
    }
  }

  for (const auto& [idDatabase, owner] : owners_) {
    const auto queries = repository::ReadAccessQueries(repo_, session_, idDatabase);
    if (queries.empty()) continue;
    // Tables made on the server, by Access name.
    std::map<std::string, PgViewSource> sources;
    for (const TableRow& t : tables_.Tables) {
      if (t.idDatabase != idDatabase || !t.CnvTableStruct) continue;
      PgViewSource s;
      s.sql = scanner::sPgIdentifier(t.XandorTableName);
      for (const ColumnRow& c : t.Columns) {
        s.columns.emplace_back(c.ColumnName, PgColumn{scanner::sPgIdentifier(c.XandorColumnName), c.ColumnType});
        if (c.AutoIncr) s.counters.push_back(c.ColumnName);
      }
      if (auto k = keyColumns.find(t.idTable); k != keyColumns.end()) {
        for (int32_t idColumn : k->second) {
          for (const ColumnRow& c : t.Columns)
            if (c.idColumn == idColumn) s.key.push_back(c.ColumnName);
        }
        // A key column the table does not carry leaves the key unknown.
        if (s.key.size() != k->second.size()) s.key.clear();
      }
      sources[Lower(accessNames[t.idTable])] = std::move(s);
    }
    std::map<std::string, size_t> byName;  // lower-case query name -> position
    for (size_t i = 0; i < queries.size(); ++i) byName[Lower(queries[i].Name)] = i;

    // Each query once its sources are decided: views of views come after
    // the views they read.
    std::vector<bool> decided(queries.size(), false);
    std::map<std::string, std::string> leftOut;  // lower-case query name -> Access name
    std::map<std::string, std::string> viewNames;
    size_t pending = queries.size();
    while (pending) {
      bool progress = false;
      for (size_t i = 0; i < queries.size(); ++i) {
        if (decided[i]) continue;
        const auto& q = queries[i];
        std::string blockedBy, missing;
        for (const auto& n : QuerySourceNames(q)) {
          auto it = byName.find(Lower(n));
          if (it == byName.end() || it->second == i) continue;
          if (!decided[it->second]) blockedBy = n;
          if (leftOut.count(Lower(n)) && missing.empty()) missing = queries[it->second].Name;
        }
        if (!blockedBy.empty()) continue;
        Visit(kLocation);
        ++counter_;
        repository::QueryLedgerEntry e{idDatabase, q.Name, q.Type, "", "", AccessSqlText(q)};
        // A query that is no view of its own says so before naming a source.
        const bool candidate = q.Type == static_cast<int32_t>(dao::access::QueryType::Select) ||
                               q.Type == static_cast<int32_t>(dao::access::QueryType::Union) ||
                               q.Type == static_cast<int32_t>(dao::access::QueryType::Crosstab) ||
                               q.Type == static_cast<int32_t>(dao::access::QueryType::Append) ||
                               q.Type == static_cast<int32_t>(dao::access::QueryType::Update) ||
                               q.Type == static_cast<int32_t>(dao::access::QueryType::Delete);
        auto lookup = [&](std::string_view name) -> std::optional<PgViewSource> {
          auto it = sources.find(Lower(name));
          if (it == sources.end()) return std::nullopt;
          return it->second;
        };
        if (!missing.empty() && candidate) {
          e.Reason = "it uses the query \"" + missing + "\", which is left out";
        } else if (IsActionQuery(q)) {
          // The application calls it as it ran the query: with its
          // parameters, changing the same rows, given their number.
          // Rows changed through a view change as the server's rules for
          // views allow, not as Access's for queries: tables only.
          std::string through;
          const bool appends = q.Type == static_cast<int32_t>(dao::access::QueryType::Append);
          if (appends && byName.count(Lower(q.Target))) through = q.Target;
          if (!appends && q.Type != static_cast<int32_t>(dao::access::QueryType::MakeTable)) {
            for (const auto& t : q.Tables)
              if (through.empty() && byName.count(Lower(t.Name))) through = t.Name;
          }
          const PgActionTranslation a =
              through.empty() ? TranslateToPgAction(q, lookup, textCaseInsensitive_)
                              : PgActionTranslation{"", "", "it changes rows through the query \"" + through +
                                                            "\", which is not carried: change its tables by hand", {}, {}};
          if (a.body.empty() && a.makes.empty()) {
            e.Reason = a.refusal;
          } else {
            const std::string name =
                scanner::sGetUniqueXandorName(q.Name, taken[idDatabase], kLocation, ServerTarget::PostgreSQL);
            std::string args;
            for (const auto& p : a.parameters) args += (args.empty() ? "" : ", ") + p;
            e.View = name + "(" + args + ")";
            e.Reason = a.note;
            PutCommand("DROP FUNCTION IF EXISTS " + scanner::sPgIdentifier(name) + "(" + args + ") CASCADE", "Drop",
                       "View", owner, idDatabase, kNone, name);
            std::string table;
            if (!a.makes.empty()) {
              // The table it fills, beside the tables of the schema.
              table = scanner::sGetUniqueXandorName(q.Target, taken[idDatabase], kLocation, ServerTarget::PostgreSQL);
              e.Reason += (e.Reason.empty() ? "" : "; ") + std::string("it fills the table ") + table;
              PutCommand("DROP TABLE IF EXISTS " + scanner::sPgIdentifier(table) + " CASCADE", "Drop", "View", owner,
                         idDatabase, kNone, table);
              PutCommand(PgMakeTable(scanner::sPgIdentifier(table), a), "Create", "View", owner, idDatabase, kNone,
                         table);
            }
            PutCommand(PgActionFunction(scanner::sPgIdentifier(name), a, scanner::sPgIdentifier(table)), "Create",
                       "View", owner, idDatabase, kNone, name);
          }
        } else {
          const PgViewTranslation t = TranslateToPgView(q, lookup, textCaseInsensitive_);
          std::string returns;  // a function's result columns
          for (const auto& [access, col] : t.columns) {
            const std::string type = PgResultType(col.type);
            if (type.empty()) returns.clear();
            if (type.empty()) break;
            returns += (returns.empty() ? "" : ", ") + col.sql + " " + type;
          }
          if (t.select.empty()) {
            e.Reason = t.refusal;
          } else if (!t.parameters.empty() && returns.empty()) {
            e.Reason = "a column of the parameter query has no type a function could return";
          } else if (!t.parameters.empty()) {
            // The query's rows for the arguments given, as Access asks for them.
            const std::string name =
                scanner::sGetUniqueXandorName(q.Name, taken[idDatabase], kLocation, ServerTarget::PostgreSQL);
            std::string args;
            for (const auto& p : t.parameters) args += (args.empty() ? "" : ", ") + p;
            e.View = name + "(" + args + ")";
            e.Reason = t.note;
            PutCommand("DROP FUNCTION IF EXISTS " + scanner::sPgIdentifier(name) + "(" + args + ") CASCADE", "Drop",
                       "View", owner, idDatabase, kNone, name);
            // A body of the standard form is bound at its making, as a view
            // is: it reads the schema's tables whatever the caller's path.
            PutCommand("CREATE FUNCTION " + scanner::sPgIdentifier(name) + "(" + args + ") RETURNS TABLE (" +
                           returns + ") LANGUAGE sql STABLE BEGIN ATOMIC " + t.select + "; END",
                       "Create", "View", owner, idDatabase, kNone, name);
          } else {
            e.View = scanner::sGetUniqueXandorName(q.Name, taken[idDatabase], kLocation, ServerTarget::PostgreSQL);
            e.Reason = t.note;
            PutCommand(pg.DropView(e.View), "Drop", "View", owner, idDatabase, kNone, e.View);
            PutCommand(pg.CreateView(e.View, t.select), "Create", "View", owner, idDatabase, kNone, e.View);
            // A view's columns: its output names, each of the query's own type
            // where it is a plain column, else none the converter can type.
            PgViewSource s;
            s.sql = scanner::sPgIdentifier(e.View);
            for (const auto& c : t.columns) s.columns.push_back(c);
            sources[Lower(q.Name)] = std::move(s);
          }
        }
        if (e.View.empty()) leftOut[Lower(q.Name)] = q.Name;
        ledger.push_back(std::move(e));
        decided[i] = true;
        --pending;
        progress = true;
      }
      if (!progress) {
        // Queries that read each other in a circle.
        for (size_t i = 0; i < queries.size(); ++i) {
          if (decided[i]) continue;
          ledger.push_back({idDatabase, queries[i].Name, queries[i].Type, "",
                            "it reads itself through other queries", AccessSqlText(queries[i])});
          decided[i] = true;
          --pending;
        }
      }
    }
  }
  return ledger;
}

}  // namespace dbshift::ddlgen::detail
