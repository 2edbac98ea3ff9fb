#pragma once
// Bipanel's tray icon: two panes side by side, drawn from the SVG built into the program.

#include <QIcon>

namespace bipanel {

QIcon trayIcon();

}  // namespace bipanel
