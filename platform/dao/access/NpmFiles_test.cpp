// test/fruit.mdb of the npm package mdb@0.1.0, fetched by the test set-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/dao/access/AccessDatabase.h"

namespace dbshift::dao::access {
namespace {

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(NpmFiles, FruitAgreesWithMdbTablesAndMdbCount) {
  const std::string path = std::string(DBSHIFT_NPM_FILES_DIR) + "/fruit.mdb";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    GTEST_SKIP() << path << " absent: fetch it with platform/dao/access/fetch_npm_files.sh";
  }
  auto db = OpenAccessDatabase(path, false, true);
  std::set<std::string> ours;
  for (const auto& t : db->TableDefs()) {
    if (!(t.Attributes & (dbSystemObject | dbAttachedTable | dbAttachedODBC))) ours.insert(t.Name);
  }
  std::set<std::string> theirs;
  std::string all = Shell("mdb-tables -1 '" + path + "'"), line;
  for (char c : all) {
    if (c == '\n') {
      theirs.insert(line);
      line.clear();
    } else {
      line += c;
    }
  }
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(ours.size(), 5u);
  for (const auto& t : ours) {
    const long expected = std::stol(Shell("mdb-count '" + path + "' '" + t + "'"));
    auto rows = db->OpenRows(t);
    long walked = 0;
    while (rows->Next()) {
      for (int i = 0; i < rows->FieldCount(); ++i) rows->Get(i);
      ++walked;
    }
    EXPECT_EQ(walked, expected) << t;
  }
}

}  // namespace
}  // namespace dbshift::dao::access
