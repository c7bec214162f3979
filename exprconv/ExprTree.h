// Nodes of the expression tree and the node stack shared by the postfix
// pass (operator stack) and the tree builder (operand stack).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbshift {

// Kind codes: a node's NodeType (what it is) and ReturnType (what it yields).
namespace exprkind {
constexpr int16_t kInList = 887;
constexpr int16_t kBooleanWord = 889;
constexpr int16_t kCondition = 990;
constexpr int16_t kColumn = 991;
constexpr int16_t kOpenMarker = 992;
constexpr int16_t kOperator = 993;
constexpr int16_t kFunction = 994;
constexpr int16_t kCloseGroup = 995;
constexpr int16_t kOpenGroup = 996;
constexpr int16_t kDate = 997;
constexpr int16_t kNumber = 998;
constexpr int16_t kString = 999;
}  // namespace exprkind

// One tree node. Nodes are owned by whoever created them (the converter keeps
// them in an arena for one conversion); the links are plain references, so a
// tree of any depth is released without recursion.
class clsNode {
 public:
  const std::string& NodeValue() const { return value_; }
  void SetNodeValue(std::string v) { value_ = std::move(v); }
  int16_t NodeType() const { return type_; }
  void SetNodeType(int16_t t) { type_ = t; }
  int16_t ReturnType() const { return returnType_; }
  void SetReturnType(int16_t t) { returnType_ = t; }

  void SetLeftNode(clsNode* n) { left_ = n; }
  void SetRightNode(clsNode* n) { right_ = n; }
  void SetParentNode(clsNode* n) { parent_ = n; }
  clsNode* GetLeftNode() const { return left_; }
  clsNode* GetRightNode() const { return right_; }
  clsNode* GetParentNode() const { return parent_; }
  void SetTopNode(bool top) { top_ = top; }
  bool isTopNode() const { return top_; }

 private:
  std::string value_;
  int16_t type_ = 0;
  int16_t returnType_ = 0;
  clsNode* left_ = nullptr;
  clsNode* right_ = nullptr;
  clsNode* parent_ = nullptr;
  bool top_ = false;
};

// Error number of Pop/GetPopValue on an empty stack (0x80040001).
constexpr int32_t kEmptyStackError = -2147221503;

// Stack of node references, positions counted from 1.
class clsStack {
 public:
  void Push(clsNode* node);
  clsNode* Pop();
  clsNode* GetPopValue() const;
  int StackSize() const { return static_cast<int>(items_.size()); }
  // The node at 1-based `position` (1 = bottom), null outside the stack.
  clsNode* At(int position) const;
  // Places reserved so far: grows by 10 whenever a push would exceed it.
  int Capacity() const { return capacity_; }

 private:
  std::vector<clsNode*> items_;
  int capacity_ = 0;
};

}  // namespace dbshift
