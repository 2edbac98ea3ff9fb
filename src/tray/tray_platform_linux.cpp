#include <malloc.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QScreen>
#include <QSystemTrayIcon>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "menubar/tray_platform.h"
#include "platform/posix/file_descriptor.h"
#include "tray/menu_placement.h"
#include "tray/missing_tray.h"
#include "tray/platform_choice.h"
#include "tray/status_notifier_item.h"
#include "tray/tray_choice.h"
#include "tray/tray_wait.h"
#include "tray/xembed_tray.h"
#include "tray/xembed_tray_item.h"

// After Qt: xcb.h declares names that clash with Qt's own macros.
#include <xcb/xcb.h>

namespace bipanel {
namespace {

void sayWaiting() {
    std::fprintf(stderr, "bipanel: no system tray yet; waiting %d seconds for one\n",
                 static_cast<int>(kTrayGrace.count()));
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

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Qt's Wayland platform plugins, wherever Qt would look for platform plugins.
bool waylandPluginInstalled() {
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                        QStringLiteral("/platforms")};
    for (const QString& folder :
         qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        folders.append(folder + QStringLiteral("/platforms"));
    }
    if (const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
        !platforms.isEmpty()) {
        folders.append(platforms);
    }
    // Names are matched here rather than by a name filter, which would start Qt's regular
    // expression engine (half a megabyte of pages kept resident) for this one look.
    for (const QString& folder : folders) {
        QDirIterator files(folder, QDir::Files);
        while (files.hasNext()) {
            files.next();
            const QString name = files.fileName();
            if (name.startsWith(QLatin1String("libqwayland-")) &&
                name.endsWith(QLatin1String(".so"))) {
                return true;
            }
        }
    }
    return false;
}

// Whether a Wayland compositor accepts a connection on the socket at `path`.
bool waylandAnswers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    path.copy(address.sun_path, path.size());
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return socket.valid() && ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address),
                                       sizeof(address)) == 0;
}

// Whether the X server named by DISPLAY accepts a connection.
bool xAnswers() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

}  // namespace

// Qt aborts when the platform it picks cannot start; each one it would try is asked first.
PlatformChoice choosePlatform() {
    const DisplayEnvironment environment{
        .qtPlatform = variable("QT_QPA_PLATFORM"),
        .sessionType = variable("XDG_SESSION_TYPE"),
        .waylandDisplay = variable("WAYLAND_DISPLAY"),
        .waylandSocket = variable("WAYLAND_SOCKET"),
        .runtimeDir = variable("XDG_RUNTIME_DIR"),
        .display = variable("DISPLAY"),
    };
    // Before Qt reads it, and before any other thread runs. A value of the user's stands.
    ::setenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1", 0);
    return choosePlatform(environment, {waylandPluginInstalled, waylandAnswers, xAnswers});
}

bool windowNeedsOwnTitleBar() {
    return windowNeedsOwnTitleBar(QGuiApplication::platformName().toStdString(),
                                  variable("QT_WAYLAND_DISABLE_WINDOWDECORATION"),
                                  variable("XDG_CURRENT_DESKTOP"), variable("SWAYSOCK"));
}

void settleIntoDesktop() {}

// X11 gives a popup menu the keyboard, and a window manager raises a new alert by itself.
void comeForward() {}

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

TrayOutlook trayAvailable(std::chrono::milliseconds bound) {
    switch (waitForTray(bound, sayWaiting)) {
        case TrayWait::Present:
        case TrayWait::Appeared:
            return QSystemTrayIcon::isSystemTrayAvailable() ? TrayOutlook::There
                                                            : TrayOutlook::NotYet;
        case TrayWait::TimedOut:
            return TrayOutlook::NotYet;
        case TrayWait::Impossible:
            break;
    }
    return TrayOutlook::Impossible;
}

QString missingTrayHint() {
    QString uuid;
    const GnomeTrayExtension extension = gnomeTrayExtension(QDBusConnection::sessionBus(), &uuid);
    return noTrayHint(extension, uuid);
}

void watchForTray(QObject* owner, std::function<void()> came) {
    auto* watch = new TrayWatch;
    watch->setParent(owner);
    QObject::connect(watch, &TrayWatch::appeared, owner, [watch, came = std::move(came)] {
        watch->deleteLater();
        came();
    });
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
        case TrayKind::StatusNotifier: {
            const bool showsMenu =
                hostShowsMenu(QGuiApplication::platformName().toStdString(), hosts);
            auto* item = new StatusNotifierItem(bus, showsMenu,
                                                registerByUniqueName(hosts)
                                                    ? StatusNotifierItem::RegisterAs::UniqueName
                                                    : StatusNotifierItem::RegisterAs::BusName);
            if (!showsMenu && !hostCallsContextMenu(hosts)) {
                item->offerMenu();
            }
            return item;
        }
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
