#include <malloc.h>
#include <pthread.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "menubar/menu_placement.h"
#include "menubar/status_notifier_item.h"
#include "menubar/tray_instance.h"
#include "menubar/tray_platform.h"
#include "menubar/tray_wait.h"

// After Qt: xcb.h declares names that clash with Qt's own macros.
#include <xcb/xcb.h>

namespace bipanel {
namespace {

// The tray of this session, once this start has become it.
TrayInstance* session = nullptr;

void sayWaiting() {
    std::fprintf(stderr, "bipanel: no system tray yet; waiting up to %d minutes for one\n",
                 static_cast<int>(kTrayWaitBound.count()));
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

// Qt aborts when it finds no platform to show windows on, or cannot connect to the X server
// it was pointed at; ask before it gets the chance. A platform named by the user, or a Wayland
// session, is left to Qt.
std::optional<std::string> whyNoDisplay() {
    if (isSet("QT_QPA_PLATFORM") || isSet("WAYLAND_DISPLAY")) {
        return std::nullopt;
    }
    if (!isSet("DISPLAY")) {
        return "no display to show the tray icon on";
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reached) {
        return std::string("cannot connect to the X display ") + std::getenv("DISPLAY");
    }
    return std::nullopt;
}

void settleIntoDesktop() {}

void nameThisThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());  // 16 bytes with the NUL
}

// Beside the icon, away from its panel, on the screen that shows it (or the pointer).
QPoint menuPosition(const QRect& icon, const QPoint& pointer, const QSize& menu) {
    QScreen* screen = QGuiApplication::screenAt(icon.isEmpty() ? pointer : icon.center());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return pointer;
    }
    return placeMenu(icon, pointer, screen->availableGeometry(), menu);
}

std::optional<int> joinRunningTray(const QString& program) {
    auto instance = std::make_unique<TrayInstance>(program);
    switch (instance->claim()) {
        case TrayInstance::Role::First:
            session = instance.release();  // owned by the application object once it serves
            return std::nullopt;
        case TrayInstance::Role::HandedOver:
            return 0;
        case TrayInstance::Role::Silent:
            std::fputs("bipanel: another bipanel tray is running but does not answer\n", stderr);
            return 1;
    }
    return std::nullopt;
}

void answerLaterStarts(std::function<void()> open) {
    if (!session) {
        return;
    }
    // Goes with the application object, which ends the event loop it answers from.
    session->setParent(QCoreApplication::instance());
    QObject::connect(session, &TrayInstance::openRequested, session, std::move(open));
    session->serve();
    session = nullptr;
}

bool trayAvailable(std::chrono::milliseconds bound) {
    const TrayWait tray = waitForTray(bound, sayWaiting);
    return (tray == TrayWait::Present || tray == TrayWait::Appeared) &&
           QSystemTrayIcon::isSystemTrayAvailable();
}

// A panel that hosts StatusNotifierItems gets Bipanel's own item, which lets the host ask for
// the menu; Qt's tray icon would hand the host a menu path it does not serve.
TrayItem* makeTrayItem() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (statusNotifierHost(bus)) {
        return new StatusNotifierItem(bus);
    }
    return new SystemTrayItem;
}

void giveBackFreeMemory() {
    malloc_trim(0);
}

}  // namespace bipanel
