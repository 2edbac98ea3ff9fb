// The module's second entry point on X11 and Wayland desktops: one notification through the
// session bus.
#include <QString>

#include "tray/desktop_notification.h"
#include "tray/tray_module.h"

extern "C" int bipanelNotify(const char* title, const char* text) {
    return bipanel::notifyDesktop(QString::fromUtf8(title), QString::fromUtf8(text)) ? 1 : 0;
}
