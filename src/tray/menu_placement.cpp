#include "tray/menu_placement.h"

#include <algorithm>

namespace bipanel {
namespace {

// Without panels that reserve space (no window manager, or a panel drawn over the desktop) the
// icon lies inside the available area. A horizontal panel is then assumed when the icon is this
// close to the top or bottom, which settles the corners of the screen; vertical panels are rarer.
constexpr int kPanelReach = 64;

// Shifts [start, start + length) into [low, high]; when it is longer, it starts at `low`.
int clampSpan(int start, int length, int low, int high) {
    return std::max(low, std::min(start, high - length + 1));
}

// Along the panel: from the anchor's near side, or ending at its far side when that does not fit.
int along(int anchorStart, int anchorEnd, int length, int low, int high) {
    int start = anchorStart;
    if (start + length - 1 > high) {
        start = anchorEnd - length + 1;
    }
    return clampSpan(start, length, low, high);
}

// A pointer on a panel drawn over the screen: the icon under it reaches about as far from the
// pointer inwards as the screen's edge lies outwards (a click lands near an icon's middle, and
// the icon fills the panel's thickness). The strip from the edge to there stands for the icon,
// so the menu keeps clear of all of it, not only of the pointer.
QRect iconAround(const QPoint& cursor, PanelEdge edge, const QRect& a) {
    const auto reach = [](int toEdge) { return std::min(toEdge, kPanelReach); };
    switch (edge) {
        case PanelEdge::Top:
            return QRect(QPoint(cursor.x(), a.top()),
                         QPoint(cursor.x(), cursor.y() + reach(cursor.y() - a.top())));
        case PanelEdge::Bottom:
            return QRect(QPoint(cursor.x(), cursor.y() - reach(a.bottom() - cursor.y())),
                         QPoint(cursor.x(), a.bottom()));
        case PanelEdge::Left:
            return QRect(QPoint(a.left(), cursor.y()),
                         QPoint(cursor.x() + reach(cursor.x() - a.left()), cursor.y()));
        case PanelEdge::Right:
            return QRect(QPoint(cursor.x() - reach(a.right() - cursor.x()), cursor.y()),
                         QPoint(a.right(), cursor.y()));
    }
    return QRect(cursor, QSize(1, 1));
}

}  // namespace

PanelEdge panelEdge(const QRect& anchor, const QRect& available) {
    // A panel that reserves space leaves its icons outside the available area.
    if (anchor.bottom() < available.top()) {
        return PanelEdge::Top;
    }
    if (anchor.top() > available.bottom()) {
        return PanelEdge::Bottom;
    }
    if (anchor.right() < available.left()) {
        return PanelEdge::Left;
    }
    if (anchor.left() > available.right()) {
        return PanelEdge::Right;
    }
    const QPoint centre = anchor.center();
    const int toTop = centre.y() - available.top();
    const int toBottom = available.bottom() - centre.y();
    const int toLeft = centre.x() - available.left();
    const int toRight = available.right() - centre.x();
    const int vertical = std::min(toTop, toBottom);
    const int horizontal = std::min(toLeft, toRight);
    if (vertical <= horizontal || vertical <= kPanelReach) {
        return toTop <= toBottom ? PanelEdge::Top : PanelEdge::Bottom;
    }
    return toLeft <= toRight ? PanelEdge::Left : PanelEdge::Right;
}

QPoint placeMenu(const QRect& icon, const QPoint& cursor, const QRect& available,
                 const QSize& menu) {
    QRect anchor = icon.isEmpty() ? QRect(cursor, QSize(1, 1)) : icon;
    const PanelEdge edge = panelEdge(anchor, available);
    if (icon.isEmpty() && available.contains(cursor)) {
        anchor = iconAround(cursor, edge, available);
    }
    const int w = menu.width();
    const int h = menu.height();
    const QRect& a = available;
    switch (edge) {
        case PanelEdge::Top:
            return {along(anchor.left(), anchor.right(), w, a.left(), a.right()),
                    clampSpan(anchor.bottom() + 1, h, a.top(), a.bottom())};
        case PanelEdge::Bottom:
            return {along(anchor.left(), anchor.right(), w, a.left(), a.right()),
                    std::max(a.top(), std::min(anchor.top() - h, a.bottom() - h + 1))};
        case PanelEdge::Left:
            return {clampSpan(anchor.right() + 1, w, a.left(), a.right()),
                    along(anchor.top(), anchor.bottom(), h, a.top(), a.bottom())};
        case PanelEdge::Right:
            return {std::max(a.left(), std::min(anchor.left() - w, a.right() - w + 1)),
                    along(anchor.top(), anchor.bottom(), h, a.top(), a.bottom())};
    }
    return anchor.topLeft();
}

}  // namespace bipanel
