#pragma once
// The com.canonical.dbusmenu protocol's types (version 3) as QtDBus marshals them: an item's
// layout with its children, an item's properties, the names of removed properties, and an
// event a host sends. The exported menu (dbus_menu.h) serves them; a host's side may read them.

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace bipanel {

// (ia{sv}av): an item, its properties and its children, each a variant holding the same.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};
// (ia{sv}): an item's properties.
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
// (ias): names of properties of an item.
struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
// (isvu): an event a host sends.
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemKeys& keys);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemKeys& keys);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event);

// Registers the types above with QtDBus; every DBusMenu does it, a client reading one may too.
void registerDBusMenuTypes();

}  // namespace bipanel

Q_DECLARE_METATYPE(bipanel::DBusMenuLayout)
Q_DECLARE_METATYPE(bipanel::DBusMenuItem)
Q_DECLARE_METATYPE(bipanel::DBusMenuItemKeys)
Q_DECLARE_METATYPE(bipanel::DBusMenuEvent)
