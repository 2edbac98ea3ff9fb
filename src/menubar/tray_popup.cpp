#include "menubar/tray_popup.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>

#include "menubar/menu_placement.h"

namespace bipanel {
namespace {

class IconPressGuard : public QObject {
  public:
    IconPressGuard(QSystemTrayIcon& icon, QMenu& menu) : QObject(&menu), icon_(icon) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = static_cast<QMenu*>(watched);
        if (event->type() == QEvent::Show) {
            menu->setAttribute(Qt::WA_NoMouseReplay, false);
        } else if (event->type() == QEvent::MouseButtonPress) {
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            const QRect iconArea = icon_.geometry();
            if (!menu->geometry().contains(at) && iconArea.contains(at)) {
                menu->setAttribute(Qt::WA_NoMouseReplay, true);
            }
        }
        return false;
    }

  private:
    QSystemTrayIcon& icon_;
};

}  // namespace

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

void closeOnIconPress(QSystemTrayIcon& icon, QMenu& menu) {
    menu.installEventFilter(new IconPressGuard(icon, menu));
}

}  // namespace bipanel
