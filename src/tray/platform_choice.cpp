/*
 * Decides which Qt platform plugins can start, from the environment in DisplayEnvironment and the
 * probes in DisplayChecks, and says why none can. choosePlatform builds the list Qt would try,
 * asks whyNot about each entry, and joins the usable ones with ";" in their original order; the
 * first non-empty reason becomes the failure text. waylandSocketPath turns the Wayland display
 * name into the socket path that the checks probe. windowNeedsOwnTitleBar combines the platform, a
 * frames variable and the desktop to decide whether the window must draw its own title bar.
 */
#include "tray/platform_choice.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace bipanel {
namespace {

const std::string kNoDisplay = "no display to show the tray icon on";

// Empty segments are dropped: "wayland;;xcb;" gives {"wayland", "xcb"}.
std::vector<std::string> split(std::string_view list) {
    std::vector<std::string> parts;
    while (!list.empty()) {
        const std::size_t end = list.find(';');
        if (end != 0) {
            parts.emplace_back(list.substr(0, end));
        }
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return parts;
}

std::string waylandName(const DisplayEnvironment& environment) {
    // The default name is used both in messages and to build the socket path.
    return environment.waylandDisplay.empty() ? "wayland-0" : environment.waylandDisplay;
}

// Why one platform cannot start: nothing when it can; an empty text when it has no display
// named at all, which is no fault of that platform worth naming when another was tried.
std::optional<std::string> whyNot(const std::string& platform,
                                  const DisplayEnvironment& environment,
                                  const DisplayChecks& checks) {
    // With no colon, find gives npos and the whole string is the name; "wayland-egl" also passes
    // the starts_with test below.
    const std::string name = platform.substr(0, platform.find(':'));  // "name:arguments"
    if (name == "xcb") {
        if (environment.display.empty()) {
            // The X probe runs only when a display is named.
            return std::string();
        }
        if (!checks.xAnswers()) {
            return "cannot connect to the X display " + environment.display;
        }
        return std::nullopt;
    }
    if (name.starts_with("wayland")) {
        const std::string display = waylandName(environment);
        // A socket that has already been handed over is not probed by path; only the plugin check
        // remains.
        if (environment.waylandSocket.empty()) {
            const std::string path = waylandSocketPath(environment);
            // The path is empty when the name is relative and no runtime directory is set.
            if (path.empty() || !checks.waylandAnswers(path)) {
                return "cannot connect to the Wayland display " + display;
            }
        }
        if (!checks.waylandPlugin()) {
            return "no Qt Wayland plugin to show the tray icon on the Wayland display " + display;
        }
        return std::nullopt;
    }
    return std::nullopt;  // offscreen, vnc, eglfs and the like: Qt's to judge
}

}  // namespace

std::string waylandSocketPath(const DisplayEnvironment& environment) {
    const std::string name = waylandName(environment);
    // Absolute names are used as they are. For example, "wayland-1" with runtimeDir "/run/x" gives
    // "/run/x/wayland-1".
    if (name.starts_with('/')) {
        return name;
    }
    if (environment.runtimeDir.empty()) {
        return {};
    }
    return environment.runtimeDir + "/" + name;
}

PlatformChoice choosePlatform(const DisplayEnvironment& environment, const DisplayChecks& checks) {
    // What Qt would try, in its order: the user's list; else Wayland and then X wherever a
    // Wayland session or display is named (even beside XDG_SESSION_TYPE=x11), else X alone.
    std::vector<std::string> wanted;
    // The user's names are kept as given; names whyNot does not recognise pass unchecked.
    if (!environment.qtPlatform.empty()) {
        wanted = split(environment.qtPlatform);
    } else if (environment.sessionType == "wayland" || !environment.waylandDisplay.empty() ||
               !environment.waylandSocket.empty()) {
        wanted = {"wayland", "xcb"};
    } else {
        wanted = {"xcb"};
    }

    PlatformChoice choice;
    std::string firstFault;
    // If wayland fails and xcb passes, platforms becomes "xcb" and whyNot stays empty.
    for (const std::string& platform : wanted) {
        const std::optional<std::string> why = whyNot(platform, environment, checks);
        if (!why) {
            choice.platforms += (choice.platforms.empty() ? "" : ";") + platform;
        } else if (firstFault.empty()) {
            // Empty reasons never fill firstFault, so a later reason with text wins; when every
            // reason is empty, kNoDisplay is used.
            firstFault = *why;
        }
    }
    if (choice.platforms.empty()) {
        choice.whyNot = firstFault.empty() ? kNoDisplay : firstFault;
    }
    return choice;
}

bool compositorDrawsWindowFrames(std::string_view currentDesktop, std::string_view swaySocket) {
    // Any sway socket counts as framing, whatever the desktop list says.
    if (!swaySocket.empty()) {
        return true;
    }
    constexpr std::string_view kFramingDesktops[] = {"sway", "KDE", "Hyprland"};
    // The desktop list is colon-separated and matched name by name, case-sensitively:
    // "ubuntu:GNOME" gives false, "KDE" gives true.
    while (!currentDesktop.empty()) {
        const std::size_t colon = currentDesktop.find(':');
        const std::string_view name = currentDesktop.substr(0, colon);
        if (std::find(std::begin(kFramingDesktops), std::end(kFramingDesktops), name) !=
            std::end(kFramingDesktops)) {
            return true;
        }
        currentDesktop.remove_prefix(colon == std::string_view::npos ? currentDesktop.size()
                                                                     : colon + 1);
    }
    return false;
}

bool windowNeedsOwnTitleBar(std::string_view qtPlatform, std::string_view noQtFramesVariable,
                            std::string_view currentDesktop, std::string_view swaySocket) {
    // Qt's own frames are on when the variable is unset or "0"; any other value turns them off. A
    // title bar is then needed only on a wayland platform whose compositor does not frame windows.
    const bool qtFrames = noQtFramesVariable.empty() || noQtFramesVariable == "0";
    return qtPlatform.starts_with("wayland") && !qtFrames &&
           !compositorDrawsWindowFrames(currentDesktop, swaySocket);
}

}  // namespace bipanel
