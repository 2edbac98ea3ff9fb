// Starting the tray where it cannot be shown: one line on standard error and status 1, never
// an abort inside Qt.
#include "tray/tray_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "emulator/emulated_display_bus.h"
#include "emulator/m34wq.h"

namespace bipanel {
namespace {

enum class Display { none, unused };

struct Unshowable {
    const char* name;
    const char* platform;  // QT_QPA_PLATFORM, or null for none
    Display display;       // DISPLAY unset, or a display number no X server listens on
    const char* wayland;   // WAYLAND_DISPLAY, a socket nobody listens on in the runtime folder
    const char* line;      // with Display::unused, the display follows it
};

// Whether an X server listens on display <number>: its socket, by path or in the abstract
// namespace, among the machine's Unix sockets.
bool xServerListens(int number) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    std::ifstream sockets("/proc/net/unix");
    std::string line;
    while (std::getline(sockets, line)) {
        if (line.size() >= socket.size() &&
            line.compare(line.size() - socket.size(), socket.size(), socket) == 0) {
            return true;
        }
    }
    return std::filesystem::exists(socket);
}

// A display no X server listens on. Servers that pick their own number take the lowest free
// one, so the search starts far above them.
std::string unusedDisplay() {
    int number = 4711;
    while (xServerListens(number)) {
        ++number;
    }
    return ":" + std::to_string(number);
}

void PrintTo(const Unshowable& where, std::ostream* out) {
    *out << where.name;
}

class TrayApp : public ::testing::TestWithParam<Unshowable> {};

TEST_P(TrayApp, SaysWhyInOneLineAndFails) {
    const Unshowable& where = GetParam();
    unsetenv("XDG_SESSION_TYPE");
    unsetenv("WAYLAND_SOCKET");
    if (where.wayland) {
        setenv("WAYLAND_DISPLAY", where.wayland, 1);
    } else {
        unsetenv("WAYLAND_DISPLAY");
    }
    std::string expected = where.line;
    if (where.display == Display::unused) {
        const std::string display = unusedDisplay();
        setenv("DISPLAY", display.c_str(), 1);
        expected += display;
    } else {
        unsetenv("DISPLAY");
    }
    if (where.platform) {
        setenv("QT_QPA_PLATFORM", where.platform, 1);
    } else {
        unsetenv("QT_QPA_PLATFORM");
    }
    // A runtime folder of its own, so no other tray of this user is found and handed over to.
    std::string runtime = (std::filesystem::temp_directory_path() / "bipanel-runtime-XXXXXX");
    ASSERT_NE(mkdtemp(runtime.data()), nullptr);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto monitor = std::make_shared<emulator::M34WQ>([] { return std::chrono::microseconds(0); });
    emulator::EmulatedDisplayBus bus(monitor);
    char program[] = "bipanel";
    char* argv[] = {program, nullptr};

    ::testing::internal::CaptureStderr();
    const int status = runTray(1, argv, bus, [](std::chrono::microseconds) {});
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, 1);
    // Qt may add warnings of its own; ours is there exactly once, as a whole line.
    const std::string line = expected + "\n";
    const auto at = err.find(line);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_TRUE(at == 0 || err[at - 1] == '\n') << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
    EXPECT_EQ(err.find("bipanel:"), at) << err;
    EXPECT_TRUE(monitor->requests().empty());  // the monitor is never opened
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime);
}

INSTANTIATE_TEST_SUITE_P(
    Unshowable, TrayApp,
    ::testing::Values(Unshowable{"NoDisplay", nullptr, Display::none, nullptr,
                                 "bipanel: no display to show the tray icon on"},
                      Unshowable{"DeadXServer", nullptr, Display::unused, nullptr,
                                 "bipanel: cannot connect to the X display "},
                      // Qt would abort on this one: no socket behind the name, and no X.
                      Unshowable{"DeadWayland", nullptr, Display::none, "wayland-bipanel",
                                 "bipanel: cannot connect to the Wayland display wayland-bipanel"},
                      Unshowable{"NoTray", "offscreen", Display::none, nullptr,
                                 "bipanel: no system tray available"}),
    [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace bipanel
