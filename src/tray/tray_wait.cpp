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
    const QDBusReply<uint> pid = bus.interface()->servicePid(kWatcherService);
    return pid.isValid() ? std::optional<uint32_t>(pid.value()) : std::nullopt;
}

// Told when the watcher registers a host.
class TrayWaitHostSignal : public QObject {
    Q_OBJECT

  public:
    explicit TrayWaitHostSignal(QEventLoop& loop) : loop_(loop) {}

  public slots:
    void hostRegistered() { loop_.exit(0); }

  private:
    QEventLoop& loop_;
};

TrayWait waitForTray(std::chrono::milliseconds bound, void (*waiting)()) {
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) {
        return QSystemTrayIcon::isSystemTrayAvailable() ? TrayWait::Present : TrayWait::Impossible;
    }
    std::unique_ptr<XEmbedTray> xembed;
    if (platform == QLatin1String("xcb")) {
        xembed = std::make_unique<XEmbedTray>();
        if (!xembed->usable()) {
            xembed.reset();
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto present = [&] {
        return (xembed && xembed->manager() != 0) || statusNotifierHost(bus);
    };
    if (present()) {
        return TrayWait::Present;
    }
    if (!xembed && !bus.isConnected()) {
        return TrayWait::Impossible;
    }

    waiting();
    QEventLoop loop;
    QTimer::singleShot(bound, &loop, [&loop] { loop.exit(1); });
    std::unique_ptr<QSocketNotifier> xevents;
    if (xembed) {
        xevents = std::make_unique<QSocketNotifier>(xembed->descriptor(), QSocketNotifier::Read);
        QObject::connect(xevents.get(), &QSocketNotifier::activated, &loop, [&] {
            if (xembed->manager() != 0) {
                loop.exit(0);
            }
        });
    }
    QDBusServiceWatcher watcher(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, [&] {
        if (statusNotifierHost(bus)) {
            loop.exit(0);
        }
    });
    TrayWaitHostSignal hostSignal(loop);
    bus.connect(kWatcherService, kWatcherPath, kWatcherService,
                QStringLiteral("StatusNotifierHostRegistered"), &hostSignal,
                SLOT(hostRegistered()));
    // Present again: a tray may have come between the first look and the watches.
    const bool came = present() || loop.exec() == 0;
    bus.disconnect(kWatcherService, kWatcherPath, kWatcherService,
                   QStringLiteral("StatusNotifierHostRegistered"), &hostSignal,
                   SLOT(hostRegistered()));
    return came ? TrayWait::Appeared : TrayWait::TimedOut;
}

}  // namespace bipanel

#include "tray_wait.moc"
