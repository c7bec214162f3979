// The steps that write tablespaces, tables, indexes, relationships and users.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "ddlgen/GenRun.h"
#include "ddlgen/PostgresRenderer.h"
#include "diagnostics/CallbackHelpRoutines.h"
#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ServerTarget.h"
#include "platform/nls/Nls.h"
#include "platform/settings/Settings.h"
#include "scanner/XandorNames.h"

namespace dbshift::ddlgen::detail {

namespace {

// Reads one session's repository rows and the tables already loaded in tables_, fills definition
// structs from them, has the renderer turn those into SQL and queues the result through
// PutCommand. Queue order is call order, so within a step a Drop precedes its Create and whatever
// a command depends on comes earlier. The steps also pass state on: GenIndex can clear CnvIndex in
// tblIndex, which GenRelation later reads to learn which indexes exist, so GenIndex has to run
// first. GenRelation in turn leaves behind the index names it added and the columns it commented.
std::optional<int32_t> OptionalInt(const dao::Value& v) {
  if (v.IsNull()) return std::nullopt;
  return static_cast<int32_t>(v.AsInt());
}

// Begins with a blank so that it can follow a table name directly, and ends open so that callers
// can append " AND ..." or " ORDER BY ...". Session 7 gives " WHERE idSession = 7".
std::string Where(int32_t sessionId) { return " WHERE idSession = " + std::to_string(sessionId); }

// Stands in the queue row for a database or table id when the command belongs to neither, as with
// tablespaces and users.
constexpr int32_t kNone = -1;

}  // namespace

// Queues a Create for each tablespace row and no Drop. The owner is a single blank, because a
// tablespace belongs to no schema user.
void GenRun::GenTableSpace() {
  constexpr const char* kLocation = "...Private->DDLGen.GenTableSpace";
  TraceScope trace(kLocation);
  auto rs = Rows("SELECT Name, DiskFile, [Size], Initial, [Next], MinExtents, MaxExtents, PctIncrease "
                 "FROM tblTableSpace" + Where(session_) + " ORDER BY idTableSpace");
  for (; !rs->EOF_(); rs->MoveNext()) {
    Visit(kLocation);
    TableSpaceDef ts;
    ts.Name = rs->Field(0).AsText();
    ts.DiskFile = rs->Field(1).AsText();
    // A Null setting stays an empty optional instead of becoming 0, so the renderer can tell "not
    // given" from a real zero.
    ts.SizeMB = OptionalInt(rs->Field(2));
    ts.Initial = OptionalInt(rs->Field(3));
    ts.Next = OptionalInt(rs->Field(4));
    ts.MinExtents = OptionalInt(rs->Field(5));
    ts.MaxExtents = OptionalInt(rs->Field(6));
    ts.PctIncrease = OptionalInt(rs->Field(7));
    PutCommand(renderer_.CreateTableSpace(ts), "Create", "TABLESPACE", " ", kNone, kNone, ts.Name);
    ++counter_;
  }
}

// Builds a TableDef for each table marked for conversion and queues its Drop and then its Create.
// Tables not marked produce no commands, but counter_ still advances for them so that progress
// covers the whole list.
void GenRun::GenTable() {
  constexpr const char* kLocation = "...Private->DDLGen.GenTable";
  TraceScope trace(kLocation);
  // Collected once up front, so that the loop below needs no query per table.
  std::unordered_set<int32_t> withPrimaryKey;
  for (auto rs = Rows("SELECT idTable FROM tblIndex" + Where(session_) + " AND IsPrimary = True"); !rs->EOF_();
       rs->MoveNext())
    withPrimaryKey.insert(static_cast<int32_t>(rs->Field(0).AsInt()));
  const std::string noPrimaryKey = ServerWording(renderer_.Target(), NlsLoadString(514));
  const std::string untypedColumn = ServerWording(renderer_.Target(), NlsLoadString(544));

  std::set<std::string> collated;  // the owners whose collation is made
  for (const TableRow& t : tables_.Tables) {
    if (t.CnvTableStruct) {
      Visit(kLocation);
      // A missing primary key is only logged; the table is still created.
      if (!withPrimaryKey.count(t.idTable))
        log_.Error("DDLGen", noPrimaryKey, t.idDatabase, t.idTable, -1, std::string(), 0);
      const std::string owner = Owner(t.idDatabase);
      TableDef def;
      def.Name = t.XandorTableName;
      def.TableSpace = t.TableSpace;
      bool counter = false;
      for (const ColumnRow& c : t.Columns) {
        // A calculated column whose values cannot be read is left out.
        if (auto calc = calculated_.find(c.idColumn); calc != calculated_.end() && !calc->second.Readable) continue;
        // PostgreSQL: a Required column is made so after the data (GenPgConstraints).
        const bool notNull = c.Required && renderer_.Target() != ServerTarget::PostgreSQL;
        def.Columns.push_back({c.XandorColumnName, c.XandorDataType, c.Length, c.Precision, c.Scale, notNull});
        // A generation expression is present only for calculated columns chosen to be generated on
        // the server; the others stay plain columns.
        if (auto gen = generated_.find(c.idColumn); gen != generated_.end()) def.Columns.back().Generated = gen->second;
        // Access has one counter per table; a sequence starts where the scan found it.
        if (c.AutoIncr && !counter) {
          // Only the first counter column gets a start value; a further one in the same table is
          // created as an ordinary column. A NextCounterValue of 58 gives CounterStart 58, and a
          // missing one gives 1.
          counter = true;
          def.Columns.back().CounterStart = c.NextCounterValue.value_or(1);
        }
      }
      // The collation has to be set on the column definitions before def is rendered below. The
      // command that creates the collation is queued ahead of the table that names it, and the set
      // keeps a second table of the same owner from queueing it again.
      if (textCaseInsensitive_) {
        for (ColumnDef& c : def.Columns)
          if (PostgresRenderer::IsTextType(c)) c.Collation = kTextCollation;
        // Once per schema, before its first table.
        if (collated.insert(owner).second)
          PutCommand(static_cast<const PostgresRenderer&>(renderer_).CreateTextCollation(), "Create", "Table", owner,
                     t.idDatabase, kNone, std::string(kTextCollation));
      }
      PutCommand(renderer_.DropTable(def), "Drop", "Table", owner, t.idDatabase, t.idTable, def.Name);
      // Filled by CreateTable with the positions of the columns it reports as untyped. Each is
      // logged against the table, and the Create command is queued all the same.
      std::vector<int32_t> untyped;
      const std::string create = renderer_.CreateTable(def, untyped);
      for (int32_t position : untyped)
        log_.Error("DDLGen", untypedColumn, t.idDatabase, t.idTable, position, std::string(), 0);
      PutCommand(create, "Create", "Table", owner, t.idDatabase, t.idTable, def.Name);
    }
    ++counter_;
  }
}

// Switches off superfluous indexes first and reads tblIndex afterwards, so that the loop sees the
// flags as they then stand. Reversing the two would still create indexes that had just been noted
// as left out.
void GenRun::GenIndex() {
  constexpr const char* kLocation = "...Private->DDLGen.GenIndex";
  TraceScope trace(kLocation);
  // PostgreSQL keeps every unique index a foreign key may need; only exact
  // repeats go.
  if (renderer_.Target() == ServerTarget::PostgreSQL)
    RemoveRepeatedIndexes();
  else
    RemoveDuplicates(repo_, session_);

  // Server column names by idIndex, in key order. A column id that tables_ does not know adds an
  // empty name, so the later columns keep their places.
  std::unordered_map<int32_t, std::vector<std::string>> columns;
  for (auto rs = Rows("SELECT idIndex, idColumn FROM tblIndexColumn" + Where(session_) +
                      " ORDER BY idIndex, FieldOrder, idIndexColumn");
       !rs->EOF_(); rs->MoveNext()) {
    auto it = tables_.ServerColumn.find(static_cast<int32_t>(rs->Field(1).AsInt()));
    columns[static_cast<int32_t>(rs->Field(0).AsInt())].push_back(
        it == tables_.ServerColumn.end() ? std::string() : it->second);
  }

  auto rs = Rows("SELECT idIndex, idTable, idDatabase, CnvIndex, IsPrimary, IsUnique, IndexSpace, XandorIndexName "
                 "FROM tblIndex" + Where(session_) + " AND IsForeign = False ORDER BY idIndex");
  for (; !rs->EOF_(); rs->MoveNext()) {
    Visit(kLocation);
    const auto idIndex = static_cast<int32_t>(rs->Field(0).AsInt());
    const auto idTable = static_cast<int32_t>(rs->Field(1).AsInt());
    const auto idDatabase = static_cast<int32_t>(rs->Field(2).AsInt());
    const TableRow* table = tables_.Find(idTable);
    // Both the index and its table must be marked for conversion, since an index on a table that
    // is never created would fail on the server.
    if (rs->Field(3).AsBool() && table && table->CnvTableStruct) {
      const std::string owner = Owner(table->idDatabase);
      IndexDef def;
      // Primary is tested before unique, so a row with both flags set becomes a primary key.
      def.Kind = rs->Field(4).AsBool() ? IndexKind::Primary
                 : rs->Field(5).AsBool() ? IndexKind::Unique
                                         : IndexKind::Plain;
      def.IndexSpace = rs->Field(6).AsText();
      def.Name = rs->Field(7).AsText();
      def.Table = table->XandorTableName;
      def.Columns = columns[idIndex];
      // Only a plain index gets a Drop ahead of its Create; primary and unique ones are queued
      // with a Create alone.
      if (def.Kind == IndexKind::Plain)
        PutCommand(renderer_.DropIndex(def), "Drop", "INDEX", owner, idDatabase, idTable, def.Name);
      PutCommand(renderer_.CreateIndex(def), "Create", "INDEX", owner, idDatabase, idTable, def.Name);
    }
    ++counter_;
  }
}

// Gathers the enabled indexes with their ordered columns, lets RepeatedIndexes pick the
// superfluous ones and clears CnvIndex for those in the repository. If it returns idIndex 9 with
// keptIndex 4, row 9 is switched off, and GenIndex and MadeIndexColumns then both pass it over.
void GenRun::RemoveRepeatedIndexes() {
  std::vector<IndexColumns> indexes;
  // Maps idIndex to a position in indexes. Positions stay valid while the vector grows, where
  // pointers to its elements would not.
  std::unordered_map<int32_t, size_t> at;
  struct Named {
    std::string name;
    int32_t idDatabase = 0;
  };
  std::unordered_map<int32_t, Named> names;
  for (auto rs = Rows("SELECT idIndex, idTable, idDatabase, IsPrimary, IsUnique, CnvIndex, IndexName FROM tblIndex" +
                      Where(session_) + " AND IsForeign = False ORDER BY idIndex");
       !rs->EOF_(); rs->MoveNext()) {
    // An index already off is made by no one: it repeats nothing and keeps nothing.
    if (!rs->Field(5).AsBool()) continue;
    IndexColumns i;
    i.idIndex = static_cast<int32_t>(rs->Field(0).AsInt());
    i.idTable = static_cast<int32_t>(rs->Field(1).AsInt());
    i.Primary = rs->Field(3).AsBool();
    i.Unique = rs->Field(4).AsBool();
    names[i.idIndex] = {rs->Field(6).IsNull() ? std::string() : rs->Field(6).AsText(),
                        static_cast<int32_t>(rs->Field(2).AsInt())};
    at[i.idIndex] = indexes.size();
    indexes.push_back(std::move(i));
  }
  for (auto rs = Rows("SELECT idIndex, idColumn FROM tblIndexColumn" + Where(session_) +
                      " ORDER BY idIndex, FieldOrder, idIndexColumn");
       !rs->EOF_(); rs->MoveNext()) {
    // Column rows of indexes that were not gathered above, being foreign or already off, find no
    // entry and are skipped.
    auto it = at.find(static_cast<int32_t>(rs->Field(0).AsInt()));
    if (it != at.end()) indexes[it->second].Columns.push_back(static_cast<int32_t>(rs->Field(1).AsInt()));
  }
  // The notes quote Access column names, not server names, so that they match the Access index
  // names beside them.
  std::unordered_map<int32_t, std::string> accessColumns;
  for (const TableRow& t : tables_.Tables)
    for (const ColumnRow& c : t.Columns) accessColumns[c.idColumn] = c.ColumnName;
  auto update = repo_.CreateQueryDef(
      "", "PARAMETERS pSessionID LONG, pIndexID LONG; UPDATE tblIndex SET CnvIndex = False "
          "WHERE idSession = [pSessionID] AND idIndex = [pIndexID]; ");
  update->SetParameter("pSessionID", session_);
  for (const RepeatedIndex& r : RepeatedIndexes(indexes)) {
    // This reference survives the later lookup of the kept index, because inserting into an
    // unordered_map does not move its elements.
    const Named& left = names[r.idIndex];
    update->SetParameter("pIndexID", r.idIndex);
    // With dbFailOnError a failed update raises an error, so no note is written for an index whose
    // flag was not cleared.
    update->Execute(dao::dbFailOnError);
    const IndexColumns& i = indexes[at[r.idIndex]];
    std::string columns;
    for (int32_t c : i.Columns) columns += (columns.empty() ? "" : ", ") + accessColumns[c];
    log_.Error(kNoteSubSystem,
               "Index '" + left.name + "' repeats the columns (" + columns +
                   ") of index '" + names[r.keptIndex].name + "' exactly: it is left out, as the server would keep "
                   "two equal indexes.",
               left.idDatabase, i.idTable);
  }
}

std::map<int32_t, std::vector<std::vector<int32_t>>> GenRun::MadeIndexColumns() {
  std::map<int32_t, std::vector<std::vector<int32_t>>> out;
  // When the session converts no indexes the result is empty, so GenRelation finds no key covered
  // by an existing index.
  if (!indexesMade_) return out;
  std::unordered_map<int32_t, std::vector<int32_t>> columns;
  for (auto rs = Rows("SELECT idIndex, idColumn FROM tblIndexColumn" + Where(session_) +
                      " ORDER BY idIndex, FieldOrder, idIndexColumn");
       !rs->EOF_(); rs->MoveNext())
    columns[static_cast<int32_t>(rs->Field(0).AsInt())].push_back(static_cast<int32_t>(rs->Field(1).AsInt()));
  // The CnvIndex condition leaves out the repeats that RemoveRepeatedIndexes has switched off,
  // which is why this must be called after GenIndex.
  for (auto rs = Rows("SELECT idIndex, idTable FROM tblIndex" + Where(session_) +
                      " AND IsForeign = False AND CnvIndex = True ORDER BY idIndex");
       !rs->EOF_(); rs->MoveNext()) {
    const auto idTable = static_cast<int32_t>(rs->Field(1).AsInt());
    const TableRow* table = tables_.Find(idTable);
    // The same table condition as in GenIndex: an index on a table that is not created must not
    // count as covering a foreign key.
    if (table && table->CnvTableStruct)
      out[idTable].push_back(columns[static_cast<int32_t>(rs->Field(0).AsInt())]);
  }
  return out;
}

// Tables and indexes share one set of names, as they do in a PostgreSQL schema. Names are entered
// whether or not their object is converted, so at worst a new object avoids a name that was free.
std::map<int32_t, scanner::clsTableInfo> GenRun::SchemaNames() {
  std::map<int32_t, scanner::clsTableInfo> taken;
  for (const TableRow& t : tables_.Tables) taken[t.idDatabase].AddEntry(t.XandorTableName);
  for (auto rs = Rows("SELECT idDatabase, XandorIndexName FROM tblIndex" + Where(session_)); !rs->EOF_();
       rs->MoveNext())
    if (!rs->Field(1).IsNull()) taken[static_cast<int32_t>(rs->Field(0).AsInt())].AddEntry(rs->Field(1).AsText());
  // Indexes added by GenRelation have no row in tblIndex, so their names come from memory. A call
  // made before GenRelation does not see them.
  for (const auto& [idDatabase, names] : addedIndexes_)
    for (const std::string& name : names) taken[idDatabase].AddEntry(name);
  return taken;
}

// Takes one of two paths for each relationship between two created tables. An unenforced one
// yields only notes on the child columns. An enforced one yields, in this order, a supporting
// index if PostgreSQL needs it, the foreign key, and a validation command if the renderer supplies
// one.
void GenRun::GenRelation() {
  constexpr const char* kLocation = "...Private->DDLGen.GenRelation";
  TraceScope trace(kLocation);
  // PostgreSQL does not index a foreign key by itself: joins and cascading
  // deletes would scan the child table. Each key without an index that
  // starts with its columns gets one.
  const bool postgres = renderer_.Target() == ServerTarget::PostgreSQL;
  // Starts with the indexes GenIndex made and grows as this method adds its own.
  std::map<int32_t, std::vector<std::vector<int32_t>>> indexed;
  std::map<int32_t, scanner::clsTableInfo> schemaNames;
  if (postgres) {
    indexed = MadeIndexColumns();
    schemaNames = SchemaNames();
  }
  std::unordered_map<int32_t, std::string> accessColumns;
  for (const TableRow& t : tables_.Tables)
    for (const ColumnRow& c : t.Columns) accessColumns[c.idColumn] = c.ColumnName;
  // True when an index begins with the key's columns in the same order. An index on columns (3, 5,
  // 8) covers the key (3, 5), but not (5, 3) or (5). The size test must come first, or std::equal
  // would read past the end of a shorter index.
  auto covered = [&](int32_t idTable, const std::vector<int32_t>& key) {
    for (const auto& columns : indexed[idTable])
      if (columns.size() >= key.size() && std::equal(key.begin(), key.end(), columns.begin())) return true;
    return false;
  };
  std::unordered_map<int32_t, std::vector<std::pair<int32_t, int32_t>>> pairs;  // child, parent
  // The fields are swapped on the way in: the child column is field 2 and becomes the first of the
  // pair. Rows come in idRelationColumn order, which fixes the column order of a composite key.
  for (auto rs = Rows("SELECT idRelation, idParentColumn, idChildColumn FROM tblRelationColumn" + Where(session_) +
                      " ORDER BY idRelationColumn");
       !rs->EOF_(); rs->MoveNext())
    pairs[static_cast<int32_t>(rs->Field(0).AsInt())].emplace_back(static_cast<int32_t>(rs->Field(2).AsInt()),
                                                                   static_cast<int32_t>(rs->Field(1).AsInt()));
  auto column = [&](int32_t id) {
    auto it = tables_.ServerColumn.find(id);
    return it == tables_.ServerColumn.end() ? std::string() : it->second;
  };
  const std::string noUpdateCascade = ServerWording(renderer_.Target(), NlsLoadString(526));

  auto rs = Rows("SELECT idRelation, ParentTableID, ChildTableID, CnvRelation, IsDeleteCascade, IsUpdateCascade, "
                 "XandorRelationName, IsEnforced, RelationName FROM tblRelation" + Where(session_) +
                 " ORDER BY idRelation");
  for (; !rs->EOF_(); rs->MoveNext()) {
    Visit(kLocation);
    const auto idRelation = static_cast<int32_t>(rs->Field(0).AsInt());
    const TableRow* parent = tables_.Find(static_cast<int32_t>(rs->Field(1).AsInt()));
    const TableRow* child = tables_.Find(static_cast<int32_t>(rs->Field(2).AsInt()));
    // Access does not check a relationship without referential integrity:
    // the server must not refuse rows for it (the scan noted it).
    const bool enforced = rs->Field(7).IsNull() || rs->Field(7).AsBool();
    if (rs->Field(3).AsBool() && parent && child && parent->CnvTableStruct && child->CnvTableStruct) {
      ForeignKeyDef fk;
      fk.Name = rs->Field(6).AsText();
      fk.ChildTable = child->XandorTableName;
      fk.ParentTable = parent->XandorTableName;
      fk.DeleteCascade = rs->Field(4).AsBool();
      // Requested only where the target can cascade updates; otherwise the key is made without it
      // and the loss is logged below.
      fk.UpdateCascade = rs->Field(5).AsBool() && renderer_.CascadesUpdates();
      // Both lists are filled in step, so the child column at a position refers to the parent
      // column at the same position.
      for (const auto& [childColumn, parentColumn] : pairs[idRelation]) {
        fk.ChildColumns.push_back(column(childColumn));
        fk.ParentColumns.push_back(column(parentColumn));
      }
      if (!enforced) {
        const std::string relation = rs->Field(8).IsNull() ? std::string() : rs->Field(8).AsText();
        // The note joins the column's description: one comment holds both.
        for (const auto& pair : pairs[idRelation]) {
          auto d = descriptions_.Columns.find(pair.first);
          // A column without a description adds an empty string, which keeps this list aligned
          // with ChildColumns.
          fk.ChildDescriptions.push_back(d == descriptions_.Columns.end() ? std::string() : d->second);
          // COMMENT ON replaces an existing comment, so these columns are remembered: writing the
          // bare description later would wipe out the note.
          if (postgres) notedColumns_.insert(pair.first);
        }
        for (const std::string& note : renderer_.UncheckedReference(fk, relation))
          PutCommand(note, "Create", "Relation", Owner(child->idDatabase), child->idDatabase, child->idTable,
                     fk.Name);
        // The continue skips the increment at the end of the loop, so the counter is advanced
        // here.
        ++counter_;
        continue;
      }
      if (rs->Field(5).AsBool() && !renderer_.CascadesUpdates())
        log_.Error("DDLGen", noUpdateCascade, child->idDatabase, parent->idTable, 0, std::string(), 0);
      std::vector<int32_t> key;
      for (const auto& pair : pairs[idRelation]) key.push_back(pair.first);
      // A relationship without column rows has an empty key and is kept out here, as it would
      // otherwise ask for an index without columns.
      if (postgres && !key.empty() && !covered(child->idTable, key)) {
        IndexDef index;
        index.Table = child->XandorTableName;
        index.Columns = fk.ChildColumns;
        std::string base = child->XandorTableName, accessKey;
        for (size_t k = 0; k < key.size(); ++k) {
          // For the child table orders and the column customer_id, base becomes
          // orders_customer_id, and the name asked for below is orders_customer_id_idx.
          base += "_" + fk.ChildColumns[k];
          accessKey += (k ? ", " : "") + accessColumns[key[k]];
        }
        index.Name = scanner::sGetUniqueXandorName(base + "_idx", schemaNames[child->idDatabase], kLocation,
                                                   ServerTarget::PostgreSQL);
        addedIndexes_[child->idDatabase].push_back(index.Name);
        // Recorded at once, so a second relationship on the same child columns finds itself
        // covered and adds no second index.
        indexed[child->idTable].push_back(key);
        PutCommand(renderer_.CreateIndex(index), "Create", "Relation", Owner(child->idDatabase), child->idDatabase,
                   child->idTable, index.Name);
        const std::string relation = rs->Field(8).IsNull() ? fk.Name : rs->Field(8).AsText();
        log_.Error(kNoteSubSystem,
                   "Foreign key '" + relation + "' (" + accessKey + ") has no index that starts with its columns: "
                   "index '" + index.Name + "' is added, as PostgreSQL does not index foreign keys and joins and "
                   "cascading deletes would read the whole table.",
                   child->idDatabase, child->idTable);
      }
      PutCommand(renderer_.CreateForeignKey(fk), "Create", "Relation", Owner(child->idDatabase), child->idDatabase,
                 child->idTable, fk.Name);
      // Validation refers to the constraint by name, so it has to follow the command that creates
      // it. Empty text means that the target needs no separate step.
      if (const std::string validate = renderer_.ValidateForeignKey(fk); !validate.empty())
        PutCommand(validate, "Create", "Relation", Owner(child->idDatabase), child->idDatabase, child->idTable, fk.Name);
    }
    ++counter_;
  }
}

// Queues three commands for each database of the session, whose users all receive the one password
// from the settings. The order matters: the Drop clears the name for the Create, and the grant
// needs the user to exist.
void GenRun::GenUser() {
  constexpr const char* kLocation = "...Private->DDLGen.GenUser";
  TraceScope trace(kLocation);
  const std::string password = settings::ReadValue("SchemaUserPassword");
  auto rs = Rows("SELECT XandorUser FROM tblDatabase" + Where(session_) + " ORDER BY idDatabase");
  for (; !rs->EOF_(); rs->MoveNext()) {
    Visit(kLocation);
    const UserDef user{rs->Field(0).AsText(), password};
    PutCommand(renderer_.DropUser(user), "Drop", "User", " ", kNone, kNone, user.Name);
    PutCommand(renderer_.CreateUser(user), "Create", "User", " ", kNone, kNone, user.Name);
    PutCommand(renderer_.GrantUser(user), "Create", "User", " ", kNone, kNone, user.Name);
    ++counter_;
  }
}

}  // namespace dbshift::ddlgen::detail
