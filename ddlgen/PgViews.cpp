#include "ddlgen/PgViews.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>

#include "scanner/PgNames.h"

namespace dbshift::ddlgen {

namespace {

using dao::access::JoinKind;
using dao::access::QueryType;
using dao::access::SavedQuery;

// Separates qualifier and column inside the one bracketed name a qualified
// reference is rewritten to; Access names cannot hold it.
constexpr char kQualify = kAccessQualify;

// Carries the reason a query cannot become a view. The texts speak of the query as "it" or of one
// of its parts, so they read as the rest of a sentence about that query. TranslateToPgView catches
// it.
struct Refused {
  std::string why;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// One table or query of the FROM list. The qualifier is what stands before a column in the
// generated SQL: the alias as a PostgreSQL identifier, or the server name when there is no alias.
// From() compares it with the server name to decide whether an AS is needed.
struct Source {
  std::string refName;  // how expressions name it: the alias, else the Access name
  std::string qualifier;
  PgViewSource server;
};

SavedQuery ReadSelect(const std::string& text, const std::string& what, bool noFrom = false);
std::string Trimmed(std::string s);

// Separates the mark of a subquery's name from its number.
constexpr char kSubquery = '\x1E';
// Marks the name a parameter reference is rewritten to.
constexpr char kParameter = '\x1D';

// The server type of a parameter of Access (DAO) type `type`; empty when
// none is exact.
std::string ParameterType(int32_t type) {
  switch (type) {
    case 1: return "boolean";
    case 2: case 3: return "smallint";
    case 4: return "integer";
    case 16: return "bigint";
    case 5: return "numeric(19,4)";
    case 6: return "real";
    case 7: return "double precision";
    case 8: return "timestamp(0)";
    case 10: case 12: return "text";
    default: return "";
  }
}

// Whether a saved table name is a subquery's SQL (a table in FROM that is a
// SELECT of its own), as Access keeps one.
bool IsDerived(const std::string& name) {
  size_t i = 0;
  while (i < name.size() && (name[i] == '(' || std::isspace(static_cast<unsigned char>(name[i])))) ++i;
  return Lower(name.substr(i, 6)) == "select" && i + 6 < name.size() &&
         std::isspace(static_cast<unsigned char>(name[i + 6]));
}

// One part of a name at `p` of `e`: a [bracketed] one or a bare word; `p`
// moves past it. False where none starts there.
bool NamePart(const std::string& e, size_t& p, std::string& n) {
  if (p < e.size() && e[p] == '[') {
    const size_t close = e.find(']', p);
    if (close == std::string::npos) return false;
    n = e.substr(p + 1, close - p - 1);
    p = close + 1;
    return true;
  }
  if (p < e.size() && IsWordStart(e[p])) {
    const size_t b = p;
    while (p < e.size() && IsWordChar(e[p])) ++p;
    n = e.substr(b, p - b);
    return true;
  }
  return false;
}

// A text ordered as a saved query orders it: without regard to case, in
// character order (Access's own order for letters, digits and spaces).
std::string OrderKey(const std::string& sql, int16_t type) {
  if (type == 10 || type == 12) return "lower(" + sql + ") COLLATE \"C\"";
  return sql;
}

class Translator {
 public:
  // `outer`: the query a subquery stands in, whose columns it may name.
  // `free`: a SELECT without FROM, whose names Access asks for as parameters.
  Translator(const SavedQuery& q, const PgViewSourceLookup& lookup, const Translator* outer = nullptr,
             bool free = false, bool nondeterministic = false)
      : q_(q), lookup_(lookup), outer_(outer), params_(q.Parameters), free_(free), nondet_(outer ? outer->nondet_ : nondeterministic) {
    for (const auto& t : q.Tables) {
      auto s = lookup ? lookup(t.Name) : std::nullopt;
      if (!s && IsDerived(t.Name)) s = Derived(t);
      if (!s) throw Refused{"it uses \"" + t.Name + "\", which has no table or view on the server"};
      Source src;
      src.refName = t.Alias.empty() ? t.Name : t.Alias;
      src.qualifier = t.Alias.empty() ? s->sql : scanner::sPgIdentifier(t.Alias);
      src.server = std::move(*s);
      for (const auto& o : sources_) {
        if (Lower(o.refName) == Lower(src.refName)) throw Refused{"it names \"" + src.refName + "\" twice"};
      }
      sources_.push_back(std::move(src));
    }
    if (sources_.empty() && !free_) throw Refused{"it reads no table"};
  }

  std::string Run() {
    // Access groups text without regard to case: such a group is keyed by
    // its lower case and shows one of its own values.
    std::vector<std::string> groups;
    {
      const std::set<size_t> used = used_;
      for (const auto& g : q_.GroupBy) {
        std::string sql = Expr(g, true, "GROUP BY", false);
        if (lastType_ == 10 || lastType_ == 12) {
          textGroups_.insert(Lower(Trim(g)));
          // Access groups a Memo by its first 255 characters and shows those.
          if (lastType_ == 12) memoGroups_.insert(Lower(Trim(g)));
          sql = lastType_ == 12 ? "lower(left(" + sql + ", 255))" : "lower(" + sql + ")";
        }
        groups.push_back(sql);
      }
      used_ = used;
    }
    std::string sel = "SELECT ";
    const std::string columns = Columns();
    bool keysDistinct = false;  // DISTINCT over output columns that hold each record's key
    // Access's DISTINCT compares text without regard to case and shows one
    // of the row's own values: DISTINCT ON the lower-cased text.
    std::string distinctOn;
    bool memo = false;
    if (q_.Distinct) {
      bool text = false;
      for (size_t i = 0; i < outColumns_.size(); ++i) {
        const PgColumn& c = outColumns_[i].second;
        text = text || c.type == 10 || c.type == 12 || c.type == 0;
        std::string key = "d." + c.sql;
        if (c.type == 10) key = "lower(" + key + ")";
        // Access compares a Memo by its first 255 characters and shows those.
        if (c.type == 12) key = "lower(left(" + key + ", 255))", memo = true;
        if (c.type == 0) {
          // Of a type the converter does not know: the server's type decides.
          const std::string t = "pg_typeof(d." + c.sql + ") IN ('text'::regtype, 'character varying'::regtype)";
          key = "CASE WHEN " + t + " THEN lower(d." + c.sql + "::text) END, CASE WHEN " + t + " THEN NULL ELSE d." +
                c.sql + " END";
        }
        distinctOn += (i ? ", " : "") + key;
      }
      if (!text) distinctOn.clear();
      if (distinctOn.empty()) sel += "DISTINCT ";
    }
    sel += columns;
    if (q_.DistinctRow && !q_.Distinct) {
      // Access ignores DISTINCTROW over one table or when every table gives
      // an output column; elsewhere it keeps one row per distinct record of
      // the tables that give output columns.
      if (sources_.size() > 1 && used_.size() < sources_.size() && !OthersMatchOnce()) {
        if (!OutputHoldsKeys()) {
          throw Refused{"DISTINCTROW over tables that give no output column has no exact PostgreSQL form"};
        }
        // Each output row stands for one record: DISTINCT keeps the same rows.
        sel.insert(7, "DISTINCT ");
        keysDistinct = true;
      }
    }
    const std::string from = From();
    std::string body = sel + (from.empty() ? "" : " FROM " + from);
    if (!q_.Where.empty()) body += " WHERE " + Expr(q_.Where, false, "WHERE", false);
    if (!groups.empty()) {
      body += " GROUP BY ";
      for (size_t i = 0; i < groups.size(); ++i) body += (i ? ", " : "") + groups[i];
    }
    if (!q_.Having.empty()) body += " HAVING " + Expr(q_.Having, false, "HAVING", true);
    // A DISTINCT query is ordered by its output columns; a text's lower case
    // is no output column, so such an order goes over the rows as a table.
    bool outer = !distinctOn.empty();
    if (keysDistinct) {
      for (const auto& o : q_.OrderBy) {
        Grouped(o.Expression, Expr(o.Expression, true, "ORDER BY", true));
        outer = outer || lastType_ == 10 || lastType_ == 12;
      }
    }
    std::string order;
    for (size_t i = 0; i < q_.OrderBy.size(); ++i) {
      const std::string& e = q_.OrderBy[i].Expression;
      std::string key;
      if (outer) {
        const PgColumn& c = OutputNamed(e);
        key = OrderKey("d." + c.sql, c.type);
      } else {
        const std::string sql = Grouped(e, Expr(e, true, "ORDER BY", true));
        key = OrderKey(sql, lastType_);
      }
      // Access sorts Nulls first going up and last going down.
      order += (i ? ", " : "") + key + (q_.OrderBy[i].Descending ? " DESC NULLS LAST" : " NULLS FIRST");
    }
    if (!distinctOn.empty()) {
      std::string shown = "*";
      if (memo) {
        shown.clear();
        for (const auto& [access, c] : outColumns_) {
          shown += (shown.empty() ? "" : ", ") +
                   (c.type == 12 ? "left(d." + c.sql + ", 255) AS " + c.sql : "d." + c.sql);
        }
      }
      body = "SELECT " + shown + " FROM (SELECT DISTINCT ON (" + distinctOn + ") * FROM (" + body + ") AS d) AS d";
    } else if (outer) {
      body = "SELECT * FROM (" + body + ") AS d";
    }
    std::string out = body;
    if (!order.empty()) out += " ORDER BY " + order;
    if (!q_.Top.empty()) {
      const std::string& n = q_.Top;
      for (char c : n) {
        if (!std::isdigit(static_cast<unsigned char>(c))) throw Refused{"its TOP value \"" + n + "\" is not a whole number"};
      }
      // Access's TOP keeps every row that ties with the last one.
      if (q_.TopPercent) {
        if (order.empty()) throw Refused{"TOP PERCENT without ORDER BY picks rows Access does not define"};
        out += " FETCH FIRST (SELECT ceil(count(*) * " + n + " / 100.0)::bigint FROM (" + body +
               ") AS top_rows) ROWS WITH TIES";
      } else if (order.empty()) {
        out += " LIMIT " + n;
      } else {
        out += " FETCH FIRST " + n + " ROWS WITH TIES";
      }
    }
    return out;
  }

 private:
  // A subquery in FROM as a source of its own: its rows, named by its alias.
  std::optional<PgViewSource> Derived(const dao::access::QueryTable& t) const {
    if (t.Alias.empty()) throw Refused{"a subquery in FROM has no name (AS ...)"};
    std::string sql = Trimmed(t.Name);
    // Access may keep it in the parentheses it was written in.
    while (sql.size() > 2 && sql.front() == '(' && sql.back() == ')') {
      const std::string inner = sql.substr(1, sql.size() - 2);
      if (!IsDerived(inner)) break;
      sql = Trimmed(inner);
    }
    SavedQuery member = ReadSelect(sql, "a subquery in FROM");
    Translator sub(member, lookup_, nullptr, false, nondet_);
    PgViewSource s;
    s.sql = "(" + sub.Run() + ")";
    // What is noted of it is noted of the query.
    Root().orderedText_ = Root().orderedText_ || sub.orderedText_;
    Root().nested_ = Root().nested_ || sub.nested_;
    if (!sub.params_.empty()) {
      throw Refused{"a subquery in FROM reads " + sub.params_.front().Name + ", which is no column: Access asks for it "
                    "as a parameter"};
    }
    s.columns = std::move(sub.outColumns_);
    return s;
  }

  std::string Columns() {
    if (q_.Columns.empty()) throw Refused{"it has no output column"};
    std::string out;
    int expr = 1000;
    // Output names as the server reads them: a view takes each once.
    std::set<std::string> names;
    auto name = [&](const std::string& sqlName) {
      std::string key = sqlName;
      if (key.size() >= 2 && key.front() == '"') {
        key = key.substr(1, key.size() - 2);
      } else {
        key = Lower(key);
      }
      if (!names.insert(key).second) {
        throw Refused{"two of its output columns are named " + sqlName + ", which a view does not allow"};
      }
    };
    // Access names two output columns that would share a column's name by
    // their tables: "Customers.CompanyName", "Shippers.CompanyName".
    std::map<std::string, int> uses, aliases;
    for (const auto& c : q_.Columns) {
      const std::string& e = c.Expression;
      if (!c.Alias.empty()) {
        ++uses[Lower(c.Alias)];
        ++aliases[Lower(c.Alias)];
      } else if (e == "*") {
        for (const auto& src : sources_)
          for (const auto& col : src.server.columns) ++uses[Lower(col.first)];
      } else if (e.size() > 2 && e.compare(e.size() - 2, 2, ".*") == 0) {
        std::string source = e.substr(0, e.size() - 2);
        if (source.size() > 2 && source.front() == '[' && source.back() == ']') source = source.substr(1, source.size() - 2);
        for (const auto& col : sources_[SourceNamed(source)].server.columns) ++uses[Lower(col.first)];
      } else if (auto r = Resolve(e)) {
        ++uses[Lower(r->second)];
      }
    }
    // A name an alias takes is not Access's to give (the view refuses two).
    auto clashes = [&](const std::string& access) { return uses[Lower(access)] > 1 && !aliases[Lower(access)]; };
    auto qualified = [&](size_t k, const std::string& access) { return sources_[k].refName + "." + access; };
    auto allOf = [&](size_t k, std::string& sql) {
      bool plain = true;
      for (const auto& col : sources_[k].server.columns) plain = plain && !clashes(col.first);
      if (plain) sql += (sql.empty() ? "" : ", ") + sources_[k].qualifier + ".*";
      for (const auto& col : sources_[k].server.columns) {
        outRefs_.insert({k, Lower(col.first)});
        outKeys_.push_back(RefKey(k, col.first));
        if (plain) {
          name(col.second.sql);
          outColumns_.push_back(col);
          continue;
        }
        std::string n = col.second.sql, access = col.first;
        if (clashes(col.first)) access = qualified(k, col.first), n = scanner::sPgIdentifier(access);
        sql += (sql.empty() ? "" : ", ") + sources_[k].qualifier + "." + col.second.sql +
               (n == col.second.sql ? "" : " AS " + n);
        name(n);
        outColumns_.emplace_back(access, PgColumn{n, col.second.type});
      }
    };
    for (size_t i = 0; i < q_.Columns.size(); ++i) {
      const auto& c = q_.Columns[i];
      if (i) out += ", ";
      const std::string e = c.Expression;
      if (e == "*") {
        if (!c.Alias.empty()) throw Refused{"\"*\" cannot take an alias"};
        std::string sql;
        for (size_t k = 0; k < sources_.size(); ++k) used_.insert(k), allOf(k, sql);
        bool plain = true;
        for (const auto& src : sources_)
          for (const auto& col : src.server.columns) plain = plain && !clashes(col.first);
        out += plain ? "*" : sql;
        continue;
      }
      if (e.size() > 2 && e.compare(e.size() - 2, 2, ".*") == 0) {
        std::string source = e.substr(0, e.size() - 2);
        if (source.size() > 2 && source.front() == '[' && source.back() == ']') source = source.substr(1, source.size() - 2);
        const size_t k = SourceNamed(source);
        used_.insert(k);
        std::string sql;
        allOf(k, sql);
        out += sql;
        continue;
      }
      if (auto r = Resolve(e); r && IsPicture(r->first, r->second)) {
        // A picture or binary value is carried as it is; nothing compares it.
        const auto& col = Column(r->first, r->second);
        used_.insert(r->first);
        lastSource_ = r->first;
        lastColumn_ = col.second.sql;
        lastAccessColumn_ = col.first;
        lastType_ = col.second.type;
        out += sources_[r->first].qualifier + "." + col.second.sql;
      } else {
        out += Grouped(e, Expr(e, true, "the output column " + (c.Alias.empty() ? e : c.Alias), true));
      }
      if (IsReference(e)) outRefs_.insert({lastSource_, Lower(lastAccessColumn_)});
      outKeys_.push_back(IsReference(e) ? RefKey(lastSource_, lastAccessColumn_) : "=" + Lower(Trim(e)));
      if (!c.Alias.empty()) {
        out += " AS " + scanner::sPgIdentifier(c.Alias);
        name(scanner::sPgIdentifier(c.Alias));
        outColumns_.emplace_back(c.Alias, PgColumn{scanner::sPgIdentifier(c.Alias), lastType_});
      } else if (IsReference(e) && textGroups_.count(Lower(Trim(e))) && !clashes(lastAccessColumn_)) {
        // min() of a text group keeps the column's name.
        out += " AS " + lastColumn_;
        name(lastColumn_);
        outColumns_.emplace_back(lastAccessColumn_, PgColumn{lastColumn_, lastType_});
      } else if (IsReference(e) && clashes(lastAccessColumn_)) {
        const std::string access = qualified(lastSource_, lastAccessColumn_);
        const std::string n = scanner::sPgIdentifier(access);
        out += " AS " + n;
        name(n);
        outColumns_.emplace_back(access, PgColumn{n, lastType_});
      } else if (IsReference(e)) {
        name(lastColumn_);
        outColumns_.emplace_back(lastAccessColumn_, PgColumn{lastColumn_, lastType_});
      } else {
        // Access names an unnamed calculated column Expr1000, Expr1001, ...
        const std::string access = "Expr" + std::to_string(expr++);
        const std::string n = scanner::sPgIdentifier(access);
        out += " AS " + n;
        name(n);
        outColumns_.emplace_back(access, PgColumn{n, lastType_});
      }
    }
    return out;
  }

  static std::string RefKey(size_t k, const std::string& column) { return std::to_string(k) + ":" + Lower(column); }

  // The output column an ORDER BY term of a DISTINCT query names: Access
  // orders such a query by its output columns only.
  const PgColumn& OutputNamed(const std::string& e) {
    std::string key = "=" + Lower(Trim(e));
    if (IsReference(e)) {
      if (auto r = Resolve(e)) key = RefKey(r->first, r->second);
    }
    for (size_t i = 0; i < outKeys_.size() && i < outColumns_.size(); ++i) {
      if (outKeys_[i] == key) return outColumns_[i].second;
    }
    throw Refused{"its ORDER BY (" + e + ") is no output column, which Access does not allow with DISTINCT"};
  }

  // `sql`, the translation of `access`, as a group's value where `access`
  // is a text the query groups by.
  std::string Grouped(const std::string& access, const std::string& sql) const {
    if (memoGroups_.count(Lower(Trim(access)))) return "left(min(" + sql + "), 255)";
    return textGroups_.count(Lower(Trim(access))) ? "min(" + sql + ")" : sql;
  }

  // The source's column of that Access name.
  const std::pair<std::string, PgColumn>& Column(size_t k, const std::string& access) const {
    for (const auto& col : sources_[k].server.columns) {
      if (Lower(col.first) == Lower(access)) return col;
    }
    throw Refused{"it names \"" + access + "\", which \"" + sources_[k].refName + "\" does not hold"};
  }

  // OLE objects and binary columns: Access types 11 and 9.
  bool IsPicture(size_t k, const std::string& access) const {
    const int16_t t = Column(k, access).second.type;
    return t == 11 || t == 9;
  }

  // Whether each table giving no output column matches every row of the
  // others at most once: joined (inner, or on its outer join's nullable
  // side) on equalities that name each column of its primary key.
  bool OthersMatchOnce() const {
    for (size_t k = 0; k < sources_.size(); ++k) {
      if (!used_.count(k) && !MatchesOnce(k)) return false;
    }
    return true;
  }

 public:
  // Whether source `k` matches every row of the others (of source `to`
  // alone, when given) at most once.
  bool MatchesOnce(size_t k, std::optional<size_t> to = std::nullopt) const {
    {
      const auto& key = sources_[k].server.key;
      if (key.empty()) return false;
      std::set<std::string> pinned;
      for (const auto& jn : q_.Joins) {
        const bool left = Lower(jn.Left) == Lower(sources_[k].refName);
        const bool right = Lower(jn.Right) == Lower(sources_[k].refName);
        if (!left && !right) continue;
        const auto kind = static_cast<JoinKind>(jn.Kind);
        const bool matched = kind == JoinKind::Inner || (kind == JoinKind::Left && right) ||
                             (kind == JoinKind::Right && left);
        if (!matched || !PlainEqualities(jn.Condition)) continue;
        for (const auto& [a, b] : Equalities(jn.Condition)) {
          auto ra = Resolve(a), rb = Resolve(b);
          if (!ra || !rb) continue;
          if (ra->first == k && rb->first != k && (!to || rb->first == *to)) pinned.insert(Lower(ra->second));
          if (rb->first == k && ra->first != k && (!to || ra->first == *to)) pinned.insert(Lower(rb->second));
        }
      }
      for (const auto& c : key) {
        if (!pinned.count(Lower(c))) return false;
      }
    }
    return true;
  }

 private:

  // Whether each table giving an output column gives each column of its
  // primary key as a plain output column, in a query without totals.
  bool OutputHoldsKeys() const {
    if (!q_.GroupBy.empty() || !q_.Having.empty()) return false;
    static const std::regex kTotal("\\b(sum|avg|count|min|max|first|last|stdev|stdevp|var|varp)\\s*\\(",
                                   std::regex::icase);
    for (const auto& c : q_.Columns) {
      if (std::regex_search(c.Expression, kTotal)) return false;
    }
    for (size_t k : used_) {
      const auto& key = sources_[k].server.key;
      if (key.empty()) return false;
      for (const auto& c : key) {
        if (!outRefs_.count({k, Lower(c)})) return false;
      }
    }
    return true;
  }

  // The column pairs of a condition PlainEqualities accepts.
  static std::vector<std::pair<std::string, std::string>> Equalities(const std::string& cond) {
    std::string flat;
    for (char c : cond) {
      if (c != '(' && c != ')') flat += c;
    }
    static const std::regex kAnd("\\s+and\\s+", std::regex::icase);
    std::vector<std::pair<std::string, std::string>> out;
    for (std::sregex_token_iterator it(flat.begin(), flat.end(), kAnd, -1), end; it != end; ++it) {
      const std::string term = it->str();
      const size_t eq = term.find('=');
      if (eq != std::string::npos) out.emplace_back(term.substr(0, eq), term.substr(eq + 1));
    }
    return out;
  }

  // The source and Access column a plain column reference names.
  std::optional<std::pair<size_t, std::string>> Resolve(const std::string& text) const {
    std::string r = Rewrite(Trim(text), this);
    if (r.size() < 3 || r.front() != '[' || r.back() != ']' || r.find(']') != r.size() - 1) return std::nullopt;
    r = r.substr(1, r.size() - 2);
    auto hit = Find(r);
    if (!hit) return std::nullopt;
    const size_t cut = r.find(kQualify);
    return std::make_pair(hit->first, cut == std::string::npos ? r : r.substr(cut + 1));
  }

  static std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
  }

  // A plain column reference keeps its column's name as its output name.
  bool IsReference(const std::string& e) const {
    // Without FROM a name is a value asked for, no column.
    if (free_) return false;
    const std::string r = Rewrite(e, this);
    return r.size() > 2 && r.front() == '[' && r.back() == ']' && r.find(']') == r.size() - 1;
  }

  // Matches the alias when there is one; a table with an alias is not found under its own name.
  size_t SourceNamed(const std::string& name) const {
    for (size_t k = 0; k < sources_.size(); ++k) {
      if (Lower(sources_[k].refName) == Lower(name)) return k;
    }
    throw Refused{"it names \"" + name + "\", which is not among its tables"};
  }

  // Joins in the order Access keeps them, each adding one table to the
  // tree; tables in no join follow as a cross product.
  std::string From() {
    std::vector<bool> in(sources_.size(), false);
    std::vector<bool> nullable(sources_.size(), false);
    std::string tree;
    auto item = [&](size_t k) {
      const Source& s = sources_[k];
      return s.qualifier == s.server.sql ? s.server.sql : s.server.sql + " AS " + s.qualifier;
    };
    // A join on several columns is saved as one row per column pair.
    std::vector<dao::access::QueryJoin> joins;
    for (const auto& jn : q_.Joins) {
      if (jn.Condition.empty()) throw Refused{"a join has no condition"};
      bool merged = false;
      for (auto& j : joins) {
        if (Lower(j.Left) == Lower(jn.Left) && Lower(j.Right) == Lower(jn.Right) && j.Kind == jn.Kind) {
          j.Condition = "(" + j.Condition + ") And (" + jn.Condition + ")";
          merged = true;
        }
      }
      if (!merged) joins.push_back(jn);
    }
    std::vector<bool> done(joins.size(), false);
    bool progress = true;
    size_t left = joins.size();
    while (left && progress) {
      progress = false;
      for (size_t j = 0; j < joins.size(); ++j) {
        if (done[j]) continue;
        const auto& jn = joins[j];
        const size_t l = SourceNamed(jn.Left), r = SourceNamed(jn.Right);
        const char* kind = nullptr;
        switch (static_cast<JoinKind>(jn.Kind)) {
          case JoinKind::Inner: kind = "INNER"; break;
          case JoinKind::Left: kind = "LEFT"; break;
          case JoinKind::Right: kind = "RIGHT"; break;
          default: throw Refused{"a join of kind " + std::to_string(jn.Kind) + " has no PostgreSQL form"};
        }
        size_t add;
        std::string k = kind;
        if (tree.empty()) {
          tree = item(l);
          in[l] = true;
          add = r;
        } else if (in[l] && !in[r]) {
          add = r;
        } else if (in[r] && !in[l]) {
          add = l;
          // The new table stands on the other side now.
          if (k == "LEFT") k = "RIGHT"; else if (k == "RIGHT") k = "LEFT";
        } else if (in[l] && in[r]) {
          throw Refused{"two of its joins link the same tables; their nesting is not kept"};
        } else {
          continue;  // joins a table not yet in the tree: after the others
        }
        const size_t old = add == r ? l : r;
        // Access nests the joins in the order it saved them, each onto the
        // tree of those before, as its SQL view writes them; where another
        // nesting would give other rows, the ledger says which was taken.
        if ((k == "INNER" && nullable[old]) || (k == "LEFT" && nullable[old] && !PlainEqualities(jn.Condition)) ||
            (k == "RIGHT" && std::count(in.begin(), in.end(), true) > 1)) {
          Root().nested_ = true;
        }
        tree += " " + k + " JOIN " + item(add) + " ON " + Expr(jn.Condition, false, "a join condition", false);
        in[add] = true;
        if (k == "LEFT") nullable[add] = true;
        if (k == "RIGHT") {
          for (size_t s = 0; s < in.size(); ++s) {
            if (in[s] && s != add) nullable[s] = true;
          }
        }
        done[j] = true;
        --left;
        progress = true;
      }
    }
    if (left) throw Refused{"its joins do not link into one tree"};
    std::string out = tree;
    for (size_t k = 0; k < sources_.size(); ++k) {
      if (in[k]) continue;
      out += (out.empty() ? "" : ", ") + item(k);
    }
    return out;
  }

  // True when `cond` is column = column conditions joined by And.
  static bool PlainEqualities(const std::string& cond) {
    // Parentheses are dropped first, so that the merged form (A.x = B.x) And (A.y = B.y) splits
    // cleanly at And. Each piece must then be a name, an equals sign and a name, with optional
    // qualifiers; A.x = 5 or two comparisons joined by Or give false.
    std::string flat;
    for (char c : cond) {
      if (c != '(' && c != ')') flat += c;
    }
    static const std::regex kAnd("\\s+and\\s+", std::regex::icase);
    static const std::string kName = "(\\[[^\\]]+\\]|[A-Za-z_]\\w*)";
    static const std::regex kEquality("\\s*" + kName + "([.!]" + kName + ")?\\s*=\\s*" + kName + "([.!]" + kName +
                                      ")?\\s*");
    for (std::sregex_token_iterator it(flat.begin(), flat.end(), kAnd, -1), end; it != end; ++it) {
      if (!std::regex_match(it->str(), kEquality)) return false;
    }
    return true;
  }

  // `e` with every table.column (or [table].[column], table![column]) and
  // every bare word naming a column rewritten as one bracketed name the
  // converter passes back to the lookup.
  static std::string Rewrite(const std::string& e, const Translator* self) {
    return BracketAccessNames(e, [self](std::string_view n) { return self && self->Knows(n); });
  }

  // Resolves a name to its table's index and its server column, written as qualifier, dot, column.
  // With the separator in it, only the table named before it is searched; without it, all tables
  // are, and a second match gives no result.
  std::optional<std::pair<size_t, PgColumn>> Find(std::string_view ref) const {
    const size_t cut = ref.find(kQualify);
    std::optional<std::pair<size_t, PgColumn>> hit;
    for (size_t k = 0; k < sources_.size(); ++k) {
      std::string_view col = ref;
      if (cut != std::string_view::npos) {
        if (Lower(ref.substr(0, cut)) != Lower(sources_[k].refName)) continue;
        col = ref.substr(cut + 1);
      }
      for (const auto& [access, server] : sources_[k].server.columns) {
        if (Lower(access) != Lower(col)) continue;
        // A bare name that two tables hold is ambiguous, in Access too.
        if (hit) return std::nullopt;
        hit = std::make_pair(k, PgColumn{sources_[k].qualifier + "." + server.sql, server.type});
      }
    }
    return hit;
  }

  // `totals`: where Access allows Sum, Count and the other totals.
  // Whether a name is a column here or in a query this one stands in.
  bool Knows(std::string_view ref) const { return Find(ref).has_value() || (outer_ && outer_->Knows(ref)); }

  // The column a subquery names in the query it stands in.
  std::optional<PgColumn> OuterColumn(std::string_view ref) const {
    for (const Translator* t = outer_; t; t = t->outer_) {
      if (auto hit = t->Find(ref)) return hit->second;
    }
    return std::nullopt;
  }

  // `access` with each (SELECT ...) made a name the column lookup gives:
  // a value (scalar), the rows after In, or the Yes/No of Exists.
  std::string Subqueries(const std::string& access) {
    std::string out;
    size_t i = 0;
    auto skip = [&](size_t p) {  // past a string, date or bracketed name at p
      const char c = access[p];
      const char close = c == '[' ? ']' : c;
      const size_t e = access.find(close, p + 1);
      return e == std::string::npos ? access.size() : e + 1;
    };
    while (i < access.size()) {
      const char c = access[i];
      if (c == '"' || c == '\'' || c == '[' || c == '#') {
        const size_t e = skip(i);
        out.append(access, i, e - i);
        i = e;
        continue;
      }
      if (c != '(') {
        out += c;
        ++i;
        continue;
      }
      size_t w = i + 1;
      while (w < access.size() && std::isspace(static_cast<unsigned char>(access[w]))) ++w;
      if (Lower(access.substr(w, 6)) != "select" || (w + 6 < access.size() && IsWordChar(access[w + 6]))) {
        out += c;
        ++i;
        continue;
      }
      size_t close = i + 1;
      for (int depth = 1; close < access.size(); ) {
        const char d = access[close];
        if (d == '"' || d == '\'' || d == '[' || d == '#') {
          close = skip(close);
          continue;
        }
        if (d == '(') ++depth;
        if (d == ')' && --depth == 0) break;
        ++close;
      }
      if (close >= access.size()) throw Refused{"a subquery is not closed"};
      // The word before it: In or Exists.
      size_t b = out.size();
      while (b > 0 && std::isspace(static_cast<unsigned char>(out[b - 1]))) --b;
      size_t a = b;
      while (a > 0 && IsWordChar(out[a - 1])) --a;
      const std::string before = Lower(out.substr(a, b - a));
      SavedQuery member = ReadSelect(access.substr(w, close - w), "a subquery");
      member.Name = q_.Name;
      Translator t(member, lookup_, this);
      const std::string sql = t.Run();
      const std::string name = std::string(1, kSubquery) + std::to_string(subqueries_.size());
      if (before == "exists") {
        subqueries_.emplace_back(name, PgColumn{"EXISTS (" + sql + ")", 1});
        out.erase(a);
        out += "[" + name + "]";
      } else {
        if (t.outColumns_.size() != 1) {
          throw Refused{"a subquery gives " + std::to_string(t.outColumns_.size()) + " columns where one value is read"};
        }
        const int16_t type = t.outColumns_[0].second.type;
        if (type == 0) throw Refused{"a subquery's column has no type a comparison could take"};
        if (before == "in") {
          subqueries_.emplace_back(name, PgColumn{std::string(kPgRowsMark) + "(" + sql + ")", type});
          out += "([" + name + "])";
        } else {
          subqueries_.emplace_back(name, PgColumn{"(" + sql + ")", type});
          out += "[" + name + "]";
        }
      }
      i = close + 1;
    }
    return out;
  }

 public:
  // What the ledger says of the translation beside the view; empty when nothing.
  std::string Note() const {
    std::string out;
    if (nested_) {
      out = "its joins nest as Access saved and writes them, each onto the joins before it";
    }
    if (orderedText_) {
      out += std::string(out.empty() ? "" : "; ") +
             "it compares text by order ignoring case, in character order: Access's own order is the same for "
             "letters, digits and spaces, not for every other mark";
    }
    return out;
  }

 private:
  // The query whose parameters its expressions may name: the outermost.
  const Translator& Root() const { return outer_ ? outer_->Root() : *this; }

  // `access` with each reference to a declared parameter ([Beginning Date],
  // [Forms]![Sales by Year Dialog]![BeginningDate]) made a name the column
  // lookup gives as the function's argument.
  std::string Parameters(const std::string& access) const {
    auto& params = Root().params_;
    auto flat = [](std::string n) {
      for (char& c : n) c = c == '.' ? '!' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return n;
    };
    std::string out;
    size_t i = 0;
    auto part = [&](size_t& p, std::string& n) { return NamePart(access, p, n); };
    while (i < access.size()) {
      const char c = access[i];
      if (c == '"' || c == '\'' || c == '#') {
        const size_t close = access.find(c, i + 1);
        const size_t end = close == std::string::npos ? access.size() : close + 1;
        out.append(access, i, end - i);
        i = end;
        continue;
      }
      if (c == '(') {
        // A subquery's names are its own to read.
        size_t w = i + 1;
        while (w < access.size() && std::isspace(static_cast<unsigned char>(access[w]))) ++w;
        if (Lower(access.substr(w, 6)) == "select" && (w + 6 >= access.size() || !IsWordChar(access[w + 6]))) {
          size_t close = i + 1;
          for (int depth = 1; close < access.size(); ++close) {
            const char d = access[close];
            if (d == '"' || d == '\'' || d == '[' || d == '#') {
              const size_t e = access.find(d == '[' ? ']' : d, close + 1);
              if (e == std::string::npos) break;
              close = e;
              continue;
            }
            if (d == '(') ++depth;
            if (d == ')' && --depth == 0) break;
          }
          const size_t end = std::min(close + 1, access.size());
          out.append(access, i, end - i);
          i = end;
          continue;
        }
      }
      if (c == '[' || (IsWordStart(c) && (i == 0 || !IsWordChar(access[i - 1])))) {
        size_t p = i;
        std::string chain, n;
        while (part(p, n)) {
          chain += (chain.empty() ? "" : "!") + n;
          if (p < access.size() && (access[p] == '!' || access[p] == '.') && p + 1 < access.size() &&
              (access[p + 1] == '[' || IsWordStart(access[p + 1]))) {
            ++p;
            continue;
          }
          break;
        }
        if (p == i) {
          out += c;
          ++i;
          continue;
        }
        std::optional<size_t> hit;
        for (size_t k = 0; k < params.size(); ++k) {
          if (flat(params[k].Name) == flat(chain)) hit = k;
        }
        // A form's or report's value not declared: Access asks for it too.
        const std::string head = flat(chain).substr(0, flat(chain).find('!'));
        // A bracketed name that is no column: Access asks for it as well.
        const bool unknown = c == '[' && chain.find('!') == std::string::npos && !Knows(chain) &&
                             access.find('(', p) != p;
        // In a SELECT without FROM every name is one Access asks for.
        static const std::set<std::string> kWords = {"and", "or", "not", "is", "null", "like", "in", "between",
                                                     "mod", "true", "false", "yes", "no", "eqv", "imp", "xor"};
        const bool asked = Root().free_ && !Knows(chain) && access.find('(', p) != p &&
                           (c == '[' || !kWords.count(flat(chain)));
        if (!hit && (((head == "forms" || head == "reports") && std::count(chain.begin(), chain.end(), '!') >= 2) ||
                     unknown || asked)) {
          int32_t type = ComparedType(access, i, p);
          // Typed into Access's prompt, a value of no other type is text.
          if (asked && type == 0) type = 10;
          std::string name = chain;
          if (asked) std::replace(name.begin(), name.end(), '!', '.');
          params.push_back({name, type});
          hit = params.size() - 1;
        }
        if (hit) {
          out += "[" + std::string(1, kParameter) + std::to_string(*hit + 1) + "]";
        } else {
          out.append(access, i, p - i);
        }
        i = p;
        continue;
      }
      out += c;
      ++i;
    }
    return out;
  }

  // The type of the column an undeclared value at [from, to) of `text` is
  // compared with by "=" (on either side); 0 when there is none.
  int32_t ComparedType(const std::string& text, size_t from, size_t to) const {
    auto isName = [](char c) { return IsWordChar(c) || c == '.' || c == '!' || c == '[' || c == ']' || c == ' '; };
    size_t j = from;
    while (j > 0 && std::isspace(static_cast<unsigned char>(text[j - 1]))) --j;
    std::string other;
    if (j > 0 && text[j - 1] == '=' && (j < 2 || (text[j - 2] != '<' && text[j - 2] != '>'))) {
      --j;
      while (j > 0 && (std::isspace(static_cast<unsigned char>(text[j - 1])) || text[j - 1] == ')')) --j;
      const size_t end = j;
      while (j > 0 && isName(text[j - 1])) --j;
      other = text.substr(j, end - j);
    } else {
      size_t k = to;
      while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
      if (k < text.size() && text[k] == '=') {
        ++k;
        while (k < text.size() && (std::isspace(static_cast<unsigned char>(text[k])) || text[k] == '(')) ++k;
        const size_t begin = k;
        while (k < text.size() && isName(text[k])) ++k;
        other = text.substr(begin, k - begin);
      }
    }
    if (other.empty()) other = BetweenOperand(text, from);
    if (other.empty()) return 0;
    auto r = Resolve(other);
    return r ? Column(r->first, r->second).second.type : 0;
  }

  // The operand of the Between whose bound starts at `from`; empty when it
  // is no bound of a Between.
  static std::string BetweenOperand(const std::string& text, size_t from) {
    size_t j = from;
    auto skipSpace = [&] {
      while (j > 0 && std::isspace(static_cast<unsigned char>(text[j - 1]))) --j;
    };
    auto word = [&]() {
      size_t e = j;
      while (j > 0 && IsWordChar(text[j - 1])) --j;
      return Lower(text.substr(j, e - j));
    };
    // A name chain ending at j: [a]![b], a.b, #date#, "text", a number.
    auto chain = [&]() {
      const size_t e = j;
      for (;;) {
        if (j > 0 && (text[j - 1] == ']' || text[j - 1] == '#' || text[j - 1] == '"')) {
          const char close = text[j - 1];
          const size_t open = text.rfind(close == ']' ? '[' : close, j - 2);
          if (open == std::string::npos) return std::string();
          j = open;
        } else if (j > 0 && (IsWordChar(text[j - 1]) || text[j - 1] == '.')) {
          while (j > 0 && (IsWordChar(text[j - 1]) || text[j - 1] == '.')) --j;
        } else {
          break;
        }
        if (j > 0 && text[j - 1] == '!') {
          --j;
          continue;
        }
        break;
      }
      return text.substr(j, e - j);
    };
    skipSpace();
    std::string w = word();
    if (w == "and") {
      skipSpace();
      if (chain().empty()) return {};
      skipSpace();
      w = word();
    }
    if (w != "between") return {};
    skipSpace();
    while (j > 0 && text[j - 1] == ')') --j;
    return chain();
  }

  // Each "x Between a And b" of plain operands in parentheses: Access binds
  // it before the And and Or around it, which the converter's tree does not
  // read so.
  static std::string BetweenGrouped(const std::string& text) {
    static const std::string kOperand = "(\\([^()\"]*\\)|\\[[^\\]]*\\](?:[.!]\\[[^\\]]*\\])*|[A-Za-z_][\\w.!]*)";
    static const std::string kBound = "(\\[[^\\]]*\\]|#[^#]*#|\"[^\"]*\"|-?[0-9.]+|[A-Za-z_][\\w.!]*)";
    static const std::regex kBetween(kOperand + "\\s+between\\s+" + kBound + "\\s+and\\s+" + kBound, std::regex::icase);
    if (Lower(text).find("between") == std::string::npos) return text;
    return std::regex_replace(text, kBetween, "($&)");
  }

  std::string Expr(const std::string& accessText, bool value, const std::string& where, bool totals) {
    const std::string access = BetweenGrouped(Parameters(accessText));
    const std::string text = Rewrite(Subqueries(access), this);
    PgConvertRequest req;
    req.expression = text;
    req.isValue = value;
    req.aggregates = totals;
    req.orderedText = &Root().orderedText_;
    req.nondeterministicText = nondet_;
    // First and Last of a text group would be its lower case: not offered.
    for (const auto& g : q_.GroupBy) {
      if (!textGroups_.count(Lower(Trim(g)))) req.groupedBy.push_back(Rewrite(g, this));
    }
    req.columns = [this](std::string_view ref) -> std::optional<PgColumn> {
      if (!ref.empty() && ref.front() == kParameter) {
        const auto& params = Root().params_;
        const size_t k = std::stoul(std::string(ref.substr(1))) - 1;
        if (k >= params.size()) return std::nullopt;
        if (params[k].Type == 0) {
          throw Refused{"it reads " + params[k].Name + ", a value of no declared type; declare it as a parameter"};
        }
        if (ParameterType(params[k].Type).empty()) {
          throw Refused{"its parameter \"" + params[k].Name + "\" is of an Access type no argument takes exactly"};
        }
        // A typed argument: the converter compares it as the column type it stands for.
        const int16_t type = params[k].Type == 12 ? 10 : static_cast<int16_t>(params[k].Type);
        return PgColumn{"$" + std::to_string(k + 1), type};
      }
      if (!ref.empty() && ref.front() == kSubquery) {
        for (const auto& [n, col] : subqueries_) {
          if (n == ref) return col;
        }
        return std::nullopt;
      }
      auto hit = Find(ref);
      if (!hit) return OuterColumn(ref);
      used_.insert(hit->first);
      lastSource_ = hit->first;
      lastColumn_ = hit->second.sql.substr(sources_[hit->first].qualifier.size() + 1);
      const size_t cut = ref.find(kQualify);
      lastAccessColumn_ = std::string(cut == std::string_view::npos ? ref : ref.substr(cut + 1));
      for (const auto& [access, server] : sources_[hit->first].server.columns) {
        if (Lower(access) == Lower(lastAccessColumn_)) lastAccessColumn_ = access;
      }
      return hit->second;
    };
    const PgConversion c = ConvertToPostgres(req);
    if (!c.error.empty()) {
      std::string shown = c.error;
      for (char& ch : shown) {
        if (ch == kQualify) ch = '.';
      }
      // The names made for parameters and subqueries are no words of the user's.
      std::erase_if(shown, [](char ch) { return ch == kParameter || ch == kSubquery; });
      throw Refused{"in " + where + " (" + accessText + "): " + shown};
    }
    if (c.text.empty()) throw Refused{"in " + where + ": the expression is empty"};
    lastType_ = c.type;
    // The converter takes a Memo for text; a Memo column itself stays one,
    // which Access groups by its first 255 characters.
    if (c.type == 10 && IsReference(accessText)) {
      if (auto r = Resolve(accessText); r && Column(r->first, r->second).second.type == 12) lastType_ = 12;
    }
    return c.text;
  }

  const SavedQuery& q_;
  const PgViewSourceLookup& lookup_;
  const Translator* outer_;

 public:
  // What an action query's statement is made of.
  size_t SourceCount() const { return sources_.size(); }
  const Source& SourceAt(size_t k) const { return sources_[k]; }
  std::optional<std::pair<size_t, std::string>> Target(const std::string& e) const { return Resolve(e); }
  const std::pair<std::string, PgColumn>& ColumnOf(size_t k, const std::string& access) const {
    return Column(k, access);
  }
  std::string Value(const std::string& e, const std::string& where) { return Expr(e, true, where, false); }
  std::string Condition() { return q_.Where.empty() ? "" : Expr(q_.Where, false, "WHERE", false); }
  std::string Condition(const std::string& e, const std::string& where) { return Expr(e, false, where, false); }
  int16_t LastType() const { return lastType_; }

  // The query's parameters: those declared, then each form value it reads.
  mutable std::vector<dao::access::QueryParameter> params_;

 private:
  std::vector<std::pair<std::string, PgColumn>> subqueries_;  // by the names Subqueries gives them
  std::vector<Source> sources_;
  std::set<size_t> used_;
  std::set<std::string> textGroups_;  // lower-case GROUP BY texts of text values
  std::set<std::string> memoGroups_;  // those of Memo values
  std::set<std::pair<size_t, std::string>> outRefs_;  // plain output columns: source, lower-case Access name
  bool free_ = false;                 // a SELECT without FROM
  bool nondet_ = false;               // text columns carry a nondeterministic collation
  mutable bool orderedText_ = false;  // text compared by order somewhere
  mutable bool nested_ = false;       // joins whose nesting decides the rows
  // Per output column, what it shows: RefKey of a plain column, else "=" and its lower-case text.
  std::vector<std::string> outKeys_;
  size_t lastSource_ = 0;  // the source of the column resolved last
  std::string lastColumn_;  // the server name of the column resolved last
  std::string lastAccessColumn_;  // and its Access name
  int16_t lastType_ = 0;          // the Access type of the expression converted last

 public:
  // The Access name and server column of each output column, in output order. TranslateUnion
  // compares these lists between the parts of a union.
  std::vector<std::pair<std::string, PgColumn>> outColumns_;
};

// A table or query name as Access SQL writes it.
std::string AccessName(const std::string& name) {
  if (IsDerived(name)) return name.front() == '(' ? name : "(" + name + ")";
  bool plain = !name.empty() && IsWordStart(name[0]);
  for (char c : name) plain = plain && IsWordChar(c);
  return plain ? name : "[" + name + "]";
}

// Gives the type words for a PARAMETERS clause. A code without a case of its own is written as
// Text.
const char* JetTypeName(int32_t type) {
  switch (type) {
    case 1: return "Bit";
    case 2: return "Byte";
    case 3: return "Short";
    case 4: return "Long";
    case 5: return "Currency";
    case 6: return "IEEESingle";
    case 7: return "IEEEDouble";
    case 8: return "DateTime";
    case 11: return "LongBinary";
    case 12: return "Memo";
    case 15: return "Guid";
    default: return "Text";
  }
}

// Rebuilds the FROM clause by merging groups of joined tables. pieces[g] is the text of a group
// and members[g] its table names, so both lists must change together. A-B followed by B-C gives (A
// INNER JOIN B ON ...) INNER JOIN C ON ..., with the earlier join in parentheses.
std::string FromText(const SavedQuery& q) {
  std::vector<std::string> pieces;  // one per group of joined tables
  std::vector<std::vector<std::string>> members;
  auto group = [&](const std::string& name) -> int {
    for (size_t g = 0; g < members.size(); ++g) {
      for (const auto& m : members[g]) {
        if (Lower(m) == Lower(name)) return static_cast<int>(g);
      }
    }
    return -1;
  };
  auto item = [&](const std::string& refName) {
    for (const auto& t : q.Tables) {
      if (!t.Alias.empty() && Lower(t.Alias) == Lower(refName)) return AccessName(t.Name) + " AS " + AccessName(t.Alias);
      if (t.Alias.empty() && Lower(t.Name) == Lower(refName)) return AccessName(t.Name);
    }
    return AccessName(refName);
  };
  for (const auto& j : q.Joins) {
    const char* kind = j.Kind == static_cast<int32_t>(JoinKind::Left)    ? "LEFT"
                       : j.Kind == static_cast<int32_t>(JoinKind::Right) ? "RIGHT"
                                                                           : "INNER";
    const int l = group(j.Left), r = group(j.Right);
    if (l >= 0 && l == r) {
      // A further column pair of a join already written.
      pieces[l] += " AND " + j.Condition;
      continue;
    }
    std::string left = l >= 0 ? "(" + pieces[l] + ")" : item(j.Left);
    std::string right = r >= 0 ? "(" + pieces[r] + ")" : item(j.Right);
    const std::string text = left + " " + kind + " JOIN " + right + " ON " + j.Condition;
    std::vector<std::string> names;
    if (l >= 0) names = members[l]; else names.push_back(j.Left);
    if (r >= 0) names.insert(names.end(), members[r].begin(), members[r].end()); else names.push_back(j.Right);
    // Drop the merged groups, highest index first.
    for (int g : {std::max(l, r), std::min(l, r)}) {
      // A side that was still a single table has index -1 and nothing to remove. The joined text
      // and the member names were copied before this point, so the erasing loses nothing.
      if (g >= 0) {
        pieces.erase(pieces.begin() + g);
        members.erase(members.begin() + g);
      }
    }
    pieces.push_back(text);
    members.push_back(names);
  }
  std::string out;
  for (const auto& t : q.Tables) {
    const std::string ref = t.Alias.empty() ? t.Name : t.Alias;
    // Tables that belong to a join already stand in one of the pieces; the rest are listed before
    // them, separated by commas.
    if (group(ref) >= 0) continue;
    out += (out.empty() ? "" : ", ") + item(ref);
  }
  for (const auto& p : pieces) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// UPDATE passes false for withFrom because its tables stand before SET and not in a FROM clause.
std::string Clauses(const SavedQuery& q, bool withFrom) {
  std::string out;
  if (withFrom && !q.Tables.empty()) out += "\r\nFROM " + FromText(q);
  if (!q.Where.empty()) out += "\r\nWHERE " + q.Where;
  if (!q.GroupBy.empty()) {
    out += "\r\nGROUP BY ";
    for (size_t i = 0; i < q.GroupBy.size(); ++i) out += (i ? ", " : "") + q.GroupBy[i];
  }
  if (!q.Having.empty()) out += "\r\nHAVING " + q.Having;
  return out;
}

std::string OrderText(const SavedQuery& q) {
  std::string out;
  for (size_t i = 0; i < q.OrderBy.size(); ++i) {
    out += (i ? ", " : "\r\nORDER BY ") + q.OrderBy[i].Expression + (q.OrderBy[i].Descending ? " DESC" : "");
  }
  return out;
}

std::string ColumnText(const dao::access::QueryColumn& c) {
  return c.Alias.empty() ? c.Expression : c.Expression + " AS " + AccessName(c.Alias);
}

// A union query keeps its parts' duplicate rows (UNION ALL) unless its
// DISTINCT bit is set (UNION).
bool UnionDistinct(const SavedQuery& q) { return q.Distinct; }

}  // namespace

std::string BracketAccessNames(const std::string& e, const std::function<bool(std::string_view)>& knows) {
  std::string out;
  size_t i = 0;
  auto name = [&](size_t& p, std::string& n) { return NamePart(e, p, n); };
  while (i < e.size()) {
    const char c = e[i];
    if (c == '"' || c == '\'' || c == '#') {
      const size_t close = e.find(c, i + 1);
      const size_t end = close == std::string::npos ? e.size() : close + 1;
      out.append(e, i, end - i);
      i = end;
      continue;
    }
    if (c == '[' || (IsWordStart(c) && (i == 0 || !IsWordChar(e[i - 1])))) {
      size_t p = i;
      std::string first;
      if (!name(p, first)) {
        out.append(e, i, std::string::npos);
        break;
      }
      std::string second;
      size_t q = p;
      if (q < e.size() && (e[q] == '.' || e[q] == '!') && (++q, name(q, second))) {
        out += "[" + first + kQualify + second + "]";
        i = q;
        continue;
      }
      if (c == '[') {
        out += "[" + first + "]";
      } else {
        size_t after = p;
        while (after < e.size() && std::isspace(static_cast<unsigned char>(e[after]))) ++after;
        const bool call = after < e.size() && e[after] == '(';
        if (!call && knows(first)) {
          out += "[" + first + "]";
        } else {
          out += first;
        }
      }
      i = p;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}


std::string AccessSqlText(const SavedQuery& q) {
  const auto type = static_cast<QueryType>(q.Type);
  if (type == QueryType::DataDefinition || type == QueryType::PassThrough) return q.SqlText;
  if (type == QueryType::Union) {
    std::string out;
    for (size_t i = 0; i < q.UnionParts.size(); ++i) {
      if (i) out += UnionDistinct(q) ? "\r\nUNION " : "\r\nUNION ALL ";
      std::string part = q.UnionParts[i];
      while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.pop_back();
      out += part;
    }
    return out + OrderText(q) + ";";
  }
  std::string out;
  if (!q.Parameters.empty()) {
    out += "PARAMETERS ";
    for (size_t i = 0; i < q.Parameters.size(); ++i) {
      out += (i ? ", " : "") + AccessName(q.Parameters[i].Name) + " " + JetTypeName(q.Parameters[i].Type);
    }
    out += ";\r\n";
  }
  std::string head;
  if (q.Distinct) head += "DISTINCT ";
  else if (q.DistinctRow) head += "DISTINCTROW ";
  if (!q.Top.empty()) head += "TOP " + q.Top + (q.TopPercent ? " PERCENT " : " ");
  // `flagWanted`: the crosstab bit a column must have; 0 for the value,
  // which has neither.
  auto columns = [&](int32_t flagWanted, bool any) {
    std::string cols;
    for (const auto& c : q.Columns) {
      const int32_t bits = c.Flag & (dao::access::kCrosstabRow | dao::access::kCrosstabPivot);
      if (!any && (flagWanted ? !(bits & flagWanted) : bits != 0)) continue;
      cols += (cols.empty() ? "" : ", ") + ColumnText(c);
    }
    return cols;
  };
  switch (type) {
    case QueryType::Update: {
      out += "UPDATE " + FromText(q) + "\r\nSET ";
      for (size_t i = 0; i < q.Columns.size(); ++i) {
        out += (i ? ", " : "") + q.Columns[i].Target + " = " + q.Columns[i].Expression;
      }
      return out + Clauses(q, false) + ";";
    }
    case QueryType::Delete:
      out += "DELETE " + head + columns(0, true);
      return out + Clauses(q, true) + ";";
    case QueryType::Append: {
      std::string targets, values;
      for (const auto& c : q.Columns) {
        values += (values.empty() ? "" : ", ") + ColumnText(c);
        if (!c.Target.empty()) targets += (targets.empty() ? "" : ", ") + c.Target;
      }
      out += "INSERT INTO " + AccessName(q.Target) + (targets.empty() ? "" : " (" + targets + ")") + "\r\nSELECT " +
             head + values;
      return out + Clauses(q, true) + OrderText(q) + ";";
    }
    case QueryType::MakeTable:
      out += "SELECT " + head + columns(0, true) + " INTO " + AccessName(q.Target);
      return out + Clauses(q, true) + OrderText(q) + ";";
    case QueryType::Crosstab: {
      out += "TRANSFORM " + columns(0, false) + "\r\nSELECT " + head + columns(dao::access::kCrosstabRow, false);
      out += Clauses(q, true) + OrderText(q);
      for (const auto& c : q.Columns) {
        if (c.Flag & dao::access::kCrosstabPivot) out += "\r\nPIVOT " + c.Expression;
      }
      return out + ";";
    }
    default:
      out += "SELECT " + head + columns(0, true);
      return out + Clauses(q, true) + OrderText(q) + ";";
  }
}

std::vector<std::string> QuerySourceNames(const SavedQuery& q) {
  std::vector<std::string> out;
  auto add = [&](std::string n) {
    if (n.size() > 2 && n.front() == '[' && n.back() == ']') n = n.substr(1, n.size() - 2);
    for (const auto& o : out) {
      if (Lower(o) == Lower(n)) return;
    }
    if (!n.empty()) out.push_back(std::move(n));
  };
  std::vector<std::string> texts = q.UnionParts;
  for (const auto& t : q.Tables) {
    if (IsDerived(t.Name)) {
      texts.push_back(t.Name);
    } else {
      add(t.Name);
    }
  }
  // Names after FROM, JOIN and the commas of a FROM list, in union parts.
  static const std::regex kSource("(?:\\bfrom|\\bjoin|,)\\s*\\(*\\s*(\\[[^\\]]+\\]|[A-Za-z_]\\w*)",
                                  std::regex::icase);
  // Subqueries of its expressions read their FROM lists too.
  for (const std::string* e : {&q.Where, &q.Having}) texts.push_back(*e);
  for (const auto& c : q.Columns) texts.push_back(c.Expression);
  for (const auto& j : q.Joins) texts.push_back(j.Condition);
  for (const auto& part : texts) {
    const std::string lower = Lower(part);
    const size_t from = lower.find("from");
    if (from == std::string::npos) continue;
    for (std::sregex_iterator it(part.begin() + static_cast<std::ptrdiff_t>(from), part.end(), kSource), end; it != end;
         ++it) {
      add((*it)[1].str());
    }
  }
  return out;
}

namespace {

// For each character of `sql`, whether it stands outside strings, dates,
// brackets and parentheses: where clause keywords count.
std::vector<bool> TopLevel(const std::string& sql) {
  // In Count(a, b), c only the second comma is marked, because the first stands at depth 1. Both
  // parentheses stay unmarked, and so does everything from an opening quote or bracket to its
  // close.
  std::vector<bool> top(sql.size(), false);
  int depth = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '"' || c == '\'' || c == '[' || c == '#') {
      const char close = c == '[' ? ']' : c;
      size_t j = sql.find(close, i + 1);
      if (j == std::string::npos) throw Refused{"a union part has an unclosed " + std::string(1, c)};
      i = j;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth < 0) throw Refused{"a union part has an unbalanced parenthesis"};
    top[i] = depth == 0 && c != ')';
  }
  return top;
}

// The positions and lengths of the top-level matches of `pattern`.
std::vector<std::pair<size_t, size_t>> FindTop(const std::string& sql, const std::vector<bool>& top,
                                               const std::regex& pattern) {
  std::vector<std::pair<size_t, size_t>> out;
  for (std::sregex_iterator it(sql.begin(), sql.end(), pattern), end; it != end; ++it) {
    const auto pos = static_cast<size_t>(it->position(0));
    // Only the first character of a match is tested, so a pattern should begin where the clause or
    // separator begins.
    if (top[pos]) out.emplace_back(pos, static_cast<size_t>(it->length(0)));
  }
  return out;
}

// Semicolons at the end go as well, since a part becomes a piece of a larger statement.
std::string Trimmed(std::string s) {
  while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) || s.back() == ';')) s.pop_back();
  size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  return s.substr(b);
}

// `text` cut at its top-level commas.
std::vector<std::string> SplitCommas(const std::string& text) {
  const auto top = TopLevel(text);
  std::vector<std::string> out;
  size_t start = 0;
  // The extra step at i == text.size() closes the last piece, and testing it first keeps top[i]
  // within range. Empty text gives one empty piece.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || (text[i] == ',' && top[i])) {
      out.push_back(Trimmed(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

std::string Unbracket(std::string n) {
  n = Trimmed(n);
  if (n.size() > 2 && n.front() == '[' && n.back() == ']') n = n.substr(1, n.size() - 2);
  return n;
}

// "expr [AS alias]": the expression and the alias (empty when none).
std::pair<std::string, std::string> SplitAlias(const std::string& text) {
  static const std::regex kAs("\\s+as\\s+", std::regex::icase);
  // The last top-level AS marks the alias; one inside parentheses, a string or brackets is not
  // counted.
  const auto hits = FindTop(text, TopLevel(text), kAs);
  if (hits.empty()) return {Trimmed(text), ""};
  const auto [pos, len] = hits.back();
  return {Trimmed(text.substr(0, pos)), Unbracket(text.substr(pos + len))};
}

// A FROM clause as a SELECT's text writes it: its tables (subqueries in
// parentheses too) and its joins, in the order the tree of tables grows
// from them, as a saved query keeps them.
class FromReader {
 public:
  FromReader(const std::string& text, const std::string& what) : s_(text), what_(what) {}

  void Read(SavedQuery& q) {
    for (;;) {
      std::vector<std::string> refs;
      const auto joins = Item(q, refs);
      q.Joins.insert(q.Joins.end(), joins.begin(), joins.end());
      Skip();
      if (p_ < s_.size() && s_[p_] == ',') {
        ++p_;
        continue;
      }
      break;
    }
    Skip();
    if (p_ != s_.size()) throw Refused{what_ + " has a FROM clause not read from \"" + s_.substr(p_, 30) + "\""};
  }

 private:
  void Skip() {
    while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
  }

  // The keyword `w` at the cursor, taken when there.
  bool Word(std::string_view w) {
    Skip();
    if (p_ + w.size() > s_.size() || Lower(s_.substr(p_, w.size())) != w) return false;
    if (p_ + w.size() < s_.size() && IsWordChar(s_[p_ + w.size()])) return false;
    p_ += w.size();
    return true;
  }

  // A [bracketed] or plain name at the cursor; empty when none.
  std::string Name() {
    Skip();
    if (p_ < s_.size() && s_[p_] == '[') {
      const size_t close = s_.find(']', p_);
      if (close == std::string::npos) throw Refused{what_ + " has an unclosed ["};
      std::string n = s_.substr(p_ + 1, close - p_ - 1);
      p_ = close + 1;
      return n;
    }
    const size_t b = p_;
    while (p_ < s_.size() && (IsWordChar(s_[p_]) || static_cast<unsigned char>(s_[p_]) >= 0x80)) ++p_;
    return s_.substr(b, p_ - b);
  }

  // "AS x" or a bare x that is no keyword; empty when none.
  std::string Alias() {
    if (Word("as")) return Name();
    Skip();
    const size_t save = p_;
    const std::string n = Name();
    static const std::set<std::string> kWords = {"inner", "left", "right", "outer", "join", "on", "full", "cross"};
    if (n.empty() || kWords.count(Lower(n))) {
      p_ = save;
      return "";
    }
    return n;
  }

  // The position of the parenthesis closing the one at `open`.
  size_t Closing(size_t open) const {
    int depth = 0;
    for (size_t i = open; i < s_.size(); ++i) {
      const char c = s_[i];
      if (c == '"' || c == '\'' || c == '[' || c == '#') {
        const size_t j = s_.find(c == '[' ? ']' : c, i + 1);
        if (j == std::string::npos) break;
        i = j;
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return i;
    }
    throw Refused{what_ + " has an unbalanced parenthesis in FROM"};
  }

  // The condition after ON: up to the next join, a closing parenthesis or a
  // comma of the FROM list.
  std::string Condition() {
    Skip();
    const size_t b = p_;
    int depth = 0;
    static const std::regex kNextJoin("^(inner|left|right)(\\s+outer)?\\s+join\\b", std::regex::icase);
    for (; p_ < s_.size(); ++p_) {
      const char c = s_[p_];
      if (c == '"' || c == '\'' || c == '[' || c == '#') {
        const size_t j = s_.find(c == '[' ? ']' : c, p_ + 1);
        if (j == std::string::npos) throw Refused{what_ + " has an unclosed " + std::string(1, c)};
        p_ = j;
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && depth-- == 0) break;
      if (depth == 0 && c == ',') break;
      if (depth == 0 && (p_ == b || !IsWordChar(s_[p_ - 1])) &&
          std::regex_search(s_.begin() + static_cast<std::ptrdiff_t>(p_), s_.end(), kNextJoin)) {
        break;
      }
    }
    return Trimmed(s_.substr(b, p_ - b));
  }

  // Of the names `refs`, the one `cond` names a column of; else the first.
  static std::string Named(const std::vector<std::string>& refs, const std::string& cond) {
    const std::string c = Lower(cond);
    for (const auto& r : refs) {
      const std::string l = Lower(r);
      for (const std::string& form : {l + ".", "[" + l + "].", l + "!", "[" + l + "]!"}) {
        const size_t at = c.find(form);
        if (at != std::string::npos && (at == 0 || (!IsWordChar(c[at - 1]) && c[at - 1] != ']'))) return r;
      }
    }
    return refs.front();
  }

  // A table, a subquery or a parenthesized join; true for a join.
  bool Primary(SavedQuery& q, std::vector<std::string>& refs, std::vector<dao::access::QueryJoin>& joins) {
    Skip();
    if (p_ < s_.size() && s_[p_] == '(') {
      const size_t close = Closing(p_);
      const std::string inner = s_.substr(p_ + 1, close - p_ - 1);
      if (IsDerived(inner)) {
        p_ = close + 1;
        const std::string alias = Alias();
        q.Tables.push_back({Trimmed(inner), alias});
        refs.push_back(alias.empty() ? Trimmed(inner) : alias);
        return false;
      }
      ++p_;
      joins = Item(q, refs);
      Skip();
      if (p_ >= s_.size() || s_[p_] != ')') throw Refused{what_ + " has an unbalanced parenthesis in FROM"};
      ++p_;
      return !joins.empty();
    }
    const std::string name = Name();
    if (name.empty()) throw Refused{what_ + " has a FROM clause not read from \"" + s_.substr(p_, 30) + "\""};
    const std::string alias = Alias();
    q.Tables.push_back({name, alias});
    refs.push_back(alias.empty() ? name : alias);
    return false;
  }

  // primary { INNER|LEFT|RIGHT [OUTER] JOIN primary ON condition }
  std::vector<dao::access::QueryJoin> Item(SavedQuery& q, std::vector<std::string>& refs) {
    std::vector<dao::access::QueryJoin> joins;
    bool compound = Primary(q, refs, joins);
    for (;;) {
      const size_t save = p_;
      JoinKind kind;
      if (Word("inner")) {
        kind = JoinKind::Inner;
      } else if (Word("left")) {
        kind = JoinKind::Left;
        Word("outer");
      } else if (Word("right")) {
        kind = JoinKind::Right;
        Word("outer");
      } else {
        break;
      }
      if (!Word("join")) {
        p_ = save;
        break;
      }
      std::vector<std::string> right;
      std::vector<dao::access::QueryJoin> inner;
      const bool nested = Primary(q, right, inner);
      if (!Word("on")) throw Refused{what_ + " joins a table without ON"};
      const std::string cond = Condition();
      if (nested && compound) throw Refused{what_ + " joins two joins of tables, whose nesting is not read"};
      const dao::access::QueryJoin j{Named(refs, cond), Named(right, cond), static_cast<int32_t>(kind), cond};
      // A join on the right grows the tree first; the left table joins it.
      if (nested) joins.insert(joins.begin(), inner.begin(), inner.end());
      joins.push_back(j);
      refs.insert(refs.end(), right.begin(), right.end());
      compound = true;
    }
    return joins;
  }

  const std::string& s_;
  std::string what_;
  size_t p_ = 0;
};

// One SELECT of a union query, read into the saved parts of a select query.
SavedQuery ReadSelect(const std::string& text, const std::string& what, bool noFrom) {
  std::string sql = Trimmed(text);
  static const std::regex kSelect("^select\\s+", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(sql, m, kSelect)) throw Refused{what + " does not start with SELECT"};
  sql = sql.substr(static_cast<size_t>(m.length(0)));
  SavedQuery q;
  q.Type = static_cast<int32_t>(QueryType::Select);
  static const std::regex kDistinct("^(all|distinctrow|distinct)\\s+", std::regex::icase);
  if (std::regex_search(sql, m, kDistinct)) {
    const std::string w = Lower(m[1].str());
    q.Distinct = w == "distinct";
    q.DistinctRow = w == "distinctrow";
    sql = sql.substr(static_cast<size_t>(m.length(0)));
  }
  static const std::regex kTop("^top\\s+(\\d+)\\s+(percent\\s+)?", std::regex::icase);
  if (std::regex_search(sql, m, kTop)) {
    q.Top = m[1].str();
    q.TopPercent = m[2].matched;
    sql = sql.substr(static_cast<size_t>(m.length(0)));
  }
  // The clauses in the order Access writes them.
  static const std::regex kClause("\\b(from|where|group\\s+by|having|order\\s+by)\\b", std::regex::icase);
  const auto hits = FindTop(sql, TopLevel(sql), kClause);
  std::vector<std::pair<std::string, std::string>> clauses = {{"select", ""}};
  size_t start = 0;
  for (const auto& [pos, len] : hits) {
    clauses.back().second = sql.substr(start, pos - start);
    std::string word = Lower(sql.substr(pos, len));
    clauses.emplace_back(word.substr(0, word.find_first_of(" \t\r\n")), "");
    start = pos + len;
  }
  clauses.back().second = sql.substr(start);
  std::set<std::string> seen;
  for (const auto& [word, body] : clauses) {
    if (!seen.insert(word).second) throw Refused{what + " has two " + word + " clauses"};
    if (word == "select") {
      for (const auto& c : SplitCommas(body)) {
        auto [e, alias] = SplitAlias(c);
        q.Columns.push_back({e, alias, "", 0});
      }
    } else if (word == "from") {
      const std::string from = Trimmed(body);
      FromReader(from, what).Read(q);
    } else if (word == "where") {
      q.Where = Trimmed(body);
    } else if (word == "group") {
      q.GroupBy = SplitCommas(body);
    } else if (word == "having") {
      q.Having = Trimmed(body);
    } else {
      throw Refused{what + " has an ORDER BY of its own"};
    }
  }
  if (!seen.count("from") && !noFrom) {
    throw Refused{what + " reads no table (it has no FROM): Access asks for its names as parameters"};
  }
  return q;
}

PgViewTranslation TranslateUnion(const SavedQuery& query, const PgViewSourceLookup& sources, bool nondeterministicText) {
  PgViewTranslation out;
  // The parts as saved, each possibly holding UNIONs of its own; the saved
  // parts are joined by UNION when the query's DISTINCT bit is set, else by
  // UNION ALL.
  static const std::regex kUnion("\\bunion(\\s+all)?\\b", std::regex::icase);
  std::vector<std::string> selects;  // each SELECT
  std::vector<std::string> joiners;  // between selects: "UNION" or "UNION ALL"
  for (size_t p = 0; p < query.UnionParts.size(); ++p) {
    if (p) joiners.push_back(query.Distinct ? "UNION" : "UNION ALL");
    const std::string& part = query.UnionParts[p];
    size_t start = 0;
    for (const auto& [pos, len] : FindTop(part, TopLevel(part), kUnion)) {
      selects.push_back(part.substr(start, pos - start));
      joiners.push_back(Lower(part.substr(pos, len)).find("all") != std::string::npos ? "UNION ALL" : "UNION");
      start = pos + len;
    }
    selects.push_back(part.substr(start));
  }
  if (selects.size() < 2) throw Refused{"a union query with fewer than two parts"};
  std::string sql;
  std::vector<std::pair<std::string, PgColumn>> first;
  // The parameters of every part, numbered once: a part without FROM asks
  // for its names, each name once however many parts read it.
  std::vector<dao::access::QueryParameter> asked = query.Parameters;
  for (size_t i = 0; i < selects.size(); ++i) {
    SavedQuery member = ReadSelect(selects[i], "a union part", true);
    member.Name = query.Name;
    member.Parameters = asked;
    const bool free = member.Tables.empty();
    Translator t(member, sources, nullptr, free, nondeterministicText);
    std::string text = t.Run();
    if (const std::string n = t.Note(); !n.empty() && out.note.find(n) == std::string::npos) {
      out.note += (out.note.empty() ? "" : "; ") + n;
    }
    if (!free && t.params_.size() > asked.size()) {
      throw Refused{"a union part reads " + t.params_[asked.size()].Name + ", which is no column: Access asks for it "
                    "as a parameter"};
    }
    asked = t.params_;
    if (i == 0) {
      first = t.outColumns_;
    } else if (t.outColumns_.size() != first.size()) {
      throw Refused{"its parts give " + std::to_string(first.size()) + " and " + std::to_string(t.outColumns_.size()) +
                    " columns"};
    } else {
      // A column whose parts differ in type takes the server's common type,
      // which a later query cannot compare as Access would.
      for (size_t c = 0; c < first.size(); ++c) {
        if (first[c].second.type != t.outColumns_[c].second.type) first[c].second.type = 0;
      }
    }
    if (!member.Top.empty()) text = "(" + text + ")";
    if (i == 0) {
      sql = text;
    } else if (joiners[i - 1] == "UNION ALL") {
      sql += " UNION ALL " + text;
    } else {
      // Access's UNION compares text without case ('Sales' and 'sales' are
      // one row) and shows one of the row's own values.
      std::string keys;
      for (const auto& [access, col] : first) {
        const std::string c = "u." + col.sql;
        std::string key = c;
        if (col.type == 10 || col.type == 12) key = "lower(" + c + ")";
        // Of a type the converter does not know: the server's type decides.
        if (col.type == 0) {
          const std::string text = "pg_typeof(" + c + ") IN ('text'::regtype, 'character varying'::regtype)";
          key = "CASE WHEN " + text + " THEN lower(" + c + "::text) END, CASE WHEN " + text + " THEN NULL ELSE " + c +
                " END";
        }
        keys += (keys.empty() ? "" : ", ") + key;
      }
      sql = "SELECT DISTINCT ON (" + keys + ") * FROM (" + sql + " UNION ALL " + text + ") AS u";
    }
  }
  // The union's ORDER BY names its output columns, as the first part names them.
  std::string order;
  for (const auto& o : query.OrderBy) {
    std::string n = Unbracket(o.Expression);
    const size_t dot = n.find_last_of(".!");
    std::optional<std::string> col;
    for (const std::string& candidate : {n, dot == std::string::npos ? n : Unbracket(n.substr(dot + 1))}) {
      for (const auto& [access, server] : first) {
        if (!col && Lower(access) == Lower(candidate)) col = OrderKey(server.sql, server.type);
      }
    }
    if (!col) throw Refused{"its ORDER BY (" + o.Expression + ") names no output column"};
    order += (order.empty() ? " ORDER BY " : ", ") + *col + (o.Descending ? " DESC NULLS LAST" : " NULLS FIRST");
  }
  // A union's ORDER BY takes only its column names; a text's lower case is
  // ordered over the union as a table.
  if (!order.empty() && (sql.rfind("SELECT DISTINCT ON", 0) == 0 || order.find("lower(") != std::string::npos)) {
    sql = "SELECT * FROM (" + sql + ") AS u";
  }
  out.select = sql + order;
  out.columns = std::move(first);
  for (const auto& p : asked) {
    const std::string type = ParameterType(p.Type);
    if (type.empty()) throw Refused{"its parameter \"" + p.Name + "\" is of an Access type no argument takes exactly"};
    out.parameters.push_back(type);
  }
  if (asked.size() > query.Parameters.size()) {
    const std::string n = "a part without FROM reads no table: Access asks for its names as parameters of text, "
                          "which the function takes as its arguments";
    out.note += (out.note.empty() ? "" : "; ") + n;
  }
  return out;
}

// A crosstab with a fixed list of column headings as a select query: its
// row headings, then per heading the value's total over the rows whose
// PIVOT gives that heading (a total ignores the Nulls of the other rows).
SavedQuery CrosstabSelect(const SavedQuery& q) {
  SavedQuery sel = q;
  sel.Type = static_cast<int32_t>(QueryType::Select);
  sel.Columns.clear();
  const dao::access::QueryColumn* value = nullptr;
  const dao::access::QueryColumn* pivot = nullptr;
  for (const auto& c : q.Columns) {
    if (c.Flag & dao::access::kCrosstabRow) {
      sel.Columns.push_back(c);
      sel.Columns.back().Flag = 0;
    } else if (c.Flag & dao::access::kCrosstabPivot) {
      if (pivot) throw Refused{"a crosstab with two PIVOT columns"};
      pivot = &c;
    } else {
      if (value) throw Refused{"a crosstab with two values"};
      value = &c;
    }
  }
  if (!pivot || !value) throw Refused{"a crosstab without its PIVOT or its value"};
  // PIVOT expr In (heading, ...)
  static const std::regex kIn("\\bin\\s*\\(", std::regex::icase);
  const std::string& p = pivot->Expression;
  const auto ins = FindTop(p, TopLevel(p), kIn);
  std::string expr;
  std::vector<std::string> headings;
  if (!ins.empty() && p.back() == ')') {
    expr = Trimmed(p.substr(0, ins.back().first));
    headings =
        SplitCommas(p.substr(ins.back().first + ins.back().second, p.size() - 1 - ins.back().first - ins.back().second));
  } else if (!q.PivotHeadings.empty()) {
    // Read from the data by the scan.
    expr = Trimmed(p);
    headings = q.PivotHeadings;
  } else {
    throw Refused{"a crosstab without a fixed list of column headings takes its columns from the data" +
                  (q.PivotHeadingsNot.empty() ? std::string(", which a view cannot follow")
                                              : ", which the scan could not read exactly: " + q.PivotHeadingsNot)};
  }
  // The value: one total.
  static const std::regex kTotal("^\\s*(sum|count|avg|min|max)\\s*\\(([\\s\\S]*)\\)\\s*$", std::regex::icase);
  std::smatch m;
  if (!std::regex_match(value->Expression, m, kTotal) || SplitCommas(m[2].str()).size() != 1 ||
      TopLevel(m[2].str()).empty()) {
    throw Refused{"a crosstab whose value (" + value->Expression + ") is not one Sum, Count, Avg, Min or Max"};
  }
  const std::string total = m[1].str(), arg = m[2].str();
  if (Trimmed(arg) == "*") throw Refused{"a crosstab that counts with Count(*)"};
  for (const auto& h : headings) {
    const bool text = h.size() >= 2 && h.front() == '"' && h.back() == '"' && h.find('"', 1) == h.size() - 1;
    const size_t sign = !h.empty() && h[0] == '-' ? 1 : 0;
    const bool number = h.size() > sign && std::all_of(h.begin() + static_cast<std::ptrdiff_t>(sign), h.end(),
                                                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    if (!text && !number) throw Refused{"a crosstab column heading (" + h + ") that is no text or whole number"};
    dao::access::QueryColumn c;
    c.Expression = total + "(IIf((" + expr + ") = " + h + ", " + arg + ", Null))";
    // Access leaves a cell without rows empty, a count too.
    if (Lower(total) == "count") {
      c.Expression = "IIf(Count(IIf((" + expr + ") = " + h + ", 1, Null)) = 0, Null, " + c.Expression + ")";
    }
    c.Alias = text ? h.substr(1, h.size() - 2) : h;
    sel.Columns.push_back(c);
  }
  return sel;
}

}  // namespace

PgViewTranslation TranslateToPgView(const SavedQuery& query, const PgViewSourceLookup& sources, bool nondeterministicText) {
  PgViewTranslation out;
  const auto type = static_cast<QueryType>(query.Type);
  if (type == QueryType::Crosstab) {
    for (const auto& p : query.Parameters) out.parameters.push_back(ParameterType(p.Type));
    try {
      SavedQuery sel;
      try {
        sel = CrosstabSelect(query);
      } catch (const Refused& headings) {
        // What the rest of the query holds that has no server form is said
        // too: its row headings and value alone.
        SavedQuery probe = query;
        probe.Type = static_cast<int32_t>(QueryType::Select);
        std::erase_if(probe.Columns, [](const auto& c) { return (c.Flag & dao::access::kCrosstabPivot) != 0; });
        for (auto& c : probe.Columns) c.Flag = 0;
        try {
          Translator(probe, sources, nullptr, false, nondeterministicText).Run();
        } catch (const Refused& rest) {
          throw Refused{headings.why + "; besides, " + rest.why};
        }
        throw;
      }
      Translator t(sel, sources, nullptr, false, nondeterministicText);
      out.select = t.Run();
      out.columns = std::move(t.outColumns_);
      out.parameters.clear();
      for (const auto& p : t.params_) out.parameters.push_back(ParameterType(p.Type));
      out.note = t.Note();
      if (!query.PivotHeadings.empty()) {
        // Letters, digits and spaces alone order the same in Access's sort order.
        bool plain = true;
        for (const auto& h : query.PivotHeadings) {
          for (size_t i = 1; h.front() == '"' && i + 1 < h.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(h[i]);
            plain = plain && (std::isalnum(c) || c == ' ');
          }
        }
        out.note = std::string("its column headings were read from the data at migration time: a value that arrives "
                               "later gets no column until the session is scanned again and the view made again") +
                   (plain ? "" : "; the headings are ordered by their lower case in character order, Access's own "
                                 "order for letters, digits and spaces alone") +
                   (out.note.empty() ? "" : "; " + out.note);
      }
    } catch (const Refused& r) {
      out.select.clear();
      out.columns.clear();
      out.parameters.clear();
      out.refusal = r.why;
    }
    return out;
  }
  if (type == QueryType::Union) {
    try {
      return TranslateUnion(query, sources, nondeterministicText);
    } catch (const Refused& r) {
      out.refusal = r.why;
      return out;
    }
  }
  if (type != QueryType::Select && type != QueryType::Union) {
    const std::string name = dao::access::QueryTypeName(query.Type);
    const bool vowel = !name.empty() && std::string_view("aeiou").find(name[0]) != std::string_view::npos;
    out.refusal = (vowel ? "an " : "a ") + name + " query is not made into a view";
    return out;
  }
  for (const auto& p : query.Parameters) {
    const std::string t = ParameterType(p.Type);
    if (t.empty()) {
      out.refusal = "its parameter \"" + p.Name + "\" is of an Access type no argument takes exactly";
      return out;
    }
    out.parameters.push_back(t);
  }
  try {
    Translator t(query, sources, nullptr, false, nondeterministicText);
    out.select = t.Run();
    out.columns = std::move(t.outColumns_);
    out.parameters.clear();
    for (const auto& p : t.params_) out.parameters.push_back(ParameterType(p.Type));
    out.note = t.Note();
  } catch (const Refused& r) {
    out.select.clear();
    out.columns.clear();
    out.parameters.clear();
    out.refusal = r.why;
  }
  return out;
}

namespace {

// Whether PostgreSQL's assignment stores a value of Access type `value` in a
// column of type `column` as Access stores it: the same kind, or a whole
// number into a column that holds it unchanged. 0 is Null.
bool StoresExactly(int16_t value, int16_t column) {
  auto whole = [](int16_t t) { return t == 2 || t == 3 || t == 4 || t == 16; };
  auto text = [](int16_t t) { return t == 10 || t == 12; };
  if (value == 0 || value == column) return true;
  // A text longer than its column fails the call: the server cuts nothing.
  if (text(value) && text(column)) return true;
  // A Byte column holds 0 to 255, which no server type of a whole number keeps.
  if (whole(value)) return (whole(column) && column != 2) || column == 5 || column == 20 || column == 7;
  if (value == 6) return column == 7;
  return false;
}

// A column name as an action query's target row names it: "col", "[col]",
// "Table.col" or "[Table].[col]". The qualifier, empty when none, and the name.
std::pair<std::string, std::string> TargetName(const std::string& text) {
  std::string t = Trimmed(text);
  size_t cut = std::string::npos;
  for (size_t i = 0, depth = 0; i < t.size(); ++i) {
    if (t[i] == '[') ++depth;
    if (t[i] == ']' && depth) --depth;
    if ((t[i] == '.' || t[i] == '!') && depth == 0) cut = i;
  }
  if (cut == std::string::npos) return {"", Unbracket(t)};
  return {Unbracket(t.substr(0, cut)), Unbracket(t.substr(cut + 1))};
}

// The table an update or delete changes, as its statement names it, and
// the other tables it reads with the conditions joining them.
struct Changed {
  std::string table;
  std::string others;  // for the statement's FROM (update) or USING (delete); empty when none
  std::string joined;  // for its WHERE; empty when none
};

// Every other table must be inner-joined to the changed one on its whole
// primary key: then each changed row matches at most once, and changes as in
// Access, where it changes once for every match.
Changed ChangedTable(Translator& t, const SavedQuery& q, size_t k, const std::string& what) {
  if (!q.GroupBy.empty() || !q.Having.empty() || !q.Top.empty() || q.Distinct) {
    throw Refused{"a " + what + " query with totals, TOP or DISTINCT, which Access does not run"};
  }
  auto item = [](const Source& s) {
    return s.qualifier == s.server.sql ? s.server.sql : s.server.sql + " AS " + s.qualifier;
  };
  Changed c;
  c.table = item(t.SourceAt(k));
  std::set<std::string> joined;
  for (const auto& jn : q.Joins) {
    if (jn.Kind != static_cast<int32_t>(JoinKind::Inner)) {
      throw Refused{"a " + what + " query over an outer join is not carried: write it by hand"};
    }
    joined.insert(Lower(jn.Left));
    joined.insert(Lower(jn.Right));
    c.joined += (c.joined.empty() ? "(" : " AND (") + t.Condition(jn.Condition, "a join condition") + ")";
  }
  for (size_t o = 0; o < t.SourceCount(); ++o) {
    if (o == k) continue;
    const Source& other = t.SourceAt(o);
    if (!joined.count(Lower(other.refName)) || !t.MatchesOnce(o, k)) {
      throw Refused{"a " + what + " query that reads \"" + other.refName + "\" is not carried: it is not joined to \"" +
                    t.SourceAt(k).refName + "\" on its whole primary key, so a row may match it more than once"};
    }
    c.others += (c.others.empty() ? "" : ", ") + item(other);
  }
  return c;
}

// `value` of Access type `type` checked against the column it is stored in.
void CheckStored(int16_t type, const PgColumn& column, const std::string& name) {
  if (!StoresExactly(type, column.type)) {
    throw Refused{"the value stored in " + name + " is converted by Access to the column's type, which has no exact "
                  "PostgreSQL form"};
  }
}

std::string Counted(const std::string& statement) {
  return "WITH changed AS (" + statement + " RETURNING 1) SELECT count(*) FROM changed";
}

}  // namespace

bool IsActionQuery(const SavedQuery& query) {
  switch (static_cast<QueryType>(query.Type)) {
    case QueryType::Append: case QueryType::Update: case QueryType::Delete: case QueryType::MakeTable:
    case QueryType::DataDefinition: case QueryType::PassThrough:
      return true;
    default:
      return false;
  }
}

PgActionTranslation TranslateToPgAction(const SavedQuery& query, const PgViewSourceLookup& sources, bool nondeterministicText) {
  PgActionTranslation out;
  try {
    switch (static_cast<QueryType>(query.Type)) {
      case QueryType::MakeTable:
        break;
      case QueryType::DataDefinition:
        throw Refused{"a data-definition query changes the design of the Access file: not carried; its SQL is kept "
                      "here"};
      case QueryType::PassThrough:
        throw Refused{"a pass-through query runs on the server its connect string names: not carried; its SQL is "
                      "kept here"};
      case QueryType::Append: case QueryType::Update: case QueryType::Delete:
        break;
      default:
        throw Refused{std::string("a ") + dao::access::QueryTypeName(query.Type) + " query is no action query"};
    }
    for (const auto& p : query.Parameters) {
      if (ParameterType(p.Type).empty()) {
        throw Refused{"its parameter \"" + p.Name + "\" is of an Access type no argument takes exactly"};
      }
    }
    auto parameters = [&](const Translator& t) {
      for (const auto& p : t.params_) out.parameters.push_back(ParameterType(p.Type));
      out.note = t.Note();
    };
    const auto type = static_cast<QueryType>(query.Type);
    auto joinedWhere = [](const Changed& c, const std::string& where) {
      if (c.joined.empty()) return where.empty() ? std::string() : " WHERE " + where;
      return " WHERE " + c.joined + (where.empty() ? "" : " AND (" + where + ")");
    };
    if (type == QueryType::MakeTable) {
      // CREATE TABLE AS cannot stand in a function bound at its making: the
      // table is made once, when the schema is built, and the function
      // empties and fills it, as Access replaces it each time.
      if (sources && sources(query.Target)) {
        throw Refused{"it replaces \"" + query.Target + "\", a table that is migrated: not carried; change the "
                      "table on the server by hand from its SQL"};
      }
      if (!query.Parameters.empty()) {
        throw Refused{"a make-table query with parameters: its table's types cannot be read without them; make the "
                      "table on the server by hand from its SQL"};
      }
      SavedQuery sel = query;
      sel.Type = static_cast<int32_t>(QueryType::Select);
      Translator t(sel, sources, nullptr, false, nondeterministicText);
      const std::string select = t.Run();
      if (!t.params_.empty()) {
        throw Refused{"it reads " + t.params_.front().Name + ", which is no column: Access asks for it as a parameter, "
                      "and its table's types cannot be read without it"};
      }
      std::set<std::string> names;
      for (const auto& [access, col] : t.outColumns_) {
        // Access names two columns of one name by their tables only in a select.
        const std::string name = access.substr(access.find_last_of('.') + 1);
        if (!names.insert(Lower(name)).second) {
          throw Refused{"two of its columns are named " + name + ", which Access refuses too (a duplicate output "
                        "destination)"};
        }
      }
      out.makes = select;
      out.note = t.Note();
      const std::string types = "its table is made when the schema is built, of the server's types of its values";
      out.note = out.note.empty() ? types : types + "; " + out.note;
    } else if (type == QueryType::Delete) {
      Translator t(query, sources, nullptr, false, nondeterministicText);
      // Over joined tables Access deletes from the one whose "*" it lists.
      std::optional<size_t> k;
      if (t.SourceCount() == 1) k = 0;
      for (const auto& c : query.Columns) {
        const std::string& e = c.Expression;
        if (e.size() < 3 || e.compare(e.size() - 2, 2, ".*") != 0) continue;
        const std::string name = Unbracket(e.substr(0, e.size() - 2));
        for (size_t s = 0; s < t.SourceCount(); ++s) {
          if (Lower(t.SourceAt(s).refName) != Lower(name)) continue;
          if (k && *k != s) throw Refused{"it deletes from two tables, which is not carried: write it by hand"};
          k = s;
        }
      }
      if (!k) throw Refused{"it names no table to delete from (Table.*) among its joined tables"};
      const Changed c = ChangedTable(t, query, *k, "delete");
      const std::string where = t.Condition();
      out.body = Counted("DELETE FROM " + c.table + (c.others.empty() ? "" : " USING " + c.others) +
                         joinedWhere(c, where));
      parameters(t);
    } else if (type == QueryType::Update) {
      Translator t(query, sources, nullptr, false, nondeterministicText);
      if (query.Columns.empty()) throw Refused{"it sets no column"};
      // The columns first: a name of another table is none of this one's.
      std::vector<const std::pair<std::string, PgColumn>*> targets;
      std::optional<size_t> k;
      std::set<std::string> seen;
      for (const auto& c : query.Columns) {
        const auto [qualifier, name] = TargetName(c.Target);
        std::optional<size_t> at;
        const std::pair<std::string, PgColumn>* column = nullptr;
        for (size_t s = 0; s < t.SourceCount(); ++s) {
          if (!qualifier.empty() && Lower(qualifier) != Lower(t.SourceAt(s).refName)) continue;
          for (const auto& col : t.SourceAt(s).server.columns) {
            if (Lower(col.first) != Lower(name)) continue;
            // A bare name two tables hold is ambiguous, in Access too.
            if (at) throw Refused{"it sets " + c.Target + ", which more than one of its tables holds"};
            at = s;
            column = &col;
          }
        }
        if (!at) {
          bool read = qualifier.empty();
          for (size_t s = 0; s < t.SourceCount(); ++s) read = read || Lower(qualifier) == Lower(t.SourceAt(s).refName);
          if (!read) throw Refused{"it sets " + c.Target + ", a column of a table it does not read"};
          throw Refused{"it sets " + c.Target + ", which none of its tables holds"};
        }
        if (k && *k != *at) throw Refused{"it sets columns of two tables, which is not carried: write it by hand"};
        k = at;
        targets.push_back(column);
        if (!seen.insert(Lower(name)).second) throw Refused{"it sets " + name + " twice, which Access refuses too"};
        for (const auto& counter : t.SourceAt(*k).server.counters) {
          if (Lower(counter) == Lower(name)) throw Refused{"it sets the AutoNumber column " + name + ", which Access does not allow"};
        }
      }
      const Changed changed = ChangedTable(t, query, *k, "update");
      std::string set;
      for (size_t i = 0; i < query.Columns.size(); ++i) {
        const std::string v = t.Value(query.Columns[i].Expression, "the value set to " + query.Columns[i].Target);
        CheckStored(t.LastType(), targets[i]->second, targets[i]->first);
        set += (i ? ", " : "") + targets[i]->second.sql + " = " + v;
      }
      const std::string where = t.Condition();
      out.body = Counted("UPDATE " + changed.table + " SET " + set +
                         (changed.others.empty() ? "" : " FROM " + changed.others) + joinedWhere(changed, where));
      parameters(t);
    } else {
      auto target = sources ? sources(query.Target) : std::nullopt;
      if (!target) throw Refused{"it appends to \"" + query.Target + "\", which has no table on the server"};
      SavedQuery sel = query;
      sel.Type = static_cast<int32_t>(QueryType::Select);
      sel.Columns.clear();
      std::vector<const std::pair<std::string, PgColumn>*> targets;
      std::set<std::string> seen;
      for (const auto& c : query.Columns) {
        // A column appended nowhere only holds a criterion, in WHERE already.
        if (c.Target.empty()) continue;
        const std::string name = TargetName(c.Target).second;
        bool found = false;
        for (const auto& col : target->columns) {
          if (Lower(col.first) != Lower(name)) continue;
          targets.push_back(&col);
          found = true;
        }
        if (!found) throw Refused{"it appends to " + name + ", which \"" + query.Target + "\" does not hold"};
        for (const auto& counter : target->counters) {
          // Access moves the next number past what is appended; an identity does not.
          if (Lower(counter) == Lower(name)) {
            throw Refused{"it appends to the AutoNumber column " + name + ", whose next number Access moves past "
                          "the values appended and the server does not"};
          }
        }
        if (!seen.insert(Lower(name)).second) {
          throw Refused{"it appends two values to " + name + ", which Access refuses too (a duplicate output "
                        "destination)"};
        }
        sel.Columns.push_back({c.Expression, "", "", 0});
      }
      if (sel.Columns.empty()) throw Refused{"it appends to no column"};
      Translator t(sel, sources, nullptr, false, nondeterministicText);
      const std::string select = t.Run();
      if (t.outColumns_.size() != targets.size()) {
        throw Refused{"it appends whole rows (Table.*), which are not matched with the columns appended to"};
      }
      std::string columns;
      for (size_t i = 0; i < targets.size(); ++i) {
        CheckStored(t.outColumns_[i].second.type, targets[i]->second, targets[i]->first);
        columns += (i ? ", " : "") + targets[i]->second.sql;
      }
      out.body = Counted("INSERT INTO " + target->sql + " (" + columns + ") " + select);
      parameters(t);
    }
  } catch (const Refused& r) {
    out.body.clear();
    out.makes.clear();
    out.parameters.clear();
    out.refusal = r.why;
  }
  return out;
}

std::string PgMakeTable(const std::string& table, const PgActionTranslation& action) {
  return "CREATE TABLE " + table + " AS " + action.makes + " WITH NO DATA";
}

std::string PgActionFunction(const std::string& name, const PgActionTranslation& action, const std::string& table) {
  std::string args;
  for (const auto& p : action.parameters) args += (args.empty() ? "" : ", ") + p;
  const std::string body =
      action.makes.empty() ? action.body
                           : "DELETE FROM " + table + "; " + Counted("INSERT INTO " + table + " " + action.makes);
  return "CREATE FUNCTION " + name + "(" + args + ") RETURNS bigint LANGUAGE sql VOLATILE BEGIN ATOMIC " + body +
         "; END";
}

std::string PgResultType(int16_t type) {
  switch (type) {
    case 1: return "boolean";
    case 2: case 3: case 4: case 16: return "bigint";
    case 5: case 20: return "numeric";
    case 6: return "real";
    case 7: return "double precision";
    case 8: return "timestamp";
    case 10: case 12: return "text";
    case 9: case 11: return "bytea";
    case 15: return "uuid";
    default: return "";
  }
}

}  // namespace dbshift::ddlgen
