#include "tray/tray_app.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "menubar/app_delegate.h"
#include "menubar/tray_item.h"
#include "menubar/tray_platform.h"

namespace bipanel {
namespace {

void showAlert(const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, message, message);
    box.setInformativeText(informative);
    box.exec();
}

}  // namespace

int runTray(int argc, char** argv, DisplayBus& bus, Sleep sleep) {
    return runTray(argc, argv, bus, std::move(sleep), kTrayWaitBound);
}

// The tray waits on its own clock rather than the given Sleep, so that Quit can cut a wait of
// the monitor's short instead of sitting it out.
int runTray(int argc, char** argv, DisplayBus& bus, Sleep /*sleep*/,
            std::chrono::milliseconds trayWait) {
    if (const std::optional<std::string> why = whyNoDisplay()) {
        std::fprintf(stderr, "bipanel: %s\n", why->c_str());
        return 1;
    }
    // Before Qt starts: a second start only hands over to the first, and ends.
    if (const std::optional<int> status =
            joinRunningTray(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName())) {
        return *status;
    }
    AppDelegate* shown = nullptr;  // outlives the application object, which answers later starts
    int qtArgc = argc;             // QApplication keeps a reference to it
    QApplication app(qtArgc, argv);
    settleIntoDesktop();
    answerLaterStarts(
        [&shown] {
            if (shown) {
                shown->popup();
            }
        },
        [&shown] {
            if (shown) {
                shown->refresh();
            }
        });
    if (!trayAvailable(trayWait)) {
        std::fputs("bipanel: no system tray available\n", stderr);
        return 1;
    }
    // The menu and the alert are the only windows; closing one must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate(bus, AppDelegate::realTime(), showAlert, makeTrayItem());
    shown = &delegate;
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    app.exec();  // returns after Quit
    return 0;
}

}  // namespace bipanel
