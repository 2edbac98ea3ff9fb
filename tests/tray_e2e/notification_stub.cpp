// A stand-in for the desktop's notification service (org.freedesktop.Notifications), for the
// tests of desktop actions: it shows nothing and prints each notification it is given, one a
// line, as "<app name>|<summary>|<body>" with line feeds in the body as "\n". Prints "ready" once
// it owns the service's name. With --silent it stands for a stuck service: it owns the name and
// takes every call, but never answers one.
//
// With --markup it offers body markup, as most desktops' services do, and prints the body as
// such a service shows it: the text of the markup, its entities read, its tags dropped. A body
// that is not well-formed markup (a bare "<" or "&") prints as "!markup: " and the body.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QXmlStreamReader>
#include <cstdio>

namespace {

// The text a service that reads body markup shows for `body`.
QString shownText(const QString& body) {
    QXmlStreamReader markup(QStringLiteral("<body>") + body + QStringLiteral("</body>"));
    QString text;
    while (!markup.atEnd()) {
        if (markup.readNext() == QXmlStreamReader::Characters) {
            text += markup.text();
        }
    }
    return markup.hasError() ? QStringLiteral("!markup: ") + body : text;
}

}  // namespace

class Notifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    Notifications(bool silent, bool markup) : silent_(silent), markup_(markup) {}

  public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int) {
        if (silent_) {
            setDelayedReply(true);  // and never sent
            std::printf("unanswered|%s|%s\n", qPrintable(app), qPrintable(summary));
            std::fflush(stdout);
            return 0;
        }
        QString text = markup_ ? shownText(body) : body;
        text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        std::printf("%s|%s|%s\n", qPrintable(app), qPrintable(summary), qPrintable(text));
        std::fflush(stdout);
        return ++shown_;
    }
    QStringList GetCapabilities() {
        if (silent_) {
            setDelayedReply(true);
        }
        return markup_ ? QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
                       : QStringList{QStringLiteral("body")};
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
    bool markup_;
    uint shown_ = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Notifications service(app.arguments().contains(QStringLiteral("--silent")),
                          app.arguments().contains(QStringLiteral("--markup")));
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
