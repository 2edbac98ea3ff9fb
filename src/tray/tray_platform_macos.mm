#import <AppKit/AppKit.h>
#include <pthread.h>

#include <QSystemTrayIcon>

#include "menubar/tray_item.h"
#include "menubar/tray_platform.h"

namespace bipanel {

// The menu bar is always there; Qt needs no display to be checked first.
std::optional<std::string> whyNoDisplay() {
    return std::nullopt;
}

// An accessory: no Dock icon and no application menu. The bundle's Info.plist says so with
// LSUIElement, but Qt makes the program a regular application unless it finds that key in the
// main bundle, which a start through the link on PATH may not reveal; this holds either way.
void settleIntoDesktop() {
    [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
}

// macOS names only the calling thread, with up to 63 bytes.
void nameThisThread(const std::string& name) {
    pthread_setname_np(name.substr(0, 63).c_str());
}

// As menu-bar menus do: the menu drops from the item's lower left corner.
QPoint menuPosition(const QRect& icon, const QPoint& pointer, const QSize&) {
    if (icon.isEmpty()) {
        return pointer;
    }
    return QPoint(icon.left(), icon.bottom() + 1);
}

// macOS keeps one copy of an application running when it is opened again.
std::optional<int> joinRunningTray(const QString&) {
    return std::nullopt;
}

void answerLaterStarts(std::function<void()>, std::function<void()>) {}

// The menu bar is there from login on.
bool trayAvailable(std::chrono::milliseconds) {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

TrayItem* makeTrayItem() {
    return new SystemTrayItem;
}

void giveBackFreeMemory() {}

}  // namespace bipanel
