#pragma once
// Bipanel's tray icon: two panes side by side above a stand. It is drawn for each size on whole
// pixels, so it stays crisp at 16, 22 and 24 px and at twice those, light with a dark rim, so it
// reads on light and dark panels alike. Trays that look icons up by name (StatusNotifierItem
// hosts) are told "bipanel-symbolic" when the icon theme has it, and may recolour it to suit the
// panel; the drawing stays the fallback and is what XEmbed trays show.

#include <QIcon>
#include <QImage>

namespace bipanel {

inline constexpr const char* kSymbolicIconName = "bipanel-symbolic";

// The drawing at `size` × `size` device pixels.
QImage trayIconImage(int size);

// For the macOS menu bar: the drawing's mask, the panes and the stand in opaque black without
// the rim, marked as a mask, so that macOS takes it as a template image and draws it in the menu
// bar's own colour, light or dark.
QIcon trayTemplateIcon();

// The mask at `size` × `size` device pixels.
QImage trayTemplateImage(int size);

}  // namespace bipanel
