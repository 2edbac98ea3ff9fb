// The whole command line on the macOS display side, over the fake I/O registry, against the
// same command line on the emulated bus the Linux tests use: for every command the same
// output, error text, status, sleeps and requests reaching the monitor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_command.h"
#include "emulator/emulated_display_bus.h"
#include "emulator/m34wq.h"
#include "macos_standin/fake_registry.h"
#include "platform/macos/macos_display_bus.h"
#include "support/command_line_texts.h"
#include "support/virtual_time.h"

namespace bipanel {
namespace {

using emulator::M34WQ;
using emulator::vcpFeature;
using emulator::vendorFeature;

// Everything one run leaves that the two display sides must agree on: the exit status, the printed
// texts, the sleeps asked of the virtual clock, the requests the monitor decoded, and what
// `reported` gives for PBP, brightness and the second input.
struct Outcome {
    int status;
    std::string out;
    std::string err;
    std::vector<std::chrono::microseconds> sleeps;
    std::vector<std::string> requests;  // as the monitor decoded them
    std::optional<uint16_t> pbp;
    std::optional<uint16_t> brightness;
    std::optional<uint16_t> secondInput;
};

// Turns each request into one readable line, so a mismatch shows as text. A set of vendor feature
// 0x0E to 2 reads "set e0 14 2", because the code is printed in decimal.
std::vector<std::string> describe(const std::vector<emulator::Request>& requests) {
    std::vector<std::string> lines;
    for (const emulator::Request& r : requests) {
        lines.push_back(std::string(r.kind == emulator::Request::Kind::get ? "get " : "set ") +
                        (r.feature.vendor ? "e0 " : "vcp ") + std::to_string(r.feature.code) + " " +
                        std::to_string(r.value));
    }
    return lines;
}

using Prepare = std::function<void(M34WQ&)>;

// The three feature readings must follow the order of Outcome's fields: vendor 0x0E as pbp, VCP
// 0x10 as brightness, then vendor 0x0F as the second input.
Outcome finish(int status, const std::ostringstream& out, const std::ostringstream& err,
               const testing::VirtualTime& time, const M34WQ& monitor) {
    return {status,
            out.str(),
            err.str(),
            time.sleeps(),
            describe(monitor.requests()),
            monitor.reported(vendorFeature(0x0E)),
            monitor.reported(vcpFeature(0x10)),
            monitor.reported(vendorFeature(0x0F))};
}

// The command on the emulated bus, the display side the other command-line tests use.
Outcome onEmulatedBus(const std::vector<std::string>& args, const Prepare& setUp) {
    testing::VirtualTime time;
    // The monitor keeps time on the same virtual clock the command sleeps on, so both sides see
    // the same timing.
    auto monitor = std::make_shared<M34WQ>(time.clock());
    // setUp runs before the bus exists, so the command meets a monitor already in the prepared
    // state.
    setUp(*monitor);
    emulator::EmulatedDisplayBus bus(monitor);
    std::ostringstream out;
    std::ostringstream err;
    const int status = runCommand(args, bus, time.sleeper(), out, err);
    // Every channel the command opened must be closed again by the time it returns.
    EXPECT_EQ(bus.openChannels(), 0);
    return finish(status, out, err, time, *monitor);
}

// The same command on the macOS display side: the built-in panel first, as on a laptop, then
// the monitor on its cable.
Outcome onFakeRegistry(const std::vector<std::string>& args, const Prepare& setUp) {
    testing::VirtualTime time;
    auto monitor = std::make_shared<M34WQ>(time.clock());
    setUp(*monitor);
    standin::FakeRegistry registry;
    // This entry has an AV service but no monitor attached, so the command has to move past it to
    // the next entry and still match the emulated outcome.
    registry.add({.location = std::string("Embedded"), .hasAvService = true});
    registry.add({.monitor = monitor});
    MacosDisplayBus bus;
    std::ostringstream out;
    std::ostringstream err;
    const int status = runCommand(args, bus, time.sleeper(), out, err);
    // Every registry object the bus obtained must have been released, and the fake registry must
    // have logged no misuse of its calls.
    EXPECT_EQ(registry.outstanding(), 0);
    EXPECT_THAT(registry.misuses(), ::testing::IsEmpty());
    return finish(status, out, err, time, *monitor);
}

TEST(MacosCommandLine, SameOutcomeAsOnTheEmulatedBus) {
    // Leaves the monitor in the state it was made in.
    const Prepare factory = [](M34WQ&) {};
    const auto store = [](emulator::Feature feature, uint16_t value) -> Prepare {
        return [=](M34WQ& m) { m.store(feature, value); };
    };
    const auto faults = [](emulator::Faults f) -> Prepare {
        return [=](M34WQ& m) { m.setFaults(f); };
    };
    struct Case {
        std::vector<std::string> args;
        Prepare setUp;
        std::string out;  // anchors the comparison to the texts the command line prints
        int status;
    };
    // With vanishAfterTransfers at 2 * 6, the monitor is gone partway through status: the expected
    // listing is factoryListing(4) and the status is 1. With failReads at 3, the full listing and
    // status 0 still come out.
    const Case cases[] = {
        {{"status"}, factory, "PBP: off\n" + testing::factoryListing(), 0},
        {{"status"}, store(vendorFeature(0x0E), 2), "PBP: on\n" + testing::factoryListing(), 0},
        {{"on"}, factory, "PBP on\n", 0},
        {{"off"}, store(vendorFeature(0x0E), 2), "PBP off\n", 0},
        {{"toggle"}, store(vendorFeature(0x0E), 1), "PBP on\n", 0},
        {{"source", "dp"}, factory, "Second Input: DP\n", 0},
        {{"set", "brightness", "30"}, factory, "Brightness: 30\n", 0},
        {{"set", "brightness", "101"}, factory, "", 1},
        {{"set", "foo", "bar"}, factory, "", 1},
        {{"help"}, factory, testing::kUsage, 2},
        {{"on"}, faults({.ignoreChanges = true}), "", 1},
        {{"status"},
         faults({.vanishAfterTransfers = 2 * 6}),
         "PBP: off\n" + testing::factoryListing(4),
         1},
        {{"status"}, faults({.failReads = 3}), "PBP: off\n" + testing::factoryListing(), 0},
        {{"status"}, [](M34WQ& m) { m.setAbsent(true); }, "", 1},
    };
    for (const Case& c : cases) {
        std::string name;
        // The trace name is the arguments joined with spaces, so "set brightness 30 " tells which
        // case failed.
        for (const std::string& arg : c.args) {
            name += arg + " ";
        }
        SCOPED_TRACE(name);
        // Each side gets its own monitor, prepared by the same setUp, so neither run sees the
        // other's changes.
        const Outcome emulated = onEmulatedBus(c.args, c.setUp);
        const Outcome onMac = onFakeRegistry(c.args, c.setUp);
        // Pinning c.out and c.status makes the test fail even when both sides go wrong in the same
        // way.
        EXPECT_EQ(onMac.out, c.out);
        EXPECT_EQ(onMac.status, c.status);
        EXPECT_EQ(onMac.out, emulated.out);
        EXPECT_EQ(onMac.err, emulated.err);
        EXPECT_EQ(onMac.status, emulated.status);
        // Equal sleep lists mean the macOS side asks for no sleeps of its own on the command's
        // clock.
        EXPECT_EQ(onMac.sleeps, emulated.sleeps);
        EXPECT_EQ(onMac.requests, emulated.requests);
        EXPECT_EQ(onMac.pbp, emulated.pbp);
        EXPECT_EQ(onMac.brightness, emulated.brightness);
        EXPECT_EQ(onMac.secondInput, emulated.secondInput);
    }
}

}  // namespace
}  // namespace bipanel
