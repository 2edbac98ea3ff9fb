#include "tray/desktop_notification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace bipanel {
namespace {

constexpr int kCallBound = 5000;  // ms; a service is activated within it, or not at all

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kService, method);
}

// Whether the service reads markup in the text, where "<" and "&" have to be escaped.
bool takesMarkup(QDBusConnection& bus) {
    const QDBusMessage reply =
        bus.call(call(QStringLiteral("GetCapabilities")), QDBus::Block, kCallBound);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
}

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

bool notifyDesktop(const QString& title, const QString& text) {
    const QtMessageHandler previous = qInstallMessageHandler(dropMessage);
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
                   << (takesMarkup(bus) ? text.toHtmlEscaped() : text) << QStringList() << hints
                   << -1;
            shown = bus.call(notify, QDBus::Block, kCallBound).type() == QDBusMessage::ReplyMessage;
        }
    }
    app.reset();
    qInstallMessageHandler(previous);
    return shown;
}

}  // namespace bipanel
