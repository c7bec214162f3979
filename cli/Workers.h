// Work on many files, each in a child process of its own: a file that
// crashes its reader, or holds on to memory, ends with its process and
// never with the run. Up to `jobs` children run at once; what each hands
// back travels over a pipe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace dbshift::cli {

struct ChildEnd {
  std::string payload;  // what the child's work returned
  bool exited = false;  // ended by _exit rather than by a signal
  int status = 0;       // exit status, or the signal's number
};

struct WorkerPlan {
  size_t count = 0;
  int jobs = 1;
  // Runs in the child; its result is the payload. An exception ends the
  // child with status 1 and an empty payload.
  std::function<std::string(size_t)> work;
  // Runs in this process as each child ends, in the order they end.
  std::function<void(size_t, const ChildEnd&)> done;
  // Asked between waits: true stops the start of more children and passes
  // Ctrl-C on to those running, which are still waited for.
  std::function<bool()> stop;
  // Called a few times a second while children run.
  std::function<void()> tick;
};

// Returns the number of items started.
size_t RunInChildren(const WorkerPlan& plan);

// "ended with signal 11 (Segmentation fault)", or "ended with status 1".
std::string ChildEndText(const ChildEnd& end);

// The progress over many files, one line redrawn on stderr: files done,
// their rate and the time left.
class EstateLine {
 public:
  EstateLine(std::string what, bool enabled, size_t total);
  ~EstateLine();
  void Done();
  void Draw();
  void Erase();

 private:
  std::string what_;
  bool enabled_;
  size_t total_, done_ = 0;
  double start_;
  bool drawn_ = false;
};

}  // namespace dbshift::cli
