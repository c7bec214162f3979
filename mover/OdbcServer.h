// The server automation objects over ODBC (unixODBC).
//
// - OpenDatabase's name is an ODBC data source name, or a whole connection
//   string when it contains "=". The account and password of "account/password"
//   go to the driver as UID and PWD; the completed connect string the driver
//   could hand back (it holds the password) is never asked for.
// - A refused account or password gives LastServerErr 1017 with the driver's
//   text, whatever the driver says it with (SQLSTATE 28000/28P01, or 08001
//   with native 101 / "password authentication failed" as psqlODBC does).
//   Any other logon failure gives kOdbcConnectFailed.
// - A result set inserts with bound parameters. Long values appended in
//   pieces are streamed as data-at-execution parameters: set every other
//   column of the row first; the long columns still holding empty text when
//   the first piece comes are the ones streamed, in column order.
// - With a batch size above 1 and inside a transaction, rows go several to
//   one INSERT statement (a row value each); when the server refuses a
//   row's data (SQLSTATE classes 22 and 23) in that statement, its rows are
//   sent again one by one so that only the refused ones are left out, each
//   reported on its own. Any other failure raises at once (kServerErrLinkLost
//   for a connection that is gone, kServerErrFailed otherwise).
// - A refused statement undoes only itself inside a transaction: with
//   psqlODBC the logon sets its statement-level rollback ("Protocol=7.4-2")
//   whatever the data source says, logging on again when only the driver's
//   name shows it is psqlODBC.
// - A statement handed to ExecuteSQL that fails raises kServerErrRefused
//   when the server refused its content (SQLSTATE classes 0A, 21, 22, 23,
//   2B, 42, 44, 54 and P0, or a driver that gives no server state),
//   kServerErrLinkLost when the connection is gone (class 08, 57P01-57P03),
//   kServerErrFailed for anything else (a full disk, a timeout or cancel,
//   a lock not granted, an internal error).
// - With a cancel check set, statements and rows wait for the server on a
//   thread of the database object's own while the calling thread asks the
//   check; once it says true the statement gets SQLCancel, and a call that
//   fails after it raises kServerErrCancelled. A row whose long values go
//   in pieces is not cancelled: it runs to its end.
// - Failures raise with the numbers of ServerObjects.h, never the driver's
//   own; the description holds the server's text, the SQLSTATE and the
//   mover's own statement (a probe or an INSERT, never a statement handed
//   to ExecuteSQL, which may carry a password).
#pragma once

#include <cstdint>
#include <memory>

#include "mover/ServerObjects.h"

namespace dbshift::xo {

// LastServerErr of a logon that failed for any reason but a refused account.
inline constexpr int32_t kOdbcConnectFailed = 12545;

// A session over unixODBC; null when the ODBC environment cannot be made.
std::unique_ptr<ServerSession> NewOdbcSession();

// The logons an ODBC session keeps a reference to (0 for other sessions);
// released ones are dropped at the next logon.
size_t TrackedLogons(const ServerSession& session);

}  // namespace dbshift::xo
