/*
 * Runs numbered items of work in forked children, collects what they write to their pipes, and
 * draws a progress line on stderr. RunInChildren is one loop: ask for a stop, start children up to
 * the limit, poll their pipes, read what came, and reap a child once its pipe ends. The callbacks
 * stop, tick and done run inside that loop, one at a time. EstateLine keeps its own count and
 * shares no state with the loop.
 */
#include "cli/Workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace dbshift::cli {

namespace {

struct Running {
  size_t item = 0;
  pid_t pid = -1;
  int fd = -1;
  std::string payload;
};

void WriteAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

}  // namespace

std::string ChildEndText(const ChildEnd& end) {
  if (end.exited) return "ended with status " + std::to_string(end.status);
  return "ended with signal " + std::to_string(end.status) + " (" + strsignal(end.status) + ")";
}

size_t RunInChildren(const WorkerPlan& plan) {
  std::vector<Running> running;
  size_t next = 0;
  bool stopping = false;
  const size_t jobs = static_cast<size_t>(plan.jobs < 1 ? 1 : plan.jobs);
  while (next < plan.count || !running.empty()) {
    if (!stopping && plan.stop && plan.stop()) {
      stopping = true;
      for (const auto& r : running) ::kill(r.pid, SIGINT);
    }
    while (!stopping && next < plan.count && running.size() < jobs) {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) break;
      // Empties the stdio buffers first: the child would inherit unwritten text and write it a
      // second time in its own flush.
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid < 0) {
        ::close(p[0]);
        ::close(p[1]);
        break;
      }
      if (pid == 0) {
        ::close(p[0]);
        int status = 0;
        try {
          WriteAll(p[1], plan.work(next));
        } catch (...) {
          status = 1;
        }
        // _exit skips the exit handlers and static destructors inherited from the parent, but also
        // the stdio flush, so that is done here.
        std::fflush(nullptr);
        ::_exit(status);
      }
      ::close(p[1]);
      // The parent's copy of the write end is closed by now, so no later child inherits it and the
      // pipe can end with its own child.
      running.push_back({next++, pid, p[0], {}});
    }
    if (running.empty()) {
      if (next < plan.count && !stopping) {
        // No process or pipe to spare: try again in a moment.
        ::usleep(100000);
        continue;
      }
      break;
    }
    std::vector<pollfd> fds;
    for (const auto& r : running) fds.push_back({r.fd, POLLIN, 0});
    // The 250 ms limit lets stop and tick be called even while no child writes.
    const int ready = ::poll(fds.data(), fds.size(), 250);
    if (plan.tick) plan.tick();
    if (ready <= 0) continue;
    // Goes backwards because erase shifts the later entries: fds[i] still matches running[i] for
    // those not yet visited.
    for (size_t i = running.size(); i-- > 0;) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t n = ::read(running[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        running[i].payload.append(buf, static_cast<size_t>(n));
        continue;
      }
      ::close(running[i].fd);
      // Waits only once the pipe has ended: a child with more to write than the pipe holds would
      // block, and an earlier wait would never return.
      int st = 0;
      while (::waitpid(running[i].pid, &st, 0) < 0 && errno == EINTR) {
      }
      ChildEnd end;
      end.payload = std::move(running[i].payload);
      end.exited = WIFEXITED(st);
      end.status = end.exited ? WEXITSTATUS(st) : WIFSIGNALED(st) ? WTERMSIG(st) : 0;
      const size_t item = running[i].item;
      running.erase(running.begin() + static_cast<long>(i));
      if (plan.done) plan.done(item, end);
    }
  }
  return next;
}

namespace {
double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
}  // namespace

EstateLine::EstateLine(std::string what, bool enabled, size_t total)
    : what_(std::move(what)), enabled_(enabled), total_(total), start_(Now()) {}

EstateLine::~EstateLine() { Erase(); }

void EstateLine::Done() {
  ++done_;
  Draw();
}

void EstateLine::Draw() {
  if (!enabled_) return;
  const double seconds = Now() - start_;
  const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
  std::string line = what_ + ": " + std::to_string(done_) + "/" + std::to_string(total_) + " files";
  if (done_ > 0 && rate > 0) {
    // With 30 of 100 files done in 60 s the rate is 0.5, so 70 files need 140 s, shown as "2:20
    // left"; adding 0.5 rounds to the nearest second.
    const long left = static_cast<long>(static_cast<double>(total_ - done_) / rate + 0.5);
    char tail[80];
    std::snprintf(tail, sizeof tail, ", %.1f files/s, %ld:%02ld left", rate, left / 60, left % 60);
    line += tail;
  }
  // Padded to 78 columns so that a shorter line covers the rest of a longer one.
  std::fprintf(stderr, "\r%-78s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void EstateLine::Erase() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%78s\r", "");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace dbshift::cli
