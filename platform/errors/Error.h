// The one failure type of the code base: an exception carrying a number, a
// source (where it was raised) and a description (text for the user).
//
// Numbers:
//   0x80040000 + n   the system's own message errors (n = message number)
//   2000..3999       database engine (Jet) numbers raised by platform/dao
//   1..999           run-time faults (see RuntimeFault) raised by platform code
//                    and by ClassifyException() for standard library failures
//   1017             a logon the database server refused (account or password)
//   4000..4099       the database server or its driver (see ServerFault)
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace dbshift {

struct ErrorInfo {
  int32_t Number = 0;
  std::string Description;
  std::string Source;
};

class Error : public std::exception {
 public:
  explicit Error(ErrorInfo info) : info_(std::move(info)) {}
  Error(int32_t number, std::string source, std::string description)
      : info_{number, std::move(description), std::move(source)} {}

  const ErrorInfo& info() const noexcept { return info_; }
  int32_t number() const noexcept { return info_.Number; }
  const char* what() const noexcept override { return info_.Description.c_str(); }

 private:
  ErrorInfo info_;
};

// 0x80040000 as the signed 32-bit value it is stored as.
constexpr int32_t kAppErrorBase = static_cast<int32_t>(0x80040000u);
constexpr int32_t kAppErrorLast = static_cast<int32_t>(0x8004FFFFu);

constexpr int32_t MessageErrorNumber(int message) {
  return static_cast<int32_t>(0x80040000u + static_cast<uint32_t>(message));
}
constexpr bool IsAppErrorNumber(int32_t number) {
  return number >= static_cast<int32_t>(0x80040001u) && number <= kAppErrorLast;
}

// Run-time faults of the platform by kind. The numbers follow the classic
// run-time numbering so that traces read familiarly; the classification into
// messages lives in the engine's error routines.
enum RuntimeFault : int32_t {
  kFaultInvalidCall = 5,
  kFaultOverflow = 6,
  kFaultOutOfMemory = 7,
  kFaultSubscript = 9,
  kFaultDivisionByZero = 11,
  kFaultTypeMismatch = 13,
  kFaultOutOfStack = 28,
  kFaultInternal = 51,
  kFaultBadFileName = 52,
  kFaultFileNotFound = 53,
  kFaultFileAlreadyOpen = 55,
  kFaultDeviceIO = 57,
  kFaultFileExists = 58,
  kFaultDiskFull = 61,
  kFaultPastEnd = 62,
  kFaultTooManyFiles = 67,
  kFaultDeviceUnavailable = 68,
  kFaultPermissionDenied = 70,
  kFaultPathAccess = 75,
  kFaultPathNotFound = 76,
  kFaultLibraryLoad = 48,
  kFaultFunctionNotFound = 453,
  kFaultObjectCreate = 429,
  kFaultControlBreak = 18,
  kFaultControlArrayAlloc = 342,  // no room to allocate a control array
};

// Failures of the database server or its driver. Their description holds
// the server's own text, its SQLSTATE and, where it carries no secret, the
// statement; the engine boundary passes it on unchanged.
enum ServerFault : int32_t {
  kServerRefused = 4001,   // the server refused a statement, or a row's data
  kServerLinkLost = 4002,  // the connection to the server is gone
  kServerFailed = 4003,    // anything else: a value that does not bind, an aborted transaction
};
constexpr bool IsServerErrorNumber(int32_t number) { return number >= 4000 && number <= 4099; }

// Turns the exception currently being handled into an ErrorInfo: an Error
// keeps its own; std::bad_alloc, std::system_error (errno values),
// std::filesystem errors, std::out_of_range and others become run-time
// faults with a description. Must be called inside a catch block.
ErrorInfo ClassifyCurrentException();

// The run-time fault number of an errno value (file, device, memory faults).
int32_t FaultFromErrno(int err);

// Messages that the libraries under the platform print on their own
// (libmdb's warnings): handed to the installed sink, one line at a time, or
// dropped when there is none. The trace installs one while DEBUG.LOG is open.
using LibraryMessageSink = void (*)(std::string_view line);
void SetLibraryMessageSink(LibraryMessageSink sink);
void LibraryMessage(std::string_view text);

}  // namespace dbshift
