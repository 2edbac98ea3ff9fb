#pragma once
// What the tray face needs from the desktop it runs on. Each system has its own file:
// tray_platform_linux.cpp (X11 and Wayland) and tray_platform_macos.mm (the menu bar).

#include <QPoint>
#include <QRect>
#include <optional>
#include <string>

namespace bipanel {

// Before Qt starts: why the tray face cannot be shown here, or nothing when Qt can start.
std::optional<std::string> whyNoDisplay();

// Once the application object exists: whatever the desktop needs of a tray-only program.
void settleIntoDesktop();

// Names the calling thread, as debuggers and crash reports show it (cut to what the system
// keeps).
void nameThisThread(const std::string& name);

// Where the menu's top-left corner goes for a click on the icon, given the icon's geometry
// (empty when the desktop does not tell) and the pointer's position.
QPoint menuPosition(const QRect& icon, const QPoint& pointer);

}  // namespace bipanel
