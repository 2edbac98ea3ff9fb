#include "menubar/tray_popup.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include "menubar/menu_placement.h"

namespace bipanel {

QPoint trayMenuPosition(const QSystemTrayIcon& icon, const QSize& size) {
    const QRect iconArea = icon.geometry();
    const QPoint cursor = QCursor::pos();
    const QPoint near = iconArea.isEmpty() ? cursor : iconArea.center();
    QScreen* screen = QGuiApplication::screenAt(near);
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return cursor;
    }
    return menuPosition(iconArea, cursor, screen->availableGeometry(), size);
}

}  // namespace bipanel
