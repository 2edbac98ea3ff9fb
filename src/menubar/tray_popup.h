#pragma once
// Where the tray menu opens: menu_placement.h fed with the icon's geometry, the pointer and
// the available area of the screen that shows them.

#include <QMenu>
#include <QPoint>
#include <QSize>

class QHideEvent;
class QSystemTrayIcon;

namespace bipanel {

// The tray's menu. Closed, it gives back its window and the image behind it (some 0.7 MB for
// the full menu, shared with the X server) and the memory the C library keeps free; the next
// opening makes the window anew. A tray idles with its menu closed nearly all the time.
class TrayMenu : public QMenu {
  protected:
    void hideEvent(QHideEvent* event) override;
};

// The top-left corner for a menu of `size` opened from `icon`, on the screen that shows the
// icon (or the pointer, when the tray does not tell where the icon is).
QPoint trayMenuPosition(const QSystemTrayIcon& icon, const QSize& size);

}  // namespace bipanel
