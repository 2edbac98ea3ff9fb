#include "tray/tray_app.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "menubar/app_delegate.h"
#include "menubar/control_window.h"
#include "menubar/late_tray_item.h"
#include "menubar/tray_item.h"
#include "menubar/tray_platform.h"

namespace bipanel {
namespace {

// The name of Bipanel's desktop entry, without ".desktop".
const QString kDesktopEntry = QStringLiteral("bipanel");

void showAlert(const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, message, message);
    box.setInformativeText(informative);
    comeForward();
    box.exec();
}

}  // namespace

int runTray(int argc, char** argv, DisplayBus& bus, Sleep sleep) {
    return runTray(argc, argv, bus, std::move(sleep), kTrayGrace);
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
    // These outlive the application object, which answers later starts.
    AppDelegate* shown = nullptr;
    LateTrayItem* late = nullptr;
    std::function<void(const QString& activationToken)> openWindow;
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
    // Qt's raster painting splits tall fills over the global thread pool, a worker per core. A
    // window this small paints as fast with one, and every worker leaves a malloc arena behind.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // The desktop shows the window under Bipanel's entry: its name and icon.
    QGuiApplication::setDesktopFileName(kDesktopEntry);
    settleIntoDesktop();
    // Where the program cannot place its own menu (Wayland), or there is no icon yet, the
    // window stands in for it.
    answerLaterStarts(
        [&shown, &late, &openWindow](const QString& activationToken) {
            const bool wayland =
                QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
            if (shown && !wayland && (!late || late->attached())) {
                shown->popup();
            } else if (openWindow) {
                openWindow(activationToken);
            }
        },
        [&shown] {
            if (shown) {
                shown->requestRefresh();
            }
        });
    const TrayOutlook tray = trayAvailable(trayWait);
    if (tray == TrayOutlook::Impossible) {
        std::fputs("bipanel: no system tray available\n", stderr);
        return 1;
    }
    // The menu, the window and the alert come and go; closing one must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    if (tray == TrayOutlook::NotYet) {
        late = new LateTrayItem;  // the controller's child
    }
    AppDelegate delegate(bus, AppDelegate::realTime(), showAlert,
                         late ? static_cast<TrayItem*>(late) : makeTrayItem());
    shown = &delegate;
    // Made when first opened: with a tray that draws Bipanel's own menu it is never needed.
    std::unique_ptr<ControlWindow> controls;
    QString notice;
    openWindow = [&](const QString& activationToken) {
        const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
        if (wayland && !activationToken.isEmpty()) {
            // Qt's Wayland plugin activates the window with the token it finds here, once.
            qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
        } else if (wayland && controls && controls->isVisible()) {
            // A Wayland program cannot raise its own window without a token from the desktop;
            // shown anew, the window comes up where the user is, as a new one does.
            controls->hide();
        }
        if (!controls) {
            controls = std::make_unique<ControlWindow>(delegate);
            controls->setOwnTitleBar(windowNeedsOwnTitleBar());
            controls->setNotice(notice);
            // Closed while there is no icon, it ends the program.
            QObject::connect(controls.get(), &ControlWindow::closed, &app, [late] {
                if (late && !late->attached()) {
                    QCoreApplication::quit();
                }
            });
        }
        controls->show();
        controls->raise();
        controls->activateWindow();
    };
    QObject::connect(delegate.item, &TrayItem::windowRequested, &delegate,
                     [&openWindow] { openWindow({}); });
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    if (late) {
        // No tray: the window opens by itself and says what is missing; a tray that comes
        // later still gets the icon.
        const QString hint = missingTrayHint();
        std::fprintf(stderr, "bipanel: %s\n", qPrintable(hint));
        notice = hint.left(1).toUpper() + hint.mid(1) + QLatin1Char('.');
        QObject::connect(late, &LateTrayItem::iconShown, &delegate, [&notice, &controls] {
            notice.clear();
            if (controls) {
                controls->setNotice({});
            }
        });
        watchForTray(&delegate, [late] { late->attach(makeTrayItem()); });
        QTimer::singleShot(0, &delegate, [&openWindow] { openWindow({}); });
    }
    app.exec();  // returns after Quit
    return 0;
}

}  // namespace bipanel
