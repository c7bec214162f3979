// Test-only: copies of the real Northwind file with one value changed in its
// bytes, for the tests that need data the file does not have. Jet 4 pages
// are 4096 bytes; a data page starts with 1 and names its table's definition
// page at byte 4. The engine's assessment tests check with mdb-export that
// each copy reads with exactly its one change.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace dbshift::testing_support {

inline const std::string& NorthwindPath() {
  static const std::string path = std::string(DBSHIFT_FIXTURES_DIR) + "/northwind.mdb";
  return path;
}

inline std::string WholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What `command` writes on standard output.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Where `pattern` lies on data pages, grouped by the table owning the page.
inline std::map<uint32_t, std::vector<size_t>> DataPageOccurrences(const std::string& bytes,
                                                                   const std::string& pattern) {
  constexpr size_t kPage = 4096;
  std::map<uint32_t, std::vector<size_t>> out;
  for (size_t at = bytes.find(pattern); at != std::string::npos; at = bytes.find(pattern, at + 1)) {
    const size_t page = at / kPage * kPage;
    if (static_cast<unsigned char>(bytes[page]) != 1) continue;
    uint32_t owner;
    std::memcpy(&owner, bytes.data() + page + 4, 4);
    out[owner].push_back(at);
  }
  return out;
}

// Northwind written to `path` with `bytes` at `offset`.
inline std::string WritePatched(const std::string& path, size_t offset, const std::string& bytes) {
  std::string data = WholeFile(NorthwindPath());
  data.replace(offset, bytes.size(), bytes);
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// One order of customer VINET with its CustomerID written "Vinet". Jet 4
// keeps short text compressed (FF FE, then one byte a character); VINET is
// one customer row and five order rows, so the orders' pages are the group
// of five. Empty when the file is not as expected.
inline std::string CustomerCaseCopy(const std::string& path) {
  const auto places = DataPageOccurrences(WholeFile(NorthwindPath()), std::string("\xff\xfe", 2) + "VINET");
  for (const auto& [owner, offsets] : places)
    if (offsets.size() == 5) return WritePatched(path, offsets[0] + 2, "Vinet");
  return {};
}

// Nancy Davolio (EmployeeID 1, born 1948-12-08, day 17875) born 2100-01-01
// (day 73051) instead: the date is an 8-byte double found once in the file.
inline std::string FutureBirthCopy(const std::string& path) {
  const double born = 17875.0, future = 73051.0;
  std::string pattern(8, '\0'), replacement(8, '\0');
  std::memcpy(pattern.data(), &born, 8);
  std::memcpy(replacement.data(), &future, 8);
  const auto places = DataPageOccurrences(WholeFile(NorthwindPath()), pattern);
  if (places.size() != 1 || places.begin()->second.size() != 1) return {};
  return WritePatched(path, places.begin()->second[0], replacement);
}

// Order 10248 taken by employee 99, who does not exist (it was 5). Its row
// starts with the fixed columns OrderID and EmployeeID, 4 bytes each, a
// pair found once on the file's data pages.
inline std::string OrphanOrderCopy(const std::string& path) {
  auto pair = [](int32_t order, int32_t employee) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &order, 4);
    std::memcpy(s.data() + 4, &employee, 4);
    return s;
  };
  const auto places = DataPageOccurrences(WholeFile(NorthwindPath()), pair(10248, 5));
  if (places.size() != 1 || places.begin()->second.size() != 1) return {};
  return WritePatched(path, places.begin()->second[0], pair(10248, 99));
}

// Two faults at once, for a migration with every kind of problem: order
// 10248 numbered 10249, a second order of that number (PostgreSQL then
// refuses the primary key of Orders, and so the foreign key from Order
// Details), and Nancy Davolio (EmployeeID 1) born on day 1e9, a date
// PostgreSQL cannot hold (the server refuses her row). Each pattern is
// found once on the data pages.
inline std::string DuplicateOrderFarBirthCopy(const std::string& path) {
  std::string data = WholeFile(NorthwindPath());
  auto pair = [](int32_t order, int32_t employee) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &order, 4);
    std::memcpy(s.data() + 4, &employee, 4);
    return s;
  };
  auto dateBytes = [](double day) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &day, 8);
    return s;
  };
  const auto order = DataPageOccurrences(data, pair(10248, 5));
  const auto born = DataPageOccurrences(data, dateBytes(17875.0));
  if (order.size() != 1 || order.begin()->second.size() != 1 || born.size() != 1 || born.begin()->second.size() != 1)
    return {};
  const std::string renumbered = pair(10249, 5);
  data.replace(order.begin()->second[0], 4, renumbered.substr(0, 4));
  data.replace(born.begin()->second[0], 8, dateBytes(1e9));
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

}  // namespace dbshift::testing_support
