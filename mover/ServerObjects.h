// The server automation objects: a session, the database object of one
// logon, an updatable result set used to insert rows, and its fields. Every
// statement, logon and row the system sends to the server goes through
// these. The implementation is chosen by identifier (see CreateServerObject);
// the real one speaks ODBC (OdbcServer.h), tests install an in-process fake.
//
// Contract
// - Every operation raises dbshift::Error on failure. After a failed logon
//   the session's LastServerErr/LastServerErrText describe it; after a
//   refused statement or row the database object's LastServerErrText holds
//   the server's own text.
// - LastServerErr is kServerErrLogonRefused (1017) when the account or the
//   password was refused, whatever the driver; other logon failures (server
//   down, unknown host) carry other numbers.
// - A password given in `connect` never reaches a log, a trace or an error
//   text, and no object keeps it after the logon.
// - Objects belong to one thread. A database object may outlive its session
//   (a pool keeps them); a result set must not outlive its database object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dao/Value.h"
#include "platform/errors/Error.h"

namespace dbshift::xo {

// The identifier the session object is created by.
inline constexpr std::string_view kSessionProgId = "XandorInProcServer.XXanSession";

// LastServerErr when the account or password was refused.
inline constexpr int32_t kServerErrLogonRefused = 1017;
// What a statement or row that failed raises with: the server refused it
// (a row: that row's own data, SQLSTATE classes 22 and 23; a statement: its
// content, see OdbcServer.h), the link to the server is gone, or anything
// else. Only a refused row leaves the others of its table going on, and
// only a refused statement the other statements of a PostgreSQL build.
inline constexpr int32_t kServerErrRefused = kServerRefused;
inline constexpr int32_t kServerErrLinkLost = kServerLinkLost;
inline constexpr int32_t kServerErrFailed = kServerFailed;
// What a statement or row raises when the database object's cancel check
// stopped it while the server ran it: the system's "cancelled" error.
inline constexpr int32_t kServerErrCancelled = MessageErrorNumber(818);

// A statement failing with this SQLSTATE was refused for what it says or
// the data it meets (a name, a type, a key the rows break, a limit of the
// server's): another statement would fare no better or worse. A full disk,
// a timeout, a cancel, a shutdown or a lock not granted are not the
// statement's fault. Every road to the server classifies alike.
inline bool IsStatementRefusalState(std::string_view state) {
  // A driver that names no server state keeps its failures refusals.
  if (state.empty() || state == "HY000") return true;
  for (const char* cls : {"0A", "21", "22", "23", "2B", "42", "44", "54", "P0"})
    if (state.substr(0, 2) == cls) return true;
  return false;
}

// One column of the row being added.
class ServerField {
 public:
  virtual ~ServerField() = default;
  // Stores `v` in the new row (Null stays Null). Setting a long column to
  // empty text and then calling AppendChunk sends the value in pieces.
  virtual void Value(const dao::Value& v) = 0;
  // Appends one piece to a long column of the new row: text for a text
  // column (UTF-8, a piece may end inside a character), bytes otherwise.
  virtual void AppendChunk(std::string_view piece) = 0;
};

// An updatable result set over one table ("SELECT * FROM T"), used to add rows.
class ServerDynaset {
 public:
  virtual ~ServerDynaset() = default;
  // The field of the column named `name` (letter case ignored); raises
  // when the table has no such column.
  virtual ServerField& Fields(const std::string& name) = 0;
  // Starts a new row; every column starts unset (the server's default).
  virtual void AddNew() = 0;
  // Sends the new row; raises kServerErrRefused when the server refuses
  // its data, with the server's text in the database object's
  // LastServerErrText. Any other number (a lost link, a value that does not
  // bind, rows queued before it that could not be sent) means rows may be
  // lost: the caller ends the transaction.
  virtual void Update() = 0;

  // Optional batching. With `rows` above 1, Update may queue the row and
  // send it together with others; a refused row is then reported through
  // `refused` (its number among the rows added since CreateDynaset, from 1,
  // and the server's text) when its batch is sent, at the latest by Flush.
  // The other rows of a batch are kept. A failure that is not a refused
  // row's data, or an exception thrown by `refused`, raises from Update or
  // Flush and the queued rows are gone. Implementations without batching
  // ignore this and report every row in Update.
  using RefusedRow = std::function<void(int64_t row, const std::string& text)>;
  virtual void SetBatch(int rows, RefusedRow refused) { (void)rows, (void)refused; }
  // Sends the queued rows (nothing when none are queued).
  virtual void Flush() {}
};

// The database object of one logon.
class ServerDatabase {
 public:
  virtual ~ServerDatabase() = default;
  // Runs one statement or block; raises when the server rejects it.
  virtual void ExecuteSQL(const std::string& sql) = 0;
  virtual std::string LastServerErrText() const = 0;
  // The SQLSTATE of the last failure; empty when there was none or the
  // implementation knows none.
  virtual std::string LastServerState() const { return {}; }
  virtual void LastServerErrReset() = 0;
  // An updatable result set over "SELECT * FROM <table>"; `options` 0.
  virtual std::unique_ptr<ServerDynaset> CreateDynaset(const std::string& sql, int options) = 0;
  // While this object's statements and rows (its result sets' too) wait
  // for the server, `stop` is asked every few milliseconds on the calling
  // thread; once it says true the server is asked to cancel, and a call the
  // cancel ended raises kServerErrCancelled. Empty (the default): calls
  // wait for the server. Implementations that cannot cancel ignore it.
  virtual void SetCancelCheck(std::function<bool()> stop) { (void)stop; }
};

// The session object.
class ServerSession {
 public:
  virtual ~ServerSession() = default;

  // Logs on: `name` is the server's connect string, `connect` is
  // "account/password", `options` 0. Raises on failure, after which
  // LastServerErr and LastServerErrText describe it.
  virtual std::shared_ptr<ServerDatabase> OpenDatabase(const std::string& name,
                                                       const std::string& connect,
                                                       int options) = 0;
  // The same logon as a plain database object (the pool's entry point).
  virtual std::shared_ptr<ServerDatabase> DbOpenDatabase(const std::string& name,
                                                         const std::string& connect,
                                                         int options) = 0;
  // The implementation's version text.
  virtual std::string VersionNumber() const = 0;

  virtual int32_t LastServerErr() const = 0;
  virtual std::string LastServerErrText() const = 0;
  virtual void LastServerErrReset() = 0;

  // One transaction over the database objects of this session that are
  // alive: statements and rows between BeginTrans and CommitTrans/Rollback
  // are committed or undone together.
  virtual void BeginTrans() = 0;
  virtual void CommitTrans() = 0;
  virtual void Rollback() = 0;
};

using ServerObjectFactory = std::function<std::unique_ptr<ServerSession>()>;

// Creates the session object registered under `identifier`. Raises 429
// (kFaultObjectCreate) when nothing is registered under it or the
// implementation cannot be loaded; the factory's own failure otherwise.
std::unique_ptr<ServerSession> CreateServerObject(std::string_view identifier);

// Registers (or, with an empty factory, removes) the implementation created
// under `identifier`; returns the one it replaces. The ODBC implementation
// is registered under kSessionProgId at start-up; a test may put a fake in
// its place and restore the previous one afterwards.
ServerObjectFactory RegisterServerObject(std::string_view identifier, ServerObjectFactory factory);

}  // namespace dbshift::xo
