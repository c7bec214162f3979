// The wizard's page table and its navigation rules: which page Next and
// Back lead to, by how far the session has got.
#pragma once

#include <array>
#include <cstddef>

namespace dbshift::wizard {

constexpr int kPageCount = 11;

// A: neither scanned nor generated; B: scanned, statements not generated;
// C: statements generated.
enum class NavState { A = 0, B = 1, C = 2 };
enum class NavAction { Exit = 1, Back = 2, Next = 3 };

NavState StateOf(bool scanned, bool ddlGenned);

struct PageSlot {
  std::array<int, 3> next{};  // by NavState
  std::array<int, 3> back{};
};

using NavigationTable = std::array<PageSlot, kPageCount>;

NavigationTable InitializeStateMachine();

// The slot Back or Next leads to from `slot`; `slot` itself means the
// button does nothing.
int NavigationTarget(const NavigationTable& table, int slot, NavState state, NavAction action);

}  // namespace dbshift::wizard
