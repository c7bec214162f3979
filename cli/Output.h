// How the command line reports: one format for every failure,
//   dbshift: CONTEXT: MESSAGE
//     hint: what to do next
// where CONTEXT is the file, session or object concerned and MESSAGE the
// system's message text. Numbers and sources appear only with --verbose (and
// in DEBUG.LOG). Notes and warnings go to stderr unless --quiet.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "diagnostics/ServerTarget.h"
#include "platform/errors/Error.h"

namespace dbshift::cli {

// The global options in force for the reporting functions.
void SetReporting(const GlobalOptions& options);
const GlobalOptions& Reporting();

// The target of the session the command works on (Xandor until one is
// known): the system's texts that name Xandor where this target is meant
// are printed in its words, as the wizard shows them. The context (a file,
// a session) is the user's and is printed as given.
void SetReportingTarget(ServerTarget target);
ServerTarget ReportingTarget();
// `text` in the words of that target; the names in `kept` (a session's,
// a file's) stay as they are wherever they appear.
std::string TargetWords(const std::string& text, const std::vector<std::string>& kept = {});

// A failure with the context it happened in.
class Failure : public std::exception {
 public:
  Failure(std::string context, ErrorInfo info) : context_(std::move(context)), info_(std::move(info)) {}
  const std::string& context() const { return context_; }
  const ErrorInfo& info() const { return info_; }
  const char* what() const noexcept override { return info_.Description.c_str(); }

 private:
  std::string context_;
  ErrorInfo info_;
};

// Runs `f`; an error it raises becomes a Failure in `context` (one raised
// in an inner context keeps that context).
template <typename F>
auto Within(const std::string& context, F&& f) -> decltype(f());

// Writes the failure being handled (call inside a catch block) and returns
// the exit status: 130 for a cancelled operation, else 1. `session` names
// the session for the hints, when there is one.
int ReportCurrentFailure(const std::string& fallbackContext, const std::string& session = {});

// The message text of `e` without the number the classification appends.
std::string MessageText(const ErrorInfo& e);
// What to do next about message `message` shown as `text`, or empty.
std::string HintFor(int message, const std::string& context, const std::string& session, const std::string& text);

// "dbshift: TEXT" on stderr unless --quiet.
void Note(const std::string& text);

// "session NAME", the context of a session's failures.
std::string SessionContext(const std::string& name);

// ---- template implementation ----
ErrorInfo CaptureForContext();
template <typename F>
auto Within(const std::string& context, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Failure&) {
    throw;
  } catch (...) {
    throw Failure(context, CaptureForContext());
  }
}

}  // namespace dbshift::cli
