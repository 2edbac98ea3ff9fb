/*
 * Tears down the closed tray menu's window and trims the C library's free memory; places the menu
 * by feeding menuPosition the icon's geometry, the pointer and the available area of the screen
 * showing either.
 */
#include "menubar/tray_popup.h"

#include <malloc.h>

#include <QCursor>
#include <QGuiApplication>
#include <QHideEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "menubar/menu_placement.h"

namespace bipanel {

void TrayMenu::hideEvent(QHideEvent* event) {
    QMenu::hideEvent(event);
    // Once the hiding is over: it may still be using the window now.
    QTimer::singleShot(0, this, [this] {
        // Checked again because the menu may have reopened before this queued call ran.
        if (!isVisible()) {
            destroy();
            malloc_trim(0);
        }
    });
}

QPoint trayMenuPosition(const QSystemTrayIcon& icon, const QSize& size) {
    const QRect iconArea = icon.geometry();
    const QPoint cursor = QCursor::pos();
    // An empty geometry means the tray gave no position, so the pointer picks the screen.
    const QPoint near = iconArea.isEmpty() ? cursor : iconArea.center();
    QScreen* screen = QGuiApplication::screenAt(near);
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        // With no screen at all, the pointer itself becomes the corner.
        return cursor;
    }
    return menuPosition(iconArea, cursor, screen->availableGeometry(), size);
}

}  // namespace bipanel
