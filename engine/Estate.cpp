/*
 * Finds Access files below the given paths, describes each one as an inventory row, and groups the
 * rows into families of copies and of front ends with their back ends. Walk yields the paths;
 * SchemaFingerprint and LinkTargets boil a file's table definitions down for its row;
 * FillFromAssessment adds counts and a grade, and reads row.links, so the links must be set before
 * it runs. Families compares paths and fingerprints across rows, so it needs the complete set.
 * Cells and FromCells are the one mapping between a row and named texts, shared by CSV and JSON.
 * Assessments travel separately, as tagged lines of tab-separated fields.
 */
#include "engine/Estate.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>

#include "engine/TextFormats.h"
#include "platform/errors/Error.h"

namespace dbshift::estate {

namespace fs = std::filesystem;
namespace access = dao::access;

namespace {

// Works byte by byte; the cast to unsigned char is needed because tolower is undefined for
// negative values, which bytes above 0x7F would be where char is signed.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Resolves "." and ".." by text alone, without following links, so "/a/x/../b.mdb" becomes
// "/a/b.mdb". Walk and Families both rely on this form: a link target matches a row only when the
// two path texts are equal. If the path cannot be made absolute, it comes back unchanged.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Every failure raised through here carries the same fault code, so only the text in `what` tells
// a missing file from one that cannot be written.
[[noreturn]] void RaiseFile(const std::string& path, const std::string& what) {
  throw Error(kFaultFileNotFound, "dbshift.estate", "'" + path + "': " + what + ".");
}

}  // namespace

// Only the last extension counts: "a.mdb.bak" is refused, and so is a file named just ".mdb",
// which std::filesystem treats as a name without an extension.
bool IsAccessName(const std::string& path) {
  const std::string ext = Lower(fs::path(path).extension().string());
  return ext == ".mdb" || ext == ".accdb" || ext == ".mde" || ext == ".accde";
}

bool GlobMatches(const std::string& glob, const std::string& path, const std::string& base) {
  std::string subject = fs::path(path).filename().string();
  int flags = FNM_CASEFOLD;
  if (glob.find('/') != std::string::npos) {
    subject = fs::path(path).lexically_relative(base).string();
    flags |= FNM_PATHNAME;
  }
  return ::fnmatch(glob.c_str(), subject.c_str(), flags) == 0;
}

namespace {

bool AnyMatches(const std::vector<std::string>& globs, const std::string& path, const std::string& base) {
  for (const auto& g : globs)
    if (GlobMatches(g, path, base)) return true;
  return false;
}

// Excludes win over includes, and an empty include list lets every name through. Both size limits
// are inclusive, while the dates form a half-open range: a file modified exactly at modifiedAfter
// is kept, one exactly at modifiedBefore is not. Adjoining ranges therefore never pick the same
// file twice.
bool Kept(const WalkOptions& o, const std::string& path, const std::string& base, const struct stat& st) {
  if (!o.include.empty() && !AnyMatches(o.include, path, base)) return false;
  if (AnyMatches(o.exclude, path, base)) return false;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (o.minSize && size < *o.minSize) return false;
  if (o.maxSize && size > *o.maxSize) return false;
  if (o.modifiedAfter && st.st_mtime < *o.modifiedAfter) return false;
  if (o.modifiedBefore && st.st_mtime >= *o.modifiedBefore) return false;
  return true;
}

// One folder's Access files, and with `recursive` its subfolders' in turn.
void WalkFolder(const std::string& folder, const std::string& base, const WalkOptions& o, WalkResult& out,
                size_t& found) {
  // Both lists are gathered before any recursion, so they can be sorted: directory iteration has
  // no defined order, and the result should not depend on it.
  std::vector<std::string> files, folders;
  std::error_code ec;
  // The error_code forms keep an unreadable folder from throwing. An error ends the loop, is
  // reported below as a refusal of this folder, and the files gathered until then still count.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    // A link to a folder could lead round in a loop: never followed.
    std::error_code kind;
    const bool link = it->is_symlink(kind);
    struct stat st {};
    // stat follows links, so a link to a file is judged by the file's own type, size and date, and
    // a link whose target is gone fails here.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      // Only the exclude globs apply to folders. An include such as "*.mdb" would match hardly any
      // folder name and would cut off the subfolders that hold the files.
      if (!link && o.recursive && !AnyMatches(o.exclude, path, base)) folders.push_back(path);
      continue;
    }
    // The name is tested before the stat result, so a broken link or unreadable entry is reported
    // only if it is named like an Access file; others just add to notAccess.
    if (!IsAccessName(path)) {
      ++out.notAccess;
      continue;
    }
    if (!exists) {
      out.refused.push_back({path, link ? "a link to nothing" : std::string("cannot be read: ") + std::strerror(errno)});
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      out.refused.push_back({path, "not a regular file"});
      continue;
    }
    // Counted before the filters, so that Walk can tell a folder without Access files from one
    // whose files were all filtered out.
    ++found;
    if (!Kept(o, path, base, st)) {
      ++out.filtered;
      continue;
    }
    files.push_back(path);
  }
  if (ec) out.refused.push_back({folder, "the folder cannot be read: " + ec.message()});
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  // A folder's own files come first, then each subfolder's in turn, depth first.
  out.files.insert(out.files.end(), files.begin(), files.end());
  for (const auto& f : folders) WalkFolder(f, base, o, out, found);
}

}  // namespace

// A file named directly as an operand skips both the extension test and the filters; WalkOptions
// affects only what is found inside folders. An operand given twice is listed twice.
WalkResult Walk(const std::vector<std::string>& operands, const WalkOptions& options) {
  WalkResult out;
  for (const auto& operand : operands) {
    const std::string path = Absolute(operand);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      size_t found = 0;
      // The refused list is shared by all operands, so its earlier length is kept to see whether
      // this folder added to it. The "holds no file" refusal appears only when nothing more
      // specific was reported; a folder whose files were all filtered out gets no refusal.
      const size_t refusedBefore = out.refused.size();
      WalkFolder(path, path, options, out, found);
      if (found == 0 && out.refused.size() == refusedBefore)
        out.refused.push_back({path, std::string("the folder holds no .mdb, .accdb, .mde or .accde file") +
                                         (options.recursive ? "" : " (--recursive looks in its subfolders too)")});
    } else if (!fs::exists(path, ec)) {
      out.refused.push_back({path, "no such file"});
    } else if (!fs::is_regular_file(path, ec)) {
      out.refused.push_back({path, "not a regular file"});
    } else {
      out.files.push_back(path);
    }
  }
  return out;
}

// "10k" is read as n = 10 with used = 2, leaving the unit "k" and giving 10 * 1024 = 10240. Units
// ignore letter case; a space before the unit makes the text invalid.
std::optional<uint64_t> ParseSize(const std::string& text) {
  // stoull would accept leading blanks and a minus sign, wrapping "-1" to a huge number, so the
  // first character must be a digit.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  size_t used = 0;
  uint64_t n = 0;
  try {
    n = std::stoull(text, &used);
  } catch (...) {
    return std::nullopt;
  }
  const std::string unit = Lower(text.substr(used));
  uint64_t scale = 1;
  if (unit == "k" || unit == "kb") scale = uint64_t{1} << 10;
  else if (unit == "m" || unit == "mb") scale = uint64_t{1} << 20;
  else if (unit == "g" || unit == "gb") scale = uint64_t{1} << 30;
  else if (!unit.empty()) return std::nullopt;
  // Checked by division because the product itself would wrap: with "g" the largest n accepted is
  // 2^34 - 1.
  if (n > UINT64_MAX / scale) return std::nullopt;
  return n * scale;
}

std::optional<int64_t> ParseDate(const std::string& text) {
  std::tm tm{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  // The final %c only catches trailing text: anything after the seconds raises the count to 7 and
  // the date is refused. So "2024-05-01T10:00:00" gives 6 and passes, while the same text with a
  // "Z" does not.
  const int got = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail);
  // Three fields are enough only at exactly 10 characters, which refuses "2024-5-1" and
  // "2024-05-01x". A time must be complete: "2024-05-01T10" gives 4 and is refused.
  if (!(got == 3 && text.size() == 10) && got != 6) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, where mktime would use the local zone, and it normalises tm in
  // place, which the next test depends on.
  const time_t t = ::timegm(&tm);
  // timegm moves 31 February to March: such a date is not one.
  if (tm.tm_mday != d) return std::nullopt;
  return static_cast<int64_t>(t);
}

// The text ends in "Z", which ParseDate does not take; FromCells cuts it off before parsing.
std::string DateText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string HeaderFormat(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  unsigned char h[0x20] = {};
  const ssize_t n = ::read(fd, h, sizeof h);
  ::close(fd);
  // The version byte is at offset 0x14, so at least 0x15 bytes are needed. A failed read returns
  // -1 and ends here too.
  if (n < 0x15) return {};
  const std::string magic(reinterpret_cast<const char*>(h + 4), 15);
  if (magic != "Standard Jet DB" && magic != "Standard ACE DB") return {};
  switch (h[0x14]) {
    case 0: return "JET3";
    case 1: return "JET4";
    case 2: return "ACE12";
    case 3: return "ACE14";
    case 4: return "ACE15";
    case 5: return "ACE16";
    case 6: return "ACE17";
    default: return "unknown version " + std::to_string(h[0x14]);
  }
}

namespace {

// FNV-1a, 64 bits: copies need the same value, not a secret one.
uint64_t Fnv(const std::string& text, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

// Columns are sorted within their table and the parts among themselves, so the order of
// definitions does not matter, and names are lowered, so letter case does not either. Changing
// anything that goes into the text changes every fingerprint, and rows from an earlier inventory
// would no longer match new ones.
std::string SchemaFingerprint(const std::vector<access::TableDef>& tables) {
  std::vector<std::string> parts;
  for (const auto& t : tables) {
    // Links are handled before the user table test and add only their name. Relinking a front end
    // to another back end thus leaves its fingerprint as it was.
    if (t.Attributes & (access::dbAttachedTable | access::dbAttachedODBC)) {
      parts.push_back("link " + Lower(t.Name));
      continue;
    }
    if (!access::IsUserTable(t)) continue;
    std::vector<std::string> columns;
    for (const auto& f : t.Fields) columns.push_back(Lower(f.Name) + " " + std::to_string(f.Type));
    std::sort(columns.begin(), columns.end());
    std::string part = "table " + Lower(t.Name);
    // The control characters 0x1f between columns and 0x1e between tables keep neighbouring names
    // from running together: columns "a" and "b" must not hash like a single column "ab".
    for (const auto& c : columns) part += "\x1f" + c;
    parts.push_back(std::move(part));
  }
  std::sort(parts.begin(), parts.end());
  std::string all;
  for (const auto& p : parts) all += p + "\x1e";
  // Two hashes of different seeds: 128 bits, so unrelated schemas of a
  // large estate do not meet by chance.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(Fnv(all)),
                static_cast<unsigned long long>(Fnv(all, 0x84222325cbf29ce4ull)));
  return buf;
}

// Returns one entry per distinct source, in order of first appearance, with the number of linked
// tables that use it. Five links to one back end give a single entry with tables = 5.
std::vector<LinkTarget> LinkTargets(const std::vector<access::TableDef>& tables) {
  std::vector<LinkTarget> out;
  for (const auto& t : tables) {
    if (!(t.Attributes & (access::dbAttachedTable | access::dbAttachedODBC))) continue;
    LinkTarget l;
    l.kind = (t.Attributes & access::dbAttachedODBC) ? "ODBC" : access::ConnectSourceKind(t.Connect);
    if (l.kind == "Access") {
      const std::string resolved = access::ConnectDatabase(t.Connect);
      l.found = !resolved.empty() && fs::exists(resolved);
      // A back end that is not found is shown by its stored path when there is one, otherwise by
      // the resolved path.
      l.where = l.found ? resolved : !t.StoredDatabase.empty() ? t.StoredDatabase : resolved;
    } else if (l.kind == "ODBC") {
      // The whole connect string is kept for ODBC, and since it ends up in the inventory file it
      // goes through the masking first.
      l.where = access::MaskConnectSecrets(t.Connect);
    } else {
      l.where = access::ConnectDatabase(t.Connect);
    }
    // LinksText writes one link per line, so a line break inside `where` would split the entry
    // when it is read back. This must come before the merge, which compares the cleaned text.
    for (auto& c : l.where)
      if (c == '\n' || c == '\r') c = ' ';
    bool merged = false;
    for (auto& o : out)
      if (o.kind == l.kind && o.where == l.where) ++o.tables, merged = true;
    if (!merged) {
      l.tables = 1;
      out.push_back(std::move(l));
    }
  }
  return out;
}

int64_t InventoryRow::FindingCount() const {
  int64_t n = 0;
  for (const auto& [kind, count] : findings) n += count;
  return n;
}

// Overwrites the counts, so it can run again on the same row. Each finding adds to either
// needsAHand or changes, so the two together equal FindingCount; queriesLeftOut and complexColumns
// count some of the same findings a second time.
void FillFromAssessment(InventoryRow& row, const FileAssessment& a) {
  row.status = "assessed";
  row.tables = a.tables;
  row.rows = a.rows;
  row.relationships = a.relationships;
  row.queries = a.queries;
  row.tablesAsIs = a.tablesAsTheyAre;
  row.findings.clear();
  row.changes = row.needsAHand = row.queriesLeftOut = row.complexColumns = 0;
  for (const auto& f : a.findings) {
    ++row.findings[FindingKindName(f.kind)];
    if (NeedsAHand(f.kind)) ++row.needsAHand;
    else ++row.changes;
    if (f.kind == FindingKind::QueryLeftOut) ++row.queriesLeftOut;
    if (f.kind == FindingKind::ComplexColumn) ++row.complexColumns;
  }
  // Counts linked tables, not back ends: links to two Access files with 3 and 2 tables give 5.
  // ODBC and other sources do not add to it.
  row.relink = 0;
  for (const auto& l : row.links)
    if (l.kind == "Access") row.relink += l.tables;
  // Must stay last: GradeOf reads the status and the counts set above.
  row.grade = GradeOf(row);
}

// The order of the tests is the ranking, worst first: a row with both changes and a table to
// relink is graded as needing a hand.
std::string GradeOf(const InventoryRow& row) {
  if (row.status != "assessed") return kGradeUnreadable;
  // Complex columns and links to relink are carried, but someone must rework what reads them.
  if (row.needsAHand > 0 || row.complexColumns > 0 || row.relink > 0) return kGradeHand;
  if (row.changes > 0) return kGradeChanges;
  return kGradeAsIs;
}

// Links are resolved to row indexes first, then roles, newest copies and families are set from
// them. The rows are neither reordered nor resized, which keeps the indexes valid.
void Families(std::vector<InventoryRow>& rows) {
  std::map<std::string, size_t> byPath;
  for (size_t i = 0; i < rows.size(); ++i) byPath[rows[i].path] = i;
  std::vector<bool> backEnd(rows.size(), false);
  std::vector<std::optional<size_t>> linksTo(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    for (const auto& l : rows[i].links) {
      if (l.kind != "Access" || !l.found) continue;
      auto it = byPath.find(Absolute(l.where));
      // A link to a file outside the rows, or to the file itself, makes no back end.
      if (it == byPath.end() || it->second == i) continue;
      backEnd[it->second] = true;
      // Each linked row is marked as a back end, but only the first one decides the family.
      if (!linksTo[i]) linksTo[i] = it->second;
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    bool frontEnd = false;
    // Any Access link makes a front end, even one whose target was not found. This wins over
    // backEnd, so a file in the middle of a chain is a front end.
    for (const auto& l : rows[i].links) frontEnd = frontEnd || l.kind == "Access";
    rows[i].role = frontEnd ? kRoleFrontEnd : backEnd[i] ? kRoleBackEnd : kRoleStandalone;
  }
  // The newest copy of each fingerprint: the latest modified, then the most rows.
  std::map<std::string, size_t> newest;
  for (size_t i = 0; i < rows.size(); ++i) {
    const InventoryRow& r = rows[i];
    if (r.fingerprint.empty()) continue;
    auto [it, fresh] = newest.try_emplace(r.fingerprint, i);
    const InventoryRow& n = rows[it->second];
    // On a full tie in date and row count the earlier row stays the newest.
    if (!fresh && (r.modified > n.modified || (r.modified == n.modified && r.rows > n.rows))) it->second = i;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    InventoryRow& r = rows[i];
    // Old values are cleared because a row read back from an inventory may still carry a family
    // from an earlier run.
    if (r.fingerprint.empty()) {
      r.family.clear();
      r.newest.clear();
      continue;
    }
    // A front end takes the fingerprint of its back end as key. Only one step is followed: if A
    // links to B and B to C, A gets the key of B's schema while B gets that of C's.
    const std::string& key = linksTo[i] && !rows[*linksTo[i]].fingerprint.empty() ? rows[*linksTo[i]].fingerprint
                                                                                 : r.fingerprint;
    r.family = key.substr(0, 12);
    // The newest copy is looked up by the row's own fingerprint, so a front end names the newest
    // copy of itself, not of its back end.
    r.newest = rows[newest[r.fingerprint]].path;
  }
}

// ---- the inventory file ----

std::optional<InventoryFormat> InventoryFormatOf(const std::string& path) {
  const std::string ext = Lower(fs::path(path).extension().string());
  if (ext == ".csv") return InventoryFormat::Csv;
  if (ext == ".json") return InventoryFormat::Json;
  return std::nullopt;
}

namespace {

// The order must match Cells exactly: the CSV heading comes from here and the values from there,
// and nothing checks that they agree.
const std::vector<std::string>& Columns() {
  static const std::vector<std::string> columns = {
      "path",          "size",           "modified",   "format",      "target",      "status",       "reason",
      "tables",        "rows",           "relationships", "queries",  "query_types",  "linked_tables",
      "links",         "role",           "findings",   "findings_by_kind", "grade",   "tables_as_is",
      "changes",       "needs_a_hand",   "queries_left_out", "complex_columns", "relink", "fingerprint",
      "family",        "family_newest"};
  return columns;
}

// Columns named here are written to JSON without quotes, so their text in Cells must be a plain
// number.
bool NumericColumn(const std::string& c) {
  static const std::set<std::string> numeric = {"size",    "tables",       "rows",           "relationships",
                                                "queries", "linked_tables", "findings",      "tables_as_is",
                                                "changes", "needs_a_hand", "queries_left_out", "complex_columns",
                                                "relink"};
  return numeric.count(c) != 0;
}

std::string Pairs(const std::map<std::string, int64_t>& m) {
  std::string out;
  for (const auto& [k, v] : m) out += (out.empty() ? "" : "; ") + k + "=" + std::to_string(v);
  return out;
}

// Reads "select=3; update=1" into two entries. The last "=" divides, so a key may contain one, but
// a key with "; " in it would be split. Items without "=" are skipped.
std::map<std::string, int64_t> ParsePairs(const std::string& text) {
  std::map<std::string, int64_t> m;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("; ", at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    const size_t eq = item.rfind('=');
    if (eq != std::string::npos) m[item.substr(0, eq)] = std::strtoll(item.c_str() + eq + 1, nullptr, 10);
    at = end + 2;
  }
  return m;
}

// "Access: /data/back.mdb (3)", "Access: Z:\\x.mdb (2, not found)", one a line.
std::string LinksText(const std::vector<LinkTarget>& links) {
  std::string out;
  for (const auto& l : links) {
    if (!out.empty()) out += '\n';
    out += l.kind + ": " + l.where + " (" + std::to_string(l.tables) +
           (l.kind == "Access" && !l.found ? ", not found)" : ")");
  }
  return out;
}

// The first ": " ends the kind and the last " (" starts the count, so a path such as "/data/old
// (1)/b.mdb" survives. "Access: /data/b.mdb (2, not found)" gives tables = 2, as strtol stops at
// the comma, and found = false.
std::vector<LinkTarget> ParseLinks(const std::string& text) {
  std::vector<LinkTarget> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    at = end + 1;
    const size_t colon = item.find(": ");
    const size_t paren = item.rfind(" (");
    if (colon == std::string::npos || paren == std::string::npos || paren < colon) continue;
    LinkTarget l;
    l.kind = item.substr(0, colon);
    l.where = item.substr(colon + 2, paren - colon - 2);
    const std::string inside = item.substr(paren + 2);
    l.tables = static_cast<int>(std::strtol(inside.c_str(), nullptr, 10));
    l.found = l.kind == "Access" && inside.find("not found") == std::string::npos;
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> Cells(const InventoryRow& r) {
  return {{"path", r.path},
          {"size", std::to_string(r.size)},
          {"modified", DateText(r.modified)},
          {"format", r.format},
          {"target", r.target},
          {"status", r.status},
          {"reason", r.reason},
          {"tables", std::to_string(r.tables)},
          {"rows", std::to_string(r.rows)},
          {"relationships", std::to_string(r.relationships)},
          {"queries", std::to_string(r.queries)},
          {"query_types", Pairs(r.queryTypes)},
          {"linked_tables", std::to_string(r.linkedTables)},
          {"links", LinksText(r.links)},
          {"role", r.role},
          {"findings", std::to_string(r.FindingCount())},
          {"findings_by_kind", Pairs(r.findings)},
          {"grade", r.grade},
          {"tables_as_is", std::to_string(r.tablesAsIs)},
          {"changes", std::to_string(r.changes)},
          {"needs_a_hand", std::to_string(r.needsAHand)},
          {"queries_left_out", std::to_string(r.queriesLeftOut)},
          {"complex_columns", std::to_string(r.complexColumns)},
          {"relink", std::to_string(r.relink)},
          {"fingerprint", r.fingerprint},
          {"family", r.family},
          {"family_newest", r.newest}};
}

// A row needs a path and a valid date; anything else missing becomes empty text or 0, so a file
// with fewer columns can still be read. The "findings" total is not read, since FindingCount
// derives it from findings_by_kind.
std::optional<InventoryRow> FromCells(const std::map<std::string, std::string>& c) {
  auto text = [&](const char* k) {
    auto it = c.find(k);
    return it == c.end() ? std::string() : it->second;
  };
  auto number = [&](const char* k) { return std::strtoll(text(k).c_str(), nullptr, 10); };
  InventoryRow r;
  r.path = text("path");
  if (r.path.empty()) return std::nullopt;
  r.size = static_cast<uint64_t>(std::strtoull(text("size").c_str(), nullptr, 10));
  // Nineteen characters are "YYYY-MM-DDTHH:MM:SS", the part of DateText's output that ParseDate
  // accepts.
  const auto modified = ParseDate(text("modified").substr(0, 19));
  if (!modified) return std::nullopt;
  r.modified = *modified;
  r.format = text("format");
  r.target = text("target");
  r.status = text("status");
  r.reason = text("reason");
  r.tables = number("tables");
  r.rows = number("rows");
  r.relationships = number("relationships");
  r.queries = number("queries");
  r.queryTypes = ParsePairs(text("query_types"));
  r.linkedTables = number("linked_tables");
  r.links = ParseLinks(text("links"));
  r.role = text("role");
  r.findings = ParsePairs(text("findings_by_kind"));
  r.grade = text("grade");
  r.tablesAsIs = number("tables_as_is");
  r.changes = number("changes");
  r.needsAHand = number("needs_a_hand");
  r.queriesLeftOut = number("queries_left_out");
  r.complexColumns = number("complex_columns");
  r.relink = number("relink");
  r.fingerprint = text("fingerprint");
  r.family = text("family");
  r.newest = text("family_newest");
  return r;
}

void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) out += static_cast<char>(cp);
  else if (cp < 0x800) out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
  else
    out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
        out += static_cast<char>(0x80 | (cp & 0x3F));
}

// A flat object of texts, numbers and nulls, as RowJson writes it.
std::optional<std::map<std::string, std::string>> ParseFlatObject(const std::string& s) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  auto ws = [&] {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  };
  // Expects `i` on the opening quote and leaves it just past the closing one. Gives nullopt when
  // there is no quote or the text ends inside the string.
  auto str = [&]() -> std::optional<std::string> {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    ++i;
    std::string v;
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c != '\\') {
        v += c;
        continue;
      }
      if (i >= s.size()) return std::nullopt;
      char e = s[i++];
      switch (e) {
        case 'n': v += '\n'; break;
        case 'r': v += '\r'; break;
        case 't': v += '\t'; break;
        case 'b': v += '\b'; break;
        case 'f': v += '\f'; break;
        case 'u': {
          if (i + 4 > s.size()) return std::nullopt;
          AppendUtf8(v, static_cast<unsigned>(std::strtoul(s.substr(i, 4).c_str(), nullptr, 16)));
          i += 4;
          break;
        }
        default: v += e;
      }
    }
    if (i >= s.size()) return std::nullopt;
    ++i;
    return v;
  };
  ws();
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    ws();
    if (i < s.size() && s[i] == '}') return out;
    auto key = str();
    if (!key) return std::nullopt;
    ws();
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    ws();
    if (i < s.size() && s[i] == '"') {
      auto v = str();
      if (!v) return std::nullopt;
      out[*key] = *v;
    } else {
      // A bare value runs to the next comma or closing brace and is kept as text without being
      // checked as a number. Nested objects and arrays are not understood.
      const size_t start = i;
      while (i < s.size() && s[i] != ',' && s[i] != '}') ++i;
      std::string v = s.substr(start, i - start);
      while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
      out[*key] = v == "null" ? std::string() : v;
    }
    ws();
    if (i < s.size() && s[i] == ',') {
      ++i;
      continue;
    }
    if (i < s.size() && s[i] == '}') return out;
    return std::nullopt;
  }
}

// Quotes only where needed: a"b becomes "a""b". A links cell with two targets holds a line break
// and so is always quoted.
std::string CsvCell(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string CsvLine(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + CsvCell(cells[i]);
  return line + "\r\n";
}

// The records of a CSV text; a last record without its line end is left out
// (a run stopped while writing it).
std::vector<std::vector<std::string>> CsvRecords(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string cell;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote stands for one and must be tested before the closing quote, or "a""b"
      // would end after the a. Commas and line breaks inside quotes belong to the cell.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cell += '"', ++i;
      else if (c == '"') quoted = false;
      else cell += c;
      continue;
    }
    if (c == '"') quoted = any = true;
    else if (c == ',') record.push_back(std::move(cell)), cell.clear(), any = true;
    else if (c == '\r') continue;
    else if (c == '\n') {
      record.push_back(std::move(cell));
      // The record was moved from, so it is cleared to bring it back to a known state before
      // reuse.
      records.push_back(std::move(record));
      record.clear();
      cell.clear();
      any = false;
    } else {
      cell += c, any = true;
    }
  }
  return records;
}

// A missing file is not an error, since a first run has no inventory yet: it gives empty text and
// exists = false. Any other failure to open throws.
std::string Slurp(const std::string& path, bool& exists) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  exists = fd >= 0;
  if (fd < 0) {
    if (errno != ENOENT) RaiseFile(path, std::string("the inventory cannot be read: ") + std::strerror(errno));
    return {};
  }
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// write may take only part of the text, so it goes on from where it stopped, and a call
// interrupted by a signal is repeated. On failure it closes `fd` itself before throwing, so
// callers must not close it again.
void WriteAll(int fd, const std::string& text, const std::string& path) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The reason is taken before the close, which may change errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      RaiseFile(path, "the inventory cannot be written: " + why);
    }
    at += static_cast<size_t>(n);
  }
}

std::string CsvHeading() { return CsvLine(Columns()); }

std::string CsvRow(const InventoryRow& r) {
  std::vector<std::string> cells;
  for (const auto& [k, v] : Cells(r)) cells.push_back(v);
  return CsvLine(cells);
}

// AppendInventoryRow compares the end of the file with this byte for byte, so every writer of the
// JSON form must end with it.
constexpr const char* kJsonEnd = "\n]\n";

}  // namespace

// Escaping is left to JsonQuote for the texts, and NumericColumn decides what goes bare.
std::string RowJson(const InventoryRow& r) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : Cells(r)) {
    out += (first ? "" : ", ") + JsonQuote(k) + ": " + (NumericColumn(k) ? v : JsonQuote(v));
    first = false;
  }
  return out + "}";
}

std::optional<InventoryRow> RowFromJson(const std::string& line) {
  auto cells = ParseFlatObject(line);
  if (!cells) return std::nullopt;
  return FromCells(*cells);
}

std::vector<InventoryRow> ReadInventory(const std::string& path, InventoryFormat format) {
  bool exists = false;
  const std::string text = Slurp(path, exists);
  std::vector<InventoryRow> rows;
  if (format == InventoryFormat::Csv) {
    auto records = CsvRecords(text);
    if (records.empty()) return rows;
    const std::vector<std::string> heading = records.front();
    for (size_t i = 1; i < records.size(); ++i) {
      std::map<std::string, std::string> cells;
      // Cells are found by heading name, so a file whose columns were reordered still reads
      // correctly.
      for (size_t c = 0; c < heading.size() && c < records[i].size(); ++c) cells[heading[c]] = records[i][c];
      // Drops records whose cell count differs from the heading, among them a blank line, which
      // comes out as one empty cell.
      if (records[i].size() != heading.size()) continue;
      if (auto r = FromCells(cells)) rows.push_back(std::move(*r));
    }
    return rows;
  }
  // Each flat object of the array, however the file was laid out since.
  bool inString = false, escaped = false;
  // Position of the open brace, npos outside an object. Braces inside strings are skipped, so a
  // path like "/data/{old}/a.mdb" does not end its object early.
  size_t start = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{') start = i;
    else if (c == '}' && start != std::string::npos) {
      if (auto r = RowFromJson(text.substr(start, i - start + 1))) rows.push_back(std::move(*r));
      start = std::string::npos;
    }
  }
  return rows;
}

void AppendInventoryRow(const std::string& path, InventoryFormat format, const InventoryRow& row) {
  // Read access is needed for the pread of the closing bracket. O_APPEND would not do here, as it
  // sends every write to the end of the file, and the JSON form must write over its last bytes.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) RaiseFile(path, std::string("the inventory cannot be written: ") + std::strerror(errno));
  struct stat st {};
  ::fstat(fd, &st);
  if (format == InventoryFormat::Csv) {
    ::lseek(fd, 0, SEEK_END);
    // The heading goes in only when the file is empty, in front of the first row.
    WriteAll(fd, (st.st_size == 0 ? CsvHeading() : std::string()) + CsvRow(row), path);
  } else {
    // The closing bracket is written over, so the file is a whole array again after each row.
    const off_t end = static_cast<off_t>(std::strlen(kJsonEnd));
    std::string tail(static_cast<size_t>(end), '\0');
    // Only an exact kJsonEnd at the end is written over. With "[", R1 and "]" on three lines, the
    // write starts 3 bytes before the end, and the comma, R2 and a new ending replace the old one.
    // The new text is longer than those 3 bytes, so nothing of the old ending is left behind.
    const bool closed = st.st_size >= end && ::pread(fd, tail.data(), tail.size(), st.st_size - end) == end &&
                        tail == kJsonEnd;
    std::string text;
    if (st.st_size == 0) {
      text = "[\n" + RowJson(row) + kJsonEnd;
    } else {
      ::lseek(fd, closed ? st.st_size - end : st.st_size, SEEK_SET);
      text = ",\n" + RowJson(row) + kJsonEnd;
    }
    WriteAll(fd, text, path);
  }
  ::close(fd);
}

void WriteInventory(const std::string& path, InventoryFormat format, const std::vector<InventoryRow>& rows) {
  // The copy lies in the same folder, since rename only works within one file system. It is synced
  // before the rename replaces the old file in one step, so a reader sees either the old inventory
  // or the complete new one.
  const std::string aside = path + ".part";
  std::string text;
  if (format == InventoryFormat::Csv) {
    text = CsvHeading();
    for (const auto& r : rows) text += CsvRow(r);
  } else {
    text = "[";
    for (size_t i = 0; i < rows.size(); ++i) text += (i ? ",\n" : "\n") + RowJson(rows[i]);
    text += kJsonEnd;
  }
  const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) RaiseFile(aside, std::string("the inventory cannot be written: ") + std::strerror(errno));
  WriteAll(fd, text, aside);
  if (::fsync(fd) != 0 || ::close(fd) != 0) RaiseFile(aside, "the inventory cannot be written");
  if (::rename(aside.c_str(), path.c_str()) != 0) {
    // The reason is saved before unlink, which may set errno anew.
    const std::string why = std::strerror(errno);
    ::unlink(aside.c_str());
    RaiseFile(path, "the inventory cannot be replaced: " + why);
  }
}

// ---- the worker's hand-over ----

std::string EncodeFields(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + TsvField(fields[i]);
  return line;
}

// Starts with one field, so even an empty line yields one and f[0] in DecodeAssessment is valid. A
// backslash followed by t, n or r becomes that control character; before any other character it is
// dropped, so a doubled one gives a single backslash. A lone backslash at the end is kept.
std::vector<std::string> DecodeFields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char e = line[++i];
      fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Writes one tagged line per item: "A" for the figures, "F" for each finding, "Y" for each
// readiness finding, "N" for the readinessNot text when there is one. Kinds go as enum numbers, so
// both ends must agree on the enumerators. A field added here needs the matching size and index in
// DecodeAssessment.
std::string EncodeAssessment(const FileAssessment& a) {
  std::string out = EncodeFields({"A", std::to_string(a.idDatabase), a.path, std::to_string(a.tables),
                                  std::to_string(a.rows), std::to_string(a.relationships), std::to_string(a.queries),
                                  std::to_string(a.tablesAsTheyAre)}) +
                    "\n";
  for (const auto& f : a.findings)
    out += EncodeFields({"F", std::to_string(static_cast<int>(f.kind)), f.database, f.table, f.column, f.key,
                         std::to_string(f.rows), f.happens, f.todo, f.query}) +
           "\n";
  for (const auto& f : a.readiness)
    out += EncodeFields({"Y", std::to_string(static_cast<int>(f.kind)), f.database, f.table, f.column, f.query,
                         f.form, f.happens, f.todo}) +
           "\n";
  if (!a.readinessNot.empty()) out += EncodeFields({"N", a.readinessNot}) + "\n";
  return out;
}

std::optional<FileAssessment> DecodeAssessment(const std::string& text) {
  FileAssessment a;
  bool head = false;
  size_t at = 0;
  auto n = [](const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); };
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const auto f = DecodeFields(text.substr(at, end - at));
    at = end + 1;
    // The size counts the tag: 1 + 7 figures = 8. A line with an unknown tag or another number of
    // fields is passed over, so a line cut short is not half read.
    if (f[0] == "A" && f.size() == 8) {
      a.idDatabase = static_cast<int32_t>(n(f[1]));
      a.path = f[2];
      a.tables = static_cast<int32_t>(n(f[3]));
      a.rows = n(f[4]);
      a.relationships = static_cast<int32_t>(n(f[5]));
      a.queries = static_cast<int32_t>(n(f[6]));
      a.tablesAsTheyAre = static_cast<int32_t>(n(f[7]));
      head = true;
    } else if (f[0] == "F" && f.size() == 10) {
      Finding x;
      x.kind = static_cast<FindingKind>(n(f[1]));
      x.database = f[2];
      x.table = f[3];
      x.column = f[4];
      x.key = f[5];
      x.rows = n(f[6]);
      x.happens = f[7];
      x.todo = f[8];
      x.query = f[9];
      a.findings.push_back(std::move(x));
    } else if (f[0] == "Y" && f.size() == 9) {
      rewriter::ReadinessFinding y;
      y.kind = static_cast<rewriter::ReadinessKind>(n(f[1]));
      y.database = f[2];
      y.table = f[3];
      y.column = f[4];
      y.query = f[5];
      y.form = f[6];
      y.happens = f[7];
      y.todo = f[8];
      a.readiness.push_back(std::move(y));
    } else if (f[0] == "N" && f.size() == 2) {
      a.readinessNot = f[1];
    }
  }
  // Without an "A" line there are no figures, and the whole text is refused even if findings were
  // read.
  if (!head) return std::nullopt;
  return a;
}

}  // namespace dbshift::estate
