#pragma once
// The tray's menu. Closed, it gives back its window and the image behind it (some 0.7 MB for the
// full menu, shared with the X server) and the memory the allocator keeps free; the next opening
// makes the window anew. A tray idles with its menu closed nearly all the time.

#include <QMenu>

class QHideEvent;

namespace bipanel {

class TrayMenu : public QMenu {
  protected:
    void hideEvent(QHideEvent* event) override;
};

}  // namespace bipanel
