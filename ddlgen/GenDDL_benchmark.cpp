// Generation of a synthetic session: tables of 30 columns with a counter,
// defaults, rules, a primary key, two plain indexes and a relationship to
// the table before. The cost must grow linearly with the number of tables.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "ddlgen/GenDDL.h"
#include "diagnostics/ErrorLog.h"
#include "platform/dao/Database.h"
#include "repository/ReferenceData.h"
#include "repository/Schema.h"

namespace {

using namespace dbshift;

// Column ids run on across tables, so this is also the distance between the same column of two
// neighbouring tables. Table 2 starts at id 31, and 31 - 30 gives id 1, the first column of table
// 1. The relationship rows depend on that.
constexpr int kColumns = 30;

// The process id keeps simultaneous runs apart, and the table count keeps the sizes of one run
// apart.
std::string Path(int tables) {
  return (std::filesystem::temp_directory_path() /
          ("ddlgen-bench-" + std::to_string(::getpid()) + "-" + std::to_string(tables) + ".mdb"))
      .string();
}

// The session rows, written with prepared appends in one transaction.
void Build(dao::Database& db, int tables) {
  db.BeginTrans();
  repository::InsertNewSessionRows(db, 1, "Bench");
  db.Execute("INSERT INTO tblDatabase (idSession, idDatabase, DatabaseName, XandorUser) VALUES (1, 1, 'b.mdb', 'B')");
  db.Execute("INSERT INTO tblTableSpace (idSession, idTableSpace, Name, DiskFile, [Size]) VALUES (1, 1, 'T_B', 'T_B', 9)");
  db.Execute("INSERT INTO tblTableSpace (idSession, idTableSpace, Name, DiskFile, [Size]) VALUES (1, 2, 'I_B', 'I_B', 9)");
  // No row written here has session -1, so these recordsets open empty and serve only to append.
  auto t = db.OpenRecordset("SELECT * FROM tblTable WHERE idSession = -1", dao::RecordsetType::Dynaset);
  auto c = db.OpenRecordset("SELECT * FROM tblColumn WHERE idSession = -1", dao::RecordsetType::Dynaset);
  auto i = db.OpenRecordset("SELECT * FROM tblIndex WHERE idSession = -1", dao::RecordsetType::Dynaset);
  auto ic = db.OpenRecordset("SELECT * FROM tblIndexColumn WHERE idSession = -1", dao::RecordsetType::Dynaset);
  auto r = db.OpenRecordset("SELECT * FROM tblRelation WHERE idSession = -1", dao::RecordsetType::Dynaset);
  auto rc = db.OpenRecordset("SELECT * FROM tblRelationColumn WHERE idSession = -1", dao::RecordsetType::Dynaset);
  // These ids count through the whole session and do not restart with each table.
  int column = 0, index = 0, indexColumn = 0;
  for (int tb = 1; tb <= tables; ++tb) {
    const std::string name = "Table" + std::to_string(tb);
    t->AddNew();
    // The table rule names its columns by ColumnName. C2 and C3 both get type 4 below, so it
    // compares two numbers.
    for (auto [f, v] : std::initializer_list<std::pair<const char*, dao::Value>>{
             {"idSession", 1}, {"idTable", tb}, {"idDatabase", 1}, {"TableName", name}, {"XandorTableName", name},
             {"XandorConstraintName", name}, {"TableSpace", "T_B"}, {"CnvTableStruct", true},
             {"CnvDefault", true}, {"CnvValidation", true}, {"ValidationRule", "[C2] <= [C3]"}})
      t->SetField(f, v);
    t->Update();
    // Taken before the column loop moves the counter on; the indexes and the relationship address
    // columns as offsets from it.
    const int first = column + 1;
    for (int k = 0; k < kColumns; ++k) {
      ++column;
      const std::string cname = "C" + std::to_string(k);
      const bool text = k % 3 == 1;
      c->AddNew();
      // A single space stands for no default or no rule, which the generator's blank test skips.
      // With 30 columns, C2, C7, C12, C17, C22 and C27 get a default, and C3, C10, C17 and C24 a
      // rule.
      for (auto [f, v] : std::initializer_list<std::pair<const char*, dao::Value>>{
               {"idSession", 1}, {"idColumn", column}, {"idTable", tb}, {"ColumnName", cname},
               {"XandorColumnName", cname}, {"ColumnOrdinalPosition", k}, {"ColumnType", text ? 10 : 4},
               {"XandorDataType", text ? "VARCHAR2" : "NUMBER"}, {"XandorDeclaredLength", 50},
               {"XandorDeclaredPrecision", 11}, {"XandorDeclaredScale", 0}, {"ColumnAutoIncr", k == 0},
               {"NextCounterValue", k == 0 ? dao::Value(100) : dao::Value()},
               {"DefaultValue", k % 5 == 2 ? "0" : " "}, {"ValidationRule", k % 7 == 3 ? ">=0" : " "}})
        c->SetField(f, v);
      c->Update();
    }
    // Adds one index to the current table, with its columns in the order given and FieldOrder
    // counted from 1. The table number is appended to the server name, so IX_A of table 12 becomes
    // IX_A12 and names do not repeat across tables.
    auto addIndex = [&](const std::string& iname, bool primary, std::initializer_list<int> cols) {
      ++index;
      i->AddNew();
      for (auto [f, v] : std::initializer_list<std::pair<const char*, dao::Value>>{
               {"idSession", 1}, {"idIndex", index}, {"idTable", tb}, {"idDatabase", 1}, {"IndexName", iname},
               {"XandorIndexName", iname + std::to_string(tb)}, {"CnvIndex", true}, {"IsPrimary", primary},
               {"IsUnique", primary}, {"IsForeign", false}, {"IndexSpace", "I_B"}})
        i->SetField(f, v);
      i->Update();
      int order = 0;
      for (int col : cols) {
        ic->AddNew();
        for (auto [f, v] : std::initializer_list<std::pair<const char*, dao::Value>>{
                 {"idSession", 1}, {"idIndexColumn", ++indexColumn}, {"idIndex", index}, {"idColumn", col},
                 {"FieldOrder", ++order}})
          ic->SetField(f, v);
        ic->Update();
      }
    };
    // The three indexes cover C0, then C4 and C5, then C7. They must not share a column, because
    // RemoveDuplicates would switch off the overlapping plain ones and the benchmark would
    // generate fewer statements.
    addIndex("PK_", true, {first});
    addIndex("IX_A", false, {first + 4, first + 5});
    addIndex("IX_B", false, {first + 7});
    // The first table has no predecessor, so 250 tables give 249 relationships, with ids starting
    // at 2.
    if (tb > 1) {
      r->AddNew();
      for (auto [f, v] : std::initializer_list<std::pair<const char*, dao::Value>>{
               {"idSession", 1}, {"idRelation", tb}, {"ParentTableID", tb - 1}, {"ChildTableID", tb},
               {"XandorRelationName", "R" + std::to_string(tb)}, {"CnvRelation", true}, {"IsDeleteCascade", true}})
        r->SetField(f, v);
      r->Update();
      rc->AddNew();
      for (auto [f, v] : std::initializer_list<std::pair<const char*, dao::Value>>{
               {"idSession", 1}, {"idRelationColumn", tb}, {"idRelation", tb}, {"idParentColumn", first - kColumns},
               {"idChildColumn", first + 1}})
        rc->SetField(f, v);
      rc->Update();
    }
  }
  db.CommitTrans();
}

void BM_GenDDL(benchmark::State& state) {
  const int tables = static_cast<int>(state.range(0));
  const std::string path = Path(tables);
  // A file left by an interrupted run would otherwise be in the way of the new database.
  std::filesystem::remove(path);
  auto db = dao::CreateDatabase(path);
  // Schema and session rows are committed before the loop, so the rollback in each iteration
  // undoes the generated queue but not the input.
  db->BeginTrans();
  repository::DSCreateSchema(*db);
  db->CommitTrans();
  Build(*db, tables);
  clsErrorLog log(*db);
  log.SessionID(1);
  long statements = 0;
  for (auto _ : state) {
    db->BeginTrans();
    ddlgen::GenDDL(*db, 1, log);
    // Counting and rolling back stay outside the measured time. The count has to come first, since
    // the rollback removes the queue rows it counts.
    state.PauseTiming();
    statements = db->OpenRecordset("SELECT Count(*) FROM tblCommand WHERE idSession = 1",
                                   dao::RecordsetType::Snapshot)->Field(0).AsInt();
    db->Rollback();  // every iteration starts from the scanned session
    log.SessionID(1);
    state.ResumeTiming();
  }
  state.counters["statements"] = static_cast<double>(statements);
  // The value is the count of one iteration; this flag makes the library multiply it by the
  // iterations before dividing by the elapsed time.
  state.counters["statements/s"] =
      benchmark::Counter(static_cast<double>(statements), benchmark::Counter::kIsIterationInvariantRate);
  db->Close();
  std::filesystem::remove(path);
}

// Each size doubles the one before, so linear cost shows as a time that doubles too. The iteration
// count is fixed at three, and rates are based on wall-clock time.
BENCHMARK(BM_GenDDL)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
