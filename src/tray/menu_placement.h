#pragma once
// Where the tray menu opens. Beside the icon, on the side away from the panel that holds it,
// inside the screen's available area, so the menu never lies over the icon and a second click
// on the icon cannot land on one of its rows. Pure geometry, in the desktop's logical pixels.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace bipanel {

// The panel edge the icon sits on, as judged from the icon and the available area.
enum class PanelEdge { Top, Bottom, Left, Right };

// `icon` is the icon's rectangle, or an empty one when the tray does not tell (StatusNotifierItem
// hosts); then the pointer at `cursor` stands in for it, and the menu opens next to the pointer
// rather than under it. `available` is the screen's area outside panels; `menu` the menu's size.
// Returns the menu's top-left corner.
QPoint placeMenu(const QRect& icon, const QPoint& cursor, const QRect& available,
                 const QSize& menu);

// The edge the menu opens away from, for an icon (or pointer) rectangle `anchor`.
PanelEdge panelEdge(const QRect& anchor, const QRect& available);

}  // namespace bipanel
