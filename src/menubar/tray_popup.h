#pragma once
// Where the tray menu opens: menu_placement.h fed with the icon's geometry, the pointer and
// the available area of the screen that shows them.

#include <QPoint>
#include <QSize>

class QSystemTrayIcon;

namespace bipanel {

// The top-left corner for a menu of `size` opened from `icon`, on the screen that shows the
// icon (or the pointer, when the tray does not tell where the icon is).
QPoint trayMenuPosition(const QSystemTrayIcon& icon, const QSize& size);

}  // namespace bipanel
