// The failure convention of the engine: message errors, capture, the
// classification of database and run-time faults into messages, and the
// user-interface reporting operations behind an interface.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/Error.h"

namespace dbshift {

// Source prefix of the system's own message errors.
inline constexpr std::string_view kAppSourcePrefix = "ZIROduduza";

// Throws message error `message` raised at `location` ("Session.Scan").
[[noreturn]] void RaiseAppError(int message, std::string_view location);

// The ErrorInfo of the exception being handled (call inside a catch block);
// written to DEBUG.LOG when it is open.
ErrorInfo CaptureError();

// Database engine numbers to messages; true when it applied.
bool MapJetError(ErrorInfo& e);
// Run-time faults to messages; true when it applied.
bool MapRuntimeError(ErrorInfo& e);
// Anything else becomes message 596 carrying the original number.
void WrapUntrappedError(ErrorInfo& e);
// A failure of the database server or its driver (IsServerErrorNumber)
// keeps its number and what the server said; a lost link is said to be
// one first. True when it applied.
bool KeepServerError(ErrorInfo& e);
inline constexpr std::string_view kServerLinkLostText =
    "The connection to the server was lost. Check that the server is running and reachable, then run the "
    "build again.";

// Step 5 and 6 of a public operation's boundary: KeepServerError, else
// MapJetError, else MapRuntimeError, else WrapUntrappedError; then throw
// with `location` as source. Message errors raised as preconditions must
// not come here.
[[noreturn]] void RaiseClassified(ErrorInfo e, std::string_view location);

// The message number of a message error, or 0 when `number` is not one.
int MessageOf(int32_t number);

// User-interface side: the command line implements this on stderr, the
// wizard with message boxes. Each returns the button pressed (1 = OK).
class MessageUi {
 public:
  enum class Icon { Critical, Warning, Info };
  virtual ~MessageUi() = default;
  virtual int Show(Icon icon, const std::string& title, const std::string& prompt) = 0;
};

// The sink used by the reporting operations; the default writes to stderr.
void SetMessageUi(MessageUi* ui);
MessageUi& CurrentMessageUi();

int ShowCriticalMessage(const std::string& prompt);
int ShowWarningMessage(const std::string& prompt);
int ShowInfoMessage(const std::string& prompt);
bool ReportRuntimeError(const ErrorInfo& e, const std::string& moduleText,
                        const std::string& procedureText);
bool ReportKnownFatalError(const ErrorInfo& e, const std::string& moduleText,
                           const std::string& procedureText);
void ReportUntrappedError(const ErrorInfo& e, const std::string& moduleText,
                          const std::string& procedureText);

}  // namespace dbshift
