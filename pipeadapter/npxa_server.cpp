// Serves one client through the adapter: reads a length-prefixed message and
// answers with every byte XOR 0x5A, then waits for the client to leave.
//   npxa_server "<address>"      prints "listening <pipe name>" when ready
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pipeadapter/NpxaPeer.h"

using namespace dbshift::npxa;
using namespace dbshift::netlayer;

// Returns 2 for wrong arguments, 1 for any failure and 0 only when the client has left as
// expected.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: npxa_server \"(ADDRESS=(PROTOCOL=IPC)(PIPE=name))\"\n");
    return 2;
  }
  Layer layer;
  NlAddress addr;
  if (!LoadBesideProgramAndBind("npxa_server", argv[1], layer, addr)) return 1;
  Connection listener, client;
  if (layer.ops().connect(kConnListen, &addr, &listener.ops, &listener.object, &listener.info,
                          &listener.error) != 0) {
    std::fprintf(stderr, "npxa_server: listen failed: %u/%u\n", listener.error.transport,
                 listener.error.os);
    return 1;
  }
  // The name is printed by its length field, so no terminating zero is needed.
  std::printf("listening %.*s\n", static_cast<int>(listener.info.address.pipeNameLength),
              listener.info.address.pipeName);
  // Output to a pipe is buffered, so without the flush a program waiting for this line would not
  // see it and would never start the client.
  std::fflush(stdout);
  listener.object.acceptTarget = &client.object;
  // The accept error is recorded with the listener, which is why the message below reads it from
  // there.
  if (layer.ops().connect(kConnAccept, nullptr, &client.ops, &listener.object, &client.info,
                          &listener.error) != 0) {
    std::fprintf(stderr, "npxa_server: accept failed: %u/%u\n", listener.error.transport,
                 listener.error.os);
    return 1;
  }
  uint8_t header[8];
  if (!ReadExactly(client, header, sizeof header)) return 1;
  uint64_t length = 0;
  std::memcpy(&length, header, sizeof length);
  // A length of 0 gives an empty buffer, and the conversation goes on to the end check.
  std::vector<uint8_t> data(length);
  if (!ReadExactly(client, data.data(), data.size())) return 1;
  for (uint8_t& b : data) b ^= 0x5A;
  if (!WriteAll(client, data.data(), data.size())) return 1;
  // The client leaves after reading: end of file is 507.
  uint8_t extra;
  std::size_t n = 1;
  int rc = client.ops->read(&client.object, &extra, &n);
  // The read has to fail in exactly this way. A further byte from the client would give rc 0, and
  // another error code would count as a failure too.
  bool endSeen = rc == -1 && client.error.transport == 507;
  // Both ends are closed before the outcome is judged, so the failure path below has released them
  // as well.
  client.ops->disconnect(&client.object);
  listener.ops->disconnect(&listener.object);
  if (!endSeen) {
    std::fprintf(stderr, "npxa_server: expected end of file, got %d/%u\n", rc,
                 client.error.transport);
    return 1;
  }
  std::printf("served %llu bytes\n", static_cast<unsigned long long>(length));
  return 0;
}
