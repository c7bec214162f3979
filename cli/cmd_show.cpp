// dbshift session show SESSION [--table NAME] [--format text|json|tsv]:
// what the repository holds about a session, read once into plain rows and
// written in one of three forms.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Engine.h"
#include "cli/Output.h"
#include "ddlgen/PostgresRenderer.h"
#include "diagnostics/ServerTarget.h"
#include "cli/Render.h"
#include "cli/Usage.h"
#include "engine/DS.h"
#include "engine/Session.h"
#include "platform/nls/Nls.h"
#include "platform/secret/Mask.h"
#include "repository/AccessQueries.h"
#include "repository/MigrationSummary.h"
#include "repository/Verification.h"

namespace dbshift::cli {

namespace {

using OptText = std::optional<std::string>;
using OptNum = std::optional<long long>;

struct DatabaseRow {
  long long id;
  std::string path;
  bool application, attached, convert;
  OptText user;
  OptNum dataSpace, indexSpace;
};
struct TablespaceRow {
  long long id;
  std::string name;
  OptText file;
  OptNum initial, size, next;
};
struct TableRow {
  long long id, database;
  std::string name, server;
  OptNum rows;
  OptText tablespace, rule, ruleText;
  // What the last verification found: "verified" or "differs", when, and the first difference.
  OptText verification, verifiedAt, difference;
};
struct ColumnRow {
  long long id, table, position;
  std::string name, server, accessType;
  OptText type;
  OptNum length, precision, scale;
  bool notNull, counter;
  OptText defaultValue, rule;
};
struct IndexRow {
  long long id, table;
  std::string name, server;
  bool primary, unique, foreign, required, ignoreNulls;
  OptText tablespace;
  std::vector<std::string> columns;
};
struct RelationRow {
  long long id, parent, child;
  std::string name, server;
  bool enforced, updateCascade, deleteCascade;
  std::vector<std::string> parentColumns, childColumns;
  // What the server did with its foreign key, and its words for a refusal.
  std::string onServer, serverWords;
};
struct AttachmentRow {
  long long source, client, table;
  std::string name;
};
struct ErrorRow {
  long long seq;
  std::string subsystem, message;
  OptText rule;
};

// A saved query and what generation made of it.
struct QueryRow {
  long long database;
  std::string name, type;
  std::string state;  // "view", "function", "left out" or "not generated"
  OptText view, reason, accessSql;
};

struct Model {
  long long id;
  std::string name;
  ServerTarget target;
  bool scanned, generated, assigned;
  std::vector<DatabaseRow> databases;
  std::vector<TablespaceRow> tablespaces;
  std::vector<TableRow> tables;
  // Every table's Access and server name, also those --table leaves out:
  // a relationship names the table at its other end.
  std::map<long long, std::pair<std::string, std::string>> tableNames;
  std::vector<ColumnRow> columns;
  std::vector<IndexRow> indexes;
  std::vector<RelationRow> relations;
  std::vector<AttachmentRow> attachments;
  std::vector<ErrorRow> errors;
  std::optional<repository::BuildState> lastBuild;
  std::vector<QueryRow> queries;
};

OptText T(const dao::Value& v) {
  if (v.IsNull()) return std::nullopt;
  return v.AsText();
}
// Defaults and rules hold a blank where the Access object has none.
OptText Rule(const dao::Value& v) {
  if (v.IsNull() || v.AsText().find_first_not_of(' ') == std::string::npos) return std::nullopt;
  return v.AsText();
}
std::string S(const dao::Value& v) { return v.IsNull() ? std::string() : v.AsText(); }
OptNum N(const dao::Value& v) {
  if (v.IsNull()) return std::nullopt;
  return v.AsInt();
}
long long I(const dao::Value& v) { return v.IsNull() ? 0 : v.AsInt(); }
bool B(const dao::Value& v) { return !v.IsNull() && v.AsBool(); }

template <typename F>
void Each(dao::Database& db, const std::string& sql, F&& f) {
  for (auto rs = db.OpenRecordset(sql, dao::RecordsetType::Snapshot); !rs->EOF_(); rs->MoveNext()) f(*rs);
}

Model Load(dao::Database& db, Session& s, const std::string& name) {
  Model m{s.SessionID(), name, s.Target(), s.IsScanned(), s.IsDDLGenned(), s.IsDBAssigned(), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  m.lastBuild = s.LastBuild();
  auto Space = [&](const dao::Value& v) { return m.target == ServerTarget::Xandor ? T(v) : OptText(); };
  const std::string where = " WHERE idSession = " + std::to_string(s.SessionID());
  Each(db, "SELECT * FROM tblDatabase" + where + " ORDER BY idDatabase", [&](dao::Recordset& r) {
    m.databases.push_back({I(r.Field("idDatabase")), S(r.Field("DatabaseName")), B(r.Field("IsApplicationDatabase")),
                           B(r.Field("IsDatabaseAttached")), B(r.Field("ConvertDatabase")), T(r.Field("XandorUser")),
                           N(r.Field("DefaultTableSpace")), N(r.Field("DefaultIndexSpace"))});
  });
  // A PostgreSQL build makes no tablespaces (they are folders on the
  // server's host): its sessions show none.
  if (m.target == ServerTarget::Xandor) {
    Each(db, "SELECT * FROM tblTableSpace" + where + " ORDER BY idTableSpace", [&](dao::Recordset& r) {
      m.tablespaces.push_back({I(r.Field("idTableSpace")), S(r.Field("Name")), T(r.Field("DiskFile")),
                               N(r.Field("Initial")), N(r.Field("Size")), N(r.Field("Next"))});
    });
  }
  Each(db, "SELECT * FROM tblTable" + where + " ORDER BY idDatabase, TableName", [&](dao::Recordset& r) {
    m.tables.push_back({I(r.Field("idTable")), I(r.Field("idDatabase")), S(r.Field("TableName")),
                        S(r.Field("XandorTableName")), N(r.Field("NumberOfRows")), Space(r.Field("TableSpace")),
                        Rule(r.Field("ValidationRule")), Rule(r.Field("ValidationText")), {}, {}, {}});
  });
  const auto verdicts = repository::ReadVerification(db, s.SessionID());
  for (auto& t : m.tables) {
    const auto v = verdicts.find(static_cast<int32_t>(t.id));
    if (v == verdicts.end()) continue;
    t.verification = v->second.equal ? "verified" : "differs";
    t.verifiedAt = v->second.when;
    if (!v->second.equal) t.difference = secret::MaskSecrets(v->second.difference);
  }
  Each(db, "SELECT * FROM tblColumn" + where + " ORDER BY idTable, ColumnOrdinalPosition, idColumn",
       [&](dao::Recordset& r) {
         m.columns.push_back({I(r.Field("idColumn")), I(r.Field("idTable")), I(r.Field("ColumnOrdinalPosition")),
                              S(r.Field("ColumnName")), S(r.Field("XandorColumnName")), S(r.Field("ColumnTypeDesc")),
                              T(r.Field("XandorDataType")), N(r.Field("XandorDeclaredLength")),
                              N(r.Field("XandorDeclaredPrecision")), N(r.Field("XandorDeclaredScale")),
                              B(r.Field("ColumnRequired")), B(r.Field("ColumnAutoIncr")), Rule(r.Field("DefaultValue")),
                              Rule(r.Field("ValidationRule"))});
       });
  std::map<long long, const ColumnRow*> columnById;
  for (const auto& c : m.columns) columnById[c.id] = &c;
  auto columnName = [&](long long id) {
    auto it = columnById.find(id);
    return it == columnById.end() ? std::string("?") : it->second->server;
  };
  Each(db, "SELECT * FROM tblIndex" + where + " ORDER BY idTable, idIndex", [&](dao::Recordset& r) {
    m.indexes.push_back({I(r.Field("idIndex")), I(r.Field("idTable")), S(r.Field("IndexName")),
                         S(r.Field("XandorIndexName")), B(r.Field("IsPrimary")), B(r.Field("IsUnique")),
                         B(r.Field("IsForeign")), B(r.Field("IsRequired")), B(r.Field("IgnoreNulls")),
                         Space(r.Field("IndexSpace")), {}});
  });
  std::map<long long, IndexRow*> indexById;
  for (auto& i : m.indexes) indexById[i.id] = &i;
  Each(db, "SELECT * FROM tblIndexColumn" + where + " ORDER BY idIndex, FieldOrder", [&](dao::Recordset& r) {
    auto it = indexById.find(I(r.Field("idIndex")));
    if (it != indexById.end()) it->second->columns.push_back(columnName(I(r.Field("idColumn"))));
  });
  Each(db, "SELECT * FROM tblRelation" + where + " ORDER BY idRelation", [&](dao::Recordset& r) {
    m.relations.push_back({I(r.Field("idRelation")), I(r.Field("ParentTableID")), I(r.Field("ChildTableID")),
                           S(r.Field("RelationName")), S(r.Field("XandorRelationName")), B(r.Field("IsEnforced")),
                           B(r.Field("IsUpdateCascade")), B(r.Field("IsDeleteCascade")), {}, {}, {}, {}});
  });
  std::map<long long, RelationRow*> relationById;
  for (auto& rel : m.relations) relationById[rel.id] = &rel;
  for (const auto& outcome : ReadMigrationSummary(db, static_cast<int32_t>(m.id), false).relations) {
    auto it = relationById.find(outcome.idRelation);
    if (it == relationById.end()) continue;
    it->second->onServer = RelationOutcomeWords(outcome.outcome);
    it->second->serverWords = outcome.serverWords;
  }
  Each(db, "SELECT * FROM tblRelationColumn" + where + " ORDER BY idRelation, idRelationColumn",
       [&](dao::Recordset& r) {
         auto it = relationById.find(I(r.Field("idRelation")));
         if (it == relationById.end()) return;
         it->second->parentColumns.push_back(columnName(I(r.Field("idParentColumn"))));
         it->second->childColumns.push_back(columnName(I(r.Field("idChildColumn"))));
       });
  Each(db, "SELECT * FROM tblTableAttachment" + where + " ORDER BY idClientDB, AttachmentName",
       [&](dao::Recordset& r) {
         m.attachments.push_back({I(r.Field("idSourceDB")), I(r.Field("idClientDB")), I(r.Field("idSourceTable")),
                                  S(r.Field("AttachmentName"))});
       });
  Each(db, "SELECT * FROM tblErrorLog" + where + " ORDER BY Seq", [&](dao::Recordset& r) {
    // The log keeps the wizard's CR LF line breaks; here a break is LF.
    m.errors.push_back({I(r.Field("Seq")), S(r.Field("SubSystem")),
                        ReplaceAll(secret::MaskSecrets(S(r.Field("ErrorMessage"))), "\r\n", "\n"),
                        Rule(r.Field("ValidationRule"))});
  });
  for (const auto& t : m.tables) m.tableNames[t.id] = {t.name, t.server};
  const auto ledger = repository::ReadQueryLedger(db, s.SessionID());
  for (const auto& d : m.databases) {
    for (const auto& q : repository::ReadAccessQueries(db, static_cast<int32_t>(s.SessionID()),
                                                       static_cast<int32_t>(d.id))) {
      QueryRow row{d.id, q.Name, dao::access::QueryTypeName(q.Type), "not generated", {}, {}, {}};
      for (const auto& e : ledger) {
        if (e.idDatabase != d.id || e.Query != q.Name) continue;
        // A function's ledger name carries its argument types.
        row.state = e.View.empty() ? "left out" : e.View.find('(') != std::string::npos ? "function" : "view";
        if (!e.View.empty()) row.view = e.View;
        if (!e.Reason.empty()) row.reason = e.Reason;
        row.accessSql = e.AccessSql;
      }
      m.queries.push_back(std::move(row));
    }
  }
  return m;
}

// ---- lookups ------------------------------------------------------------------

template <typename Row>
const Row* ById(const std::vector<Row>& rows, long long id) {
  for (const auto& r : rows)
    if (r.id == id) return &r;
  return nullptr;
}

std::string DatabasePath(const Model& m, long long id) {
  const DatabaseRow* d = ById(m.databases, id);
  return d ? d->path : std::string();
}
std::string TableName(const Model& m, long long id) {
  const auto it = m.tableNames.find(id);
  return it == m.tableNames.end() ? std::string() : it->second.first;
}
std::string ServerTableName(const Model& m, long long id) {
  const auto it = m.tableNames.find(id);
  return it == m.tableNames.end() ? std::string() : it->second.second;
}
OptText SpaceName(const Model& m, const OptNum& id) {
  if (!id) return std::nullopt;
  const TablespaceRow* t = ById(m.tablespaces, *id);
  return t ? OptText(t->name) : std::nullopt;
}

// The type as the session's statements write it.
std::string ServerType(const Model& m, const ColumnRow& c) {
  if (!c.type) return "";
  if (m.target == ServerTarget::PostgreSQL) {
    const std::string written = ddlgen::PostgresRenderer::TypeOf({c.name, *c.type, c.length, c.precision, c.scale});
    if (!written.empty()) return written;
  }
  return TypeWithSize(*c.type, c.length, c.precision, c.scale);
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

std::string Cascades(const RelationRow& r) {
  std::vector<std::string> parts;
  parts.push_back(r.enforced ? "enforced" : "not enforced");
  if (r.updateCascade) parts.push_back("on update cascade");
  if (r.deleteCascade) parts.push_back("on delete cascade");
  return Joined(parts);
}

std::string IndexKind(const IndexRow& i) {
  std::vector<std::string> parts;
  if (i.primary) parts.push_back("primary key");
  else if (i.unique) parts.push_back("unique");
  if (i.foreign) parts.push_back("foreign key");
  if (i.required) parts.push_back("required");
  if (i.ignoreNulls) parts.push_back("ignore nulls");
  return Joined(parts);
}

// Keeps only `table` (Access or server name, any letter case) and what hangs on it.
void KeepTable(Model& m, const std::string& table, const std::string& session) {
  auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  std::vector<long long> ids;
  for (const auto& t : m.tables)
    if (same(t.name, table) || same(t.server, table)) ids.push_back(t.id);
  if (ids.empty())
    throw Failure(SessionContext(session),
                  {static_cast<int32_t>(0x80040000u + 828u), "There is no table '" + table + "' in the session.", ""});
  auto kept = [&](long long id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  std::erase_if(m.tables, [&](const TableRow& t) { return !kept(t.id); });
  std::erase_if(m.columns, [&](const ColumnRow& c) { return !kept(c.table); });
  std::erase_if(m.indexes, [&](const IndexRow& i) { return !kept(i.table); });
  std::erase_if(m.relations, [&](const RelationRow& r) { return !kept(r.parent) && !kept(r.child); });
  m.queries.clear();
  std::erase_if(m.attachments, [&](const AttachmentRow& a) { return !kept(a.table); });
}

// ---- text ---------------------------------------------------------------------

void PrintText(const Model& m, bool oneTable) {
  std::printf("Session %s (id %lld, target %s): %s, %s\n", m.name.c_str(), m.id, std::string(ServerTargetName(m.target)).c_str(),
              m.scanned ? "scanned" : "not scanned", m.generated ? "statements generated" : "statements not generated");
  if (m.lastBuild && m.lastBuild->Finished())
    std::printf("Last build: %s, started %s, finished %s\n", m.lastBuild->kind.c_str(), m.lastBuild->started.c_str(),
                m.lastBuild->finished.c_str());
  else if (m.lastBuild)
    std::printf("Warning: %s\n", repository::UnfinishedBuildText(m.name, m.lastBuild).c_str());
  for (const auto& d : m.databases) {
    std::vector<const TableRow*> tables;
    for (const auto& t : m.tables)
      if (t.database == d.id) tables.push_back(&t);
    if (oneTable && tables.empty()) continue;
    std::printf("\nDatabase %s (%s)\n", d.path.c_str(),
                d.application ? "application database" : "attached database");
    if (!oneTable) {
      std::printf("  Server user: %s\n", d.user.value_or("").c_str());
      for (const auto& [label, id] : {std::pair{"Data tablespace", d.dataSpace}, std::pair{"Index tablespace", d.indexSpace}}) {
        if (!id) continue;
        const TablespaceRow* ts = ById(m.tablespaces, *id);
        if (!ts) continue;
        std::string line = std::string("  ") + label + ": " + ts->name;
        if (ts->file) line += ", file " + *ts->file;
        if (ts->size) line += ", size " + std::to_string(*ts->size);
        std::printf("%s\n", line.c_str());
      }
    }
    for (const TableRow* t : tables) {
      std::string heading = "\n  Table " + t->name;
      // A name the server holds only in another letter case is the same name.
      if (strcasecmp(t->server.c_str(), t->name.c_str()) != 0) heading += " -> " + t->server;
      std::vector<std::string> facts;
      if (t->rows) facts.push_back(std::to_string(*t->rows) + (*t->rows == 1 ? " row" : " rows"));
      // PostgreSQL sessions make no tablespaces.
      if (t->tablespace && m.target == ServerTarget::Xandor)
        facts.push_back("tablespace " + *t->tablespace);
      if (t->verification)
        facts.push_back((*t->verification == "verified" ? "verified " : "DIFFERS at the verification of ") + t->verifiedAt.value_or(""));
      if (!facts.empty()) heading += " (" + Joined(facts) + ")";
      std::printf("%s\n", heading.c_str());
      if (t->difference) std::printf("    Verification found: %s\n", t->difference->c_str());
      TextTable columns({"Column", "Server name", "Access type", "Server type", "Not null", "Default", "Rule"});
      for (const auto& c : m.columns) {
        if (c.table != t->id) continue;
        columns.Add({c.name, c.server, c.accessType + (c.counter ? " (counter)" : ""), ServerType(m, c),
                     c.notNull ? "yes" : "no", c.defaultValue.value_or(""), c.rule.value_or("")});
      }
      std::printf("%s", columns.Render(4).c_str());
      TextTable indexes({"Index", "Server name", "Kind", "Columns"});
      for (const auto& i : m.indexes)
        if (i.table == t->id) indexes.Add({i.name, i.server, IndexKind(i), "(" + Joined(i.columns) + ")"});
      if (!indexes.Empty()) std::printf("  Indexes:\n%s", indexes.Render(4).c_str());
      if (t->rule && !t->rule->empty()) std::printf("    Validation rule: %s\n", t->rule->c_str());

    }
    std::vector<std::string> lines;
    for (const auto& r : m.relations) {
      const TableRow* child = ById(m.tables, r.child);
      const TableRow* parent = ById(m.tables, r.parent);
      if ((child ? child->database : parent ? parent->database : 0) != d.id) continue;
      lines.push_back("    " + r.name + (strcasecmp(r.server.c_str(), r.name.c_str()) != 0 ? " -> " + r.server : "") + ": " +
                      ServerTableName(m, r.parent) + "(" + Joined(r.parentColumns) + ") -> " +
                      ServerTableName(m, r.child) + "(" + Joined(r.childColumns) + "), " + Cascades(r) +
                      // Before generation there is nothing the server did.
                      (!m.generated ? std::string()
                                    : "; on the server: " + r.onServer +
                                          (r.serverWords.empty() ? std::string() : " (" + r.serverWords + ")")));
    }
    if (!lines.empty()) {
      std::printf("\n  Relationships:\n");
      for (const auto& l : lines) std::printf("%s\n", l.c_str());
    }
    if (!oneTable) {
      TextTable queries({"Saved query", "Type", "State", "View or reason"});
      for (const auto& q : m.queries)
        if (q.database == d.id) queries.Add({q.name, q.type, q.state, q.view ? *q.view : q.reason.value_or("")});
      if (!queries.Empty()) std::printf("\n  Saved queries:\n%s", queries.Render(4).c_str());
    }
  }
  if (!m.attachments.empty()) {
    std::printf("\nAttachments:\n");
    for (const auto& a : m.attachments)
      std::printf("  %s in %s -> %s in %s\n", a.name.c_str(), DatabasePath(m, a.client).c_str(),
                  TableName(m, a.table).c_str(), DatabasePath(m, a.source).c_str());
  }
  if (!oneTable && !m.errors.empty()) {
    std::printf("\nError log:\n");
    // The message last: a long one pads no column after it. One line each.
    TextTable errors({"Seq", "Subsystem", "Rule", "Message"});
    for (const auto& e : m.errors) {
      std::string line = ReplaceAll(e.message, "\n", " ");
      while (!line.empty() && line.back() == ' ') line.pop_back();
      errors.Add({std::to_string(e.seq), e.subsystem, e.rule.value_or(""), line});
    }
    std::printf("%s", errors.Render(2).c_str());
  }
}

// ---- records: the fields of each kind, shared by JSON and TSV -------------------

// A field: its key, its JSON text and its TSV text.
struct FieldOut {
  std::string key, json, tsv;
};
FieldOut Str(const std::string& key, const std::string& v) { return {key, Json::Quote(v), v}; }
FieldOut Str(const std::string& key, const OptText& v) { return {key, Json::Text(v), v.value_or("")}; }
FieldOut Num(const std::string& key, const OptNum& v) { return {key, Json::Number(v), v ? std::to_string(*v) : ""}; }
FieldOut Flag(const std::string& key, bool v) { return {key, Json::Bool(v), v ? "true" : "false"}; }
FieldOut List(const std::string& key, const std::vector<std::string>& v) {
  std::string tsv;
  for (size_t i = 0; i < v.size(); ++i) tsv += (i ? "," : "") + v[i];
  return {key, Json::Texts(v), tsv};
}

using Record = std::vector<FieldOut>;

std::map<std::string, std::vector<Record>> Records(const Model& m) {
  std::map<std::string, std::vector<Record>> out;
  out["session"].push_back({Num("id", m.id), Str("name", m.name), Str("target", std::string(ServerTargetName(m.target))),
                            Flag("scanned", m.scanned),
                            Flag("generated", m.generated), Flag("databases_added", m.assigned),
                            Str("last_build", m.lastBuild ? OptText(m.lastBuild->kind) : std::nullopt),
                            Str("last_build_started", m.lastBuild ? OptText(m.lastBuild->started) : std::nullopt),
                            Str("last_build_finished", m.lastBuild && m.lastBuild->Finished()
                                                           ? OptText(m.lastBuild->finished)
                                                           : std::nullopt),
                            Flag("last_build_unfinished", m.lastBuild && !m.lastBuild->Finished())});
  for (const auto& d : m.databases)
    out["databases"].push_back({Str("path", d.path), Flag("application", d.application), Flag("attached", d.attached),
                                Flag("convert", d.convert), Str("server_user", d.user),
                                Str("data_tablespace", SpaceName(m, d.dataSpace)),
                                Str("index_tablespace", SpaceName(m, d.indexSpace))});
  for (const auto& t : m.tablespaces)
    out["tablespaces"].push_back({Str("name", t.name), Str("file", t.file), Num("initial", t.initial),
                                  Num("size", t.size), Num("next", t.next)});
  for (const auto& t : m.tables)
    out["tables"].push_back({Str("database", DatabasePath(m, t.database)), Str("name", t.name),
                             Str("server_name", t.server), Num("rows", t.rows), Str("tablespace", t.tablespace),
                             Str("rule", t.rule), Str("rule_text", t.ruleText), Str("verification", t.verification),
                             Str("verified_at", t.verifiedAt), Str("difference", t.difference)});
  for (const auto& c : m.columns)
    out["columns"].push_back({Str("table", TableName(m, c.table)), Str("name", c.name), Str("server_name", c.server),
                              Num("position", c.position), Str("access_type", c.accessType),
                              Str("server_type", c.type), Str("server_type_full", ServerType(m, c)),
                              Num("length", c.length), Num("precision", c.precision), Num("scale", c.scale),
                              Flag("not_null", c.notNull), Flag("counter", c.counter), Str("default", c.defaultValue),
                              Str("rule", c.rule)});
  for (const auto& i : m.indexes)
    out["indexes"].push_back({Str("table", TableName(m, i.table)), Str("name", i.name), Str("server_name", i.server),
                              Flag("primary", i.primary), Flag("unique", i.unique), Flag("foreign", i.foreign),
                              Flag("required", i.required), Flag("ignore_nulls", i.ignoreNulls),
                              Str("tablespace", i.tablespace), List("columns", i.columns)});
  for (const auto& r : m.relations)
    out["relationships"].push_back({Str("name", r.name), Str("server_name", r.server),
                                    Str("parent", ServerTableName(m, r.parent)), List("parent_columns", r.parentColumns),
                                    Str("child", ServerTableName(m, r.child)), List("child_columns", r.childColumns),
                                    Flag("enforced", r.enforced), Flag("update_cascade", r.updateCascade),
                                    Flag("delete_cascade", r.deleteCascade), Str("on_server", r.onServer),
                                    Str("server_words", r.serverWords)});
  for (const auto& a : m.attachments)
    out["attachments"].push_back({Str("name", a.name), Str("database", DatabasePath(m, a.client)),
                                  Str("source_database", DatabasePath(m, a.source)),
                                  Str("source_table", TableName(m, a.table))});
  for (const auto& q : m.queries)
    out["queries"].push_back({Str("database", DatabasePath(m, q.database)), Str("name", q.name), Str("type", q.type),
                              Str("state", q.state), Str("view", q.view), Str("reason", q.reason),
                              Str("access_sql", q.accessSql)});
  for (const auto& e : m.errors)
    out["errors"].push_back({Num("seq", e.seq), Str("subsystem", e.subsystem), Str("message", e.message),
                             Str("rule", e.rule)});
  return out;
}

// Kinds in the order they are written; the TSV kind is the singular.
const std::pair<const char*, const char*> kKinds[] = {
    {"session", "session"},     {"databases", "database"},         {"tablespaces", "tablespace"},
    {"tables", "table"},        {"columns", "column"},             {"indexes", "index"},
    {"relationships", "relationship"}, {"attachments", "attachment"}, {"queries", "query"},
    {"errors", "error"},
};

void PrintJson(const Model& m) {
  auto records = Records(m);
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, single] : kKinds) {
    std::vector<std::string> items;
    for (const auto& rec : records[key]) {
      std::vector<std::pair<std::string, std::string>> members;
      for (const auto& f : rec) members.emplace_back(f.key, f.json);
      items.push_back(Json::Object(members));
    }
    out += first ? "" : ",\n";
    first = false;
    if (std::string(key) == "session") {
      out += "\"session\": " + items.front();
    } else {
      std::string array = Json::Array(items);
      out += Json::Quote(key) + ": " + array;
    }
  }
  std::printf("%s\n}\n", out.c_str());
}

void PrintTsv(const Model& m) {
  auto records = Records(m);
  for (const auto& [key, single] : kKinds) {
    for (const auto& rec : records[key]) {
      std::vector<std::string> fields{single};
      for (const auto& f : rec) fields.push_back(f.tsv);
      std::printf("%s", TsvLine(fields).c_str());
    }
  }
}

}  // namespace

int RunSessionShow(const Invocation& in) {
  const std::string& name = in.args[0];
  const Format format = FormatOf(in);
  try {
    EngineRun engine(in, false, RepositoryAccess::ReadOnly);
    auto s = engine.OpenSession(name);
    Model m = Within(SessionContext(name), [&] { return Load(*engine.Store().Database(), *s, name); });
    const bool oneTable = in.Has("--table");
    if (oneTable) KeepTable(m, in.Value("--table"), name);
    if (format == Format::Json) PrintJson(m);
    if (format == Format::Tsv) PrintTsv(m);
    if (format == Format::Text) PrintText(m, oneTable);
    return kExitOk;
  } catch (...) {
    return ReportCurrentFailure(SessionContext(name), name);
  }
}

}  // namespace dbshift::cli
