#include "platform/dao/access/SavedQueries.h"

#include <algorithm>
#include <map>

#include "platform/dao/access/Internal.h"

namespace dbshift::dao::access {

namespace {

// MSysQueries.Attribute: what a row holds.
enum Attribute : int64_t {
  kStart = 0,
  kType = 1,
  kParameter = 2,
  kOptions = 3,
  kTable = 5,
  kColumn = 6,
  kJoin = 7,
  kWhere = 8,
  kGroupBy = 9,
  kHaving = 10,
  kOrderBy = 11,
  kEnd = 255,
};

// Bits of the options row.
constexpr int32_t kOptDistinct = 0x02;
constexpr int32_t kOptDistinctRow = 0x08;
constexpr int32_t kOptTop = 0x10;
constexpr int32_t kOptPercent = 0x20;

constexpr int64_t kObjectTypeQuery = 5;  // MSysObjects.Type

// The query type as MSysObjects.Flags gives it, for files (Access 2007 and
// later) that write no type row for select queries.
int32_t TypeFromFlags(int64_t flags) {
  switch ((flags >> 4) & 0xf) {
    case 1: return static_cast<int32_t>(QueryType::Crosstab);
    case 2: return static_cast<int32_t>(QueryType::Delete);
    case 3: return static_cast<int32_t>(QueryType::Update);
    case 4: return static_cast<int32_t>(QueryType::Append);
    case 5: return static_cast<int32_t>(QueryType::MakeTable);
    case 6: return static_cast<int32_t>(QueryType::DataDefinition);
    case 7: return static_cast<int32_t>(QueryType::PassThrough);
    case 8: return static_cast<int32_t>(QueryType::Union);
    default: return static_cast<int32_t>(QueryType::Select);
  }
}

bool HasTable(const AccessDatabase& db, const std::string& name) {
  for (const auto& t : db.TableDefs()) {
    if (detail::SameName(t.Name, name) && !(t.Attributes & (dbAttachedTable | dbAttachedODBC))) return true;
  }
  return false;
}

// Access ends some stored SQL texts with a NUL of its own.
std::string Text(RowCursor& rows, int i) {
  if (rows.IsNull(i)) return {};
  std::string s = rows.Get(i).AsText();
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}
int64_t Int(RowCursor& rows, int i) { return rows.IsNull(i) ? 0 : rows.Get(i).AsInt(); }

}  // namespace

const char* QueryTypeName(int32_t type) {
  switch (static_cast<QueryType>(type)) {
    case QueryType::Select: return "select";
    case QueryType::MakeTable: return "make-table";
    case QueryType::Append: return "append";
    case QueryType::Update: return "update";
    case QueryType::Delete: return "delete";
    case QueryType::Crosstab: return "crosstab";
    case QueryType::DataDefinition: return "data-definition";
    case QueryType::PassThrough: return "pass-through";
    case QueryType::Union: return "union";
  }
  return "unknown";
}

bool HasQueryCatalogue(const AccessDatabase& db) {
  return HasTable(db, "MSysQueries") && HasTable(db, "MSysObjects");
}

std::vector<SavedQuery> ReadSavedQueries(AccessDatabase& db, bool withHidden) {
  if (!HasQueryCatalogue(db)) return {};

  std::map<int64_t, SavedQuery> byId;
  {
    auto rows = db.OpenRows("MSysObjects");
    const int cId = rows->FieldIndex("Id"), cName = rows->FieldIndex("Name"), cType = rows->FieldIndex("Type"),
              cFlags = rows->FieldIndex("Flags");
    while (rows->Next()) {
      if (Int(*rows, cType) != kObjectTypeQuery) continue;
      std::string name = Text(*rows, cName);
      if (name.empty() || (name.starts_with('~') && !(withHidden && name.starts_with("~sq_")))) continue;
      SavedQuery q;
      q.Name = std::move(name);
      q.Type = TypeFromFlags(Int(*rows, cFlags));
      byId.emplace(Int(*rows, cId), std::move(q));
    }
  }
  // Files without queries pay for no more than this.
  if (byId.empty()) return {};

  // The flag of each GROUP BY row, by query: a crosstab groups by its PIVOT
  // too, in a row without the row-heading bit.
  std::map<int64_t, std::vector<int32_t>> groupFlags;
  // The names of the rows that hold a SELECT, by query.
  std::map<int64_t, std::vector<std::string>> selectNames;
  auto rows = db.OpenRows("MSysQueries");
  const int cId = rows->FieldIndex("ObjectId"), cAttr = rows->FieldIndex("Attribute"),
            cName1 = rows->FieldIndex("Name1"), cName2 = rows->FieldIndex("Name2"),
            cExpr = rows->FieldIndex("Expression"), cFlag = rows->FieldIndex("Flag");
  while (rows->Next()) {
    auto it = byId.find(Int(*rows, cId));
    if (it == byId.end()) continue;
    SavedQuery& q = it->second;
    const auto flag = static_cast<int32_t>(Int(*rows, cFlag));
    switch (Int(*rows, cAttr)) {
      case kType:
        q.Type = flag;
        if (flag == static_cast<int32_t>(QueryType::PassThrough)) {
          q.Connect = Text(*rows, cName1);
        } else {
          q.Target = Text(*rows, cName1);
        }
        q.SqlText = Text(*rows, cExpr);
        break;
      case kParameter:
        q.Parameters.push_back({Text(*rows, cName1), flag});
        break;
      case kOptions:
        q.Options = flag;
        q.Distinct = (flag & kOptDistinct) != 0;
        q.DistinctRow = (flag & kOptDistinctRow) != 0;
        if (flag & kOptTop) {
          q.Top = Text(*rows, cName1);
          q.TopPercent = (flag & kOptPercent) != 0;
        }
        break;
      case kTable: {
        // A union query keeps each of its SELECTs in a row of this kind,
        // under a made-up alias, with no table.
        std::string sql = Text(*rows, cExpr);
        if (!sql.empty()) {
          q.UnionParts.push_back(std::move(sql));
          selectNames[it->first].push_back(Text(*rows, cName2));
        } else {
          q.Tables.push_back({Text(*rows, cName1), Text(*rows, cName2)});
        }
        break;
      }
      case kColumn:
        q.Columns.push_back({Text(*rows, cExpr), Text(*rows, cName1), Text(*rows, cName2), flag});
        break;
      case kJoin:
        q.Joins.push_back({Text(*rows, cName1), Text(*rows, cName2), flag, Text(*rows, cExpr)});
        break;
      case kWhere:
        q.Where = Text(*rows, cExpr);
        break;
      case kGroupBy:
        q.GroupBy.push_back(Text(*rows, cExpr));
        groupFlags[it->first].push_back(flag);
        break;
      case kHaving:
        q.Having = Text(*rows, cExpr);
        break;
      case kOrderBy:
        q.OrderBy.push_back({Text(*rows, cExpr), detail::SameName(Text(*rows, cName1), "D")});
        break;
      case kStart:
      case kEnd:
      default:
        break;
    }
  }

  std::vector<SavedQuery> out;
  out.reserve(byId.size());
  for (auto& [id, q] : byId) {
    if (q.Type != static_cast<int32_t>(QueryType::Union) && !q.UnionParts.empty()) {
      // Outside a union query such a row is a subquery in FROM, named by its alias.
      const auto& names = selectNames[id];
      for (size_t i = 0; i < q.UnionParts.size(); ++i) q.Tables.push_back({q.UnionParts[i], names.at(i)});
      q.UnionParts.clear();
    }
    if (q.Type == static_cast<int32_t>(QueryType::Crosstab)) {
      const auto& flags = groupFlags[id];
      std::vector<std::string> rowHeadings;
      for (size_t i = 0; i < q.GroupBy.size(); ++i) {
        if (flags[i] & kCrosstabRow) rowHeadings.push_back(std::move(q.GroupBy[i]));
      }
      q.GroupBy = std::move(rowHeadings);
    }
    out.push_back(std::move(q));
  }
  std::stable_sort(out.begin(), out.end(), [](const SavedQuery& a, const SavedQuery& b) {
    const std::string fa = detail::Fold(a.Name), fb = detail::Fold(b.Name);
    return fa != fb ? fa < fb : a.Name < b.Name;
  });
  return out;
}

}  // namespace dbshift::dao::access
