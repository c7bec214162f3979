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

// Returns 2 for wrong arguments, 1 for any failure and 0 only when the whole answer matched.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: npxa_client \"(ADDRESS=(PROTOCOL=IPC)(PIPE=name))\" size\n");
    return 2;
  }
  Layer layer;
  NlAddress addr;
  if (!LoadBesideProgramAndBind("npxa_client", argv[1], layer, addr)) return 1;
  Connection conn;
  if (layer.ops().connect(kConnCall, &addr, &conn.ops, &conn.object, &conn.info, &conn.error) !=
      0) {
    std::fprintf(stderr, "npxa_client: call failed: %u/%u\n", conn.error.transport,
                 conn.error.os);
    return 1;
  }
  // A text without digits gives 0; then only the header is sent and an empty answer matches.
  uint64_t length = std::strtoull(argv[2], nullptr, 10);
  std::vector<uint8_t> data(length), answer(length);
  // A fixed seed gives the same data in each run. The first step gives x = 3554416254, and bits 16
  // to 23 of it make the byte 0xDC.
  uint32_t x = 12345;
  for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  uint8_t header[8];
  // The length travels in the machine's own byte order, which suits two programs on one machine.
  std::memcpy(header, &length, sizeof length);
  if (!WriteAll(conn, header, sizeof header) || !WriteAll(conn, data.data(), data.size()) ||
      !ReadExactly(conn, answer.data(), answer.size())) {
    std::fprintf(stderr, "npxa_client: transfer failed: %u/%u\n", conn.error.transport,
                 conn.error.os);
    return 1;
  }
  for (std::size_t i = 0; i < length; ++i) {
    // The first byte 0xDC must come back as 0x86.
    if (answer[i] != (data[i] ^ 0x5A)) {
      std::fprintf(stderr, "npxa_client: byte %zu differs\n", i);
      return 1;
    }
  }
  // The server takes this disconnect as the proper end of the conversation.
  conn.ops->disconnect(&conn.object);
  std::printf("exchanged %llu bytes\n", static_cast<unsigned long long>(length));
  return 0;
}
