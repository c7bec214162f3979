#include "wizard/Navigation.h"

namespace dbshift::wizard {

NavState StateOf(bool scanned, bool ddlGenned) {
  if (!scanned && !ddlGenned) return NavState::A;
  if (scanned && !ddlGenned) return NavState::B;
  return NavState::C;
}

NavigationTable InitializeStateMachine() {
  // Scan and generation pages are skipped once done; Back never returns to
  // the Welcome page, and from the last page it returns to the connection page.
  return {{
      {{1, 1, 1}, {0, 0, 0}},
      {{2, 2, 2}, {1, 1, 1}},
      {{3, 4, 4}, {1, 1, 1}},
      {{4, 4, 4}, {2, 2, 2}},
      {{5, 5, 6}, {2, 2, 2}},
      {{6, 6, 6}, {4, 4, 4}},
      {{7, 7, 7}, {4, 4, 4}},
      {{8, 8, 8}, {6, 6, 6}},
      {{9, 9, 9}, {7, 7, 7}},
      {{10, 10, 10}, {8, 8, 8}},
      {{10, 10, 10}, {8, 8, 8}},
  }};
}

int NavigationTarget(const NavigationTable& table, int slot, NavState state, NavAction action) {
  const PageSlot& row = table.at(static_cast<std::size_t>(slot));
  const auto s = static_cast<std::size_t>(state);
  switch (action) {
    case NavAction::Next: return row.next[s];
    case NavAction::Back: return row.back[s];
    case NavAction::Exit: break;
  }
  return slot;
}

}  // namespace dbshift::wizard
