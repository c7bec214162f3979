#include "scanner/NameSets.h"

namespace dbshift::scanner {

void NameSet::AddEntry(std::string_view name) { names_.emplace(name); }

bool NameSet::EntryExists(std::string_view name) const {
  return names_.find(name) != names_.end();
}

void NameSet::ClearDictionary() { names_.clear(); }

}  // namespace dbshift::scanner
