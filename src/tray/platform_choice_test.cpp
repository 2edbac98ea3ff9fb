// The choice of Qt's platform before Qt starts: for each environment, the platforms handed to
// Qt, or the one line that says why none can start. The checks of the system are given.
#include "tray/platform_choice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace bipanel {
namespace {

// What answers on the system of a case.
struct System {
    bool plugin = true;        // Qt's Wayland plugin is installed
    std::string compositorAt;  // the socket path a compositor listens on, if any
    bool xServer = true;       // the X server of DISPLAY answers
};

struct Case {
    const char* name;
    DisplayEnvironment environment;
    System system;
    const char* platforms;  // handed to Qt, or "" when none can start
    const char* whyNot;     // "" when some can
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

DisplayChecks checksOf(const System& system, std::vector<std::string>& asked) {
    return {
        [&system] { return system.plugin; },
        [&system, &asked](const std::string& path) {
            asked.push_back(path);
            return !system.compositorAt.empty() && path == system.compositorAt;
        },
        [&system] { return system.xServer; },
    };
}

const std::string kRuntime = "/run/user/1000";
const std::string kSway = kRuntime + "/wayland-1";

DisplayEnvironment x11(std::string display = ":0") {
    return {.sessionType = "x11", .display = std::move(display)};
}

DisplayEnvironment wayland(std::string name = "wayland-1", std::string display = ":0") {
    return {.sessionType = "wayland",
            .waylandDisplay = std::move(name),
            .runtimeDir = kRuntime,
            .display = std::move(display)};
}

DisplayEnvironment named(std::string platforms, DisplayEnvironment environment) {
    environment.qtPlatform = std::move(platforms);
    return environment;
}

class PlatformChoiceTest : public ::testing::TestWithParam<Case> {};

TEST_P(PlatformChoiceTest, HandsQtOnlyWhatCanStart) {
    const Case& c = GetParam();
    std::vector<std::string> asked;
    const PlatformChoice choice = choosePlatform(c.environment, checksOf(c.system, asked));
    EXPECT_EQ(choice.platforms, c.platforms);
    EXPECT_EQ(choice.whyNot, c.whyNot);
    for (const std::string& path : asked) {
        EXPECT_TRUE(path.starts_with('/')) << path;  // never a bare name, relative to nothing
    }
}

const System kBoth{.compositorAt = kSway};
const System kNoCompositor{};
const System kNoPluginNoX{.plugin = false, .compositorAt = kSway, .xServer = false};
const System kNothing{.plugin = false, .xServer = false};

INSTANTIATE_TEST_SUITE_P(
    Environments, PlatformChoiceTest,
    ::testing::Values(
        // X11 sessions; a Wayland display named beside one comes first, as Qt takes it.
        Case{"X11", x11(), kBoth, "xcb", ""},
        Case{"NoSessionTypeX", {.display = ":0"}, kBoth, "xcb", ""},
        Case{"DeadX", x11(":7"), kNothing, "", "cannot connect to the X display :7"},
        Case{"NothingNamed", {}, kBoth, "", "no display to show the tray icon on"},
        Case{"X11SessionWithWayland",
             [] {
                 DisplayEnvironment e = wayland();
                 e.sessionType = "x11";
                 return e;
             }(),
             kBoth, "wayland;xcb", ""},
        // Wayland sessions: Wayland first, XWayland as the fallback.
        Case{"Wayland", wayland(), kBoth, "wayland;xcb", ""},
        Case{"WaylandWithoutXWayland", wayland("wayland-1", ""), kBoth, "wayland", ""},
        Case{"WaylandByPath", wayland(kSway), kBoth, "wayland;xcb", ""},
        Case{"WaylandDefaultName",
             wayland(""),
             {.compositorAt = kRuntime + "/wayland-0"},
             "wayland;xcb",
             ""},
        Case{"HandedOverSocket",
             [] {
                 DisplayEnvironment e = wayland("");
                 e.waylandSocket = "5";
                 return e;
             }(),
             kNoCompositor, "wayland;xcb", ""},
        // A broken Wayland with a working X still starts, on X.
        Case{"DeadWaylandWithX", wayland("wayland-9"), kBoth, "xcb", ""},
        Case{"NoPluginWithX", wayland(), {.plugin = false, .compositorAt = kSway}, "xcb", ""},
        // Nothing can start: one line, about the display that was named.
        Case{"DeadWaylandAlone", wayland("wayland-9", ""), kBoth, "",
             "cannot connect to the Wayland display wayland-9"},
        Case{"WaylandDisplayWithoutSessionType",
             [] {
                 DisplayEnvironment e = wayland("wayland-9", "");
                 e.sessionType.clear();
                 return e;
             }(),
             kBoth, "", "cannot connect to the Wayland display wayland-9"},
        Case{"NoRuntimeFolder",
             [] {
                 DisplayEnvironment e = wayland("wayland-1", "");
                 e.runtimeDir.clear();
                 return e;
             }(),
             kBoth, "", "cannot connect to the Wayland display wayland-1"},
        Case{"NoPluginNoX", wayland(), kNoPluginNoX, "",
             "no Qt Wayland plugin to show the tray icon on the Wayland display wayland-1"},
        Case{"DeadWaylandDeadX", wayland("wayland-9", ":7"), kNothing, "",
             "cannot connect to the Wayland display wayland-9"},
        // Platforms the user names: those that can start are kept, in the user's order, with
        // their arguments.
        Case{"UserOffscreen", named("offscreen", {}), kNothing, "offscreen", ""},
        Case{"UserXcbWithArguments", named("xcb:nograb", x11()), kBoth, "xcb:nograb", ""},
        Case{"UserWaylandDead", named("wayland", wayland("wayland-9", "")), kBoth, "",
             "cannot connect to the Wayland display wayland-9"},
        Case{"UserListFallsBack", named("wayland-egl;xcb", wayland("wayland-9")), kBoth, "xcb", ""},
        Case{"UserListAllStart", named("xcb;;wayland", wayland()), kBoth, "xcb;wayland", ""},
        Case{"UserXcbNoDisplay", named("xcb", {}), kBoth, "",
             "no display to show the tray icon on"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Where the compositor frames Wayland windows itself: under sway, whatever the desktop's name
// (Debian's sway session names none), or on a desktop of the list, named whole anywhere in it.
TEST(CompositorDrawsWindowFrames, SwayOrANamedFramingDesktop) {
    const struct {
        const char* currentDesktop;
        const char* swaySocket;
        bool draws;
    } cases[] = {
        {"", "/run/user/1000/sway-ipc.1000.812.sock", true},
        {"GNOME", "/run/user/1000/sway-ipc.1000.812.sock", true},
        {"sway", "", true},
        {"KDE", "", true},
        {"Hyprland", "", true},
        {"X-Generic:sway", "", true},
        {"GNOME:KDE:", "", true},
        {"", "", false},
        {"ubuntu:GNOME", "", false},
        {"XFCE", "", false},
        {"LXQt", "", false},
        {"swaywm", "", false},
        {"kde", "", false},
        {":", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compositorDrawsWindowFrames(c.currentDesktop, c.swaySocket), c.draws)
            << "XDG_CURRENT_DESKTOP=" << c.currentDesktop << " SWAYSOCK=" << c.swaySocket;
    }
}

TEST(WindowNeedsOwnTitleBar, OnWaylandWithoutQtsFramesOrTheCompositors) {
    const struct {
        const char* platform;
        const char* noQtFrames;
        const char* currentDesktop;
        const char* swaySocket;
        bool own;
    } cases[] = {
        {"wayland", "1", "GNOME", "", true},
        {"wayland-egl", "1", "ubuntu:GNOME", "", true},
        {"wayland", "1", "", "", true},
        {"wayland", "1", "sway", "", false},
        {"wayland", "1", "GNOME", "/run/user/1000/sway-ipc.1000.812.sock", false},
        {"wayland", "1", "KDE", "", false},
        {"wayland", "0", "GNOME", "", false},  // the user asked for Qt's frames
        {"wayland", "", "GNOME", "", false},
        {"xcb", "1", "GNOME", "", false},
        {"offscreen", "1", "", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowNeedsOwnTitleBar(c.platform, c.noQtFrames, c.currentDesktop, c.swaySocket),
                  c.own)
            << c.platform << " QT_WAYLAND_DISABLE_WINDOWDECORATION=" << c.noQtFrames
            << " XDG_CURRENT_DESKTOP=" << c.currentDesktop << " SWAYSOCK=" << c.swaySocket;
    }
}

}  // namespace
}  // namespace bipanel
