// Any bytes: neither function may overrun its buffers or crash, and what
// MakeXanObj derives is always a name CheckXanObj accepts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "namecheck/dbshnls33.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // c_str() ends at the first NUL

  // Exactly the documented minimum sizes, so a write past them is caught.
  char* out = new char[DBSHNLS33_OUTPUT_MIN];
  int32_t n = MakeXanObj(text.c_str(), out);
  if (n < 1 || n > DBSHNLS33_NAME_MAX || std::strlen(out) != static_cast<size_t>(n))
    __builtin_trap();
  char* bad = new char[DBSHNLS33_BADCHAR_MIN];
  if (CheckXanObj(out, bad) != DBSHNLS33_VALID || bad[0] != '\0') __builtin_trap();

  int32_t r = CheckXanObj(text.c_str(), bad);
  if (r < DBSHNLS33_VALID || r > DBSHNLS33_TOO_LONG) __builtin_trap();
  if ((r == DBSHNLS33_BAD_CHAR) != (bad[0] != '\0')) __builtin_trap();
  delete[] bad;
  delete[] out;
  return 0;
}
