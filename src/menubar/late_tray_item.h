#pragma once
// A tray icon for a tray that is not there yet. Where no tray has come by the time the program
// starts, the controller is given this item: it remembers what the controller asks of an icon
// (the icon, its tool tip, the exported menu) and does nothing with it until a tray comes and
// the desktop side hands over the real item, which then gets all of it and whose clicks and
// geometry are this item's from then on.

#include <QPointer>

#include "menubar/tray_item.h"

namespace bipanel {

class LateTrayItem : public TrayItem {
    Q_OBJECT

  public:
    using TrayItem::TrayItem;

    void show(const QIcon& icon, const QString& toolTip) override;
    QIcon icon() const override;
    QRect geometry() const override;
    void exportMenu(MenuSource& source) override;
    void menuChanged() override;

    // The tray has come: `item` (taken as a child) shows the icon from now on.
    void attach(TrayItem* item);
    // Whether an icon is in a tray.
    bool attached() const { return !item_.isNull(); }

  signals:
    // attach() has put the icon in the tray.
    void iconShown();

  private:
    QPointer<TrayItem> item_;
    MenuSource* source_ = nullptr;
    QIcon icon_;
    QString toolTip_;
    bool shown_ = false;
};

}  // namespace bipanel
