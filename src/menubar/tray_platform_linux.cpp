#include <pthread.h>

#include <cstdlib>

#include "menubar/tray_platform.h"

// After Qt: xcb.h declares names that clash with Qt's own macros.
#include <xcb/xcb.h>

namespace bipanel {
namespace {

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

QPoint menuPosition(const QRect&, const QPoint& pointer) {
    return pointer;
}

}  // namespace bipanel
