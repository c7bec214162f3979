#include "mover/OdbcServer.h"

#include <sql.h>
#include <sqlext.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "mover/ServerAddress.h"
#include "mover/ServerText.h"
#include "platform/errors/Error.h"

namespace dbshift::xo {
namespace {

constexpr const char* kSource = "XandorInProcServer";

// ---- text ----------------------------------------------------------------

// UTF-8 to the driver's 16-bit units. `carry` holds the bytes of a character
// cut at the end of the previous piece and takes those cut at the end of this
// one; malformed bytes become U+FFFD.
void AppendUtf16(std::string_view s, std::u16string& out, std::string* carry = nullptr) {
  std::string joined;
  if (carry && !carry->empty()) {
    joined = *carry + std::string(s);
    s = joined;
    carry->clear();
  }
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1f; len = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0f; len = 3; }
    else if ((c >> 3) == 30) { cp = c & 0x07; len = 4; }
    else { out.push_back(0xfffd); ++i; continue; }
    if (i + len > s.size()) {
      if (carry) { *carry = std::string(s.substr(i)); return; }
      out.push_back(0xfffd);
      return;
    }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) { ok = false; break; }
      cp = (cp << 6) | (d & 0x3f);
    }
    if (!ok) { out.push_back(0xfffd); ++i; continue; }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
}

std::u16string Utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  AppendUtf16(s, out);
  return out;
}

std::string Utf8(const SQLWCHAR* w, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = w[i];
    if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < n && w[i + 1] >= 0xdc00 && w[i + 1] < 0xe000) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (w[i + 1] - 0xdc00);
      ++i;
    }
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
    else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  return out;
}

SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// Wipes a secret before its memory is given back.
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}
void Wipe(std::u16string& s) {
  volatile char16_t* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// ---- diagnostics ---------------------------------------------------------

struct Diagnostic {
  std::string state;
  int32_t native = 0;
  std::string text;  // every record, one per line
};

Diagnostic ReadDiagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  Diagnostic d;
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR msg[2048];
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, rec, state, &native, msg,
                                  static_cast<SQLSMALLINT>(std::size(msg)), &len);
    if (!SQL_SUCCEEDED(rc)) break;
    len = std::min<SQLSMALLINT>(len, static_cast<SQLSMALLINT>(std::size(msg) - 1));
    if (rec == 1) {
      d.state = Utf8(state, 5);
      d.native = native;
    }
    if (!d.text.empty()) d.text += "\n";
    d.text += Utf8(msg, static_cast<size_t>(len));
  }
  return d;
}

bool ContainsNoCase(const std::string& text, std::string_view what) {
  auto it = std::search(text.begin(), text.end(), what.begin(), what.end(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                    std::tolower(static_cast<unsigned char>(b)); });
  return it != text.end();
}

bool IsLogonRefused(const Diagnostic& d) {
  if (d.state == "28000" || d.state == "28P01") return true;
  if (d.state == "08001" || d.state == "08004") {
    if (d.native == 101 && ContainsNoCase(d.text, "authentication")) return true;
    if (ContainsNoCase(d.text, "password authentication failed")) return true;
  }
  return false;
}

// What a failed call was doing decides what its failure means.
enum class Call {
  Statement,  // a statement of the caller's: any failure is the server refusing it
  Row,        // a row sent: only the row's own data refused is a refusal
  Driver,     // preparing, binding, transactions: never a refusal
};

// The connection is gone, whatever the driver calls it.
bool IsLinkLost(const Diagnostic& d) {
  if (d.state.rfind("08", 0) == 0) return true;
  if (d.state == "57P01" || d.state == "57P02" || d.state == "57P03") return true;  // server shut down
  return ContainsNoCase(d.text, "no connection to the server") ||
         ContainsNoCase(d.text, "server closed the connection") ||
         ContainsNoCase(d.text, "terminating connection");
}

// The server refused the row's own data: a value (class 22) or a constraint
// (class 23). Anything else fails alike for every row that follows.
bool IsRowRefusal(const Diagnostic& d) {
  return !IsLinkLost(d) && (d.state.rfind("22", 0) == 0 || d.state.rfind("23", 0) == 0);
}

bool IsStatementRefusal(const Diagnostic& d) { return IsStatementRefusalState(d.state); }

int32_t NumberOf(const Diagnostic& d, Call call) {
  if (IsLinkLost(d)) return kServerErrLinkLost;
  switch (call) {
    case Call::Statement: return IsStatementRefusal(d) ? kServerErrRefused : kServerErrFailed;
    case Call::Row: return IsRowRefusal(d) ? kServerErrRefused : kServerErrFailed;
    case Call::Driver: return kServerErrFailed;
  }
  return kServerErrFailed;
}

// The error's description: the server's text, its SQLSTATE and native
// number, and the statement when it is one of the mover's own (never one
// handed in: it may carry a password).
std::string Describe(const std::string& text, const Diagnostic& d, const std::string& statement) {
  std::string out = text;
  if (!d.state.empty()) out += "\r\nSQLSTATE " + d.state + (d.native ? ", native error " + std::to_string(d.native) : "");
  if (!statement.empty()) out += "\r\nStatement: " + statement;
  return out;
}

// psqlODBC's connect-string setting for rolling back only a refused
// statement inside a transaction (its "level of rollback on errors" 2).
constexpr std::string_view kStatementRollback = "Protocol=7.4-2;";

// psqlODBC's driver logs: Debian's odbcinst.ini turns CommLog on, and each
// connection then leaves a log others may read in /tmp, with every
// statement in it. Off unless the connect string sets them itself (by name
// or by psqlODBC's short keys).
std::string DriverLogsOff(const std::string& connect) {
  std::string out;
  if (!ConnectAttribute(connect, "CommLog") && !ConnectAttribute(connect, "B3")) out += "CommLog=0;";
  if (!ConnectAttribute(connect, "Debug") && !ConnectAttribute(connect, "B2")) out += "Debug=0;";
  return out;
}

// The library of the installed driver `driver` (its Driver= attribute).
std::string DriverLibrary(SQLHENV env, const std::string& driver) {
  SQLCHAR description[256];
  SQLCHAR attributes[2048];
  SQLSMALLINT descriptionLength = 0, attributesLength = 0;
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
    if (!SQL_SUCCEEDED(SQLDrivers(env, direction, description, sizeof description, &descriptionLength, attributes,
                                  sizeof attributes, &attributesLength)))
      return {};
    if (strcasecmp(reinterpret_cast<const char*>(description), driver.c_str()) != 0) continue;
    // Pairs "key=value", each ended by a NUL, the list by another.
    for (const char* a = reinterpret_cast<const char*>(attributes); *a; a += std::strlen(a) + 1) {
      if (strncasecmp(a, "Driver=", 7) == 0) return a + 7;
    }
    return {};
  }
}

// Whether `connect` reaches psqlODBC, told before the logon from its
// words, its data source's driver or the driver's library.
bool NamesPsqlOdbc(SQLHENV env, const std::string& connect) {
  if (ServerKindOf(connect) == ServerTarget::PostgreSQL) return true;
  // A driver under a name that says nothing of its server: its library does.
  std::string driver;
  if (connect.find('=') == std::string::npos) {
    driver = DataSourceDriver(connect);
  } else if (auto d = ConnectAttribute(connect, "Driver")) {
    driver = *d;
  } else if (auto dsn = ConnectAttribute(connect, "DSN")) {
    driver = DataSourceDriver(*dsn);
  }
  return !driver.empty() && ContainsNoCase(DriverLibrary(env, driver), "psqlodbc");
}

// psqlODBC opens its comm log with the process's umask, in /tmp, whenever
// its own setting in odbcinst.ini has it on (Debian's does) and no open
// connection says otherwise: as the last connection closes, so the
// connect string cannot stop it. Whatever it writes then is the owner's
// only. The umask is the process's: one lock, and only ever narrowed.
template <typename F>
auto WithPrivateDriverFiles(F&& f) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  const mode_t before = ::umask(077);
  struct Restore {
    mode_t mask;
    ~Restore() { ::umask(mask); }
  } restore{before};
  return f();
}

bool IsPsqlOdbc(SQLHDBC dbc) {
  SQLWCHAR name[128] = {};
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_DRIVER_NAME, name, sizeof name, &len))) return false;
  const std::string driver = Utf8(name, std::min<size_t>(static_cast<size_t>(len) / sizeof(SQLWCHAR), 127));
  return ContainsNoCase(driver, "psqlodbc");
}

// ---- handles -------------------------------------------------------------

struct Env {
  SQLHENV h = SQL_NULL_HENV;
  ~Env() {
    if (h) SQLFreeHandle(SQL_HANDLE_ENV, h);
  }
};

class Stmt {
 public:
  explicit Stmt(SQLHDBC dbc) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_))) h_ = SQL_NULL_HSTMT;
  }
  ~Stmt() {
    if (h_) SQLFreeHandle(SQL_HANDLE_STMT, h_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  SQLHSTMT get() const { return h_; }

 private:
  SQLHSTMT h_ = SQL_NULL_HSTMT;
};

// Runs the calls that wait for the server on a thread of its own, one at a
// time, so that the calling thread can ask its cancel check meanwhile: the
// front ends' checks run their event loops and must stay on that thread.
class CallRunner {
 public:
  CallRunner() : worker_([this] { Work(); }) {}
  ~CallRunner() {
    {
      std::lock_guard hold(m_);
      quit_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;

  // `call`'s result; SQLCancel on `h` once `stop` says true, and `asked` then.
  SQLRETURN Run(SQLHSTMT h, const std::function<SQLRETURN()>& call, const std::function<bool()>& stop, bool& asked) {
    std::unique_lock lock(m_);
    job_ = &call;
    done_ = false;
    cv_.notify_all();
    asked = false;
    std::exception_ptr failed;
    // A call that ends within the first wait never runs the check.
    while (!cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return done_; })) {
      if (asked || failed) continue;
      lock.unlock();
      bool stopNow = false;
      try {
        stopNow = stop();
      } catch (...) {
        // The call's statement still runs: it ends before the failure goes on.
        failed = std::current_exception();
        stopNow = true;
      }
      // ODBC lets another thread cancel a statement that runs synchronously.
      if (stopNow) {
        asked = true;
        SQLCancel(h);
      }
      lock.lock();
    }
    if (failed) std::rethrow_exception(failed);
    return rc_;
  }

 private:
  void Work() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || job_; });
      if (quit_) return;
      const std::function<SQLRETURN()>* job = std::exchange(job_, nullptr);
      lock.unlock();
      const SQLRETURN rc = (*job)();
      lock.lock();
      rc_ = rc;
      done_ = true;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  const std::function<SQLRETURN()>* job_ = nullptr;
  SQLRETURN rc_ = SQL_ERROR;
  bool done_ = false;
  bool quit_ = false;
  std::thread worker_;
};

// ---- values --------------------------------------------------------------

// How a column's values are bound, from its SQL type.
enum class Kind { Integer, Real, Exact, Bit, Timestamp, Binary, Text };

Kind KindOf(SQLSMALLINT type) {
  switch (type) {
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
      return Kind::Integer;
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
      return Kind::Real;
    case SQL_NUMERIC: case SQL_DECIMAL:
      return Kind::Exact;
    case SQL_BIT:
      return Kind::Bit;
    case SQL_TYPE_DATE: case SQL_TYPE_TIMESTAMP: case SQL_DATE: case SQL_TIMESTAMP:
      return Kind::Timestamp;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      return Kind::Binary;
    default:
      return Kind::Text;
  }
}

bool IsLongType(SQLSMALLINT type) {
  return type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR || type == SQL_LONGVARBINARY;
}

SQL_TIMESTAMP_STRUCT ToTimestamp(dao::Date d) {
  const CivilTime c = ToCivilTime(d);
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(c.year);
  ts.month = static_cast<SQLUSMALLINT>(c.month);
  ts.day = static_cast<SQLUSMALLINT>(c.day);
  ts.hour = static_cast<SQLUSMALLINT>(c.hour);
  ts.minute = static_cast<SQLUSMALLINT>(c.minute);
  ts.second = static_cast<SQLUSMALLINT>(c.second);
  return ts;
}

// A date and time given as text "YYYY-MM-DD HH:MM:SS[.fffffff]" (how the
// Access layer hands out Date/Time Extended values), the fraction in
// nanoseconds; a type mismatch for any other text.
SQL_TIMESTAMP_STRUCT TimestampOfText(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 || used != 19)
    throw Error(kFaultTypeMismatch, "OdbcServer", "Type mismatch: '" + text + "' is not a date and time");
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(y);
  ts.month = static_cast<SQLUSMALLINT>(mo);
  ts.day = static_cast<SQLUSMALLINT>(d);
  ts.hour = static_cast<SQLUSMALLINT>(h);
  ts.minute = static_cast<SQLUSMALLINT>(mi);
  ts.second = static_cast<SQLUSMALLINT>(s);
  if (text.size() > 19 && text[19] == '.') {
    SQLUINTEGER ns = 0;
    size_t i = 20;
    for (int place = 0; place < 9; ++place, ++i) {
      const bool digit = i < text.size() && text[i] >= '0' && text[i] <= '9';
      ns = ns * 10 + (digit ? static_cast<SQLUINTEGER>(text[i] - '0') : 0);
      if (!digit && i < text.size())
        throw Error(kFaultTypeMismatch, "OdbcServer", "Type mismatch: '" + text + "' is not a date and time");
    }
    ts.fraction = ns;
  }
  return ts;
}

// One column's values for a set of rows, bound as one array.
struct ColumnBuffer {
  SQLSMALLINT ctype = SQL_C_WCHAR;
  SQLLEN width = 0;  // bytes per element
  std::vector<char> data;
  std::vector<SQLLEN> ind;
};

}  // namespace

// ---- objects -------------------------------------------------------------

class OdbcDatabase;

struct Column {
  std::string name;
  SQLSMALLINT type = SQL_VARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  Kind kind = Kind::Text;
  bool isLong = false;
};

class OdbcDynaset;

class OdbcField : public ServerField {
 public:
  OdbcField(OdbcDynaset& owner, size_t index) : owner_(owner), index_(index) {}
  void Value(const dao::Value& v) override;
  void AppendChunk(std::string_view piece) override;

 private:
  OdbcDynaset& owner_;
  size_t index_;
};

class OdbcDatabase : public ServerDatabase, public std::enable_shared_from_this<OdbcDatabase> {
 public:
  OdbcDatabase(std::shared_ptr<Env> env, SQLHDBC dbc) : env_(std::move(env)), dbc_(dbc) {
    SQLWCHAR q[8] = {};
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetInfoW(dbc_, SQL_IDENTIFIER_QUOTE_CHAR, q, sizeof q, &len)) && len > 0)
      quote_ = Utf8(q, static_cast<size_t>(len) / sizeof(SQLWCHAR));
    if (quote_ == " ") quote_.clear();
  }
  ~OdbcDatabase() override {
    runner_.reset();
    if (inTrans_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    WithPrivateDriverFiles([&] { return SQLDisconnect(dbc_); });
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }

  void ExecuteSQL(const std::string& sql) override {
    Stmt st(dbc_);
    if (!st.get()) Fail(SQL_HANDLE_DBC, dbc_, "ExecuteSQL", Call::Driver);
    std::u16string w = Utf16(sql);
    SQLRETURN rc = Waiting(st.get(), [&] { return SQLExecDirectW(st.get(), W(w), static_cast<SQLINTEGER>(w.size())); });
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, st.get(), "ExecuteSQL", Call::Statement);
  }
  void SetCancelCheck(std::function<bool()> stop) override { stop_ = std::move(stop); }

  // `call`, an ODBC call on `h` that waits for the server: with a cancel
  // check, on the runner's thread while this one asks the check. A failed
  // call the cancel ended is remembered for the Raise that follows.
  template <typename F>
  SQLRETURN Waiting(SQLHSTMT h, F&& call) {
    cancelled_ = false;
    if (!stop_) return call();
    if (!runner_) runner_ = std::make_unique<CallRunner>();
    const std::function<SQLRETURN()> job = std::forward<F>(call);
    bool asked = false;
    const SQLRETURN rc = runner_->Run(h, job, stop_, asked);
    cancelled_ = asked && !SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA && rc != SQL_NEED_DATA;
    return rc;
  }
  // Whether the last call that waited was ended by the cancel; cleared.
  bool TakeCancelled() { return std::exchange(cancelled_, false); }
  bool Cancelled() const { return cancelled_; }
  std::string LastServerErrText() const override { return lastText_; }
  std::string LastServerState() const override { return lastState_; }
  void LastServerErrReset() override {
    lastText_.clear();
    lastState_.clear();
    lastErr_ = 0;
  }
  std::unique_ptr<ServerDynaset> CreateDynaset(const std::string& sql, int options) override;

  // Transactions, driven by the session.
  void SetTransaction(bool on) {
    if (on == inTrans_) return;
    SQLULEN value = on ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON;
    if (!SQL_SUCCEEDED(SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(value), 0)))
      Fail(SQL_HANDLE_DBC, dbc_, on ? "BeginTrans" : "CommitTrans", Call::Driver);
    inTrans_ = on;
  }
  void EndTransaction(bool commit);
  void EndTransactionOnLink(bool commit) {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
    if (!SQL_SUCCEEDED(rc)) {
      Diagnostic d = ReadDiagnostic(SQL_HANDLE_DBC, dbc_);
      // Back to auto-commit whatever happened; a dead link fails here too.
      SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
      inTrans_ = false;
      Raise(d, commit ? "CommitTrans" : "Rollback", Call::Driver);
    }
    SetTransaction(false);
  }
  bool InTransaction() const { return inTrans_; }
  void Attach(OdbcDynaset* d) { dynasets_.push_back(d); }
  void Detach(OdbcDynaset* d) { std::erase(dynasets_, d); }

  SQLHDBC dbc() const { return dbc_; }
  const std::string& quote() const { return quote_; }

  [[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE h, const char* what, Call call,
                         const std::string& statement = {}) {
    Raise(ReadDiagnostic(type, h), what, call, statement);
  }
  [[noreturn]] void Raise(const Diagnostic& d, const char* what, Call call, const std::string& statement = {}) {
    if (TakeCancelled()) RaiseCancelled(d, what, statement);
    lastText_ = d.text.empty() ? std::string("The ODBC driver reported a failure without a message")
                               : d.text;
    lastState_ = d.state;
    lastErr_ = NumberOf(d, call);
    // Drivers word a dead connection in many ways ("internal SAVEPOINT
    // failed"); the driver manager can tell.
    if (lastErr_ != kServerErrLinkLost && LinkDead()) lastErr_ = kServerErrLinkLost;
    throw Error(lastErr_, std::string(kSource) + "." + what, Describe(lastText_, d, statement));
  }
  // The cancel asked for, not the server's fault nor the statement's.
  [[noreturn]] void RaiseCancelled(const Diagnostic& d, const char* what, const std::string& statement = {}) {
    lastText_ = "The statement was cancelled while the server ran it";
    if (!d.text.empty()) lastText_ += ": " + d.text;
    lastState_ = d.state;
    lastErr_ = kServerErrCancelled;
    throw Error(lastErr_, std::string(kSource) + "." + what, Describe(lastText_, d, statement));
  }
  bool LinkDead() const {
    SQLUINTEGER dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
  }
  // Keeps the text of a refused row without raising.
  void Remember(const Diagnostic& d) {
    lastText_ = d.text;
    lastState_ = d.state;
    lastErr_ = kServerErrRefused;
  }

 private:
  std::shared_ptr<Env> env_;
  SQLHDBC dbc_;
  std::string quote_ = "\"";
  std::string lastText_;
  std::string lastState_;
  int32_t lastErr_ = 0;
  bool inTrans_ = false;
  std::vector<OdbcDynaset*> dynasets_;
  std::function<bool()> stop_;
  bool cancelled_ = false;
  std::unique_ptr<CallRunner> runner_;
};

class OdbcDynaset : public ServerDynaset {
 public:
  OdbcDynaset(std::shared_ptr<OdbcDatabase> db, std::string table, std::vector<Column> cols)
      : db_(std::move(db)), table_(std::move(table)), cols_(std::move(cols)) {
    for (size_t i = 0; i < cols_.size(); ++i) fields_.push_back(std::make_unique<OdbcField>(*this, i));
    row_.assign(cols_.size(), std::nullopt);
    db_->Attach(this);
  }
  // Rows still queued are dropped: a result set released on a failure or a
  // cancel must not send them. CommitTrans sends them first.
  ~OdbcDynaset() override {
    db_->Detach(this);
    if (streaming_) SQLFreeStmt(stream_->get(), SQL_CLOSE);
  }

  ServerField& Fields(const std::string& name) override {
    for (size_t i = 0; i < cols_.size(); ++i)
      if (strcasecmp(cols_[i].name.c_str(), name.c_str()) == 0) return *fields_[i];
    throw Error(3265, std::string(kSource) + ".Fields",
                "Table " + table_ + " has no column " + name);
  }

  void AddNew() override {
    if (streaming_) AbandonStream();
    row_.assign(cols_.size(), std::nullopt);
  }

  void Update() override {
    ++rowNumber_;
    if (streaming_) {
      FinishStream();
      return;
    }
    if (batch_ > 1 && db_->InTransaction()) {
      if (!pending_.empty() && Mask(pending_.front()) != Mask(row_)) SendPending();
      pending_.push_back({rowNumber_, row_});
      if (static_cast<int>(pending_.size()) >= batch_) SendPending();
      return;
    }
    SendOne(row_, true);
  }

  void SetBatch(int rows, RefusedRow refused) override {
    Flush();
    // Within the parameter limits drivers and servers have.
    int most = std::max<int>(1, 30000 / std::max<int>(1, static_cast<int>(cols_.size())));
    batch_ = std::clamp(rows, 1, most);
    refused_ = std::move(refused);
  }
  void Flush() override {
    if (!pending_.empty()) SendPending();
  }
  // Drops the queued rows (their transaction was rolled back).
  void Discard() { pending_.clear(); }

  // Field operations.
  void SetValue(size_t i, const dao::Value& v) {
    if (streaming_)
      throw Error(kFaultInvalidCall, std::string(kSource) + ".Value",
                  "Set every other column of the row before appending pieces to a long one (" +
                      cols_[i].name + ")");
    row_[i] = v;
  }
  void Append(size_t i, std::string_view piece);
  void SendPiece(size_t i, std::string_view piece);

  static bool IsEmptyValue(const dao::Value& v) {
    return (v.IsText() && v.AsText().empty()) || (v.IsBytes() && v.AsBytes().empty());
  }

 private:
  using Row = std::vector<std::optional<dao::Value>>;
  struct Pending {
    int64_t number;
    Row row;
  };

  static std::vector<bool> Mask(const Row& r) {
    std::vector<bool> m(r.size());
    for (size_t i = 0; i < r.size(); ++i) m[i] = r[i].has_value();
    return m;
  }
  static std::vector<bool> Mask(const Pending& p) { return Mask(p.row); }

  // A column as the server described it, quoted so that it means exactly
  // that name (a quote inside doubled).
  std::string QuotedColumn(const std::string& name) const {
    const std::string& q = db_->quote();
    if (q.empty()) return name;
    std::string out = q;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name.compare(i, q.size(), q) == 0) out += q;
      out += name[i];
    }
    return out + q;
  }

  // INSERT of `rows` rows of the columns set in `mask`, parameters for values.
  std::string InsertText(const std::vector<bool>& mask, size_t rows) const {
    std::string cols, marks;
    for (size_t i = 0; i < mask.size(); ++i) {
      if (!mask[i]) continue;
      if (!cols.empty()) {
        cols += ", ";
        marks += ", ";
      }
      cols += QuotedColumn(cols_[i].name);
      marks += "?";
    }
    if (cols.empty()) return "INSERT INTO " + table_ + " DEFAULT VALUES";
    std::string values;
    for (size_t r = 0; r < rows; ++r) values += (r ? ", (" : "(") + marks + ")";
    return "INSERT INTO " + table_ + " (" + cols + ") VALUES " + values;
  }

  // The INSERT of several rows as a message shows it: one row value and the count.
  std::string BatchText(const std::vector<bool>& mask, size_t rows) const {
    std::string text = InsertText(mask, 1);
    if (rows > 1) text += ", ... (" + std::to_string(rows) + " rows)";
    return text;
  }

  // The prepared insert of `rows` rows of the columns set in `mask` (one
  // statement with a row value per row, so that a refusal undoes it alone).
  SQLHSTMT Prepared(const std::vector<bool>& mask, size_t rows = 1) {
    auto key = std::make_pair(mask, rows);
    auto it = inserts_.find(key);
    if (it != inserts_.end()) return it->second->get();
    const std::string sql = InsertText(mask, rows);
    auto st = std::make_unique<Stmt>(db_->dbc());
    if (!st->get()) db_->Fail(SQL_HANDLE_DBC, db_->dbc(), "Update", Call::Driver, BatchText(mask, rows));
    std::u16string w = Utf16(sql);
    if (!SQL_SUCCEEDED(SQLPrepareW(st->get(), W(w), static_cast<SQLINTEGER>(w.size()))))
      db_->Fail(SQL_HANDLE_STMT, st->get(), "Update", Call::Driver, BatchText(mask, rows));
    SQLHSTMT h = st->get();
    inserts_.emplace(key, std::move(st));
    return h;
  }

  // Fills column buffers for `rows` (all with the same mask) and binds them.
  // A value its column's type cannot hold fails the rows, not the server.
  void Bind(SQLHSTMT h, const std::vector<const Row*>& rows, const std::vector<bool>& mask,
            std::vector<ColumnBuffer>& bufs, const std::vector<bool>* streamed = nullptr) {
    size_t column = 0;
    try {
      BindValues(h, rows, mask, bufs, streamed, column);
    } catch (const Error& e) {
      if (IsServerErrorNumber(e.number())) throw;
      throw Error(kServerErrFailed, std::string(kSource) + ".Update",
                  "A value of column " + cols_[column].name + " cannot be sent as the column's type: " + e.what() +
                      "\r\nStatement: " + BatchText(mask, rows.size()));
    }
  }
  void BindValues(SQLHSTMT h, const std::vector<const Row*>& rows, const std::vector<bool>& mask,
                  std::vector<ColumnBuffer>& bufs, const std::vector<bool>* streamed, size_t& column) {
    SQLFreeStmt(h, SQL_RESET_PARAMS);
    bufs.clear();
    SQLUSMALLINT param = 0;
    const size_t n = rows.size();
    const size_t columns = static_cast<size_t>(std::count(mask.begin(), mask.end(), true));
    for (size_t c = 0; c < mask.size(); ++c) {
      if (!mask[c]) continue;
      ++param;
      column = c;
      const Column& col = cols_[c];
      ColumnBuffer& b = bufs.emplace_back();
      b.ind.assign(n, 0);
      SQLSMALLINT sqltype = col.type;
      SQLULEN size = col.size;
      if (streamed && (*streamed)[c]) {
        b.ctype = col.kind == Kind::Binary ? SQL_C_BINARY : SQL_C_WCHAR;
        b.ind[0] = SQL_LEN_DATA_AT_EXEC(0);
        if (!SQL_SUCCEEDED(SQLBindParameter(h, param, SQL_PARAM_INPUT, b.ctype, sqltype,
                                            size ? size : 1, 0,
                                            reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(c + 1)),
                                            0, b.ind.data())))
          db_->Fail(SQL_HANDLE_STMT, h, "Update", Call::Driver, InsertText(mask, 1));
        continue;
      }
      // Element width first.
      switch (col.kind) {
        case Kind::Integer: case Kind::Bit: b.ctype = SQL_C_SBIGINT; b.width = sizeof(int64_t); break;
        case Kind::Real: b.ctype = SQL_C_DOUBLE; b.width = sizeof(double); break;
        case Kind::Timestamp: b.ctype = SQL_C_TYPE_TIMESTAMP; b.width = sizeof(SQL_TIMESTAMP_STRUCT); break;
        case Kind::Binary: b.ctype = SQL_C_BINARY; break;
        case Kind::Exact: case Kind::Text: b.ctype = SQL_C_WCHAR; break;
      }
      std::vector<std::u16string> texts;
      if (b.ctype == SQL_C_WCHAR || b.ctype == SQL_C_BINARY) {
        SQLLEN width = 2;
        if (b.ctype == SQL_C_WCHAR) texts.resize(n);
        for (size_t r = 0; r < n; ++r) {
          const auto& v = (*rows[r])[c];
          if (v->IsNull()) continue;
          if (b.ctype == SQL_C_WCHAR) {
            texts[r] = Utf16(col.kind == Kind::Exact ? ExactText(*v) : v->AsText());
            width = std::max<SQLLEN>(width, static_cast<SQLLEN>((texts[r].size() + 1) * 2));
          } else {
            width = std::max<SQLLEN>(width, static_cast<SQLLEN>(v->IsBytes() ? v->AsBytes().size()
                                                                            : v->AsText().size()));
          }
        }
        b.width = width;
      }
      b.data.assign(static_cast<size_t>(b.width) * n, 0);
      for (size_t r = 0; r < n; ++r) {
        const auto& v = (*rows[r])[c];
        char* p = b.data.data() + static_cast<size_t>(b.width) * r;
        if (v->IsNull()) {
          b.ind[r] = SQL_NULL_DATA;
          continue;
        }
        switch (col.kind) {
          case Kind::Integer: { int64_t x = v->AsInt(); std::memcpy(p, &x, sizeof x); b.ind[r] = sizeof x; break; }
          case Kind::Bit: { int64_t x = v->AsBool() ? 1 : 0; std::memcpy(p, &x, sizeof x); b.ind[r] = sizeof x; break; }
          case Kind::Real: { double x = v->AsDouble(); std::memcpy(p, &x, sizeof x); b.ind[r] = sizeof x; break; }
          case Kind::Timestamp: {
            SQL_TIMESTAMP_STRUCT ts = v->IsText() ? TimestampOfText(v->AsText()) : ToTimestamp(v->AsDate());
            std::memcpy(p, &ts, sizeof ts);
            b.ind[r] = sizeof ts;
            break;
          }
          case Kind::Binary: {
            if (v->IsBytes()) {
              const auto& bytes = v->AsBytes();
              if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
              b.ind[r] = static_cast<SQLLEN>(bytes.size());
            } else {
              std::string s = v->AsText();
              std::memcpy(p, s.data(), s.size());
              b.ind[r] = static_cast<SQLLEN>(s.size());
            }
            break;
          }
          case Kind::Exact: case Kind::Text:
            std::memcpy(p, texts[r].data(), texts[r].size() * 2);
            b.ind[r] = static_cast<SQLLEN>(texts[r].size() * 2);
            break;
        }
      }
      if (col.kind == Kind::Text || col.kind == Kind::Exact || col.kind == Kind::Binary) {
        SQLLEN longest = 1;
        for (SQLLEN x : b.ind) longest = std::max(longest, x);
        if (b.ctype == SQL_C_WCHAR) longest /= 2;
        size = std::max<SQLULEN>(size, static_cast<SQLULEN>(longest));
      }
      // Row r's value of this column is parameter r * columns + its place.
      for (size_t r = 0; r < n; ++r) {
        auto number = static_cast<SQLUSMALLINT>(r * columns + param);
        if (!SQL_SUCCEEDED(SQLBindParameter(h, number, SQL_PARAM_INPUT, b.ctype, sqltype, size,
                                            col.digits, b.data.data() + static_cast<size_t>(b.width) * r,
                                            b.width, &b.ind[r])))
          db_->Fail(SQL_HANDLE_STMT, h, "Update", Call::Driver, BatchText(mask, n));
      }
    }
  }

  // Sends one row now. A refusal of its data raises when `raise`, else
  // returns false; any other failure raises.
  bool SendOne(const Row& row, bool raise) {
    std::vector<bool> mask = Mask(row);
    SQLHSTMT h = Prepared(mask);
    std::vector<ColumnBuffer> bufs;
    Bind(h, {&row}, mask, bufs);
    SQLRETURN rc = db_->Waiting(h, [h] { return SQLExecute(h); });
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
    Diagnostic d = ReadDiagnostic(SQL_HANDLE_STMT, h);
    SQLFreeStmt(h, SQL_CLOSE);
    if (raise || !IsRowRefusal(d) || db_->Cancelled()) db_->Raise(d, "Update", Call::Row, InsertText(mask, 1));
    db_->Remember(d);
    return false;
  }

  // Sends the queued rows as one statement. When the server refuses a row's
  // data the statement undid itself, and the rows go again one by one so
  // that only the refused ones are left out. Any other failure (the link,
  // a value that does not bind) raises at once: it would fail every row
  // again, and the queued rows are gone with the transaction.
  void SendPending() {
    std::vector<Pending> rows = std::move(pending_);
    pending_.clear();
    std::vector<bool> mask = Mask(rows.front());
    SQLHSTMT h = Prepared(mask, rows.size());
    std::vector<const Row*> ptrs;
    for (const auto& p : rows) ptrs.push_back(&p.row);
    std::vector<ColumnBuffer> bufs;
    Bind(h, ptrs, mask, bufs);
    SQLRETURN rc = db_->Waiting(h, [h] { return SQLExecute(h); });
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
      SQLFreeStmt(h, SQL_CLOSE);
      return;
    }
    Diagnostic d = ReadDiagnostic(SQL_HANDLE_STMT, h);
    SQLFreeStmt(h, SQL_CLOSE);
    if (!IsRowRefusal(d) || db_->Cancelled()) db_->Raise(d, "Update", Call::Row, BatchText(mask, rows.size()));
    for (const auto& p : rows)
      if (!SendOne(p.row, false) && refused_) refused_(p.number, db_->LastServerErrText());
  }

  void StartStream(size_t firstColumn) {
    Flush();
    streamedCols_.assign(cols_.size(), false);
    // Long columns after this one still empty will be streamed too; those
    // before it hold their whole (one-piece) value and go with it.
    for (size_t c = firstColumn + 1; c < cols_.size(); ++c)
      if (row_[c] && cols_[c].isLong && IsEmptyValue(*row_[c])) streamedCols_[c] = true;
    streamedCols_[firstColumn] = true;
    std::vector<bool> mask = Mask(row_);
    if (!stream_ || streamMask_ != mask) {
      // A statement of its own: streamed bindings differ from array bindings.
      stream_ = std::make_unique<Stmt>(db_->dbc());
      std::u16string w = Utf16(InsertText(mask, 1));
      if (!SQL_SUCCEEDED(SQLPrepareW(stream_->get(), W(w), static_cast<SQLINTEGER>(w.size()))))
        db_->Fail(SQL_HANDLE_STMT, stream_->get(), "Update", Call::Driver, InsertText(mask, 1));
      streamMask_ = mask;
    }
    Bind(stream_->get(), {&row_}, mask, streamBufs_, &streamedCols_);
    SQLRETURN rc = SQLExecute(stream_->get());
    streaming_ = true;
    current_ = -1;
    if (rc != SQL_NEED_DATA) {
      streamRc_ = rc;
      streamDone_ = true;
      if (!SQL_SUCCEEDED(rc)) streamDiag_ = ReadDiagnostic(SQL_HANDLE_STMT, stream_->get());
    } else {
      streamDone_ = false;
    }
  }

  // Asks the driver for the next streamed column.
  void NextStreamed() {
    SQLPOINTER token = nullptr;
    // Not cancellable: psqlODBC's SQLCancel during data at execution only
    // ends that state, and the row then runs to its end.
    SQLRETURN rc = SQLParamData(stream_->get(), &token);
    if (rc == SQL_NEED_DATA) {
      current_ = static_cast<int>(reinterpret_cast<uintptr_t>(token)) - 1;
      carry_.clear();
      sentPiece_ = false;
      // What the column already holds (its first piece) goes first.
      const dao::Value& held = *row_[static_cast<size_t>(current_)];
      if (held.IsBytes()) {
        const auto& b = held.AsBytes();
        SendPiece(static_cast<size_t>(current_),
                  std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      } else if (held.IsText()) {
        SendPiece(static_cast<size_t>(current_), held.AsText());
      }
      return;
    }
    streamDone_ = true;
    streamRc_ = rc;
    current_ = -1;
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) streamDiag_ = ReadDiagnostic(SQL_HANDLE_STMT, stream_->get());
  }

  void PutPiece(const void* data, SQLLEN len) {
    if (!SQL_SUCCEEDED(SQLPutData(stream_->get(), const_cast<void*>(data), len))) {
      Diagnostic d = ReadDiagnostic(SQL_HANDLE_STMT, stream_->get());
      AbandonStream();
      db_->Raise(d, "AppendChunk", Call::Row, InsertText(streamMask_, 1));
    }
    sentPiece_ = true;
  }

  void CloseCurrent() {
    // A streamed column that received nothing is empty, not missing.
    if (current_ >= 0 && !sentPiece_) {
      static const char16_t empty[1] = {0};
      PutPiece(empty, 0);
    }
    sentPiece_ = false;
  }


  void FinishStream() {
    while (!streamDone_) {
      if (current_ >= 0) CloseCurrent();
      NextStreamed();
    }
    streaming_ = false;
    SQLFreeStmt(stream_->get(), SQL_CLOSE);
    if (!SQL_SUCCEEDED(streamRc_) && streamRc_ != SQL_NO_DATA)
      db_->Raise(streamDiag_, "Update", Call::Row, InsertText(streamMask_, 1));
  }

  void AbandonStream() {
    if (!streaming_) return;
    streaming_ = false;
    SQLCancel(stream_->get());
    SQLFreeStmt(stream_->get(), SQL_CLOSE);
  }

  friend class OdbcField;

  std::shared_ptr<OdbcDatabase> db_;
  std::string table_;
  std::vector<Column> cols_;
  std::vector<std::unique_ptr<OdbcField>> fields_;
  Row row_;
  int64_t rowNumber_ = 0;
  std::map<std::pair<std::vector<bool>, size_t>, std::unique_ptr<Stmt>> inserts_;
  int batch_ = 1;
  RefusedRow refused_;
  std::vector<Pending> pending_;

  // The row being streamed.
  std::unique_ptr<Stmt> stream_;
  std::vector<bool> streamMask_;
  std::vector<bool> streamedCols_;
  std::vector<ColumnBuffer> streamBufs_;
  bool streaming_ = false;
  bool streamDone_ = false;
  bool sentPiece_ = false;
  SQLRETURN streamRc_ = SQL_SUCCESS;
  Diagnostic streamDiag_;
  int current_ = -1;
  std::string carry_;
};

void OdbcDatabase::EndTransaction(bool commit) {
  if (!inTrans_) return;
  // Rows still queued belong to the transaction that ends.
  for (OdbcDynaset* d : dynasets_) {
    if (commit) d->Flush();
    else d->Discard();
  }
  EndTransactionOnLink(commit);
}

void OdbcField::Value(const dao::Value& v) { owner_.SetValue(index_, v); }
void OdbcField::AppendChunk(std::string_view piece) { owner_.Append(index_, piece); }

void OdbcDynaset::Append(size_t i, std::string_view piece) {
  const bool binary = cols_[i].kind == Kind::Binary;
  if (!streaming_) {
    // A value of one piece goes like any other (and may be batched); the
    // second piece starts the streamed insert.
    if (!row_[i] || IsEmptyValue(*row_[i])) {
      if (binary) row_[i].emplace(dao::Bytes(piece.begin(), piece.end()));
      else row_[i].emplace(std::string(piece));
      return;
    }
    StartStream(i);
  }
  if (!streamedCols_[i])
    throw Error(kFaultInvalidCall, std::string(kSource) + ".AppendChunk",
                "Column " + cols_[i].name + " must be set to empty text before pieces are appended");
  while (!streamDone_ && current_ != static_cast<int>(i)) {
    if (current_ > static_cast<int>(i))
      throw Error(kFaultInvalidCall, std::string(kSource) + ".AppendChunk",
                  "Long columns must be appended in column order (" + cols_[i].name + ")");
    if (current_ >= 0) CloseCurrent();
    NextStreamed();
  }
  if (streamDone_) return;  // the driver ended the row already; Update reports it
  SendPiece(i, piece);
}

void OdbcDynaset::SendPiece(size_t i, std::string_view piece) {
  if (piece.empty()) return;
  if (cols_[i].kind == Kind::Binary) {
    PutPiece(piece.data(), static_cast<SQLLEN>(piece.size()));
  } else {
    std::u16string w;
    AppendUtf16(piece, w, &carry_);
    if (!w.empty()) PutPiece(w.data(), static_cast<SQLLEN>(w.size() * 2));
  }
}

// The table name of "SELECT * FROM <name>" exactly as written: parts joined
// by dots, each bare or in double quotes (a quote inside doubled), then
// nothing but blanks and a ';'. Nothing when the text is anything else.
std::optional<std::string> TableOfSelectAll(const std::string& sql) {
  size_t i = sql.find_first_not_of(" \t\r\n");
  constexpr std::string_view kPrefix = "SELECT * FROM ";
  if (i == std::string::npos || sql.size() - i <= kPrefix.size() ||
      strncasecmp(sql.c_str() + i, kPrefix.data(), kPrefix.size()) != 0)
    return std::nullopt;
  i = sql.find_first_not_of(' ', i + kPrefix.size());
  const size_t start = i;
  while (i < sql.size()) {
    if (sql[i] == '"') {
      for (++i;; ++i) {
        if (i >= sql.size()) return std::nullopt;  // unterminated
        if (sql[i] == '"') {
          if (i + 1 < sql.size() && sql[i + 1] == '"') { ++i; continue; }
          ++i;
          break;
        }
      }
    } else {
      const size_t end = sql.find_first_of(" \t\r\n.,;()\"'", i);
      if (end == i) return std::nullopt;  // an empty part
      i = end == std::string::npos ? sql.size() : end;
    }
    if (i < sql.size() && sql[i] == '.') { ++i; continue; }
    break;
  }
  const std::string table = sql.substr(start, i - start);
  for (; i < sql.size(); ++i)
    if (!std::isspace(static_cast<unsigned char>(sql[i])) && sql[i] != ';') return std::nullopt;
  if (table.empty()) return std::nullopt;
  return table;
}

std::unique_ptr<ServerDynaset> OdbcDatabase::CreateDynaset(const std::string& sql, int) {
  // Only "SELECT * FROM <table>" is an updatable set here; the name goes on
  // as the caller quoted it.
  const std::optional<std::string> name = TableOfSelectAll(sql);
  if (!name)
    throw Error(kFaultInvalidCall, std::string(kSource) + ".CreateDynaset",
                "Only \"SELECT * FROM table\" can be opened for adding rows: " + sql);
  const std::string& table = *name;

  Stmt st(dbc_);
  if (!st.get()) Fail(SQL_HANDLE_DBC, dbc_, "CreateDynaset", Call::Driver);
  const std::string probe = "SELECT * FROM " + table + " WHERE 1=0";
  std::u16string w = Utf16(probe);
  if (!SQL_SUCCEEDED(SQLExecDirectW(st.get(), W(w), static_cast<SQLINTEGER>(w.size()))))
    Fail(SQL_HANDLE_STMT, st.get(), "CreateDynaset", Call::Statement, probe);
  SQLSMALLINT n = 0;
  SQLNumResultCols(st.get(), &n);
  std::vector<Column> cols;
  for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(n); ++i) {
    SQLWCHAR name[512];
    SQLSMALLINT len = 0, nullable = 0;
    Column c;
    if (!SQL_SUCCEEDED(SQLDescribeColW(st.get(), i, name, 512, &len, &c.type, &c.size, &c.digits, &nullable)))
      Fail(SQL_HANDLE_STMT, st.get(), "CreateDynaset", Call::Driver, probe);
    c.name = Utf8(name, static_cast<size_t>(std::min<SQLSMALLINT>(len, 511)));
    c.kind = KindOf(c.type);
    c.isLong = IsLongType(c.type);
    cols.push_back(std::move(c));
  }
  return std::make_unique<OdbcDynaset>(shared_from_this(), table, std::move(cols));
}

class OdbcSession : public ServerSession {
 public:
  explicit OdbcSession(std::shared_ptr<Env> env) : env_(std::move(env)) {}

  std::shared_ptr<ServerDatabase> OpenDatabase(const std::string& name, const std::string& connect,
                                               int options) override {
    return Logon(name, connect, options, "OpenDatabase");
  }
  std::shared_ptr<ServerDatabase> DbOpenDatabase(const std::string& name, const std::string& connect,
                                                 int options) override {
    return Logon(name, connect, options, "DbOpenDatabase");
  }
  std::string VersionNumber() const override { return "dbshift ODBC 1.4"; }
  int32_t LastServerErr() const override { return lastErr_; }
  std::string LastServerErrText() const override { return lastText_; }
  void LastServerErrReset() override {
    lastErr_ = 0;
    lastText_.clear();
  }

  void BeginTrans() override {
    inTrans_ = true;
    for (auto& db : Alive()) db->SetTransaction(true);
  }
  void CommitTrans() override { End(true); }
  void Rollback() override { End(false); }

 private:
  std::vector<std::shared_ptr<OdbcDatabase>> Alive() {
    std::vector<std::shared_ptr<OdbcDatabase>> out;
    std::erase_if(dbs_, [](const auto& w) { return w.expired(); });
    for (auto& w : dbs_)
      if (auto p = w.lock()) out.push_back(p);
    return out;
  }

  void End(bool commit) {
    inTrans_ = false;
    std::optional<Error> first;
    for (auto& db : Alive()) {
      try {
        db->EndTransaction(commit);
      } catch (const Error& e) {
        if (!first) first = e;
      }
    }
    if (first) throw *first;
  }

  std::shared_ptr<OdbcDatabase> Logon(const std::string& name, const std::string& connect, int,
                                      const char* what) {
    size_t slash = connect.find('/');
    std::string account = slash == std::string::npos ? connect : connect.substr(0, slash);
    std::string password = slash == std::string::npos ? std::string() : connect.substr(slash + 1);
    // Braces only where the value needs them: some drivers keep them as part
    // of a user name.
    auto braced = [](const std::string& v) {
      if (v.find_first_of(";{}= ") == std::string::npos) return v;
      std::string out = "{";
      for (char c : v) {
        out += c;
        if (c == '}') out += '}';
      }
      return out + "}";
    };
    std::string cs = name.find('=') != std::string::npos ? name : "DSN=" + name;
    if (!cs.empty() && cs.back() != ';') cs += ';';
    cs += "UID=" + braced(account) + ";PWD=" + braced(password) + ";";
    // psqlODBC's rollback level: the data source may say 0 (a refused row
    // aborts the transaction) or 1 (it undoes the whole transaction); rows
    // of a table rely on 2 (only the refused statement). Set last, it wins.
    // Known before the logon where the driver manager can tell, so that not
    // even the first connection writes a driver log.
    const bool psqlNamed = NamesPsqlOdbc(env_->h, name);
    if (psqlNamed) cs += std::string(kStatementRollback) + DriverLogsOff(name);
    std::u16string wcs = Utf16(cs);
    Wipe(cs);

    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_->h, &dbc))) {
      Wipe(wcs);
      Wipe(password);
      Diagnostic d = ReadDiagnostic(SQL_HANDLE_ENV, env_->h);
      lastErr_ = kOdbcConnectFailed;
      lastText_ = d.text.empty() ? "The ODBC driver manager could not make a connection" : d.text;
      throw Error(lastErr_, std::string(kSource) + "." + what, lastText_);
    }
    SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);
    // No output buffer: the completed string would hold the password.
    SQLRETURN rc = WithPrivateDriverFiles([&] {
      return SQLDriverConnectW(dbc, nullptr, W(wcs), static_cast<SQLSMALLINT>(wcs.size()), nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT);
    });
    if (SQL_SUCCEEDED(rc) && !psqlNamed && IsPsqlOdbc(dbc)) {
      // A data source whose name did not say it: log on again with the level set.
      WithPrivateDriverFiles([&] { return SQLDisconnect(dbc); });
      AppendUtf16(kStatementRollback, wcs);
      AppendUtf16(DriverLogsOff(name), wcs);
      rc = WithPrivateDriverFiles([&] {
        return SQLDriverConnectW(dbc, nullptr, W(wcs), static_cast<SQLSMALLINT>(wcs.size()), nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT);
      });
    }
    Wipe(wcs);
    if (!SQL_SUCCEEDED(rc)) {
      Diagnostic d = ReadDiagnostic(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      if (!password.empty()) {
        // A driver that echoes the connect string must not leak the password.
        for (size_t p = d.text.find(password); p != std::string::npos; p = d.text.find(password, p))
          d.text.replace(p, password.size(), "***");
      }
      Wipe(password);
      lastErr_ = IsLogonRefused(d) ? kServerErrLogonRefused : kOdbcConnectFailed;
      lastText_ = d.text.empty() ? "The ODBC driver could not connect to " + name : d.text;
      throw Error(lastErr_, std::string(kSource) + "." + what, lastText_);
    }
    Wipe(password);
    auto db = std::make_shared<OdbcDatabase>(env_, dbc);
    if (inTrans_) db->SetTransaction(true);
    // Logons already released go first: a pool logs on again and again.
    std::erase_if(dbs_, [](const auto& w) { return w.expired(); });
    dbs_.push_back(db);
    return db;
  }

 public:
  size_t Tracked() const { return dbs_.size(); }

 private:

  std::shared_ptr<Env> env_;
  std::vector<std::weak_ptr<OdbcDatabase>> dbs_;
  int32_t lastErr_ = 0;
  std::string lastText_;
  bool inTrans_ = false;
};

size_t TrackedLogons(const ServerSession& session) {
  const auto* odbc = dynamic_cast<const OdbcSession*>(&session);
  return odbc ? odbc->Tracked() : 0;
}

std::unique_ptr<ServerSession> NewOdbcSession() {
  auto env = std::make_shared<Env>();
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env->h))) {
    env->h = SQL_NULL_HENV;
    return nullptr;
  }
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(env->h, SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
    return nullptr;
  return std::make_unique<OdbcSession>(std::move(env));
}

}  // namespace dbshift::xo
