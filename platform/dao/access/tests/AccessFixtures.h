// Where the Access reader's tests find the real files, and their skip when
// the folder is absent.
#pragma once

#include <sys/stat.h>

#include <string>

namespace dbshift::dao::access {

inline const std::string kDir = DBSHIFT_FIXTURES_DIR;

inline std::string Fixture(const std::string& name) { return kDir + "/" + name; }

inline bool HaveFixtures() {
  struct stat st {};
  return ::stat(Fixture("northwind.mdb").c_str(), &st) == 0;
}

}  // namespace dbshift::dao::access

#define NEED_FIXTURES() \
  if (!::dbshift::dao::access::HaveFixtures()) GTEST_SKIP() << "no Access fixtures at " << ::dbshift::dao::access::kDir
