#pragma once
// The XEmbed tray of one X screen (freedesktop.org's System Tray Protocol), seen through an X
// connection of its own, so that the events it asks for never reach Qt's. The tray is whoever
// owns the selection _NET_SYSTEM_TRAY_S<n>; a tray that takes it announces so with a MANAGER
// message to the root window.

#include <cstdint>
#include <optional>
#include <string>

// xcb.h itself stays out of headers: it declares names that clash with Qt's own macros.
struct xcb_connection_t;
struct xcb_screen_t;

namespace bipanel {

// X window ids, as the protocol has them; 0 is no window.
using XWindow = uint32_t;

class XEmbedTray {
  public:
    // Connects to the display that DISPLAY names.
    XEmbedTray();
    ~XEmbedTray();
    XEmbedTray(const XEmbedTray&) = delete;
    XEmbedTray& operator=(const XEmbedTray&) = delete;

    // Whether the display could be reached and asked about its tray.
    bool usable() const { return usable_; }
    // For a notifier: readable when something changed that may concern the tray.
    int descriptor() const;

    // The tray's manager window, or 0 (no window) when no tray runs. Events that arrived meanwhile
    // are read and dropped (each only says "look again"), and the owner is asked again after
    // them, so an announcement read together with a reply is never left unseen in the queue.
    XWindow manager();

    // What the manager window says of the program behind it: its process id (_NET_WM_PID) and
    // machine (WM_CLIENT_MACHINE), where it says.
    struct Owner {
        std::optional<uint32_t> pid;
        std::string machine;
    };
    Owner owner(XWindow manager);

    // The depth of the visual the tray asks its icons to use (_NET_SYSTEM_TRAY_VISUAL), or 0
    // when it names none.
    int visualDepth(XWindow manager);

    // Asks the tray to embed `icon` (SYSTEM_TRAY_REQUEST_DOCK), after saying on the icon's
    // window that it is to be shown once embedded (_XEMBED_INFO). Also asks to hear of the
    // manager window's end, which reaches descriptor() like an announcement does.
    void requestDock(XWindow manager, XWindow icon);

    // Whether a tray has taken `icon` in: its parent is no longer the root window.
    bool embedded(XWindow icon);

    // Takes `icon` off the screen at once, before any later request of this connection.
    void unmap(XWindow icon);

    // Where `window` lies on the screen, in the screen's pixels; empty when it cannot be told.
    struct Box {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    std::optional<Box> rootGeometry(XWindow window);

    // Lets `window` show the tray behind it where nothing is drawn, for a tray whose visual has
    // no alpha channel.
    void useParentBackground(XWindow window);

    // Repaints `window` with its background (the tray's, for a parent-relative one) and waits
    // until the server has done so.
    void clear(XWindow window);

  private:
    uint32_t atom(const std::string& name);
    std::optional<std::string> textProperty(XWindow window, uint32_t property);

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    uint32_t selection_ = 0;  // the selection's atom
    bool usable_ = false;
};

}  // namespace bipanel
