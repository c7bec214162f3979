// Sets of server names already given out, one per kind of object and scope,
// used to keep derived names unique. Names compare exactly: same bytes,
// letter case included.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace dbshift::scanner {

class NameSet {
 public:
  // Adds the name; callers test with EntryExists first.
  void AddEntry(std::string_view name);
  bool EntryExists(std::string_view name) const;
  void ClearDictionary();
  std::size_t Count() const { return names_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> names_;
};

// One kind per set, so a column set cannot stand in for a table set.
class clsTableInfo final : public NameSet {};     // per Access database
class clsColumnInfo final : public NameSet {};    // per table
class clsIndexInfo final : public NameSet {};     // per Access database
class clsRelationInfo final : public NameSet {};  // per session
class clsTriggerInfo final : public NameSet {};   // sequences and triggers
class clsTableSpaceInfo final : public NameSet {};  // per session, upper-cased

}  // namespace dbshift::scanner
