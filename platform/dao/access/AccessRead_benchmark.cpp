// Reading every value of every user table of Northwind through the layer,
// beside mdb-export of the same tables (which also decodes every value).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dao/access/AccessDatabase.h"
#include "platform/dao/access/SavedQueries.h"

extern char** environ;

namespace {

namespace ax = dbshift::dao::access;

// DBSHIFT_BENCH_ACCESS_FILE names another file (make_large_northwind.py
// writes a large one).
const std::string kNorthwind = std::getenv("DBSHIFT_BENCH_ACCESS_FILE")
                                   ? std::getenv("DBSHIFT_BENCH_ACCESS_FILE")
                                   : std::string(DBSHIFT_FIXTURES_DIR) + "/northwind.mdb";

std::vector<std::string> UserTables() {
  auto db = ax::OpenAccessDatabase(kNorthwind, false, true);
  std::vector<std::string> names;
  for (const auto& t : db->TableDefs()) {
    if (!(t.Attributes & (ax::dbSystemObject | ax::dbAttachedTable | ax::dbAttachedODBC))) {
      names.push_back(t.Name);
    }
  }
  return names;
}

bool HaveNorthwind(benchmark::State& state) {
  struct stat st {};
  if (::stat(kNorthwind.c_str(), &st) == 0) return true;
  state.SkipWithError("northwind.mdb absent");
  return false;
}

// Opens the database and reads every value, long values whole.
void ReadAll(const std::vector<std::string>& tables, int64_t& values) {
  auto db = ax::OpenAccessDatabase(kNorthwind, false, true);
  for (const auto& name : tables) {
    auto rows = db->OpenRows(name);
    while (rows->Next()) {
      for (int i = 0; i < rows->FieldCount(); ++i) {
        benchmark::DoNotOptimize(rows->Get(i));
        ++values;
      }
    }
  }
}

void BM_LayerReadAll(benchmark::State& state) {
  if (!HaveNorthwind(state)) return;
  const auto tables = UserTables();
  int64_t values = 0;
  for (auto _ : state) ReadAll(tables, values);
  state.counters["values"] = benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LayerReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first open of a file includes the trial read in a child process.
void BM_LayerReadAllFirstOpen(benchmark::State& state) {
  if (!HaveNorthwind(state)) return;
  const auto tables = UserTables();
  int64_t values = 0;
  for (auto _ : state) {
    ax::ForgetFileVerdicts();
    ReadAll(tables, values);
  }
}
BENCHMARK(BM_LayerReadAllFirstOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading the saved queries of an open file: Northwind's 22, and a file
// with none (what a scan adds for such a file).
void BM_ReadSavedQueries(benchmark::State& state, const std::string& file) {
  const std::string path = std::string(DBSHIFT_FIXTURES_DIR) + "/" + file;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    state.SkipWithError("fixture absent");
    return;
  }
  auto db = ax::OpenAccessDatabase(path, false, true);
  size_t queries = 0;
  for (auto _ : state) queries = ax::ReadSavedQueries(*db).size();
  state.counters["queries"] = static_cast<double>(queries);
}
BENCHMARK_CAPTURE(BM_ReadSavedQueries, northwind, std::string("northwind.mdb"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadSavedQueries, none, std::string("testV2000.mdb"))->Unit(benchmark::kMicrosecond);

void BM_MdbExportAll(benchmark::State& state) {
  if (!HaveNorthwind(state)) return;
  const auto tables = UserTables();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    for (const auto& name : tables) {
      std::vector<char*> argv = {const_cast<char*>("mdb-export"), const_cast<char*>("-b"),
                                 const_cast<char*>("raw"), const_cast<char*>(kNorthwind.c_str()),
                                 const_cast<char*>(name.c_str()), nullptr};
      pid_t pid;
      if (posix_spawnp(&pid, "mdb-export", &actions, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError("mdb-export not found");
        break;
      }
      int status;
      waitpid(pid, &status, 0);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_MdbExportAll)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
