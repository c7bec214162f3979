#include "diagnostics/DebuggingHelp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/errors/Error.h"

namespace dbshift {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Inner() {
  TraceScope t("Session.Inner");
  throw 1;  // the leave line is written on the error path too
}

TEST(DebugTrace, NestedRoutinesIndentByFive) {
  std::string path = testing::TempDir() + "trace_debug.log";
  ASSERT_TRUE(OpenDebugLog(path));
  {
    TraceScope a("DS.OpenDS");
    TraceScope b("...Private->CreateSchema.DSCreateSystemTable");
    try {
      Inner();
    } catch (int) {
    }
  }
  CloseDebugLog();
  EXPECT_EQ(ReadAll(path),
            "     In DS.OpenDS... \n"
            "          In ...Private->CreateSchema.DSCreateSystemTable... \n"
            "               In Session.Inner... \n"
            "               Leaving Session.Inner\n"
            "          Leaving ...Private->CreateSchema.DSCreateSystemTable\n"
            "     Leaving DS.OpenDS\n");
  EXPECT_EQ(DebugTraceDepth(), 0);
  std::remove(path.c_str());
}

TEST(DebugTrace, ClosedLogWritesNothingButKeepsDepth) {
  ASSERT_FALSE(DebugLogIsOpen());
  DebugTrace("A.B");
  EXPECT_EQ(DebugTraceDepth(), 1);
  DebugTrace("leave");
  DebugTrace("leave");  // an unmatched leave does not go below zero
  EXPECT_EQ(DebugTraceDepth(), 0);
}

// DEBUG.LOG is private, also over a file an earlier run left readable, and
// receives the libraries' own messages only while it is open.
TEST(DebugTrace, PrivateFileWithTheLibrariesMessages) {
  std::string path = testing::TempDir() + "private_debug.log";
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0644);
  LibraryMessage("dropped while closed\n");
  ASSERT_TRUE(OpenDebugLog(path));
  LibraryMessage("CRITICAL: can't find column with internal id 3\nsecond line\n");
  CloseDebugLog();
  LibraryMessage("dropped again\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAll(path), "CRITICAL: can't find column with internal id 3\nsecond line\n");
}

}  // namespace
}  // namespace dbshift
