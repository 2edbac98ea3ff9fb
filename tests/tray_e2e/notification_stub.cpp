// A stand-in for the desktop's notification service (org.freedesktop.Notifications), for the
// tests of desktop actions: it shows nothing and prints each notification it is given, one a
// line, as "<app name>|<summary>|<body>" with line feeds in the body as "\n". Prints "ready" once
// it owns the service's name. With --silent it stands for a stuck service: it owns the name and
// takes every call, but never answers one.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

class Notifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    explicit Notifications(bool silent) : silent_(silent) {}

  public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int) {
        if (silent_) {
            setDelayedReply(true);  // and never sent
            std::printf("unanswered|%s|%s\n", qPrintable(app), qPrintable(summary));
            std::fflush(stdout);
            return 0;
        }
        QString text = body;
        text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        std::printf("%s|%s|%s\n", qPrintable(app), qPrintable(summary), qPrintable(text));
        std::fflush(stdout);
        return ++shown_;
    }
    QStringList GetCapabilities() {
        if (silent_) {
            setDelayedReply(true);
        }
        return {QStringLiteral("body")};
    }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("bipanel tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("notification_stub");
    }
    void CloseNotification(uint) {}

  private:
    bool silent_;
    uint shown_ = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Notifications service(app.arguments().contains(QStringLiteral("--silent")));
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notification_stub: cannot serve on the session bus\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "notification_stub.moc"
