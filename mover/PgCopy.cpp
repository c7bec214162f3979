#include "mover/PgCopy.h"

#include <algorithm>
#include <libpq-fe.h>
#include <poll.h>
#include <strings.h>

#include <charconv>
#include <cstdio>
#include <memory>

#include "mover/ServerAddress.h"
#include "mover/ServerObjects.h"
#include "mover/ServerText.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"

namespace dbshift::xo {
namespace {

constexpr const char* kSource = "PgCopy";
namespace access = dao::access;

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

bool IsRefusalState(const std::string& state) {
  return state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0;
}

bool IsLinkState(const std::string& state) {
  return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
}

void AppendHex(std::string& out, const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\\\x";  // bytea's hex form, its backslash escaped for COPY
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
}

template <typename T>
void AppendNumber(std::string& out, T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

PgLogon PgKeywordsOfOdbc(const std::string& connect) {
  PgLogon out;
  for (const auto& [key, value] : ConnectPairs(connect)) {
    const char* k = key.c_str();
    if (strcasecmp(k, "Servername") == 0 || strcasecmp(k, "Server") == 0) out.emplace_back("host", value);
    else if (strcasecmp(k, "Port") == 0) out.emplace_back("port", value);
    else if (strcasecmp(k, "Database") == 0) out.emplace_back("dbname", value);
    else if (strcasecmp(k, "SSLmode") == 0) out.emplace_back("sslmode", value);
  }
  return out;
}

std::optional<PgLogon> PgLogonFromOdbc(const std::string& connect) {
  PgLogon out = PgKeywordsOfOdbc(connect);
  const bool host = std::any_of(out.begin(), out.end(), [](const auto& kv) { return kv.first == "host" && !kv.second.empty(); });
  if (!host) return std::nullopt;
  return out;
}

void AppendCopyValue(std::string& line, const dao::Value& v, int32_t accessType) {
  if (v.IsNull()) {
    line += "\\N";
    return;
  }
  switch (accessType) {
    case access::dbBoolean:
      line += v.AsBool() ? 't' : 'f';
      return;
    case access::dbByte: case access::dbInteger: case access::dbLong: case access::dbBigInt:
      AppendNumber(line, v.AsInt());
      return;
    case access::dbSingle:
      AppendNumber(line, static_cast<float>(v.AsDouble()));
      return;
    case access::dbDouble:
      AppendNumber(line, v.AsDouble());
      return;
    case access::dbCurrency: case access::dbDecimal:
      AppendEscaped(line, ExactText(v));
      return;
    case access::dbDate: {
      const CivilTime c = ToCivilTime(v.AsDate());
      char buf[64];
      const int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(c.year),
                                  c.month, c.day, c.hour, c.minute, c.second);
      line.append(buf, static_cast<size_t>(n));
      return;
    }
    case access::dbBinary: case access::dbLongBinary:
      if (v.IsBytes()) {
        const auto& b = v.AsBytes();
        AppendHex(line, b.data(), b.size());
      } else {
        const std::string s = v.AsText();
        AppendHex(line, reinterpret_cast<const uint8_t*>(s.data()), s.size());
      }
      return;
    default:
      AppendEscaped(line, v.AsText());
  }
}

void CopyBatch::Add(std::string_view line) {
  text_ += line;
  text_ += '\n';
  ends_.push_back(text_.size());
}

std::vector<std::optional<std::string>> SplitCopyLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::vector<std::optional<std::string>> out;
  std::string field;
  bool null = false;
  auto end = [&] {
    out.push_back(null ? std::nullopt : std::optional<std::string>(field));
    field.clear();
    null = false;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      end();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char e = line[++i];
      switch (e) {
        case 'N': null = field.empty(); break;
        case 'n': field += '\n'; break;
        case 'r': field += '\r'; break;
        case 't': field += '\t'; break;
        default: field += e;
      }
    } else {
      field += c;
    }
  }
  end();
  return out;
}

std::string_view CopyBatch::Row(size_t i) const {
  const size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

PGconn* PgConnect(const PgLogon& logon, const std::string& user, const std::string& password,
                  const char* application) {
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : logon) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back("user");
  values.push_back(user.c_str());
  keys.push_back("password");
  values.push_back(password.c_str());
  keys.push_back("client_encoding");
  values.push_back("UTF8");
  keys.push_back("application_name");
  values.push_back(application);
  keys.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectdbParams(keys.data(), values.data(), 0);
}

PgCopyConnection::PgCopyConnection(const PgLogon& logon, const std::string& user, const std::string& password,
                                   const char* application) {
  conn_ = PgConnect(logon, user, password, application);
  if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
    cancel_ = PQgetCancel(conn_);
    pid_ = PQbackendPID(conn_);
    return;
  }
  std::string text = conn_ ? PQerrorMessage(conn_) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const bool refused = text.find("password authentication failed") != std::string::npos ||
                       text.find("role \"") != std::string::npos;
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  throw Error(refused ? kServerErrLogonRefused : kServerErrLinkLost, std::string(kSource) + ".Logon", text);
}

PgCopyConnection::~PgCopyConnection() {
  if (cancel_) PQfreeCancel(cancel_);
  if (conn_) PQfinish(conn_);
}

void PgCopyConnection::Cancel() noexcept {
  if (cancelled_.exchange(true)) return;
  // PQcancel is made for another thread: it opens a connection of its own.
  char why[256];
  if (cancel_) PQcancel(cancel_, why, sizeof why);
}

void PgCopyConnection::WaitWritable() {
  pollfd p{PQsocket(conn_), POLLOUT, 0};
  ::poll(&p, 1, 100);
}

std::string PgCopyConnection::Identifier(const std::string& name) const {
  char* q = PQescapeIdentifier(conn_, name.data(), name.size());
  if (!q) throw Error(kServerErrFailed, std::string(kSource) + ".Identifier", PQerrorMessage(conn_));
  std::string out = q;
  PQfreemem(q);
  return out;
}

PgCopyConnection::Outcome PgCopyConnection::Examine(PGresult* raw) {
  Outcome o;
  const ExecStatusType st = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
    o.ok = true;
    return o;
  }
  const char* primary = raw ? PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* detail = raw ? PQresultErrorField(raw, PG_DIAG_MESSAGE_DETAIL) : nullptr;
  const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
  o.state = state ? state : "";
  const char* column = raw ? PQresultErrorField(raw, PG_DIAG_COLUMN_NAME) : nullptr;
  const char* constraint = raw ? PQresultErrorField(raw, PG_DIAG_CONSTRAINT_NAME) : nullptr;
  const char* context = raw ? PQresultErrorField(raw, PG_DIAG_CONTEXT) : nullptr;
  if (column) o.column = column;
  if (constraint) o.constraint = constraint;
  // A value COPY could not read names its column only in the context:
  // "COPY t, line 1, column amount: "1e400"".
  if (!column && context) {
    const std::string c = context;
    const size_t at = c.find(", column ");
    const size_t end = at == std::string::npos ? at : c.find(": ", at + 9);
    if (end != std::string::npos) o.column = c.substr(at + 9, end - at - 9);
  }
  if (primary) {
    o.text = std::string("ERROR: ") + primary;
    if (detail) o.text += std::string("\r\nDETAIL: ") + detail;  // as psql prints it
  } else {
    o.text = PQerrorMessage(conn_);
    while (!o.text.empty() && (o.text.back() == '\n' || o.text.back() == ' ')) o.text.pop_back();
  }
  // A connection that is gone says so whatever the server managed to send.
  if (PQstatus(conn_) == CONNECTION_BAD && !IsLinkState(o.state)) o.state = "08006";
  o.rowRefused = IsRefusalState(o.state);
  return o;
}

void PgCopyConnection::Raise(const Outcome& o, const char* what, const std::string& statement) {
  const int32_t number = o.cancelled ? kServerErrFailed
                         : IsLinkState(o.state) || PQstatus(conn_) == CONNECTION_BAD ? kServerErrLinkLost
                         : o.rowRefused || std::string(what) == "Columns" ? kServerErrRefused
                                                                         : kServerErrFailed;
  std::string text = o.text.empty() ? std::string("The server reported a failure without a message") : o.text;
  if (!o.state.empty()) text += "\r\nSQLSTATE " + o.state;
  if (!statement.empty()) text += "\r\nStatement: " + statement;
  throw Error(number, std::string(kSource) + "." + what, text);
}

void PgCopyConnection::Execute(const std::string& sql) {
  Result r(PQexec(conn_, sql.c_str()));
  Outcome o = Examine(r.get());
  if (!o.ok) Raise(o, "Execute", sql);
}

void PgCopyConnection::Run(const std::string& sql) {
  Result r(PQexec(conn_, sql.c_str()));
  Outcome o = Examine(r.get());
  if (o.ok) return;
  const int32_t number = IsLinkState(o.state) || PQstatus(conn_) == CONNECTION_BAD ? kServerErrLinkLost
                         : IsStatementRefusalState(o.state)                      ? kServerErrRefused
                                                                                 : kServerErrFailed;
  std::string text = o.text.empty() ? std::string("The server reported a failure without a message") : o.text;
  if (!o.state.empty()) text += "\r\nSQLSTATE " + o.state;
  throw Error(number, std::string(kSource) + ".Run", text);
}

std::vector<std::string> PgCopyConnection::ColumnNames(const std::string& table, const std::vector<std::string>& wanted) {
  const std::string probe = "SELECT * FROM " + table + " ";
  Result r(PQexec(conn_, (probe + "LIMIT 0").c_str()));
  Outcome o = Examine(r.get());
  if (!o.ok) Raise(o, "Columns", probe);
  std::vector<std::string> out;
  for (const auto& name : wanted) {
    int found = -1;
    for (int i = 0; i < PQnfields(r.get()); ++i)
      if (strcasecmp(PQfname(r.get(), i), name.c_str()) == 0) found = i;
    if (found < 0)
      throw Error(kServerErrFailed, std::string(kSource) + ".Columns",
                  "The table " + table + " has no column " + name + "\r\nStatement: " + probe);
    out.push_back(PQfname(r.get(), found));
  }
  return out;
}

void PgCopyConnection::Begin() { Execute("BEGIN; SAVEPOINT dbshift_batch"); }

void PgCopyConnection::Commit() { Execute("COMMIT"); }

void PgCopyConnection::Rollback() noexcept {
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return;
  // A cancelled COPY may leave unsent data behind, which a slow link would
  // take long to carry: the connection is closed, the server rolls back.
  if (cancelled_.load()) {
    // Without blocking, PQfinish drops what libpq holds unsent instead of
    // waiting for the link to carry it.
    PQsetnonblocking(conn_, 1);
    PQfinish(conn_);
    conn_ = nullptr;
    return;
  }
  // A COPY left open is ended first; the server then takes the ROLLBACK.
  if (PQtransactionStatus(conn_) == PQTRANS_ACTIVE) {
    PQputCopyEnd(conn_, "cancelled");
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  }
  PQclear(PQexec(conn_, "ROLLBACK"));
}

PgCopyConnection::Outcome PgCopyConnection::Copy(const std::string& copy, std::string_view data) {
  Outcome stopped;
  stopped.cancelled = true;
  stopped.text = "The data movement was cancelled";
  if (cancelled_.load()) return stopped;
  Result start(PQexec(conn_, copy.c_str()));
  if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) {
    Outcome o = Examine(start.get());
    o.ok = false;
    o.cancelled = cancelled_.load();
    return o;
  }
  // The data goes without blocking, a piece at a time, so that a cancel is
  // seen between the socket's turns whatever the link's speed.
  constexpr size_t kPiece = 1 << 16;
  PQsetnonblocking(conn_, 1);
  auto flushed = [&] {
    for (int left = PQflush(conn_); left != 0; left = PQflush(conn_)) {
      if (left < 0 || cancelled_.load()) return false;
      WaitWritable();
    }
    return true;
  };
  bool sent = true;
  for (size_t at = 0; at < data.size() && sent; at += kPiece) {
    const size_t n = std::min(kPiece, data.size() - at);
    int put = 0;
    while (sent && (put = PQputCopyData(conn_, data.data() + at, static_cast<int>(n))) == 0) {
      sent = !cancelled_.load();
      if (sent) WaitWritable();
    }
    sent = sent && put == 1 && flushed();
  }
  if (sent) sent = PQputCopyEnd(conn_, nullptr) == 1 && flushed();
  PQsetnonblocking(conn_, 0);
  if (cancelled_.load()) return stopped;
  Outcome last;
  last.ok = sent;
  bool any = false;
  while (true) {
    // The server answers once it has read the whole batch, which a slow link
    // still carries after a cancel: the answer is waited for a tenth of a
    // second at a time, and not at all once cancelled.
    while (PQisBusy(conn_) && !cancelled_.load()) {
      pollfd p{PQsocket(conn_), POLLIN, 0};
      ::poll(&p, 1, 100);
      if (!PQconsumeInput(conn_)) break;
    }
    if (cancelled_.load()) return stopped;
    PGresult* raw = PQgetResult(conn_);
    if (!raw) break;
    Result r(raw);
    // A COPY the server ended early asks for no more data; the end is sent.
    if (PQresultStatus(raw) == PGRES_COPY_IN) {
      PQputCopyEnd(conn_, "ended");
      continue;
    }
    Outcome o = Examine(raw);
    if (!any || !o.ok) last = o;
    any = true;
  }
  if (!sent || !any) {
    Outcome o = Examine(nullptr);
    o.ok = false;
    return o;
  }
  // The server's "canceling statement" is the cancel asked for.
  if (!last.ok && cancelled_.load()) last.cancelled = true;
  return last;
}

int64_t PgCopyConnection::Send(const std::string& copy, const CopyBatch& batch, const RefusedRow& refused) {
  if (batch.Rows() == 0) return 0;
  Outcome whole = Copy(copy, batch.Text());
  if (whole.cancelled) Raise(whole, "Send", copy);
  if (whole.ok) {
    Execute("RELEASE SAVEPOINT dbshift_batch; SAVEPOINT dbshift_batch");
    return static_cast<int64_t>(batch.Rows());
  }
  if (!whole.rowRefused) Raise(whole, "Send", copy);
  // One row refused the whole COPY: the batch again, one row at a time.
  Execute("ROLLBACK TO SAVEPOINT dbshift_batch");
  int64_t kept = 0;
  for (size_t i = 0; i < batch.Rows(); ++i) {
    Outcome one = Copy(copy, batch.Row(i));
    if (one.cancelled) Raise(one, "Send", copy);
    if (one.ok) {
      Execute("RELEASE SAVEPOINT dbshift_batch; SAVEPOINT dbshift_batch");
      ++kept;
      continue;
    }
    if (!one.rowRefused) Raise(one, "Send", copy);
    Execute("ROLLBACK TO SAVEPOINT dbshift_batch");
    refused(i, RowRefusal{one.text, one.column, one.constraint});
  }
  return kept;
}

}  // namespace dbshift::xo
