#pragma once
// Bipanel's own StatusNotifierItem on the session bus, used instead of the one QSystemTrayIcon
// makes where a panel hosts such items (Qt's names a menu, "/NO_DBUSMENU", that it does not
// serve). The icon goes by name when the icon theme has it, and as pixmaps always.
//
// Which menu a host shows:
// - Where Bipanel can place its own popup (X11, with hosts such as Plasma and LXQt that call
//   Activate(x, y) and ContextMenu(x, y) with the click's place), the item names no Menu and
//   says ItemIsMenu false: such hosts show an item's Menu on the right button instead of asking
//   it, so without one both buttons are a click at (x, y) and open Bipanel's own menu, with its
//   sliders.
// - Where it cannot, the item names the status menu exported over D-Bus (dbus_menu.h) as its
//   Menu, says ItemIsMenu true; ContextMenu does nothing, and Activate (a double click on
//   GNOME's extension, the primary button where a host sends it) opens the control window,
//   which has the sliders such a menu cannot hold. The host shows the exported menu. That is any
//   Wayland session (a client cannot place a popup, and a menu would become a toplevel window) and
//   GNOME Shell's AppIndicator extension (which drops an item without a Menu, passes no usable
//   coordinates and shows the Menu itself). hostShowsMenu() (tray_choice.h) decides.

#include <QByteArray>
#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QString>

#include "menubar/tray_item.h"

class QDBusServiceWatcher;

namespace bipanel {

class DBusMenu;

// One image of an icon as StatusNotifierItem carries it: ARGB32 pixels, each in network
// (big-endian) byte order, row by row.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray data;
};
SniPixmap sniPixmap(const QImage& image);

class StatusNotifierItem : public TrayItem {
    Q_OBJECT

  public:
    static const QString kPath;  // "/StatusNotifierItem"

    // What the item tells the watcher it is called: its own bus name, as most watchers expect;
    // or the connection's unique name, for GNOME Shell's AppIndicator extension, which watches
    // a bus name's owner itself and, when that answer comes after its first read of the item,
    // clears the Id and Menu it read and drops the item.
    enum class RegisterAs { BusName, UniqueName };

    // Nothing goes on `bus` before show(). `itemIsMenu`: the host shows the exported menu for
    // both buttons, and clicks it reports do nothing; else no menu is exported.
    explicit StatusNotifierItem(QDBusConnection bus, bool itemIsMenu = false,
                                RegisterAs registerAs = RegisterAs::BusName,
                                QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // For a host not known to call ContextMenu: the item names the exported menu as its Menu,
    // which such a host shows on its other button, and stays no menu itself (Activate and
    // ContextMenu still open Bipanel's own). Before exportMenu() and show().
    void offerMenu();
    bool menuOffered() const { return menuOffered_; }

    // The first call serves the item under a bus name of its own and registers it with the
    // watcher, and again each time a watcher appears (a panel restarted); later calls tell the
    // host of the new icon and tool tip.
    void show(const QIcon& icon, const QString& toolTip) override;
    QIcon icon() const override;
    QRect geometry() const override;  // hosts never tell: always empty
    // When the item is a menu: serves the menu at DBusMenu::kPath from show() on.
    void exportMenu(MenuSource& source) override;
    void menuChanged() override;

    // The bus name the item is served under, once shown.
    QString service() const;

    // What the host asked for, as the bus adaptor hands it on.
    void hostClicked(int x, int y);
    void hostActivated(int x, int y);
    const QString& toolTip() const { return toolTip_; }
    const QList<SniPixmap>& pixmaps() const { return pixmaps_; }
    bool itemIsMenu() const { return itemIsMenu_; }
    // The exported menu, or null before exportMenu().
    DBusMenu* dbusMenu() const { return menu_; }

  private:
    void registerWithWatcher();

    QDBusConnection bus_;
    QIcon icon_;
    QString toolTip_;
    QList<SniPixmap> pixmaps_;
    QString service_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool itemIsMenu_;
    bool menuOffered_ = false;
    RegisterAs registerAs_;
    DBusMenu* menu_ = nullptr;
};

}  // namespace bipanel
