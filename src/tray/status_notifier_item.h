#pragma once
// Bipanel's own StatusNotifierItem on the session bus, used instead of the one QSystemTrayIcon
// makes where a panel hosts such items. Qt's item names a menu ("/NO_DBUSMENU") that it does not
// serve, and hosts that find a Menu property build their menu from it on a right click (an empty
// popup, or the panel's own menu) instead of calling ContextMenu. This item has no Menu: hosts
// call ContextMenu(x, y) for the right button and Activate(x, y) for the left, and both are a
// click at (x, y). The icon goes by name when the icon theme has it, and as pixmaps always.

#include <QByteArray>
#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QString>

#include "menubar/tray_item.h"

class QDBusServiceWatcher;

namespace bipanel {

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

    // Nothing goes on `bus` before show().
    explicit StatusNotifierItem(QDBusConnection bus, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // The first call serves the item under a bus name of its own and registers it with the
    // watcher, and again each time a watcher appears (a panel restarted); later calls tell the
    // host of the new icon and tool tip.
    void show(const QIcon& icon, const QString& toolTip) override;
    QIcon icon() const override;
    QRect geometry() const override;  // hosts never tell: always empty

    // The bus name the item is served under, once shown.
    QString service() const;

    // What the host asked for, as the bus adaptor hands it on.
    void hostClicked(int x, int y);
    const QString& toolTip() const { return toolTip_; }
    const QList<SniPixmap>& pixmaps() const { return pixmaps_; }

  private:
    void registerWithWatcher();

    QDBusConnection bus_;
    QIcon icon_;
    QString toolTip_;
    QList<SniPixmap> pixmaps_;
    QString service_;
    QDBusServiceWatcher* watcher_ = nullptr;
};

}  // namespace bipanel
