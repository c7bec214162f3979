// Work in child processes: a child that crashes, throws or answers at
// length ends alone, the others answer, and a stop starts no more.
#include "cli/Workers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

namespace {

using dbshift::cli::ChildEnd;
using dbshift::cli::ChildEndText;
using dbshift::cli::RunInChildren;
using dbshift::cli::WorkerPlan;

TEST(WorkersTest, EachChildEndsAloneAndTheOthersAnswer) {
  for (int jobs : {1, 3}) {
    SCOPED_TRACE(jobs);
    std::map<size_t, ChildEnd> ends;
    WorkerPlan plan;
    plan.count = 6;
    plan.jobs = jobs;
    plan.work = [](size_t i) -> std::string {
      if (i == 1) ::raise(SIGSEGV);  // a reader that crashes on its file
      if (i == 2) throw std::runtime_error("no");
      if (i == 3) return std::string(1 << 20, 'x');  // more than a pipe holds
      if (i == 4) ::_exit(7);
      return "item " + std::to_string(i);
    };
    plan.done = [&](size_t i, const ChildEnd& end) { ends[i] = end; };
    EXPECT_EQ(RunInChildren(plan), 6u);
    ASSERT_EQ(ends.size(), 6u);
    EXPECT_EQ(ends[0].payload, "item 0");
    EXPECT_TRUE(ends[0].exited);
    EXPECT_EQ(ends[0].status, 0);
    EXPECT_FALSE(ends[1].exited);
    EXPECT_EQ(ends[1].status, SIGSEGV);
    EXPECT_EQ(ends[1].payload, "");
    EXPECT_EQ(ChildEndText(ends[1]), "ended with signal 11 (Segmentation fault)");
    EXPECT_TRUE(ends[2].exited);
    EXPECT_EQ(ends[2].status, 1);
    EXPECT_EQ(ends[3].payload.size(), size_t{1} << 20);
    EXPECT_EQ(ChildEndText(ends[4]), "ended with status 7");
    EXPECT_EQ(ends[5].payload, "item 5");
  }
}

TEST(WorkersTest, AStopStartsNoMoreAndWaitsForThoseRunning) {
  size_t finished = 0;
  WorkerPlan plan;
  plan.count = 50;
  plan.jobs = 2;
  plan.work = [](size_t i) -> std::string { return std::to_string(i); };
  plan.done = [&](size_t, const ChildEnd& end) {
    // Those still running at the stop are passed Ctrl-C, which ends a child that does not listen for it.
    if (finished < 3) EXPECT_TRUE(end.exited);
    else EXPECT_TRUE(end.exited || end.status == SIGINT);
    ++finished;
  };
  plan.stop = [&] { return finished >= 3; };
  const size_t started = RunInChildren(plan);
  EXPECT_GE(started, 3u);
  EXPECT_LE(started, 5u);  // those running when the third ended, and no more
  EXPECT_EQ(finished, started);
}

}  // namespace
