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

}  // namespace bipanel
