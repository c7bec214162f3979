/*
 * Exercises the layer's helpers through their public functions: the name-value parser, lookups and
 * writer, the trace switch and sink, and the banner, clock and comparison routines. Most list
 * tests build their input with Parse and release it with nlnvdes, while Text turns a list back
 * into a string for comparison. The clock is process-wide state, so its test puts the real one
 * back at the end.
 */
#include "platform/netlayer/NetLayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace dbshift::netlayer;

namespace {

// The caller owns the list and must free it with nlnvdes. A failed parse is recorded but does not
// stop the calling test.
NlNvList* Parse(const std::string& text) {
  NlNvList* list = nullptr;
  EXPECT_EQ(nlnvcrs(text.data(), text.size(), &list), 0) << text;
  return list;
}

std::string Text(const NlNvList* list) {
  char buf[512];
  nlnvtos(list, buf, sizeof buf);
  return buf;
}

TEST(NetLayerNv, LooksUpKeywordsByAliasIgnoringCase) {
  NlNvList* list = Parse(R"((ADDRESS = (protocol=IPC)(Srv=host1)(PIPE=" a(b) ")(KEY=)))");
  const char* keys[] = {"SERVER:SRV:SVR", "PIPE", "PIPENAME", "KEY"};
  const char* values[4];
  std::size_t lengths[4];
  ASSERT_EQ(nlnvlet(list, keys, 4, values, lengths), 0);
  EXPECT_EQ(std::string(values[0], lengths[0]), "host1");
  EXPECT_EQ(std::string(values[1], lengths[1]), " a(b) ");
  EXPECT_EQ(values[2], nullptr);
  ASSERT_NE(values[3], nullptr) << "an empty value is still given";
  EXPECT_EQ(lengths[3], 0u);
  EXPECT_NE(nlnvlet(nullptr, keys, 4, values, lengths), 0);
  nlnvdes(list);
}

TEST(NetLayerNv, RejectsMalformedText) {
  // In order: no text, an unclosed list, a surplus parenthesis, an empty name, no parentheses, an
  // unclosed quote, and loose text after a child list.
  for (const char* bad : {"", "(A=1", "(A=1))", "(=1)", "A=1", "(A=\"x)", "(A=(B=1)x)"}) {
    NlNvList* list = nullptr;
    EXPECT_NE(nlnvcrs(bad, std::strlen(bad), &list), 0) << bad;
    EXPECT_EQ(list, nullptr);
  }
}

TEST(NetLayerNv, FindsTheFirstStrangerKeyword) {
  const char* mine[] = {"SERVER:SRV:SVR", "PIPE", "PIPENAME", "KEY"};
  const char* common[] = {"PROTOCOL:PRO", "DEV:DEVICE"};
  char stranger[21];
  NlNvList* ok = Parse("(ADDRESS=(PRO=ipc)(svr=x)(device=1))");
  EXPECT_EQ(nlnvcet(ok, mine, 4, common, 2, stranger), 0);
  NlNvList* bad =
      Parse("(ADDRESS=(PIPE=x)(ABCDEFGHIJKLMNOPQRSTUVWXYZ=1)(OTHER=2))");
  EXPECT_NE(nlnvcet(bad, mine, 4, common, 2, stranger), 0);
  // A to T is 20 letters, which with the terminator fills the 21-byte buffer; OTHER is also
  // unknown but comes later.
  EXPECT_STREQ(stranger, "ABCDEFGHIJKLMNOPQRST");
  nlnvdes(ok);
  nlnvdes(bad);
}

TEST(NetLayerNv, InsertsOrReplacesValuesAndWritesThemBack) {
  NlNvList* list = Parse("(ADDRESS=(PROTOCOL=IPC)(PIPENAME=old))");
  const char* keys[] = {"PIPENAME", "KEY:K"};
  const char* values[] = {R"(\\.\pipe\a=b)", "k"};
  std::size_t lengths[] = {std::strlen(values[0]), 1};
  ASSERT_EQ(nlnviet(list, keys, 2, values, lengths), 0);
  // PIPENAME keeps its place and gains quotes because the new value holds '='; KEY:K is added
  // under its first name.
  EXPECT_EQ(Text(list), R"((ADDRESS=(PROTOCOL=IPC)(PIPENAME="\\.\pipe\a=b")(KEY=k)))");
  NlNvList* again = Parse(Text(list));
  EXPECT_EQ(Text(again), Text(list));
  const char* quote[] = {"x\"y"};
  EXPECT_NE(nlnviet(list, keys, 1, quote, nullptr), 0) << "a quote cannot be written back";
  EXPECT_NE(nlnviet(nullptr, keys, 1, values, lengths), 0);
  nlnvdes(list);
  nlnvdes(again);
}

TEST(NetLayerTrace, OnBySettingsFlagOrSwitchLevelOne) {
  NlTraceSettings settings{};
  EXPECT_FALSE(nlTraceOn(nullptr));
  EXPECT_FALSE(nlTraceOn(&settings));
  settings.flags = 1;
  EXPECT_TRUE(nlTraceOn(&settings));
  // Bit 0 is clear in 2, and switch level 2 is not 1, so a mere non-zero test in either place
  // would fail here.
  settings.flags = 2;
  NlTraceSwitch sw{0, 2};
  settings.traceSwitch = &sw;
  EXPECT_FALSE(nlTraceOn(&settings));
  sw.level = 1;
  EXPECT_TRUE(nlTraceOn(&settings));

  std::vector<std::string> lines;
  settings.sink = [](void* user, const char* line) {
    static_cast<std::vector<std::string>*>(user)->push_back(line);
  };
  settings.sinkUser = &lines;
  nldtr1(7, &settings, "ntnrd", "read in %d bytes", 12);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[7] ntnrd: read in 12 bytes");
}

TEST(NetLayerMisc, BannerTimeAndComparison) {
  char banner[128];
  uint32_t length = 0;
  const char* text = "Windows NT Named Pipes IPC NT Protocol Adaptor";
  ASSERT_EQ(nlbamsg(0x8004000, text, std::strlen(text), banner, sizeof banner, &length), 0);
  EXPECT_STREQ(banner,
               "Windows NT Named Pipes IPC NT Protocol Adaptor for Linux: Version 8.0.4.0.0 - "
               "Production");
  EXPECT_EQ(length, std::strlen(banner));
  // Room for nine characters and the terminator; the reported length is that of the cut text, not
  // the full banner.
  char small[10];
  ASSERT_EQ(nlbamsg(0x8004000, text, std::strlen(text), small, sizeof small, &length), 0);
  EXPECT_EQ(length, 9u);

  // Static, so the captureless lambda can read it. Adding 0x20 wraps the counter to 0x10, and
  // unsigned subtraction of the start still gives 0x20.
  static uint32_t now = 0xFFFFFFF0u;
  nltmSetClockForTesting([] { return now; });
  uint32_t start = snltmgcs();
  now += 0x20;  // across the wrap of the counter
  EXPECT_EQ(nltmdif(start), 0x20u);
  nltmSetClockForTesting(nullptr);

  EXPECT_EQ(Base40CompareN("IPC", "ipc", 3), 0);
  EXPECT_EQ(Base40CompareN("ipcx", "ipcy", 3), 0);
  EXPECT_NE(Base40CompareN("tcp", "ipc", 3), 0);
  EXPECT_EQ(Base40CompareN("ip", "ip", 3), 0);
}

}  // namespace
