/*
 * Times looking up the whole message range, first from the compiled-in English texts, then from
 * the French library, and one placeholder replacement. The lookup benchmarks set the locale, reset
 * and choose the source before the timed loop, so loading a library is not part of the measured
 * time.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "platform/nls/Nls.h"

namespace {

void LookupAll(benchmark::State& state) {
  for (auto _ : state) {
    for (int id = dbshift::kFirstMessage; id <= dbshift::kLastMessage; ++id)
      benchmark::DoNotOptimize(dbshift::NlsLoadString(id));
  }
  // Counts single lookups: 848 - 512 + 1 = 337 per pass, so the rate is per text.
  state.SetItemsProcessed(state.iterations() * (dbshift::kLastMessage - dbshift::kFirstMessage + 1));
}

void BM_LoadStringEnglish(benchmark::State& state) {
  setenv("LC_ALL", "en_US.UTF-8", 1);
  dbshift::nls::NlsReset();
  dbshift::NlsInit();
  LookupAll(state);
}
BENCHMARK(BM_LoadStringEnglish);

// Texts from res32f.so beside the program, with the character-limit scan.
void BM_LoadStringFrenchLibrary(benchmark::State& state) {
  setenv("LC_ALL", "fr_FR.UTF-8", 1);
  dbshift::nls::NlsReset();
  dbshift::NlsInit();
  if (!dbshift::nls::UsingLanguageLibrary()) {
    state.SkipWithError("res32f.so not found beside the program");
    return;
  }
  LookupAll(state);
}
BENCHMARK(BM_LoadStringFrenchLibrary);

void BM_ReplaceAllPlaceholder(benchmark::State& state) {
  std::string text = dbshift::NlsLoadString(596);
  for (auto _ : state) benchmark::DoNotOptimize(dbshift::ReplaceAll(text, "|", "-2147221504"));
}
BENCHMARK(BM_ReplaceAllPlaceholder);

}  // namespace
