// Rows into PostgreSQL with the COPY protocol (libpq), the data movement's
// road for PostgreSQL sessions.
//
// Contract
// - The logon is the one the ODBC connect string names (host, port,
//   database, SSL mode), with the account and password given; the password
//   is handed to libpq and kept nowhere else.
// - Values are written as the ODBC road sends them: integers and exact
//   numbers as their text, Boolean as t/f, dates to the second, binary
//   values as hex, text as it is (COPY's escapes applied).
// - A batch goes as one COPY inside its own savepoint. When the server
//   refuses a row's data (SQLSTATE classes 22 and 23) the batch is undone
//   and sent again row by row, so that only the refused rows are left out,
//   each reported with the server's text and the column and constraint it
//   names. Any other failure raises:
//   kServerErrLinkLost when the connection is gone, kServerErrFailed
//   otherwise; the connection's transaction is then to be given up.
// - A connection belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dao/Value.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;
typedef struct pg_cancel PGcancel;

namespace dbshift::xo {

// libpq's logon keywords and values from an ODBC connect string; nothing
// when it names no server (a data source name, or no host given).
using PgLogon = std::vector<std::pair<std::string, std::string>>;
std::optional<PgLogon> PgLogonFromOdbc(const std::string& connect);
// The same keywords whether or not a server is named (libpq then takes its
// local default).
PgLogon PgKeywordsOfOdbc(const std::string& connect);

// A libpq connection with the logon's keywords, the user and password, the
// application's name and UTF-8 texts; nullptr only when libpq has no
// memory. The caller checks its status and finishes it.
PGconn* PgConnect(const PgLogon& logon, const std::string& user, const std::string& password,
                  const char* application);

// Appends `v` to `line` as COPY's text format writes it, for an Access
// column of type `accessType` (the dao::access type numbers).
void AppendCopyValue(std::string& line, const dao::Value& v, int32_t accessType);

// The fields of one row in COPY text format (its line break optional),
// unescaped; nothing for \N.
std::vector<std::optional<std::string>> SplitCopyLine(std::string_view line);

// Rows in COPY text format, each ending with a line break.
class CopyBatch {
 public:
  // Appends the row written into `line` (without its line break).
  void Add(std::string_view line);
  // The rows of the table read before this batch's first.
  void SetFirstRow(int64_t rows) { first_ = rows; }
  int64_t FirstRow() const { return first_; }
  size_t Rows() const { return ends_.size(); }
  size_t Bytes() const { return text_.size(); }
  std::string_view Row(size_t i) const;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  std::vector<size_t> ends_;
  int64_t first_ = 0;
};

// What the server said of a row it refused.
struct RowRefusal {
  std::string text;        // its message and DETAIL
  std::string column;      // the server's name of the column it names, if any
  std::string constraint;  // the constraint the row breaks, if any
};

class PgCopyConnection {
 public:
  // Logs on; raises kServerErrLogonRefused when the account or password is
  // refused, kServerErrLinkLost when the server cannot be reached.
  // `application` is what the server's activity view shows it doing.
  PgCopyConnection(const PgLogon& logon, const std::string& user, const std::string& password,
                   const char* application = "dbshift");
  ~PgCopyConnection();
  PgCopyConnection(const PgCopyConnection&) = delete;
  PgCopyConnection& operator=(const PgCopyConnection&) = delete;

  // Runs statements the mover wrote itself; raises when the server refuses them.
  void Execute(const std::string& sql);
  // Runs a statement of the session's queue: raises kServerErrRefused when
  // the server refused it for its content (IsStatementRefusalState),
  // kServerErrLinkLost when the connection is gone, kServerErrFailed
  // otherwise; the text is the server's, with its SQLSTATE, never the statement.
  void Run(const std::string& sql);
  // The exact names of the columns of `table` (a quoted identifier) in the
  // order given, matched with letter case ignored; raises kServerErrRefused
  // when the table is not there, kServerErrFailed when a column is missing.
  std::vector<std::string> ColumnNames(const std::string& table, const std::vector<std::string>& wanted);

  // A transaction with a savepoint for the first batch.
  void Begin();
  void Commit();
  // Undoes the transaction; does nothing more once the connection is gone.
  void Rollback() noexcept;

  // Sends `batch` with `copy` (a "COPY ... FROM STDIN" statement). Refused
  // rows are reported through `refused` (their place in the batch, what the
  // server said) and left out; returns the rows kept.
  using RefusedRow = std::function<void(size_t row, const RowRefusal& why)>;
  int64_t Send(const std::string& copy, const CopyBatch& batch, const RefusedRow& refused);

  // The quoted form of a name the server gave (libpq's quoting).
  std::string Identifier(const std::string& name) const;

  // From any thread: the statement running is cancelled on the server and
  // a Send under way stops sending at once and raises (kServerErrFailed,
  // Cancelled() true); Rollback then gives the connection up, and the
  // server undoes its transaction.
  void Cancel() noexcept;
  bool Cancelled() const { return cancelled_.load(); }
  // The server process serving this connection.
  int BackendPid() const { return pid_; }

 private:
  struct Outcome {
    bool ok = false;
    bool cancelled = false;
    bool rowRefused = false;  // the server refused a row's data
    std::string text;         // the server's text and SQLSTATE
    std::string state;
    std::string column, constraint;
  };
  Outcome Copy(const std::string& copy, std::string_view data);
  Outcome Examine(PGresult* r);
  [[noreturn]] void Raise(const Outcome& o, const char* what, const std::string& statement);

  // Waits until the socket takes more data, a tenth of a second at most.
  void WaitWritable();

  PGconn* conn_ = nullptr;
  PGcancel* cancel_ = nullptr;
  int pid_ = 0;
  std::atomic<bool> cancelled_{false};
};

}  // namespace dbshift::xo
