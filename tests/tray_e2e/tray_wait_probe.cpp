// Waits for a system tray, for the end-to-end tests. Where no tray is to come, the bound is
// nothing: its timer fires at the first turn of the event loop, so a wait that ends without a
// tray shows at once instead of after the program's two minutes.
//   tray_wait_probe wait   waitForTray alone, on the xcb platform: prints its outcome and how
//                          often it said that it waits, as "<outcome> <count>"
//   tray_wait_probe tray   the tray face as the program starts it, on an emulated monitor: its
//                          lines on standard error and its status
// A StatusNotifierItem watcher (sni_watcher_stub) that the probe starts at a chosen moment of
// the wait, printing as "wait" does:
//   tray_wait_probe before-watches <stub>   the watcher and its host come after the first look
//                          and before the watches are set; the bound is nothing, so only a
//                          second look finds them
//   tray_wait_probe late-host <stub>        a watcher without a host comes while the wait
//                          watches, and its host after it; the bound only guards against a
//                          hang. Adds whether a host is registered now, after the wait: a wait
//                          that ended on the hostless watcher asks first and is told "no"
#include <QApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "emulator/emulated_display_bus.h"
#include "emulator/m34wq.h"
#include "tray/tray_app.h"
#include "tray/tray_wait.h"

namespace {

constexpr std::chrono::milliseconds kNoWait{0};
constexpr std::chrono::milliseconds kHangGuard = std::chrono::minutes(10);
constexpr int kStubStartMs = 60'000;

int timesWaiting = 0;
const char* stubProgram = nullptr;
std::unique_ptr<QProcess> stub;  // ended when the probe ends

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

// Starts the watcher stub with `arguments`; with `untilServing`, returns once it is on the bus.
void startStub(const QStringList& arguments, bool untilServing) {
    stub = std::make_unique<QProcess>();
    stub->setStandardOutputFile(QProcess::nullDevice());
    stub->setReadChannel(QProcess::StandardError);
    stub->start(QString::fromLocal8Bit(stubProgram), arguments);
    if (!untilServing) {
        return;
    }
    QByteArray said;
    while (!said.contains("serving") && stub->waitForReadyRead(kStubStartMs)) {
        said += stub->readAll();
    }
    if (!said.contains("serving")) {
        std::fputs("tray_wait_probe: the watcher stub did not come onto the bus\n", stderr);
        std::exit(3);
    }
}

int waitAlone(int argc, char** argv) {
    QApplication app(argc, argv);
    const bipanel::TrayWait outcome = bipanel::waitForTray(kNoWait, [] { ++timesWaiting; });
    std::printf("%s %d\n", name(outcome), timesWaiting);
    return 0;
}

int waitBeforeWatches(int argc, char** argv) {
    QApplication app(argc, argv);
    const bipanel::TrayWait outcome = bipanel::waitForTray(kNoWait, [] {
        ++timesWaiting;
        startStub({}, true);
    });
    std::printf("%s %d\n", name(outcome), timesWaiting);
    stub.reset();
    return 0;
}

int waitForLateHost(int argc, char** argv) {
    QApplication app(argc, argv);
    const bipanel::TrayWait outcome = bipanel::waitForTray(kHangGuard, [] {
        ++timesWaiting;
        // At the first turn of the wait's event loop, once its watches are set.
        QTimer::singleShot(0, [] { startStub({QStringLiteral("late-host")}, false); });
    });
    const bool hostNow = bipanel::statusNotifierHost(QDBusConnection::sessionBus());
    std::printf("%s %d %s\n", name(outcome), timesWaiting, hostNow ? "host" : "no-host");
    stub.reset();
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
    int status = 2;
    if (argc == 2 && std::strcmp(argv[1], "wait") == 0) {
        status = waitAlone(1, argv);
    } else if (argc == 2 && std::strcmp(argv[1], "tray") == 0) {
        status = trayFace(1, argv);
    } else if (argc == 3 && std::strcmp(argv[1], "before-watches") == 0) {
        stubProgram = argv[2];
        status = waitBeforeWatches(1, argv);
    } else if (argc == 3 && std::strcmp(argv[1], "late-host") == 0) {
        stubProgram = argv[2];
        status = waitForLateHost(1, argv);
    } else {
        std::fputs("usage: tray_wait_probe wait|tray|before-watches <stub>|late-host <stub>\n",
                   stderr);
    }
    return status;
}
