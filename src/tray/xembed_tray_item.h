#pragma once
// The icon in an XEmbed tray, made by Bipanel itself: QSystemTrayIcon turns to a
// StatusNotifierItem whenever the session bus has a watcher, even where the panel would rather
// take an XEmbed icon. A small window the tray embeds: the buttons reach it as they are pressed,
// and it can tell where it lies on the screen. It docks again when another tray takes over, and
// hides while there is none.

#include <QIcon>
#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>

#include "menubar/tray_item.h"

namespace bipanel {

class XEmbedTray;

class XEmbedTrayItem : public TrayItem {
    Q_OBJECT

  public:
    // `tray` must be usable.
    explicit XEmbedTrayItem(std::unique_ptr<XEmbedTray> tray, QObject* parent = nullptr);
    ~XEmbedTrayItem() override;

    void show(const QIcon& icon, const QString& toolTip) override;
    QIcon icon() const override;
    QRect geometry() const override;

  private:
    class Window;

    // Into the tray that runs now, unless already there; hidden while none runs.
    void dock();

    std::unique_ptr<XEmbedTray> tray_;
    std::unique_ptr<Window> window_;
    QIcon icon_;
    uint32_t dockedIn_ = 0;  // the manager window of the tray embedding the icon
};

}  // namespace bipanel
