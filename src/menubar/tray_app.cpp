#include "menubar/tray_app.h"

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "menubar/app_delegate.h"
#include "menubar/tray_platform.h"

namespace bipanel {
namespace {

void showAlert(const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, message, message);
    box.setInformativeText(informative);
    box.exec();
}

}  // namespace

// The tray waits on its own clock rather than the given Sleep, so that Quit can cut a wait of
// the monitor's short instead of sitting it out.
int runTray(int argc, char** argv, DisplayBus& bus, Sleep /*sleep*/) {
    if (const std::optional<std::string> why = whyNoDisplay()) {
        std::fprintf(stderr, "bipanel: %s\n", why->c_str());
        return 1;
    }
    int qtArgc = argc;  // QApplication keeps a reference to it
    QApplication app(qtArgc, argv);
    settleIntoDesktop();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fputs("bipanel: no system tray available\n", stderr);
        return 1;
    }
    // The menu and the alert are the only windows; closing one must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate(bus, AppDelegate::realTime(), showAlert);
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    app.exec();  // returns after Quit
    return 0;
}

}  // namespace bipanel
