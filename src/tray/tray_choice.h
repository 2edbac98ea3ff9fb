#pragma once
// Which kind of tray icon to make, from what the desktop runs. A StatusNotifierItem where a
// panel hosts them, as panels prefer; an XEmbed icon where only an XEmbed tray runs, and where
// the StatusNotifierItem host is one known to keep the right button from its items.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bipanel {

struct TrayHosts {
    // A StatusNotifierItem watcher with a host registered; the watcher's process, and the
    // program it runs (its command line's first word).
    bool statusNotifier = false;
    std::optional<uint32_t> watcherPid;
    std::string watcherProgram;
    // An XEmbed tray; the process and machine its manager window names.
    bool xembed = false;
    std::optional<uint32_t> xembedPid;
    std::string xembedMachine;
    // The machine this program runs on.
    std::string machine;
};

enum class TrayKind { StatusNotifier, XEmbed, Other };

TrayKind chooseTray(const TrayHosts& hosts);

// Whether a StatusNotifierItem host is to show the exported menu for both buttons (ItemIsMenu)
// rather than ask Bipanel to place its own: on Wayland (Qt's platform "wayland", "wayland-egl",
// ...), where a program cannot place a popup; and under GNOME Shell's AppIndicator extension,
// which runs in the shell, the watcher's program.
bool hostShowsMenu(std::string_view platform, const TrayHosts& hosts);

// Whether the StatusNotifierItem host is one known to ask the item for its menu with
// ContextMenu when the item names no Menu (KDE Plasma's kded watcher or plasmashell, LXQt's
// panel, Xfce's panel): those keep Bipanel's own menu, with its sliders, on both buttons. A host
// not known may instead show only a Menu the item names, on its other button, and is given the
// exported one.
bool hostCallsContextMenu(const TrayHosts& hosts);

// Whether the item is to register with the watcher by its connection's unique name rather than
// its own bus name: under GNOME Shell, whose AppIndicator extension otherwise races its own
// check of that name's owner against its first read of the item, and drops the item when the
// check comes last.
bool registerByUniqueName(const TrayHosts& hosts);

}  // namespace bipanel
