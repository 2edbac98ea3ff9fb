// Waits for a system tray with a bound of nothing, for the end-to-end tests: the bound's timer
// fires at the first turn of the event loop, so a wait that ends without a tray shows at once
// instead of after the program's two minutes.
//   tray_wait_probe wait   waitForTray alone, on the xcb platform: prints its outcome and how
//                          often it said that it waits, as "<outcome> <count>"
//   tray_wait_probe tray   the tray face as the program starts it, on an emulated monitor: its
//                          lines on standard error and its status
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "emulator/emulated_display_bus.h"
#include "emulator/m34wq.h"
#include "tray/tray_app.h"
#include "tray/tray_wait.h"

namespace {

constexpr std::chrono::milliseconds kNoWait{0};

int timesWaiting = 0;

const char* name(bipanel::TrayWait outcome) {
    switch (outcome) {
        case bipanel::TrayWait::Present:
            return "Present";
        case bipanel::TrayWait::Appeared:
            return "Appeared";
        case bipanel::TrayWait::Impossible:
            return "Impossible";
        case bipanel::TrayWait::TimedOut:
            return "TimedOut";
    }
    return "?";
}

int waitAlone(int argc, char** argv) {
    QApplication app(argc, argv);
    const bipanel::TrayWait outcome = bipanel::waitForTray(kNoWait, [] { ++timesWaiting; });
    std::printf("%s %d\n", name(outcome), timesWaiting);
    return 0;
}

int trayFace(int argc, char** argv) {
    auto monitor =
        std::make_shared<bipanel::emulator::M34WQ>([] { return std::chrono::microseconds(0); });
    bipanel::emulator::EmulatedDisplayBus bus(monitor);
    return bipanel::runTray(
        argc, argv, bus, [](std::chrono::microseconds) {}, kNoWait);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "wait") == 0) {
        return waitAlone(1, argv);
    }
    if (argc == 2 && std::strcmp(argv[1], "tray") == 0) {
        return trayFace(1, argv);
    }
    std::fputs("usage: tray_wait_probe wait|tray\n", stderr);
    return 2;
}
