#include "menubar/tray_app.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "menubar/app_delegate.h"
#include "menubar/tray_instance.h"
#include "menubar/tray_platform.h"
#include "menubar/tray_wait.h"

namespace bipanel {
namespace {

void showAlert(const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, message, message);
    box.setInformativeText(informative);
    box.exec();
}

void sayWaiting() {
    std::fprintf(stderr, "bipanel: no system tray yet; waiting up to %d minutes for one\n",
                 static_cast<int>(kTrayWaitBound.count()));
}

}  // namespace

int runTray(int argc, char** argv, DisplayBus& bus, Sleep sleep) {
    if (const std::optional<std::string> why = whyNoDisplay()) {
        std::fprintf(stderr, "bipanel: %s\n", why->c_str());
        return 1;
    }
    // Before Qt starts: a second start only hands over to the first, and ends.
    TrayInstance instance(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
    switch (instance.claim()) {
        case TrayInstance::Role::First:
            break;
        case TrayInstance::Role::HandedOver:
            return 0;
        case TrayInstance::Role::Silent:
            std::fputs("bipanel: another bipanel tray is running but does not answer\n", stderr);
            return 1;
    }
    int qtArgc = argc;  // QApplication keeps a reference to it
    QApplication app(qtArgc, argv);
    settleIntoDesktop();
    instance.serve();
    const TrayWait tray = waitForTray(kTrayWaitBound, sayWaiting);
    if (tray == TrayWait::Impossible || tray == TrayWait::TimedOut ||
        !QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fputs("bipanel: no system tray available\n", stderr);
        return 1;
    }
    // The menu and the alert are the only windows; closing one must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate(bus, std::move(sleep), showAlert);
    QObject::connect(&instance, &TrayInstance::openRequested, &delegate, &AppDelegate::popup);
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    app.exec();  // returns after Quit
    return 0;
}

}  // namespace bipanel
