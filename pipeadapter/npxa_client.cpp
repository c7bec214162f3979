// Calls a server through the adapter, sends <size> bytes and checks the
// answer (every byte XOR 0x5A).
//   npxa_client "<address>" <size>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipeadapter/NpxaPeer.h"

using namespace dbshift::npxa;
using namespace dbshift::netlayer;

static std::string ProgramDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? static_cast<std::size_t>(n) : 0);
  return p.substr(0, p.rfind('/'));
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: npxa_client \"(ADDRESS=(PROTOCOL=IPC)(PIPE=name))\" size\n");
    return 2;
  }
  Layer layer;
  std::string why;
  if (!layer.Load(AdapterPath(ProgramDir()), &why)) {
    std::fprintf(stderr, "npxa_client: %s\n", why.c_str());
    return 1;
  }
  NlAddress addr;
  NlError err{};
  if (layer.Bind(argv[1], &addr, &err) != 0) {
    std::fprintf(stderr, "npxa_client: bind failed: %u\n", err.transport);
    return 1;
  }
  Connection conn;
  if (layer.ops().connect(kConnCall, &addr, &conn.ops, &conn.object, &conn.info, &conn.error) !=
      0) {
    std::fprintf(stderr, "npxa_client: call failed: %u/%u\n", conn.error.transport,
                 conn.error.os);
    return 1;
  }
  uint64_t length = std::strtoull(argv[2], nullptr, 10);
  std::vector<uint8_t> data(length), answer(length);
  uint32_t x = 12345;
  for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  uint8_t header[8];
  std::memcpy(header, &length, sizeof length);
  if (!WriteAll(conn, header, sizeof header) || !WriteAll(conn, data.data(), data.size()) ||
      !ReadExactly(conn, answer.data(), answer.size())) {
    std::fprintf(stderr, "npxa_client: transfer failed: %u/%u\n", conn.error.transport,
                 conn.error.os);
    return 1;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (answer[i] != (data[i] ^ 0x5A)) {
      std::fprintf(stderr, "npxa_client: byte %zu differs\n", i);
      return 1;
    }
  }
  conn.ops->disconnect(&conn.object);
  std::printf("exchanged %llu bytes\n", static_cast<unsigned long long>(length));
  return 0;
}
