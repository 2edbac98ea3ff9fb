// The Linux display side against emulated hardware: umockdev's preload library serves /sys and
// /dev from a testbed, and an ioctl handler on each /dev/i2c-N plays the adapter, passing its
// transfers on to an emulated M34WQ, or NACKing them like a display with DDC/CI switched off.
// Runs under umockdev-wrapper; without it the executable exits 77, which ctest counts as
// skipped.

// The umockdev equipment comes first: its GLib headers must not follow the heavier ones below.
// clang-format off
#include "support/umockdev_i2c.h"
// clang-format on

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "emulator/m34wq.h"
#include "link/control.h"
#include "link/monitor.h"
#include "link/pbp_error.h"
#include "platform/linux/i2c_channel.h"
#include "platform/linux/linux_display_bus.h"
#include "platform/posix/file_descriptor.h"

namespace bipanel {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using Candidate = DisplayBus::Candidate;

constexpr uint8_t kChip = 0x37;
constexpr uint8_t kDataAddress = 0x51;

// One transfer an adapter saw, in arrival order across all adapters.
struct Transfer {
    enum class Kind { combinedWrite, combinedRead, selectChip, plainWrite, plainRead };
    uint32_t adapter;
    Kind kind;
    int chip;    // the chip addressed; for plain ones the chip I2C_SLAVE chose, -1 for none
    int answer;  // the errno the adapter answered, 0 for success
    friend bool operator==(const Transfer&, const Transfer&) = default;
};

void PrintTo(const Transfer& t, std::ostream* out) {
    static constexpr const char* kKinds[] = {"combinedWrite", "combinedRead", "selectChip",
                                             "plainWrite", "plainRead"};
    *out << "{i2c-" << t.adapter << ' ' << kKinds[static_cast<int>(t.kind)] << " chip " << t.chip
         << " answer " << t.answer << '}';
}

// One I2C adapter behind /dev/i2c-N, with the M34WQ or nothing on its bus. It answers on the
// testbed's worker thread while the test thread waits in the system call, so its state is
// guarded all the same.
class EmulatedAdapter : public I2cResponder {
  public:
    EmulatedAdapter(UMockdevTestbed* testbed, uint32_t number, emulator::M34WQ* monitor,
                    Wire<Transfer>& wire)
        : number_(number), monitor_(monitor), wire_(wire), node_(testbed, number, *this) {}

    // The driver answers I2C_RDWR with EINVAL, as drivers without combined transfers do.
    void rejectCombined() {
        std::lock_guard lock(mutex_);
        rejectCombined_ = true;
    }
    // The next transfers (not chip selections) fail with these errno values, one each.
    void failNext(std::vector<int> errors) {
        std::lock_guard lock(mutex_);
        failures_.insert(failures_.end(), errors.begin(), errors.end());
    }
    // The next transfer moves one byte less than asked, or no message at all.
    void shortenNext() {
        std::lock_guard lock(mutex_);
        shortenNext_ = true;
    }

  private:
    using Kind = Transfer::Kind;

    // The answer to a transfer, before it reaches the display: a scripted failure or none.
    std::optional<int> scripted() {
        if (failures_.empty()) {
            return std::nullopt;
        }
        const int error = failures_.front();
        failures_.pop_front();
        return error;
    }
    bool shortened() { return std::exchange(shortenNext_, false); }

    // The display's answer to one message, as an errno value.
    int toDisplay(Kind kind, int chip, std::span<uint8_t> data) {
        if (monitor_ == nullptr || chip < 0 || data.empty()) {
            return ENXIO;
        }
        const auto address = static_cast<uint8_t>(chip);
        const int status = kind == Kind::combinedWrite || kind == Kind::plainWrite
                               ? monitor_->write(address, data[0], data.subspan(1))
                               : monitor_->read(address, kDataAddress, data);
        return status == 0 ? 0 : ENXIO;  // an address NACK
    }

    void note(Kind kind, int chip, int answer) { wire_.note({number_, kind, chip, answer}); }

    WireAnswer answer(const WireMessage& message) override {
        std::lock_guard lock(mutex_);
        if (message.combined) {
            const Kind kind = message.read ? Kind::combinedRead : Kind::combinedWrite;
            int answer = rejectCombined_ ? EINVAL : scripted().value_or(0);
            if (answer == 0 && shortened()) {
                note(kind, message.chip, 0);
                return {0, 0};
            }
            if (answer == 0) {
                answer = toDisplay(kind, message.chip, message.data);
            }
            note(kind, message.chip, answer);
            return {answer, std::nullopt};
        }
        const Kind kind = message.read ? Kind::plainRead : Kind::plainWrite;
        std::span<uint8_t> data = message.data;
        int answer = scripted().value_or(0);
        const bool cut = answer == 0 && !data.empty() && shortened();
        if (cut) {
            data = data.first(data.size() - 1);
        }
        if (answer == 0) {
            answer = toDisplay(kind, message.chip, data);
        }
        note(kind, message.chip, answer);
        return {answer, cut ? std::optional<std::size_t>(data.size()) : std::nullopt};
    }
    void selected(int chip) override { note(Kind::selectChip, chip, 0); }

    uint32_t number_;
    emulator::M34WQ* monitor_;
    Wire<Transfer>& wire_;

    std::mutex mutex_;
    bool rejectCombined_ = false;
    bool shortenNext_ = false;
    std::deque<int> failures_;

    EmulatedI2cNode node_;  // last: it detaches before the rest goes
};

// How a connector reaches its adapter, and what stands at /dev/i2c-N.
enum class Link { ddc, aux, none };
enum class Node { present, missing, directory };

struct Port {
    int card;
    std::string connector;  // e.g. "DP-1"
    std::string status;
    Link link;
    uint32_t adapter;
    Node node = Node::present;

    std::string name() const { return "card" + std::to_string(card) + "-" + connector; }
};

std::string gpuPath(int card) {
    return "/devices/pci0000:00/0000:0" + std::to_string(card) + ":00.0";
}

// A sysfs tree in umockdev-record's format: the GPU's DRM card and connectors, each
// connector's adapter (beside the card and linked as `ddc`, or inside the connector as a
// DisplayPort AUX adapter), and the adapter's i2c-dev node.
std::string records(const std::vector<Port>& ports) {
    std::string out;
    std::vector<int> cards;
    for (const Port& port : ports) {
        const std::string card = gpuPath(port.card) + "/drm/card" + std::to_string(port.card);
        if (std::find(cards.begin(), cards.end(), port.card) == cards.end()) {
            cards.push_back(port.card);
            out += "P: " + card + "\nE: SUBSYSTEM=drm\n\n";
        }
        const std::string connector = card + "/" + port.name();
        const std::string i2c = "i2c-" + std::to_string(port.adapter);
        out += "P: " + connector + "\nE: SUBSYSTEM=drm\nA: status=" + port.status + "\\n\n";
        if (port.link == Link::ddc) {
            out += "L: ddc=../../../" + i2c + "\n";
        }
        out += "\n";
        if (port.link == Link::none) {
            continue;
        }
        const std::string adapter =
            (port.link == Link::ddc ? gpuPath(port.card) : connector) + "/" + i2c;
        out += "P: " + adapter +
               "\nE: SUBSYSTEM=i2c\nA: name=" + (port.link == Link::ddc ? "gmbus" : "DPDDC") +
               "\n\n";
        out += "P: " + adapter + "/i2c-dev/" + i2c + "\nE: SUBSYSTEM=i2c-dev\nE: DEVNAME=/dev/" +
               i2c + "\nA: dev=89:" + std::to_string(port.adapter) + "\n";
        if (port.node == Node::present) {
            out += "N: " + i2c + "=00\n";  // a plain file; the handler answers for it
        }
        out += "\n";
    }
    return out;
}

std::chrono::microseconds stoppedClock() {
    return std::chrono::microseconds{0};
}

class LinuxDisplayBusUmockdevTest : public testing::Test {
  protected:
    // Builds the tree and attaches an adapter to every present node: the M34WQ's at
    // `monitorAdapter`, silent ones elsewhere.
    void build(const std::vector<Port>& ports, std::optional<uint32_t> monitorAdapter) {
        if (!testbed_.add(records(ports))) {
            return;
        }
        const std::filesystem::path root = testbed_.root();
        for (const Port& port : ports) {
            if (port.link == Link::none) {
                continue;
            }
            if (port.node == Node::directory) {
                std::filesystem::create_directories(root / "dev" /
                                                    ("i2c-" + std::to_string(port.adapter)));
            }
            if (port.node == Node::present) {
                adapters_.emplace(port.adapter,
                                  std::make_unique<EmulatedAdapter>(
                                      testbed_.get(), port.adapter,
                                      port.adapter == monitorAdapter ? &monitor_ : nullptr, wire_));
            }
        }
    }

    EmulatedAdapter& adapter(uint32_t number) { return *adapters_.at(number); }

    std::vector<uint32_t> adaptersSeen() const {
        std::vector<uint32_t> seen;
        for (const Transfer& t : wire_.transfers()) {
            if (std::find(seen.begin(), seen.end(), t.adapter) == seen.end()) {
                seen.push_back(t.adapter);
            }
        }
        return seen;
    }

    // Declared first, dropped last: the adapters detach from it before it goes.
    Testbed testbed_;
    emulator::M34WQ monitor_{stoppedClock};
    Wire<Transfer> wire_;
    std::map<uint32_t, std::unique_ptr<EmulatedAdapter>> adapters_;
    LinuxDisplayBus bus_;  // the real /sys/class/drm and /dev, which umockdev redirects
    Sleep noSleep_ = [](std::chrono::microseconds) {};
};

// An internal panel, a disconnected HDMI port and two external monitors on a second card.
std::vector<Port> laptopWithDock() {
    return {
        {0, "eDP-1", "connected", Link::aux, 3},
        {0, "HDMI-A-1", "disconnected", Link::ddc, 4},
        {1, "HDMI-A-1", "connected", Link::ddc, 7},
        {1, "DP-1", "connected", Link::aux, 6},
    };
}

TEST_F(LinuxDisplayBusUmockdevTest, ListsConnectedConnectorsWithTheirAdapters) {
    build(laptopWithDock(), std::nullopt);
    const std::vector<Candidate> candidates = bus_.candidates();
    ASSERT_EQ(candidates.size(), 3u);
    const std::tuple<std::string, std::string, uint32_t> expected[] = {
        {"card0-eDP-1", "Internal", 3},
        {"card1-DP-1 i2c-6", "External", 6},      // AUX adapter inside the connector
        {"card1-HDMI-A-1 i2c-7", "External", 7},  // ddc link
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& [name, location, adapter] = expected[i];
        EXPECT_EQ(candidates[i].name, name);
        EXPECT_EQ(candidates[i].location, location) << name;
        EXPECT_EQ(bus_.adapterOf(candidates[i]), adapter) << name;
    }
    EXPECT_EQ(bus_.adapterOf({"card0-HDMI-A-1", "External"}), 4u);
}

// A Raspberry Pi 4's two HDMI ports, each with its DDC adapter: another program holds the bus
// of one display (`flock -x /dev/i2c-20 ...`) and lets go after 2 s. The search tries the free
// one first and never waits for the busy one when the M34WQ is on the free one; when the M34WQ
// is the busy one, it waits its turn.
struct BusyBus {
    const char* what;
    uint32_t monitorAdapter;
    std::chrono::microseconds waited;  // for the lock on i2c-20
    std::vector<uint32_t> seen;        // adapters the search and the read reached
};

void PrintTo(const BusyBus& b, std::ostream* out) {
    *out << b.what;
}

class ABusyBus : public LinuxDisplayBusUmockdevTest, public testing::WithParamInterface<BusyBus> {};

TEST_P(ABusyBus, IsWaitedForOnlyWhenNoFreeOneIsTheMonitor) {
    const BusyBus& b = GetParam();
    build(
        {{0, "HDMI-A-1", "connected", Link::ddc, 20}, {0, "HDMI-A-2", "connected", Link::ddc, 21}},
        b.monitorAdapter);
    FileDescriptor holder(::open((testbed_.root() / "dev/i2c-20").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    std::chrono::microseconds now{0};
    const Sleep lockSleep = [&](std::chrono::microseconds step) {
        now += step;
        if (now >= std::chrono::seconds(2)) {
            holder.reset();
        }
    };
    LinuxDisplayBus bus("/sys", "/dev", lockSleep, [&] { return now; });

    Monitor monitor(bus, noSleep_);
    EXPECT_EQ(monitor.get(Control::vcp(0x10)), 80);
    EXPECT_EQ(now, b.waited);
    EXPECT_EQ(adaptersSeen(), b.seen);
}

INSTANTIATE_TEST_SUITE_P(
    RaspberryPi4, ABusyBus,
    testing::Values(BusyBus{"AnotherMonitorBusy", 21, std::chrono::microseconds{0}, {21}},
                    BusyBus{"TheM34WQBusy", 20, std::chrono::seconds(2), {21, 20}}),
    [](const testing::TestParamInfo<BusyBus>& tested) { return tested.param.what; });

// Which external monitor is the M34WQ; the other one has DDC/CI switched off.
struct Placement {
    const char* what;
    uint32_t monitorAdapter;
    uint32_t silentAdapter;
    bool silentProbedFirst;
};

void PrintTo(const Placement& p, std::ostream* out) {
    *out << p.what;
}

class FindsTheMonitor : public LinuxDisplayBusUmockdevTest,
                        public testing::WithParamInterface<Placement> {};

TEST_P(FindsTheMonitor, GetsAndSetsOverTheRightAdapterOnly) {
    const Placement& p = GetParam();
    build(laptopWithDock(), p.monitorAdapter);

    Monitor monitor(bus_, noSleep_);
    EXPECT_EQ(monitor.get(Control::vcp(0x10)), 80);
    monitor.set(Control::vcp(0x10), 65);
    EXPECT_EQ(monitor_.reported(emulator::vcpFeature(0x10)), 65);
    EXPECT_EQ(monitor.get(Control::e0(0x0F)), 0);
    monitor.set(Control::e0(0x0F), 2);
    EXPECT_EQ(monitor_.reported(emulator::vendorFeature(0x0F)), 2);

    const std::vector<Transfer> transfers = wire_.transfers();
    EXPECT_THAT(transfers, Each(Field(&Transfer::chip, kChip)));
    EXPECT_THAT(transfers,
                Each(Field(&Transfer::kind, testing::AnyOf(Transfer::Kind::combinedWrite,
                                                           Transfer::Kind::combinedRead))));
    // The internal panel and the disconnected port are never addressed; the silent monitor
    // only while it is probed, before the M34WQ is found.
    if (p.silentProbedFirst) {
        EXPECT_THAT(adaptersSeen(), ElementsAre(p.silentAdapter, p.monitorAdapter));
        EXPECT_EQ(transfers.front(),
                  (Transfer{p.silentAdapter, Transfer::Kind::combinedWrite, kChip, ENXIO}));
    } else {
        EXPECT_THAT(adaptersSeen(), ElementsAre(p.monitorAdapter));
    }
    EXPECT_THAT(monitor_.requests(), testing::SizeIs(testing::Ge(4u)));
}

INSTANTIATE_TEST_SUITE_P(Placements, FindsTheMonitor,
                         testing::Values(Placement{"OnDisplayPortAux", 6, 7, false},
                                         Placement{"OnHdmiDdcLink", 7, 6, true}),
                         [](const testing::TestParamInfo<Placement>& tested) {
                             return tested.param.what;
                         });

TEST_F(LinuxDisplayBusUmockdevTest, FallsBackToPlainTransfersForGoodWhenCombinedAreRejected) {
    build({{0, "DP-1", "connected", Link::aux, 5}}, 5);
    adapter(5).rejectCombined();

    Monitor monitor(bus_, noSleep_);
    monitor.set(Control::vcp(0x10), 30);
    EXPECT_EQ(monitor.get(Control::vcp(0x10)), 30);
    EXPECT_EQ(monitor_.reported(emulator::vcpFeature(0x10)), 30);

    // One rejected I2C_RDWR, one chip selection, then plain transfers only.
    const std::vector<Transfer> transfers = wire_.transfers();
    ASSERT_GE(transfers.size(), 6u);
    EXPECT_EQ(transfers[0], (Transfer{5, Transfer::Kind::combinedWrite, kChip, EINVAL}));
    EXPECT_EQ(transfers[1], (Transfer{5, Transfer::Kind::selectChip, kChip, 0}));
    const std::vector<Transfer> rest(transfers.begin() + 2, transfers.end());
    EXPECT_THAT(rest, Each(Field(&Transfer::chip, kChip)));
    EXPECT_THAT(rest, Each(Field(&Transfer::answer, 0)));
    EXPECT_THAT(rest, Each(Field(&Transfer::kind, testing::AnyOf(Transfer::Kind::plainWrite,
                                                                 Transfer::Kind::plainRead))));
}

// A transfer's outcome on the channel, whichever way the adapter is driven.
struct FailureCase {
    const char* what;
    bool plain;               // the adapter rejects I2C_RDWR
    bool read;                // the transfer under test is a read
    std::vector<int> errors;  // what the adapter answers first
    bool shorten;
    int expected;          // the channel's status
    std::size_t attempts;  // transfers the adapter saw for it
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.what;
}

class TransferOutcomes : public LinuxDisplayBusUmockdevTest,
                         public testing::WithParamInterface<FailureCase> {};

TEST_P(TransferOutcomes, StatusReflectsTheAdapter) {
    const FailureCase& c = GetParam();
    build({{0, "DP-1", "connected", Link::aux, 5}}, 5);
    std::unique_ptr<DisplayChannel> channel = bus_.open({"card0-DP-1", "External"});
    ASSERT_NE(channel, nullptr);
    const std::vector<uint8_t> getBrightness = {0x82, 0x01, 0x10, 0xAC};
    std::array<uint8_t, 12> reply{};
    if (c.plain) {
        adapter(5).rejectCombined();
        ASSERT_EQ(channel->write(kChip, kDataAddress, getBrightness), 0);  // switches over
        ASSERT_TRUE(dynamic_cast<I2cChannel&>(*channel).usesPlainTransfers());
    } else if (c.read) {
        ASSERT_EQ(channel->write(kChip, kDataAddress, getBrightness), 0);
    }
    wire_.clear();
    adapter(5).failNext(c.errors);
    if (c.shorten) {
        adapter(5).shortenNext();
    }

    const int status = c.read ? channel->read(kChip, kDataAddress, reply)
                              : channel->write(kChip, kDataAddress, getBrightness);

    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(wire_.transfers().size(), c.attempts);
    if (c.read && c.expected == 0) {
        EXPECT_EQ(reply[0], 0x6E);  // the M34WQ's reply arrived
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferOutcomes,
    testing::Values(
        FailureCase{"CombinedWriteNack", false, false, {ENXIO}, false, ENXIO, 1},
        FailureCase{"CombinedReadTimeout", false, true, {ETIMEDOUT}, false, ETIMEDOUT, 1},
        FailureCase{"CombinedWriteShort", false, false, {}, true, EIO, 1},
        FailureCase{"CombinedReadInterruptedThenDone", false, true, {EINTR, EINTR}, false, 0, 3},
        FailureCase{"PlainWriteNack", true, false, {EREMOTEIO}, false, EREMOTEIO, 1},
        FailureCase{"PlainReadNack", true, true, {ENXIO}, false, ENXIO, 1},
        FailureCase{"PlainReadShort", true, true, {}, true, EIO, 1},
        FailureCase{"PlainWriteShort", true, false, {}, true, EIO, 1},
        FailureCase{"PlainWriteInterruptedThenDone", true, false, {EINTR}, false, 0, 2}),
    [](const testing::TestParamInfo<FailureCase>& tested) { return tested.param.what; });

TEST_F(LinuxDisplayBusUmockdevTest, DisplayNacksAndForeignChipsNeverSucceed) {
    build({{0, "DP-1", "connected", Link::aux, 5}}, 5);
    std::unique_ptr<DisplayChannel> channel = bus_.open({"card0-DP-1", "External"});
    ASSERT_NE(channel, nullptr);
    std::array<uint8_t, 12> reply{};

    EXPECT_NE(channel->read(kChip, kDataAddress, reply), 0) << "no request pending";
    monitor_.setAbsent(true);
    EXPECT_NE(channel->write(kChip, kDataAddress, std::vector<uint8_t>{0x82, 0x01, 0x10, 0xAC}), 0);
    monitor_.setAbsent(false);
    EXPECT_EQ(wire_.transfers().size(), 2u);

    wire_.clear();
    for (uint8_t chip : {0x50, 0x3A, 0x00}) {
        EXPECT_EQ(channel->write(chip, kDataAddress, std::vector<uint8_t>{0x00}), EPERM);
        EXPECT_EQ(channel->read(chip, kDataAddress, reply), EPERM);
    }
    EXPECT_THAT(wire_.transfers(), IsEmpty()) << "a refused chip never reaches the adapter";
}

TEST_F(LinuxDisplayBusUmockdevTest, SkipsConnectorsWhoseNodeCannotBeOpened) {
    build(
        {
            {0, "DP-1", "connected", Link::aux, 2, Node::missing},
            {0, "DP-2", "connected", Link::ddc, 3, Node::directory},
            {0, "DP-3", "connected", Link::none, 0},
            {0, "HDMI-A-1", "connected", Link::ddc, 8},
        },
        8);
    for (const char* name : {"card0-DP-1", "card0-DP-2", "card0-DP-3"}) {
        EXPECT_EQ(bus_.open({name, "External"}), nullptr) << name;
    }

    Monitor monitor(bus_, noSleep_);
    EXPECT_EQ(monitor.get(Control::vcp(0x10)), 80);
    EXPECT_THAT(adaptersSeen(), ElementsAre(8u));
}

TEST_F(LinuxDisplayBusUmockdevTest, NotFoundWhenOnlyTheInternalPanelAndSilentMonitorsAnswer) {
    // The M34WQ sits behind the internal panel's adapter, where the link must never look.
    build(laptopWithDock(), 3);
    try {
        Monitor monitor(bus_, noSleep_);
        ADD_FAILURE() << "found a monitor";
    } catch (const PBPError& error) {
        EXPECT_EQ(error.description(), kNotFound);
    }
    EXPECT_THAT(adaptersSeen(), ElementsAre(6u, 7u));
    EXPECT_THAT(monitor_.requests(), IsEmpty());
}

}  // namespace
}  // namespace bipanel

int main(int argc, char** argv) {
    return bipanel::runUmockdevTests(argc, argv);
}
