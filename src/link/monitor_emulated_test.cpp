// The link against the emulated M34WQ: every control of the monitor, its quirks and faults.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/emulated_display_bus.h"
#include "link/monitor.h"
#include "link/pbp_error.h"
#include "support/virtual_time.h"

namespace bipanel {
namespace {

using emulator::Faults;
using emulator::Feature;

// The fixture's m34wq and bus outlive every Monitor made in a test, so faults set on m34wq reach
// the Monitor's channel.
class MonitorOnEmulator : public ::testing::Test {
  protected:
    testing::VirtualTime time;
    std::shared_ptr<emulator::M34WQ> m34wq = std::make_shared<emulator::M34WQ>(time.clock());
    emulator::EmulatedDisplayBus bus{m34wq};

    // Maps a Control onto the emulator's Feature: whether it is on the e0 page, and its code.
    static Feature feature(Control control) {
        return {control.kind == Control::Kind::e0, control.code};
    }
    // Turns a PBPError into its description and a clean return into "no error"; any other
    // exception propagates.
    std::string errorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const PBPError& error) {
            return error.description();
        }
        return "no error";
    }
};

const Control kControls[] = {
    Control::e0(0x0F),  Control::e0(0x2C), Control::vcp(0x10), Control::vcp(0x12),
    Control::vcp(0x87), Control::e0(0x07), Control::e0(0x03),  Control::e0(0x02),
    Control::e0(0x0B),  Control::e0(0x0A), Control::vcp(0x62), Control::e0(0x31),
    Control::e0(0x32),  Control::e0(0x33), Control::e0(0x34),  Control::e0(0x35),
    Control::e0(0x2F),
};

// Each control is read, set to one below its maximum and read again; afterwards the bus still has
// a single channel open, so no re-find left a second channel behind.
TEST_F(MonitorOnEmulator, ReadsAndSetsEveryControl) {
    Monitor monitor(bus, time.sleeper());
    for (Control control : kControls) {
        SCOPED_TRACE(control.code);
        EXPECT_EQ(monitor.get(control), m34wq->reported(feature(control)));
        const uint16_t target = *m34wq->maximum(feature(control)) - 1;
        monitor.set(control, target);
        EXPECT_EQ(monitor.get(control), target);
    }
    EXPECT_EQ(bus.openChannels(), 1);
}

// Writes index 4 and expects 25 to read back; get then returns the 25, not the written 4.
TEST_F(MonitorOnEmulator, DisplayTimeIsWrittenAsAnIndexAndReadInSeconds) {
    Monitor monitor(bus, time.sleeper());
    monitor.set(Control::e0(0x30), 4, 25);
    EXPECT_EQ(monitor.get(Control::e0(0x30)), 25);
}

// The sleeps are cleared after the isPBPOn read, so only the polls of pbpOn, each one second
// apart, are counted.
TEST_F(MonitorOnEmulator, PBPTakesEffectAfterADelayAndSettles) {
    Monitor monitor(bus, time.sleeper());
    EXPECT_FALSE(monitor.isPBPOn());
    time.clearSleeps();
    monitor.pbpOn();
    // The first poll comes before the change shows; three matching polls follow.
    EXPECT_EQ(std::count(time.sleeps().begin(), time.sleeps().end(), testing::ms(1000)), 4);
    EXPECT_TRUE(monitor.isPBPOn());
    monitor.pbpOff();
    EXPECT_FALSE(monitor.isPBPOn());
}

// Faults are set only after the Monitor is made, so every case starts with a successful search,
// and they are reset afterwards because m34wq is shared by all cases.
TEST_F(MonitorOnEmulator, FaultsMeetTheRightError) {
    struct Case {
        const char* name;
        Faults faults;
        std::function<void(Monitor&)> action;
        const char* error;
    };
    auto get = [](Monitor& m) { m.get(Control::vcp(0x10)); };
    auto set = [](Monitor& m) { m.set(Control::vcp(0x10), 20); };
    // Four failures still leave the fifth attempt of the first read. Lasting faults exhaust both
    // reads of get and the re-find in between, giving kNoReply. A change shown at the fifteenth
    // poll, the last of the first pass, must still be accepted.
    const Case cases[] = {
        {"reads fail four times", {.failReads = 4}, get, "no error"},
        {"writes fail four times", {.failWrites = 4}, get, "no error"},
        {"reads fail for good", {.failReads = 1000}, get, kNoReply},
        {"corrupt checksums for good", {.corruptChecksums = 1000}, get, kNoReply},
        {"error replies for good", {.errorReplies = 1000}, get, kNoReply},
        {"a corrupt reply is retried", {.corruptChecksums = 3}, get, "no error"},
        {"changes ignored", {.ignoreChanges = true}, set, kNotAccepted},
        {"change taken at the last poll of a pass", {.changeAfterReads = 14}, set, "no error"},
        {"monitor gone", {.absent = true}, get, kNoReply},
        {"monitor gone and back", {.absent = true, .returnAfterTransfers = 7}, get, "no error"},
        {"monitor gone mid-change", {.vanishAfterTransfers = 1}, set, kNotAccepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Monitor monitor(bus, time.sleeper());
        m34wq->setFaults(c.faults);
        EXPECT_EQ(errorOf([&] { c.action(monitor); }), c.error);
        m34wq->setFaults({});
    }
}

// openChannels 0 shows that a failed search leaves no probe channel open.
TEST_F(MonitorOnEmulator, AbsentMonitorIsNotFound) {
    m34wq->setAbsent(true);
    EXPECT_EQ(errorOf([&] { Monitor monitor(bus, time.sleeper()); }), kNotFound);
    EXPECT_EQ(bus.openChannels(), 0);
}

// With a trace, each step of the search is one line: every candidate passed over and why, each
// probe's bytes and what was wrong with its reply, the choice. Only the search is described,
// and the link keeps its schedule exactly.
TEST(MonitorTrace, DescribesTheSearchAndNothingElse) {
    using Kind = emulator::EmulatedDisplayBus::Entry::Kind;
    // Covers each way of being passed over in order: an internal location, a channel that will not
    // open, a display that never replies, then the monitor.
    const std::vector<emulator::EmulatedDisplayBus::Entry> entries = {
        {"card0-eDP-1", "Internal", Kind::monitor},
        {"card0-DP-1", "External", Kind::unopenable},
        {"card0-DP-2", "External", Kind::silent},
        {"card0-HDMI-A-1", "External", Kind::monitor},
    };
    // Each run builds its own time, emulator and bus, so the traced and the untraced run start
    // from the same state.
    auto search = [&](bool traced) {
        testing::VirtualTime time;
        auto m34wq = std::make_shared<emulator::M34WQ>(time.clock());
        Faults faults;
        // Only the first reply of the monitor has a bad checksum, so its second probe attempt
        // succeeds.
        faults.corruptChecksums = 1;
        m34wq->setFaults(faults);
        emulator::EmulatedDisplayBus bus(m34wq, entries);
        std::vector<std::string> lines;
        Trace trace;
        if (traced) {
            trace = [&](std::string_view line) { lines.emplace_back(line); };
        }
        Monitor monitor(bus, time.sleeper(), trace);
        const std::vector<std::chrono::microseconds> sleeps = time.sleeps();
        const std::size_t found = lines.size();
        (void)monitor.get(Control::vcp(0x10));
        // get makes no trace lines, since only the search hands its trace to read.
        EXPECT_EQ(lines.size(), found) << "a read after the search";
        return std::pair{lines, sleeps};
    };

    const auto [lines, sleeps] = search(true);
    // The traced and untraced runs must sleep identically, so tracing cannot change the schedule.
    EXPECT_EQ(sleeps, search(false).second);
    const std::vector<std::string> expected = {
        "card0-eDP-1: passed over, location Internal, not External",
        "card0-DP-1: passed over, it could not be opened",
    };
    // Expected lines: two passed-over lines, five probe lines and one passed-over line for
    // card0-DP-2, two probe lines for the monitor, and the choice, 11 in all.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], expected[0]);
    EXPECT_EQ(lines[1], expected[1]);
    // The silent display: five attempts whose replies never come, then passed over.
    EXPECT_TRUE(lines[2].starts_with("card0-DP-2: probe 1, wrote to 0x37 at 0x51: 83 01 e0 0e 53"))
        << lines[2];
    EXPECT_EQ(lines[7].substr(0, 32), "card0-DP-2: passed over, no vali");
    // The monitor: a corrupt reply, named, then a good one.
    EXPECT_TRUE(
        lines[8].starts_with("card0-HDMI-A-1: probe 1, wrote to 0x37 at 0x51: 83 01 e0 0e "
                             "53, received 6e 88 02 00 e0 0e"))
        << lines[8];
    EXPECT_TRUE(lines[8].ends_with(": checksum mismatch")) << lines[8];
    EXPECT_TRUE(lines[9].starts_with("card0-HDMI-A-1: probe 2,")) << lines[9];
    EXPECT_TRUE(lines[9].ends_with(": value 0")) << lines[9];
    EXPECT_EQ(lines.back(), "chose card0-HDMI-A-1");
    EXPECT_EQ(lines.size(), 11u);
}

}  // namespace
}  // namespace bipanel
