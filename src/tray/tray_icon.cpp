#include "tray/tray_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "menubar/tray_platform.h"

namespace bipanel {
namespace {

// The sizes the icon offers, in device pixels: those trays ask for (16, 22 and 24, and each at
// scale 2), and two for window lists.
constexpr int kSizes[] = {16, 22, 24, 32, 44, 48, 64, 128};
// Never drawn larger than the largest of them.
constexpr int kLargest = kSizes[std::size(kSizes) - 1];
// Qt before 6.8 asks an icon engine for a scaled pixmap in device pixels, later Qt in
// device-independent ones.
constexpr bool kAskedInDevicePixels = QT_VERSION < QT_VERSION_CHECK(6, 8, 0);
const QColor kGlyph(0xee, 0xee, 0xec);
const QColor kRim(0x2e, 0x34, 0x36);

// n/16 of `size`, rounded, at least `least`: lengths of the 16-pixel design at any size.
int part(int size, int n, int least = 1) {
    return std::max(least, static_cast<int>(std::lround(size * n / 16.0)));
}

// The pixels the drawing covers at `size`: the two panes, then the stand.
std::array<QRect, 3> shapes(int size) {
    const int rim = part(size, 1);
    const int gap = part(size, 2, 2);
    const int paneWidth = (size - 2 * rim - gap) / 2;
    const int left = (size - 2 * paneWidth - gap) / 2;
    const int paneHeight = part(size, 10);
    const int standGap = part(size, 1);
    const int standHeight = part(size, 1);
    const int standWidth = part(size, 6);
    const int top = (size - paneHeight - standGap - standHeight) / 2;
    return {QRect(left, top, paneWidth, paneHeight),
            QRect(left + paneWidth + gap, top, paneWidth, paneHeight),
            QRect((size - standWidth) / 2, top + paneHeight + standGap, standWidth, standHeight)};
}

// The drawing at the size asked for, drawn anew at each request: it costs a few rectangles, and
// keeps no size that nothing shows (a tray asks for a few small ones, a window on Wayland for
// none). With the theme's name for the icon when it has one.
class TrayIconEngine : public QIconEngine {
  public:
    TrayIconEngine() {
        if (QIcon::hasThemeIcon(QString::fromLatin1(kSymbolicIconName))) {
            name_ = QString::fromLatin1(kSymbolicIconName);
        }
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal scale = painter->device()->devicePixelRatio();
        QPixmap drawn = draw(rect.size() * scale, mode, state);
        drawn.setDevicePixelRatio(scale);
        QRect target(QPoint(), drawn.deviceIndependentSize().toSize());
        target.moveCenter(rect.center());
        painter->drawPixmap(target, drawn);
    }
    QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        const int side = std::clamp(std::min(size.width(), size.height()), 0, kLargest);
        return {side, side};
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return draw(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        QPixmap drawn = draw(kAskedInDevicePixels ? size : size * scale, mode, state);
        drawn.setDevicePixelRatio(scale);
        return drawn;
    }
    QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        QList<QSize> sizes;
        for (const int size : kSizes) {
            sizes.append(QSize(size, size));
        }
        return sizes;
    }
    QString iconName() override { return name_; }
    QString key() const override { return QStringLiteral("bipanel-tray"); }
    QIconEngine* clone() const override { return new TrayIconEngine(*this); }

  private:
    // The drawing as large as fits `pixels`, in the look `mode` gives it.
    static QPixmap draw(const QSize& pixels, QIcon::Mode mode, QIcon::State state) {
        const int side = std::clamp(std::min(pixels.width(), pixels.height()), 0, kLargest);
        if (side == 0) {
            return {};
        }
        QPixmap drawn = QPixmap::fromImage(trayIconImage(side));
        if (mode != QIcon::Normal) {
            // The disabled or selected look the style gives any icon made of pixmaps.
            drawn = QIcon(drawn).pixmap(drawn.size(), 1.0, mode, state);
        }
        return drawn;
    }

    QString name_;
};

}  // namespace

QImage trayIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const int rim = part(size, 1);
    for (const QRect& shape : shapes(size)) {
        painter.fillRect(shape.adjusted(-rim, -rim, rim, rim), kRim);
    }
    for (const QRect& shape : shapes(size)) {
        painter.fillRect(shape, kGlyph);
    }
    return image;
}

QIcon trayIcon() {
    return QIcon(new TrayIconEngine);
}

QImage trayTemplateImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const QRect& shape : shapes(size)) {
        painter.fillRect(shape, Qt::black);
    }
    return image;
}

QIcon trayTemplateIcon() {
    QIcon icon;
    for (const int size : kSizes) {
        icon.addPixmap(QPixmap::fromImage(trayTemplateImage(size)));
    }
    icon.setIsMask(true);
    return icon;
}

}  // namespace bipanel
