// Converting a mixed set of typical defaults and validation rules.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "exprconv/Parser.h"

namespace {

// One Convert call's inputs. An empty column stands for a table rule, and isDefault picks between
// the default's language and the rule's.
struct Item {
  const char* text;
  bool isDefault;
  const char* column;
  int16_t type;
};

// Twenty inputs that mix shorthand rules such as ">=0", which lean on the column name, with full
// conditions, defaults and nested calls.
const Item kTypical[] = {
    {">=0", false, "UnitPrice", 5},
    {">0", false, "Quantity", 3},
    {"Between 0 And 1", false, "Discount", 6},
    {"<Date()", false, "BirthDate", 8},
    {"0", true, "Freight", 5},
    {"1", true, "Quantity", 3},
    {"No", true, "Discontinued", 1},
    {"Date()", true, "OrderDate", 8},
    {"Now()", true, "Stamp", 8},
    {"\"n/a\"", true, "Code", 10},
    {"In ('A','B','C')", false, "Grade", 10},
    {"Is Null Or >0", false, "Qty", 4},
    {"Yes Or No", false, "Flag", 1},
    {"Len([Code])=5", false, "Code", 10},
    {"[Start] <= [End]", false, "", 0},
    {">#1/1/1990#", false, "Hired", 8},
    {"Left([Name],1) & UCase([City])", true, "Tag", 10},
    {"Year(Date())", true, "Yr", 3},
    {"Not [Closed]", true, "Open", 1},
    {"2^3 + 7 Mod 2", true, "Qty", 4},
};

void BM_ConvertTypical(benchmark::State& state) {
  // A few hundred conversions per iteration, the mix repeated.
  std::vector<Item> items;
  // 15 copies of the 20 items give 300 conversions per iteration. The list is built before the
  // timed loop, so its cost is not measured.
  for (int i = 0; i < 15; ++i) items.insert(items.end(), std::begin(kTypical), std::end(kTypical));
  dbshift::clsParser parser;
  for (auto _ : state) {
    for (const auto& it : items) {
      int16_t kind = 0;
      benchmark::DoNotOptimize(parser.Convert(it.text, it.isDefault, it.column, it.type, kind, true));
    }
  }
  // Counts conversions, not passes over the list, so the reported rate is expressions per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_ConvertTypical)->Unit(benchmark::kMicrosecond);

// Times a single shorthand rule, which shows the cost of one short call apart from the mix.
void BM_ConvertOneRule(benchmark::State& state) {
  dbshift::clsParser parser;
  for (auto _ : state) {
    int16_t kind = 0;
    benchmark::DoNotOptimize(parser.Convert("Between 0 And 1", false, "Discount", 6, kind, true));
  }
}
BENCHMARK(BM_ConvertOneRule)->Unit(benchmark::kMicrosecond);

}  // namespace
