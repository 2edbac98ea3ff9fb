#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "menubar/tray_platform.h"
#include "tray/menu_placement.h"
#include "tray/status_notifier_item.h"
#include "tray/tray_choice.h"
#include "tray/tray_instance.h"
#include "tray/tray_wait.h"
#include "tray/xembed_tray.h"
#include "tray/xembed_tray_item.h"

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

// The first word of a process's command line: the program it runs.
std::string programOf(uint32_t pid) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray words = cmdline.read(4096);
    return words.left(words.indexOf('\0')).toStdString();
}

std::string thisMachine() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    return name.data();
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
            if (!instance->problem().isEmpty()) {
                std::fprintf(stderr, "bipanel: %s\n", qPrintable(instance->problem()));
            }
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

void answerLaterStarts(std::function<void()> open, std::function<void()> refresh) {
    if (!session) {
        return;
    }
    // Goes with the application object, which ends the event loop it answers from.
    session->setParent(QCoreApplication::instance());
    QObject::connect(session, &TrayInstance::openRequested, session, std::move(open));
    QObject::connect(session, &TrayInstance::refreshRequested, session, std::move(refresh));
    session->serve();
    session = nullptr;
}

bool trayAvailable(std::chrono::milliseconds bound) {
    const TrayWait tray = waitForTray(bound, sayWaiting);
    return (tray == TrayWait::Present || tray == TrayWait::Appeared) &&
           QSystemTrayIcon::isSystemTrayAvailable();
}

TrayItem* makeTrayItem() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    TrayHosts hosts;
    hosts.statusNotifier = statusNotifierHost(bus);
    if (hosts.statusNotifier) {
        hosts.watcherPid = statusNotifierWatcherPid(bus);
        if (hosts.watcherPid) {
            hosts.watcherProgram = programOf(*hosts.watcherPid);
        }
    }
    std::unique_ptr<XEmbedTray> xembed;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        xembed = std::make_unique<XEmbedTray>();
        const XWindow manager = xembed->usable() ? xembed->manager() : 0;
        hosts.xembed = manager != 0;
        if (hosts.xembed) {
            const XEmbedTray::Owner owner = xembed->owner(manager);
            hosts.xembedPid = owner.pid;
            hosts.xembedMachine = owner.machine;
            hosts.machine = thisMachine();
        }
    }
    switch (chooseTray(hosts)) {
        case TrayKind::StatusNotifier:
            return new StatusNotifierItem(bus);
        case TrayKind::XEmbed:
            return new XEmbedTrayItem(std::move(xembed));
        case TrayKind::Other:
            break;
    }
    return new SystemTrayItem;
}

void giveBackFreeMemory() {
    malloc_trim(0);
}

}  // namespace bipanel
