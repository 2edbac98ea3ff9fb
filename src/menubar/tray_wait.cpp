#include "menubar/tray_wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>

// After Qt: xcb.h declares names that clash with Qt's own macros.
#include <xcb/xcb.h>

namespace bipanel {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The XEmbed tray of one X screen, seen through a connection of its own, so that the events it
// asks for never reach Qt's.
class XEmbedTray {
  public:
    XEmbedTray() {
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection_) != 0) {
            return;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        if (screens.rem == 0) {
            return;
        }
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str()),
            nullptr);
        if (!atom) {
            return;
        }
        selection_ = atom->atom;
        std::free(atom);
        // A tray that takes the selection announces it to the root window's structure
        // listeners (the MANAGER message); asked for before the first look, so none is missed.
        const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screens.data->root, XCB_CW_EVENT_MASK, &events);
        xcb_flush(connection_);
        usable_ = true;
    }
    ~XEmbedTray() { xcb_disconnect(connection_); }
    XEmbedTray(const XEmbedTray&) = delete;
    XEmbedTray& operator=(const XEmbedTray&) = delete;

    bool usable() const { return usable_; }
    int descriptor() const { return xcb_get_file_descriptor(connection_); }

    // Whether the selection has an owner. Events that arrived meanwhile are read and dropped
    // (each only says "look again"), and the owner asked again after them, so an announcement
    // read together with a reply is never left waiting unseen in the connection's queue.
    bool present() {
        for (;;) {
            xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
                connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
            const bool owned = reply && reply->owner != XCB_NONE;
            std::free(reply);
            if (owned) {
                return true;
            }
            bool anyEvent = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                anyEvent = true;
                std::free(event);
            }
            if (!anyEvent || xcb_connection_has_error(connection_) != 0) {
                return false;
            }
        }
    }

  private:
    xcb_connection_t* connection_ = nullptr;
    xcb_atom_t selection_ = XCB_NONE;
    bool usable_ = false;
};

}  // namespace

bool statusNotifierHost(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService)) {
        return false;
    }
    QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherService, bus);
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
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
    const auto present = [&] { return (xembed && xembed->present()) || statusNotifierHost(bus); };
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
            if (xembed->present()) {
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
