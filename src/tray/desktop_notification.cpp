#include "tray/desktop_notification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <memory>

namespace bipanel {
namespace {

// The longest a command waits in all for the service, its capabilities and its answer: the
// command has ended, and a desktop whose service is stuck must not hold it up much longer.
// Loading Qt and closing the connection take the rest of a second (0.1 to 0.2 s measured).
constexpr std::chrono::milliseconds kNotifyBound{900};

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A call that reaches only a service already running: none is started on demand (a bus may
// offer one that belongs to a desktop that is not running, and starting it takes seconds).
QDBusMessage call(const QString& method) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    message.setAutoStartService(false);
    return message;
}

// Sends `message` and waits for its reply until `deadline` at the latest.
QDBusMessage callBy(QDBusConnection& bus, const QDBusMessage& message,
                    const QDeadlineTimer& deadline) {
    const qint64 left = deadline.remainingTime();
    if (left <= 0) {
        return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
                                         QStringLiteral("no time left"));
    }
    return bus.call(message, QDBus::Block, static_cast<int>(left));
}

// Whether the service reads markup in the text, where "<" and "&" have to be escaped.
bool takesMarkup(QDBusConnection& bus, const QDeadlineTimer& deadline) {
    const QDBusMessage reply = callBy(bus, call(QStringLiteral("GetCapabilities")), deadline);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
}

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

bool notifyDesktop(const QString& title, const QString& text) {
    const QDeadlineTimer deadline(kNotifyBound);  // connecting to the bus counts too
    // For the rest of the process, which ends once the notification is sent: after a call that
    // ran out of time, Qt's D-Bus thread can still speak while the process winds down.
    qInstallMessageHandler(dropMessage);
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char name[] = "bipanel";
    char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        app = std::make_unique<QCoreApplication>(argc, argv);  // D-Bus wants one
    }
    bool shown = false;
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage notify = call(QStringLiteral("Notify"));
            const QVariantMap hints{
                {QStringLiteral("desktop-entry"), QStringLiteral("bipanel")},
                {QStringLiteral("urgency"), QVariant::fromValue(uchar{1})},
            };
            notify << QStringLiteral("Bipanel") << 0U << QStringLiteral("bipanel") << title
                   << (takesMarkup(bus, deadline) ? text.toHtmlEscaped() : text) << QStringList()
                   << hints << -1;
            shown = callBy(bus, notify, deadline).type() == QDBusMessage::ReplyMessage;
        }
    }
    app.reset();
    return shown;
}

}  // namespace bipanel
