#pragma once
// The tray icon as the controller sees it: shown once with an icon and a tool tip, and clicked.
// Two kinds: SystemTrayItem, Qt's own tray icon (XEmbed trays, the macOS menu bar, and what the
// tests use), and StatusNotifierItem, Bipanel's own item on the session bus for the
// StatusNotifierItem hosts of Linux panels, which also exports the menu for hosts that draw it.
// makeTrayItem() picks the one the desktop has.

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

class QSystemTrayIcon;

namespace bipanel {

class MenuSource;

class TrayItem : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    // Puts the icon in the tray.
    virtual void show(const QIcon& icon, const QString& toolTip) = 0;
    // The icon shown, or a null icon before show().
    virtual QIcon icon() const = 0;
    // Where the tray shows the icon, or an empty rectangle when it does not tell.
    virtual QRect geometry() const = 0;

    // For hosts that draw the item's menu themselves: the item exports the rows of `source`
    // (which outlives it) and hands a host's choices to it. Called before show(). Kinds of item
    // that no host asks for a menu ignore it.
    virtual void exportMenu(MenuSource& source) { (void)source; }
    // The state the menu shows may have changed: hosts showing the exported menu are told.
    virtual void menuChanged() {}

  signals:
    // A click that opens (or closes) the menu: the left or the right button, or a double click.
    // `at` is the point the tray reported, or a null point when it reported none.
    void clicked(QPoint at);
    // The host asks for the control window: its activation, or the exported menu's row.
    void windowRequested();
};

// Qt's tray icon. The menu is never attached with setContextMenu: a StatusNotifierItem tray
// would export it over DBusMenu, which carries no widgets, and the sliders would vanish.
class SystemTrayItem : public TrayItem {
    Q_OBJECT

  public:
    explicit SystemTrayItem(QObject* parent = nullptr);

    void show(const QIcon& icon, const QString& toolTip) override;
    QIcon icon() const override;
    QRect geometry() const override;

    QSystemTrayIcon* const tray;
};

}  // namespace bipanel
