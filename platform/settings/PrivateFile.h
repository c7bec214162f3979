// Files the program writes for its user (settings, scripts) may hold
// passwords: only the owner may read them, and a failed write leaves the
// file that was there before, never half a file.
#pragma once

#include <string>

namespace dbshift::settings {

// Writes `text` to a file beside `path` with mode 0600, flushes it to disk
// and renames it over `path`. 0 on success, else the errno of the step that
// failed (the file at `path` is then as it was).
int WritePrivateFile(const std::string& path, const std::string& text);

}  // namespace dbshift::settings
