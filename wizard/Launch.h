// Starting the wizard from the program: `dbshift` alone or `dbshift wizard`.
#pragma once

namespace dbshift::wizard {

// A display to show windows on: QT_QPA_PLATFORM set, or the display that
// WAYLAND_DISPLAY or DISPLAY names accepts a connection.
bool DisplayAvailable();

// The desktop's own style when it gives one, else Qt's Fusion, each with
// its own palette.
void ApplyDesktopStyle();

// Runs the wizard until it is closed; the program's exit status. Without
// a display it says so and returns 2 before Qt is touched.
int Run(int argc, char** argv);

}  // namespace dbshift::wizard
