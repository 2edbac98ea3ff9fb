/*
 * Stores the icon, tool tip and menu source while no tray item is attached, and passes each
 * request straight on once one is. attach() then replays what was stored onto the item.
 */
#include "menubar/late_tray_item.h"

namespace bipanel {

void LateTrayItem::show(const QIcon& icon, const QString& toolTip) {
    icon_ = icon;
    toolTip_ = toolTip;
    shown_ = true;
    if (item_) {
        item_->show(icon, toolTip);
        emit iconShown();
    }
}

QIcon LateTrayItem::icon() const {
    return item_ ? item_->icon() : QIcon();
}

QRect LateTrayItem::geometry() const {
    return item_ ? item_->geometry() : QRect();
}

void LateTrayItem::exportMenu(MenuSource& source) {
    source_ = &source;
    if (item_) {
        item_->exportMenu(source);
    }
}

void LateTrayItem::menuChanged() {
    if (item_) {
        item_->menuChanged();
    }
}

void LateTrayItem::attach(TrayItem* item) {
    // A second attach, or a null item, is ignored, so the first item keeps the icon.
    if (item_ || !item) {
        return;
    }
    item_ = item;
    item->setParent(this);
    connect(item, &TrayItem::clicked, this, &TrayItem::clicked);
    connect(item, &TrayItem::windowRequested, this, &TrayItem::windowRequested);
    if (source_) {
        item->exportMenu(*source_);
    }
    // Replays a show() that came before the tray, then emits iconShown as show() does once
    // attached.
    if (shown_) {
        item->show(icon_, toolTip_);
        emit iconShown();
    }
}

}  // namespace bipanel
