#include "tray/tray_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <array>
#include <cmath>

#include "menubar/tray_platform.h"

namespace bipanel {
namespace {

// The sizes trays ask for, in device pixels: 16, 22 and 24, and each at scale 2.
constexpr int kSizes[] = {16, 22, 24, 32, 44, 48, 64, 128};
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

// The drawn pixmaps, and the theme's name for the icon when it has one.
class TrayIconEngine : public QIconEngine {
  public:
    TrayIconEngine() {
        for (const int size : kSizes) {
            drawn_.addPixmap(QPixmap::fromImage(trayIconImage(size)));
        }
        if (QIcon::hasThemeIcon(QString::fromLatin1(kSymbolicIconName))) {
            name_ = QString::fromLatin1(kSymbolicIconName);
        }
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        drawn_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawn_.actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawn_.pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return drawn_.pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return drawn_.availableSizes(mode, state);
    }
    QString iconName() override { return name_; }
    QString key() const override { return QStringLiteral("bipanel-tray"); }
    QIconEngine* clone() const override { return new TrayIconEngine(*this); }

  private:
    QIcon drawn_;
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
