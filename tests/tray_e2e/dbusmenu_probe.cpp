// A StatusNotifierItem host's side of the exported menu, for the end-to-end tests: reads an
// item's properties, its com.canonical.dbusmenu layout, and sends what a host sends before it
// shows the menu (AboutToShow) and when an entry is picked (Event "clicked").
//
// Usage, on the session bus of DBUS_SESSION_BUS_ADDRESS:
//   dbusmenu_probe <item> item                 Id, Menu and ItemIsMenu, one "name value" a line
//   dbusmenu_probe <item> layout               every visible entry, one a line:
//                                              id <TAB> toggle-state <TAB> label path
//   dbusmenu_probe <item> about-to-show <id>   AboutToShow on that entry (0: the root)
//   dbusmenu_probe <item> event <id> <name>    that Event on that entry: "clicked" on an
//                                              entry, "opened" and "closed" on the root (0)
//   dbusmenu_probe <item> activate|context-menu <x> <y>   the item's Activate or ContextMenu
// <item> is a bus name, optionally followed by the item's object path, as a watcher lists it
// ("org.kde.StatusNotifierItem-1-1/StatusNotifierItem", ":1.5/StatusNotifierItem"); without a
// path, /StatusNotifierItem. A label path joins the labels from the top, " > " between them;
// separators show as "-". Status 0 on success, 1 with one line on standard error otherwise.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

struct Target {
    QString service;
    QString path;
};

Target parseItem(const QString& spec) {
    const qsizetype slash = spec.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        return {spec, QStringLiteral("/StatusNotifierItem")};
    }
    // GNOME Shell's watcher puts an "@" between the two: ":1.42@/StatusNotifierItem".
    QString service = spec.left(slash);
    if (service.endsWith(QLatin1Char('@'))) {
        service.chop(1);
    }
    return {service, spec.mid(slash)};
}

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "dbusmenu_probe: %s\n", qPrintable(message));
    std::exit(1);
}

QDBusMessage call(const QDBusMessage& message) {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 20000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        fail(reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
    }
    return reply;
}

QVariant itemProperty(const Target& item, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << kItemInterface << name;
    return call(get).arguments().value(0).value<QDBusVariant>().variant();
}

QString menuPath(const Target& item) {
    const QString path = itemProperty(item, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    if (path.isEmpty() || path == QLatin1String("/")) {
        fail(QStringLiteral("the item names no menu"));
    }
    return path;
}

// One entry of a layout, (ia{sv}av), and its children, printed depth first.
void printEntry(const QDBusArgument& in, const QString& parentPath, bool isRoot) {
    int id = 0;
    QVariantMap properties;
    in.beginStructure();
    in >> id >> properties;
    const bool visible = properties.value(QStringLiteral("visible"), true).toBool();
    QString label = properties.value(QStringLiteral("label")).toString();
    if (properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")) {
        label = QStringLiteral("-");
    }
    const QString path =
        isRoot ? QString()
               : (parentPath.isEmpty() ? label : parentPath + QStringLiteral(" > ") + label);
    if (!isRoot && visible) {
        std::printf("%d\t%d\t%s\n", id,
                    properties.value(QStringLiteral("toggle-state"), -1).toInt(), qPrintable(path));
    }
    in.beginArray();
    while (!in.atEnd()) {
        QDBusVariant child;
        in >> child;
        if (visible) {
            printEntry(child.variant().value<QDBusArgument>(), path, false);
        }
    }
    in.endArray();
    in.endStructure();
}

QDBusMessage menuCall(const Target& item, const QString& method) {
    return QDBusMessage::createMethodCall(item.service, menuPath(item), kMenuInterface, method);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        fail(
            QStringLiteral("usage: dbusmenu_probe <item> item|layout|about-to-show <id>|"
                           "event <id> <name>|activate <x> <y>|context-menu <x> <y>"));
    }
    const Target item = parseItem(args[0]);
    const QString& command = args[1];
    if (command == QLatin1String("item")) {
        for (const char* name : {"Id", "ItemIsMenu"}) {
            std::printf("%s %s\n", name,
                        qPrintable(itemProperty(item, QLatin1String(name)).toString()));
        }
        std::printf(
            "Menu %s\n",
            qPrintable(itemProperty(item, QStringLiteral("Menu")).value<QDBusObjectPath>().path()));
    } else if (command == QLatin1String("layout")) {
        QDBusMessage get = menuCall(item, QStringLiteral("GetLayout"));
        get << 0 << -1 << QStringList();
        const QDBusMessage reply = call(get);
        printEntry(reply.arguments().value(1).value<QDBusArgument>(), QString(), true);
    } else if (command == QLatin1String("about-to-show") && args.size() == 3) {
        QDBusMessage show = menuCall(item, QStringLiteral("AboutToShow"));
        show << args[2].toInt();
        call(show);
    } else if (command == QLatin1String("event") && args.size() == 4) {
        QDBusMessage event = menuCall(item, QStringLiteral("Event"));
        event << args[2].toInt() << args[3] << QVariant::fromValue(QDBusVariant(0))
              << static_cast<uint>(QDateTime::currentSecsSinceEpoch());
        call(event);
    } else if ((command == QLatin1String("activate") || command == QLatin1String("context-menu")) &&
               args.size() == 4) {
        QDBusMessage click = QDBusMessage::createMethodCall(item.service, item.path, kItemInterface,
                                                            command == QLatin1String("activate")
                                                                ? QStringLiteral("Activate")
                                                                : QStringLiteral("ContextMenu"));
        click << args[2].toInt() << args[3].toInt();
        call(click);
    } else {
        fail(QStringLiteral("unknown command: ") + args.mid(1).join(QLatin1Char(' ')));
    }
    std::fflush(stdout);
    return 0;
}
