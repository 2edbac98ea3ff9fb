/*
 * Converts the menu layout, item, property-key and event structs to and from D-Bus arguments, so
 * Qt can send and receive them in calls. Each writer and its reader must handle fields in the same
 * order, because the wire struct is positional. registerDBusMenuTypes must run before any of these
 * types crosses the bus.
 */
#include "tray/dbus_menu_types.h"

#include <QDBusMetaType>

namespace bipanel {

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& layout) {
    out.beginStructure();
    out << layout.id << layout.properties;
    // Children are written as an array of variants, each wrapping a nested layout, which is how
    // the layout nests; the element type given here is the variant type, not the layout.
    out.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayout& child : layout.children) {
        out << QDBusVariant(QVariant::fromValue(child));
    }
    out.endArray();
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& layout) {
    in.beginStructure();
    in >> layout.id >> layout.properties;
    // Cleared first so that reading into a reused layout does not keep children from an earlier
    // read.
    layout.children.clear();
    in.beginArray();
    while (!in.atEnd()) {
        QDBusVariant variant;
        in >> variant;
        DBusMenuLayout child;
        // A received variant holds a raw D-Bus argument rather than a layout, so the child is read
        // from it with this same operator, recursing through each level.
        variant.variant().value<QDBusArgument>() >> child;
        layout.children.append(child);
    }
    in.endArray();
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItem& item) {
    out.beginStructure();
    out << item.id << item.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItem& item) {
    in.beginStructure();
    in >> item.id >> item.properties;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemKeys& keys) {
    out.beginStructure();
    out << keys.id << keys.names;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemKeys& keys) {
    in.beginStructure();
    in >> keys.id >> keys.names;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event) {
    out.beginStructure();
    // The field order id, eventId, data, timestamp must match the reader below.
    out << event.id << event.eventId << event.data << event.timestamp;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event) {
    in.beginStructure();
    in >> event.id >> event.eventId >> event.data >> event.timestamp;
    in.endStructure();
    return in;
}

// The lists are registered separately because Qt treats each list as its own type, apart from its
// element type.
void registerDBusMenuTypes() {
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<QList<DBusMenuItem>>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<QList<DBusMenuItemKeys>>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<QList<DBusMenuEvent>>();
    qDBusRegisterMetaType<QList<QStringList>>();  // a shortcut: aas
}

}  // namespace bipanel
