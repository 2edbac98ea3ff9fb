#import <AppKit/AppKit.h>
#include <pthread.h>

#include <QSystemTrayIcon>

#include "menubar/tray_item.h"
#include "menubar/tray_platform.h"
#include "tray/tray_icon.h"

namespace bipanel {
namespace {

// The status item. The menu bar draws its own symbols in its own colour, light or dark, and so
// draws a template image: the item shows the drawing's mask in place of the coloured drawing.
class MenuBarItem : public SystemTrayItem {
  public:
    void show(const QIcon&, const QString& toolTip) override {
        SystemTrayItem::show(trayTemplateIcon(), toolTip);
    }
};

}  // namespace

// The menu bar is always there; Qt needs no display to be checked first, nor a platform named.
PlatformChoice choosePlatform() {
    return {};
}

// The window server frames every window.
bool windowNeedsOwnTitleBar() {
    return false;
}

// An accessory: no Dock icon and no application menu. The bundle's Info.plist says so with
// LSUIElement, but Qt makes the program a regular application unless it finds that key in the
// main bundle, which a start through the link on PATH may not reveal; this holds either way.
void settleIntoDesktop() {
    [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
}

// An accessory app stays inactive until it asks: its menu would get no keyboard, and its alert
// would open behind the front app.
void comeForward() {
    if (@available(macOS 14.0, *)) {
        [NSApp activate];
    } else {
        [NSApp activateIgnoringOtherApps:YES];
    }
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

// The menu bar is there from login on.
TrayOutlook trayAvailable(std::chrono::milliseconds) {
    return QSystemTrayIcon::isSystemTrayAvailable() ? TrayOutlook::There : TrayOutlook::Impossible;
}

QString missingTrayHint() {
    return {};
}

void watchForTray(QObject*, std::function<void()>) {}

TrayItem* makeTrayItem() {
    return new MenuBarItem;
}

void giveBackFreeMemory() {}

}  // namespace bipanel
