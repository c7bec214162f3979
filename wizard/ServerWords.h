// What a window says of its server: the texts are the Xandor road's, and a
// PostgreSQL session's windows speak of PostgreSQL instead, with its own
// words where the Xandor text names a Xandor tool (Kaplink8).
#pragma once

#include <string>

#include "diagnostics/ServerTarget.h"

class QWidget;

namespace dbshift::wizard {

// `text` as a session of `target` says it: the one table of texts by
// target, which the command line's texts go through too.
inline std::string SpokenOf(ServerTarget target, const std::string& text) { return ServerWording(target, text); }

// Rewords the window title of `root` and every label, button and group box
// in it for `target`. Each widget keeps the text it was given, so a change of
// target words it afresh; a text the code set since is taken as given.
void SpeakOfServer(QWidget& root, ServerTarget target);

}  // namespace dbshift::wizard
