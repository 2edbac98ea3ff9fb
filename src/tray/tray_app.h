#pragma once
// Starts the tray face: a QApplication with Bipanel's tray icon and menu, refreshing the
// monitor's state in the background. Where no tray comes within a short wait, the control
// window opens instead, with a line naming what is missing, and the icon follows when a tray
// comes. Returns the process status: 0 after Quit (or the window closed while there is no
// icon), 1 (with one line on standard error) when there is no display, or no tray can exist.

#include <chrono>

#include "link/display_side.h"

namespace bipanel {

int runTray(int argc, char** argv, DisplayBus& bus, Sleep sleep);

// The same, waiting at most `trayWait` for a system tray to come where there is none yet before
// the window opens; the program waits kTrayGrace (tray_platform.h). Tests pass a bound of nothing
// to see the end of a wait at once.
int runTray(int argc, char** argv, DisplayBus& bus, Sleep sleep,
            std::chrono::milliseconds trayWait);

}  // namespace bipanel
