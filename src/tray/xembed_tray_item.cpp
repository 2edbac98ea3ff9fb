#include "tray/xembed_tray_item.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>

#include "tray/xembed_tray.h"

namespace bipanel {

// The embedded window. Where the tray's visual has an alpha channel the icon is drawn over
// transparency; else the window takes its parent's background, which is looked at once after
// each docking and drawn under the icon.
class XEmbedTrayItem::Window : public QWidget {
  public:
    Window(XEmbedTrayItem& item, bool translucent)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint),
          item_(item) {
        setAttribute(Qt::WA_AlwaysShowToolTips);
        setAttribute(Qt::WA_QuitOnClose, false);
        setAttribute(Qt::WA_TranslucentBackground, translucent);
        // Asked for as the smallest size: trays that size icons from the window's hints take a
        // smaller one for an icon that does not want to be seen. The tray sets the real size.
        setMinimumSize(22, 22);
        resize(22, 22);
    }

    void forgetBackground() { background_ = QPixmap(); }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
            emit item_.clicked(event->globalPosition().toPoint());
        }
    }

    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        if (testAttribute(Qt::WA_TranslucentBackground)) {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(rect(), Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            if (background_.isNull()) {
                item_.tray_->clear(static_cast<XWindow>(winId()));
                background_ = screen()->grabWindow(winId());
            }
            painter.drawPixmap(QPoint(0, 0), background_);
        }
        item_.icon_.paint(&painter, rect());
    }

  private:
    XEmbedTrayItem& item_;
    QPixmap background_;
};

XEmbedTrayItem::XEmbedTrayItem(std::unique_ptr<XEmbedTray> tray, QObject* parent)
    : TrayItem(parent), tray_(std::move(tray)) {
    auto* events = new QSocketNotifier(tray_->descriptor(), QSocketNotifier::Read, this);
    connect(events, &QSocketNotifier::activated, this, [this] {
        if (window_) {
            dock();
        } else {
            tray_->manager();  // only reads what came
        }
    });
}

XEmbedTrayItem::~XEmbedTrayItem() = default;

void XEmbedTrayItem::show(const QIcon& icon, const QString& toolTip) {
    icon_ = icon;
    if (!window_) {
        const XWindow manager = tray_->manager();
        window_ = std::make_unique<Window>(*this, tray_->visualDepth(manager) == 32);
        if (!window_->testAttribute(Qt::WA_TranslucentBackground)) {
            tray_->useParentBackground(static_cast<XWindow>(window_->winId()));
        }
    }
    window_->setToolTip(toolTip);
    window_->update();
    dock();
}

QIcon XEmbedTrayItem::icon() const {
    return icon_;
}

QRect XEmbedTrayItem::geometry() const {
    if (!window_ || dockedIn_ == 0) {
        return {};
    }
    const std::optional<XEmbedTray::Box> box =
        tray_->rootGeometry(static_cast<XWindow>(window_->winId()));
    if (!box) {
        return {};
    }
    // The server counts device pixels; Qt places menus in device-independent ones.
    const qreal ratio = window_->devicePixelRatioF();
    return QRect(qRound(box->x / ratio), qRound(box->y / ratio), qRound(box->width / ratio),
                 qRound(box->height / ratio));
}

// Shown only once the tray has taken the window in, as trays map their icons themselves: a
// window the program mapped on the root window first would be unmapped by the tray's
// reparenting, and some trays (Xfce's) then take it for an icon that does not want to be seen.
void XEmbedTrayItem::dock() {
    const auto icon = static_cast<XWindow>(window_->winId());
    const XWindow manager = tray_->manager();
    if (manager != dockedIn_) {
        // On the root window, and mapped, when the tray it was in has gone.
        window_->hide();
        tray_->unmap(icon);
        dockedIn_ = manager;
        if (manager == 0) {
            return;
        }
        window_->forgetBackground();
        tray_->requestDock(manager, icon);
    }
    if (manager != 0 && !window_->isVisible() && tray_->embedded(icon)) {
        window_->show();
    }
}

}  // namespace bipanel
