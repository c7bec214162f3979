// libFuzzer target: libmdb and this layer's reading code on arbitrary bytes,
// in-process (without the trial-read child), to learn where libmdb fails.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dao/access/MdbReader.h"
#include "platform/errors/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // mdb_open_buffer keeps the pointer and reads from it; give it a copy it may
  // not outlive.
  std::vector<uint8_t> copy(data, data + size);
  MdbHandle* mdb = mdb_open_buffer(copy.data(), copy.size(), MDB_NOFLAGS);
  if (!mdb) return 0;
  try {
    dbshift::dao::access::detail::ReadEverything(mdb, "/nonexistent/fuzz.mdb");
  } catch (const dbshift::Error&) {
  }
  mdb_close(mdb);
  return 0;
}
