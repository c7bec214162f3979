// Converter of Access default values and validation rules into server SQL.
// Three passes over one expression: tokens to a postfix text, the postfix
// text to a tree, the tree to server text.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/ServerTarget.h"
#include "exprconv/ExprTree.h"

namespace dbshift {

struct FunctionEntry {
  std::string_view Name;
  int16_t ResultKind;
};

// The Access functions the converter recognises, in table order.
const std::array<FunctionEntry, 82>& ParserFunctionTable();

// Functions the postfix pass accepts for PostgreSQL beyond the table above
// (IIf, Nz, IsNull, GenGUID); their result kind is 0, the emission types them.
const std::array<FunctionEntry, 15>& PostgresExtraFunctions();

// An Access default or rule as the generator hands it to the converter:
// blanks trimmed when asked (defaults), then one leading "=" dropped.
std::string PrepareExpression(std::string text, bool trimBlanks);

// Modes of TrimAffix.
constexpr int kTrimStart = 200;
constexpr int kTrimEnd = 201;

// Error numbers left in ParserErrorNo.
constexpr int16_t kParserErrorFunction = 100;
constexpr int16_t kParserErrorToken = 101;

class clsParser {
 public:
  clsParser() = default;

  // Empty after a successful conversion, else the text of the error that
  // stopped it.
  std::string ParserError;
  // 0, kParserErrorFunction or kParserErrorToken.
  int16_t ParserErrorNo = 0;
  // Class of the token most recently read by GetNextToken.
  std::string TokenType;

  // Whole conversion. ColumnName comes without brackets (empty for a table
  // rule); nExprType receives the result kind unless the expression is blank
  // or the conversion stopped early. Callers read ParserError afterwards.
  std::string Convert(std::string_view sExpression, bool bDefault, std::string_view ColumnName,
                      int16_t nColType, int16_t& nExprType, bool topNode);

  // The target whose language the passes accept. Xandor (the default) takes
  // exactly the language above; PostgreSQL also takes Like and Not Like
  // (also as a rule's shorthand) and the functions of PostgresExtraFunctions.
  void SetTarget(ServerTarget target) { target_ = target; }
  ServerTarget Target() const { return target_; }

  // --- Tokens and postfix -------------------------------------------------
  std::string GetNextToken(std::string& text);
  void InfixToPostfix(std::string& infix, std::string& postfix);
  static int GetPrecedence(std::string_view op);
  static size_t GetRPIndex(std::string_view text);
  static std::string TakeParenGroup(std::string& text);
  static bool StartsWith(std::string_view text, std::string_view prefix);
  static int FindFunction(std::string_view name);
  static std::string TrimAffix(std::string_view text, std::string_view affix, int mode);
  bool isInOp(std::string_view srcStr);

  // --- Tree and emission ---------------------------------------------------
  clsNode* GenerateTree(std::string_view postfix);
  std::string GetPostFixToken(std::string& postfix);
  std::string WalkTree(clsNode* node);
  std::string ConvertFunction(std::string_view name, const std::vector<std::string>& args,
                              int count);
  void FillParamArray(std::string_view list, std::vector<std::string>& args, int& count);
  static std::string ConvertString(std::string_view str);
  std::string Convert_Return_Type(const std::string& sTemp);

  // Converter state, also set by Convert; exposed for the passes' callers.
  void SetState(bool bDefault, std::string_view ColumnName, int16_t nColType, bool topNode);
  int16_t ExpressionKind() const { return expressionKind_; }
  void SetExpressionKind(int16_t kind) { expressionKind_ = kind; }

  // Walk depth (tree levels plus nested conversions) past which an
  // expression is refused instead of risking the stack.
  static constexpr int kMaxWalkDepth = 1200;

 private:
  enum class Tok { End, Number, String, Date, Column, Function, Boolean, Keyword, Operator, Identifier };

  std::string NextToken(std::string_view& text);
  // TakeParenGroup over a view (traced under that name).
  static std::string TakeGroup(std::string_view& text);
  std::string PostfixToken(std::string_view& postfix);
  void Postfix(std::string_view& text, std::string& postfix);
  void FillParams(std::string_view list, std::vector<std::string>& args, int& count);
  clsNode* NewNode(std::string value, int16_t type, int16_t returnType);
  bool ShorthandAllowed(const clsStack& ops) const;
  std::string NestedConvert(std::string_view expression);
  std::string WalkOperator(clsNode* node);
  std::string WalkFunction(clsNode* node);
  std::string WalkIn(clsNode* node, const std::string& left);
  std::string WalkComparison(clsNode* node, const std::string& op);
  std::string WalkBetween(clsNode* node);
  void SetError(std::string text, int16_t number);
  bool IsFunctionName(std::string_view name) const;
  bool NextIsLike(std::string_view text);
  void UnsupportedToken(std::string_view token);

  bool default_ = false;
  std::string column_ = "[]";    // "[" + name + "]"
  std::string columnName_;       // without brackets, for nested conversions
  int16_t colType_ = 0;
  int16_t expressionKind_ = 0;
  bool topNode_ = true;
  Tok tokClass_ = Tok::End;
  ServerTarget target_ = ServerTarget::Xandor;

  int depthBase_ = 0;   // walk depth already used by enclosing conversions
  int walkDepth_ = 0;
  bool tooDeep_ = false;
  std::deque<clsNode> nodes_;
};

// Text of an Access date literal (with its "#" marks) as the server's
// default date literal: dd-Mon-yy with English month abbreviations, or an
// explicit four-digit year form outside 1950..2049. False when the literal
// is not a date.
bool FormatAccessDate(std::string_view literal, std::string& out);

}  // namespace dbshift
