// A stand-in for the ODBC installer library. Every call appends one line to
// the file named by FAKE_ODBCINST_LOG: the function and the real path of the
// copy of this library that answered it.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string SelfPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&SelfPath), &info) || !info.dli_fname) return "?";
  char real[PATH_MAX];
  return realpath(info.dli_fname, real) ? real : info.dli_fname;
}

void Log(const std::string& line) {
  const char* file = getenv("FAKE_ODBCINST_LOG");
  if (!file) return;
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace

extern "C" {

#ifndef FAKE_WITHOUT_REMOVE
__attribute__((visibility("default"))) int SQLRemoveDriver(const char* driver, int,
                                                           std::uint32_t* usage) {
  Log("SQLRemoveDriver " + SelfPath() + " " + driver);
  *usage = 0;
  return 1;
}
#endif

__attribute__((visibility("default"))) int SQLInstallDriverEx(const char* attrs, const char* pathIn,
                                                              char* pathOut, std::uint16_t max,
                                                              std::uint16_t* len, std::uint16_t,
                                                              std::uint32_t* usage) {
  std::string list;
  for (const char* p = attrs; *p; p += std::strlen(p) + 1) list += std::string(p) + "|";
  Log("SQLInstallDriverEx " + SelfPath() + " " + (pathIn ? pathIn : "(null)") + " " + list);
  if (max > 0) pathOut[0] = '\0';
  *len = 0;
  *usage = 1;
  return 1;
}
}
