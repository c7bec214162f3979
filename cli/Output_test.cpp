// The command line's failure lines in the words of the session's target.
#include "cli/Output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "diagnostics/ErrorRoutines.h"
#include "platform/nls/Nls.h"

namespace dbshift::cli {
namespace {

// What `f` writes on stderr.
template <typename F>
std::string Stderr(F&& f) {
  char path[] = "/tmp/output_test.XXXXXX";
  const int file = mkstemp(path);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(file, 2);
  f();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(path);
  return ss.str();
}

std::string Reported(int message, const std::string& description, const std::string& context,
                     const std::string& session) {
  return Stderr([&] {
    try {
      throw Error(MessageErrorNumber(message), "Test.Source", description);
    } catch (...) {
      EXPECT_EQ(ReportCurrentFailure(context, session), kExitError);
    }
  });
}

struct Restore {
  ~Restore() { SetReportingTarget(ServerTarget::Xandor); }
};

TEST(OutputTest, FailuresAreWordedForTheSessionsTarget) {
  Restore restore;
  SetReporting(GlobalOptions{});
  struct Case {
    int message;
    std::string description, context, session, xandor, postgres;
  } cases[] = {
      // The legacy texts name the Xandor tools where PostgreSQL is meant.
      {830, NlsLoadString(830), "session pg", "pg", "dbshift: session pg: Error Specifying Kaplink8 connection.\n",
       "dbshift: session pg: Error connecting to the PostgreSQL server.\n"},
      {596, "An error occured (5) which is untrapped and probably unknown to the application. Please report this "
            "to Xandor support.",
       "session pg", "pg",
       "dbshift: session pg: An error occured (5) which is untrapped and probably unknown to the application. "
       "Please report this to Xandor support.\n",
       "dbshift: session pg: An error occured (5) which is untrapped and probably unknown to the application. "
       "Please report this to the maintainers of dbshift.\n"},
      // The user's names stay as given, in the context and in the text.
      {561, NlsLoadString(561) + " (xandor_orders in session xandor-copy)", "session xandor-copy", "xandor-copy",
       "dbshift: session xandor-copy: Unable to generate a unique name for the Microsoft Access object in the "
       "Xandor8 database. (xandor_orders in session xandor-copy)\n",
       "dbshift: session xandor-copy: Unable to generate a unique name for the Microsoft Access object in the "
       "PostgreSQL database. (xandor_orders in session xandor-copy)\n"},
      // A hint follows the message as it was; its session name is the user's.
      {819, NlsLoadString(819), "session xandor", "xandor",
       "dbshift: session xandor: The Session has not been scanned.\n  hint: Scan it first: dbshift scan xandor\n",
       "dbshift: session xandor: The Session has not been scanned.\n  hint: Scan it first: dbshift scan xandor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    SetReportingTarget(ServerTarget::Xandor);
    EXPECT_EQ(Reported(c.message, c.description, c.context, c.session), c.xandor);
    SetReportingTarget(ServerTarget::PostgreSQL);
    EXPECT_EQ(Reported(c.message, c.description, c.context, c.session), c.postgres);
  }
}

// The engine's boxes (a fault's critical box, a scan's warnings) too.
TEST(OutputTest, BoxesAreWordedForTheSessionsTarget) {
  Restore restore;
  SetReporting(GlobalOptions{});
  SetReportingTarget(ServerTarget::PostgreSQL);
  const std::string shown = Stderr([] {
    CurrentMessageUi().Show(MessageUi::Icon::Critical, "Xandor Migration Assistant",
                            NlsLoadString(528) + "\r\n\r\n" + NlsLoadString(565));
  });
  EXPECT_EQ(shown, "dbshift: Please report this to the maintainers of dbshift. An error occured while moving to "
                   "PostgreSQL which is not detected, trapped nor reported.\n");
  SetReportingTarget(ServerTarget::Xandor);
  EXPECT_EQ(Stderr([] { CurrentMessageUi().Show(MessageUi::Icon::Warning, "t", NlsLoadString(565)); }),
            "dbshift: warning: " + NlsLoadString(565) + "\n");
}

}  // namespace
}  // namespace dbshift::cli
