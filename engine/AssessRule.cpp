#include "engine/AssessRule.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace dbshift {

namespace {

// A value while the rule is evaluated.
struct V {
  enum Kind { Null, Number, Text, Date, Bool } kind = Null;
  double n = 0;  // Number, Date serial, Bool (-1 or 0)
  std::string s;
  static V Num(double d) { return {Number, d, {}}; }
  static V Str(std::string t) { return {Text, 0, std::move(t)}; }
  static V Day(double d) { return {Date, d, {}}; }
  static V Truth(bool b) { return {Bool, b ? -1.0 : 0.0, {}}; }
};

// Raised while evaluating when a value cannot be compared exactly.
struct Unknowable {};
// Raised while compiling what this does not evaluate.
struct NotCompiled {};

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

double CivilSerial(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097 + static_cast<long>(doe) - 719468;  // since 1970-01-01
  return static_cast<double>(days + 25569);
}

namespace {

double Serial(int y, int m, int d) { return CivilSerial(y, m, d); }

void CivilOf(double serial, int& y, int& m, int& d) {
  long z = static_cast<long>(std::floor(serial)) - 25569 + 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe) + static_cast<int>(era) * 400 + (m <= 2);
}

// "#m/d/yyyy#", "#yyyy-mm-dd#", either with " hh:mm[:ss]".
std::optional<double> DateLiteralSerial(std::string_view text) {
  int a = 0, b = 0, c = 0, hh = 0, mm = 0, ss = 0;
  char sep1 = 0, sep2 = 0;
  std::string t(text);
  int read = 0;
  if (std::sscanf(t.c_str(), "%d%c%d%c%d%n", &a, &sep1, &b, &sep2, &c, &read) != 5 || sep1 != sep2) return {};
  if (sep1 != '/' && sep1 != '-') return {};
  std::string rest = t.substr(static_cast<size_t>(read));
  if (!rest.empty() && std::sscanf(rest.c_str(), " %d:%d:%d", &hh, &mm, &ss) < 2) return {};
  int y = c, m = a, d = b;
  if (a > 31) y = a, m = b, d = c;
  else if (y < 100) y += y < 30 ? 2000 : 1900;
  if (m < 1 || m > 12 || d < 1 || d > 31) return {};
  return Serial(y, m, d) + (hh * 3600 + mm * 60 + ss) / 86400.0;
}

// Access's Like: * any run, ? one character, # one digit, [abc] [!abc]
// [a-z] one of a set; letter case ignored.
bool LikeMatch(std::string_view s, std::string_view p) {
  if (p.empty()) return s.empty();
  const char pc = p[0];
  if (pc == '*') {
    for (size_t i = 0; i <= s.size(); ++i)
      if (LikeMatch(s.substr(i), p.substr(1))) return true;
    return false;
  }
  if (s.empty()) return false;
  const char sc = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  if (pc == '?') return LikeMatch(s.substr(1), p.substr(1));
  if (pc == '#') return std::isdigit(static_cast<unsigned char>(s[0])) && LikeMatch(s.substr(1), p.substr(1));
  if (pc == '[') {
    size_t close = p.find(']', 1);
    if (close == std::string_view::npos) throw Unknowable{};
    std::string_view set = p.substr(1, close - 1);
    bool negate = !set.empty() && set[0] == '!';
    if (negate) set.remove_prefix(1);
    bool in = false;
    for (size_t i = 0; i < set.size(); ++i) {
      char lo = static_cast<char>(std::tolower(static_cast<unsigned char>(set[i])));
      if (i + 2 < set.size() && set[i + 1] == '-') {
        char hi = static_cast<char>(std::tolower(static_cast<unsigned char>(set[i + 2])));
        in = in || (sc >= lo && sc <= hi);
        i += 2;
      } else {
        in = in || sc == lo;
      }
    }
    return in != negate && LikeMatch(s.substr(1), p.substr(close + 1));
  }
  return sc == std::tolower(static_cast<unsigned char>(pc)) && LikeMatch(s.substr(1), p.substr(1));
}

}  // namespace

struct AccessRule::Node {
  enum Op {
    Literal, Column, Or, And, Not, Compare, Between, In, IsNull, Like, Concat, Add, Sub, Mul, Div, IntDiv, Mod,
    Neg, Call
  } op = Literal;
  V value;            // Literal
  std::string name;   // Column, Call (function name), Compare (operator)
  std::vector<std::unique_ptr<Node>> kids;
};

namespace {

using Node = AccessRule::Node;
using NodePtr = std::unique_ptr<Node>;

NodePtr Make(Node::Op op, std::vector<NodePtr> kids = {}, std::string name = {}) {
  auto n = std::make_unique<Node>();
  n->op = op;
  n->kids = std::move(kids);
  n->name = std::move(name);
  return n;
}

std::vector<NodePtr> Kids(NodePtr a, NodePtr b = nullptr, NodePtr c = nullptr) {
  std::vector<NodePtr> v;
  v.push_back(std::move(a));
  if (b) v.push_back(std::move(b));
  if (c) v.push_back(std::move(c));
  return v;
}

// The functions evaluated, with their argument counts.
struct Function {
  const char* name;
  size_t minArgs, maxArgs;
};
constexpr Function kFunctions[] = {
    {"Date", 0, 0},  {"Now", 0, 0},   {"Len", 1, 1},   {"UCase", 1, 1}, {"LCase", 1, 1}, {"Trim", 1, 1},
    {"LTrim", 1, 1}, {"RTrim", 1, 1}, {"Left", 2, 2},  {"Right", 2, 2}, {"Mid", 2, 3},   {"Year", 1, 1},
    {"Month", 1, 1}, {"Day", 1, 1},   {"Abs", 1, 1},   {"Int", 1, 1},   {"Nz", 1, 2},    {"IsNull", 1, 1},
};

const Function* FindFunction(std::string_view name) {
  for (const auto& f : kFunctions)
    if (IEquals(name, f.name)) return &f;
  return nullptr;
}

class RuleParser {
 public:
  RuleParser(std::string_view text, std::string_view column) : t_(text), column_(column) {}

  NodePtr Parse() {
    NodePtr n = OrExpr();
    Blank();
    if (pos_ != t_.size()) throw NotCompiled{};
    return n;
  }

 private:
  void Blank() {
    while (pos_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[pos_]))) ++pos_;
  }
  // The keyword `word` next (a whole word), taken when it is.
  bool Word(std::string_view word) {
    Blank();
    if (t_.size() - pos_ < word.size() || !IEquals(t_.substr(pos_, word.size()), word)) return false;
    size_t end = pos_ + word.size();
    if (end < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[end])) || t_[end] == '_')) return false;
    pos_ = end;
    return true;
  }
  bool Symbol(std::string_view sym) {
    Blank();
    if (t_.substr(pos_, sym.size()) != sym) return false;
    pos_ += sym.size();
    return true;
  }
  bool AtWord(std::string_view word) {
    size_t keep = pos_;
    bool at = Word(word);
    pos_ = keep;
    return at;
  }

  NodePtr OrExpr() {
    NodePtr n = AndExpr();
    while (Word("Or")) n = Make(Node::Or, Kids(std::move(n), AndExpr()));
    return n;
  }
  NodePtr AndExpr() {
    NodePtr n = NotExpr();
    while (Word("And")) n = Make(Node::And, Kids(std::move(n), NotExpr()));
    return n;
  }
  NodePtr NotExpr() {
    if (Word("Not")) return Make(Node::Not, Kids(NotExpr()));
    return Comparison();
  }
  // A column rule may leave out its left operand: ">0", "Between 0 And 1".
  bool AtComparisonOperator() {
    Blank();
    if (pos_ >= t_.size()) return false;
    char c = t_[pos_];
    return c == '<' || c == '>' || c == '=' || AtWord("Between") || AtWord("In") || AtWord("Is") ||
           AtWord("Like") || (AtWord("Not") && NotBeforeOperator());
  }
  bool NotBeforeOperator() {
    size_t keep = pos_;
    Word("Not");
    bool yes = AtWord("Between") || AtWord("In") || AtWord("Like");
    pos_ = keep;
    return yes;
  }
  NodePtr ColumnSelf() {
    if (column_.empty()) throw NotCompiled{};
    return Make(Node::Column, {}, std::string(column_));
  }
  NodePtr Comparison() {
    NodePtr left = AtComparisonOperator() ? ColumnSelf() : Concat();
    for (const char* op : {"<=", ">=", "<>", "=", "<", ">"}) {
      if (Symbol(op)) return Make(Node::Compare, Kids(std::move(left), Concat()), op);
    }
    if (Word("Is")) {
      bool negate = Word("Not");
      if (!Word("Null")) throw NotCompiled{};
      NodePtr n = Make(Node::IsNull, Kids(std::move(left)));
      return negate ? Make(Node::Not, Kids(std::move(n))) : std::move(n);
    }
    bool negate = Word("Not");
    NodePtr n;
    if (Word("Between")) {
      NodePtr low = Concat();
      if (!Word("And")) throw NotCompiled{};
      n = Make(Node::Between, Kids(std::move(left), std::move(low), Concat()));
    } else if (Word("In")) {
      if (!Symbol("(")) throw NotCompiled{};
      std::vector<NodePtr> kids;
      kids.push_back(std::move(left));
      do kids.push_back(Concat());
      while (Symbol(","));
      if (!Symbol(")")) throw NotCompiled{};
      n = Make(Node::In, std::move(kids));
    } else if (Word("Like")) {
      n = Make(Node::Like, Kids(std::move(left), Concat()));
    } else {
      if (negate) throw NotCompiled{};
      return left;
    }
    return negate ? Make(Node::Not, Kids(std::move(n))) : std::move(n);
  }
  NodePtr Concat() {
    NodePtr n = Additive();
    while (Symbol("&")) n = Make(Node::Concat, Kids(std::move(n), Additive()));
    return n;
  }
  NodePtr Additive() {
    NodePtr n = Term();
    for (;;) {
      if (Symbol("+")) n = Make(Node::Add, Kids(std::move(n), Term()));
      else if (Symbol("-")) n = Make(Node::Sub, Kids(std::move(n), Term()));
      else return n;
    }
  }
  NodePtr Term() {
    NodePtr n = Unary();
    for (;;) {
      if (Symbol("*")) n = Make(Node::Mul, Kids(std::move(n), Unary()));
      else if (Symbol("/")) n = Make(Node::Div, Kids(std::move(n), Unary()));
      else if (Symbol("\\")) n = Make(Node::IntDiv, Kids(std::move(n), Unary()));
      else if (Word("Mod")) n = Make(Node::Mod, Kids(std::move(n), Unary()));
      else return n;
    }
  }
  NodePtr Unary() {
    if (Symbol("-")) return Make(Node::Neg, Kids(Unary()));
    if (Symbol("+")) return Unary();
    return Primary();
  }
  NodePtr Literal(V v) {
    auto n = Make(Node::Literal);
    n->value = std::move(v);
    return n;
  }
  NodePtr Primary() {
    Blank();
    if (pos_ >= t_.size()) throw NotCompiled{};
    const char c = t_[pos_];
    if (c == '(') {
      ++pos_;
      NodePtr n = OrExpr();
      if (!Symbol(")")) throw NotCompiled{};
      return n;
    }
    if (c == '"' || c == '\'') {
      std::string text;
      for (++pos_;; ++pos_) {
        if (pos_ >= t_.size()) throw NotCompiled{};
        if (t_[pos_] == c) {
          if (pos_ + 1 < t_.size() && t_[pos_ + 1] == c) {
            text += c;
            ++pos_;
            continue;
          }
          ++pos_;
          break;
        }
        text += t_[pos_];
      }
      return Literal(V::Str(std::move(text)));
    }
    if (c == '#') {
      size_t close = t_.find('#', pos_ + 1);
      if (close == std::string_view::npos) throw NotCompiled{};
      auto serial = DateLiteralSerial(t_.substr(pos_ + 1, close - pos_ - 1));
      if (!serial) throw NotCompiled{};
      pos_ = close + 1;
      return Literal(V::Day(*serial));
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      std::string text(t_.substr(pos_));
      char* end = nullptr;
      double d = std::strtod(text.c_str(), &end);
      if (end == text.c_str()) throw NotCompiled{};
      pos_ += static_cast<size_t>(end - text.c_str());
      return Literal(V::Num(d));
    }
    if (c == '[') {
      size_t close = t_.find(']', pos_);
      if (close == std::string_view::npos) throw NotCompiled{};
      std::string name(t_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return Make(Node::Column, {}, name);
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = pos_;
      while (pos_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[pos_])) || t_[pos_] == '_')) ++pos_;
      std::string word(t_.substr(start, pos_ - start));
      if (IEquals(word, "True")) return Literal(V::Truth(true));
      if (IEquals(word, "False")) return Literal(V::Truth(false));
      if (IEquals(word, "Null")) return Literal(V{});
      if (Symbol("(")) {
        const Function* f = FindFunction(word);
        if (!f) throw NotCompiled{};
        std::vector<NodePtr> args;
        if (!Symbol(")")) {
          do args.push_back(OrExpr());
          while (Symbol(","));
          if (!Symbol(")")) throw NotCompiled{};
        }
        if (args.size() < f->minArgs || args.size() > f->maxArgs) throw NotCompiled{};
        return Make(Node::Call, std::move(args), f->name);
      }
      // Date and Now are also written without parentheses.
      if (IEquals(word, "Date") || IEquals(word, "Now")) return Make(Node::Call, {}, IEquals(word, "Date") ? "Date" : "Now");
      // A bare word is a column of the table (checked when the row is read).
      return Make(Node::Column, {}, word);
    }
    throw NotCompiled{};
  }

  std::string_view t_;
  std::string_view column_;
  size_t pos_ = 0;
};

V FromValue(const dao::Value& v) {
  if (v.IsNull()) return {};
  if (v.IsInteger()) return V::Num(static_cast<double>(v.AsInt()));
  if (v.IsReal()) return V::Num(v.AsDouble());
  if (v.IsDate()) return V::Day(v.AsDate().serial);
  if (v.IsText()) return V::Str(v.AsText());
  throw Unknowable{};
}

double AsNumber(const V& v) {
  if (v.kind == V::Text) {
    char* end = nullptr;
    double d = std::strtod(v.s.c_str(), &end);
    if (v.s.empty() || end == v.s.c_str()) throw Unknowable{};
    while (*end == ' ') ++end;
    if (*end) throw Unknowable{};
    return d;
  }
  return v.n;
}

std::string AsText(const V& v) {
  if (v.kind == V::Text) return v.s;
  if (v.kind == V::Number) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v.n);
    return buf;
  }
  throw Unknowable{};
}

int CompareValues(const V& a, const V& b) {
  if (a.kind == V::Text && b.kind == V::Text) {
    int c = strcasecmp(a.s.c_str(), b.s.c_str());
    return c < 0 ? -1 : c > 0;
  }
  const double x = AsNumber(a), y = AsNumber(b);
  return x < y ? -1 : x > y;
}

class Evaluator {
 public:
  Evaluator(const RuleRowLookup& row, dao::Date now) : row_(row), now_(now) {}

  V Eval(const Node& n) {
    switch (n.op) {
      case Node::Literal: return n.value;
      case Node::Column: {
        auto v = row_(n.name);
        if (!v) throw Unknowable{};
        return FromValue(*v);
      }
      case Node::Or: {
        V a = Eval(*n.kids[0]), b = Eval(*n.kids[1]);
        if (Truth(a) == 1 || Truth(b) == 1) return V::Truth(true);
        if (a.kind == V::Null || b.kind == V::Null) return {};
        return V::Truth(false);
      }
      case Node::And: {
        V a = Eval(*n.kids[0]), b = Eval(*n.kids[1]);
        if (Truth(a) == 0 || Truth(b) == 0) return V::Truth(false);
        if (a.kind == V::Null || b.kind == V::Null) return {};
        return V::Truth(true);
      }
      case Node::Not: {
        V a = Eval(*n.kids[0]);
        if (a.kind == V::Null) return {};
        return V::Truth(Truth(a) == 0);
      }
      case Node::Compare: {
        V a = Eval(*n.kids[0]), b = Eval(*n.kids[1]);
        if (a.kind == V::Null || b.kind == V::Null) return {};
        int c = CompareValues(a, b);
        const std::string& op = n.name;
        bool r = op == "=" ? c == 0 : op == "<>" ? c != 0 : op == "<" ? c < 0 : op == ">" ? c > 0
                 : op == "<=" ? c <= 0 : c >= 0;
        return V::Truth(r);
      }
      case Node::Between: {
        V a = Eval(*n.kids[0]), lo = Eval(*n.kids[1]), hi = Eval(*n.kids[2]);
        if (a.kind == V::Null || lo.kind == V::Null || hi.kind == V::Null) return {};
        return V::Truth(CompareValues(a, lo) >= 0 && CompareValues(a, hi) <= 0);
      }
      case Node::In: {
        V a = Eval(*n.kids[0]);
        if (a.kind == V::Null) return {};
        bool sawNull = false;
        for (size_t i = 1; i < n.kids.size(); ++i) {
          V b = Eval(*n.kids[i]);
          if (b.kind == V::Null) sawNull = true;
          else if (CompareValues(a, b) == 0) return V::Truth(true);
        }
        return sawNull ? V{} : V::Truth(false);
      }
      case Node::IsNull: return V::Truth(Eval(*n.kids[0]).kind == V::Null);
      case Node::Like: {
        V a = Eval(*n.kids[0]), p = Eval(*n.kids[1]);
        if (a.kind == V::Null || p.kind == V::Null) return {};
        return V::Truth(LikeMatch(AsText(a), AsText(p)));
      }
      case Node::Concat: {
        V a = Eval(*n.kids[0]), b = Eval(*n.kids[1]);
        std::string s;
        if (a.kind != V::Null) s += AsText(a);
        if (b.kind != V::Null) s += AsText(b);
        if (a.kind == V::Null && b.kind == V::Null) return {};
        return V::Str(s);
      }
      case Node::Add: case Node::Sub: case Node::Mul: case Node::Div: case Node::IntDiv: case Node::Mod:
        return Arithmetic(n);
      case Node::Neg: {
        V a = Eval(*n.kids[0]);
        if (a.kind == V::Null) return {};
        return V::Num(-AsNumber(a));
      }
      case Node::Call: return Call(n);
    }
    throw Unknowable{};
  }

  // 1 true, 0 false, -1 Null.
  static int Truth(const V& v) {
    if (v.kind == V::Null) return -1;
    return AsNumber(v) != 0 ? 1 : 0;
  }

 private:
  V Arithmetic(const Node& n) {
    V a = Eval(*n.kids[0]), b = Eval(*n.kids[1]);
    if (a.kind == V::Null || b.kind == V::Null) return {};
    // Text + text joins, as in Access.
    if (n.op == Node::Add && a.kind == V::Text && b.kind == V::Text) return V::Str(a.s + b.s);
    const double x = AsNumber(a), y = AsNumber(b);
    const bool date = (a.kind == V::Date) != (b.kind == V::Date) && (n.op == Node::Add || n.op == Node::Sub);
    double r = 0;
    switch (n.op) {
      case Node::Add: r = x + y; break;
      case Node::Sub: r = x - y; break;
      case Node::Mul: r = x * y; break;
      case Node::Div:
        if (y == 0) throw Unknowable{};
        r = x / y;
        break;
      case Node::IntDiv: case Node::Mod: {
        // Both operands rounded to whole numbers first (banker's rounding).
        const double xi = std::nearbyint(x), yi = std::nearbyint(y);
        if (yi == 0) throw Unknowable{};
        r = n.op == Node::IntDiv ? std::trunc(xi / yi) : std::fmod(xi, yi);
        break;
      }
      default: throw Unknowable{};
    }
    return date && a.kind == V::Date ? V::Day(r) : V::Num(r);
  }

  V Call(const Node& n) {
    const std::string& f = n.name;
    if (f == "Date") return V::Day(std::floor(now_.serial));
    if (f == "Now") return V::Day(now_.serial);
    std::vector<V> args;
    for (const auto& k : n.kids) args.push_back(Eval(*k));
    if (f == "IsNull") return V::Truth(args[0].kind == V::Null);
    if (f == "Nz") return args[0].kind != V::Null ? args[0] : args.size() > 1 ? args[1] : V::Num(0);
    for (const auto& a : args)
      if (a.kind == V::Null) return {};
    if (f == "Len") return V::Num(static_cast<double>(Utf16Length(AsText(args[0]))));
    if (f == "UCase" || f == "LCase") {
      std::string s = AsText(args[0]);
      for (auto& c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) throw Unknowable{};
        c = static_cast<char>(f == "UCase" ? std::toupper(static_cast<unsigned char>(c))
                                           : std::tolower(static_cast<unsigned char>(c)));
      }
      return V::Str(s);
    }
    if (f == "Trim" || f == "LTrim" || f == "RTrim") {
      std::string s = AsText(args[0]);
      size_t b = f == "RTrim" ? 0 : s.find_first_not_of(' ');
      if (b == std::string::npos) return V::Str("");
      size_t e = f == "LTrim" ? s.size() : s.find_last_not_of(' ') + 1;
      return V::Str(s.substr(b, e - b));
    }
    if (f == "Left" || f == "Right" || f == "Mid") {
      std::string s = AsText(args[0]);
      for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) throw Unknowable{};
      double a1 = AsNumber(args[1]);
      if (a1 < 0 || (f == "Mid" && a1 < 1)) throw Unknowable{};
      size_t k = static_cast<size_t>(a1);
      if (f == "Left") return V::Str(s.substr(0, std::min(k, s.size())));
      if (f == "Right") return V::Str(s.substr(s.size() - std::min(k, s.size())));
      size_t start = k - 1;
      if (start >= s.size()) return V::Str("");
      size_t len = args.size() > 2 ? static_cast<size_t>(std::max(0.0, AsNumber(args[2]))) : std::string::npos;
      return V::Str(s.substr(start, len));
    }
    if (f == "Year" || f == "Month" || f == "Day") {
      int y, m, d;
      CivilOf(AsNumber(args[0]), y, m, d);
      return V::Num(f == "Year" ? y : f == "Month" ? m : d);
    }
    if (f == "Abs") return V::Num(std::fabs(AsNumber(args[0])));
    if (f == "Int") return V::Num(std::floor(AsNumber(args[0])));
    throw Unknowable{};
  }

  static size_t Utf16Length(const std::string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if ((c & 0xC0) == 0x80) continue;
      n += c >= 0xF0 ? 2 : 1;
    }
    return n;
  }

  const RuleRowLookup& row_;
  dao::Date now_;
};

}  // namespace

AccessRule::AccessRule(std::unique_ptr<Node> root) : root_(std::move(root)) {}
AccessRule::AccessRule(AccessRule&&) noexcept = default;
AccessRule& AccessRule::operator=(AccessRule&&) noexcept = default;
AccessRule::~AccessRule() = default;

std::optional<AccessRule> AccessRule::Compile(std::string_view rule, std::string_view column) {
  std::string_view text = rule;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  try {
    return AccessRule(RuleParser(text, column).Parse());
  } catch (const NotCompiled&) {
    return std::nullopt;
  }
}

std::optional<bool> AccessRule::Evaluate(const RuleRowLookup& row, dao::Date now) const {
  try {
    Evaluator e(row, now);
    const int truth = Evaluator::Truth(e.Eval(*root_));
    if (truth < 0) return std::nullopt;
    return truth == 1;
  } catch (const Unknowable&) {
    return std::nullopt;
  }
}

}  // namespace dbshift
