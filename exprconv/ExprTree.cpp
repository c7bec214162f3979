/*
 * Keeps a stack of node pointers without owning the nodes: taking from an empty stack throws
 * kEmptyStackError, while At answers a position outside 1 to StackSize with null.
 */
#include "exprconv/ExprTree.h"

#include "platform/errors/Error.h"

namespace dbshift {

void clsStack::Push(clsNode* node) {
  // Tested before the insert, so the eleventh push raises the capacity from 10 to 20.
  if (StackSize() >= capacity_) capacity_ += 10;
  items_.push_back(node);
}

clsNode* clsStack::Pop() {
  if (items_.empty()) {
    throw Error(kEmptyStackError, "clsStack.Pop", "Pop method invoked on empty stack");
  }
  clsNode* top = items_.back();
  items_.pop_back();
  return top;
}

clsNode* clsStack::GetPopValue() const {
  if (items_.empty()) {
    throw Error(kEmptyStackError, "clsStack.GetPopValue",
                "GetPopValue method invoked on empty stack");
  }
  return items_.back();
}

clsNode* clsStack::At(int position) const {
  if (position < 1 || position > StackSize()) return nullptr;
  return items_[static_cast<size_t>(position - 1)];
}

}  // namespace dbshift
