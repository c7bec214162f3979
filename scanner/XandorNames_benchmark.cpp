// Deriving unique server names for 100 000 columns of 1 000 tables, with the
// clashes that need randomised suffixes, as a scan of a large database does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "scanner/XandorNames.h"

namespace {

using namespace dbshift::scanner;

struct Table {
  std::string name;
  std::vector<std::string> columns;
};

// 1 000 tables of 100 columns. Per table: pairs like "Amount 7" / "Amount_7"
// that derive the same name, reserved words ("Date", "Level"), punctuation,
// accented letters and names long enough to be cut to the same 26 bytes.
std::vector<Table> MakeTables() {
  std::vector<Table> tables;
  tables.reserve(1000);
  for (int t = 0; t < 1000; ++t) {
    Table table;
    table.name = (t % 2 ? "Order Details " : "Order_Details ") + std::to_string(t / 2);
    for (int c = 0; c < 100; ++c) {
      switch (c % 10) {
        case 0: table.columns.push_back("Amount " + std::to_string(c)); break;
        case 1: table.columns.push_back("Amount_" + std::to_string(c - 1)); break;  // clash
        case 2: table.columns.push_back((c / 10) % 2 ? "Date" : "Level"); break;  // reserved, clash
        case 3: table.columns.push_back("Unit Price ($) " + std::to_string(c)); break;
        case 4: table.columns.push_back("Größe der Lieferung " + std::to_string(c)); break;
        case 5: table.columns.push_back("2nd Quarter " + std::to_string(c)); break;
        case 6: table.columns.push_back("A very long column name that is cut " + std::to_string(c)); break;
        default: table.columns.push_back("Field" + std::to_string(c)); break;
      }
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

void BM_UniqueColumnNames(benchmark::State& state) {
  auto tables = MakeTables();
  LoadReservedWords();
  // Load the library outside the timing: dlopen happens once per run.
  benchmark::DoNotOptimize(sGetXandorName("warm up"));
  long names = 0;
  for (auto _ : state) {
    clsTableInfo tableNames;
    for (const auto& table : tables) {
      benchmark::DoNotOptimize(sGetUniqueXandorName(table.name, tableNames, "AddLocalTable"));
      clsColumnInfo columnNames;
      for (const auto& column : table.columns) {
        benchmark::DoNotOptimize(sGetUniqueXandorName(column, columnNames, "AddLocalTable"));
      }
      names += 1 + static_cast<long>(table.columns.size());
    }
  }
  state.SetItemsProcessed(names);
  state.counters["time_per_name"] = benchmark::Counter(
      static_cast<double>(names), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UniqueColumnNames)->Unit(benchmark::kMillisecond);

void BM_sGetXandorName(benchmark::State& state) {
  LoadReservedWords();
  benchmark::DoNotOptimize(sGetXandorName("warm up"));
  for (auto _ : state) benchmark::DoNotOptimize(sGetXandorName("Unit Price ($) of the Order"));
}
BENCHMARK(BM_sGetXandorName);

}  // namespace
