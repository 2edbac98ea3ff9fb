// A StatusNotifierItem watcher with a host registered, for the end-to-end tests: enough of one
// for Qt to put its tray icon on the session bus instead of the XEmbed tray. Prints the bus
// name of each item that registers, one a line, so a test can call the item's methods, and
// "sni_watcher_stub: serving" on standard error once it is on the bus.
//   sni_watcher_stub             the host is there from the start
//   sni_watcher_stub late-host   as at login, where the watcher starts before the panel's host:
//                                no host until someone has asked and been told there is none;
//                                then the host registers, and the watcher says so
//   sni_watcher_stub no-host     a watcher whose host never comes
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstring>

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

  public:
    enum class Host { FromStart, AfterFirstAnswer, Never };

    explicit Watcher(Host host) : host_(host), hostRegistered_(host == Host::FromStart) {}

    bool hostRegistered() {
        if (host_ == Host::AfterFirstAnswer && !hostRegistered_ && !hostComing_) {
            // Told "no host" now; the host comes after this answer has gone out.
            hostComing_ = true;
            QTimer::singleShot(0, this, [this] {
                hostRegistered_ = true;
                emit StatusNotifierHostRegistered();
            });
        }
        return hostRegistered_;
    }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

  public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // Qt names its item by bus name; a path alone means the caller's own name.
        const QString name = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        items_.append(name);
        std::printf("%s\n", qPrintable(name));
        std::fflush(stdout);
        emit StatusNotifierItemRegistered(name);
    }
    void RegisterStatusNotifierHost(const QString&) {}

  signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

  private:
    QStringList items_;
    Host host_;
    bool hostRegistered_;
    bool hostComing_ = false;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher::Host host = Watcher::Host::FromStart;
    if (argc == 2 && std::strcmp(argv[1], "late-host") == 0) {
        host = Watcher::Host::AfterFirstAnswer;
    } else if (argc == 2 && std::strcmp(argv[1], "no-host") == 0) {
        host = Watcher::Host::Never;
    }
    Watcher watcher(host);
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "sni_watcher_stub: cannot serve on the session bus\n");
        return 1;
    }
    if (host == Watcher::Host::FromStart) {
        emit watcher.StatusNotifierHostRegistered();
    }
    // A call answered after the signal: the bus has the signal before anyone reads "serving".
    (void)bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
    std::fputs("sni_watcher_stub: serving\n", stderr);
    return app.exec();
}

#include "sni_watcher_stub.moc"
