#include "menubar/tray_app.h"

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "menubar/app_delegate.h"

// After Qt: xcb.h declares names that clash with Qt's own macros.
#include <xcb/xcb.h>

namespace bipanel {
namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt aborts when it finds no platform to show windows on, or cannot connect to the X server
// it was pointed at; ask before it gets the chance. Returns why not, or nothing when Qt can
// start. A platform named by the user, or a Wayland session, is left to Qt.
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

void showAlert(const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, message, message);
    box.setInformativeText(informative);
    box.exec();
}

}  // namespace

int runTray(int argc, char** argv, DisplayBus& bus, Sleep sleep) {
    if (const std::optional<std::string> why = whyNoDisplay()) {
        std::fprintf(stderr, "bipanel: %s\n", why->c_str());
        return 1;
    }
    int qtArgc = argc;  // QApplication keeps a reference to it
    QApplication app(qtArgc, argv);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fputs("bipanel: no system tray available\n", stderr);
        return 1;
    }
    // The menu and the alert are the only windows; closing one must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate(bus, std::move(sleep), showAlert);
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    app.exec();  // returns after Quit
    return 0;
}

}  // namespace bipanel
