// Reading and applying catalogue rows on the emulated monitor, in virtual time.
#include "catalogue/monitor_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/settings.h"
#include "emulator/emulated_display_bus.h"
#include "link/pbp_error.h"
#include "support/virtual_time.h"

namespace bipanel {
namespace {

using emulator::Request;
using emulator::vcpFeature;
using emulator::vendorFeature;
using testing::ms;

class MonitorValues : public ::testing::Test {
  protected:
    testing::VirtualTime time;
    std::shared_ptr<emulator::M34WQ> m34wq = std::make_shared<emulator::M34WQ>(time.clock());
    emulator::EmulatedDisplayBus bus{m34wq};
    Monitor monitor{bus, time.sleeper()};

    const Setting& row(const char* id) { return *findSetting(id); }

    std::vector<uint16_t> setRequests() const {
        std::vector<uint16_t> values;
        for (const Request& request : m34wq->requests()) {
            if (request.kind == Request::Kind::set) {
                values.push_back(request.value);
            }
        }
        return values;
    }
    std::size_t getRequests() const { return m34wq->requests().size() - setRequests().size(); }
};

TEST_F(MonitorValues, ValueConvertsTheDisplayTimeAndNothingElse) {
    m34wq->store(vendorFeature(0x30), 2);  // the monitor reports 15 seconds
    EXPECT_EQ(m34wq->reported(vendorFeature(0x30)), 15);
    EXPECT_EQ(value(monitor, row("osd-time")), 2);
    m34wq->store(vcpFeature(0x62), 37);
    EXPECT_EQ(value(monitor, row("volume")), 37);
}

TEST_F(MonitorValues, ValueIsNotClampedToTheRowRange) {
    m34wq->store(vendorFeature(0x2C), 12);
    EXPECT_EQ(value(monitor, row("picture-mode")), 12);
    EXPECT_EQ(row("picture-mode").label(12), "12");
}

TEST_F(MonitorValues, ValuePassesOnNoReply) {
    m34wq->setFaults({.failReads = 100});
    try {
        value(monitor, row("brightness"));
        FAIL() << "no error";
    } catch (const PBPError& error) {
        EXPECT_EQ(error.description(), kNoReply);
    }
}

TEST_F(MonitorValues, ApplyWritesTheIndexAndWaitsForSecondsOnDisplayTime) {
    m34wq->clearRequests();
    time.clearSleeps();
    apply(monitor, row("osd-time"), 2);
    EXPECT_THAT(setRequests(), ::testing::ElementsAre(2));
    EXPECT_EQ(m34wq->reported(vendorFeature(0x30)), 15);
    EXPECT_THAT(time.sleeps(), ::testing::ElementsAre(ms(400), ms(40), ms(50)));
}

TEST_F(MonitorValues, ApplyTakenAtTheThirdPollWritesOnce) {
    m34wq->setFaults({.changeAfterReads = 2});
    m34wq->clearRequests();
    const auto start = time.now();
    apply(monitor, row("brightness"), 70);
    EXPECT_THAT(setRequests(), ::testing::ElementsAre(70));
    EXPECT_EQ(getRequests(), 3u);
    EXPECT_EQ(time.now() - start, ms(3 * (400 + 40 + 50)));
    EXPECT_EQ(m34wq->reported(vcpFeature(0x10)), 70);
}

TEST_F(MonitorValues, ApplyNeverTakenWritesTwicePollsThirtyTimesAndFails) {
    m34wq->setFaults({.ignoreChanges = true});
    m34wq->clearRequests();
    time.clearSleeps();
    try {
        apply(monitor, row("color-temp"), 2);
        FAIL() << "no error";
    } catch (const PBPError& error) {
        EXPECT_EQ(error.description(), kNotAccepted);
    }
    EXPECT_THAT(setRequests(), ::testing::ElementsAre(2, 2));
    EXPECT_EQ(getRequests(), 30u);
    EXPECT_EQ(std::count(time.sleeps().begin(), time.sleeps().end(), ms(400)), 30);
}

}  // namespace
}  // namespace bipanel
