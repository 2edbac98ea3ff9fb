#include "tray/tray_choice.h"

#include <string_view>

namespace bipanel {
namespace {

std::string_view baseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Xfce's panel, or the wrapper it runs an external plugin in, such as its status tray.
bool isXfcePanel(std::string_view program) {
    const std::string_view name = baseName(program);
    return name == "xfce4-panel" ||
           (name == "wrapper-2.0" && program.find("/xfce4/panel/") != std::string_view::npos);
}

}  // namespace

// Xfce's status tray shows the panel's own menu for the right button on any StatusNotifierItem
// that names no D-Bus menu, and never asks the item; on X11 Bipanel's names none, so that hosts
// ask for its own menu with the sliders. The same tray embeds XEmbed icons, which get both
// buttons; so there, when the XEmbed tray is the one in the watcher's own process, the icon goes
// in as an XEmbed one.
TrayKind chooseTray(const TrayHosts& hosts) {
    const bool xfceTakesBoth = hosts.xembed && hosts.watcherPid && hosts.xembedPid &&
                               *hosts.watcherPid == *hosts.xembedPid &&
                               hosts.xembedMachine == hosts.machine &&
                               isXfcePanel(hosts.watcherProgram);
    if (hosts.statusNotifier && !xfceTakesBoth) {
        return TrayKind::StatusNotifier;
    }
    if (hosts.xembed) {
        return TrayKind::XEmbed;
    }
    return TrayKind::Other;
}

bool hostShowsMenu(std::string_view platform, const TrayHosts& hosts) {
    return platform.starts_with("wayland") || baseName(hosts.watcherProgram) == "gnome-shell";
}

bool hostCallsContextMenu(const TrayHosts& hosts) {
    const std::string_view name = baseName(hosts.watcherProgram);
    return name == "kded5" || name == "kded6" || name == "plasmashell" || name == "lxqt-panel" ||
           isXfcePanel(hosts.watcherProgram);
}

bool registerByUniqueName(const TrayHosts& hosts) {
    return baseName(hosts.watcherProgram) == "gnome-shell";
}

}  // namespace bipanel
