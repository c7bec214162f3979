// Throughput of a connection through the adapter and the cost of setting one up.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pipeadapter/NpxaPeer.h"

using namespace dbshift::npxa;
using namespace dbshift::netlayer;

namespace {

// Gives a run its own pipe directory. The variable is set before the adapter is loaded, and both
// ends of a connection live in this process, so they see the same directory.
struct Bench {
  Layer layer;
  std::string dir;
  Bench() {
    char d[] = "/tmp/npxa-bench-XXXXXX";
    dir = mkdtemp(d);
    setenv("DBSHIFT_PIPE_DIR", dir.c_str(), 1);
    std::string why;
    if (!layer.Load(AdapterPath(DBSHIFT_BIN_DIR), &why)) std::abort();
  }
  ~Bench() { std::system(("rm -rf '" + dir + "'").c_str()); }
  // A bind failure gives -1 and leaves c.error untouched, because its error goes into a local
  // record. Connect failures land in c.error.
  int Open(const char* text, int kind, Connection& c) {
    NlAddress addr;
    NlError err{};
    if (layer.Bind(text, &addr, &err) != 0) return -1;
    return layer.ops().connect(kind, &addr, &c.ops, &c.object, &c.info, &c.error);
  }
};

// One echo round trip of state.range(0) bytes per iteration.
void BM_RoundTrip(benchmark::State& state) {
  Bench b;
  const char* address = "(ADDRESS=(PIPE=bench))";
  Connection listener, served, client;
  if (b.Open(address, kConnListen, listener) != 0) return state.SkipWithError("listen");
  if (b.Open(address, kConnCall, client) != 0) return state.SkipWithError("call");
  // Accept is called through the listener, so the target has to be set first; the new connection
  // ends up in served.
  listener.object.acceptTarget = &served.object;
  if (b.layer.ops().connect(kConnAccept, nullptr, &served.ops, &listener.object, &served.info,
                            &listener.error) != 0)
    return state.SkipWithError("accept");
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  // The loop ends when a read or write fails, which happens once the client has disconnected.
  std::thread echo([&] {
    std::vector<uint8_t> buf(size);
    while (ReadExactly(served, buf.data(), size) && WriteAll(served, buf.data(), size)) {
    }
  });
  std::vector<uint8_t> out(size, 0xA5), in(size);
  for (auto _ : state) {
    if (!WriteAll(client, out.data(), size) || !ReadExactly(client, in.data(), size))
      state.SkipWithError("transfer");
  }
  // Bytes count in both directions: with size 64 each iteration adds 128.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(size));
  // The client has to leave before the join, or the echo thread would stay blocked in its read.
  client.ops->disconnect(&client.object);
  echo.join();
  served.ops->disconnect(&served.object);
  listener.ops->disconnect(&listener.object);
}
// Wall time is used because half of the work happens on the echo thread, outside the main thread's
// CPU time.
BENCHMARK(BM_RoundTrip)->Arg(64)->Arg(4096)->Arg(1 << 20)->UseRealTime();

// Call, accept and disconnect of both ends.
void BM_ConnectAccept(benchmark::State& state) {
  Bench b;
  const char* address = "(ADDRESS=(PIPE=setup))";
  Connection listener;
  if (b.Open(address, kConnListen, listener) != 0) return state.SkipWithError("listen");
  for (auto _ : state) {
    Connection client, served;
    // The call succeeds before anyone accepts, so one thread can play both ends. Accept then
    // leaves the listener with a new pipe for the next iteration.
    if (b.Open(address, kConnCall, client) != 0) return state.SkipWithError("call");
    listener.object.acceptTarget = &served.object;
    if (b.layer.ops().connect(kConnAccept, nullptr, &served.ops, &listener.object, &served.info,
                              &listener.error) != 0)
      return state.SkipWithError("accept");
    client.ops->disconnect(&client.object);
    served.ops->disconnect(&served.object);
  }
  listener.ops->disconnect(&listener.object);
}
BENCHMARK(BM_ConnectAccept);

}  // namespace
