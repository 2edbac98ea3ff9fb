#pragma once
// Opening the tray menu against the icon: where it goes (menu_placement.h, with the icon's
// geometry and its screen's available area), and a guard that lets a click on the icon close
// the open menu without opening it again.

#include <QPoint>
#include <QSize>

class QMenu;
class QSystemTrayIcon;

namespace bipanel {

// The top-left corner for a menu of `size` opened from `icon`, on the screen that shows the
// icon (or the pointer, when the tray does not tell where the icon is).
QPoint trayMenuPosition(const QSystemTrayIcon& icon, const QSize& size);

// A press on the icon while the menu is open closes the menu; Qt would then hand the same press
// on to the icon, which is a window of this program in XEmbed trays, and the menu would open
// again at once. This keeps that press from being handed on. The guard is a child of `menu`.
void closeOnIconPress(QSystemTrayIcon& icon, QMenu& menu);

}  // namespace bipanel
