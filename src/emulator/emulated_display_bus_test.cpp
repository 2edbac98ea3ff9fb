/*
 * Checks the emulated display bus from outside. Each test builds a bus over a fresh M34WQ that
 * reads a virtual clock. It opens channels through candidates() and open(), and sends a
 * hand-written get-brightness frame through them. The tests cover the default single-candidate
 * bus, faults switched on after a channel is open, the three entry kinds, and the records of opens
 * and closes.
 */
#include "emulator/emulated_display_bus.h"

#include <gtest/gtest.h>

#include "support/virtual_time.h"

namespace bipanel::emulator {
namespace {

using bipanel::testing::VirtualTime;
using Bytes = std::vector<uint8_t>;
using Kind = EmulatedDisplayBus::Entry::Kind;

constexpr uint8_t kChip = 0x37;
constexpr uint8_t kData = 0x51;

// Get brightness and the monitor's factory answer to it, written out by hand.
const Bytes kGetBrightness{0x82, 0x01, 0x10, 0xAC};
const Bytes kBrightnessReply{0x6E, 0x88, 0x02, 0x00, 0x10, 0x00,
                             0x00, 0x64, 0x00, 0x50, 0x90, 0x00};

// Reduces each candidate to its name and location so a whole list can be compared in one
// expectation.
std::vector<std::pair<std::string, std::optional<std::string>>> listed(EmulatedDisplayBus& bus) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& candidate : bus.candidates()) {
        out.emplace_back(candidate.name, candidate.location);
    }
    return out;
}

class EmulatedDisplayBusTest : public ::testing::Test {
  protected:
    VirtualTime time;
    // The monitor reads the fixture's virtual clock, so nothing here depends on real time passing.
    std::shared_ptr<M34WQ> monitor = std::make_shared<M34WQ>(time.clock());
};

TEST_F(EmulatedDisplayBusTest, DefaultBusHasTheMonitorAsOneExternalCandidate) {
    EmulatedDisplayBus bus(monitor);
    const auto candidates = bus.candidates();
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].name, "card0-DP-1");
    EXPECT_EQ(candidates[0].location, "External");
    EXPECT_EQ(&bus.monitor(), monitor.get());

    auto channel = bus.open(candidates[0]);
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->write(kChip, kData, kGetBrightness), 0);
    Bytes into(12);
    ASSERT_EQ(channel->read(kChip, kData, into), 0);
    EXPECT_EQ(into, kBrightnessReply);
    // read() hands out the pending reply once and then drops it, so a second read with no new
    // request NACKs.
    EXPECT_NE(channel->read(kChip, kData, into), 0) << "the reply was consumed";
    // Only chip 0x37 answers, and a transfer to another chip is refused before any decoding, which
    // is why just one request is recorded.
    EXPECT_NE(channel->write(0x50, kData, kGetBrightness), 0) << "nothing else on this bus";
    ASSERT_EQ(monitor->requests().size(), 1u);
}

TEST_F(EmulatedDisplayBusTest, ChannelsSeeTheMonitorsFaults) {
    EmulatedDisplayBus bus(monitor);
    auto channel = bus.open(bus.candidates().at(0));
    ASSERT_NE(channel, nullptr);
    // The channel shares the monitor object, so a fault switched on after opening reaches a
    // channel that is already open.
    monitor->setAbsent(true);
    Bytes into(12);
    EXPECT_NE(channel->write(kChip, kData, kGetBrightness), 0);
    EXPECT_NE(channel->read(kChip, kData, into), 0);
    // bus.monitor() is the object the test made, so clearing absence through it restores the
    // channel as well.
    bus.monitor().setAbsent(false);
    EXPECT_EQ(channel->write(kChip, kData, kGetBrightness), 0);
}

TEST_F(EmulatedDisplayBusTest, ListsEntriesInOrderAndOpensEachByKind) {
    EmulatedDisplayBus bus(monitor, {
                                        {"card0-eDP-1", "Internal", Kind::silent},
                                        {"card0-HDMI-A-1", std::nullopt, Kind::unopenable},
                                        {"card1-DP-2", "External", Kind::monitor},
                                    });
    using Listed = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(listed(bus), (Listed{{"card0-eDP-1", "Internal"},
                                   {"card0-HDMI-A-1", std::nullopt},
                                   {"card1-DP-2", "External"}}));
    const auto candidates = bus.candidates();
    // Filled with 0xAA so that the later match shows the read wrote all 12 bytes, the zero padding
    // included.
    Bytes into(12, 0xAA);

    // A silent display takes every write and never answers; the monitor is not reached.
    auto silent = bus.open(candidates[0]);
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(silent->write(kChip, kData, kGetBrightness), 0);
    EXPECT_NE(silent->read(kChip, kData, into), 0);
    // The silent channel took the write without passing it on, so the model recorded no request.
    EXPECT_TRUE(monitor->requests().empty());

    EXPECT_EQ(bus.open(candidates[1]), nullptr);
    EXPECT_EQ(bus.open({"card9-DP-9", std::nullopt}), nullptr) << "not on this bus";

    auto real = bus.open(candidates[2]);
    ASSERT_NE(real, nullptr);
    ASSERT_EQ(real->write(kChip, kData, kGetBrightness), 0);
    ASSERT_EQ(real->read(kChip, kData, into), 0);
    EXPECT_EQ(into, kBrightnessReply);
}

TEST_F(EmulatedDisplayBusTest, RecordsOpensAndClosesInOrder) {
    EmulatedDisplayBus bus(monitor, {
                                        {"a", "Internal", Kind::silent},
                                        {"b", std::nullopt, Kind::unopenable},
                                        {"c", "External", Kind::monitor},
                                    });
    const auto candidates = bus.candidates();
    EXPECT_EQ(bus.openChannels(), 0);

    auto first = bus.open(candidates[2]);
    auto second = bus.open(candidates[0]);
    // A failed open leaves no record, and opening the same entry again gives a second, separate
    // channel.
    EXPECT_EQ(bus.open(candidates[1]), nullptr);
    auto third = bus.open(candidates[2]);
    EXPECT_EQ(bus.openChannels(), 3);
    EXPECT_EQ(bus.opened(), (std::vector<std::string>{"c", "a", "c"})) << "failed opens not listed";
    EXPECT_TRUE(bus.closed().empty());

    // Released in a different order from the opens: closed() follows destruction order, and with
    // only third alive openChannels() is 1.
    second.reset();
    first.reset();
    EXPECT_EQ(bus.openChannels(), 1);
    EXPECT_EQ(bus.closed(), (std::vector<std::string>{"a", "c"}));
    third.reset();
    EXPECT_EQ(bus.openChannels(), 0);
    EXPECT_EQ(bus.closed(), (std::vector<std::string>{"a", "c", "c"}));
}

}  // namespace
}  // namespace bipanel::emulator
