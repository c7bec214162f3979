// What becomes of a large repository when the wizard exits. The wizard's
// own session is gone by then; sessions made on the command line may not
// be, and must survive.
#pragma once

#include <cstdint>
#include <string>

namespace dbshift {

class DS;

enum class ExitTidy { Kept, Deleted, Compacted };

inline constexpr std::uintmax_t kLargeRepository = 1500000;

// Called with the repository at `path` closed. Larger than `limit` bytes:
// deleted through `ds` when no session is left in it, otherwise compacted
// in place. At or below `limit`, left as it is.
ExitTidy TidyRepositoryAtExit(DS& ds, const std::string& path, std::uintmax_t limit = kLargeRepository);

}  // namespace dbshift
