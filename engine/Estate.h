// An estate of Access files: finding them on a share, one inventory row per
// file, and the families of copies and of front ends with their back ends.
//
// Contract
// - The walk reads folders and file headers only; it never opens a file
//   with libmdb and never follows a symbolic link to a folder.
// - The inventory file can be read back (--resume): every row is appended
//   whole, and the file is valid CSV or JSON after each append.
// - Families and roles are worked out from the rows alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/Assess.h"
#include "platform/dao/access/AccessDatabase.h"

namespace dbshift::estate {

struct WalkOptions {
  bool recursive = false;
  std::vector<std::string> include;  // globs; a file must match one when any is given
  std::vector<std::string> exclude;  // globs; a matching file or folder is left out
  std::optional<uint64_t> minSize, maxSize;
  std::optional<int64_t> modifiedAfter, modifiedBefore;  // seconds since the epoch
};

struct Refused {
  std::string path;
  std::string reason;
};

struct WalkResult {
  std::vector<std::string> files;  // in path order within each operand
  std::vector<Refused> refused;    // operands and folders that cannot be read
  size_t notAccess = 0;            // files of folders that are no Access files, skipped
  size_t filtered = 0;             // Access files the patterns, size or date left out
};

// Whether the name ends in .mdb, .accdb, .mde or .accde (letter case ignored).
bool IsAccessName(const std::string& path);
// Whether the glob matches `path`: its file name, or with a '/' in the glob
// the path relative to `base`; letter case ignored.
bool GlobMatches(const std::string& glob, const std::string& path, const std::string& base);

// The files of `operands`: a file as it is, a folder its Access files (with
// `recursive` those of its subfolders too).
WalkResult Walk(const std::vector<std::string>& operands, const WalkOptions& options);

// "1500", "10k", "2M", "1G" (powers of 1024); nullopt for anything else.
std::optional<uint64_t> ParseSize(const std::string& text);
// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS", UTC, as seconds since the epoch.
std::optional<int64_t> ParseDate(const std::string& text);
std::string DateText(int64_t seconds);  // "2024-05-01T10:00:00Z"

// What the header says: "JET3", "JET4", "ACE12", "ACE14", "ACE15", "ACE16",
// "ACE17" (as mdb-ver names them); empty when it is not an Access header.
std::string HeaderFormat(const std::string& path);

// A hash of the user tables (names, their columns and Access types, sorted)
// and of the names of the linked tables: the same for copies of one schema.
std::string SchemaFingerprint(const std::vector<dao::access::TableDef>& tables);

// One linked table's source, for the inventory.
struct LinkTarget {
  std::string kind;  // "Access", "ODBC", "Excel", ...
  std::string where;  // the back end's path as found here (or as stored, when not found); the masked connect string
  bool found = false;  // an Access back end that exists on this machine
  int tables = 0;
};
std::vector<LinkTarget> LinkTargets(const std::vector<dao::access::TableDef>& tables);

inline constexpr const char* kGradeAsIs = "carries as is";
inline constexpr const char* kGradeChanges = "changes";
inline constexpr const char* kGradeHand = "needs a hand";
inline constexpr const char* kGradeUnreadable = "cannot be read";

inline constexpr const char* kRoleFrontEnd = "front end";
inline constexpr const char* kRoleBackEnd = "back end";
inline constexpr const char* kRoleStandalone = "standalone";

struct InventoryRow {
  std::string path;
  uint64_t size = 0;
  int64_t modified = 0;
  std::string format;
  std::string target;  // the server kind it was assessed for: "xandor", "postgresql"
  std::string status;  // "assessed" or "unreadable"
  std::string reason;  // why it cannot be read; what a compiled file keeps
  int64_t tables = 0, rows = 0, relationships = 0, queries = 0;
  std::map<std::string, int64_t> queryTypes;  // "select" -> 3
  int64_t linkedTables = 0;
  std::vector<LinkTarget> links;
  std::string role;
  std::map<std::string, int64_t> findings;  // kind name -> count
  std::string grade;
  int64_t tablesAsIs = 0, changes = 0, needsAHand = 0, queriesLeftOut = 0, complexColumns = 0, relink = 0;
  std::string fingerprint;
  std::string family;  // filled by Families
  std::string newest;  // the family's copy whose data is newest, filled by Families
  int64_t FindingCount() const;
};

// The row's figures from an assessment and the file's definitions.
void FillFromAssessment(InventoryRow& row, const FileAssessment& a);
// The grade from the row's figures.
std::string GradeOf(const InventoryRow& row);

// Roles, families and the newest copy of each, over every row: rows with
// one fingerprint are a family; a front end joins the family of the first
// back end it links to that is among the rows.
void Families(std::vector<InventoryRow>& rows);

// ---- the inventory file ----

enum class InventoryFormat { Csv, Json };
// By the extension (.csv, .json); nullopt for another.
std::optional<InventoryFormat> InventoryFormatOf(const std::string& path);

// The rows of an inventory file written before; nothing when there is no
// file. A row that does not parse is left out (a run stopped mid-write).
std::vector<InventoryRow> ReadInventory(const std::string& path, InventoryFormat format);
// Appends one row, leaving a valid file; creates the file (mode 0600) with
// its heading when missing.
void AppendInventoryRow(const std::string& path, InventoryFormat format, const InventoryRow& row);
// Replaces the file with `rows` (written aside, then renamed over it).
void WriteInventory(const std::string& path, InventoryFormat format, const std::vector<InventoryRow>& rows);

// One row as one line of JSON and back (what the JSON inventory holds; the
// worker processes hand rows over this way too).
std::string RowJson(const InventoryRow& row);
std::optional<InventoryRow> RowFromJson(const std::string& line);
// An assessment as lines of text and back.
std::string EncodeAssessment(const FileAssessment& a);
std::optional<FileAssessment> DecodeAssessment(const std::string& text);
// Fields as one line (tabs, line breaks and backslashes escaped) and back.
std::string EncodeFields(const std::vector<std::string>& fields);
std::vector<std::string> DecodeFields(const std::string& line);

}  // namespace dbshift::estate
