// The compiled-in English table, indexed by message number - kFirstMessage.
#pragma once

#include "platform/nls/Nls.h"

namespace dbshift::nls {

extern const char* const kEnglishTexts[kLastMessage - kFirstMessage + 1];

}  // namespace dbshift::nls
