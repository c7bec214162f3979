// Starting the wizard from the program: `dbshift` alone or `dbshift wizard`.
#pragma once

namespace dbshift::wizard {

// A display to show windows on: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set.
bool DisplayAvailable();

// Runs the wizard until it is closed; the program's exit status. Without
// a display it says so and returns 2 before Qt is touched.
int Run(int argc, char** argv);

}  // namespace dbshift::wizard
