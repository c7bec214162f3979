#include "ddlgen/PgViews.h"

#include <algorithm>
#include <cctype>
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
constexpr char kQualify = '\x1F';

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

struct Source {
  std::string refName;  // how expressions name it: the alias, else the Access name
  std::string qualifier;
  PgViewSource server;
};

class Translator {
 public:
  Translator(const SavedQuery& q, const PgViewSourceLookup& lookup) : q_(q) {
    for (const auto& t : q.Tables) {
      auto s = lookup ? lookup(t.Name) : std::nullopt;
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
    if (sources_.empty()) throw Refused{"it reads no table"};
  }

  std::string Run() {
    std::string sel = "SELECT ";
    if (q_.Distinct) sel += "DISTINCT ";
    sel += Columns();
    if (q_.DistinctRow && !q_.Distinct) {
      // Access ignores DISTINCTROW over one table or when every table gives
      // an output column; elsewhere it drops duplicate source rows, which no
      // plain SELECT says.
      if (sources_.size() > 1 && used_.size() < sources_.size()) {
        throw Refused{"DISTINCTROW over tables that give no output column has no exact PostgreSQL form"};
      }
    }
    std::string body = sel + " FROM " + From();
    if (!q_.Where.empty()) body += " WHERE " + Expr(q_.Where, false, "WHERE", false);
    if (!q_.GroupBy.empty()) {
      body += " GROUP BY ";
      for (size_t i = 0; i < q_.GroupBy.size(); ++i) {
        body += (i ? ", " : "") + Expr(q_.GroupBy[i], true, "GROUP BY", false);
      }
    }
    if (!q_.Having.empty()) body += " HAVING " + Expr(q_.Having, false, "HAVING", true);
    std::string order;
    for (size_t i = 0; i < q_.OrderBy.size(); ++i) {
      order += (i ? ", " : "") + Expr(q_.OrderBy[i].Expression, true, "ORDER BY", true) +
               (q_.OrderBy[i].Descending ? " DESC" : "");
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
    auto allOf = [&](size_t k) {
      for (const auto& col : sources_[k].server.columns) name(col.second.sql);
    };
    for (size_t i = 0; i < q_.Columns.size(); ++i) {
      const auto& c = q_.Columns[i];
      if (i) out += ", ";
      const std::string e = c.Expression;
      if (e == "*") {
        if (!c.Alias.empty()) throw Refused{"\"*\" cannot take an alias"};
        for (size_t k = 0; k < sources_.size(); ++k) used_.insert(k), allOf(k);
        out += "*";
        continue;
      }
      if (e.size() > 2 && e.compare(e.size() - 2, 2, ".*") == 0) {
        std::string source = e.substr(0, e.size() - 2);
        if (source.size() > 2 && source.front() == '[' && source.back() == ']') source = source.substr(1, source.size() - 2);
        const size_t k = SourceNamed(source);
        used_.insert(k);
        allOf(k);
        out += sources_[k].qualifier + ".*";
        continue;
      }
      out += Expr(e, true, "the output column " + (c.Alias.empty() ? e : c.Alias), true);
      if (!c.Alias.empty()) {
        out += " AS " + scanner::sPgIdentifier(c.Alias);
        name(scanner::sPgIdentifier(c.Alias));
      } else if (IsReference(e)) {
        name(lastColumn_);
      } else {
        // Access names an unnamed calculated column Expr1000, Expr1001, ...
        const std::string n = scanner::sPgIdentifier("Expr" + std::to_string(expr++));
        out += " AS " + n;
        name(n);
      }
    }
    return out;
  }

  // A plain column reference keeps its column's name as its output name.
  bool IsReference(const std::string& e) const {
    const std::string r = Rewrite(e, this);
    return r.size() > 2 && r.front() == '[' && r.back() == ']' && r.find(']') == r.size() - 1;
  }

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
        // The saved parts do not record how Access nests joins; only the
        // shapes where every nesting gives the same rows are written.
        if (k == "INNER" && nullable[old]) {
          throw Refused{"an inner join onto the outer side of an outer join nests in a way the saved query does not record"};
        }
        if (k == "LEFT" && nullable[old] && !PlainEqualities(jn.Condition)) {
          // (A LEFT JOIN B) LEFT JOIN C equals A LEFT JOIN (B LEFT JOIN C)
          // only when the condition fails on B's Nulls.
          throw Refused{"an outer join onto the outer side of an outer join, on a condition other than column "
                        "equalities, nests in a way the saved query does not record"};
        }
        if (k == "RIGHT" && std::count(in.begin(), in.end(), true) > 1) {
          throw Refused{"a right join against several joined tables nests in a way the saved query does not record"};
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
    std::string out;
    size_t i = 0;
    auto name = [&](size_t& p, std::string& n) -> bool {
      if (p < e.size() && e[p] == '[') {
        const size_t close = e.find(']', p);
        if (close == std::string::npos) return false;
        n = e.substr(p + 1, close - p - 1);
        p = close + 1;
        return true;
      }
      if (p < e.size() && IsWordStart(e[p])) {
        const size_t s = p;
        while (p < e.size() && IsWordChar(e[p])) ++p;
        n = e.substr(s, p - s);
        return true;
      }
      return false;
    };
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
          if (!call && self && self->Find(first).has_value()) {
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
  std::string Expr(const std::string& access, bool value, const std::string& where, bool totals) {
    const std::string text = Rewrite(access, this);
    PgConvertRequest req;
    req.expression = text;
    req.isValue = value;
    req.aggregates = totals;
    for (const auto& g : q_.GroupBy) req.groupedBy.push_back(Rewrite(g, this));
    req.columns = [this](std::string_view ref) -> std::optional<PgColumn> {
      auto hit = Find(ref);
      if (!hit) return std::nullopt;
      used_.insert(hit->first);
      lastColumn_ = hit->second.sql.substr(sources_[hit->first].qualifier.size() + 1);
      return hit->second;
    };
    const PgConversion c = ConvertToPostgres(req);
    if (!c.error.empty()) {
      std::string shown = c.error;
      for (char& ch : shown) {
        if (ch == kQualify) ch = '.';
      }
      throw Refused{"in " + where + " (" + access + "): " + shown};
    }
    if (c.text.empty()) throw Refused{"in " + where + ": the expression is empty"};
    return c.text;
  }

  const SavedQuery& q_;
  std::vector<Source> sources_;
  std::set<size_t> used_;
  std::string lastColumn_;  // the server name of the column resolved last
};

}  // namespace

PgViewTranslation TranslateToPgView(const SavedQuery& query, const PgViewSourceLookup& sources) {
  PgViewTranslation out;
  const auto type = static_cast<QueryType>(query.Type);
  if (type != QueryType::Select) {
    const std::string name = dao::access::QueryTypeName(query.Type);
    const bool vowel = !name.empty() && std::string_view("aeiou").find(name[0]) != std::string_view::npos;
    out.refusal = (vowel ? "an " : "a ") + name + " query is not made into a view";
    if (type == QueryType::Union) out.refusal = "a union query is not translated: its parts are kept only as Access SQL text";
    return out;
  }
  if (!query.Parameters.empty()) {
    out.refusal = "a parameter query (parameter \"" + query.Parameters.front().Name + "\") has no view form";
    return out;
  }
  try {
    Translator t(query, sources);
    out.select = t.Run();
  } catch (const Refused& r) {
    out.select.clear();
    out.refusal = r.why;
  }
  return out;
}

}  // namespace dbshift::ddlgen
