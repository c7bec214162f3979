#include "exprconv/Parser.h"

#include <cctype>

#include "diagnostics/DebuggingHelp.h"
#include "diagnostics/ErrorRoutines.h"
#include "platform/nls/Nls.h"

namespace dbshift {
namespace {

using namespace exprkind;

constexpr int16_t D = kDate, N = kNumber, S = kString;
const std::array<FunctionEntry, 82> kFunctions = {{
    {"Abs", N},       {"Asc", N},        {"Atn", N},        {"CCur", N},      {"CDbl", N},
    {"Chr", S},       {"Chr$", S},       {"CInt", N},       {"CLng", N},      {"Command", S},
    {"Command$", S},  {"Cos", N},        {"CSng", N},       {"CStr", S},      {"CVar", S},
    {"CVDate", N},    {"Date", D},       {"Date$", D},      {"DateAdd", D},   {"DateDiff", N},
    {"DatePart", N},  {"DateSerial", N}, {"DateValue", D},  {"Day", N},       {"Environ", S},
    {"Environ$", S},  {"Exp", N},        {"Fix", N},        {"Format", S},    {"Format$", S},
    {"Hex", N},       {"Hex$", S},       {"Hour", N},       {"In", N},        {"InStr", S},
    {"Int", N},       {"IsDate", N},     {"LCase", S},      {"LCase$", S},    {"Left", S},
    {"Left$", S},     {"Len", N},        {"Log", N},        {"LTrim", S},     {"LTrim$", S},
    {"Mid", S},       {"Mid$", S},       {"Minute", N},     {"Month", N},     {"Now", D},
    {"Oct", N},       {"Oct$", S},       {"RGB", N},        {"Right", S},     {"Right$", S},
    {"Rnd", N},       {"RTrim", S},      {"RTrim$", S},     {"Second", N},    {"Sgn", N},
    {"Sin", N},       {"Space", S},      {"Space$", S},     {"Sqr", N},       {"Str", S},
    {"Str$", S},      {"StrComp", N},    {"String", S},     {"String$", S},   {"Tan", N},
    {"Time", S},      {"Time$", S},      {"Timer", N},      {"TimeSerial", S}, {"TimeValue", N},
    {"Trim", S},      {"Trim$", S},      {"UCase", S},      {"UCase$", S},    {"Val", N},
    {"Weekday", N},   {"Year", N},
}};

// The totals are read here and refused by the emission outside a query.
const std::array<FunctionEntry, 15> kPostgresFunctions = {{{"IIf", 0},    {"Nz", 0},     {"IsNull", 0}, {"GenGUID", 0},
                                                           {"Sum", 0},    {"Avg", 0},    {"Count", 0},  {"Min", 0},
                                                           {"Max", 0},    {"First", 0},  {"Last", 0},   {"StDev", 0},
                                                           {"StDevP", 0}, {"Var", 0},    {"VarP", 0}}};

constexpr std::string_view kKeywords[] = {"between", "and", "eqv", "imp", "mod", "not",
                                          "or",      "xor", "like", "in",  "is"};

// Walk depth charged for each nested conversion (its own frames).
constexpr int kNestedCost = 8;

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string UpperText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlankChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
  return s;
}

bool IsBlankText(std::string_view s) { return TrimBlanks(s).empty(); }

bool IsOneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  for (auto x : set) {
    if (s == x) return true;
  }
  return false;
}

// Column types whose defaults go through the numeric server functions.
bool HasNumericFunctions(int16_t colType) {
  return (colType >= 1 && colType <= 8) || (colType >= 10 && colType <= 12);
}

bool IsComparison(std::string_view op) { return IsOneOf(op, {"=", "<", ">", "<=", ">=", "<>"}); }

const char* ComparisonFunction(std::string_view op) {
  if (op == "=") return "EQN";
  if (op == "<") return "LTN";
  if (op == ">") return "GTN";
  if (op == "<=") return "LTEN";
  if (op == ">=") return "GTEN";
  if (op == "<>") return "NOTEQN";
  if (op == "and") return "ANDN";
  return "ORN";
}

std::string Message(int id) { return NlsLoadString(id); }

}  // namespace

const std::array<FunctionEntry, 82>& ParserFunctionTable() { return kFunctions; }

std::string PrepareExpression(std::string text, bool trimBlanks) {
  if (trimBlanks) {
    const size_t first = text.find_first_not_of(' ');
    text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
  }
  if (!text.empty() && text.front() == '=') text.erase(0, 1);
  return text;
}
const std::array<FunctionEntry, 15>& PostgresExtraFunctions() { return kPostgresFunctions; }

// ---------------------------------------------------------------------------
// Small text helpers

int clsParser::GetPrecedence(std::string_view op) {
  TraceScope trace("clsParser.GetPrecedence");
  std::string o = LowerText(TrimBlanks(op));
  if (o == "(-)" || o == "(+)") return 14;
  if (o == "^") return 13;
  if (o == "*" || o == "/") return 12;
  if (o == "\\") return 11;
  if (o == "mod") return 10;
  if (o == "+" || o == "-") return 9;
  if (IsComparison(o) || o == "like") return 8;
  if (o == "not") return 7;
  if (o == "and") return 6;
  if (o == "between") return 5;
  if (o == "or") return 4;
  if (o == "xor") return 3;
  if (o == "eqv") return 2;
  if (o == "imp") return 1;
  if (o == "(" || o == ")") return 0;
  return -1;
}

size_t clsParser::GetRPIndex(std::string_view text) {
  TraceScope trace("clsParser.GetRPIndex");
  size_t open = 0, close = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++open;
    else if (text[i] == ')') ++close;
    if (open > 0 && open == close) return i + 1;
  }
  return text.size() + 1;
}

std::string clsParser::TakeGroup(std::string_view& text) {
  TraceScope trace("clsParser.TakeParenGroup");
  size_t n = GetRPIndex(text);
  if (n > text.size()) n = text.size();
  std::string group(text.substr(0, n));
  text.remove_prefix(n);
  return group;
}

std::string clsParser::TakeParenGroup(std::string& text) {
  std::string_view v(text);
  std::string group = TakeGroup(v);
  text.erase(0, group.size());
  return group;
}

bool clsParser::StartsWith(std::string_view text, std::string_view prefix) {
  TraceScope trace("clsParser.StartsWith");
  return text.substr(0, prefix.size()) == prefix;
}

int clsParser::FindFunction(std::string_view name) {
  TraceScope trace("clsParser.FindFunction");
  for (size_t i = 0; i < kFunctions.size(); ++i) {
    if (EqualsNoCase(kFunctions[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

std::string clsParser::TrimAffix(std::string_view text, std::string_view affix, int mode) {
  TraceScope trace("clsParser.TrimAffix");
  if (!affix.empty()) {
    if (mode == kTrimStart && StartsWith(text, affix)) return std::string(text.substr(affix.size()));
    if (mode == kTrimEnd && text.size() >= affix.size() &&
        text.substr(text.size() - affix.size()) == affix) {
      return std::string(text.substr(0, text.size() - affix.size()));
    }
  }
  return std::string(text);
}

bool clsParser::isInOp(std::string_view srcStr) {
  TraceScope trace("clsParser.isInOp");
  // GetRPIndex of "(" + srcStr, counted without building that text.
  size_t open = 1, close = 0, at = 0;
  while (at < srcStr.size() && open != close) {
    if (srcStr[at] == '(') ++open;
    else if (srcStr[at] == ')') ++close;
    ++at;
  }
  if (open != close) return false;
  std::string_view rest = srcStr.substr(at);
  Tok saved = tokClass_;
  std::string savedType = TokenType;
  NextToken(rest);
  bool in = TokenType == "in";
  tokClass_ = saved;
  TokenType = std::move(savedType);
  return in;
}

bool clsParser::NextIsLike(std::string_view text) {
  Tok saved = tokClass_;
  std::string savedType = TokenType;
  NextToken(text);
  const bool like = tokClass_ == Tok::Keyword && TokenType == "like";
  tokClass_ = saved;
  TokenType = std::move(savedType);
  return like;
}

bool clsParser::IsFunctionName(std::string_view name) const {
  if (FindFunction(name) >= 0) return true;
  if (target_ != ServerTarget::PostgreSQL) return false;
  for (const auto& f : kPostgresFunctions) {
    if (EqualsNoCase(f.Name, name)) return true;
  }
  return false;
}

void clsParser::SetError(std::string text, int16_t number) {
  ParserError = std::move(text);
  ParserErrorNo = number;
}

void clsParser::UnsupportedToken(std::string_view token) {
  SetError(Message(800) + std::string(TrimBlanks(token)), kParserErrorToken);
}

void clsParser::SetState(bool bDefault, std::string_view ColumnName, int16_t nColType,
                         bool topNode) {
  default_ = bDefault;
  columnName_ = std::string(ColumnName);
  column_ = "[" + columnName_ + "]";
  colType_ = nColType;
  topNode_ = topNode;
}

clsNode* clsParser::NewNode(std::string value, int16_t type, int16_t returnType) {
  clsNode& n = nodes_.emplace_back();
  n.SetNodeValue(std::move(value));
  n.SetNodeType(type);
  n.SetReturnType(returnType);
  return &n;
}

// ---------------------------------------------------------------------------
// Tokenizer

std::string clsParser::GetNextToken(std::string& text) {
  std::string_view v(text);
  std::string token = NextToken(v);
  text.erase(0, text.size() - v.size());
  return token;
}

std::string clsParser::NextToken(std::string_view& t) {
  TraceScope trace("clsParser.GetNextToken");
  TokenType.clear();
  tokClass_ = Tok::End;
  size_t i = 0;
  while (i < t.size() && IsBlankChar(t[i])) ++i;
  if (i == t.size()) {
    t = {};
    return {};
  }
  const size_t start = i;
  const char c = t[i];
  std::string token;
  if (IsDigit(c) || c == '.') {
    while (i < t.size() && (IsDigit(t[i]) || t[i] == '.')) ++i;
    token.assign(t.substr(start, i - start));
    TokenType = "num";
    tokClass_ = Tok::Number;
  } else if (c == '"' || c == '\'') {
    ++i;
    while (i < t.size()) {
      char d = t[i++];
      if (d == '"' || (c == '\'' && d == '\'')) break;
    }
    token.assign(t.substr(start, i - start));
    TokenType = "string";
    tokClass_ = Tok::String;
  } else if (c == '#' || c == '[') {
    const char close = c == '#' ? '#' : ']';
    ++i;
    while (i < t.size() && t[i] != close) ++i;
    if (i < t.size()) ++i;
    token.assign(t.substr(start, i - start));
    TokenType = c == '#' ? "date" : "column";
    tokClass_ = c == '#' ? Tok::Date : Tok::Column;
  } else if (IsLetter(c) || c == '_') {
    token.push_back(c);
    ++i;
    while (i < t.size() && (IsLetter(t[i]) || IsDigit(t[i]) || t[i] == '_' || t[i] == '$')) {
      token.push_back(Lower(t[i++]));
    }
    std::string lower = LowerText(token);
    bool keyword = false;
    for (auto k : kKeywords) {
      if (lower == k) keyword = true;
    }
    if (keyword) {
      token = lower;
      TokenType = lower;
      tokClass_ = Tok::Keyword;
    } else if (IsFunctionName(token)) {
      TokenType = "id";
      tokClass_ = Tok::Function;
    } else if (IsOneOf(lower, {"true", "false", "yes", "no", "null"})) {
      TokenType = "booleanstring";
      tokClass_ = Tok::Boolean;
    } else {
      // Its own text is its type; the class keeps it apart from the
      // operand types even when the word reads "num" or "column".
      TokenType = token;
      tokClass_ = Tok::Identifier;
    }
  } else {
    ++i;
    if ((c == '<' || c == '>') && i < t.size() && (t[i] == '=' || t[i] == '>')) {
      ++i;
    } else if (static_cast<unsigned char>(c) >= 0xC0) {
      // One character of UTF-8 text, not one byte of it.
      while (i < t.size() && i - start < 4 && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
    }
    token.assign(t.substr(start, i - start));
    TokenType = token;
    tokClass_ = Tok::Operator;
  }
  t.remove_prefix(i);
  return token;
}

// ---------------------------------------------------------------------------
// Infix to postfix

void clsParser::InfixToPostfix(std::string& infix, std::string& postfix) {
  TraceScope trace("clsParser.InfixToPostfix");
  std::string_view v(infix);
  try {
    Postfix(v, postfix);
  } catch (...) {
    ErrorInfo e = CaptureError();
    throw Error(e.Number, "clsParser.InfixToPostfix", e.Description);
  }
  infix.erase(0, infix.size() - v.size());
}

// The shorthand "column = word" stands for a bare boolean word at the start,
// after And/Or and inside the group of a Not; after a comparison or arithmetic
// operator (or as a bound of Between) the word is the operand itself, since a
// nested comparison there is text the server cannot parse.
bool clsParser::ShorthandAllowed(const clsStack& ops) const {
  for (int i = ops.StackSize(); i >= 1; --i) {
    const clsNode* n = ops.At(i);
    if (n->NodeType() == kOpenGroup) continue;
    const std::string& v = n->NodeValue();
    if (v == "or" || v == "not") return true;
    if (v != "and") return false;
    const clsNode* below = ops.At(i - 1);
    return !(below && below->NodeValue() == "between");
  }
  return true;
}

void clsParser::Postfix(std::string_view& text, std::string& postfix) {
  enum class St { Start, Operand, Operator, Prefix };
  St state = St::Start;
  int depth = 0;
  clsStack ops;
  auto write = [&](std::string_view item) {
    postfix.append(item);
    postfix.push_back(' ');
  };
  auto push = [&](std::string op, int16_t kind) { ops.Push(NewNode(std::move(op), kOperator, kind)); };
  auto popDownTo = [&](std::string_view op) {
    const int rank = GetPrecedence(op);
    while (ops.StackSize() > 0) {
      clsNode* top = ops.GetPopValue();
      if (top->NodeType() == kOpenGroup || GetPrecedence(top->NodeValue()) < rank) break;
      write(ops.Pop()->NodeValue());
    }
  };
  auto fail = [&](int message) { SetError(Message(message), 0); };
  // "Not Between ..." and "Not In (...)" as a PostgreSQL rule: the column
  // is the left operand under the Not, as Access reads them.
  auto afterRuleNot = [&]() {
    return state == St::Prefix && !default_ && target_ == ServerTarget::PostgreSQL && ops.StackSize() > 0 &&
           ops.GetPopValue()->NodeValue() == "not";
  };

  while (!text.empty()) {
    std::string token = NextToken(text);
    const Tok cls = tokClass_;
    if (cls == Tok::End) continue;

    if (cls == Tok::Operator && token == "(") {
      if (state == St::Operand) return fail(799);
      if (state == St::Prefix) state = St::Operator;
      ops.Push(NewNode("(", kOpenGroup, kOpenMarker));
      ++depth;
    } else if (cls == Tok::Operator && token == ")") {
      if (state != St::Operand) return fail(798);
      if (depth == 0) return fail(791);
      while (ops.GetPopValue()->NodeType() != kOpenGroup) write(ops.Pop()->NodeValue());
      ops.Pop();
      write("(");
      write(")");
      --depth;
    } else if ((cls == Tok::Operator && IsOneOf(token, {"+", "-", "*", "/", "\\", "^", "&"})) ||
               (cls == Tok::Keyword && token == "mod")) {
      if (state == St::Operand) {
        popDownTo(token);
        push(token, kNumber);
        state = St::Operator;
      } else if (token == "-") {
        push("(-)", kNumber);
        state = St::Prefix;
      } else if (token == "+") {
        state = St::Prefix;
      } else {
        return fail(798);
      }
    } else if (cls == Tok::Number || cls == Tok::String || cls == Tok::Date || cls == Tok::Column) {
      if (state == St::Operand) return fail(799);
      write(token);
      state = St::Operand;
    } else if (cls == Tok::Function) {
      if (state == St::Operand) return fail(799);
      if (!text.empty() && text.front() == '(') token += TakeGroup(text);
      write(token);
      state = St::Operand;
    } else if (cls == Tok::Keyword && token == "like" && target_ != ServerTarget::PostgreSQL) {
      return fail(796);
    } else if (cls == Tok::Keyword && token == "in") {
      if (default_) return fail(794);
      // PostgreSQL rules read In as Access does, a comparison: what binds
      // tighter takes its left operand first, and "x In (...)" is whole
      // before an And or Or that follows it.
      const bool asComparison = target_ == ServerTarget::PostgreSQL;
      if (state == St::Start || state == St::Operator || afterRuleNot()) write(column_);
      else if (asComparison) popDownTo("=");
      push("in", kCondition);
      if (StartsWith(text, " (")) {
        write(TakeGroup(text));
        if (asComparison) write(ops.Pop()->NodeValue());
      } else {
        write("in");
      }
      state = St::Operand;
    } else if (IsComparison(token) ||
               (cls == Tok::Keyword && IsOneOf(token, {"and", "or", "between", "not", "is", "like"}))) {
      if (token == "is" && default_) return fail(795);
      if (state == St::Operand && token == "not" && target_ == ServerTarget::PostgreSQL &&
          NextIsLike(text)) {
        // "x Not Like p" is Not (x Like p).
        popDownTo("like");
        push("not", kNumber);
        NextToken(text);
        push("like", kCondition);
        state = St::Operator;
      } else if (state == St::Operand) {
        popDownTo(token);
        push(token, kCondition);
        state = St::Operator;
      } else if (token == "not") {
        push("not", kNumber);
        state = St::Prefix;
      } else if ((state == St::Prefix && token == "like" && !default_) || (token == "between" && afterRuleNot())) {
        // "Not Like ..." as a rule: the column is the implied left operand.
        write(column_);
        push(token, kCondition);
        state = St::Operator;
      } else if (state == St::Prefix) {
        return fail(798);
      } else if (!default_) {
        write(column_);
        push(token, kCondition);
        state = St::Operator;
      }
    } else if (cls == Tok::Boolean) {
      if (state == St::Operand) return fail(799);
      // Without a column (a value, a table rule) there is no shorthand.
      if (state == St::Prefix || EqualsNoCase(token, "null") || default_ || columnName_.empty() ||
          !ShorthandAllowed(ops)) {
        write(token);
      } else {
        write(column_);
        write(token);
        write("=");
      }
      state = St::Operand;
    } else {
      SetError(TokenType + Message(792), 0);
      return;
    }
  }
  if (state == St::Operator || state == St::Prefix) return fail(798);
  if (depth > 0) return fail(797);
  while (ops.StackSize() > 0) write(ops.Pop()->NodeValue());
}

// ---------------------------------------------------------------------------
// Postfix to tree

std::string clsParser::GetPostFixToken(std::string& postfix) {
  std::string_view v(postfix);
  std::string token = PostfixToken(v);
  postfix.erase(0, postfix.size() - v.size());
  return token;
}

std::string clsParser::PostfixToken(std::string_view& postfix) {
  TraceScope trace("clsParser.GetPostFixToken");
  std::string_view copy = postfix;
  std::string token = NextToken(copy);
  if (tokClass_ == Tok::Function && !copy.empty() && copy.front() == '(') {
    token += TakeGroup(copy);
  } else if (tokClass_ == Tok::Operator && token == "(") {
    if (StartsWith(copy, "-)")) {
      token = "(-)";
      TokenType = "(-)";
    } else if (isInOp(copy)) {
      size_t end = 0;
      for (size_t at = copy.find(')'); at != std::string_view::npos; at = copy.find(')', at + 1)) {
        if (StartsWith(copy.substr(at + 1), " in")) {
          end = at + 1;
          break;
        }
      }
      if (end == 0) end = copy.size();
      token = "(" + std::string(copy.substr(0, end));
      TokenType = "inop";
    }
  }
  // The token is taken from where the text starts, blanks included.
  size_t skip = 0;
  while (skip < postfix.size() && IsBlankChar(postfix[skip])) ++skip;
  postfix.remove_prefix(std::min(postfix.size(), skip + token.size()));
  while (!postfix.empty() && IsBlankChar(postfix.front())) postfix.remove_prefix(1);
  return token;
}

clsNode* clsParser::GenerateTree(std::string_view postfix) {
  TraceScope trace("clsParser.GenerateTree");
  clsStack stack;
  auto link = [](clsNode* parent, clsNode* left, clsNode* right) {
    parent->SetLeftNode(left);
    if (left) left->SetParentNode(parent);
    parent->SetRightNode(right);
    if (right) right->SetParentNode(parent);
  };
  while (!IsBlankText(postfix)) {
    std::string token = PostfixToken(postfix);
    const std::string type = TokenType;
    const Tok cls = tokClass_;
    const bool binary =
        (cls == Tok::Operator && IsOneOf(type, {"+", "-", "*", "/", "^", "\\", "&", "=", "<", ">",
                                                "<=", ">=", "<>"})) ||
        (cls == Tok::Keyword && IsOneOf(type, {"mod", "in", "is", "and", "or", "between"})) ||
        (cls == Tok::Keyword && type == "like" && target_ == ServerTarget::PostgreSQL);
    const bool unary = type == "(-)" || (cls == Tok::Keyword && type == "not") ||
                       (cls == Tok::Operator && (type == "(" || type == ")"));
    if (binary || unary) {
      // An operator short of operands (the rule Not In (1,2) is one) is a
      // rule the converter cannot take, not a failure of the whole run.
      if (stack.StackSize() < (binary ? 2 : 1)) {
        UnsupportedToken(token);
        return nullptr;
      }
      clsNode* right = binary ? stack.Pop() : nullptr;
      clsNode* left = stack.Pop();
      clsNode* node;
      if (type == "+") {
        node = NewNode("+", kOperator, right->ReturnType() == kString ? kString : kNumber);
      } else if (type == "&") {
        node = NewNode("&", kOperator, kString);
      } else if (binary && IsOneOf(type, {"-", "*", "/", "^", "\\", "mod"})) {
        node = NewNode(type, kOperator, kNumber);
      } else if (binary) {
        node = NewNode(type, kOperator, kCondition);
      } else if (type == "(-)") {
        node = NewNode("(-)", kOperator, kNumber);
      } else if (type == "not") {
        node = NewNode(" NOT ", kOperator, kNumber);
      } else if (type == "(") {
        node = NewNode("(", kOpenGroup, kOpenGroup);
      } else {
        node = NewNode(")", kCloseGroup, kCloseGroup);
      }
      link(node, left, right);
      stack.Push(node);
      continue;
    }
    clsNode* leaf = nullptr;
    const bool closed = token.size() >= 2;
    switch (cls) {
      case Tok::Number:
        leaf = NewNode(token, kNumber, kNumber);
        break;
      case Tok::String:
        // A literal without its closing quote would leave the server text
        // inside an open string.
        if (closed && token.back() == token.front()) leaf = NewNode(token, kString, kString);
        break;
      case Tok::Date:
        if (closed && token.back() == '#') leaf = NewNode(token, kDate, kDate);
        break;
      case Tok::Column:
        if (closed && token.back() == ']') leaf = NewNode(":new." + token, kColumn, colType_);
        break;
      case Tok::Boolean:
        leaf = NewNode(token, kBooleanWord, kBooleanWord);
        break;
      case Tok::Function: {
        std::string_view call(token);
        std::string name = NextToken(call);
        int row = FindFunction(name);
        leaf = NewNode(token, kFunction, row >= 0 ? kFunctions[static_cast<size_t>(row)].ResultKind : 0);
        break;
      }
      case Tok::Operator:
        if (type == "inop") leaf = NewNode(token, kInList, kInList);
        break;
      default:
        break;
    }
    if (!leaf) {
      UnsupportedToken(token);
      return nullptr;
    }
    stack.Push(leaf);
  }
  return stack.StackSize() > 0 ? stack.GetPopValue() : nullptr;
}

// ---------------------------------------------------------------------------
// Emission

std::string clsParser::ConvertString(std::string_view str) {
  TraceScope trace("clsParser.ConvertString");
  if (str.empty() || str.front() != '"') return std::string(str);
  std::string out;
  out.reserve(str.size() + 8);
  const size_t last = str.size() - 1;
  for (size_t i = 0; i < str.size(); ++i) {
    const char c = str[i];
    if (i == 0 || (i == last && c == '"')) {
      out.push_back('\'');
    } else if (c != '\'') {
      out.push_back(c);
    } else if (i == 1) {
      out = "CHR(39) || '";
    } else if (str[i - 1] == '\'') {
      out.pop_back();
      out += "CHR(39) || '";
    } else {
      out += "' || CHR(39) || '";
    }
  }
  // Only the empty piece after a closing CHR(39) is trimmed: the same
  // characters written inside the literal ("x|| ") are its text.
  const bool endsInApostrophe = str.size() >= 2 && str[last] == '"' && str[last - 1] == '\'';
  if (endsInApostrophe && out.size() >= 5 && out.compare(out.size() - 5, 5, "|| ''") == 0) out.erase(out.size() - 5);
  return out;
}

std::string clsParser::Convert_Return_Type(const std::string& sTemp) {
  TraceScope trace("clsParser.Convert_Return_Type");
  const int16_t k = expressionKind_;
  if (colType_ >= 1 && colType_ <= 7) {
    if (k == kNumber || k == kCondition) return sTemp;
    if (k == kDate) return "CONV_FROM_DATE(TO_DATE(" + sTemp + "))";
    return "TO_NUMBER(" + sTemp + ")";
  }
  if (colType_ == 8) {
    if (k == kDate) return sTemp == "SYSDATE" ? "TO_DATE(" + sTemp + ")" : sTemp;
    if (k == kNumber) return "CONV_TO_DATE(" + sTemp + ")";
    return "TO_DATE(CONV_TO_DATE(TO_NUMBER(" + sTemp + ")))";
  }
  if (colType_ >= 10 && colType_ <= 12) {
    if (k == kString) return sTemp;
    if (k == kDate) return "TO_CHAR(" + sTemp + ",'mm/dd/yy')";
    return "TO_CHAR(" + sTemp + ")";
  }
  return sTemp;
}

void clsParser::FillParamArray(std::string_view list, std::vector<std::string>& args, int& count) {
  TraceScope trace("clsParser.FillParamArray");
  FillParams(list, args, count);
}

void clsParser::FillParams(std::string_view t, std::vector<std::string>& args, int& count) {
  args.clear();
  count = 0;
  int depth = 0;
  bool opened = false;
  std::string current;
  while (true) {
    std::string token = NextToken(t);
    const Tok cls = tokClass_;
    if (cls == Tok::End) break;
    if (cls == Tok::Operator && token == "(") {
      if (++depth == 1) {
        opened = true;
        continue;
      }
    } else if (cls == Tok::Operator && token == ")") {
      if (--depth <= 0) {
        args.push_back(std::move(current));
        ++count;
        return;
      }
    } else if (cls == Tok::Operator && token == "," && depth == 1) {
      args.push_back(std::move(current));
      current.clear();
      ++count;
      continue;
    }
    if ((cls == Tok::Function || cls == Tok::Keyword) && IsFunctionName(token)) {
      current += token;
      if (!t.empty() && t.front() == '(') current += TakeGroup(t);
    } else if (cls == Tok::Keyword) {
      current += " " + token + " ";
    } else {
      current += token;
    }
  }
  // A list cut short by the end of the text keeps its last argument.
  if (opened) {
    args.push_back(std::move(current));
    ++count;
  }
}

std::string clsParser::ConvertFunction(std::string_view name, const std::vector<std::string>& args,
                                       int count) {
  TraceScope trace("clsParser.ConvertFunction");
  auto arg = [&](int i) -> std::string {
    return i < count && static_cast<size_t>(i) < args.size() ? args[static_cast<size_t>(i)] : std::string();
  };
  auto joined = [&]() {
    std::string all;
    for (int i = 0; i < count; ++i) {
      if (i > 0) all += ",";
      all += arg(i);
    }
    return all;
  };
  auto is = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names) {
      if (EqualsNoCase(name, n)) return true;
    }
    return false;
  };
  const std::string bare = TrimAffix(name, "$", kTrimEnd);

  if (is({"InStr"}) && count == 3) return std::string(name) + "(" + arg(1) + "," + arg(2) + "," + arg(0) + ")";
  if (is({"Rnd"}) && count == 0) return " RND ";
  if (is({"Abs", "CCur", "CDbl", "Chr", "Chr$", "CInt", "CLng", "Cos", "DateAdd", "Exp", "Left",
          "Left$", "LTrim", "LTrim$", "Mid", "Mid$", "RTrim", "RTrim$", "Sin", "Space", "Space$",
          "Tan", "Trim", "Trim$"})) {
    return UpperText(bare) + "(" + joined() + ")";
  }
  if (is({"Asc"})) return "ASCII(" + arg(0) + ")";
  if (is({"CSng", "Val"})) return "TO_NUMBER(" + arg(0) + ")";
  if (is({"CStr", "CVar", "Str", "Str$"})) return "TO_CHAR(" + arg(0) + ")";
  if (is({"Date", "Date$", "Now"})) return "SYSDATE";
  if (is({"Fix"})) return "TRUNC(" + arg(0) + ")";
  if (is({"Int"})) return "INTN(" + arg(0) + ")";
  if (is({"LCase", "LCase$"})) return "LOWER(" + arg(0) + ")";
  if (is({"Len"})) return "LENGTH(" + arg(0) + ")";
  if (is({"Log"})) return "LOG(2.718282, " + arg(0) + ")";
  if (is({"Sgn"})) return "SIGN(" + arg(0) + ")";
  if (is({"Sqr"})) return "SQRT(" + arg(0) + ")";
  if (is({"Time", "Time$"})) return "TO_CHAR(SYSDATE, 'HH24:MI:SS')";
  if (is({"UCase", "UCase$"})) return "UPPER(" + arg(0) + ")";
  SetError("'" + std::string(name) + "'" + Message(793), kParserErrorFunction);
  return bare + "(" + joined() + ")";
}

std::string clsParser::NestedConvert(std::string_view expression) {
  clsParser inner;
  inner.target_ = target_;
  inner.depthBase_ = depthBase_ + walkDepth_ + kNestedCost;
  int16_t kind = 0;
  std::string text = inner.Convert(expression, default_, columnName_, colType_, kind, false);
  if (!inner.ParserError.empty()) SetError(inner.ParserError, inner.ParserErrorNo);
  if (inner.tooDeep_) tooDeep_ = true;
  return text;
}

std::string clsParser::WalkFunction(clsNode* node) {
  std::string_view call(node->NodeValue());
  std::string name = NextToken(call);
  std::vector<std::string> args;
  int count = 0;
  if (!call.empty() && call.front() == '(') {
    FillParamArray(call, args, count);
    for (auto& a : args) {
      a = NestedConvert(a);
      if (tooDeep_) return {};
    }
  }
  return ConvertFunction(name, args, count);
}

std::string clsParser::WalkIn(clsNode* node, const std::string& left) {
  if (default_) return {};
  clsNode* list = node->GetRightNode();
  if (!list || list->NodeType() != kInList) {
    UnsupportedToken("in");
    return {};
  }
  std::vector<std::string> items;
  int count = 0;
  FillParamArray(list->NodeValue(), items, count);
  std::string text;
  for (const auto& item : items) {
    std::string element = NestedConvert(item);
    if (tooDeep_) return {};
    text += left + " = " + element + " OR ";
  }
  if (text.size() >= 4) text.erase(text.size() - 4);
  // The OR chain must stay one operand when an operator applies to it.
  clsNode* parent = node->GetParentNode();
  if (items.size() > 1 && parent && parent->NodeType() == kOperator) text = "(" + text + ")";
  return text;
}

std::string clsParser::WalkComparison(clsNode* node, const std::string& op) {
  clsNode* right = node->GetRightNode();
  std::string l = WalkTree(node->GetLeftNode());
  std::string r = WalkTree(right);
  const clsNode* context = node->GetParentNode();
  while (context && (context->NodeType() == kOpenGroup || context->NodeType() == kCloseGroup)) {
    context = context->GetParentNode();
  }
  if (default_) {
    const bool functional = context ? (context->ReturnType() == kCondition || context->ReturnType() == kNumber)
                                    : HasNumericFunctions(colType_);
    if (functional) return std::string(ComparisonFunction(op)) + "(" + l + "," + r + ")";
    if (!context) return l;
  }
  if (IsComparison(op)) {
    expressionKind_ = right ? right->ReturnType() : 0;
    r = Convert_Return_Type(r);
  }
  return l + " " + UpperText(op) + " " + r;
}

std::string clsParser::WalkBetween(clsNode* node) {
  std::string c = node->GetLeftNode() ? WalkTree(node->GetLeftNode()) : column_;
  clsNode* bounds = node->GetRightNode();
  clsNode* lowNode = bounds ? bounds->GetLeftNode() : nullptr;
  clsNode* highNode = bounds ? bounds->GetRightNode() : nullptr;
  std::string lo = WalkTree(lowNode);
  if (!default_) {
    expressionKind_ = lowNode ? lowNode->ReturnType() : 0;
    lo = Convert_Return_Type(lo);
  }
  std::string hi = WalkTree(highNode);
  if (default_) {
    if (!HasNumericFunctions(colType_)) return {};
    return "ANDN(GTEN(" + c + "," + lo + "), LTEN(" + c + "," + hi + "))";
  }
  expressionKind_ = highNode ? highNode->ReturnType() : 0;
  hi = Convert_Return_Type(hi);
  return c + ">=" + lo + " AND " + c + "<=" + hi;
}

std::string clsParser::WalkOperator(clsNode* node) {
  const std::string op = LowerText(TrimBlanks(node->NodeValue()));
  clsNode* left = node->GetLeftNode();
  clsNode* right = node->GetRightNode();
  if (op == "+" || op == "-" || op == "*" || op == "/") {
    std::string l = WalkTree(left);
    std::string r = WalkTree(right);
    const bool concat = op == "+" && right && right->ReturnType() == kString;
    return l + (concat ? std::string(" || ") : op) + r;
  }
  if (op == "(-)") {
    std::string l = WalkTree(left);
    node->SetNodeType(kNumber);
    return "(-" + l + ")";
  }
  if (op == "^" || op == "\\" || op == "mod") {
    std::string l = WalkTree(left);
    std::string r = WalkTree(right);
    const char* fn = op == "^" ? "POWER(" : op == "\\" ? "INTDIV(" : "MOD(";
    return fn + l + "," + r + ")";
  }
  if (op == "&") {
    std::string l = WalkTree(left);
    std::string r = WalkTree(right);
    if (right && right->ReturnType() == kString) return l + " || " + r;
    return l + " || TO_CHAR(" + r + ")";
  }
  if (op == "in") return WalkIn(node, WalkTree(left));
  if (op == "is") {
    std::string l = WalkTree(left);
    return l + " is " + WalkTree(right);
  }
  if (IsComparison(op) || op == "and" || op == "or") return WalkComparison(node, op);
  if (op == "not") {
    std::string l = WalkTree(left);
    if (!default_) return " NOT " + l;
    return HasNumericFunctions(colType_) ? "NOTN(" + l + ")" : l;
  }
  if (op == "between") return WalkBetween(node);
  UnsupportedToken(op);
  return {};
}

std::string clsParser::WalkTree(clsNode* node) {
  TraceScope trace("clsParser.WalkTree");
  if (!node || tooDeep_) return {};
  struct Level {
    int& depth;
    explicit Level(int& d) : depth(++d) {}
    ~Level() { --depth; }
  } level(walkDepth_);
  if (depthBase_ + walkDepth_ > kMaxWalkDepth) {
    // Deeper than any rule Access accepts: refused rather than risking the stack.
    tooDeep_ = true;
    UnsupportedToken(node->NodeValue());
    return {};
  }

  std::string text;
  switch (node->NodeType()) {
    case kNumber:
      text = node->NodeValue();
      break;
    case kString:
      text = ConvertString(node->NodeValue());
      break;
    case kDate:
      if (!FormatAccessDate(node->NodeValue(), text)) UnsupportedToken(node->NodeValue());
      break;
    case kColumn:
      text = node->NodeValue();
      break;
    case kBooleanWord: {
      const std::string& w = node->NodeValue();
      if (EqualsNoCase(w, "yes") || EqualsNoCase(w, "true")) text = "-1";
      else if (EqualsNoCase(w, "no") || EqualsNoCase(w, "false")) text = "0";
      else text = w;
      node->SetReturnType(kNumber);
      break;
    }
    case kFunction:
      text = WalkFunction(node);
      break;
    case kOpenGroup:
      text = "(" + WalkTree(node->GetLeftNode()) + ")";
      break;
    case kCloseGroup:
      text = WalkTree(node->GetLeftNode());
      break;
    case kOperator:
      text = WalkOperator(node);
      break;
    default:  // an IN list alone, or an empty node
      break;
  }

  // A bare operand under And/Or in a rule is compared with the column.
  const int16_t t = node->NodeType();
  if (!default_ && (t == kBooleanWord || t == kColumn || t == kDate || t == kNumber || t == kString)) {
    clsNode* parent = node->GetParentNode();
    if (parent && parent->NodeType() == kOperator &&
        (parent->NodeValue() == "and" || parent->NodeValue() == "or")) {
      clsNode* grand = parent->GetParentNode();
      const bool bounds = grand && grand->NodeValue() == "between" && grand->GetRightNode() == parent;
      if (!bounds) text = ":new." + column_ + "=" + text + " ";
    }
  }
  expressionKind_ = node->ReturnType();
  return text;
}

// ---------------------------------------------------------------------------
// Entry point

std::string clsParser::Convert(std::string_view sExpression, bool bDefault,
                               std::string_view ColumnName, int16_t nColType, int16_t& nExprType,
                               bool topNode) {
  TraceScope trace("clsParser.Convert");
  ParserError.clear();
  ParserErrorNo = 0;
  SetState(bDefault, ColumnName, nColType, topNode);
  nodes_.clear();
  walkDepth_ = 0;
  tooDeep_ = false;

  if (IsBlankText(sExpression)) return {};

  std::string infix(sExpression);
  std::string postfix;
  InfixToPostfix(infix, postfix);
  if (!ParserError.empty()) return {};

  clsNode* root = GenerateTree(postfix);
  if (!ParserError.empty()) return {};
  if (root) root->SetTopNode(topNode);

  std::string text = root ? WalkTree(root) : std::string();
  if (tooDeep_) return {};
  if (topNode && bDefault) text = Convert_Return_Type(text);
  // A rule that is already a condition (a parenthesised one, or one that
  // starts with a value) is not compared with the column once more.
  const clsNode* inner = root;
  while (inner && (inner->NodeType() == kOpenGroup || inner->NodeType() == kCloseGroup)) {
    inner = inner->GetLeftNode();
  }
  const bool condition = inner && inner->ReturnType() == kCondition;
  if (topNode && !bDefault && !condition && !StartsWith(TrimBlanks(text), ":new.")) {
    text = ":new." + column_ + " = " + text;
  }
  nExprType = expressionKind_;
  return text;
}

}  // namespace dbshift
