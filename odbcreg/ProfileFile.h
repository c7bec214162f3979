// Settings files read and written the way the Windows profile functions do:
// sections and keys match without regard to letter case, values are trimmed
// and lose one pair of enclosing quotes, a missing file reads as empty and is
// created on the first write, and every line the write does not concern is
// kept exactly as it was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace dbshift::odbcreg {

// The Windows directory of this program: XANDOR_WINDIR, "/etc" when unset or
// empty. Empty optional when it does not fit a buffer of bufferSize
// characters (terminating zero included), as the Windows call reports it.
std::optional<std::string> GetWindowsDirectory(std::size_t bufferSize);

// A file name without a directory part lives in the Windows directory.
std::string ResolveProfilePath(const std::string& file);

// The value of key in section, at most bufferSize - 1 characters; def when
// the file, the section or the key is missing.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, std::size_t bufferSize,
                                    const std::string& file);

// Sets key in section to value, adding the key and the section as needed.
// False, with the reason in *error when given, when the file cannot be written.
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& file,
                               std::string* error = nullptr);

}  // namespace dbshift::odbcreg
