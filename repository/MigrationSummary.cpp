#include "repository/MigrationSummary.h"

#include <strings.h>

#include <algorithm>
#include <map>

#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorLog.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/secret/Mask.h"
#include "repository/Verification.h"

namespace dbshift {

namespace {

constexpr const char* kLocation = "MigrationSummary.ReadMigrationSummary";

std::string Text(const dao::Value& v) { return v.IsNull() ? std::string() : v.AsText(); }

std::optional<int32_t> Id(const dao::Value& v) {
  if (v.IsNull()) return std::nullopt;
  return static_cast<int32_t>(v.AsInt());
}

// The order the build runs the groups in; others follow.
int GroupRank(const std::string& group) {
  static const char* kOrder[] = {"TABLESPACE", "USER", "TABLE", "INDEX", "RELATION", "SEQCHECKDEFAULT"};
  for (int i = 0; i < 6; ++i)
    if (strcasecmp(group.c_str(), kOrder[i]) == 0) return i;
  return 6;
}

std::unique_ptr<dao::Recordset> Rows(dao::Database& repo, const std::string& table, int32_t id,
                                     const std::string& order) {
  return repo.OpenRecordset("SELECT * FROM [" + table + "] WHERE [idSession] = " + std::to_string(id) +
                                " ORDER BY " + order,
                            dao::RecordsetType::Snapshot);
}

void ReadDatabases(dao::Database& repo, MigrationSummary& s) {
  for (auto rs = Rows(repo, "tblDatabase", s.SessionID, "[idDatabase]"); !rs->EOF_(); rs->MoveNext()) {
    MigrationSummary::Database d;
    d.id = static_cast<int32_t>(rs->Field("idDatabase").AsInt());
    d.path = Text(rs->Field("DatabaseName"));
    d.application = rs->Field("IsApplicationDatabase").AsBool();
    d.serverUser = Text(rs->Field("XandorUser"));
    s.databases.push_back(std::move(d));
  }
}

void ReadTables(dao::Database& repo, MigrationSummary& s, bool dataMoved) {
  const auto verdicts = repository::ReadVerification(repo, s.SessionID);
  for (auto rs = Rows(repo, "tblTable", s.SessionID, "[idDatabase], [idTable]"); !rs->EOF_(); rs->MoveNext()) {
    MigrationSummary::Table t;
    t.idDatabase = static_cast<int32_t>(rs->Field("idDatabase").AsInt());
    t.idTable = static_cast<int32_t>(rs->Field("idTable").AsInt());
    t.name = Text(rs->Field("TableName"));
    t.serverName = Text(rs->Field("XandorTableName"));
    t.moveData = rs->Field("CnvTableStruct").AsBool() && rs->Field("CnvMoveData").AsBool();
    t.rowsInAccess = rs->Field("NumberOfRows").AsInt();
    dao::Value moved = rs->Field("NumberOfRowsMovedToXandor");
    if (dataMoved) t.rowsMoved = moved.AsInt();
    if (const auto v = verdicts.find(t.idTable); v != verdicts.end()) {
      t.verified = v->second.equal;
      t.difference = secret::MaskSecrets(v->second.difference);
      t.verifiedAt = v->second.when;
    }
    for (auto& d : s.databases) {
      if (d.id != t.idDatabase) continue;
      ++d.tables;
      d.rows += t.rowsInAccess;
    }
    s.tables.push_back(std::move(t));
  }
}

void ReadCommands(dao::Database& repo, MigrationSummary& s) {
  for (auto rs = Rows(repo, "tblCommand", s.SessionID, "[Seq]"); !rs->EOF_(); rs->MoveNext()) {
    std::string group = Text(rs->Field("Group"));
    std::string type = Text(rs->Field("CmdType"));
    auto it = std::find_if(s.commands.begin(), s.commands.end(), [&](const MigrationSummary::CommandGroup& g) {
      return strcasecmp(g.group.c_str(), group.c_str()) == 0 && strcasecmp(g.type.c_str(), type.c_str()) == 0;
    });
    if (it == s.commands.end()) {
      s.commands.push_back({group, type});
      it = s.commands.end() - 1;
    }
    ++it->commands;
    if (rs->Field("SentToXandor").AsBool()) {
      ++it->sent;
      if (rs->Field("AcceptedByXandor").AsBool())
        ++it->accepted;
      else
        ++it->rejected;
    }
  }
  // Drops before creates, each in the order the build runs the groups.
  std::stable_sort(s.commands.begin(), s.commands.end(), [](const auto& a, const auto& b) {
    bool aDrop = strcasecmp(a.type.c_str(), "Drop") == 0, bDrop = strcasecmp(b.type.c_str(), "Drop") == 0;
    if (aDrop != bDrop) return aDrop;
    return GroupRank(a.group) < GroupRank(b.group);
  });
}

void ReadErrorLog(dao::Database& repo, MigrationSummary& s) {
  for (auto rs = Rows(repo, "tblErrorLog", s.SessionID, "[Seq]"); !rs->EOF_(); rs->MoveNext()) {
    std::string subsystem = Text(rs->Field("SubSystem"));
    auto it = std::find_if(s.errorLog.begin(), s.errorLog.end(),
                           [&](const MigrationSummary::LogGroup& g) { return g.subsystem == subsystem; });
    if (it == s.errorLog.end()) {
      s.errorLog.push_back({subsystem, {}});
      it = s.errorLog.end() - 1;
    }
    MigrationSummary::LogEntry e;
    e.seq = static_cast<int32_t>(rs->Field("Seq").AsInt());
    e.message = secret::MaskSecrets(Text(rs->Field("ErrorMessage")));
    e.idDatabase = Id(rs->Field("idDatabase"));
    e.idTable = Id(rs->Field("idTable"));
    e.idColumn = Id(rs->Field("idColumn"));
    e.rule = Text(rs->Field("ValidationRule"));
    e.commandSeq = Id(rs->Field("CommandSeq"));
    // The log writes a single blank when there is no rule.
    if (e.rule.find_first_not_of(' ') == std::string::npos) e.rule.clear();
    it->entries.push_back(std::move(e));
  }
}

bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Runs after ReadErrorLog: a refusal's words come from its log entry.
void ReadRelations(dao::Database& repo, MigrationSummary& s) {
  using Outcome = MigrationSummary::RelationOutcome;
  struct TableFacts {
    std::string server;
    int32_t idDatabase = 0;
  };
  std::map<int32_t, TableFacts> tables;
  for (auto rs = Rows(repo, "tblTable", s.SessionID, "[idTable]"); !rs->EOF_(); rs->MoveNext())
    tables[static_cast<int32_t>(rs->Field("idTable").AsInt())] = {Text(rs->Field("XandorTableName")),
                                                                   static_cast<int32_t>(rs->Field("idDatabase").AsInt())};
  std::map<int32_t, std::string> columns;
  for (auto rs = Rows(repo, "tblColumn", s.SessionID, "[idColumn]"); !rs->EOF_(); rs->MoveNext())
    columns[static_cast<int32_t>(rs->Field("idColumn").AsInt())] = Text(rs->Field("XandorColumnName"));
  struct Statement {
    int32_t seq = 0, idTable = 0;
    std::string object, text;
    bool sent = false, accepted = false;
  };
  std::vector<Statement> statements;
  for (auto rs = Rows(repo, "tblCommand", s.SessionID, "[Seq]"); !rs->EOF_(); rs->MoveNext()) {
    if (!Same(Text(rs->Field("Group")), "Relation") || !Same(Text(rs->Field("CmdType")), "Create")) continue;
    const auto table = Id(rs->Field("idTable"));
    statements.push_back({static_cast<int32_t>(rs->Field("Seq").AsInt()), table.value_or(0),
                          Text(rs->Field("ObjectName")), Text(rs->Field("Command")),
                          rs->Field("SentToXandor").AsBool(), rs->Field("AcceptedByXandor").AsBool()});
  }
  std::map<int32_t, std::string> refusals;  // statement seq, logged message
  for (const auto& g : s.errorLog)
    for (const auto& e : g.entries)
      if (e.commandSeq) refusals.emplace(*e.commandSeq, e.message);
  auto wordsOf = [&](const Statement& st) {
    auto it = refusals.find(st.seq);
    return it == refusals.end() ? std::string("(the server's words are not in the repository: see the migration log)")
                                : ServerWordsOf(it->second);
  };

  std::map<int32_t, MigrationSummary::Relation*> byId;
  for (auto rs = Rows(repo, "tblRelation", s.SessionID, "[idRelation]"); !rs->EOF_(); rs->MoveNext()) {
    MigrationSummary::Relation r;
    r.idRelation = static_cast<int32_t>(rs->Field("idRelation").AsInt());
    r.name = Text(rs->Field("RelationName"));
    r.constraint = Text(rs->Field("XandorRelationName"));
    const auto parent = tables.find(static_cast<int32_t>(rs->Field("ParentTableID").AsInt()));
    const auto childId = static_cast<int32_t>(rs->Field("ChildTableID").AsInt());
    const auto child = tables.find(childId);
    if (parent != tables.end()) r.parentTable = parent->second.server;
    if (child != tables.end()) {
      r.childTable = child->second.server;
      r.idDatabase = child->second.idDatabase;
    }
    r.enforced = rs->Field("IsEnforced").IsNull() || rs->Field("IsEnforced").AsBool();
    r.updateCascade = rs->Field("IsUpdateCascade").AsBool();
    r.deleteCascade = rs->Field("IsDeleteCascade").AsBool();
    r.oneToOne = rs->Field("IsUnique").AsBool();
    const bool chosen = rs->Field("CnvRelation").AsBool();
    // Its statements: the foreign key, then its validation where the server
    // validates apart (PostgreSQL adds keys NOT VALID).
    const Statement *add = nullptr, *validate = nullptr;
    for (const auto& st : statements) {
      if (st.idTable != childId || !Same(st.object, r.constraint)) continue;
      if (st.text.find(" VALIDATE CONSTRAINT ") != std::string::npos)
        validate = validate ? validate : &st;
      else if (!add)
        add = &st;
    }
    if (!chosen)
      r.outcome = Outcome::NotChosen;
    else if (!r.enforced)
      r.outcome = Outcome::NotEnforced;
    else if (!add)
      r.outcome = Outcome::NotGenerated;
    else if (!add->sent)
      r.outcome = Outcome::NotSent;
    else if (!add->accepted) {
      r.outcome = Outcome::Refused;
      r.serverWords = wordsOf(*add);
    } else if (!validate)
      r.outcome = Outcome::Created;
    else if (!validate->sent)
      r.outcome = Outcome::ValidationNotSent;
    else if (!validate->accepted) {
      r.outcome = Outcome::NotValidated;
      r.serverWords = wordsOf(*validate);
    } else
      r.outcome = Outcome::Created;
    s.relations.push_back(std::move(r));
  }
  for (auto& r : s.relations) byId[r.idRelation] = &r;
  for (auto rs = Rows(repo, "tblRelationColumn", s.SessionID, "[idRelation], [idRelationColumn]"); !rs->EOF_();
       rs->MoveNext()) {
    auto it = byId.find(static_cast<int32_t>(rs->Field("idRelation").AsInt()));
    if (it == byId.end()) continue;
    it->second->parentColumns.push_back(columns[static_cast<int32_t>(rs->Field("idParentColumn").AsInt())]);
    it->second->childColumns.push_back(columns[static_cast<int32_t>(rs->Field("idChildColumn").AsInt())]);
  }
  std::stable_sort(s.relations.begin(), s.relations.end(), [](const auto& a, const auto& b) {
    const int c = strcasecmp(a.parentTable.c_str(), b.parentTable.c_str());
    return c != 0 ? c < 0 : strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
}

// Runs after ReadErrorLog and the ledger.
void ReadQueryOutcomes(dao::Database& repo, MigrationSummary& s) {
  using Outcome = MigrationSummary::StatementOutcome;
  std::map<int32_t, std::string> refusals;
  for (const auto& g : s.errorLog)
    for (const auto& e : g.entries)
      if (e.commandSeq) refusals.emplace(*e.commandSeq, e.message);
  struct Statement {
    int32_t seq, idDatabase;
    std::string object;
    bool sent, accepted;
  };
  std::vector<Statement> creates;
  for (auto rs = Rows(repo, "tblCommand", s.SessionID, "[Seq]"); !rs->EOF_(); rs->MoveNext()) {
    if (!Same(Text(rs->Field("Group")), "View") || !Same(Text(rs->Field("CmdType")), "Create")) continue;
    // Its comments share the object's name; the view or function is the CREATE.
    if (strncasecmp(Text(rs->Field("Command")).c_str(), "CREATE", 6) != 0) continue;
    creates.push_back({static_cast<int32_t>(rs->Field("Seq").AsInt()), Id(rs->Field("idDatabase")).value_or(0),
                       Text(rs->Field("ObjectName")), rs->Field("SentToXandor").AsBool(),
                       rs->Field("AcceptedByXandor").AsBool()});
  }
  for (const auto& q : s.queries) {
    MigrationSummary::QueryOutcome o;
    const std::string name = q.View.substr(0, q.View.find('('));
    if (!name.empty()) {
      auto st = std::find_if(creates.begin(), creates.end(), [&](const Statement& x) {
        return x.idDatabase == q.idDatabase && Same(x.object, name);
      });
      if (st != creates.end()) {
        o.outcome = !st->sent ? Outcome::NotSent : st->accepted ? Outcome::Accepted : Outcome::Refused;
        if (o.outcome == Outcome::Refused) {
          auto it = refusals.find(st->seq);
          o.serverWords = it == refusals.end()
                              ? std::string("(the server's words are not in the repository: see the migration log)")
                              : ServerWordsOf(it->second);
        }
      }
    }
    s.queryOutcomes.push_back(std::move(o));
  }
}

}  // namespace

int32_t MigrationSummary::RefusedQueryCount() const {
  return static_cast<int32_t>(std::count_if(queryOutcomes.begin(), queryOutcomes.end(), [](const QueryOutcome& o) {
    return o.outcome == StatementOutcome::Refused;
  }));
}

const char* RelationOutcomeWords(MigrationSummary::RelationOutcome outcome) {
  using Outcome = MigrationSummary::RelationOutcome;
  switch (outcome) {
    case Outcome::NotChosen: return "not chosen";
    case Outcome::NotEnforced: return "no key: not enforced";
    case Outcome::NotGenerated: return "not generated";
    case Outcome::NotSent: return "not sent";
    case Outcome::Created: return "created";
    case Outcome::NotValidated: return "exists, NOT VALIDATED";
    case Outcome::ValidationNotSent: return "exists, not validated";
    case Outcome::Refused: return "REFUSED";
  }
  return "";
}

std::string ServerWordsOf(const std::string& logged) {
  std::string text = logged;
  for (const char* marker : {" reports:\r\n", " reports:\n"}) {
    const size_t at = text.rfind(marker);
    if (at != std::string::npos) {
      text = text.substr(at + std::string(marker).size());
      break;
    }
  }
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  // Only the server's words: not the code, the statement or the mover's own sentence after them.
  for (const char* own : {"\nThe constraint stays and checks", "\nThe constraint does not exist:", "\nSQLSTATE ",
                          "\nStatement: "})
    if (const size_t at = text.find(own); at != std::string::npos) text.erase(at);
  // Without the driver's frame: "ERROR:  " before, its own line after.
  if (const size_t driver = text.find("\nError while executing the query"); driver != std::string::npos)
    text.erase(driver);
  if (text.rfind("ERROR:", 0) == 0) text.erase(0, std::min(text.size(), text.find_first_not_of(' ', 6)));
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && (text.back() == ';' || text.back() == ' ')) text.pop_back();
  return text;
}

int32_t MigrationSummary::RefusedRelationCount() const {
  return static_cast<int32_t>(std::count_if(relations.begin(), relations.end(), [](const Relation& r) {
    return r.outcome == RelationOutcome::Refused || r.outcome == RelationOutcome::NotValidated;
  }));
}

int32_t MigrationSummary::CommandCount() const {
  int32_t n = 0;
  for (const auto& g : commands) n += g.commands;
  return n;
}

int32_t MigrationSummary::RejectedCount() const {
  int32_t n = 0;
  for (const auto& g : commands) n += g.rejected;
  return n;
}

int32_t MigrationSummary::LogEntryCount() const {
  int32_t n = 0;
  for (const auto& g : errorLog) n += static_cast<int32_t>(g.entries.size());
  return n;
}

int32_t MigrationSummary::ProblemEntryCount() const {
  int32_t n = 0;
  for (const auto& g : errorLog)
    if (g.subsystem != kNoteSubSystem) n += static_cast<int32_t>(g.entries.size());
  return n;
}

int32_t MigrationSummary::ShortTableCount() const {
  int32_t n = 0;
  for (const auto& t : tables)
    if (t.moveData && t.rowsMoved && *t.rowsMoved < t.rowsInAccess) ++n;
  return n;
}

int32_t MigrationSummary::UnverifiedTableCount() const {
  int32_t n = 0;
  for (const auto& t : tables)
    if (t.verified && !*t.verified) ++n;
  return n;
}

int32_t MigrationSummary::VerifiedTableCount() const {
  return static_cast<int32_t>(
      std::count_if(tables.begin(), tables.end(), [](const Table& t) { return t.verified && *t.verified; }));
}

bool MigrationSummary::HasProblems() const {
  return ProblemEntryCount() > 0 || RejectedCount() > 0 || ShortTableCount() > 0 || UnverifiedTableCount() > 0;
}

MigrationSummary ReadMigrationSummary(dao::Database& repo, int32_t idSession, bool dataMoved) {
  TraceScope trace(kLocation);
  MigrationSummary s;
  s.SessionID = idSession;
  {
    auto rs = repo.OpenRecordset("SELECT * FROM [tblSession] WHERE [idSession] = " + std::to_string(idSession),
                                 dao::RecordsetType::Snapshot);
    if (rs->EOF_()) RaiseAppError(827, kLocation);
    s.SessionName = Text(rs->Field("SessionName"));
    s.Scanned = rs->Field("IsScanned").AsBool();
    s.DDLGenned = rs->Field("DDLGenned").AsBool();
  }
  ReadDatabases(repo, s);
  ReadTables(repo, s, dataMoved);
  ReadCommands(repo, s);
  ReadErrorLog(repo, s);
  ReadRelations(repo, s);
  s.queries = repository::ReadQueryLedger(repo, idSession);
  ReadQueryOutcomes(repo, s);
  return s;
}

int32_t MigrationSummary::ViewCount() const {
  return static_cast<int32_t>(std::count_if(queries.begin(), queries.end(), [](const auto& q) {
    return !q.View.empty() && q.View.find('(') == std::string::npos;
  }));
}

int32_t MigrationSummary::FunctionCount() const {
  return static_cast<int32_t>(std::count_if(queries.begin(), queries.end(), [](const auto& q) {
    return q.View.find('(') != std::string::npos;
  }));
}

int32_t MigrationSummary::LeftOutCount() const {
  return static_cast<int32_t>(queries.size()) - ViewCount() - FunctionCount();
}

std::string CommandGroupWords(const std::string& group) {
  static const char* kWords[] = {"Tablespace", "User", "Function", "Table", "Index", "Relation", "SeqCheckDefault",
                                 "View"};
  for (const char* w : kWords)
    if (strcasecmp(group.c_str(), w) == 0) return w;
  return group;
}

}  // namespace dbshift
