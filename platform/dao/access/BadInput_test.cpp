// Files that are not readable Access databases: each gives its Jet number
// and the process goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/dao/JetErrors.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"

namespace dbshift::dao::access {
namespace {

const std::string kDir = DBSHIFT_FIXTURES_DIR;

int32_t OpenNumber(const std::string& path) {
  try {
    auto db = OpenAccessDatabase(path, false, true);
    // Reading every row must not fail either.
    for (const auto& t : db->TableDefs()) {
      if (t.Attributes & (dbAttachedTable | dbAttachedODBC)) continue;
      auto rows = db->OpenRows(t.Name);
      while (rows->Next()) {
        for (int i = 0; i < rows->FieldCount(); ++i) rows->Get(i);
      }
    }
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/access_bad_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Northwind() {
    const std::string nw = ReadFile(kDir + "/northwind.mdb");
    if (nw.empty()) ADD_FAILURE() << "northwind.mdb unreadable";
    return nw;
  }
  bool HaveFixtures() {
    struct stat st {};
    return ::stat((kDir + "/northwind.mdb").c_str(), &st) == 0;
  }
  std::string dir_;
};

TEST_F(BadInput, PathsThatNameNoFile) {
  ::mkdir((dir_ + "/folder.mdb").c_str(), 0755);
  struct Case {
    std::string path;
    int32_t number;
  } cases[] = {
      {dir_ + "/missing.mdb", kJetFileNotFound},
      {dir_ + "/no/such/folder/x.mdb", kJetInvalidPath},
      {"Z:\\data\\orders.mdb", kJetInvalidPath},
      {"", kJetInvalidPath},
      {dir_ + "/folder.mdb", kJetInvalidPath},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenNumber(c.path), c.number) << c.path;
}

TEST_F(BadInput, FilesThatAreNotAccessDatabases) {
  std::mt19937 gen(7);
  std::string random(65536, '\0');
  for (char& c : random) c = static_cast<char>(gen());
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"empty.mdb", ""},
      {"random.mdb", random},
      {"text.mdb", std::string(10000, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenNumber(Write(c.name, c.bytes)), kJetUnrecognizedFormat) << c.name;
  }
}

TEST_F(BadInput, TruncatedAndDamagedRealFiles) {
  if (!HaveFixtures()) GTEST_SKIP() << "no Access fixtures at " << kDir;
  const std::string nw = Northwind();
  std::string badCatalogue = nw;
  // Page 2 holds the definition of MSysObjects: garble it.
  for (size_t i = 2 * 4096 + 8; i < 3 * 4096; ++i) badCatalogue[i] = static_cast<char>(i * 31);
  std::mt19937 gen(3);
  std::string randomPages = nw.substr(0, 4096);  // a real header over random pages
  for (int i = 0; i < 60 * 4096; ++i) randomPages += static_cast<char>(gen());
  struct Case {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"two-pages.mdb", nw.substr(0, 8192)},
      {"random-pages.mdb", randomPages},
      {"mid-page.mdb", nw.substr(0, 1000000)},
      // Whole pages, but the tables point at pages past the end.
      {"page-boundary.mdb", nw.substr(0, 400 * 4096)},
      {"bad-catalogue.mdb", badCatalogue},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenNumber(Write(c.name, c.bytes)), kJetUnrecognizedFormat) << c.name;
  }
  // The untouched copy still reads.
  EXPECT_EQ(OpenNumber(Write("copy.mdb", nw)), 0);
}

// Single-byte changes all over the file: each either reads or is refused
// with 3343; the process is never brought down.
TEST_F(BadInput, FlippedBytesNeverCrash) {
  if (!HaveFixtures()) GTEST_SKIP() << "no Access fixtures at " << kDir;
  const std::string base = ReadFile(kDir + "/testV2000.mdb");
  ASSERT_FALSE(base.empty());
  std::mt19937 gen(11);
  for (int round = 0; round < 12; ++round) {
    std::string bytes = base;
    for (int k = 0; k < 64; ++k) {
      const size_t at = 4096 + gen() % (bytes.size() - 4096);
      bytes[at] = static_cast<char>(gen());
    }
    const int32_t n = OpenNumber(Write("flip" + std::to_string(round) + ".mdb", bytes));
    EXPECT_TRUE(n == 0 || n == kJetUnrecognizedFormat) << "round " << round << " gave " << n;
  }
}

TEST_F(BadInput, FileWithoutReadPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not apply";
  if (!HaveFixtures()) GTEST_SKIP() << "no Access fixtures at " << kDir;
  const std::string path = Write("locked.mdb", ReadFile(kDir + "/testV2000.mdb"));
  ::chmod(path.c_str(), 0);
  EXPECT_EQ(OpenNumber(path), kJetCannotOpen);
}

}  // namespace
}  // namespace dbshift::dao::access
