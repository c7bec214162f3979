// Creating a repository, opening one for writing or for reading, and
// running a stored query by name.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dao/Database.h"
#include "engine/DS.h"
#include "repository/ReferenceData.h"

namespace {

std::string TempFolder() {
  char tmpl[] = "/tmp/ds_bench_XXXXXX";
  // mkdtemp writes the final name into its argument, hence a local array and not a literal; the
  // returned string is a copy.
  return mkdtemp(tmpl);
}

void BM_CreateRepository(benchmark::State& state) {
  std::string dir = TempFolder();
  std::string path = dir + "/ds.mdb";
  for (auto _ : state) {
    dbshift::DS ds;
    ds.CreateDS(path);
    // The file must go before the next round, since CreateDS refuses an existing one, but its
    // removal is kept out of the measured time.
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CreateRepository)->Unit(benchmark::kMillisecond);

// Argument 0 opens for writing (with the check of the relationship-name
// rule), 1 for reading.
void BM_OpenRepository(benchmark::State& state) {
  std::string dir = TempFolder();
  std::string path = dir + "/ds.mdb";
  // Made once outside the loop, so only opening and closing are measured.
  dbshift::DS().CreateDS(path);
  const auto access = state.range(0) == 0 ? dbshift::RepositoryAccess::ReadWrite : dbshift::RepositoryAccess::ReadOnly;
  for (auto _ : state) {
    dbshift::DS ds;
    ds.OpenDS(path, access);
    ds.CloseDS();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenRepository)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_StoredQueryByName(benchmark::State& state) {
  std::string dir = TempFolder();
  std::string path = dir + "/ds.mdb";
  dbshift::DS ds;
  ds.CreateDS(path);
  ds.OpenDS(path);
  auto& db = *ds.Database();
  for (int i = 1; i <= 50; ++i)
    dbshift::repository::InsertNewSessionRows(db, i, "session " + std::to_string(i));
  int id = 0;
  for (auto _ : state) {
    // Opened anew in each round, so finding the query by name is part of the measured time.
    auto q = db.OpenQueryDef("uiSessionEdit");
    // Cycles through the fifty sessions inserted above: id 0 asks for session 1, 49 for 50, and 50
    // for 1 again.
    q->SetParameter("pSessionID", (id++ % 50) + 1);
    auto rs = q->OpenRecordset(dbshift::dao::RecordsetType::Snapshot);
    // Keeps the compiler from dropping the read as unused.
    benchmark::DoNotOptimize(rs->Field("SessionName").AsText());
  }
  ds.CloseDS();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StoredQueryByName)->Unit(benchmark::kMicrosecond);

}  // namespace
