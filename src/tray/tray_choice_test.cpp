// Which kind of tray icon is made for what the desktop runs: Xfce's status tray, which hosts
// both kinds in one process, gets an XEmbed icon; every other StatusNotifierItem host gets a
// StatusNotifierItem, also where an XEmbed tray runs beside it.
#include "tray/tray_choice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>

namespace bipanel {
namespace {

constexpr const char* kWrapper = "/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0";

// Xfce's status tray as an external plugin: watcher and XEmbed tray in one wrapper process.
TrayHosts xfce() {
    TrayHosts hosts;
    hosts.statusNotifier = true;
    hosts.watcherPid = 2326;
    hosts.watcherProgram = kWrapper;
    hosts.xembed = true;
    hosts.xembedPid = 2326;
    hosts.xembedMachine = "desk";
    hosts.machine = "desk";
    return hosts;
}

struct Choice {
    const char* name;
    TrayHosts hosts;
    TrayKind expected;
};

void PrintTo(const Choice& c, std::ostream* out) {
    *out << c.name;
}

TrayHosts with(TrayHosts hosts, void (*change)(TrayHosts&)) {
    change(hosts);
    return hosts;
}

class TrayChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(TrayChoice, PicksTheKindTheHostAnswersBothButtonsOf) {
    EXPECT_EQ(chooseTray(GetParam().hosts), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, TrayChoice,
    ::testing::Values(
        Choice{"XfceStatusTrayInItsWrapper", xfce(), TrayKind::XEmbed},
        Choice{"XfceStatusTrayInThePanelItself",
               with(xfce(), [](TrayHosts& h) { h.watcherProgram = "xfce4-panel"; }),
               TrayKind::XEmbed},
        Choice{"XfceWatcherButXEmbedTrayOfAnotherProcess",
               with(xfce(), [](TrayHosts& h) { h.xembedPid = 4242; }), TrayKind::StatusNotifier},
        Choice{"XfceWatcherAndXEmbedTrayNamingNoProcess",
               with(xfce(), [](TrayHosts& h) { h.xembedPid.reset(); }), TrayKind::StatusNotifier},
        Choice{"XfceWatcherOfUnknownProcess",
               with(xfce(), [](TrayHosts& h) { h.watcherPid.reset(); }), TrayKind::StatusNotifier},
        Choice{"SameProcessIdOnAnotherMachine",
               with(xfce(), [](TrayHosts& h) { h.xembedMachine = "far"; }),
               TrayKind::StatusNotifier},
        Choice{"WrapperOfAnotherDesktop",
               with(xfce(), [](TrayHosts& h) { h.watcherProgram = "/opt/other/wrapper-2.0"; }),
               TrayKind::StatusNotifier},
        Choice{"OtherPanelHostingBothKinds",
               with(xfce(), [](TrayHosts& h) { h.watcherProgram = "/usr/bin/lxqt-panel"; }),
               TrayKind::StatusNotifier},
        Choice{"StatusNotifierHostOnly",
               with(xfce(),
                    [](TrayHosts& h) {
                        h.xembed = false;
                        h.xembedPid.reset();
                    }),
               TrayKind::StatusNotifier},
        Choice{"XEmbedTrayOnly",
               with(xfce(),
                    [](TrayHosts& h) {
                        h.statusNotifier = false;
                        h.xembedPid = 99;
                    }),
               TrayKind::XEmbed},
        Choice{"Neither", TrayHosts{}, TrayKind::Other}),
    [](const ::testing::TestParamInfo<Choice>& choice) { return std::string(choice.param.name); });

// Which hosts show the exported menu for both buttons: every Wayland session, and GNOME Shell
// (its AppIndicator extension) on X11 too; X11 panels that pass the click's place do not.
TEST(HostShowsMenu, OnWaylandAndUnderGnomeShell) {
    struct Case {
        const char* platform;
        const char* watcher;
        bool expected;
    };
    const Case cases[] = {
        {"wayland", "/usr/bin/waybar", true},
        {"wayland-egl", "/usr/bin/plasmashell", true},
        {"wayland", "", true},
        {"xcb", "/usr/bin/gnome-shell", true},
        {"wayland", "/usr/bin/gnome-shell", true},
        {"xcb", "gnome-shell", true},
        {"xcb", "/usr/bin/plasmashell", false},
        {"xcb", "/usr/bin/lxqt-panel", false},
        {"xcb", "/usr/bin/gnome-shell-calendar-server", false},
        {"xcb", "", false},
        {"offscreen", "/usr/bin/waybar", false},
    };
    for (const Case& c : cases) {
        TrayHosts hosts;
        hosts.statusNotifier = true;
        hosts.watcherProgram = c.watcher;
        EXPECT_EQ(hostShowsMenu(c.platform, hosts), c.expected)
            << c.platform << " with " << c.watcher;
    }
}

// The hosts known to ask for the item's menu with ContextMenu keep Bipanel's own; any other
// gets the exported Menu too.
TEST(HostCallsContextMenu, PlasmaLxqtAndXfceOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"/usr/bin/kded5", true},
        {"kded6", true},
        {"/usr/bin/plasmashell", true},
        {"/usr/bin/lxqt-panel", true},
        {"/usr/bin/xfce4-panel", true},
        {"/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0", true},
        {"/usr/bin/gtk-sni-tray-standalone", false},
        {"/usr/bin/waybar", false},
        {"/opt/other/wrapper-2.0", false},
        {"", false},
    };
    for (const auto& [watcher, expected] : cases) {
        TrayHosts hosts;
        hosts.statusNotifier = true;
        hosts.watcherProgram = watcher;
        EXPECT_EQ(hostCallsContextMenu(hosts), expected) << watcher;
    }
}

// Which hosts the item registers with by its connection's unique name: GNOME Shell's alone, on
// either platform; every other watcher gets the item's own bus name.
TEST(RegisterByUniqueName, UnderGnomeShellOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"/usr/bin/gnome-shell", true},
        {"gnome-shell", true},
        {"/usr/bin/plasmashell", false},
        {"/usr/bin/lxqt-panel", false},
        {"/usr/bin/waybar", false},
        {"/usr/bin/xfce4-panel", false},
        {"/usr/bin/gnome-shell-calendar-server", false},
        {"", false},
    };
    for (const auto& [watcher, expected] : cases) {
        TrayHosts hosts;
        hosts.statusNotifier = true;
        hosts.watcherProgram = watcher;
        EXPECT_EQ(registerByUniqueName(hosts), expected) << watcher;
    }
}

}  // namespace
}  // namespace bipanel
