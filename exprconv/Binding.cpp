#include "exprconv/Binding.h"

namespace dbshift::exprbind {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool IsBlank(std::string_view s) { return Trim(s).empty(); }

std::string NodeText(const clsNode* n) { return Trim(n->NodeValue()); }

bool IsOperator(const clsNode* n, std::string_view op) {
  return n && n->NodeType() == kOperator && LowerText(NodeText(n)) == op;
}

bool IsComparisonNode(const clsNode* n) {
  for (const char* op : {"=", "<>", "<", ">", "<=", ">="}) {
    if (IsOperator(n, op)) return true;
  }
  return false;
}

bool Balanced(const std::string& postfix) {
  clsParser reader;
  reader.SetTarget(ServerTarget::PostgreSQL);
  std::string rest = postfix;
  int depth = 0;
  while (!IsBlank(rest)) {
    reader.GetPostFixToken(rest);
    const std::string& type = reader.TokenType;
    static const char* kBinary[] = {"+", "-", "*", "/", "^", "\\", "&", "=", "<", ">", "<=", ">=", "<>",
                                    "mod", "in", "is", "and", "or", "between", "like"};
    static const char* kUnary[] = {"(-)", "not", "(", ")"};
    int change = 1;
    for (const char* b : kBinary) {
      if (type == b) change = -1;
    }
    for (const char* u : kUnary) {
      if (type == u) change = 0;
    }
    depth += change;
    if (depth < 1) return false;
  }
  return depth == 1;
}

bool IsBareOperand(const clsNode* child) {
  const int16_t t = child ? child->NodeType() : 0;
  return t == kBooleanWord || t == kColumn || t == kDate || t == kNumber || t == kString ||
         (t == kOperator && NodeText(child) == "(-)");
}

}  // namespace dbshift::exprbind
