// The edits of the name, data type and option dialogs as Session operations,
// so that the wizard's dialogs and the command line apply the same rules.
#include <algorithm>
#include <cctype>

#include "diagnostics/DebuggingHelp.h"
#include "engine/Boundary.h"
#include "engine/DS.h"
#include "engine/Session.h"
#include "platform/dao/Transaction.h"
#include "platform/nls/Nls.h"
#include "repository/SessionTarget.h"

namespace dbshift {

namespace {

using dao::Transaction;
using dao::Value;

// A refusal of what the user asked for, raised as message `message` with a
// text that names the object.
[[noreturn]] void Refuse(const char* location, int message, std::string text) {
  // Raised as an Error, so inside the Session methods it reaches the same catch block as a
  // database failure. Because this never returns, the code after a Refuse may rely on the refused
  // condition being false, as with a null ranges or choice pointer.
  throw Error(MessageErrorNumber(message), std::string(kAppSourcePrefix) + "." + location, std::move(text));
}

// Folds one byte at a time by the rules of the current C locale. The cast to unsigned char is
// needed because tolower is undefined for a negative char, which a byte above 127 can be.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
bool IEquals(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Null and empty text both come back as an empty string, so a caller that must tell them apart has
// to look at the Value itself.
std::string Text(const Value& v) { return v.IsNull() ? std::string() : v.AsText(); }
// Keeps Null apart from 0: a Null characteristic means the row has none, while a scale of 0 is a
// real value that the range checks must see.
std::optional<int32_t> Number(const Value& v) {
  if (v.IsNull()) return std::nullopt;
  return static_cast<int32_t>(v.AsInt());
}
// The way back from Number: an absent value is passed as an empty Value, so that writing a row
// back does not turn a missing number into 0.
Value Opt(const std::optional<int32_t>& v) { return v ? Value(int64_t{*v}) : Value(); }

// One row found by its server name.
struct Found {
  // The key of the row in its own table, whose numbers may coincide with those of another kind.
  // For a user it is the idDatabase, since the user name is a field of tblDatabase.
  int32_t id = 0;
  int32_t database = 0;  // the database it belongs to, where it has one
  // Also filled for tables, indexes and relationships (there the child table); 0 for users and
  // tablespaces.
  int32_t table = 0;     // for a column
  std::string name;      // as stored
};

// The queries that find an object by its current server name; the caller
// narrows them to one database.
const char* FindSql(XandorObjectKind kind) {
  // Each query returns the same four columns, Id, Db, Tbl and Name, so that FindObjects can read
  // all kinds with one loop. A new kind must keep that shape and put 0 where it has no database or
  // table.
  switch (kind) {
    case XandorObjectKind::Table:
      return "PARAMETERS pSessionID LONG, pName TEXT; "
             "SELECT idTable AS Id, idDatabase AS Db, idTable AS Tbl, XandorTableName AS Name FROM tblTable "
             "WHERE idSession = [pSessionID] AND XandorTableName = [pName]";
    case XandorObjectKind::Column:
      // Column names repeat from table to table, so this query alone also needs the table's id. It
      // has no database to report and gives 0, which FindObjects allows for.
      return "PARAMETERS pSessionID LONG, pName TEXT, pTableID LONG; "
             "SELECT idColumn AS Id, 0 AS Db, idTable AS Tbl, XandorColumnName AS Name FROM tblColumn "
             "WHERE idSession = [pSessionID] AND XandorColumnName = [pName] AND idTable = [pTableID]";
    case XandorObjectKind::Index:
      return "PARAMETERS pSessionID LONG, pName TEXT; "
             "SELECT idIndex AS Id, idDatabase AS Db, idTable AS Tbl, XandorIndexName AS Name FROM tblIndex "
             "WHERE idSession = [pSessionID] AND XandorIndexName = [pName]";
    case XandorObjectKind::Relationship:
      // A relationship row is tied to a database through its child table, hence the join; the
      // parent table plays no part in the search.
      return "PARAMETERS pSessionID LONG, pName TEXT; "
             "SELECT r.idRelation AS Id, t.idDatabase AS Db, r.ChildTableID AS Tbl, r.XandorRelationName AS Name "
             "FROM tblRelation AS r INNER JOIN tblTable AS t ON (r.idSession = t.idSession) "
             "AND (r.ChildTableID = t.idTable) "
             "WHERE r.idSession = [pSessionID] AND r.XandorRelationName = [pName]";
    case XandorObjectKind::User:
      // One row per database: a user name shared by two databases gives two rows, and FindOne then
      // refuses it unless the caller names the database.
      return "PARAMETERS pSessionID LONG, pName TEXT; "
             "SELECT idDatabase AS Id, idDatabase AS Db, 0 AS Tbl, XandorUser AS Name FROM tblDatabase "
             "WHERE idSession = [pSessionID] AND XandorUser = [pName]";
    case XandorObjectKind::Tablespace:
      // The tablespace is reached through the databases that have it as a default space, so one
      // that no database refers to is not found. The OR inside the join gives a single row when a
      // database uses the same tablespace for tables and indexes.
      return "PARAMETERS pSessionID LONG, pName TEXT; "
             "SELECT s.idTableSpace AS Id, d.idDatabase AS Db, 0 AS Tbl, s.Name AS Name "
             "FROM tblTableSpace AS s INNER JOIN tblDatabase AS d ON (s.idSession = d.idSession) "
             "AND (s.idTableSpace = d.DefaultTableSpace OR s.idTableSpace = d.DefaultIndexSpace) "
             "WHERE s.idSession = [pSessionID] AND s.Name = [pName]";
  }
  // Reached only by a value outside the cases above, since each of them returns.
  return "";
}

std::vector<Found> FindObjects(dao::Database& db, XandorObjectKind kind, int32_t session, const std::string& name,
                               int32_t database, int32_t table) {
  auto q = db.CreateQueryDef("", FindSql(kind));
  q->SetParameter("pSessionID", session);
  q->SetParameter("pName", name);
  // The parameter is set for columns alone because the other queries do not declare it.
  if (kind == XandorObjectKind::Column) q->SetParameter("pTableID", table);
  std::vector<Found> found;
  for (auto rs = q->OpenRecordset(dao::RecordsetType::Snapshot); !rs->EOF_(); rs->MoveNext()) {
    Found f{static_cast<int32_t>(rs->Field("Id").AsInt()), static_cast<int32_t>(rs->Field("Db").AsInt()),
            static_cast<int32_t>(rs->Field("Tbl").AsInt()), Text(rs->Field("Name"))};
    // The database filter is applied here and not in the SQL; 0 lets rows of all databases
    // through. Column rows carry 0 as their database and would be lost to the filter, but the
    // table id has already confined them.
    if (database == 0 || kind == XandorObjectKind::Column || f.database == database) found.push_back(f);
  }
  return found;
}

// The one object `name` designates; 828 naming what is missing or ambiguous.
Found FindOne(dao::Database& db, XandorObjectKind kind, int32_t session, const std::string& name, int32_t database,
              int32_t table, const char* location) {
  // The rename and the tablespace edit both go through here, so that they work on exactly one row.
  // With a table ORDERS in two databases of the session, the name alone is refused as ambiguous,
  // while the name with a database id finds one row.
  auto found = FindObjects(db, kind, session, name, database, table);
  const std::string what = std::string(ObjectKindWord(kind)) + " '" + name + "'";
  if (found.empty()) Refuse(location, 828, "There is no " + what + " in the session.");
  // A tablespace serves one database; several rows mean several databases.
  if (found.size() > 1) Refuse(location, 828, "The " + what + " exists in more than one database of the session.");
  return found.front();
}

void Run(dao::Database& db, const char* sql, std::initializer_list<std::pair<const char*, Value>> params) {
  // A QueryDef with an empty name is temporary and is not saved in the database. dbFailOnError is
  // needed because DAO otherwise passes over rows it could not update without raising an error,
  // and the caller would commit half a change.
  auto q = db.CreateQueryDef("", sql);
  for (const auto& [name, value] : params) q->SetParameter(name, value);
  q->Execute(dao::dbFailOnError);
}

// The id of the session's database `name`, 0 for no name; 826 when the
// session has no such database.
int32_t DatabaseIdOf(dao::Database& db, int32_t session, const std::string& name, const char* location) {
  // The 0 is what FindObjects takes as "do not filter by database", so an omitted name searches
  // the whole session, while a wrong name is an error and not a wider search.
  if (name.empty()) return 0;
  auto q = db.CreateQueryDef("",
                             "PARAMETERS pSessionID LONG, pDatabaseName TEXT; SELECT idDatabase FROM tblDatabase "
                             "WHERE idSession = [pSessionID] AND DatabaseName = [pDatabaseName]");
  q->SetParameter("pSessionID", session);
  q->SetParameter("pDatabaseName", name);
  auto rs = q->OpenRecordset(dao::RecordsetType::Snapshot);
  if (rs->EOF_()) RaiseAppError(826, location);
  return static_cast<int32_t>(rs->Field("idDatabase").AsInt());
}

// True when another object than `self` already has the name where names
// must be unique.
bool NameTaken(dao::Database& db, XandorObjectKind kind, int32_t session, const Found& self,
               const std::string& name, ServerTarget target) {
  // PostgreSQL keeps tables, indexes and foreign keys in one namespace per
  // schema, one schema per database: a new name of one of them must be free
  // among all three there.
  const bool schemaKind = kind == XandorObjectKind::Table || kind == XandorObjectKind::Index ||
                          kind == XandorObjectKind::Relationship;
  // Example: renaming an index to ORDERS is refused when the same database has a table or a
  // foreign key of that name, though a table ORDERS in another database does not matter.
  if (target == ServerTarget::PostgreSQL && schemaKind) {
    // The kind is compared before the id because ids are unique per kind at best: table 5 and
    // index 5 are different objects, and comparing ids alone would take one for the other.
    for (XandorObjectKind other : {XandorObjectKind::Table, XandorObjectKind::Index, XandorObjectKind::Relationship})
      for (const auto& f : FindObjects(db, other, session, name, self.database, 0))
        if (other != kind || f.id != self.id) return true;
    return false;
  }
  // For the other target each kind is searched by itself, so a table and an index may share a name
  // here. What differs between the cases is the scope: database, table or session.
  switch (kind) {
    case XandorObjectKind::Table:
    case XandorObjectKind::Index:
      // Unique within the database, as the repository's keys are.
      for (const auto& f : FindObjects(db, kind, session, name, self.database, 0))
        if (f.id != self.id) return true;
      return false;
    case XandorObjectKind::Column:
      // The table id is the whole scope; the database argument is 0 because FindObjects does not
      // filter columns by it.
      for (const auto& f : FindObjects(db, kind, session, name, 0, self.table))
        if (f.id != self.id) return true;
      return false;
    case XandorObjectKind::Relationship:
    case XandorObjectKind::User:
    case XandorObjectKind::Tablespace:
      // Unique within the session: the server knows one of each.
      for (const auto& f : FindObjects(db, kind, session, name, 0, 0))
        if (f.id != self.id) return true;
      return false;
  }
  return false;
}

// The writes of an accepted name, the references of users and tablespaces
// with them; every statement is confined to the session.
void WriteName(dao::Database& db, XandorObjectKind kind, int32_t session, const Found& self,
               const std::string& name) {
  // Shared by the kinds whose own row is found by its key. The names must match the PARAMETERS
  // clause of each statement that takes the list.
  const std::initializer_list<std::pair<const char*, Value>> byId = {
      {"pSessionID", session}, {"pID", self.id}, {"pNew", name}};
  switch (kind) {
    case XandorObjectKind::Table:
      Run(db, "PARAMETERS pSessionID LONG, pID LONG, pNew TEXT; UPDATE tblTable SET XandorTableName = [pNew] "
              "WHERE idSession = [pSessionID] AND idTable = [pID]", byId);
      return;
    case XandorObjectKind::Column:
      Run(db, "PARAMETERS pSessionID LONG, pID LONG, pNew TEXT; UPDATE tblColumn SET XandorColumnName = [pNew] "
              "WHERE idSession = [pSessionID] AND idColumn = [pID]", byId);
      return;
    case XandorObjectKind::Index:
      Run(db, "PARAMETERS pSessionID LONG, pID LONG, pNew TEXT; UPDATE tblIndex SET XandorIndexName = [pNew] "
              "WHERE idSession = [pSessionID] AND idIndex = [pID]", byId);
      return;
    case XandorObjectKind::Relationship:
      Run(db, "PARAMETERS pSessionID LONG, pID LONG, pNew TEXT; UPDATE tblRelation SET XandorRelationName = [pNew] "
              "WHERE idSession = [pSessionID] AND idRelation = [pID]", byId);
      return;
    case XandorObjectKind::User: {
      // Users are matched by their old name and not by id, so all databases of the session that
      // share the user change together, even when the caller picked the user through one of them.
      // The stored spelling in self.name serves as the old name.
      const std::initializer_list<std::pair<const char*, Value>> byName = {
          {"pSessionID", session}, {"pOld", self.name}, {"pNew", name}};
      Run(db, "PARAMETERS pSessionID LONG, pOld TEXT, pNew TEXT; UPDATE tblDatabase SET XandorUser = [pNew] "
              "WHERE idSession = [pSessionID] AND XandorUser = [pOld]", byName);
      // tblUser repeats the user's name as text, so it has to follow in the same transaction or
      // its rows would still name the old user.
      Run(db, "PARAMETERS pSessionID LONG, pOld TEXT, pNew TEXT; UPDATE tblUser SET XandorUserName = [pNew] "
              "WHERE idSession = [pSessionID] AND XandorUserName = [pOld]", byName);
      return;
    }
    case XandorObjectKind::Tablespace: {
      // The tablespace itself is renamed by id, but tables and indexes refer to it by name. Those
      // references are rewritten below, using the old name that self still holds.
      Run(db, "PARAMETERS pSessionID LONG, pID LONG, pNew TEXT; UPDATE tblTableSpace SET Name = [pNew] "
              "WHERE idSession = [pSessionID] AND idTableSpace = [pID]", byId);
      // The index tablespace is named by the indexes, the data one by the tables.
      auto q = db.CreateQueryDef("",
                                 "PARAMETERS pSessionID LONG, pID LONG; SELECT DefaultTableSpace, DefaultIndexSpace "
                                 "FROM tblDatabase WHERE idSession = [pSessionID] AND idDatabase = [pID]");
      q->SetParameter("pSessionID", session);
      q->SetParameter("pID", self.database);
      auto rs = q->OpenRecordset(dao::RecordsetType::Snapshot);
      // Number gives nothing for a Null field, which equals no id, so an unset default counts as
      // "not this tablespace". The EOF test comes first because a field of an empty recordset
      // cannot be read.
      const bool index = !rs->EOF_() && Number(rs->Field("DefaultIndexSpace")) == self.id;
      const bool data = !rs->EOF_() && Number(rs->Field("DefaultTableSpace")) == self.id;
      const std::initializer_list<std::pair<const char*, Value>> byName = {
          {"pSessionID", session}, {"pDb", self.database}, {"pOld", self.name}, {"pNew", name}};
      // This and the next test are independent: when one tablespace is the default for both
      // indexes and tables, both updates run. Each is limited to the one database and to rows that
      // still carry the old name.
      if (index)
        Run(db, "PARAMETERS pSessionID LONG, pDb LONG, pOld TEXT, pNew TEXT; UPDATE tblIndex SET IndexSpace = [pNew] "
                "WHERE idSession = [pSessionID] AND idDatabase = [pDb] AND IndexSpace = [pOld]", byName);
      if (data)
        Run(db, "PARAMETERS pSessionID LONG, pDb LONG, pOld TEXT, pNew TEXT; UPDATE tblTable SET TableSpace = [pNew] "
                "WHERE idSession = [pSessionID] AND idDatabase = [pDb] AND TableSpace = [pOld]", byName);
      return;
    }
  }
}

// ---- Data type conversions -------------------------------------------------

struct Range {
  // Both ends belong to the range, so a range with equal ends allows a single value.
  int32_t low, high;
};

// The conversion dialog's ranges, by the row's Access type. The lower limit
// of a precision is the type's default: it can be widened, never narrowed.
struct RowRanges {
  const char* source;
  // An absent range means that the Access type has no such characteristic. That also decides which
  // server types suit it: Apply and ChoiceOf accept a type only if it has a length exactly where
  // this row has one, and likewise for precision.
  std::optional<Range> length, precision, scale;
};

// Double shows a fixed value: its range 38 to 38 accepts no other precision. Date and LongBinary
// have no ranges at all, so they can only move between server types that have neither length nor
// precision.
const RowRanges kRanges[] = {
    {"Boolean", {}, Range{1, 38}, Range{0, 12}},  {"Byte", {}, Range{3, 38}, Range{0, 12}},
    {"Currency", {}, Range{15, 38}, Range{0, 12}}, {"Date", {}, {}, {}},
    {"Double", {}, Range{38, 38}, Range{0, 12}},  {"Integer", {}, Range{5, 38}, Range{0, 12}},
    {"Long", {}, Range{11, 38}, Range{0, 12}},    {"LongBinary", {}, {}, {}},
    {"Memo", Range{1, 2000}, {}, {}},             {"Single", {}, Range{12, 38}, Range{0, 12}},
    {"Text", Range{1, 255}, {}, {}},
};

// Gives a pointer into the static table, or null for an Access type that is not in it. Apply
// refuses such a row and ChoiceOf offers nothing for it.
const RowRanges* RangesOf(const std::string& source) {
  for (const auto& r : kRanges)
    if (IEquals(r.source, source)) return &r;
  return nullptr;
}

// Limits of one server type from lktblXandorDataType.
struct TypeLimits {
  std::string type;
  // Nothing where the lookup table holds Null for the characteristic in each row of the type; that
  // absence is what the matching of kinds tests.
  std::optional<Range> length, precision, scale;
};

// A type's limits are spread over several rows of the lookup table, one end per row, and are
// merged here into one entry per type. The rows may come in either order.
std::vector<TypeLimits> LoadTypeLimits(dao::Database& db) {
  std::vector<TypeLimits> types;
  auto rs = db.OpenRecordset("SELECT * FROM lktblXandorDataType", dao::RecordsetType::Snapshot);
  for (; !rs->EOF_(); rs->MoveNext()) {
    const std::string type = Text(rs->Field("DataType"));
    auto it = std::find_if(types.begin(), types.end(), [&](const TypeLimits& t) { return IEquals(t.type, type); });
    // A type is added when first met, so the list keeps the order in which the table was read; the
    // choices offered and the lists in messages follow it.
    if (it == types.end()) it = types.insert(types.end(), TypeLimits{type, {}, {}, {}});
    // A row that is not marked Upper is taken as the lower limit.
    const bool upper = IEquals(Text(rs->Field("Limit")), "Upper");
    auto merge = [&](std::optional<Range>& range, const Value& v) {
      if (v.IsNull()) return;
      const auto n = static_cast<int32_t>(v.AsInt());
      // The first value fills both ends and the second row then corrects one of them. A lower 1
      // followed by an upper 38 goes from {1,1} to {1,38}; in the reverse order it goes from
      // {38,38} to {1,38}. A type with one row only ends up with a single allowed value.
      if (!range) range = Range{n, n};
      (upper ? range->high : range->low) = n;
    };
    merge(it->length, rs->Field("Length"));
    merge(it->precision, rs->Field("Precision"));
    merge(it->scale, rs->Field("Scale"));
  }
  return types;
}

std::string TypeList(const std::vector<TypeLimits>& types, bool length, bool precision) {
  std::string list;
  for (const auto& t : types) {
    // The same test as in Apply and ChoiceOf, so the types named in a refusal are those the
    // choices offer.
    if (t.length.has_value() != length || t.precision.has_value() != precision) continue;
    list += (list.empty() ? "" : ", ") + t.type;
  }
  return list;
}

void CheckIn(const char* location, const std::string& what, const std::string& source,
             const std::optional<int32_t>& value, const std::optional<Range>& row, const std::optional<Range>& type) {
  // A value that is not set, or a characteristic the row does not have, passes: the callers refuse
  // values given for a missing characteristic before they come here.
  if (!value || !row) return;
  int32_t low = row->low, high = row->high;
  // The tighter of the two ranges applies at each end. With a row range of 1 to 255 and a type
  // limit of 1 to 100, the result is 1 to 100, so 200 is refused and the message names the
  // narrowed range.
  if (type) {
    low = std::max(low, type->low);
    high = std::min(high, type->high);
  }
  if (*value < low || *value > high)
    Refuse(location, 828, "The " + what + " " + std::to_string(*value) + " of " + source + " is outside the range " +
                              std::to_string(low) + " to " + std::to_string(high) + ".");
}

// The row after `change`, checked against the dialog's ranges and the type's limits.
scanner::DataConversion Apply(const char* location, const scanner::DataConversion& row,
                              const scanner::DataConversion& change, const std::vector<TypeLimits>& types) {
  // Works on a copy, so what the change leaves out keeps the row's value and a refusal leaves the
  // caller's row untouched.
  scanner::DataConversion next = row;
  const RowRanges* ranges = RangesOf(row.SourceType);
  // The dialog's rows are the eleven types it gives ranges for; the others
  // follow the column's own characteristics and are not edited.
  if (!ranges) Refuse(location, 828, "The conversion of " + row.SourceType + " cannot be changed.");
  if (!change.XandorType.empty()) {
    auto it = std::find_if(types.begin(), types.end(),
                           [&](const TypeLimits& t) { return IEquals(t.type, change.XandorType); });
    if (it == types.end())
      Refuse(location, 828, "'" + change.XandorType + "' is not a Xandor8 data type.");
    // Takes the lookup table's spelling, so the letter case the user typed does not reach the
    // repository.
    next.XandorType = it->type;
  }
  // Searched again because the type may be the kept one and not one just given. If the lookup
  // table does not know the kept type, no type limits apply and the row's own ranges are the only
  // check.
  const auto type = std::find_if(types.begin(), types.end(),
                                 [&](const TypeLimits& t) { return IEquals(t.type, next.XandorType); });
  const std::string source = row.SourceType;
  // A row keeps the kind of characteristic its ranges give it.
  const bool wantsLength = ranges && ranges->length;
  const bool wantsPrecision = ranges && ranges->precision;
  // Runs for a kept type as well as for a new one. Text, for example, has a length range and no
  // precision range, so a type with precision is refused, and the message lists the types that
  // would do.
  if (type != types.end() && (type->length.has_value() != wantsLength || type->precision.has_value() != wantsPrecision))
    Refuse(location, 828, source + " cannot become " + type->type + "; it converts to one of " +
                              TypeList(types, wantsLength, wantsPrecision) + ".");
  if (change.Length && !wantsLength) Refuse(location, 828, source + " has no length to set.");
  if ((change.Precision || change.Scale) && !wantsPrecision)
    Refuse(location, 828, source + " has no precision and scale to set.");
  // Points into the caller's list, which must stay unchanged until the checks below are done.
  const TypeLimits* limits = type != types.end() ? &*type : nullptr;
  if (change.Length) next.Length = change.Length;
  if (change.Precision) next.Precision = change.Precision;
  if (change.Scale) next.Scale = change.Scale;
  // The values kept must suit a new type as well as the values given.
  CheckIn(location, "length", source, next.Length, wantsLength ? ranges->length : std::nullopt,
          limits ? limits->length : std::nullopt);
  CheckIn(location, "precision", source, next.Precision, wantsPrecision ? ranges->precision : std::nullopt,
          limits ? limits->precision : std::nullopt);
  // The scale has no range of its own kind to test: it goes with precision, so wantsPrecision
  // decides for both.
  CheckIn(location, "scale", source, next.Scale, wantsPrecision ? ranges->scale : std::nullopt,
          limits ? limits->scale : std::nullopt);
  return next;
}

// A PostgreSQL session's choices: the types its renderer writes that hold
// every value of the Access type. Length or precision and scale apply to
// varchar and numeric only.
struct PgChoice {
  const char* source;
  // These spellings are what ApplyPostgres stores, whatever letter case the user gave.
  std::vector<const char*> types;
  std::optional<Range> length, precision, scale;
};

// An Access type without an entry here, such as Date, has an empty choice and its conversion
// cannot be changed. The low ends of precision and scale serve twice: as limits, and as the
// defaults ApplyPostgres fills in for a numeric.
const PgChoice kPgChoices[] = {
    {"Boolean", {"boolean", "smallint"}, {}, {}, {}},
    {"Byte", {"smallint", "integer", "bigint", "numeric"}, {}, Range{3, 1000}, Range{0, 0}},
    {"Integer", {"smallint", "integer", "bigint", "numeric"}, {}, Range{5, 1000}, Range{0, 0}},
    {"Long", {"integer", "bigint", "numeric"}, {}, Range{10, 1000}, Range{0, 0}},
    {"Currency", {"numeric"}, {}, Range{19, 1000}, Range{4, 1000}},
    {"Single", {"real", "double precision"}, {}, {}, {}},
    {"Double", {"double precision"}, {}, {}, {}},
    {"Text", {"varchar", "text"}, Range{1, 10485760}, {}, {}},
    {"Memo", {"text"}, {}, {}, {}},
    {"LongBinary", {"bytea"}, {}, {}, {}},
};

// The row after `change` for a PostgreSQL session.
scanner::DataConversion ApplyPostgres(const char* location, const scanner::DataConversion& row,
                                      const scanner::DataConversion& change) {
  const PgChoice* choice = nullptr;
  for (const auto& c : kPgChoices)
    if (IEquals(c.source, row.SourceType)) choice = &c;
  if (!choice) Refuse(location, 828, "The conversion of " + row.SourceType + " cannot be changed.");
  // As in Apply, the change is laid over a copy of the row; the caller replaces its row only after
  // the update has run.
  scanner::DataConversion next = row;
  const std::string source = row.SourceType;
  if (!change.XandorType.empty()) {
    auto it = std::find_if(choice->types.begin(), choice->types.end(),
                           [&](const char* t) { return IEquals(t, change.XandorType); });
    if (it == choice->types.end()) {
      std::string list;
      for (const char* t : choice->types) list += (list.empty() ? "" : ", ") + std::string(t);
      Refuse(location, 828, source + " cannot become " + change.XandorType + "; it converts to one of " + list + ".");
    }
    // The numbers kept from the old type mean nothing for a new one: the precision of a numeric
    // must not survive into a varchar. Naming the current type again, in any letter case, keeps
    // them.
    if (!IEquals(next.XandorType, *it)) next.Length = next.Precision = next.Scale = std::nullopt;
    next.XandorType = *it;
  }
  // Judged by the resulting type, so a change that gives only a number is checked against the type
  // the row already has.
  const bool hasLength = IEquals(next.XandorType, "varchar");
  const bool hasPrecision = IEquals(next.XandorType, "numeric");
  // One number in parentheses is the length of a varchar, the precision of a numeric.
  scanner::DataConversion given = change;
  // A varchar given as precision 50 without a scale becomes length 50. With a scale as well it is
  // left as it is, and the check below refuses it, since two numbers cannot be a length.
  if (hasLength && !given.Length && given.Precision && !given.Scale) std::swap(given.Length, given.Precision);
  // The mirror case: a numeric given as length 12 becomes precision 12, and a scale given with it
  // stays where it is.
  if (hasPrecision && given.Length && !given.Precision) std::swap(given.Length, given.Precision);
  if (given.Length && !hasLength) Refuse(location, 828, next.XandorType + " has no length to set.");
  if ((given.Precision || given.Scale) && !hasPrecision)
    Refuse(location, 828, next.XandorType + " has no precision and scale to set.");
  // Only the values given replace those of the row; the defaults below fill what is still missing
  // after that.
  if (given.Length) next.Length = given.Length;
  if (given.Precision) next.Precision = given.Precision;
  if (given.Scale) next.Scale = given.Scale;
  // A varchar needs its length (Text's longest) and a numeric its precision
  // (the narrowest that holds the Access type), unless given.
  if (hasLength && !next.Length) next.Length = 255;
  // Long turned into numeric without numbers becomes numeric(10,0), and Currency becomes
  // numeric(19,4).
  if (hasPrecision && !next.Precision && choice->precision) next.Precision = choice->precision->low;
  if (hasPrecision && !next.Scale && choice->scale) next.Scale = choice->scale->low;
  // The type limits are left out here because the lookup table describes the other target's types;
  // the ranges of kPgChoices stand alone.
  CheckIn(location, "length", source, next.Length, hasLength ? choice->length : std::nullopt, std::nullopt);
  CheckIn(location, "precision", source, next.Precision, hasPrecision ? choice->precision : std::nullopt,
          std::nullopt);
  // The ranges alone do not ensure that a value fits, hence the test of digits after this.
  // Currency needs 19 - 4 = 15 digits before the point: numeric(19,6) leaves 13 and is refused,
  // while numeric(21,6) leaves 15 and passes.
  CheckIn(location, "scale", source, next.Scale, hasPrecision ? choice->scale : std::nullopt, std::nullopt);
  // The digits before the point must still hold the Access type's.
  if (hasPrecision && next.Precision && next.Scale && choice->precision && choice->scale &&
      *next.Precision - *next.Scale < choice->precision->low - choice->scale->low)
    Refuse(location, 828, "numeric(" + std::to_string(*next.Precision) + "," + std::to_string(*next.Scale) +
                              ") cannot hold every " + source + " value; it needs " +
                              std::to_string(choice->precision->low - choice->scale->low) +
                              " digits before the point.");
  return next;
}

// Turns the internal Range into the pair that the public ConversionChoice uses; nothing stays
// nothing.
std::optional<std::pair<int32_t, int32_t>> Pair(const std::optional<Range>& r) {
  if (!r) return std::nullopt;
  return std::make_pair(r->low, r->high);
}

// The row's ranges within its type's limits, as Apply checks them.
std::optional<Range> Narrowed(const std::optional<Range>& row, const std::optional<Range>& type) {
  // Without a type limit the row's range stands. Without a row range the result is nothing even if
  // the type has a limit, because the row then has no such value to edit.
  if (!row || !type) return row;
  return Range{std::max(row->low, type->low), std::min(row->high, type->high)};
}

// The types offered depend on the Access type, but the ranges on the server type the row has now.
// After a change of type the ranges must be asked for again, since Apply checks against the new
// type's limits.
ConversionChoice ChoiceOf(const scanner::DataConversion& row, const std::vector<TypeLimits>& types) {
  ConversionChoice choice;
  const RowRanges* ranges = RangesOf(row.SourceType);
  // An empty choice, not an error, so that the result keeps one entry per conversion row.
  if (!ranges) return choice;
  const bool wantsLength = ranges->length.has_value(), wantsPrecision = ranges->precision.has_value();
  const TypeLimits* limits = nullptr;
  for (const auto& t : types) {
    // Stays null when the lookup table lacks the row's current type; the ranges are then not
    // narrowed.
    if (IEquals(t.type, row.XandorType)) limits = &t;
    if (t.length.has_value() == wantsLength && t.precision.has_value() == wantsPrecision)
      choice.Types.push_back(t.type);
  }
  choice.Length = Pair(Narrowed(ranges->length, limits ? limits->length : std::nullopt));
  choice.Precision = Pair(Narrowed(ranges->precision, limits ? limits->precision : std::nullopt));
  choice.Scale = Pair(Narrowed(ranges->scale, limits ? limits->scale : std::nullopt));
  return choice;
}

ConversionChoice PostgresChoiceOf(const scanner::DataConversion& row) {
  ConversionChoice choice;
  for (const auto& c : kPgChoices) {
    if (!IEquals(c.source, row.SourceType)) continue;
    for (const char* t : c.types) choice.Types.emplace_back(t);
    // Ranges are given only while the row's current type takes numbers. A Byte row that is now
    // smallint is offered four types and no ranges; once it is numeric it also gets precision 3 to
    // 1000 and scale 0 to 0.
    if (IEquals(row.XandorType, "varchar")) choice.Length = Pair(c.length);
    if (IEquals(row.XandorType, "numeric")) {
      choice.Precision = Pair(c.precision);
      choice.Scale = Pair(c.scale);
    }
  }
  return choice;
}

// SourceType is left out because Apply and ApplyPostgres copy it from the row. The type is
// compared exactly, so a different spelling of the same type counts as a change and is written.
bool Same(const scanner::DataConversion& a, const scanner::DataConversion& b) {
  return a.XandorType == b.XandorType && a.Length == b.Length && a.Precision == b.Precision && a.Scale == b.Scale;
}

// ---- Options -----------------------------------------------------------------

// The options dialog's four first, then the session's other Cnv... flags.
constexpr const char* kOptionFields[] = {"CnvIndex",          "CnvRI",         "CnvDefault",        "CnvValidation",
                                         "CnvTableStruct",    "CnvMoveData",   "CnvAddTimeStamp",   "CnvMakeUpdateable",
                                         "CnvAttachToAccess", "CnvUpdateCascade"};

}  // namespace

// The steps run from finding the object through validating and checking the new name to writing
// it, and each later step relies on the earlier ones: NameTaken needs the id, database and table
// that were found, and WriteName needs the stored old name.
bool Session::RenameXandorObject(XandorObjectKind Kind, const std::string& OldName, const std::string& NewName,
                                 const std::string& DatabaseName) {
  static constexpr const char* kLocation = "Session.RenameXandorObject";
  TraceScope trace(kLocation);
  // This check and RequireOpen stand before the try, so their errors leave directly and do not
  // pass through FailAtBoundary.
  if (OldName.empty()) RaiseAppError(828, kLocation);
  RequireOpen(kLocation);
  try {
    // The lookups are made inside the transaction too, so the name is checked and written as one
    // unit.
    Transaction tx(Repo());
    const int32_t database = DatabaseIdOf(Repo(), id_, DatabaseName, kLocation);
    std::string name = OldName;
    int32_t table = 0;
    if (Kind == XandorObjectKind::Column) {
      // Server names hold no full stop, so the first one parts table and column.
      const size_t dot = OldName.find('.');
      // ORDERS.ID splits into table ORDERS and column ID. A name without a full stop, or with
      // nothing on one side of it, such as ORDERS. or .ID, is refused.
      if (dot == std::string::npos || dot == 0 || dot + 1 == OldName.size())
        Refuse(kLocation, 828, "A column is named as TABLE.COLUMN, not '" + OldName + "'.");
      // The table is resolved first, and this is where the database name counts for a column: a
      // table name found in two databases is refused here unless one was given.
      table = FindOne(Repo(), XandorObjectKind::Table, id_, OldName.substr(0, dot), database, 0, kLocation).id;
      name = OldName.substr(dot + 1);
    }
    const Found self = FindOne(Repo(), Kind, id_, name, database, table, kLocation);
    // Comes before validation and the uniqueness check, so a change of case is no error and leaves
    // the generated statements marked as current.
    if (IEquals(self.name, NewName)) return false;
    // The rules depend on the session's target; the verdict brings its own message number and text
    // for the refusal.
    const NameVerdict verdict = isValidServerName(NewName, target_);
    if (!verdict.valid) Refuse(kLocation, verdict.message, verdict.text);
    if (NameTaken(Repo(), Kind, id_, self, NewName, target_))
      Refuse(kLocation, 604, NlsLoadString(ObjectKindHeading(Kind)) + NlsLoadString(604));
    WriteName(Repo(), Kind, id_, self, NewName);
    // The generated statements no longer match the names.
    record_->Edit();
    // The flag in the session row changes in the same transaction as the name, so the two cannot
    // disagree in the repository.
    record_->SetField("DDLGenned", false);
    record_->Update();
    tx.Commit();
    // The object's copy of the flag follows only after the commit. If it were cleared earlier, a
    // failed commit would leave it different from the session row.
    ddlGenned_ = false;
    return true;
  } catch (...) {
    // The Transaction object is destroyed before this handler runs, so changes that were not
    // committed are already given up when the error is passed on.
    FailAtBoundary(CaptureError(), kLocation);
  }
}

// SetDataTypeConversions and DataTypeChoices start from this list. The order by SourceType is what
// lets a caller match each choice to its row by position.
scanner::DataConversions Session::DataTypeConversions() {
  static constexpr const char* kLocation = "Session.DataTypeConversions";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  try {
    auto q = Repo().CreateQueryDef(
        "", "PARAMETERS pSessionID LONG; SELECT * From tblConvert Where ((idSession = [pSessionID])) ORDER BY SourceType; ");
    q->SetParameter("pSessionID", id_);
    scanner::DataConversions rows;
    for (auto rs = q->OpenRecordset(dao::RecordsetType::Snapshot); !rs->EOF_(); rs->MoveNext())
      rows.push_back({Text(rs->Field("SourceType")), Text(rs->Field("XandorType")), Number(rs->Field("Length")),
                      Number(rs->Field("Precision")), Number(rs->Field("Scale"))});
    return rows;
  } catch (...) {
    FailAtBoundary(CaptureError(), kLocation);
  }
}

// All changes go through or none does: a refusal at the third change also undoes the updates of
// the first two.
bool Session::SetDataTypeConversions(const scanner::DataConversions& Changes) {
  static constexpr const char* kLocation = "Session.SetDataTypeConversions";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  try {
    scanner::DataConversions rows = DataTypeConversions();
    // Only Apply uses these limits; for a PostgreSQL session the changes are checked against
    // kPgChoices.
    const std::vector<TypeLimits> types = LoadTypeLimits(Repo());
    Transaction tx(Repo());
    bool changed = false;
    for (const auto& change : Changes) {
      // Searches the list in memory, which is brought up to date after each update. Two changes to
      // the same Access type therefore build on each other, the second starting from the result of
      // the first.
      auto row = std::find_if(rows.begin(), rows.end(),
                              [&](const scanner::DataConversion& r) { return IEquals(r.SourceType, change.SourceType); });
      if (row == rows.end())
        Refuse(kLocation, 828, "There is no conversion for the Access type '" + change.SourceType + "'.");
      scanner::DataConversion next = Target() == ServerTarget::PostgreSQL ? ApplyPostgres(kLocation, *row, change)
                                                                           : Apply(kLocation, *row, change, types);
      // A change that ends where the row already stands writes nothing and does not count towards
      // the result.
      if (Same(next, *row)) continue;
      Run(Repo(),
          "PARAMETERS pSessionID LONG, pSource TEXT, pType TEXT, pLength SHORT, pPrecision SHORT, pScale SHORT; "
          "UPDATE tblConvert SET XandorType = [pType], [Length] = [pLength], [Precision] = [pPrecision], "
          "[Scale] = [pScale] WHERE idSession = [pSessionID] AND SourceType = [pSource]",
          {{"pSessionID", id_},
           {"pSource", row->SourceType},
           {"pType", next.XandorType},
           {"pLength", Opt(next.Length)},
           {"pPrecision", Opt(next.Precision)},
           {"pScale", Opt(next.Scale)}});
      *row = next;
      changed = true;
    }
    tx.Commit();
    return changed;
  } catch (...) {
    FailAtBoundary(CaptureError(), kLocation);
  }
}

std::vector<ConversionChoice> Session::DataTypeChoices() {
  static constexpr const char* kLocation = "Session.DataTypeChoices";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  try {
    const scanner::DataConversions rows = DataTypeConversions();
    const bool postgres = Target() == ServerTarget::PostgreSQL;
    // The lookup table is not read for PostgreSQL, whose choices come from kPgChoices.
    const std::vector<TypeLimits> types = postgres ? std::vector<TypeLimits>{} : LoadTypeLimits(Repo());
    std::vector<ConversionChoice> choices;
    // Adds exactly one entry per row, an empty one for a row that cannot be edited, so positions
    // match those of DataTypeConversions.
    for (const auto& row : rows) choices.push_back(postgres ? PostgresChoiceOf(row) : ChoiceOf(row, types));
    return choices;
  } catch (...) {
    FailAtBoundary(CaptureError(), kLocation);
  }
}

// File and size are handled as one edit: both are checked against the stored row, then written by
// a single update, and an absent argument means "as stored".
bool Session::SetTablespaceStorage(const std::string& Name, const std::optional<std::string>& DiskFile,
                                   const std::optional<int32_t>& Size, const std::string& DatabaseName) {
  static constexpr const char* kLocation = "Session.SetTablespaceStorage";
  TraceScope trace(kLocation);
  if (Name.empty()) RaiseAppError(828, kLocation);
  RequireOpen(kLocation);
  try {
    Transaction tx(Repo());
    const int32_t database = DatabaseIdOf(Repo(), id_, DatabaseName, kLocation);
    const Found self = FindOne(Repo(), XandorObjectKind::Tablespace, id_, Name, database, 0, kLocation);
    // FindOne has just found this row in the same transaction, so the fields are read without a
    // test for an empty result.
    auto q = Repo().CreateQueryDef("",
                                   "PARAMETERS pSessionID LONG, pID LONG; SELECT DiskFile, [Size] FROM tblTableSpace "
                                   "WHERE idSession = [pSessionID] AND idTableSpace = [pID]");
    q->SetParameter("pSessionID", id_);
    q->SetParameter("pID", self.id);
    auto rs = q->OpenRecordset(dao::RecordsetType::Snapshot);
    // A Null file reads as empty text, so giving an empty file name where none is stored is no
    // change.
    const std::string file = Text(rs->Field("DiskFile"));
    const std::optional<int32_t> size = Number(rs->Field("Size"));
    rs->Close();
    // The generator sized the tablespace for the data it will hold.
    constexpr int32_t kLargest = 32767;  // the field is a SHORT
    // With a stored size of 100 the accepted values are 100 to 32767, and 99 is refused. Without a
    // stored size they start at 1, and the message shows 1 as well when the stored size is 0.
    if (Size && (*Size < 1 || *Size > kLargest || (size && *Size < *size)))
      Refuse(kLocation, 828, "The size of tablespace '" + self.name + "' can be " +
                                 std::to_string(size ? std::max(*size, 1) : 1) + " to " + std::to_string(kLargest) +
                                 ", not " + std::to_string(*Size) + ".");
    const bool newFile = DiskFile && *DiskFile != file, newSize = Size && Size != size;
    // Leaving here keeps the generated statements valid, because nothing they contain has changed.
    if (!newFile && !newSize) return false;
    // The statement sets both fields, so the one that does not change is passed back as it was
    // read. A stored file that read as empty goes back as an empty Value.
    Run(Repo(),
        "PARAMETERS pSessionID LONG, pID LONG, pFile TEXT, pSize SHORT; UPDATE tblTableSpace "
        "SET DiskFile = [pFile], [Size] = [pSize] WHERE idSession = [pSessionID] AND idTableSpace = [pID]",
        {{"pSessionID", id_},
         {"pID", self.id},
         {"pFile", newFile ? Value(*DiskFile) : (file.empty() ? Value() : Value(file))},
         {"pSize", Opt(newSize ? Size : size)}});
    // The file and size are part of what is generated, so the statements have to be made again;
    // the member flag follows after the commit.
    record_->Edit();
    record_->SetField("DDLGenned", false);
    record_->Update();
    tx.Commit();
    ddlGenned_ = false;
    return true;
  } catch (...) {
    FailAtBoundary(CaptureError(), kLocation);
  }
}

std::vector<MigrationOption> Session::MigrationOptions() {
  static constexpr const char* kLocation = "Session.MigrationOptions";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  try {
    std::vector<MigrationOption> options;
    for (const char* field : kOptionFields) {
      // Read from the session row held open in record_, without a query of its own.
      const Value v = record_->Field(field);
      // Null is reported as nothing and not as false, so a caller can tell an option never set
      // from one switched off.
      options.push_back({field, v.IsNull() ? std::nullopt : std::optional<bool>(v.AsBool())});
    }
    return options;
  } catch (...) {
    FailAtBoundary(CaptureError(), kLocation);
  }
}

// Works in two passes: first all names are resolved and compared, then the differences are written
// together. An unknown name is thus refused before the row is touched, even when it comes last.
bool Session::SetMigrationOptions(const std::vector<std::pair<std::string, bool>>& Changes) {
  static constexpr const char* kLocation = "Session.SetMigrationOptions";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  try {
    // Holds pointers into kOptionFields, which lives as long as the program, and so carries the
    // table's spelling of the field and not the caller's.
    std::vector<std::pair<const char*, bool>> writes;
    for (const auto& [name, value] : Changes) {
      const char* field = nullptr;
      for (const char* f : kOptionFields)
        if (IEquals(f, name)) field = f;
      if (!field) Refuse(kLocation, 828, "'" + name + "' is not a migration option.");
      const Value current = record_->Field(field);
      // A Null option differs from both values, so setting it to false is a write and replaces the
      // Null.
      if (!current.IsNull() && current.AsBool() == value) continue;
      writes.emplace_back(field, value);
    }
    // Nothing to change means no transaction and no edit of the session row.
    if (writes.empty()) return false;
    Transaction tx(Repo());
    record_->Edit();
    for (const auto& [field, value] : writes) record_->SetField(field, value);
    record_->Update();
    tx.Commit();
    return true;
  } catch (...) {
    FailAtBoundary(CaptureError(), kLocation);
  }
}

bool Session::TextCaseInsensitive() {
  static constexpr const char* kLocation = "Session.TextCaseInsensitive";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  try {
    // This method makes no check of the target; only the setter is limited to PostgreSQL sessions.
    return repository::ReadTextCaseInsensitive(Repo(), id_);
  } catch (...) {
    FailAtBoundary(CaptureError(), kLocation);
  }
}

bool Session::SetTextCaseInsensitive(bool On) {
  static constexpr const char* kLocation = "Session.SetTextCaseInsensitive";
  TraceScope trace(kLocation);
  RequireOpen(kLocation);
  try {
    // Refused whichever value is asked for, so switching it off on another target is an error too.
    if (target_ != ServerTarget::PostgreSQL)
      Refuse(kLocation, 828, "Text compared without regard to case is a choice of PostgreSQL sessions only.");
    // Setting the value it already has returns before the transaction and leaves DDLGenned alone,
    // so statements are not marked outdated without need.
    if (repository::ReadTextCaseInsensitive(Repo(), id_) == On) return false;
    Transaction tx(Repo());
    repository::WriteTextCaseInsensitive(Repo(), id_, On);
    // The column types in the generated statements change.
    record_->Edit();
    // Cleared together with the new setting in one transaction; otherwise the session could keep
    // statements marked as current that were generated for the old comparison.
    record_->SetField("DDLGenned", false);
    record_->Update();
    tx.Commit();
    ddlGenned_ = false;
    return true;
  } catch (...) {
    FailAtBoundary(CaptureError(), kLocation);
  }
}

}  // namespace dbshift
