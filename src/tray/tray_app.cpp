#include "tray/tray_app.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "menubar/app_delegate.h"
#include "menubar/tray_item.h"
#include "menubar/tray_platform.h"

namespace bipanel {
namespace {

void showAlert(const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, message, message);
    box.setInformativeText(informative);
    comeForward();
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
    PlatformChoice platform = choosePlatform();
    if (!platform.whyNot.empty()) {
        std::fprintf(stderr, "bipanel: %s\n", platform.whyNot.c_str());
        return 1;
    }
    // Before Qt starts: a second start only hands over to the first, and ends.
    if (const std::optional<int> status =
            joinRunningTray(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName())) {
        return *status;
    }
    AppDelegate* shown = nullptr;  // outlives the application object, which answers later starts
    // Qt is told the platforms that can start, so it never tries one that would abort it.
    // QApplication keeps references to the count and the words; both live as long as it.
    std::string platformOption = "-platform";
    std::vector<char*> qtArgv(argv, argv + argc);
    if (!platform.platforms.empty()) {
        qtArgv.insert(qtArgv.begin() + std::min(argc, 1),
                      {platformOption.data(), platform.platforms.data()});
    }
    int qtArgc = static_cast<int>(qtArgv.size());
    qtArgv.push_back(nullptr);
    QApplication app(qtArgc, qtArgv.data());
    settleIntoDesktop();
    answerLaterStarts(
        [&shown] {
            if (shown) {
                shown->popup();
            }
        },
        [&shown] {
            if (shown) {
                shown->requestRefresh();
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
