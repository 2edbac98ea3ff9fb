#pragma once
// Which Qt platform the tray face starts on, decided before Qt starts. Qt aborts when the
// platform it picks cannot start (a Wayland socket that nobody answers, no Wayland plugin, an
// X display that refuses the connection), so every platform it would try is checked first and
// Qt is handed only those that can work, in Qt's own order of preference: a broken Wayland with
// a working X server still starts, on X. When none can work, the answer is one line saying why.
// Pure decision: the environment and the checks are given.

#include <functional>
#include <string>
#include <string_view>

#include "menubar/tray_platform.h"

namespace bipanel {

// The variables that choose the platform and the displays it connects to.
struct DisplayEnvironment {
    std::string qtPlatform;      // QT_QPA_PLATFORM: platforms named by the user, ';' between
    std::string sessionType;     // XDG_SESSION_TYPE
    std::string waylandDisplay;  // WAYLAND_DISPLAY: a socket's name, or its absolute path
    std::string waylandSocket;   // WAYLAND_SOCKET: a connection handed over by the compositor
    std::string runtimeDir;      // XDG_RUNTIME_DIR, where named Wayland sockets are
    std::string display;         // DISPLAY
};

// What the decision asks of the system.
struct DisplayChecks {
    std::function<bool()> waylandPlugin;  // Qt's Wayland plugin is installed
    std::function<bool(const std::string& path)> waylandAnswers;  // a compositor accepts there
    std::function<bool()> xAnswers;  // the X server of DISPLAY accepts a connection
};

PlatformChoice choosePlatform(const DisplayEnvironment& environment, const DisplayChecks& checks);

// The Wayland socket a client connects to, as libwayland finds it: WAYLAND_DISPLAY (or
// "wayland-0") in XDG_RUNTIME_DIR, or WAYLAND_DISPLAY itself when it is an absolute path; empty
// when it cannot be found (a name without a runtime folder).
std::string waylandSocketPath(const DisplayEnvironment& environment);

// Whether the compositor draws the frames of Wayland windows itself (xdg-decoration): sway
// (which gives its programs SWAYSOCK, whatever XDG_CURRENT_DESKTOP says), or a desktop named in
// XDG_CURRENT_DESKTOP (names with ':' between) known to.
bool compositorDrawsWindowFrames(std::string_view currentDesktop, std::string_view swaySocket);

// Whether a window must draw its own title bar. On Wayland, Qt is told not to draw frames
// (QT_WAYLAND_DISABLE_WINDOWDECORATION, given here as `noQtFramesVariable`, unless the user set
// it otherwise): it asks its OpenGL integration about them as a window first shows, which loads
// the GPU's EGL driver (some 50 MB resident with Mesa) for a window drawn with the CPU. Where
// the compositor draws none either (GNOME), the window would have no title and no way to be
// moved or closed with the pointer, so it draws its own.
bool windowNeedsOwnTitleBar(std::string_view qtPlatform, std::string_view noQtFramesVariable,
                            std::string_view currentDesktop, std::string_view swaySocket);

}  // namespace bipanel
