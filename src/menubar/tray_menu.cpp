#include "menubar/tray_menu.h"

#include <QHideEvent>
#include <QTimer>

#include "menubar/tray_platform.h"

namespace bipanel {

void TrayMenu::hideEvent(QHideEvent* event) {
    QMenu::hideEvent(event);
    // Once the hiding is over: it may still be using the window now.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible()) {
            destroy();
            giveBackFreeMemory();
        }
    });
}

}  // namespace bipanel
