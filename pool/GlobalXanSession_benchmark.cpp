// Borrow-and-return pairs per second from 8 threads, and the time of
// OpenDatabases (twenty logons). BM_*Odbc run the component loaded with
// dlopen against the PostgreSQL cluster in $DBSHIFT_PG_DIR
// (scripts/pg-cluster.sh start DIR); BM_BorrowReturnInProcess measures the
// pool alone on a stand-in server.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <optional>

#include "diagnostics/tests/PgCluster.h"
#include "platform/component/Client.h"
#include "pool/GlobalXanSession.h"
#include "pool/XXanSession.h"
#include "pool/tests/TestServer.h"

namespace dbshift::pool {
namespace {

using component::Call;

struct OdbcPool {
  std::unique_ptr<component::Library> library;
  component::Ref pool;
  std::string odbc, connect;
};

// The component and a pool over the cluster, made once; null without a cluster.
OdbcPool* TheOdbcPool() {
  static std::once_flag once;
  static std::optional<OdbcPool> p;
  std::call_once(once, [] {
    auto c = dbshift::testing::FindPgCluster();
    if (!c) return;
    p.emplace();
    p->library = std::make_unique<component::Library>(DBSHIFT_BIN_DIR "/libGlobalXanSession.so");
    p->pool = p->library->Create(GLOBALXANSESSION_CLSID);
    p->odbc = c->odbc;
    p->connect = c->user + "/" + c->password;
    Call(p->pool.get(), "OpenDatabases", {xc_text(p->odbc.c_str()), xc_text(p->connect.c_str()), xc_int(0)});
  });
  return p ? &*p : nullptr;
}

void BM_OpenDatabasesOdbc(benchmark::State& state) {
  OdbcPool* p = TheOdbcPool();
  if (!p) return state.SkipWithError("no cluster: scripts/pg-cluster.sh start DIR and set DBSHIFT_PG_DIR=DIR");
  for (auto _ : state)
    Call(p->pool.get(), "OpenDatabases", {xc_text(p->odbc.c_str()), xc_text(p->connect.c_str()), xc_int(0)});
  state.counters["logons/s"] = benchmark::Counter(double(state.iterations()) * kPoolSize, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenDatabasesOdbc)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Each thread borrows as its own holder and returns at once; the database
// object it gets is released too, as a caller would.
void BM_BorrowReturnOdbc(benchmark::State& state) {
  OdbcPool* p = TheOdbcPool();
  if (!p) return state.SkipWithError("no cluster: scripts/pg-cluster.sh start DIR and set DBSHIFT_PG_DIR=DIR");
  xc_value holder = xc_int(state.thread_index() + 1);
  for (auto _ : state) {
    component::Result db = Call(p->pool.get(), "GetDatabase", {holder});
    Call(p->pool.get(), "ReleaseDatabase", {holder});
  }
  state.counters["pairs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BorrowReturnOdbc)->Threads(8)->UseRealTime();

void BM_BorrowReturnInProcess(benchmark::State& state) {
  static dbshift::testing::TestServer* server = new dbshift::testing::TestServer;
  static XXanSession* pool = [] {
    auto* p = new XXanSession;
    p->OpenDatabases("bench", "user/password", 0);
    return p;
  }();
  (void)server;
  int32_t holder = state.thread_index() + 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pool->GetDatabase(holder));
    pool->ReleaseDatabase(holder);
  }
  state.counters["pairs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BorrowReturnInProcess)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace dbshift::pool
