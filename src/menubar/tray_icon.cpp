#include "menubar/tray_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace bipanel {
namespace {

// Built in by qt_add_resources, so the program needs nothing installed beside it.
const QString kIconPath = QStringLiteral(":/bipanel/bipanel.svg");
// The sizes trays ask for; QIcon scales from the nearest for any other.
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128};

}  // namespace

QIcon trayIcon() {
    // Rendered here rather than through the SVG icon-engine plugin, which may be missing.
    QSvgRenderer renderer(kIconPath);
    QIcon icon;
    for (const int size : kSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace bipanel
