#include "menubar/tray_item.h"

#include <QSystemTrayIcon>

namespace bipanel {

SystemTrayItem::SystemTrayItem(QObject* parent)
    : TrayItem(parent), tray(new QSystemTrayIcon(this)) {
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        // A press that follows the one which closed the menu soon enough counts as a double
        // click; it is a click on a closed menu all the same.
        if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::Context ||
            why == QSystemTrayIcon::DoubleClick) {
            emit clicked(QPoint());
        }
    });
}

void SystemTrayItem::show(const QIcon& icon, const QString& toolTip) {
    tray->setIcon(icon);
    tray->setToolTip(toolTip);
    tray->show();
}

QIcon SystemTrayItem::icon() const {
    return tray->icon();
}

QRect SystemTrayItem::geometry() const {
    return tray->geometry();
}

}  // namespace bipanel
