// Helpers shared by the implementations of the Access layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors/Error.h"

namespace dbshift::dao::access::detail {

// Raises the Jet error `number` with Jet's wording, `item` naming the file,
// table or field concerned.
[[noreturn]] void RaiseJet(int32_t number, const std::string& item = {});

// ASCII letters folded; other bytes kept (UTF-8 names compare as written).
std::string Fold(std::string_view s);
bool SameName(std::string_view a, std::string_view b);

// Length in UTF-16 units of UTF-8 text (what Jet's Len() counts).
int64_t Utf16Length(std::string_view utf8);

}  // namespace dbshift::dao::access::detail
