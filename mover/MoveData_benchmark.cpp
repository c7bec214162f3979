// Moving a typical table (ten columns: numbers, short texts, dates, a memo)
// from an in-memory Access database into PostgreSQL through the ODBC layer,
// against two peers on the same rows: psql's \copy from CSV and a plain
// script of one INSERT per row. Needs a cluster from scripts/pg-cluster.sh
// (DBSHIFT_PG_DIR=DIR). Reports rows/s and the mover's peak memory growth.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "diagnostics/ErrorLog.h"
#include "mover/Mover.h"
#include "diagnostics/tests/PgCluster.h"
#include "platform/dao/access/MemoryAccessDatabase.h"
#include "repository/ReferenceData.h"
#include "repository/Schema.h"

namespace dbshift {
namespace {

using namespace dao::access;
using dao::Value;

const char* kColumns[10][2] = {{"id", "NUMBER"},     {"name", "VARCHAR2"}, {"code", "VARCHAR2"},
                               {"amount", "NUMBER"}, {"price", "NUMBER"},  {"qty", "NUMBER"},
                               {"ordered", "DATE"},  {"shipped", "DATE"},  {"paid", "NUMBER"},
                               {"note", "LONG"}};
const int32_t kTypes[10] = {dbLong, dbText, dbText, dbDouble, dbCurrency, dbInteger, dbDate, dbDate, dbBoolean, dbMemo};
const char* kPgTable =
    "(id integer, name varchar(50), code varchar(20), amount double precision, price numeric(15,4), "
    "qty smallint, ordered timestamp, shipped timestamp, paid smallint, note text)";

std::vector<Value> Row(int i) {
  return {Value(i),
          Value("Customer name " + std::to_string(i % 9973)),
          Value("C" + std::to_string(i % 997)),
          Value(i * 1.5),
          Value((i % 10000) / 100.0),
          Value(i % 300),
          Value(dao::Date{40000.0 + i % 5000 + 0.5}),
          i % 10 == 0 ? Value() : Value(dao::Date{40003.0 + i % 5000}),
          Value(i % 2 == 0),
          Value("Delivered to the back door, ring twice. Order " + std::to_string(i))};
}

std::string CsvLine(int i) {
  auto r = Row(i);
  char date1[32], date2[32];
  // The same instants as the Access dates above.
  auto fmt = [](char* out, double serial) {
    std::time_t t = static_cast<std::time_t>((serial - 25569.0) * 86400.0);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(out, 32, "%Y-%m-%d %H:%M:%S", &tm);
  };
  fmt(date1, r[6].AsDate().serial);
  if (!r[7].IsNull()) fmt(date2, r[7].AsDate().serial);
  return std::to_string(i) + "," + r[1].AsText() + "," + r[2].AsText() + "," + std::to_string(i * 1.5) + "," +
         std::to_string((i % 10000) / 100.0) + "," + std::to_string(i % 300) + "," + date1 + "," +
         (r[7].IsNull() ? "" : date2) + "," + (i % 2 == 0 ? "-1" : "0") + ",\"" + r[9].AsText() + "\"\n";
}

int64_t KiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
  return 0;
}

std::optional<testing::PgCluster> Cluster(benchmark::State& state) {
  auto c = testing::FindPgCluster();
  if (!c) state.SkipWithError("no PostgreSQL cluster: scripts/pg-cluster.sh start DIR; DBSHIFT_PG_DIR=DIR");
  return c;
}

// psql on a script file, with the cluster's environment.
void PsqlFile(const testing::PgCluster& pg, const std::string& path) {
  std::string cmd = "bash -c '. \"" + pg.dir + "/env\" && psql -X -q -v ON_ERROR_STOP=1 -f \"" + path +
                    "\"' >/dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "psql failed on %s\n", path.c_str());
}
void Psql(const testing::PgCluster& pg, const std::string& sql) {
  std::string path = pg.dir + "/bench.sql";
  std::ofstream(path) << sql << "\n";
  PsqlFile(pg, path);
}

void BM_MoverOdbc(benchmark::State& state) {
  auto pg = Cluster(state);
  if (!pg) return;
  const int rows = static_cast<int>(state.range(0));
  const int batch = static_cast<int>(state.range(1));
  auto dir = std::filesystem::temp_directory_path() / ("dbshift-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);

  MemoryAccessDatabase access("/bench/shop.mdb");
  TableDef t;
  t.Name = "Orders";
  for (int c = 0; c < 10; ++c) {
    Field f;
    f.Name = kColumns[c][0];
    f.Type = kTypes[c];
    t.Fields.push_back(f);
  }
  access.AddTable(t);
  for (int i = 1; i <= rows; ++i) access.AddRow("Orders", Row(i));
  MemoryWorkspace ws;
  ws.Add(access);

  auto repo = dao::CreateDatabase((dir / "ds.mdb").string());
  repo->BeginTrans();
  repository::DSCreateSchema(*repo);
  repository::InsertNewSessionRows(*repo, 1, "B");
  repo->Execute("INSERT INTO tblDatabase (idSession, idDatabase, DatabaseName, XandorUser) VALUES "
                "(1, 1, '/bench/shop.mdb', 'benchuser')", dao::dbFailOnError);
  repo->Execute("INSERT INTO tblTable (idSession, idTable, idDatabase, TableName, XandorTableName, CnvTableStruct, "
                "CnvMoveData) VALUES (1, 1, 1, 'Orders', 'orders', TRUE, TRUE)", dao::dbFailOnError);
  for (int c = 0; c < 10; ++c)
    repo->Execute("INSERT INTO tblColumn (idSession, idColumn, idTable, ColumnName, XandorColumnName, ColumnType, "
                  "XandorDataType) VALUES (1, " + std::to_string(c + 1) + ", 1, '" + kColumns[c][0] + "', '" +
                      kColumns[c][0] + "', " + std::to_string(kTypes[c]) + ", '" + kColumns[c][1] + "')",
                  dao::dbFailOnError);
  repo->CommitTrans();
  clsErrorLog log(*repo);
  log.SessionID(1);

  for (auto _ : state) {
    Psql(*pg, "DROP SCHEMA IF EXISTS benchuser CASCADE; DROP ROLE IF EXISTS benchuser;"
              "CREATE ROLE benchuser LOGIN PASSWORD 'oyazsk';"
              "CREATE SCHEMA benchuser AUTHORIZATION benchuser;"
              "CREATE TABLE benchuser.orders " + std::string(kPgTable) + ";"
              "ALTER TABLE benchuser.orders OWNER TO benchuser;");
    mover::MoverContext ctx{*repo, 1, log, ws};
    mover::SetMoveBatchRows(batch);
    mover::XO4O().session = xo::CreateServerObject(xo::kSessionProgId);
    int32_t done = 1;
    const int64_t rssBefore = KiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // peak from here on
    auto start = std::chrono::steady_clock::now();
    mover::MData(ctx, pg->odbc, done, rows);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["rows_per_s"] = rows / seconds;
    state.counters["peak_growth_MiB"] = static_cast<double>(KiB("VmHWM:") - rssBefore) / 1024.0;
    mover::XO4O().Release();
  }
  auto rs = repo->OpenRecordset("SELECT NumberOfRowsMovedToXandor FROM tblTable", dao::RecordsetType::Snapshot);
  if (rs->Field(0).AsInt() != rows) state.SkipWithError("not every row arrived");
  repo->Close();
  Psql(*pg, "DROP SCHEMA IF EXISTS benchuser CASCADE; DROP ROLE IF EXISTS benchuser;");
  std::filesystem::remove_all(dir);
}

// The peers read the same rows from files written before the clock starts.
void Peer(benchmark::State& state, bool copy) {
  auto pg = Cluster(state);
  if (!pg) return;
  const int rows = static_cast<int>(state.range(0));
  auto file = std::filesystem::temp_directory_path() / ("dbshift-bench-" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream out(file);
    for (int i = 1; i <= rows; ++i) {
      std::string line = CsvLine(i);
      if (copy) {
        out << line;
      } else {
        // One INSERT per row, as a plain script would.
        auto r = Row(i);
        line.pop_back();
        std::string values;
        std::string field;
        bool quoted = false;
        std::vector<std::string> parts;
        for (char ch : line) {
          if (ch == '"') quoted = !quoted;
          else if (ch == ',' && !quoted) { parts.push_back(field); field.clear(); }
          else field += ch;
        }
        parts.push_back(field);
        for (size_t k = 0; k < parts.size(); ++k) {
          bool text = k == 1 || k == 2 || k == 6 || k == 7 || k == 9;
          values += (k ? "," : "") + (parts[k].empty() ? std::string("NULL") : text ? "'" + parts[k] + "'" : parts[k]);
        }
        out << "INSERT INTO peer.orders VALUES (" << values << ");\n";
      }
    }
  }
  for (auto _ : state) {
    Psql(*pg, "DROP SCHEMA IF EXISTS peer CASCADE; CREATE SCHEMA peer; CREATE TABLE peer.orders " +
                  std::string(kPgTable) + ";");
    std::string copyScript = pg->dir + "/copy.sql";
    std::ofstream(copyScript) << "\\copy peer.orders FROM '" << file.string() << "' CSV\n";
    auto start = std::chrono::steady_clock::now();
    PsqlFile(*pg, copy ? copyScript : file.string());
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["rows_per_s"] = rows / seconds;
  }
  Psql(*pg, "DROP SCHEMA IF EXISTS peer CASCADE;");
  std::filesystem::remove(file);
}

void BM_PsqlCopy(benchmark::State& state) { Peer(state, true); }
void BM_InsertScript(benchmark::State& state) { Peer(state, false); }

BENCHMARK(BM_MoverOdbc)->Args({100000, 500})->Args({100000, 2000})->Args({1000000, 500})->Args({100000, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PsqlCopy)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_InsertScript)->Arg(100000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace dbshift
