/*
 * Tells whether a system tray host is there and waits for one to come. statusNotifierHost asks the
 * session bus watcher whether a host has registered. TrayWatch pairs an XEmbed manager lookup on
 * its own X connection with that bus check, and routes readable X events, the watcher's
 * registration and its host-registered signal all to check(). check() emits appeared() at most
 * once, guarded by told_. waitForTray looks once, then runs a local event loop that a timer or
 * appeared() ends.
 */
#include "tray/tray_wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

#include "tray/xembed_tray.h"

namespace bipanel {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

}  // namespace

bool statusNotifierHost(const QDBusConnection& bus) {
    // The service check comes first so no interface object is built when no watcher exists.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService)) {
        return false;
    }
    QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherService, bus);
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

std::optional<uint32_t> statusNotifierWatcherPid(const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    // When the bus cannot tell the process, the reply is invalid and the result is empty.
    const QDBusReply<uint> pid = bus.interface()->servicePid(kWatcherService);
    return pid.isValid() ? std::optional<uint32_t>(pid.value()) : std::nullopt;
}

TrayWatch::TrayWatch() : bus_(QDBusConnection::sessionBus()) {
    // An X connection is kept only on the xcb platform and only when usable, so possible() counts
    // a working X server.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        xembed_ = std::make_unique<XEmbedTray>();
        if (!xembed_->usable()) {
            xembed_.reset();
        }
    }
    if (xembed_) {
        // Any X event readable on the connection triggers check(); manager() inside present()
        // drains those events so the notifier does not keep firing.
        xevents_ = std::make_unique<QSocketNotifier>(xembed_->descriptor(), QSocketNotifier::Read);
        connect(xevents_.get(), &QSocketNotifier::activated, this, &TrayWatch::check);
    }
    if (bus_.isConnected()) {
        watcher_ = std::make_unique<QDBusServiceWatcher>(kWatcherService, bus_,
                                                         QDBusServiceWatcher::WatchForRegistration);
        connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, this, &TrayWatch::check);
        // The bus signal is connected by its string slot; the destructor disconnects the same
        // match.
        bus_.connect(kWatcherService, kWatcherPath, kWatcherService,
                     QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(check()));
    }
}

TrayWatch::~TrayWatch() {
    if (bus_.isConnected()) {
        bus_.disconnect(kWatcherService, kWatcherPath, kWatcherService,
                        QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(check()));
    }
}

bool TrayWatch::present() const {
    return (xembed_ && xembed_->manager() != 0) || statusNotifierHost(bus_);
}

bool TrayWatch::possible() const {
    return xembed_ || bus_.isConnected();
}

void TrayWatch::check() {
    if (!told_ && present()) {
        told_ = true;
        emit appeared();
    }
}

TrayWait waitForTray(std::chrono::milliseconds bound, void (*waiting)()) {
    const QString platform = QGuiApplication::platformName();
    // Off X11 and Wayland, Qt's own answer is taken at once, with no waiting.
    if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) {
        return QSystemTrayIcon::isSystemTrayAvailable() ? TrayWait::Present : TrayWait::Impossible;
    }
    TrayWatch watch;
    if (watch.present()) {
        return TrayWait::Present;
    }
    if (!watch.possible()) {
        return TrayWait::Impossible;
    }

    waiting();
    QEventLoop loop;
    // exec() returns the code passed to exit(): 1 when the bound passes, 0 when a tray appeared.
    QTimer::singleShot(bound, &loop, [&loop] { loop.exit(1); });
    QObject::connect(&watch, &TrayWatch::appeared, &loop, [&loop] { loop.exit(0); });
    // Present again: a tray may have come between the first look and the watches.
    const bool came = watch.present() || loop.exec() == 0;
    return came ? TrayWait::Appeared : TrayWait::TimedOut;
}

}  // namespace bipanel
