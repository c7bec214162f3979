/*
 * Checks how errors are raised, captured, classified at a boundary and shown. Captured runs a
 * callable and hands back what CaptureError made of its exception, so a test can compare number,
 * source and text directly. Expected texts are built with NlsLoadString instead of being spelled
 * out, which keeps the tests valid when a message is reworded. Box tests install a RecordingUi
 * through the global sink and must take it out again.
 */
#include "diagnostics/ErrorRoutines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <system_error>

#include "diagnostics/DebuggingHelp.h"
#include "platform/nls/Nls.h"

namespace dbshift {
namespace {

// Repeats the separator of ErrorRoutines.cpp, where it is file-local; the two must stay equal or
// the prompt and description comparisons fail.
constexpr const char* kBreak = "\r\n\r\n";

// Keeps each box's icon, title and prompt at the same index of three vectors and answers 1 (OK),
// so nothing waits for a user.
class RecordingUi : public MessageUi {
 public:
  int Show(Icon icon, const std::string& title, const std::string& prompt) override {
    icons.push_back(icon);
    titles.push_back(title);
    prompts.push_back(prompt);
    return 1;
  }
  std::vector<Icon> icons;
  std::vector<std::string> titles, prompts;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// CaptureError is called inside the catch block because it needs the exception being handled. A
// callable that throws nothing yields a default ErrorInfo, which then fails the caller's
// comparisons.
template <typename F>
ErrorInfo Captured(F&& f) {
  try {
    f();
  } catch (...) {
    return CaptureError();
  }
  return {};
}

TEST(ErrorRoutines, RaiseAppErrorCarriesNumberSourceAndText) {
  ErrorInfo e = Captured([] { RaiseAppError(829, "Session.Scan"); });
  // 829 is 0x33D, added to the base 0x80040000; the comparison is unsigned because the stored
  // number is negative.
  EXPECT_EQ(static_cast<uint32_t>(e.Number), 0x8004033Du);
  EXPECT_EQ(e.Source, "ZIROduduza.Session.Scan");
  EXPECT_EQ(e.Description, NlsLoadString(829));
  EXPECT_EQ(MessageOf(e.Number), 829);
  EXPECT_EQ(MessageOf(3022), 0);
}

// Runs numbers from both mapping tables, then two that neither table lists, through
// RaiseClassified. Mapped cases keep the original number as the last paragraph, while wrapped ones
// carry it inside the text of message 596.
TEST(ErrorRoutines, BoundaryClassification) {
  struct Case {
    int32_t number;
    int message;          // expected message
    bool wrapped;         // through 596
  } cases[] = {
      {3022, 543, false}, {3024, 554, false}, {3343, 562, false}, {3033, 559, false},
      {3026, 539, false}, {3201, 555, false}, {kFaultOutOfMemory, 573, false},
      {kFaultLibraryLoad, 533, false}, {kFaultFunctionNotFound, 533, false},
      {kFaultFileNotFound, 567, false}, {kFaultSubscript, 570, false},
      {MessageErrorNumber(549), 596, true}, {12345, 596, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    ErrorInfo e = Captured([&] { RaiseClassified({c.number, "inner text", "Inner.Place"}, "Session.Scan"); });
    EXPECT_EQ(e.Number, MessageErrorNumber(c.message));
    EXPECT_EQ(e.Source, "Session.Scan");
    if (c.wrapped) {
      EXPECT_EQ(e.Description, ReplaceAll(NlsLoadString(596), "|", std::to_string(c.number)));
    } else {
      EXPECT_EQ(e.Description, NlsLoadString(c.message) + kBreak + std::to_string(c.number));
    }
  }
  // A deep message error reaches the user as 596 with its number in decimal.
  ErrorInfo e = Captured([] { RaiseClassified({MessageErrorNumber(549), "", ""}, "Session.Scan"); });
  // MessageErrorNumber(549) is 0x80040225, which reads as -2147220955 when printed as a signed
  // 32-bit number.
  EXPECT_NE(e.Description.find("-2147220955"), std::string::npos);
}

// What the server said reaches the user: its text, SQLSTATE and statement,
// under the server's own number, not as an untrapped error; a lost link
// says so and what to do.
TEST(ErrorRoutines, ServerFailuresKeepTheServersText) {
  const std::string said = "ERROR: relation \"orders\" does not exist\r\nSQLSTATE 42P01\r\nStatement: SELECT * FROM orders";
  for (int32_t number : {kServerRefused, kServerFailed, kServerLinkLost}) {
    SCOPED_TRACE(number);
    // The error starts with another source, so the check on "Session.MoveData" shows that the
    // boundary's location replaces it.
    ErrorInfo e = Captured([&] { RaiseClassified({number, said, "XandorInProcServer.CreateDynaset"}, "Session.MoveData"); });
    EXPECT_EQ(e.Number, number);
    EXPECT_EQ(e.Source, "Session.MoveData");
    EXPECT_NE(e.Description.find(said), std::string::npos) << e.Description;
    EXPECT_EQ(e.Description.find("untrapped"), std::string::npos) << e.Description;
    EXPECT_EQ(e.Description.find("support"), std::string::npos) << e.Description;
    // The lost-link advice must appear for kServerLinkLost and be absent for the other two
    // numbers.
    EXPECT_EQ(e.Description.find("connection to the server was lost") != std::string::npos, number == kServerLinkLost)
        << e.Description;
  }
}

// Exceptions of the standard library, and even a thrown int, must come out as fault numbers, since
// MapRuntimeError works on numbers alone.
TEST(ErrorRoutines, StandardFailuresAreClassifiedAsFaults) {
  EXPECT_EQ(Captured([] { throw std::bad_alloc(); }).Number, kFaultOutOfMemory);
  EXPECT_EQ(Captured([] { throw std::system_error(ENOENT, std::generic_category()); }).Number,
            kFaultFileNotFound);
  EXPECT_EQ(Captured([] { throw std::out_of_range("x"); }).Number, kFaultSubscript);
  EXPECT_EQ(Captured([] { throw 42; }).Number, kFaultInternal);
}

TEST(ErrorRoutines, CaptureWritesThreeIndentedLines) {
  std::string path = testing::TempDir() + "capture_debug.log";
  ASSERT_TRUE(OpenDebugLog(path));
  // A message error is logged as 596 with the "|" of its text filled in; the engine error after it
  // keeps 3022 and its own description.
  Captured([] { RaiseAppError(596, "DS.OpenDS"); });
  Captured([] { throw Error(3022, "DAO.Database", "duplicate"); });
  // The log is closed before it is read back, so that the whole text is in the file.
  CloseDebugLog();
  std::string pad(10, ' ');
  EXPECT_EQ(ReadAll(path), pad + "Error in : ZIROduduza.DS.OpenDS\n" + pad + "Error Number : 596\n" + pad +
                               "Error Description: " + ReplaceAll(NlsLoadString(596), "|", "596") + "\n" +
                               pad + "Error in : DAO.Database\n" + pad + "Error Number : 3022\n" + pad +
                               "Error Description: duplicate\n");
  std::remove(path.c_str());
}

TEST(ErrorRoutines, ReportingBoxes) {
  RecordingUi ui;
  SetMessageUi(&ui);
  ErrorInfo fault{kFaultOutOfMemory, "x", "DS.OpenDS"};
  EXPECT_TRUE(ReportRuntimeError(fault, "frmForm0.", "cmdNext_Click"));
  ASSERT_EQ(ui.prompts.size(), 1u);
  EXPECT_EQ(ui.icons[0], MessageUi::Icon::Critical);
  EXPECT_EQ(ui.titles[0], NlsLoadString(512));
  EXPECT_EQ(ui.prompts[0], NlsLoadString(528) + kBreak + NlsLoadString(581) + kBreak + NlsLoadString(573) +
                               kBreak + "frmForm0.cmdNext_Click");
  EXPECT_FALSE(ReportRuntimeError({3022, "", ""}, "a.", "b"));
  // A control array that cannot be allocated is shown as exhausted memory
  // here, though the boundary's mapping calls it an internal error.
  const struct {
    int32_t fault;
    int message;
  } controlArrays[] = {{kFaultControlArrayAlloc, 573}, {340, 570}};
  for (const auto& c : controlArrays) {
    // Emptied in each round so that index 0 is the box of this case and not an earlier one.
    ui.prompts.clear();
    EXPECT_TRUE(ReportRuntimeError({c.fault, "", ""}, "a.", "b")) << c.fault;
    ASSERT_EQ(ui.prompts.size(), 1u);
    EXPECT_NE(ui.prompts[0].find(NlsLoadString(c.message)), std::string::npos) << c.fault;
    // A fresh ErrorInfo, because MapRuntimeError rewrites the one it is given.
    ErrorInfo mapped{c.fault, "", ""};
    EXPECT_TRUE(MapRuntimeError(mapped));
    EXPECT_EQ(MessageOf(mapped.Number), 570) << c.fault;
  }

  EXPECT_TRUE(ReportKnownFatalError({MessageErrorNumber(553), "", ""}, "m.", "p"));
  EXPECT_FALSE(ReportKnownFatalError({MessageErrorNumber(554), "", ""}, "m.", "p"));

  // Only the placeholder of the heading is replaced, not the 1s elsewhere.
  ui.prompts.clear();
  ReportUntrappedError({1001, "desc 1", "src"}, "frm1.", "cmd1_Click");
  std::string head = ReplaceAll(NlsLoadString(595), "1", "1001");
  EXPECT_EQ(ui.prompts[0], NlsLoadString(528) + kBreak + head + kBreak + "desc 1" + kBreak + "frm1.cmd1_Click");
  // `ui` is a local object, so the global pointer must be cleared before it goes out of scope.
  SetMessageUi(nullptr);
}

}  // namespace
}  // namespace dbshift
