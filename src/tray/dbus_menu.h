#pragma once
// The status menu exported over D-Bus (com.canonical.dbusmenu, version 3), for hosts that draw
// an item's menu themselves: GNOME's AppIndicator extension and Wayland panels, where Bipanel
// cannot place a popup of its own (status_notifier_item.h says which hosts get it).
//
// Written with QtDBus rather than taken from Qt or a library: Qt's exporter (QDBusMenuAdaptor)
// is private API, reached only through a QSystemTrayIcon that then owns the whole item (no
// ItemIsMenu, no click coordinates) and drops the widget rows; Debian's libdbusmenu is GLib
// (there is no Qt 6 build of libdbusmenu-qt), a second main loop and toolkit for one menu.
//
// Every row of the model (status_menu_model.h) is one item; a slider row is a submenu of the
// values it lists, checked on the current one. An item's id follows from what it is (the toggle,
// a setting's row, one value of a row, a separator by the row it opens), never from its place,
// so an id a host holds from an older layout names the same thing or nothing, and what stays
// keeps its order: GNOME's AppIndicator extension draws an item that moves where it was. The
// rows are rebuilt from the controller's state when a host is about to show the menu and
// whenever update() is called: a change of texts or marks is sent as ItemsPropertiesUpdated,
// one of the items themselves as LayoutUpdated with a new revision. A "clicked" event activates the
// item's row through the source, exactly as choosing it in Bipanel's own menu does; a "closed"
// event on the root is the menu's close.

#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <map>
#include <vector>

#include "menubar/status_menu_model.h"
#include "tray/dbus_menu_types.h"

namespace bipanel {

class DBusMenu : public QObject, protected QDBusContext {
    Q_OBJECT

  public:
    static const QString kPath;  // "/MenuBar"

    // `source` outlives the menu.
    explicit DBusMenu(MenuSource& source, QObject* parent = nullptr);

    // Rebuilds the items from the source's rows and tells hosts what changed. Returns whether
    // anything did.
    bool update();
    uint revision() const { return revision_; }

    // Whether an item has this id now.
    bool has(int id) const { return nodes_.count(id) != 0; }
    // The same, answering a call over the bus that names an unknown id with an error.
    bool known(int id);

    // The protocol's methods, as the bus adaptor hands them on (after known() for one id).
    // Here an unknown id is skipped.
    uint getLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   DBusMenuLayout& layout);
    QList<DBusMenuItem> getGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    QDBusVariant getProperty(int id, const QString& name);
    void handleEvent(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> eventGroup(const QList<DBusMenuEvent>& events);  // the unknown ids
    bool aboutToShow(int id);
    QList<int> aboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

  signals:
    // The row that opens the control window was chosen.
    void windowRequested();
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const QList<bipanel::DBusMenuItem>& updated,
                                const QList<bipanel::DBusMenuItemKeys>& removed);

  private:
    struct Node {
        QVariantMap properties;
        std::vector<int> children;
        const MenuRow* row = nullptr;  // in rows_; null for the root
    };

    // The id for a row's key, the same for the same key as long as the menu lives.
    int idFor(const QString& key);
    void addNodes(const std::vector<MenuRow>& rows, const QString& parentKey, int parent,
                  std::map<int, Node>& nodes);
    // Hosts that place a new item at its index and never move one they have (GNOME's
    // AppIndicator extension) draw items wrongly when, in one menu, items that stay shift up
    // behind one that goes and a new one comes after them: those items get new ids, and are
    // new to the host too. Returns whether any did; the nodes are then built again.
    bool renewShifted(const std::map<int, Node>& nodes);
    DBusMenuLayout layoutOf(int id, int depth, const QStringList& names) const;
    static QVariantMap filtered(const QVariantMap& properties, const QStringList& names);

    MenuSource& source_;
    std::vector<MenuRow> rows_;
    std::map<int, Node> nodes_;  // id -> item; 0 is the root
    QMap<QString, int> ids_;
    int lastId_ = 0;
    uint revision_ = 1;
};

}  // namespace bipanel
