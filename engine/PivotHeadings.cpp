/*
 * Works out the column headings of a crosstab query by running the query over the table rows held
 * in the database file. The entry point at the end finds the pivot column and hands its expression
 * to a reader, which loads the tables, joins them, filters by WHERE and gathers the distinct pivot
 * values. Joined rows are vectors of row numbers with one slot per table, so values stay in the
 * loaded sources and are looked up when an expression is evaluated. Whatever cannot be computed
 * reliably ends the reading with a thrown reason, which the entry point stores in place of
 * headings.
 */
#include "engine/PivotHeadings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ddlgen/PgViews.h"
#include "exprconv/Evaluate.h"

namespace dbshift {

namespace {

namespace access = dao::access;

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative char values other than EOF.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Thrown from any depth of the reading and caught in ReadPivotHeadings, which keeps the text as
// the reason no headings were read.
struct Refuse {
  std::string why;
};

// Join rows tried before the reading gives up: the rows are read into
// memory and joined pair by pair.
constexpr int64_t kMaxPairs = 50'000'000;
// Values read into memory before the reading gives up.
constexpr int64_t kMaxValues = 5'000'000;
// The null side of an outer join, and a table not yet joined.
constexpr int32_t kNone = -1;

// A field's position in `fields` is also its position in each row, and joined rows refer to `rows`
// by index, so neither may be reordered once loading is done.
struct Source {
  std::string ref;  // how expressions name it: the alias, else the table's name
  std::vector<std::string> fields;  // lower case
  // Per row, per field; nothing where the value has no form the evaluator
  // computes with exactly (bytes, Decimal's text, GUIDs).
  std::vector<std::vector<std::optional<AccessValue>>> rows;
};

// Null and nothing differ: a Null takes part in evaluation, while nothing leaves the evaluator
// without a value and so ends the reading if an expression asks for it.
std::optional<AccessValue> FromValue(const dao::Value& v, int32_t type) {
  if (v.IsNull()) return AccessValue::Null();
  switch (type) {
    case 1: case 2: case 3: case 4: case 16: return AccessValue::Whole(v.AsInt());
    case 5: case 6: case 7: return AccessValue::Real(v.AsDouble());
    case 8: return v.IsDate() ? std::optional(AccessValue::Date(v.AsDate().serial)) : std::nullopt;
    case 10: case 12: return AccessValue::Text(v.AsText());
    default: return std::nullopt;
  }
}

// Meant for one Run per object, since the sources, the name cache and the counters build up and
// are not reset. It keeps references to the database and the query, which must outlive it.
class HeadingReader {
 public:
  HeadingReader(access::AccessDatabase& db, const access::SavedQuery& q) : db_(db), q_(q) {}

  // Returns the headings in order, numbers as plain digits and text in double quotes. The steps
  // depend on each other: named_ must be set before Load, and the sources must be loaded before
  // Join or Compile resolves a name.
  std::vector<std::string> Run(const std::string& pivot) {
    if (!q_.Having.empty()) return Fail("it has a HAVING condition, whose groups decide the headings");
    if (!q_.Parameters.empty()) return Fail("it has parameters, whose values decide the headings");
    static const std::regex kClock("\\b(date|now|time)\\$?\\s*\\(", std::regex::icase);
    // The opening bracket must follow the word directly or after spaces, so Now() is caught while
    // DateAdd( is not.
    if (std::regex_search(pivot, kClock) || std::regex_search(q_.Where, kClock)) {
      return Fail("its headings depend on the day it runs (Date, Now or Time)");
    }
    if (q_.Tables.empty()) return Fail("it reads no table");
    // Only the columns the expressions may name are read.
    named_ = Lower(pivot + "\n" + q_.Where);
    // The line breaks keep the end of one expression and the start of the next from running
    // together into a name neither holds.
    for (const auto& j : q_.Joins) named_ += "\n" + Lower(j.Condition);
    for (const auto& t : q_.Tables) Load(t);
    std::vector<std::vector<int32_t>> rows = Join();
    if (!q_.Where.empty()) {
      const AccessExpression where = Compile(q_.Where, "its WHERE");
      // Truth takes Null for false, so a row whose WHERE comes out Null is dropped, as in SQL.
      std::erase_if(rows, [&](const auto& r) { return !Truth(Eval(where, r, "its WHERE"), "its WHERE"); });
    }
    const AccessExpression p = Compile(pivot, "its PIVOT");
    std::map<std::string, std::string> texts;  // lower case -> the value
    // The integer key sorts by value, so 2 comes before 10, which the heading texts would put the
    // other way round.
    std::map<int64_t, std::string> numbers;
    for (const auto& r : rows) {
      const AccessValue v = Eval(p, r, "its PIVOT");
      switch (v.kind) {
        // The unmatched side of an outer join reads as Null as well, so a pivot on such a column
        // ends here even if the table itself stores no Nulls.
        case AccessValue::Kind::Null:
          return Fail("its PIVOT (" + pivot + ") holds Nulls, whose column (<>) no view gives");
        case AccessValue::Kind::Whole: numbers.emplace(v.whole, std::to_string(v.whole)); break;
        case AccessValue::Kind::Real: {
          // NaN fails the first test and infinity the second. Up to 1e15 a whole double converts
          // to int64_t exactly, so 3.0 gives the same heading, 3, as the whole number 3.
          if (v.real != std::floor(v.real) || std::fabs(v.real) > 1e15) {
            return Fail("its PIVOT (" + pivot + ") gives a number with a fraction, whose heading follows the "
                        "client's regional settings");
          }
          const auto n = static_cast<int64_t>(v.real);
          numbers.emplace(n, std::to_string(n));
          break;
        }
        case AccessValue::Kind::Text: {
          const std::string& s = v.text;
          // The heading is wrapped in double quotes below, so a quote inside it would end it
          // early. The length is counted in bytes, not characters.
          if (s.empty() || s.find('"') != std::string::npos || s.size() > 64) {
            return Fail("its PIVOT (" + pivot + ") gives a value (" + s.substr(0, 64) + ") no heading is made of");
          }
          // Access makes one column of 'Sales' and 'sales'; which spelling
          // heads it is not known here.
          auto [it, added] = texts.emplace(Lower(s), s);
          // A repeat in the same spelling passes and adds nothing. After 'Sales', the value
          // 'sales' finds the same key with another spelling and ends the reading.
          if (!added && it->second != s) {
            return Fail("its PIVOT values " + it->second + " and " + s + " differ in letter case alone");
          }
          break;
        }
        case AccessValue::Kind::Bool:
          return Fail("its PIVOT (" + pivot + ") gives a Yes/No, whose heading no view gives");
        case AccessValue::Kind::Date:
          return Fail("its PIVOT (" + pivot + ") gives a date, whose heading follows the client's regional settings");
      }
    }
    if (!texts.empty() && !numbers.empty()) return Fail("its PIVOT (" + pivot + ") gives both text and numbers");
    if (texts.empty() && numbers.empty()) return Fail("its tables give no rows to read the headings from");
    // Access's order of the headings: ascending, text without case.
    std::vector<std::string> out;
    // At most one of the two maps has entries here. Numbers 10, 2, 10 give 2, 10; texts b, A give
    // "A", "b".
    for (const auto& [n, h] : numbers) out.push_back(h);
    for (const auto& [key, h] : texts) out.push_back("\"" + h + "\"");
    return out;
  }

 private:
  // The vector return type lets Run write `return Fail(...)`; [[noreturn]] lets functions of other
  // return types call it as a plain statement.
  [[noreturn]] static std::vector<std::string> Fail(std::string why) { throw Refuse{std::move(why)}; }

  // Adds one entry to sources_ for the query table. A table used twice under two aliases is loaded
  // twice, and both copies count towards kMaxValues.
  void Load(const access::QueryTable& t) {
    const access::TableDef* def = nullptr;
    for (const auto& d : db_.TableDefs()) {
      // Linked tables, which carry a Connect or SourceTableName, and tables marked unreadable are
      // passed over, so a query on them is refused below.
      if (Lower(d.Name) == Lower(t.Name) && d.Connect.empty() && d.SourceTableName.empty() && d.Unreadable.empty()) {
        def = &d;
      }
    }
    if (!def) Fail("it reads " + t.Name + ", which is no table of the file");
    Source s;
    s.ref = t.Alias.empty() ? t.Name : t.Alias;
    for (const auto& f : def->Fields) s.fields.push_back(Lower(f.Name));
    auto rows = db_.OpenRows(def->Name);
    std::vector<int> at;
    // Positions in the row reader are looked up by name once, as they need not follow the order of
    // the definition.
    for (const auto& f : def->Fields) at.push_back(rows->FieldIndex(f.Name));
    while (rows->Next()) {
      auto& row = s.rows.emplace_back();
      // A field that is not read still gets an empty slot, which keeps row positions in step with
      // s.fields.
      for (size_t i = 0; i < def->Fields.size(); ++i) {
        const int32_t type = def->Fields[i].Type;
        // Values no expression here computes with are not read.
        const bool read = (type <= 8 || type == 10 || type == 12 || type == 16) &&
                          named_.find(s.fields[i]) != std::string::npos;
        if (read && ++values_ > kMaxValues) Fail("its tables hold too many values to read the headings from here");
        row.push_back(read ? FromValue(rows->Get(at[i]), type) : std::nullopt);
      }
    }
    sources_.push_back(std::move(s));
  }

  // Gives the index into sources_ for a table name or alias used by a join; the comparison ignores
  // case.
  size_t Named(const std::string& name) const {
    for (size_t k = 0; k < sources_.size(); ++k) {
      if (Lower(sources_[k].ref) == Lower(name)) return k;
    }
    Fail("a join names " + name + ", which is not among its tables");
  }

  // The joins in the order Access keeps them, each adding one table onto
  // the joins before it, as the view nests them; tables in no join follow
  // as a cross product.
  std::vector<std::vector<int32_t>> Join() {
    const size_t n = sources_.size();
    // Entries with the same tables and kind are folded into one, so a.x=b.x and a.y=b.y become
    // (a.x=b.x) And (a.y=b.y). Left apart, the second would find both tables already joined and be
    // refused below.
    std::vector<access::QueryJoin> joins;
    for (const auto& jn : q_.Joins) {
      if (jn.Condition.empty()) Fail("a join has no condition");
      bool merged = false;
      for (auto& j : joins) {
        if (Lower(j.Left) == Lower(jn.Left) && Lower(j.Right) == Lower(jn.Right) && j.Kind == jn.Kind) {
          j.Condition = "(" + j.Condition + ") And (" + jn.Condition + ")";
          merged = true;
        }
      }
      if (!merged) joins.push_back(jn);
    }
    std::vector<bool> in(n, false);
    // Slot k of a joined row is a row number in sources_[k].rows, or kNone.
    std::vector<std::vector<int32_t>> cur;
    auto start = [&](size_t k) {
      in[k] = true;
      for (size_t i = 0; i < sources_[k].rows.size(); ++i) {
        cur.emplace_back(n, kNone)[k] = static_cast<int32_t>(i);
      }
    };
    std::vector<bool> done(joins.size(), false);
    size_t left = joins.size();
    // Passes repeat because a join can be used only once one of its tables is in. With A-B, C-D,
    // B-C, the first pass takes A-B, skips C-D and takes B-C; the second takes C-D. A pass that
    // adds nothing ends the loop.
    for (bool progress = true; left && progress;) {
      progress = false;
      for (size_t j = 0; j < joins.size(); ++j) {
        if (done[j]) continue;
        const size_t l = Named(joins[j].Left), r = Named(joins[j].Right);
        auto kind = static_cast<access::JoinKind>(joins[j].Kind);
        if (kind != access::JoinKind::Inner && kind != access::JoinKind::Left && kind != access::JoinKind::Right) {
          Fail("a join of kind " + std::to_string(joins[j].Kind) + " is not read");
        }
        size_t add;
        if (!in[l] && !in[r] && std::none_of(in.begin(), in.end(), [](bool b) { return b; })) {
          start(l);
          add = r;
        } else if (in[l] && !in[r]) {
          add = r;
        } else if (in[r] && !in[l]) {
          add = l;
          // JoinOne sees the rows joined so far as its left side. When the table being added is
          // the join's own left one, the sides are swapped, so Left and Right must swap too.
          if (kind == access::JoinKind::Left) kind = access::JoinKind::Right;
          else if (kind == access::JoinKind::Right) kind = access::JoinKind::Left;
        } else if (in[l] && in[r]) {
          Fail("two of its joins link the same tables");
        } else {
          continue;
        }
        cur = JoinOne(cur, add, kind, joins[j].Condition);
        in[add] = true;
        done[j] = true;
        --left;
        progress = true;
      }
    }
    // Joins left over here touch no table reached so far, such as C-D beside A-B.
    if (left) Fail("its joins do not link into one tree");
    for (size_t k = 0; k < n; ++k) {
      if (in[k]) continue;
      // The flags are asked rather than whether `cur` is empty: a join may have matched nothing,
      // and the product with further tables must then stay empty.
      if (std::none_of(in.begin(), in.end(), [](bool b) { return b; })) {
        start(k);
        continue;
      }
      std::vector<std::vector<int32_t>> next;
      for (const auto& r : cur) {
        for (size_t i = 0; i < sources_[k].rows.size(); ++i) {
          Spend(1);
          next.push_back(r);
          next.back()[k] = static_cast<int32_t>(i);
        }
      }
      cur = std::move(next);
      in[k] = true;
    }
    return cur;
  }

  // `cur` joined to source `add`; Left keeps every row of `cur`, Right
  // every row of `add`.
  std::vector<std::vector<int32_t>> JoinOne(const std::vector<std::vector<int32_t>>& cur, size_t add,
                                            access::JoinKind kind, const std::string& condition) {
    // Each pair is tested with the compiled condition, whether it was found by key or by trying
    // each row.
    const AccessExpression on = Compile(condition, "a join condition");
    const auto& rows = sources_[add].rows;
    std::vector<std::vector<int32_t>> next;
    std::vector<bool> matched(rows.size(), false);
    // Column = column joins go by the values' keys where those compare as
    // the evaluator compares them; the condition still decides each pair.
    const auto keyed = KeyedRows(cur, add, condition);
    for (size_t n = 0; n < cur.size(); ++n) {
      const auto& r = cur[n];
      bool any = false;
      // A working copy whose slot for `add` is overwritten for each candidate; the other slots
      // stay as they are in `cur`.
      std::vector<int32_t> pair = r;
      const std::vector<size_t>* candidates = nullptr;
      if (keyed) {
        const auto it = keyed->byKey.find(keyed->curKeys[n]);
        // An empty key means a Null in a compared column, which equals nothing. With no candidates
        // `any` stays false, so a Left join still keeps the row.
        if (it == keyed->byKey.end() || keyed->curKeys[n].empty()) {
          candidates = &keyed->none;
        } else {
          candidates = &it->second;
        }
      }
      // A null `candidates` means there are no keys and each row of `add` is tried. Keyed
      // candidates are in rising row order too, so both ways give the same order of results.
      const size_t count = candidates ? candidates->size() : rows.size();
      for (size_t c = 0; c < count; ++c) {
        const size_t i = candidates ? (*candidates)[c] : c;
        Spend(1);
        pair[add] = static_cast<int32_t>(i);
        if (!Truth(Eval(on, pair, "a join condition"), "a join condition")) continue;
        next.push_back(pair);
        any = true;
        matched[i] = true;
      }
      // The last candidate tried is still in the slot, so it is reset to kNone before the row is
      // kept as unmatched.
      if (!any && kind == access::JoinKind::Left) {
        pair[add] = kNone;
        next.push_back(pair);
      }
    }
    // Rows of `add` that matched nothing follow at the end, with the other tables' slots at kNone
    // so that their columns read as Null.
    if (kind == access::JoinKind::Right) {
      for (size_t i = 0; i < rows.size(); ++i) {
        if (matched[i]) continue;
        next.emplace_back(sources_.size(), kNone)[add] = static_cast<int32_t>(i);
      }
    }
    return next;
  }

  // byKey holds no empty key, and curKeys runs parallel to `cur`. `none` is an empty list to point
  // at, since a null pointer would mean trying each row.
  struct Keyed {
    std::unordered_map<std::string, std::vector<size_t>> byKey;  // rows of the added table
    std::vector<std::string> curKeys;  // per joined row; empty where a value is Null
    std::vector<size_t> none;
  };

  // The key of a value as an equality compares it; nothing where keys could
  // part values the evaluator takes for equal (text beyond ASCII, whose
  // case it folds, or a type beside another).
  static std::optional<std::string> Key(const std::optional<AccessValue>& v, char& kind) {
    // `kind` starts at 0 for a column pair and is set by the first value that is not Null; a later
    // value of another kind makes the key fail. A Null gives an empty key and leaves `kind` alone.
    if (!v) return std::nullopt;
    char k = 0;
    std::string key;
    switch (v->kind) {
      case AccessValue::Kind::Null: return std::string();
      case AccessValue::Kind::Whole:
      case AccessValue::Kind::Bool:
        k = 'n';
        key = std::to_string(v->whole);
        break;
      case AccessValue::Kind::Real: {
        k = 'n';
        // Whole 5 and real 5.0 must share the key 5. A real with a fraction or beyond 1e15 has no
        // such integer text, so keying is given up.
        if (v->real != std::floor(v->real) || std::fabs(v->real) > 1e15) return std::nullopt;
        key = std::to_string(static_cast<int64_t>(v->real));
        break;
      }
      case AccessValue::Kind::Text:
        k = 't';
        for (char c : v->text) {
          if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        }
        key = Lower(v->text);
        break;
      default: return std::nullopt;
    }
    if (kind && kind != k) return std::nullopt;
    kind = k;
    return key;
  }

  // `condition` as column = column terms joined by And, each pairing a
  // column of `add` with one of the tables joined before; keyed rows, or
  // nothing where the condition is of another form.
  std::optional<Keyed> KeyedRows(const std::vector<std::vector<int32_t>>& cur, size_t add,
                                 const std::string& condition) {
    // Brackets can be dropped because only terms joined by And are accepted, and their grouping
    // does not change the result. A condition with Or fails further down, as its pieces are not
    // single column names.
    std::string flat;
    for (char c : condition) {
      if (c != '(' && c != ')') flat += c;
    }
    static const std::regex kAnd("\\s+and\\s+", std::regex::icase);
    std::vector<std::pair<std::pair<size_t, size_t>, std::pair<size_t, size_t>>> terms;  // (added, joined)
    for (std::sregex_token_iterator it(flat.begin(), flat.end(), kAnd, -1), end; it != end; ++it) {
      const std::string term = it->str();
      const size_t eq = term.find('=');
      // The second test turns away <>, <= and >=, which would otherwise pass or be cut at their
      // equals sign.
      if (eq == std::string::npos || term.find_first_of("<>", 0) != std::string::npos) return std::nullopt;
      std::optional<std::pair<size_t, size_t>> side[2];
      for (int s = 0; s < 2; ++s) {
        std::string r = ddlgen::BracketAccessNames(s == 0 ? term.substr(0, eq) : term.substr(eq + 1),
                                                   [this](std::string_view n) { return Resolve(n).has_value(); });
        const size_t b = r.find_first_not_of(" \t\r\n"), e = r.find_last_not_of(" \t\r\n");
        if (b == std::string::npos) return std::nullopt;
        r = r.substr(b, e - b + 1);
        // The whole side must be one bracketed name with at least one character in it; a call, a
        // constant or a sum leaves the condition to be tried pair by pair.
        if (r.size() < 3 || r.front() != '[' || r.find(']') != r.size() - 1) return std::nullopt;
        side[s] = Resolve(r.substr(1, r.size() - 2));
        if (!side[s]) return std::nullopt;
      }
      // Terms are stored with the added table's column first, whichever way round the condition
      // writes them.
      if (side[0]->first == add && side[1]->first != add) {
        terms.push_back({*side[0], *side[1]});
      } else if (side[1]->first == add && side[0]->first != add) {
        terms.push_back({*side[1], *side[0]});
      } else {
        return std::nullopt;
      }
    }
    if (terms.empty()) return std::nullopt;
    Keyed out;
    // Values on both sides are tried through Key before a key is built, because keyOf below takes
    // its result without a check. One value with no key turns keying off for the whole join.
    for (const auto& [added, joined] : terms) {
      // Both sides of a term must give keys of one kind.
      char kind = 0;
      for (const auto& row : sources_[added.first].rows) {
        if (!Key(row[added.second], kind)) return std::nullopt;
      }
      for (const auto& r : cur) {
        if (r[joined.first] == kNone) continue;
        if (!Key(sources_[joined.first].rows[static_cast<size_t>(r[joined.first])][joined.second], kind)) {
          return std::nullopt;
        }
      }
    }
    auto keyOf = [&](auto value) {
      std::string key;
      for (size_t t = 0; t < terms.size(); ++t) {
        char kind = 0;
        const std::string part = *Key(value(t), kind);
        // `kind` tells a Null from an empty text, as both give an empty part but only the text
        // sets it to 't'.
        if (part.empty() && !kind) return std::string();  // Null: no match
        key += part;
        // The separator keeps the parts ab, c apart from a, bc. It also makes the key of a single
        // empty text non-empty, so that it is not taken for a Null.
        key += '\x1F';
      }
      return key;
    };
    const auto& rows = sources_[add].rows;
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string k = keyOf([&](size_t t) { return rows[i][terms[t].first.second]; });
      if (!k.empty()) out.byKey[k].push_back(i);
    }
    for (const auto& r : cur) {
      out.curKeys.push_back(keyOf([&](size_t t) -> std::optional<AccessValue> {
        const auto& j = terms[t].second;
        // A table missing from this row through an outer join counts as Null, so the row gets an
        // empty key and no candidates.
        if (r[j.first] == kNone) return AccessValue::Null();
        return sources_[j.first].rows[static_cast<size_t>(r[j.first])][j.second];
      }));
    }
    return out;
  }

  // The count runs over the joins and cross products of the whole query. Crossing 3,000 rows with
  // 20,000 would make 60,000,000 pairs and stops past 50,000,000.
  void Spend(int64_t n) {
    pairs_ += n;
    if (pairs_ > kMaxPairs) Fail("its tables join into too many rows to read the headings from here");
  }

  // The source and field a name the evaluator passes names: "table<sep>column"
  // or a bare column one table alone holds.
  std::optional<std::pair<size_t, size_t>> Resolve(std::string_view name) {
    const std::string key(name);
    // Misses are remembered as well as hits, so this may be asked only after the last Load; an
    // earlier miss would stay a miss.
    if (auto it = resolved_.find(key); it != resolved_.end()) return it->second;
    std::optional<std::pair<size_t, size_t>> hit;
    bool twice = false;
    const size_t cut = key.find(ddlgen::kAccessQualify);
    const std::string col = Lower(cut == std::string::npos ? key : key.substr(cut + 1));
    for (size_t k = 0; k < sources_.size(); ++k) {
      if (cut != std::string::npos && Lower(sources_[k].ref) != Lower(key.substr(0, cut))) continue;
      const auto& f = sources_[k].fields;
      const auto it = std::find(f.begin(), f.end(), col);
      if (it == f.end()) continue;
      // With a column id in two tables, the bare name resolves to nothing, while the name
      // qualified by either table finds its own column.
      twice = twice || hit.has_value();
      hit = std::make_pair(k, static_cast<size_t>(it - f.begin()));
    }
    // A bare name two tables hold is ambiguous, in Access too.
    if (twice) hit.reset();
    resolved_.emplace(key, hit);
    return hit;
  }

  // Names that Resolve knows are bracketed before parsing. `what` names the expression in the
  // reason given when it cannot be read.
  AccessExpression Compile(const std::string& text, const std::string& what) {
    const std::string bracketed =
        ddlgen::BracketAccessNames(text, [this](std::string_view n) { return Resolve(n).has_value(); });
    AccessExpression e = AccessExpression::Read(bracketed, "", false);
    if (!e.Ok()) Fail(what + " (" + text + ") is not evaluated: " + e.Error());
    return e;
  }

  AccessValue Eval(const AccessExpression& e, const std::vector<int32_t>& row, const std::string& what) {
    std::string unknown;
    // Gives nothing in two cases: the name does not resolve, which is noted in `unknown`, or the
    // stored value has no usable form, which leaves `unknown` empty and the evaluator's own error
    // to report.
    const AccessRowLookup lookup = [&](std::string_view name) -> std::optional<AccessValue> {
      const auto hit = Resolve(name);
      if (!hit) {
        unknown = std::string(name);
        std::replace(unknown.begin(), unknown.end(), ddlgen::kAccessQualify, '.');
        return std::nullopt;
      }
      const int32_t r = row[hit->first];
      // This is where the unmatched side of an outer join becomes Null, for join conditions, WHERE
      // and PIVOT alike.
      if (r == kNone) return AccessValue::Null();
      return sources_[hit->first].rows[static_cast<size_t>(r)][hit->second];
    };
    AccessEvaluation v = e.Evaluate(lookup, 0);
    if (!v.value && !unknown.empty()) {
      Fail(what + " names " + unknown + ", which is no column of one of its tables (none, or two hold it, or "
           "its value is of a type not compared here)");
    }
    if (!v.value) Fail(what + " is not evaluated exactly: " + v.error);
    return *v.value;
  }

  // Numbers count as true unless zero, so -1 and 5 both pass. Null is false, and text or a date
  // ends the reading.
  static bool Truth(const AccessValue& v, const std::string& what) {
    switch (v.kind) {
      case AccessValue::Kind::Null: return false;
      case AccessValue::Kind::Bool:
      case AccessValue::Kind::Whole: return v.whole != 0;
      case AccessValue::Kind::Real: return v.real != 0;
      default: Fail(what + " gives no Yes/No");
    }
  }

  access::AccessDatabase& db_;
  const access::SavedQuery& q_;
  // In the order of q_.Tables; slots of joined rows and the results of Resolve are indexes into
  // it.
  std::vector<Source> sources_;
  // An entry without a value records a name that matched no column or more than one.
  std::unordered_map<std::string, std::optional<std::pair<size_t, size_t>>> resolved_;
  int64_t pairs_ = 0;
  std::string named_;  // the expressions' text, lower case
  int64_t values_ = 0;
};

}  // namespace

// Fills q.PivotHeadings, or leaves it empty and puts the reason in q.PivotHeadingsNot. The early
// returns leave both untouched, and exceptions other than Refuse pass to the caller.
void ReadPivotHeadings(access::AccessDatabase& db, access::SavedQuery& q) {
  if (q.Type != static_cast<int32_t>(access::QueryType::Crosstab)) return;
  const access::QueryColumn* pivot = nullptr;
  for (const auto& c : q.Columns) {
    if (c.Flag & access::kCrosstabPivot) pivot = &c;
  }
  if (!pivot) return;
  // A list of headings of its own: nothing to read.
  static const std::regex kIn("\\bin\\s*\\(", std::regex::icase);
  // The word boundary keeps Min( from being taken for In(.
  if (std::regex_search(pivot->Expression, kIn)) return;
  q.PivotHeadings.clear();
  q.PivotHeadingsNot.clear();
  try {
    // Run returns before the assignment, so a refusal partway through leaves no partial list.
    q.PivotHeadings = HeadingReader(db, q).Run(pivot->Expression);
  } catch (const Refuse& r) {
    q.PivotHeadings.clear();
    q.PivotHeadingsNot = r.why;
  }
}

}  // namespace dbshift
