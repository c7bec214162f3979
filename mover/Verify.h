// Proof that the data arrived: every value of every moved table compared
// between Access and a PostgreSQL server.
//
// Contract
// - Each value is written in one canonical text form on both sides, chosen
//   by its Access type: exact numbers (Byte, Integer, Long, BigInt, Currency,
//   Decimal) as plain decimals without leading or trailing zeros, Single and
//   Double as their shortest round-trip text at their own width, Boolean as
//   "true"/"false", dates as "YYYY-MM-DD HH:MM:SS" (to the second), GUIDs in
//   lower case without braces, binary values as lower-case hex, text as it
//   is. Null is distinct from every text, the empty one included.
// - A table's digest is its row count and the sum of a 128-bit hash of each
//   row: it does not depend on the order rows are read in, so a table
//   without a key compares as a multiset of rows.
// - Only a table whose digests differ is read again, both sides in key
//   order, to name its first differing key and column (or the row added or
//   missing); a table without a primary key names the first row found on
//   one side only. Each difference is one "DATA VERIFY" entry of the error
//   log, on the table (and column).
// - The server side is read with COPY ... TO STDOUT through libpq, logged on
//   as each database's schema user like the data movement. A database whose
//   schema user cannot log on, or a table the server cannot read, is a
//   difference too; verification goes on with the others.
// - Only PostgreSQL sessions are verified; a Xandor session is refused
//   (message error 828) before anything is read. Cancelling raises message
//   error 818.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mover/Mover.h"
#include "platform/dao/Value.h"

namespace dbshift::mover {

// One field in canonical form; nothing for Null.
using CanonicalField = std::optional<std::string>;
using CanonicalRow = std::vector<CanonicalField>;

// A value as the Access layer hands it out, of Access type `accessType`.
CanonicalField CanonicalFromAccess(const dao::Value& value, int32_t accessType);
// A field of COPY's text output (escapes undone), for a column of Access
// type `accessType`. The server writes dates in ISO style and bytea in hex.
std::string CanonicalFromServer(std::string_view text, int32_t accessType);

// Orders two canonical values of one Access type as the type does: exact
// numbers and floating values by value, everything else byte by byte.
int CompareCanonical(std::string_view a, std::string_view b, int32_t accessType);

struct RowHash {
  uint64_t lo = 0, hi = 0;
  bool operator==(const RowHash&) const = default;
  auto operator<=>(const RowHash&) const = default;
};
RowHash HashRow(const CanonicalRow& row);

// A table's rows, order-independent.
class TableDigest {
 public:
  TableDigest() = default;
  // The Access types of the columns, in the order rows are given.
  explicit TableDigest(std::vector<int32_t> accessTypes) : types_(std::move(accessTypes)) {}

  // One row as read from Access, its values in column order.
  void AddAccessRow(const std::vector<dao::Value>& values);
  void AddRow(const CanonicalRow& row);

  int64_t Rows() const { return rows_; }
  const RowHash& Sum() const { return sum_; }
  bool operator==(const TableDigest& o) const { return rows_ == o.rows_ && sum_ == o.sum_; }

 private:
  std::vector<int32_t> types_;
  int64_t rows_ = 0;
  RowHash sum_;
};

// Splits one line of COPY's text output (without its line break) into its
// fields, escapes undone; "\N" is Null.
CanonicalRow SplitCopyLine(std::string_view line);

// The libpq connection parameters of an ODBC connection string of the
// PostgreSQL driver (Servername/Server, Port, Database, SSLmode); other
// keys are left out. A data source name alone cannot be read: refused with
// message error 828.
std::vector<std::pair<std::string, std::string>> PgParametersOf(const std::string& odbcConnect);

// The error log's subsystem of the differences.
inline constexpr const char* kVerifySubSystem = "DATA VERIFY";

// What verification found for one table.
struct TableVerdict {
  int32_t idDatabase = 0;
  int32_t idTable = 0;
  std::string table;        // in Access
  std::string serverTable;  // on the server
  int64_t accessRows = 0;
  int64_t serverRows = 0;
  bool equal = false;
  std::string difference;  // empty when equal; why, when not compared
  // False when the table could not be compared at all (no logon, the file
  // or the table unreadable): not verified, which is not "differs".
  bool compared = true;
};

// A table's Access side digested elsewhere (while the rows were read for
// moving): the Access columns in the order its rows were given. It stands in
// for reading the table again only when those are the columns compared.
struct AccessDigest {
  std::vector<std::string> columns;
  TableDigest digest;
};
using AccessDigests = std::map<int32_t, AccessDigest>;  // by idTable

// Digests handed in by the threads that read the rows.
class DigestBook {
 public:
  void Keep(int32_t idTable, AccessDigest digest);  // from any thread
  AccessDigests Take();

 private:
  std::mutex mutex_;
  AccessDigests digests_;
};

// Compares every table of the session chosen for the data movement.
std::vector<TableVerdict> VerifyData(MoverContext& ctx, const std::string& connect,
                                     const AccessDigests* known = nullptr);

}  // namespace dbshift::mover
