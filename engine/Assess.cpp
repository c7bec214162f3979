/*
 * Predicts what a migration of one session would do with its Access files and reports it as
 * findings by file. An Assessor loads the session's tables, columns, keys and relations from the
 * repository, and turns the error log, the query ledger and changed names into structure findings.
 * It then reads the rows of the tables to be moved and tallies what the target server would refuse
 * or change. Foreign keys are judged last, from key sets gathered during that pass, because parent
 * and child can be read in either order. Run moves the file list into its result, so an Assessor
 * serves one call.
 */
#include "engine/Assess.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/AssessRule.h"
#include "mover/ExtendedDates.h"
#include "platform/dao/access/AccessDatabase.h"
#include "platform/errors/Error.h"
#include "platform/nls/Nls.h"
#include "platform/secret/Secret.h"
#include "repository/AccessQueries.h"
#include "scanner/Scan.h"
#include "scanner/ComplexNotes.h"
#include "repository/DatabaseCodePage.h"
#include "repository/CalculatedColumns.h"
#include "rewriter/QueryMap.h"

namespace dbshift {

namespace access = dao::access;

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a name. The last return catches values outside the enumerators.
const char* FindingKindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::NoPrimaryKey: return "no-primary-key";
    case FindingKind::UnmappedType: return "unmapped-type";
    case FindingKind::ComplexColumn: return "complex-column";
    case FindingKind::ColumnLeftOut: return "column-left-out";
    case FindingKind::NameChanged: return "name-changed";
    case FindingKind::ExpressionNotConverted: return "expression-not-converted";
    case FindingKind::GenerationProblem: return "generation-problem";
    case FindingKind::DefinitionNote: return "definition-note";
    case FindingKind::NoTables: return "no-tables";
    case FindingKind::QueryLeftOut: return "query-left-out";
    case FindingKind::LinkLeftOut: return "link-left-out";
    case FindingKind::BackEndMissing: return "back-end-missing";
    case FindingKind::CalculatedColumn: return "calculated-column";
    case FindingKind::CalculatedLeftOut: return "calculated-column-left-out";
    case FindingKind::ForeignKeyCase: return "foreign-key-case";
    case FindingKind::TextCaseTwins: return "text-case-twins";
    case FindingKind::OrphanRows: return "orphan-rows";
    case FindingKind::RequiredKept: return "required-kept";
    case FindingKind::RequiredRefused: return "required-refused";
    case FindingKind::RuleBroken: return "rule-broken";
    case FindingKind::UnstorableText: return "unstorable-text";
    case FindingKind::DateOutOfRange: return "date-out-of-range";
    case FindingKind::NumberOutOfRange: return "number-out-of-range";
    case FindingKind::NumberRounded: return "number-rounded";
    case FindingKind::TimeCut: return "time-cut";
    case FindingKind::UnreadableTable: return "unreadable";
  }
  return "unknown";
}

// The structure kinds are listed and the rest fall to "data", so a new kind that does not come
// from the rows must be added here.
const char* FindingGroup(FindingKind kind) {
  switch (kind) {
    case FindingKind::NoPrimaryKey:
    case FindingKind::UnmappedType:
    case FindingKind::ComplexColumn:
    case FindingKind::ColumnLeftOut:
    case FindingKind::NameChanged:
    case FindingKind::ExpressionNotConverted:
    case FindingKind::GenerationProblem:
    case FindingKind::DefinitionNote:
    case FindingKind::NoTables:
    case FindingKind::QueryLeftOut:
    case FindingKind::LinkLeftOut:
    case FindingKind::BackEndMissing: return "structure";
    case FindingKind::CalculatedColumn:
    case FindingKind::CalculatedLeftOut: return "structure";
    default: return "data";
  }
}

// Written as a list of exceptions: a kind added later needs a hand until it is named here. Empty
// values in a Required column show the difference: on PostgreSQL they become RequiredKept, which
// is excused, on Xandor RequiredRefused, which is not.
bool NeedsAHand(FindingKind kind) {
  // A link to Excel, text or a server stays in Access as it is, by design.
  return kind != FindingKind::NameChanged && kind != FindingKind::NumberRounded && kind != FindingKind::TimeCut &&
         kind != FindingKind::NoPrimaryKey && kind != FindingKind::LinkLeftOut && kind != FindingKind::DefinitionNote &&
         kind != FindingKind::ComplexColumn && kind != FindingKind::RequiredKept && kind != FindingKind::CalculatedColumn &&
         kind != FindingKind::TextCaseTwins;
}

size_t Assessment::FindingCount() const {
  size_t n = 0;
  for (const auto& f : files) n += f.findings.size();
  return n;
}

namespace {

std::string Text(const dao::Value& v) { return v.IsNull() ? std::string() : v.AsText(); }
// Null becomes -1, which callers rely on: a log entry without a table or column then looks up an
// id that is not expected to exist, and the idDatabase > 0 tests send it to another owner.
int32_t Int(const dao::Value& v) { return v.IsNull() ? -1 : static_cast<int32_t>(v.AsInt()); }

// Folds byte by byte. In the C locale only A to Z change, so accented letters in a multi-byte text
// keep their case here. Names, types and key values are all compared through this one folding, so
// both sides of a comparison must go through it.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The password stays in its protected form here; ReadData unprotects it just before it opens the
// file.
struct DatabaseRow {
  int32_t id = 0;
  std::string path, user, protectedPassword;
};

// precision and scale are empty where the repository holds Null. A size written in serverType
// itself takes precedence over them in LimitsOf and TypeText.
struct ColumnRow {
  int32_t id = 0, idTable = 0;
  std::string name, serverName, serverType, rule;
  int32_t type = 0;
  bool required = false;
  std::optional<int32_t> precision, scale;
};

// move implies convert. rows starts as the count the repository holds and is replaced by the
// number of rows read once ReadTable has gone through the table. A calculated column whose stored
// values cannot be read is not among the columns.
struct TableRow {
  int32_t id = 0, idDatabase = 0;
  std::string name, serverName, rule;
  bool convert = false, move = false, validation = false;
  int64_t rows = 0;
  std::vector<ColumnRow> columns;
  std::vector<int32_t> primaryKey;  // column ids in key order
};

struct RelationRow {
  int32_t id = 0, parent = 0, child = 0;
  std::string name, serverName;
  bool checked = false;  // enforced and sent: the server will check it
  std::vector<std::pair<int32_t, int32_t>> columns;  // parent, child column ids
};

std::unique_ptr<dao::Recordset> Rows(dao::Database& repo, const std::string& sql) {
  return repo.OpenRecordset(sql, dao::RecordsetType::Snapshot);
}

// The mapped type's limits, read from the server type the generator wrote.
struct NumberLimits {
  enum Kind { None, Whole, Real, Fixed } kind = None;
  double low = 0, high = 0;  // Whole, Real: the range
  int precision = 0, scale = 0;  // Fixed: digits in all and after the point; precision 0 for no limit
};

// Splits the server type into a base name and an optional size. "numeric(10,2)" gives base
// "numeric", precision 10 and scale 2, so 8 digits fit before the point. A base that is not
// listed, such as "double precision", keeps the kind None, and CheckValue then tests no number
// limits.
NumberLimits LimitsOf(const ColumnRow& c, ServerTarget target) {
  NumberLimits l;
  std::string t = Lower(c.serverType);
  const size_t paren = t.find('(');
  std::string base = t.substr(0, paren);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  int p = c.precision.value_or(0), s = c.scale.value_or(0);
  if (paren != std::string::npos) {
    int pp = 0, ss = 0;
    // sscanf returns how many numbers it read. "(10)" gives 1 and sets the scale to 0, even if the
    // repository declares another; a size it cannot read gives 0 and leaves the declared numbers
    // in force.
    int got = std::sscanf(t.c_str() + paren, "(%d,%d)", &pp, &ss);
    if (got >= 1) p = pp, s = got == 2 ? ss : 0;
  }
  if (base == "smallint") l = {NumberLimits::Whole, -32768.0, 32767.0};
  else if (base == "integer" || base == "int") l = {NumberLimits::Whole, -2147483648.0, 2147483647.0};
  else if (base == "bigint") l = {NumberLimits::Whole, -9223372036854775808.0, 9223372036854775807.0};
  else if (base == "real") l = {NumberLimits::Real, -3.4028234663852886e38, 3.4028234663852886e38};
  else if (base == "numeric" || base == "decimal" || base == "number") {
    l.kind = NumberLimits::Fixed;
    // Precision 0 means that no limit is known from either source. On PostgreSQL the kind stays
    // Fixed and the digit checks in CheckValue are passed over; on Xandor the range below replaces
    // it.
    l.precision = paren == std::string::npos && !c.precision ? 0 : p;
    l.scale = s;
    // A Xandor NUMBER without precision still ends below 1E126.
    if (l.precision == 0 && target == ServerTarget::Xandor) l = {NumberLimits::Real, -1e126, 1e126};
  }
  return l;
}

bool IsNumberType(int32_t type) {
  switch (type) {
    case access::dbByte: case access::dbInteger: case access::dbLong: case access::dbCurrency:
    case access::dbSingle: case access::dbDouble: case access::dbBigInt: case access::dbDecimal: return true;
    default: return false;
  }
}

// Digits before and after the point of a number written out in full
// ("-1234.5600" has 4 and 2); nothing for another text.
std::optional<std::pair<int, int>> DigitsOf(const std::string& text) {
  // A sign is skipped and not counted. Another character than a digit or the first point, as in
  // "1e5", "inf" or "nan", gives nothing, and CheckValue then leaves the value alone.
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::string whole, fraction;
  bool point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.' && !point) point = true;
    else if (std::isdigit(static_cast<unsigned char>(c))) (point ? fraction : whole) += c;
    else return std::nullopt;
  }
  // Zeros that carry no value are not counted, since a decimal type does not need room for them.
  // For "0.50" the search finds no other digit and returns npos, which min turns into the length,
  // so the whole part becomes empty; the fraction loses its last zero, and the result is 0 and 1.
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return std::make_pair(static_cast<int>(whole.size()), static_cast<int>(fraction.size()));
}

// The decimal text of a value: Currency to four places, Decimal as stored,
// floating values as the shortest text that reads back as the same value
// (a Single's 0.15 is 0.15, not 0.150000006).
std::string DecimalText(const dao::Value& v, int32_t type) {
  if (v.IsText()) return v.AsText();
  if (v.IsInteger()) return std::to_string(v.AsInt());
  const double d = v.AsDouble();
  // The buffer must hold a double written out without exponent: the largest has 309 digits before
  // the point, and the smallest ones need fewer than 350 characters in all.
  char buf[400];
  if (type == access::dbCurrency) {
    std::snprintf(buf, sizeof buf, "%.4f", d);
    return buf;
  }
  // Written out in full (no exponent) so its digits can be counted.
  auto r = type == access::dbSingle ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::fixed)
                                    : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// The server type with its size, as the statements write it.
std::string TypeText(const ColumnRow& c) {
  // A type that already shows a size is used as it is. Otherwise "numeric" with precision 10 and
  // scale 2 reads "numeric(10,2)", and without a scale "numeric(10)".
  if (c.serverType.find('(') != std::string::npos || !c.precision) return c.serverType;
  return c.serverType + "(" + std::to_string(*c.precision) + (c.scale ? "," + std::to_string(*c.scale) : "") + ")";
}

// The checks of one column of one table, with what they found.
constexpr size_t kKeysNamed = 5;

// The distinct values of one Text column kept to find case twins; a column
// with more is checked against its first ones only.
constexpr size_t kCaseValuesKept = 100000;

// One tally collects one kind of finding for one column or table. rows counts every call of Add,
// while firstKey and detail keep what the first call gave and keys stops at kKeysNamed, so memory
// stays small however many rows are concerned.
struct Tally {
  int64_t rows = 0;
  std::string firstKey;
  std::string detail;  // the first value concerned, or the rule
  std::vector<std::string> keys;  // the first few
  void Add(const std::string& key, const std::string& what = {}) {
    if (rows++ == 0) firstKey = key, detail = what;
    if (keys.size() < kKeysNamed) keys.push_back(key);
  }
};

// "EmployeeID=5; EmployeeID=6", and how many more there are.
std::string KeyList(const std::vector<std::string>& keys, int64_t rows) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : "; ") + k;
  // With 8 rows and five keys kept, the list ends in " and 3 more". The caller chooses what is
  // counted: ForeignKeyFindings passes the number of distinct values instead of rows.
  if (rows > static_cast<int64_t>(keys.size()))
    out += " and " + std::to_string(rows - static_cast<int64_t>(keys.size())) + " more";
  return out;
}

class Assessor {
 public:
  Assessor(dao::Database& repo, int32_t idSession, ServerTarget target, access::AccessWorkspace& ws)
      : repo_(repo), session_(idSession), target_(target), ws_(ws), now_(dao::Now()) {}

  // The order matters. The file entries come first because Add puts each finding into one of them.
  // StructureFindings precedes ReadData because it records the rules that did not convert, which
  // the rows are then not tested against. ForeignKeyFindings needs the key sets of both tables of
  // a relation, so it waits until the last file has been read.
  Assessment Run() {
    Assessment a;
    a.target = target_;
    ReadRepository();
    for (const auto& d : databases_) {
      FileAssessment f;
      f.idDatabase = d.id;
      f.path = d.path;
      // Counts the file's tables whether or not they are to be moved. The row total is
      // provisional: ReadTable corrects it by the difference for the tables it reads to the end.
      for (const auto& t : tables_)
        if (t.idDatabase == d.id) ++f.tables, f.rows += t.rows;
      // A relation counts for the file of its child table, the side that carries the foreign key.
      for (const auto& r : relations_)
        if (const TableRow* t = Table(r.child); t && t->idDatabase == d.id) ++f.relationships;
      f.queries = queries_[d.id];
      files_.push_back(std::move(f));
    }
    StructureFindings();
    for (const auto& d : databases_) {
      bool moved = false;
      for (const auto& t : tables_) moved = moved || (t.idDatabase == d.id && t.move);
      if (!moved)
        Add(d.id, {FindingKind::NoTables, {}, {}, {}, {}, 0,
                   "The file holds no table to move (linked tables stay in the files they come from): the "
                   "migration moves nothing from it and reports so.",
                   "Nothing, if the file is a front end; else check that this is the file meant.", {}});
    }
    for (const auto& d : databases_) ReadData(d);
    ForeignKeyFindings();
    // A table counts as going over as it is only when no finding names it. Even a mere change of
    // name takes it out, while findings with an empty table name, such as those on the file as a
    // whole, count against no table.
    for (auto& f : files_) {
      std::set<std::string> named;
      for (const auto& x : f.findings)
        if (!x.table.empty()) named.insert(x.table);
      for (const auto& t : tables_)
        if (t.idDatabase == f.idDatabase && !named.count(t.name)) ++f.tablesAsTheyAre;
    }
    Readiness();
    a.files = std::move(files_);
    return a;
  }

 private:
  std::string Where() const { return " WHERE [idSession] = " + std::to_string(session_); }

  // Loads the tables first, because columns and primary keys are attached to them through Table,
  // and the calculated columns before the ordinary ones, because the column loop asks for them.
  // Rows that refer to an unknown table are passed over.
  void ReadRepository() {
    for (auto rs = Rows(repo_, "SELECT * FROM [tblDatabase]" + Where() + " ORDER BY [idDatabase]"); !rs->EOF_();
         rs->MoveNext())
      databases_.push_back({Int(rs->Field("idDatabase")), Text(rs->Field("DatabaseName")),
                            Text(rs->Field("DatabaseUser")), Text(rs->Field("DatabasePassword"))});
    for (auto rs = Rows(repo_, "SELECT * FROM [tblTable]" + Where() + " ORDER BY [idDatabase], [idTable]");
         !rs->EOF_(); rs->MoveNext()) {
      TableRow t;
      t.id = Int(rs->Field("idTable"));
      t.idDatabase = Int(rs->Field("idDatabase"));
      t.name = Text(rs->Field("TableName"));
      t.serverName = Text(rs->Field("XandorTableName"));
      t.rule = Text(rs->Field("ValidationRule"));
      t.convert = rs->Field("CnvTableStruct").AsBool();
      // The flag for the data counts only together with the one for the structure: rows cannot go
      // into a table that is not created.
      t.move = t.convert && rs->Field("CnvMoveData").AsBool();
      t.validation = rs->Field("CnvValidation").AsBool();
      t.rows = rs->Field("NumberOfRows").IsNull() ? 0 : rs->Field("NumberOfRows").AsInt();
      // The index is taken before push_back, when the size is still the position the new table
      // will get.
      tableIndex_[t.id] = tables_.size();
      tables_.push_back(std::move(t));
    }
    calculated_ = repository::ReadCalculatedColumns(repo_, session_);
    for (auto rs = Rows(repo_, "SELECT * FROM [tblColumn]" + Where() + " ORDER BY [idTable], [idColumn]");
         !rs->EOF_(); rs->MoveNext()) {
      ColumnRow c;
      c.id = Int(rs->Field("idColumn"));
      c.idTable = Int(rs->Field("idTable"));
      c.name = Text(rs->Field("ColumnName"));
      c.serverName = Text(rs->Field("XandorColumnName"));
      c.serverType = Text(rs->Field("XandorDataType"));
      c.rule = Text(rs->Field("ValidationRule"));
      c.type = Int(rs->Field("ColumnType"));
      c.required = !rs->Field("ColumnRequired").IsNull() && rs->Field("ColumnRequired").AsBool();
      if (!rs->Field("XandorDeclaredPrecision").IsNull()) c.precision = Int(rs->Field("XandorDeclaredPrecision"));
      if (!rs->Field("XandorDeclaredScale").IsNull()) c.scale = Int(rs->Field("XandorDeclaredScale"));
      TableRow* t = Table(c.idTable);
      if (!t) continue;
      // Each calculated column of a known table is noted for CalculatedFindings. A readable one
      // also goes on as an ordinary column, so its stored values pass through the same row checks.
      if (auto calc = calculated_.find(c.id); calc != calculated_.end()) {
        calculatedIn_.push_back({t->id, c.name, calc->second});
        if (!calc->second.Readable) continue;  // not on the server, and not read
      }
      t->columns.push_back(std::move(c));
    }
    // FieldOrder gives the key columns in the order of the index, and the row keys shown in
    // findings, such as "OrderID=5, Line=2", follow it.
    for (auto rs = Rows(repo_,
                        "SELECT i.[idTable], ic.[idColumn] FROM [tblIndex] AS i INNER JOIN [tblIndexColumn] AS ic "
                        "ON i.[idSession] = ic.[idSession] AND i.[idIndex] = ic.[idIndex] WHERE i.[idSession] = " +
                            std::to_string(session_) + " AND i.[IsPrimary] = True ORDER BY i.[idTable], ic.[FieldOrder]");
         !rs->EOF_(); rs->MoveNext())
      if (TableRow* t = Table(Int(rs->Field(0)))) t->primaryKey.push_back(Int(rs->Field(1)));
    for (auto rs = Rows(repo_, "SELECT * FROM [tblRelation]" + Where() + " ORDER BY [idRelation]"); !rs->EOF_();
         rs->MoveNext()) {
      RelationRow r;
      r.id = Int(rs->Field("idRelation"));
      r.parent = Int(rs->Field("ParentTableID"));
      r.child = Int(rs->Field("ChildTableID"));
      r.name = Text(rs->Field("RelationName"));
      r.serverName = Text(rs->Field("XandorRelationName"));
      r.checked = rs->Field("IsEnforced").AsBool() && rs->Field("CnvRelation").AsBool();
      relations_.push_back(std::move(r));
    }
    // The pairs keep one fixed order, and both sides of a relation build their joined keys in it.
    // Parent and child values of a key with several columns could not be compared otherwise.
    for (auto rs = Rows(repo_, "SELECT * FROM [tblRelationColumn]" + Where() + " ORDER BY [idRelationColumn]");
         !rs->EOF_(); rs->MoveNext())
      for (auto& r : relations_)
        if (r.id == Int(rs->Field("idRelation")))
          r.columns.emplace_back(Int(rs->Field("idParentColumn")), Int(rs->Field("idChildColumn")));
    try {
      for (auto rs = Rows(repo_, "SELECT [idDatabase], COUNT(*) FROM [tblQuery]" + Where() + " GROUP BY [idDatabase]");
           !rs->EOF_(); rs->MoveNext())
        queries_[Int(rs->Field(0))] = Int(rs->Field(1));
    } catch (const Error&) {
      // A repository made before saved queries were kept has no such table.
    }
  }

  // The pointer goes into tables_, so it holds only while that vector does not grow;
  // ReadRepository has filled it before the first call. An unknown id gives nullptr.
  TableRow* Table(int32_t id) {
    auto it = tableIndex_.find(id);
    return it == tableIndex_.end() ? nullptr : &tables_[it->second];
  }
  const ColumnRow* Column(const TableRow& t, int32_t id) const {
    for (const auto& c : t.columns)
      if (c.id == id) return &c;
    return nullptr;
  }
  // An id that matches no file falls back to the first one, so that the finding still appears
  // somewhere in the report.
  FileAssessment& File(int32_t idDatabase) {
    for (auto& f : files_)
      if (f.idDatabase == idDatabase) return f;
    return files_.front();
  }
  // The path is stamped here, which is why the callers leave the database field of their findings
  // empty.
  void Add(int32_t idDatabase, Finding f) {
    FileAssessment& file = File(idDatabase);
    f.database = file.path;
    file.findings.push_back(std::move(f));
  }

  // Sorts the error log into findings by subsystem and message text. The order of the tests
  // decides: entries on calculated columns and links are taken out first, then notes on the file
  // as a whole are dropped, then complex columns are recognised before other notes. What no branch
  // knows becomes a GenerationProblem, so an unfamiliar entry is still reported.
  void StructureFindings() {
    // The log is compared with this message as a whole below, so it is first put into the wording
    // of the target server.
    const std::string noPrimaryKey = ServerWording(target_, NlsLoadString(514));
    for (auto rs = Rows(repo_, "SELECT * FROM [tblErrorLog]" + Where() + " ORDER BY [Seq]"); !rs->EOF_();
         rs->MoveNext()) {
      const std::string subsystem = Text(rs->Field("SubSystem"));
      // A calculated column is its own finding (below), with the reason the
      // scan or the generation gave.
      if (!rs->Field("idColumn").IsNull() && calculated_.count(Int(rs->Field("idColumn"))) &&
          (strcasecmp(subsystem.c_str(), "NOTE") == 0 || strcasecmp(subsystem.c_str(), "Scan") == 0)) {
        // The log is read in the order of Seq, so when a column has several such entries the last
        // one is kept.
        calculatedNotes_[Int(rs->Field("idColumn"))] = Text(rs->Field("ErrorMessage"));
        continue;
      }
      const std::string message = Text(rs->Field("ErrorMessage"));
      const scanner::ComplexNoteRead complex = scanner::ComplexNoteOf(message);
      const int32_t idDatabase = Int(rs->Field("idDatabase"));
      if (std::optional<Finding> link = LinkFinding(subsystem, message)) {
        // A link is no table of the session that could tell the file, so an entry without a
        // database goes to the first one.
        Add(idDatabase > 0 ? idDatabase : databases_.front().id, std::move(*link));
        continue;
      }
      const TableRow* t = Table(Int(rs->Field("idTable")));
      const ColumnRow* c = t ? Column(*t, Int(rs->Field("idColumn"))) : nullptr;
      // A note on a table says what of it the migration carries otherwise
      // (a relationship Access does not enforce, an index that repeats
      // another); notes on the file as a whole are the user's to read.
      if (strcasecmp(subsystem.c_str(), "NOTE") == 0 && !t) continue;
      Finding f;
      f.table = t ? t->name : std::string();
      f.column = c ? c->name : std::string();
      if (complex.kind != scanner::ComplexNoteKind::None) {
        // The column's name is taken from the message, not looked up by idColumn, so it is there
        // even when the entry leads to no known column.
        f.column = complex.column;
        f.happens = message;
        if (complex.kind == scanner::ComplexNoteKind::Carried) {
          f.kind = FindingKind::ComplexColumn;
          f.todo = "Nothing, unless the application reads the column: it finds the values in the table named.";
        } else {
          f.kind = FindingKind::ColumnLeftOut;
          f.todo = "Check the column in Access (Compact and Repair, or save its values again), and assess again.";
        }
      } else if (strcasecmp(subsystem.c_str(), "NOTE") == 0) {
        f.kind = FindingKind::DefinitionNote;
        f.happens = message;
        f.todo = "Nothing, unless the application relies on it; 'dbshift session show' lists every entry of a "
                 "migration's error log.";
      } else if (strcasecmp(subsystem.c_str(), "PARSER") == 0) {
        std::string rule = Text(rs->Field("ValidationRule"));
        // A parser entry keeps the refused text in ValidationRule, whether it was a rule or a
        // default. It is told apart by comparison: a text on a known column that equals neither
        // the column's rule nor the table's must be the default. With the column rule ">0", an
        // entry holding ">0" is the rule and one holding "=Date()" the default.
        const bool isDefault = c && !Blank(rule) && rule != c->rule && rule != t->rule;
        f.kind = FindingKind::ExpressionNotConverted;
        f.happens = std::string(isDefault ? "The default value " : "The validation rule ") + rule +
                    " cannot be written for the server (" + message + "); it is left out.";
        f.todo = isDefault ? "Set the default on the server by hand, or in Access write it in a form that converts "
                             "(try it with 'dbshift convert --default')."
                           : "Check the rule in the application, or write it on the server by hand (try a form "
                             "that converts with 'dbshift convert --rule').";
        // ReadTable looks here before it compiles a rule: a constraint that is left out on the
        // server cannot be broken there. The -1 in place of a column stands for the table's own
        // rule. A refused default is not recorded, since it is never tested against rows.
        if (!isDefault) notConverted_.insert({t ? t->id : -1, c ? c->id : -1});
      } else if (strcasecmp(subsystem.c_str(), "DDLGen") == 0 && message == noPrimaryKey) {
        f.kind = FindingKind::NoPrimaryKey;
        // The finding concerns the table as a whole, so a column the entry may have named is
        // dropped.
        f.column.clear();
        f.happens = "The table has no primary key: a table linked back from Access will be read-only, and a "
                    "verification must compare whole rows.";
        f.todo = "Give the table a primary key in Access before migrating, if its rows have one.";
      } else if (strcasecmp(subsystem.c_str(), "Scan") == 0 &&
                 message.find("has no data type conversion") != std::string::npos) {
        // Recognised by a piece of the scan's message. If that wording changes, these entries turn
        // into a GenerationProblem with a less precise advice.
        f.kind = FindingKind::UnmappedType;
        f.happens = message;
        f.todo = "Move the column's values into a table of their own in Access, or drop the column, and assess "
                 "again.";
      } else {
        f.kind = FindingKind::GenerationProblem;
        f.happens = message;
        f.todo = "Look at the object in Access; 'dbshift session show' lists every entry of a migration's "
                 "error log.";
      }
      // The owner is the entry's own database, else that of its table, else the first file.
      Add(idDatabase > 0 ? idDatabase : (t ? t->idDatabase : databases_.front().id), std::move(f));
    }
    CalculatedFindings();
    for (const auto& q : repository::ReadQueryLedger(repo_, session_)) {
      // A filled View means that the query was carried over, so only the others become findings.
      if (!q.View.empty()) continue;
      Finding f;
      f.kind = FindingKind::QueryLeftOut;
      f.query = q.Query;
      using dao::access::QueryType;
      // Append, update and delete queries are the ones whose text speaks of a function.
      // Make-table, data-definition and pass-through queries keep the wording about a view but get
      // an advice of their own below.
      const bool action = q.Type == static_cast<int32_t>(QueryType::Append) ||
                          q.Type == static_cast<int32_t>(QueryType::Update) ||
                          q.Type == static_cast<int32_t>(QueryType::Delete);
      f.happens = std::string(action ? "The action query becomes no function: " : "The saved query becomes no view: ") +
                  q.Reason;
      if (action) {
        f.todo = "Write the function by hand from the query's Access SQL ('dbshift session show' keeps it in the "
                 "session's ledger), or rework the query in Access.";
      } else if (q.Type == static_cast<int32_t>(QueryType::MakeTable)) {
        f.todo = "Make the table on the server by hand (CREATE TABLE ... AS, with the column types you want) from "
                 "the query's Access SQL ('dbshift session show' keeps it in the session's ledger).";
      } else if (q.Type == static_cast<int32_t>(QueryType::DataDefinition)) {
        f.todo = "Nothing is carried: it changes the Access file's design. Its SQL is in the session's ledger "
                 "('dbshift session show'); run its server form by hand if the server needs the change.";
      } else if (q.Type == static_cast<int32_t>(QueryType::PassThrough)) {
        f.todo = "Nothing is carried: its SQL is written for the server it connects to. It is in the session's "
                 "ledger ('dbshift session show'); run it on that server, or keep the query in Access.";
      } else {
        f.todo = "Write the view by hand from the query's Access SQL ('dbshift session show' keeps it in the "
                 "session's ledger), or rework the query in Access.";
      }
      Add(q.idDatabase, std::move(f));
    }
    for (const auto& t : tables_) {
      // A table that is not converted is not created on the server, so its name there does not
      // matter.
      if (!t.convert) continue;
      if (!SameName(t.name, t.serverName))
        Add(t.idDatabase, {FindingKind::NameChanged, {}, t.name, {}, {}, 0,
                           "The server names the table " + t.serverName + ".", RenameTodo(), {}});
      for (const auto& c : t.columns)
        if (!SameName(c.name, c.serverName))
          Add(t.idDatabase, {FindingKind::NameChanged, {}, t.name, c.name, {}, 0,
                             "The server names the column " + c.serverName + ".", RenameTodo(), {}});
    }
  }

  // The scan's entries about links left out: what happens, then what to do.
  static std::optional<Finding> LinkFinding(const std::string& subsystem, const std::string& message) {
    Finding f;
    if (strcasecmp(subsystem.c_str(), kNoteSubSystem) == 0 && message.starts_with(scan::kLinkNotePrefix)) {
      const size_t end = message.find(scan::kLinkNoteInfix, scan::kLinkNotePrefix.size());
      // Without the text that ends the link's name the entry is not taken as a link, and the
      // caller sorts it like an ordinary note.
      if (end == std::string::npos) return std::nullopt;
      f.kind = FindingKind::LinkLeftOut;
      f.table = message.substr(scan::kLinkNotePrefix.size(), end - scan::kLinkNotePrefix.size());
    } else if (strcasecmp(subsystem.c_str(), scan::kLinkSubSystem) == 0) {
      f.kind = FindingKind::BackEndMissing;
    } else {
      return std::nullopt;
    }
    // The last mark splits the message into what happens and what to do. Without a mark, rfind
    // gives npos, so the whole message becomes what happens and the advice stays empty.
    const size_t todo = message.rfind(scan::kToDo);
    f.happens = message.substr(0, todo);
    if (todo != std::string::npos) f.todo = message.substr(todo + scan::kToDo.size());
    return f;
  }

  // Must run after the error log has been read, since calculatedNotes_ is filled there. A column
  // ends in one of three ways: left out when its stored values cannot be read, generated when the
  // expression has a server form, or else a plain column that holds the stored values.
  void CalculatedFindings() {
    for (const auto& [idTable, column, calc] : calculatedIn_) {
      const TableRow* t = Table(idTable);
      if (!t || !t->convert) continue;
      Finding f;
      f.table = t->name;
      f.column = column;
      const std::string what = "The calculated column (" + calc.Expression + ")";
      auto note = calculatedNotes_.find(calc.idColumn);
      if (!calc.Readable) {
        f.kind = FindingKind::CalculatedLeftOut;
        f.happens = note != calculatedNotes_.end()
                        ? note->second
                        : what + " is left out: its stored values cannot be read. The rest of the table is migrated.";
        f.todo = "Add the column on the server by hand, computed or filled from Access.";
      } else if (!calc.ServerExpression.empty()) {
        f.kind = FindingKind::CalculatedColumn;
        f.happens = what + " becomes a generated column: GENERATED ALWAYS AS (" + calc.ServerExpression +
                    ") STORED. The server computes it; the rows bring no value for it, and verification compares "
                    "what it computes with what Access stored.";
        f.todo = "The application must not write the column; the server refuses that.";
      } else {
        f.kind = FindingKind::CalculatedColumn;
        // On PostgreSQL a logged entry explains why this expression was not taken over, so it is
        // shown in place of the general sentence. On Xandor the general sentence is used in either
        // case.
        f.happens = target_ == ServerTarget::PostgreSQL && note != calculatedNotes_.end()
                        ? note->second
                        : what + " is a plain column holding the values Access stored: " +
                              std::string(ServerTargetTitle(target_)) +
                              " computes no columns, so rows added or changed on the server do not compute it.";
        f.todo = "Compute it where rows are written (the application, or a trigger on the server), or drop it "
                 "and compute it in a view.";
      }
      Add(t->idDatabase, std::move(f));
    }
  }

  // The server folds unquoted names to one case: only other changes matter
  // to the application's SQL.
  static bool SameName(const std::string& access, const std::string& server) {
    return strcasecmp(access.c_str(), server.c_str()) == 0;
  }
  static std::string RenameTodo() {
    return "The application's own SQL (queries, code, pass-through statements) must use the server's name; "
           "'dbshift session rename-object' chooses another.";
  }

  // ---- the rows ----

  struct ColumnCheck {
    // Points into the table's columns, which must not be changed while the checks are in use.
    // field is the position in the row cursor; columns the cursor does not offer get no check, so
    // it is not -1 during the pass.
    const ColumnRow* column = nullptr;
    int field = -1;
    NumberLimits limits;
    Tally text, date, range, rounded, rule, cut, missing, twins;
    // PostgreSQL Text columns: the first value of each lower case, to find
    // values equal but for case.
    std::unordered_map<std::string, std::string> firstOfCase;
    bool caseChecked = true;
    std::optional<AccessRule> compiled;
    std::optional<int> digitsKept;  // Date/Time Extended only
  };

  struct ForeignKeySide {
    const RelationRow* relation = nullptr;
    // Cursor positions in the order of the relation's column pairs, for the parent's or the
    // child's half of them.
    std::vector<int> fields;
  };

  // Per relation checked on text columns: the parent's keys, and the
  // child's values with their first row.
  struct KeySets {
    // A child value is looked up here first. Only when that fails does folded tell a difference in
    // letter case from a value with no parent row at all.
    std::unordered_set<std::string> exact;
    std::unordered_map<std::string, std::string> folded;  // folded key -> a parent value
    struct Seen {
      std::string firstKey;
      int64_t firstRow = 0;  // in read order
      int64_t rows = 0;
    };
    // Holds one entry for each distinct value, with the number of rows that use it, so memory
    // grows with the distinct values and not with the rows.
    std::map<std::string, Seen> childValues;
  };

  // The separator keeps keys of several columns apart: "a" with "bc" and "ab" with "c" would both
  // read "abc" without it. Readable replaces it with a comma before a key is shown.
  static std::string KeyJoin(const std::vector<std::string>& parts) {
    std::string k;
    for (size_t i = 0; i < parts.size(); ++i) k += (i ? std::string(1, '\x1f') : std::string()) + parts[i];
    return k;
  }

  static bool IsTextType(int32_t type) { return type == access::dbText || type == access::dbMemo; }

  void ReadData(const DatabaseRow& d) {
    std::unique_ptr<access::AccessDatabase> db;
    try {
      std::string password;
      if (!d.protectedPassword.empty()) password = secret::Unprotect(d.protectedPassword);
      db = ws_.OpenDatabase(d.path, false, true, d.user, password,
                            repository::ReadDatabaseCodePage(repo_, session_, d.id));
      std::fill(password.begin(), password.end(), '\0');
    } catch (const Error& e) {
      // The file gets this one finding and none from its rows; the other files are still read.
      Add(d.id, {FindingKind::UnreadableTable, {}, {}, {}, {}, 0,
                 std::string("The file cannot be opened to read its rows: ") + e.what(),
                 "Check that the file can be opened; the scan read it a moment ago.", {}});
      return;
    }
    for (auto& t : tables_)
      if (t.idDatabase == d.id && t.move) ReadTable(*db, t);
  }

  // First prepares the checks, the fields of the primary key and the table's part in each foreign
  // key, then makes a single pass over the rows in which they are all applied. An error in either
  // stage reports the table as unreadable and drops its tallies; the key sets gathered so far stay
  // in keys_, but unreadable_ keeps them from being judged.
  void ReadTable(access::AccessDatabase& db, TableRow& t) {
    std::unique_ptr<access::RowCursor> rows;
    std::vector<ColumnCheck> checks;
    std::vector<int> keyFields;
    std::unordered_map<std::string, int> byName;
    std::vector<ForeignKeySide> parents, children;
    std::optional<AccessRule> tableRule;
    try {
      rows = db.OpenRows(t.name);
      // Field names are found by their lower-case form, so the repository's spelling of a column
      // need not match the cursor's in letter case.
      for (int i = 0; i < rows->FieldCount(); ++i) byName[Lower(rows->FieldName(i))] = i;
      auto field = [&](const std::string& name) {
        auto it = byName.find(Lower(name));
        return it == byName.end() ? -1 : it->second;
      };
      for (const auto& c : t.columns) {
        ColumnCheck k;
        k.column = &c;
        k.field = field(c.name);
        if (k.field < 0) continue;
        if (IsNumberType(c.type)) k.limits = LimitsOf(c, target_);
        if (c.type == access::dbDateTimeExtended) k.digitsKept = mover::ExtendedDateDigitsKept(TypeText(c), target_);
        // A rule is tested only when the migration would send it: the table's rules are chosen for
        // conversion, the text is not blank and the parser did not refuse it.
        if (t.validation && !Blank(c.rule) && !notConverted_.count({t.id, c.id}))
          k.compiled = AccessRule::Compile(c.rule, c.name);
        checks.push_back(std::move(k));
      }
      if (t.validation && !Blank(t.rule) && !notConverted_.count({t.id, -1}))
        tableRule = AccessRule::Compile(t.rule, {});
      for (int32_t id : t.primaryKey)
        if (const ColumnRow* c = Column(t, id)) keyFields.push_back(field(c->name));
      for (const auto& r : relations_) {
        if (!r.checked || r.columns.empty()) continue;
        const TableRow* parent = Table(r.parent);
        const TableRow* child = Table(r.child);
        // Rows can be compared only when both tables are read, so a relation with one side that
        // does not move is not judged.
        if (!parent || !child || !parent->move || !child->move) continue;
        // Every enforced relationship: Access compares text without regard
        // to case, other values as they are (their text is the same).
        bool known = true;
        for (const auto& [p, c] : r.columns) known = known && Column(*parent, p) && Column(*child, c);
        // From here on the results of Column are dereferenced without a test, here and in
        // ForeignKeyFindings. A relation with a column that is not known is therefore dropped
        // before it gets a key set.
        if (!known) continue;
        for (int side = 0; side < 2; ++side) {
          // Both sides are tried because a table can refer to itself: it then supplies the
          // parent's keys and the child's values in the same pass.
          if ((side == 0 ? r.parent : r.child) != t.id) continue;
          ForeignKeySide s{&r, {}};
          for (const auto& [p, c] : r.columns) s.fields.push_back(field(Column(t, side == 0 ? p : c)->name));
          if (std::find(s.fields.begin(), s.fields.end(), -1) != s.fields.end()) continue;
          (side == 0 ? parents : children).push_back(std::move(s));
        }
      }
    } catch (const Error& e) {
      Unreadable(t, e.what());
      return;
    }
    // A foreign key's child values are compared with their parent's instead
    // (foreign-key-case): no case twins are looked for there.
    for (const auto& s : children)
      for (int f : s.fields)
        for (auto& k : checks)
          if (k.field == f) k.caseChecked = false;

    Tally tableTally;
    int64_t rowNumber = 0;
    // One slot for each field, so that the column checks, the rules and the keys of a row fetch a
    // field at most once. The vector is not resized during the pass, so a reference returned by
    // value holds until the slots are emptied for the next row.
    std::vector<std::optional<dao::Value>> cache(static_cast<size_t>(rows->FieldCount()));
    auto value = [&](int i) -> const dao::Value& {
      auto& slot = cache[static_cast<size_t>(i)];
      if (!slot) slot = rows->Get(i);
      return *slot;
    };
    // Lets a rule ask for fields by name, in any letter case. An unknown name gives nullopt, which
    // stays distinct from a field that is there and holds Null.
    const RuleRowLookup lookup = [&](std::string_view name) -> std::optional<dao::Value> {
      auto it = byName.find(Lower(std::string(name)));
      if (it == byName.end()) return std::nullopt;
      return value(it->second);
    };
    // The range includes minDate but not maxDate, which is the first day refused: the last day
    // that passes on Xandor is 31 December 9999, on PostgreSQL 31 December 294276.
    const double minDate = target_ == ServerTarget::PostgreSQL ? CivilSerial(-4712, 1, 1) : CivilSerial(-4711, 1, 1);
    const double maxDate =
        target_ == ServerTarget::PostgreSQL ? CivilSerial(294277, 1, 1) : CivilSerial(10000, 1, 1);
    try {
      while (rows->Next()) {
        ++rowNumber;
        // Without this the checks would see the values of the row before.
        std::fill(cache.begin(), cache.end(), std::nullopt);
        std::string key;
        // Builds the row's name only when a check asks for it, and then keeps it for the checks
        // that follow in the same row. Rows without a finding cost no text.
        auto rowKey = [&]() -> const std::string& {
          if (!key.empty()) return key;
          // Without a primary key, or when one of its columns is not in the cursor, the row is
          // named by its place in read order, counted from 1.
          if (keyFields.empty() || std::find(keyFields.begin(), keyFields.end(), -1) != keyFields.end()) {
            key = "row " + std::to_string(rowNumber);
            return key;
          }
          for (size_t i = 0; i < keyFields.size(); ++i) {
            const dao::Value& v = value(keyFields[i]);
            key += (i ? ", " : "") + rows->FieldName(keyFields[i]) + "=" + (v.IsNull() ? "Null" : v.AsText());
          }
          return key;
        };
        for (auto& k : checks) CheckValue(k, value(k.field), rowKey, minDate, maxDate, lookup);
        // Only a result equal to false counts as a breach, here and in CheckValue.
        if (tableRule && tableRule->Evaluate(lookup, now_) == false) tableTally.Add(rowKey());
        for (const auto& s : parents) {
          std::vector<std::string> parts;
          bool null = false;
          for (int f : s.fields) {
            const dao::Value& v = value(f);
            // A key with a Null in one of its columns refers to nothing: SQL by default does not
            // check such a child row, and no child value can match such a parent row. The row is
            // then left out of the key sets.
            null = null || v.IsNull();
            if (!null) parts.push_back(v.AsText());
          }
          if (null) continue;
          KeySets& sets = keys_[s.relation->id];
          std::string joined = KeyJoin(parts);
          // Comes before the insert below, which moves joined away. emplace keeps the first parent
          // value of a folded form, the one later shown as the example.
          sets.folded.emplace(Lower(joined), joined);
          sets.exact.insert(std::move(joined));
        }
        for (const auto& s : children) {
          std::vector<std::string> parts;
          bool null = false;
          for (int f : s.fields) {
            const dao::Value& v = value(f);
            null = null || v.IsNull();
            if (!null) parts.push_back(v.AsText());
          }
          if (null) continue;
          // try_emplace adds the value only the first time it is met, so the row's key is built
          // once for each distinct value, while the count goes up for every row.
          auto [it, fresh] = keys_[s.relation->id].childValues.try_emplace(KeyJoin(parts));
          if (fresh) it->second.firstKey = rowKey(), it->second.firstRow = rowNumber;
          ++it->second.rows;
        }
      }
    } catch (const Error& e) {
      Unreadable(t, e.what());
      return;
    }
    // The scan took the table header's count, which can be stale: the rows read are what moves.
    for (auto& f : files_)
      if (f.idDatabase == t.idDatabase) f.rows += rowNumber - t.rows;
    // Must follow the loop above, which still needs the old count: with 100 rows in the repository
    // and 97 read, the file's total goes down by 3.
    t.rows = rowNumber;
    ColumnFindings(t, checks);
    if (tableTally.rows)
      Add(t.idDatabase, {FindingKind::RuleBroken, {}, t.name, {}, tableTally.firstKey, tableTally.rows,
                         RuleBrokenText(tableTally.rows, t.rule), RuleBrokenTodo(), {}});
  }

  // Puts one value through the checks that apply to its column. The rule and the Required check
  // come first because they also judge Null; the rest concern stored values. The checks do not
  // exclude one another: one value can be counted as rounded and as out of range.
  template <typename KeyFn>
  void CheckValue(ColumnCheck& k, const dao::Value& v, KeyFn& rowKey, double minDate, double maxDate,
                  const RuleRowLookup& lookup) {
    const ColumnRow& c = *k.column;
    if (k.compiled && k.compiled->Evaluate(lookup, now_) == false) k.rule.Add(rowKey());
    // Access checks Required (a Null) only on rows added after it was set.
    if (c.required && v.IsNull()) k.missing.Add(rowKey());
    // A Null fits every server type, so nothing below applies to it.
    if (v.IsNull()) return;
    if (IsTextType(c.type) && target_ == ServerTarget::PostgreSQL && v.IsText() &&
        v.AsText().find('\0') != std::string::npos)
      k.text.Add(rowKey());
    if (k.caseChecked && c.type == access::dbText && target_ == ServerTarget::PostgreSQL && v.IsText()) {
      const std::string& text = v.AsText();
      std::string folded = Lower(text);
      // The first spelling met stands for its lower-case form, and later rows are compared with
      // it. "Smith", "SMITH", "Smith" give one twin, the second row; an exact repeat is none. Of
      // "Smith", "SMITH", "smith" the last two count.
      if (auto it = k.firstOfCase.find(folded); it != k.firstOfCase.end()) {
        if (it->second != text) k.twins.Add(rowKey(), "'" + text + "' beside '" + it->second + "'");
      } else if (k.firstOfCase.size() < kCaseValuesKept) {
        k.firstOfCase.emplace(std::move(folded), text);
      }
    }
    if (c.type == access::dbDateTimeExtended && mover::ExtendedDateForServer(v, k.digitsKept).lost)
      k.cut.Add(rowKey(), v.AsText());
    if (c.type == access::dbDate && v.IsDate()) {
      const double s = v.AsDate().serial;
      if (s < minDate || s >= maxDate) k.date.Add(rowKey(), std::to_string(s));
    }
    if (k.limits.kind == NumberLimits::None) return;
    if (k.limits.kind == NumberLimits::Whole || k.limits.kind == NumberLimits::Real) {
      double d = v.IsText() ? std::strtod(v.AsText().c_str(), nullptr) : v.AsDouble();
      // Whole types take the rounded value, so the rounding comes before the test: for smallint
      // 32767.4 becomes 32767 and fits, while 32767.6 becomes 32768 and is out of range.
      if (k.limits.kind == NumberLimits::Whole) d = std::nearbyint(d);
      if (d < k.limits.low || d > k.limits.high) k.range.Add(rowKey(), DecimalText(v, c.type));
      return;
    }
    // Decimal types are judged by counting digits in the text and not by the binary value, whose
    // own digits would make nearly every fraction look too long.
    const std::string text = DecimalText(v, c.type);
    auto digits = DigitsOf(text);
    if (!digits) return;  // not a finite number: no decimal type holds it
    // A numeric without precision keeps every digit.
    if (k.limits.precision > 0 && digits->second > k.limits.scale) {
      k.rounded.Add(rowKey(), text);
      // Rounding can carry into one more digit before the point.
      if (k.limits.precision > 0 && digits->first == k.limits.precision - k.limits.scale) {
        // With numeric(5,2), 999.996 has the 3 digits allowed before the point, but times 100 it
        // is 99999.6, which rounds to 100000 and reaches 10 to the 5th: the server would need a
        // fourth digit. 999.994 rounds to 99999 and fits.
        double scaled = std::abs(std::strtod(text.c_str(), nullptr));
        if (std::round(scaled * std::pow(10.0, k.limits.scale)) >= std::pow(10.0, k.limits.precision))
          k.range.Add(rowKey(), text);
      }
    }
    // With numeric(5,2), 1234.5 has 4 digits where 3 fit. The carry test above requires exactly
    // the allowed number and this one more than that, so a value is added to the range tally once.
    if (k.limits.precision > 0 && digits->first > k.limits.precision - k.limits.scale) k.range.Add(rowKey(), text);
  }

  void ColumnFindings(const TableRow& t, const std::vector<ColumnCheck>& checks) {
    for (const auto& k : checks) {
      const ColumnRow& c = *k.column;
      // Leaves out a check that found nothing. The texts are arguments, so they are built before
      // the count is tested and must also be valid for an empty tally.
      auto add = [&](const Tally& tally, FindingKind kind, std::string happens, std::string todo) {
        if (tally.rows)
          Add(t.idDatabase, {kind, {}, t.name, c.name, tally.firstKey, tally.rows, std::move(happens), std::move(todo), {}});
      };
      add(k.rule, FindingKind::RuleBroken, RuleBrokenText(k.rule.rows, c.rule), RuleBrokenTodo());
      // Handled apart from add because the kind itself depends on the target: the same rows are
      // kept on PostgreSQL and refused on Xandor.
      if (k.missing.rows) {
        const bool pg = target_ == ServerTarget::PostgreSQL;
        Finding f{pg ? FindingKind::RequiredKept : FindingKind::RequiredRefused, {}, t.name, c.name,
                  k.missing.firstKey, k.missing.rows,
                  Plural(k.missing.rows, "row holds", "rows hold") + " no value in this Required column (" +
                      KeyList(k.missing.keys, k.missing.rows) +
                      "); Access keeps such rows when they are older than the rule. " +
                      (pg ? "They are moved as they are; the column is checked for new rows only (CHECK ... IS NOT "
                            "NULL NOT VALID) instead of NOT NULL, and the migration notes the rows."
                          : "The server refuses them (NOT NULL), and the migration logs each with its key; a "
                            "foreign key whose rows refer to them is then refused too."),
                  "Fill in the values in Access if every row must hold one.", {}};
        Add(t.idDatabase, std::move(f));
      }
      add(k.text, FindingKind::UnstorableText,
          Plural(k.text.rows, "value holds", "values hold") +
              " a NUL character, which PostgreSQL text cannot store: the server refuses those rows.",
          "Remove the NUL characters in Access (or store the column as binary) before migrating.");
      add(k.date, FindingKind::DateOutOfRange,
          Plural(k.date.rows, "date lies", "dates lie") + " outside the server's date range: the server refuses "
              "those rows.",
          "Correct the dates in Access.");
      add(k.range, FindingKind::NumberOutOfRange,
          Plural(k.range.rows, "value does", "values do") + " not fit " + TypeText(c) + " (" + k.range.detail +
              " is the first): the server refuses those rows.",
          "Choose a larger type for " + std::string(c.type == access::dbDecimal ? "the column" : "its Access type") +
              " with 'dbshift session types', or correct the values in Access.");
      // The text below reads digitsKept, which only Date/Time Extended columns have, so the guard
      // must stay. 6 or more digits read "the microsecond", 0 "the whole second", and 3 would read
      // "3 places".
      if (k.digitsKept)
        add(k.cut, FindingKind::TimeCut,
            Plural(k.cut.rows, "value has", "values have") + " more digits of the second than " + TypeText(c) +
                " keeps (" + k.cut.detail + " is the first): they are cut to " +
                (*k.digitsKept >= 6 ? std::string("the microsecond")
                 : *k.digitsKept == 0 ? std::string("the whole second")
                                      : std::to_string(*k.digitsKept) + " places") +
                ", and the migration's log names the column.",
            "If the digits matter, keep the column as text: change its type in Access or on the server.");
      add(k.twins, FindingKind::TextCaseTwins,
          Plural(k.twins.rows, "value is", "values are") + " equal to another row's but for letter case (" +
              k.twins.detail + " is the first). Access compares them as one value; PostgreSQL compares text "
              "exactly, so GROUP BY, DISTINCT, joins, = and unique indexes written on the server tell them apart "
              "(the converted views compare without case, as Access does).",
          "To have the server compare text as Access does, migrate with --text-case-insensitive (or dbshift "
          "session options SESSION --set text-case-insensitive=yes before the build).");
      add(k.rounded, FindingKind::NumberRounded,
          Plural(k.rounded.rows, "value has", "values have") + " more digits after the point than " + TypeText(c) +
              " keeps (" + k.rounded.detail + " is the first): they are rounded.",
          "If the digits matter, choose a type with a larger scale with 'dbshift session types'.");
    }
  }

  std::string RuleBrokenText(int64_t rows, const std::string& rule) const {
    return Plural(rows, "row breaks", "rows break") + " the validation rule " + rule +
           " (Access keeps rows older than their rule). " +
           (target_ == ServerTarget::PostgreSQL
                ? "The rule is added to the server without checking them (NOT VALID); its validation fails and "
                  "the migration reports it."
                : "The server refuses the rule's constraint, and the migration reports it.");
  }
  static std::string RuleBrokenTodo() {
    return "Correct the rows in Access, or keep the rule unchecked for them on the server.";
  }

  void Unreadable(const TableRow& t, const std::string& why) {
    // Keeps ForeignKeyFindings from judging key sets that are incomplete: the parent rows not read
    // would make their children look like orphans.
    unreadable_.insert(t.id);
    Add(t.idDatabase, {FindingKind::UnreadableTable, {}, t.name, {}, {}, 0,
                       "The table's rows cannot be read: " + why + ". The migration cannot move them.",
                       "Compact and repair the file in Access, then assess again.", {}});
  }

  // Compares the child values of each relation with its parent's keys once the tables are read.
  // With a parent value "ALFKI", the child value "ALFKI" is in order, "alfki" is a difference in
  // case and "ALFKX" an orphan. One relation can give both findings, an OrphanRows and a
  // ForeignKeyCase.
  void ForeignKeyFindings() {
    const bool pg = target_ == ServerTarget::PostgreSQL;
    // What the server does with a foreign key its rows do not hold.
    const auto refusedKey = [&](const RelationRow& r) {
      return pg ? "The foreign key " + r.serverName +
                      " is added without checking the rows there (NOT VALID): they are kept, and new rows are "
                      "checked; its validation fails and the migration reports it."
                : "The server refuses the foreign key " + r.serverName + ", and the migration reports it; the rows "
                      "are moved.";
    };
    for (const auto& r : relations_) {
      auto it = keys_.find(r.id);
      // No key set means that the relation was not followed or that neither table gave a complete
      // key. A table that was not read to its end makes the comparison meaningless.
      if (it == keys_.end() || unreadable_.count(r.parent) || unreadable_.count(r.child)) continue;
      const KeySets& sets = it->second;
      int64_t rows = 0, firstRow = 0;
      std::string firstKey, example;
      struct Orphan {
        int64_t firstRow;
        std::string key, value;
      };
      std::vector<Orphan> orphans;
      int64_t orphanRows = 0;
      for (const auto& [value, seen] : sets.childValues) {
        if (sets.exact.count(value)) continue;
        auto folded = sets.folded.find(Lower(value));
        if (folded == sets.folded.end()) {
          orphans.push_back({seen.firstRow, seen.firstKey, value});
          orphanRows += seen.rows;
          continue;
        }
        // The map runs in the order of the values, not of the rows, so the earliest row has to be
        // sought to name the first one concerned.
        if (rows == 0 || seen.firstRow < firstRow) {
          firstRow = seen.firstRow;
          firstKey = seen.firstKey;
          example = "'" + Readable(value) + "' for '" + Readable(folded->second) + "'";
        }
        rows += seen.rows;
      }
      // Neither lookup is tested: a relation has a key set only after ReadTable found both tables
      // and all of its columns.
      const TableRow* child = Table(r.child);
      const TableRow* parent = Table(r.parent);
      std::string columns;
      for (const auto& [p, c] : r.columns) {
        if (!columns.empty()) columns += ", ";
        columns += Column(*child, c)->name;
      }
      if (!orphans.empty()) {
        // Brings the values into the order in which the rows were read, so that the keys shown are
        // the first ones a reader meets in the table.
        std::sort(orphans.begin(), orphans.end(), [](const Orphan& a, const Orphan& b) { return a.firstRow < b.firstRow; });
        std::vector<std::string> keys, values;
        for (const auto& o : orphans) {
          // Both lists hold one entry for each missing value, five at most. 7 missing values
          // spread over 20 rows give a count of 20 rows, five keys with " and 2 more", and five
          // values with ", ...".
          if (keys.size() < kKeysNamed) keys.push_back(o.key);
          if (values.size() < kKeysNamed) values.push_back(Readable(o.value));
        }
        std::string shown;
        for (const auto& v : values) shown += (shown.empty() ? "'" : ", '") + v + "'";
        if (orphans.size() > values.size()) shown += ", ...";
        // The rows are named by the first row of each missing value.
        Finding f{FindingKind::OrphanRows, {}, child->name, columns, keys.front(), orphanRows,
                  Plural(orphanRows, "row refers", "rows refer") + " to " + parent->name + " rows that do not exist (" +
                      columns + " " + shown + "; " + KeyList(keys, static_cast<int64_t>(orphans.size())) +
                      "), though Access enforces the relationship " + r.name + ". " + refusedKey(r),
                  "Correct or clear the values in Access, or add the missing " + parent->name + " rows.", {}};
        Add(child->idDatabase, std::move(f));
      }
      if (!rows) continue;
      Add(child->idDatabase,
          {FindingKind::ForeignKeyCase, {}, child->name, columns, firstKey, rows,
           Plural(rows, "row holds a value", "rows hold values") + " matching their " + parent->name +
               " row only when letter case is ignored (" + example +
               "). Access compares text without regard to case, the server exactly. " + refusedKey(r),
           "Correct the values in Access to the letter case of their " + parent->name + " row" +
               (pg ? std::string(", or migrate with --text-case-insensitive: the server then compares text as "
                                 "Access does and the key holds.")
                   : std::string(".")),
           {}});
    }
  }

  // The findings of the relink plan the session would get, by file.
  void Readiness() {
    // The relink plan is an addition to the assessment: if it cannot be made, the findings stand
    // and each file carries the reason in readinessNot instead.
    try {
      rewriter::QueryMapInput in{repo_, session_, ws_, target_};
      for (auto& r : rewriter::SessionReadiness(in))
        for (auto& f : files_)
          if (f.path == r.database) {
            f.readiness.push_back(std::move(r));
            break;
          }
    } catch (const Error& e) {
      for (auto& f : files_) f.readinessNot = e.info().Description;
    }
  }

  static std::string Readable(const std::string& joined) {
    std::string s = joined;
    std::replace(s.begin(), s.end(), '\x1f', ',');
    return s;
  }

  dao::Database& repo_;
  int32_t session_;
  ServerTarget target_;
  access::AccessWorkspace& ws_;
  // Taken once at construction, so that rules which depend on the current time judge the first and
  // the last row by the same moment.
  dao::Date now_;
  std::vector<DatabaseRow> databases_;
  std::vector<TableRow> tables_;
  std::unordered_map<int32_t, size_t> tableIndex_;
  std::vector<RelationRow> relations_;
  // Saved queries by database id. It stays empty for a repository without that table, and Run then
  // reads a count of 0.
  std::map<int32_t, int32_t> queries_;
  std::map<int32_t, repository::CalculatedColumn> calculated_;  // by idColumn
  struct CalculatedIn {
    int32_t idTable;
    std::string column;
    repository::CalculatedColumn calc;
  };
  std::vector<CalculatedIn> calculatedIn_;
  std::map<int32_t, std::string> calculatedNotes_;  // idColumn -> the scan's or the generation's entry
  std::set<std::pair<int32_t, int32_t>> notConverted_;  // table, column (-1 for the table's rule)
  // By relation id. Parent and child tables add to the same entry, whichever of them is read
  // first.
  std::map<int32_t, KeySets> keys_;
  std::set<int32_t> unreadable_;  // tables whose rows were not all read
  std::vector<FileAssessment> files_;
};

}  // namespace

Assessment AssessSession(dao::Database& repo, int32_t idSession, ServerTarget target,
                         access::AccessWorkspace& workspace) {
  return Assessor(repo, idSession, target, workspace).Run();
}

}  // namespace dbshift
