#pragma once
// Waiting for a system tray. At login the panel that holds the tray often starts after the
// programs of the autostart folder, so a tray that is not there yet may still come. It is
// watched for, not polled: on X11 the XEmbed tray's manager selection (_NET_SYSTEM_TRAY_S<n>,
// announced by a MANAGER message to the root window), and on the session bus the
// StatusNotifierItem watcher with a host registered.

#include <QDBusConnection>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QDBusServiceWatcher;
class QSocketNotifier;

namespace bipanel {

// Whether `bus` has a StatusNotifierItem watcher with a host registered with it.
bool statusNotifierHost(const QDBusConnection& bus);

// The process serving the StatusNotifierItem watcher on `bus`, when the bus tells.
std::optional<uint32_t> statusNotifierWatcherPid(const QDBusConnection& bus);

class XEmbedTray;

// Watches for a tray on the platform Qt runs: appeared() is emitted once, when one comes.
class TrayWatch : public QObject {
    Q_OBJECT

  public:
    TrayWatch();
    ~TrayWatch() override;

    // Whether a tray is there now.
    bool present() const;
    // Whether one could come: an X server to watch for an XEmbed tray, or a session bus.
    bool possible() const;

  signals:
    void appeared();

  private slots:
    void check();

  private:
    std::unique_ptr<XEmbedTray> xembed_;
    QDBusConnection bus_;
    std::unique_ptr<QSocketNotifier> xevents_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
    bool told_ = false;
};

enum class TrayWait {
    Present,     // there already
    Appeared,    // came within the bound
    Impossible,  // the platform has no way to show one (such as offscreen)
    TimedOut,
};

// Returns at once when a tray is there or cannot come; else runs the event loop until one
// appears or `bound` has passed. Calls `waiting` once before it starts to wait. Needs the
// application object, and must run before the first QSystemTrayIcon is made: Qt decides between
// the StatusNotifierItem and the XEmbed tray once, when it makes the first.
TrayWait waitForTray(std::chrono::milliseconds bound, void (*waiting)());

}  // namespace bipanel
