// The macOS display side over the fake I/O registry of tests/macos_standin: which entries it
// lists, which it opens and which the link's search takes, that every object it obtains is
// released exactly once, and that transfers reach the emulated M34WQ byte for byte.
#include "platform/macos/macos_display_bus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/m34wq.h"
#include "link/frames.h"
#include "link/monitor.h"
#include "link/pbp_error.h"
#include "macos_standin/fake_registry.h"
#include "support/virtual_time.h"

namespace bipanel {
namespace {

using emulator::M34WQ;
using standin::FakeRegistry;
using standin::NoProperty;
using standin::Service;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Lower-case hex without a prefix, as the candidate names carry the entry ID after "0x"; for
// example 255 gives "ff". Sixteen hex digits and the terminator fit in 32 bytes.
std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// Each test gets its own virtual time, fake registry and bus. The bus has no lock folder, so its
// channels take no lock.
class MacosDisplayBusTest : public ::testing::Test {
  protected:
    // After every test, whatever it did: nothing held, nothing released twice.
    void TearDown() override {
        EXPECT_EQ(registry.outstanding(), 0);
        EXPECT_THAT(registry.misuses(), IsEmpty());
    }

    // The emulated monitor follows the test's virtual clock rather than the wall clock.
    std::shared_ptr<M34WQ> makeMonitor() { return std::make_shared<M34WQ>(time.clock()); }
    // Returns the entry ID the fake registry gave the service, the number the bus puts in the
    // candidate's name.
    uint64_t addDisplay(Service service) { return registry.add(std::move(service)); }

    testing::VirtualTime time;
    FakeRegistry registry;
    MacosDisplayBus bus;
};

// Six entries go in; the one with another service name must be skipped. Entries whose location is
// not set come out as "External", and a missing or numeric property gives no location at all.
TEST_F(MacosDisplayBusTest, ListsEveryProxyInRegistryOrderWithItsLocationText) {
    const uint64_t external = addDisplay({.monitor = makeMonitor()});
    const uint64_t internal = addDisplay({.location = std::string("Embedded")});
    addDisplay({.serviceName = "AppleCLCD2"});  // not an AV service proxy
    const uint64_t missing = addDisplay({.location = NoProperty{}});
    const uint64_t number = addDisplay({.location = 1});
    const uint64_t noAv = addDisplay({.hasAvService = false});

    const std::vector<DisplayBus::Candidate> found = bus.candidates();

    ASSERT_EQ(found.size(), 5u);
    const uint64_t ids[] = {external, internal, missing, number, noAv};
    const std::optional<std::string> locations[] = {"External", "Embedded", std::nullopt,
                                                    std::nullopt, "External"};
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].name, "DCPAVServiceProxy-0x" + hex(ids[i]));
        EXPECT_EQ(found[i].location, locations[i]) << found[i].name;
    }
    // Listing did query the registry, and TearDown's check shows that it released everything it
    // got.
    EXPECT_GT(registry.handedOut(), 0);
    // Listing opens nothing.
    for (const uint64_t id : ids) {
        // An entry without an AV service is still listed, because listing never tries to create
        // one.
        EXPECT_EQ(registry.avServicesCreated(id), 0);
    }
}

// With no entries, the list is empty and nothing is held or misused.
TEST_F(MacosDisplayBusTest, EmptyRegistryListsNothing) {
    EXPECT_THAT(bus.candidates(), IsEmpty());
}

// With a trace, what the registry holds and how each open went, beside the link's own lines.
TEST_F(MacosDisplayBusTest, TraceNamesEveryEntryAndEveryOpen) {
    // Entries are added in the order internal, no AV service, external, so the search has to pass
    // over two entries before it takes one.
    const std::string internal = hex(addDisplay({.location = std::string("Embedded")}));
    const std::string noAv = hex(addDisplay({.hasAvService = false}));
    const std::string external = hex(addDisplay({.monitor = makeMonitor()}));
    std::vector<std::string> lines;
    bus.setTrace([&](std::string_view line) { lines.emplace_back(line); });
    const std::string prefix = "DCPAVServiceProxy-0x";
    {
        // Building the link runs the search, which writes to the same vector as the bus trace. The
        // block ends the link, and with it the channel, before TearDown counts what is held.
        Monitor monitor(bus, time.sleeper(),
                        [&](std::string_view line) { lines.emplace_back(line); });
    }
    // Only presence is checked, so the order in which the bus and link lines interleave does not
    // matter.
    auto said = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const std::string& line :
         {"AV service " + prefix + internal + ": Location \"Embedded\"",
          "AV service " + prefix + noAv + ": Location \"External\"",
          "AV service " + prefix + external + ": Location \"External\"",
          prefix + internal + ": passed over, location Embedded, not External",
          "cannot open " + prefix + noAv + ": no display AV service on its entry",
          prefix + noAv + ": passed over, it could not be opened",
          "opened the AV service of " + prefix + external, "chose " + prefix + external}) {
        EXPECT_TRUE(said(line)) << line;
    }
    // The callback refers to the local vector, and the fixture's bus lives past this test body.
    bus.setTrace({});
}

// The link's search over the registry: which display it takes and which AV services it made.
TEST_F(MacosDisplayBusTest, SearchTakesTheFirstExternalDisplayThatAnswers) {
    enum Kind { answering, internal, noLocation, numberLocation, lowerCase, noAv, silent };
    struct Case {
        const char* name;
        std::vector<Kind> entries;
        std::optional<std::size_t> chosen;
        // A skipped entry has a count of 0 when it was passed over before opening or when its
        // create failed. A silent entry has 1, because it was opened, asked and then dropped.
        std::vector<int> created;  // AV services created per entry
    };
    const Case cases[] = {
        {"external found", {answering}, 0, {1}},
        {"internal skipped", {internal, answering}, 1, {0, 1}},
        {"missing location skipped", {noLocation, answering}, 1, {0, 1}},
        {"number location skipped", {numberLocation, answering}, 1, {0, 1}},
        {"other text skipped", {lowerCase, answering}, 1, {0, 1}},
        {"failed create skipped", {noAv, answering}, 1, {0, 1}},
        {"silent display skipped", {silent, answering}, 1, {1, 1}},
        {"first answering wins", {answering, answering}, 0, {1, 0}},
        {"none passes",
         {internal, noLocation, numberLocation, lowerCase, noAv, silent},
         std::nullopt,
         {0, 0, 0, 0, 0, 1}},
        {"empty registry", {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's registry stays empty here. Each case's objects are counted on this one,
        // before it goes away at the end of the iteration.
        FakeRegistry fresh;  // the one the calls see, for this case
        std::vector<uint64_t> ids;
        std::vector<std::shared_ptr<M34WQ>> monitors;
        for (const Kind kind : c.entries) {
            // Every entry gets an emulated monitor, including skipped ones, so its request log can
            // show whether the link's traffic reached it.
            Service service{.monitor = makeMonitor()};
            switch (kind) {
                case answering:
                    break;
                case internal:
                    service.location = std::string("Embedded");
                    break;
                case noLocation:
                    service.location = NoProperty{};
                    break;
                case numberLocation:
                    service.location = 2;
                    break;
                case lowerCase:
                    service.location = std::string("external");
                    break;
                case noAv:
                    service.hasAvService = false;
                    break;
                case silent:
                    service.monitor->setAbsent(true);
                    break;
            }
            monitors.push_back(service.monitor);
            ids.push_back(fresh.add(std::move(service)));
        }

        std::optional<std::size_t> chosen;
        try {
            // The search may send requests to entries it later drops, such as a silent one. The
            // logs are cleared after construction so that only the get call's traffic picks the
            // chosen entry.
            Monitor monitor(bus, time.sleeper());
            for (std::size_t i = 0; i < monitors.size(); ++i) {
                monitors[i]->clearRequests();
            }
            monitor.get(kPBPMode);
            for (std::size_t i = 0; i < monitors.size(); ++i) {
                if (!monitors[i]->requests().empty()) {
                    chosen = i;
                }
            }
        } catch (const PBPError& error) {
            EXPECT_EQ(error.description(), "M34WQ not found. Is it on and connected?");
        }

        EXPECT_EQ(chosen, c.chosen);
        std::vector<int> created;
        for (const uint64_t id : ids) {
            created.push_back(fresh.avServicesCreated(id));
        }
        EXPECT_EQ(created, c.created);
        // TearDown only sees the fixture's registry, so release and misuse are checked here for
        // each case.
        EXPECT_EQ(fresh.outstanding(), 0);
        EXPECT_THAT(fresh.misuses(), IsEmpty());
    }
}

TEST_F(MacosDisplayBusTest, TransfersReachTheMonitorByteForByte) {
    const auto monitor = makeMonitor();
    // The stored value 2 must come back through parseReply, proving that the reply bytes were not
    // altered on the way.
    monitor->store(emulator::vendorFeature(0x0E), 2);
    const uint64_t id = addDisplay({.monitor = monitor});
    const std::vector<DisplayBus::Candidate> found = bus.candidates();
    ASSERT_EQ(found.size(), 1u);
    std::unique_ptr<DisplayChannel> channel = bus.open(found[0]);
    ASSERT_NE(channel, nullptr);
    // Everything obtained while listing and opening has been released except the AV service.
    EXPECT_EQ(registry.outstanding(), 1);  // the AV service, held by the channel

    const std::vector<uint8_t> request = readRequest(kPBPMode);
    EXPECT_EQ(channel->write(0x37, 0x51, request), 0);
    std::vector<uint8_t> reply(12);
    // A status of 0 from write and read means the service's I2C transfer succeeded.
    EXPECT_EQ(channel->read(0x37, 0x51, reply), 0);

    // The fake registry records every I2C transfer in order, with its entry, direction, chip, data
    // address, bytes and status.
    const std::vector<standin::Transfer> transfers = registry.transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].entryId, id);
    EXPECT_TRUE(transfers[0].write);
    EXPECT_EQ(transfers[0].chip, 0x37u);
    EXPECT_EQ(transfers[0].dataAddress, 0x51u);
    EXPECT_EQ(transfers[0].bytes, request);
    EXPECT_FALSE(transfers[1].write);
    EXPECT_EQ(transfers[1].chip, 0x37u);
    EXPECT_EQ(transfers[1].dataAddress, 0x51u);
    EXPECT_EQ(transfers[1].bytes, reply);
    EXPECT_EQ(parseReply(reply, kPBPMode), 2);
    // Exactly one request reached the monitor: the get of the stored feature, and nothing extra
    // from the channel.
    ASSERT_EQ(monitor->requests().size(), 1u);
    EXPECT_EQ(monitor->requests()[0].kind, emulator::Request::Kind::get);
    EXPECT_EQ(monitor->requests()[0].feature, emulator::vendorFeature(0x0E));

    // Chip and data address go through as given, and a refusal comes back as it is.
    const std::vector<uint8_t> frame = writeRequest(Control::vcp(0x10), 30);
    // The emulated monitor refuses this chip and data address. The nonzero status is returned
    // unchanged, equal to what the registry recorded.
    const int refused = channel->write(0x50, 0x00, frame);
    EXPECT_NE(refused, 0);
    ASSERT_EQ(registry.transfers().size(), 3u);
    EXPECT_EQ(registry.transfers()[2].chip, 0x50u);
    EXPECT_EQ(registry.transfers()[2].dataAddress, 0x00u);
    EXPECT_EQ(registry.transfers()[2].bytes, frame);
    EXPECT_EQ(registry.transfers()[2].status, refused);

    // The next read fails inside the emulator, and the channel reports the failure rather than a
    // zero status.
    monitor->setFaults({.failReads = 1});
    EXPECT_NE(channel->read(0x37, 0x51, reply), 0);

    // Destroying the channel releases the AV service it held.
    channel.reset();
    EXPECT_EQ(registry.outstanding(), 0);
}

// Both candidates are listed before the second entry is removed, so found[1] names an entry that
// no longer exists.
TEST_F(MacosDisplayBusTest, OpenReleasesWhatItGotOnEveryWayOut) {
    const uint64_t noAv = addDisplay({.hasAvService = false});
    const uint64_t gone = addDisplay({.monitor = makeMonitor()});
    const std::vector<DisplayBus::Candidate> found = bus.candidates();
    ASSERT_EQ(found.size(), 2u);
    registry.remove(gone);

    // Names the bus must reject: a wrong prefix, an empty ID, a non-hex digit, trailing text, and
    // an ID no present entry has.
    const DisplayBus::Candidate unopenable[] = {
        found[0],                                              // no AV service on the entry
        found[1],                                              // the entry left the registry
        {"card0-DP-1", "External"},                            // not a name of ours
        {"DCPAVServiceProxy-0x", "External"},                  // no entry ID
        {"DCPAVServiceProxy-0x12g4", "External"},              // not a number
        {"DCPAVServiceProxy-0x1 ", "External"},                // trailing text
        {"DCPAVServiceProxy-0x" + hex(noAv + 1), "External"},  // no such entry
    };
    for (const DisplayBus::Candidate& candidate : unopenable) {
        EXPECT_EQ(bus.open(candidate), nullptr) << candidate.name;
        // Every failed open leaves nothing held, whichever step it failed at.
        EXPECT_EQ(registry.outstanding(), 0) << candidate.name;
    }
    EXPECT_EQ(registry.avServicesCreated(noAv), 0);
}

// The same emulated monitor moves to a new registry entry, as a replug would.
TEST_F(MacosDisplayBusTest, UnpluggedAndPluggedInAgainTheLinkMovesToTheNewEntry) {
    const auto monitor = makeMonitor();
    const uint64_t before = addDisplay({.monitor = monitor});
    {
        // The link opens the AV service of the first entry before that entry leaves the registry.
        Monitor link(bus, time.sleeper());
        registry.remove(before);
        const uint64_t after = addDisplay({.monitor = monitor});
        // The held service fails; the re-find takes the new entry and releases the old service.
        EXPECT_EQ(link.get(kPBPMode), 0);
        EXPECT_EQ(registry.avServicesCreated(after), 1);
        // Only the new entry's AV service is still held.
        EXPECT_EQ(registry.outstanding(), 1);
    }
    // The old entry's AV service was created once and never again, since its name no longer opens.
    EXPECT_EQ(registry.avServicesCreated(before), 1);
}

}  // namespace
}  // namespace bipanel
