// Several programs on one Mac's monitor: each channel locks a file that names its AV service,
// in this user's lock folder, over the fake I/O registry of tests/macos_standin. Two programs'
// transactions never interleave; a wait ends on the monotonic clock, whatever the sleeps took,
// and names the holder; a busy service is passed by while a free one may be the monitor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/run_command.h"
#include "emulator/m34wq.h"
#include "macos_standin/fake_registry.h"
#include "platform/macos/macos_display_bus.h"
#include "platform/posix/file_lock.h"

namespace bipanel {
namespace {

namespace fs = std::filesystem;
using emulator::M34WQ;
using std::chrono::microseconds;
using namespace std::chrono_literals;

class MacosBusLock : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string made = (fs::temp_directory_path() / "bipanel-maclock-XXXXXX").string();
        ASSERT_NE(::mkdtemp(made.data()), nullptr);
        root_ = made;
    }
    void TearDown() override {
        EXPECT_EQ(registry.outstanding(), 0);
        EXPECT_THAT(registry.misuses(), ::testing::IsEmpty());
        fs::remove_all(root_);
    }

    // The lock folder, made by the first program that locks.
    fs::path folder() const { return root_ / "Caches" / "locks"; }
    std::shared_ptr<M34WQ> makeMonitor() {
        return std::make_shared<M34WQ>([this] { return microseconds(now_.load()); });
    }
    // The link's sleeps: on the monitor's virtual clock, which every program shares.
    Sleep linkSleep() {
        return [this](microseconds step) { now_ += step.count(); };
    }

    fs::path root_;
    std::atomic<long long> now_{0};
    standin::FakeRegistry registry;
};

// The same shape as the Linux desks' test: a status and a set started together, three times.
TEST_F(MacosBusLock, TwoProgramsTakeTurnsOnOneAvService) {
    auto monitor = makeMonitor();
    const uint64_t entry = registry.add({.monitor = monitor});
    struct Run {
        int status = -1;
        std::string out;
        std::string err;
    };
    // A program: its own display side, waiting for the other on the steady clock with real
    // pauses (it waits for the other's work to end, which takes what it takes).
    const auto program = [&](std::vector<std::string> args, Run& run) {
        MacosDisplayBus bus(folder(), {}, {});
        std::ostringstream out;
        std::ostringstream err;
        run.status = runCommand(args, bus, linkSleep(), out, err);
        run.out = out.str();
        run.err = err.str();
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = registry.transfers().size();
        const int value = 40 + round;
        Run status;
        Run set;
        {
            std::thread a(program, std::vector<std::string>{"status"}, std::ref(status));
            std::thread b(program,
                          std::vector<std::string>{"set", "brightness", std::to_string(value)},
                          std::ref(set));
            a.join();
            b.join();
        }
        EXPECT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(set.out, "Brightness: " + std::to_string(value) + "\n");
        EXPECT_EQ(status.status, 0) << status.err;
        // Whichever went first, status shows one monitor state: before or after the set.
        const std::string previous = std::to_string(round == 0 ? 80 : value - 1);
        EXPECT_TRUE(status.out.find("Brightness: " + previous + "  [brightness]") !=
                        std::string::npos ||
                    status.out.find("Brightness: " + std::to_string(value) + "  [brightness]") !=
                        std::string::npos)
            << status.out;

        // On the service: one program's transactions, then the other's.
        std::vector<std::thread::id> runs;
        const std::vector<standin::Transfer> transfers = registry.transfers();
        for (std::size_t i = before; i < transfers.size(); ++i) {
            EXPECT_EQ(transfers[i].entryId, entry);
            if (runs.empty() || runs.back() != transfers[i].thread) {
                runs.push_back(transfers[i].thread);
            }
        }
        EXPECT_EQ(runs.size(), 2u) << "interleaved";
    }
    EXPECT_EQ((fs::status(folder()).permissions() & fs::perms::all), fs::perms::owner_all);
}

TEST_F(MacosBusLock, TheWaitEndsOnTheClockAndNamesTheHolder) {
    const uint64_t entry = registry.add({.monitor = makeMonitor()});
    MacosDisplayBus holder(folder());
    const DisplayBus::Candidate service = holder.candidates().front();
    const std::unique_ptr<DisplayChannel> held = holder.open(service);
    ASSERT_NE(held, nullptr);
    EXPECT_NE(holder.open(service), nullptr) << "the holder's own second channel shares its lock";

    const struct {
        const char* load;
        microseconds overslept;  // what each sleep takes beyond the 10 ms asked
        std::size_t sleeps;
    } cases[] = {
        {"the clock keeps time", 0ms, 3500},
        {"each sleep takes a second more", 1s, 35},
        {"the clock jumps past the bound in one sleep", 40s, 1},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.load);
        microseconds now{5'000'000'000};  // a monotonic clock starts anywhere
        std::vector<microseconds> sleeps;
        const auto oversleeping = [&](microseconds step) {
            sleeps.push_back(step);
            now += step + each.overslept;
        };
        MacosDisplayBus waiter(folder(), oversleeping, [&] { return now; });
        const microseconds start = now;
        ASSERT_EQ(waiter.candidates().front().name, service.name);
        const DisplayBus::Opened free = waiter.openIfFree(service);
        EXPECT_EQ(free.channel, nullptr);
        EXPECT_TRUE(free.busy);
        EXPECT_TRUE(sleeps.empty()) << "openIfFree does not wait";

        EXPECT_EQ(waiter.open(service), nullptr);
        EXPECT_EQ(sleeps.size(), each.sleeps);
        EXPECT_GE(now - start, MacosDisplayBus::kLockWait);
        EXPECT_LE(now - start, MacosDisplayBus::kLockWait + 10ms + each.overslept);
        const std::string self = "another program (pid " + std::to_string(::getpid()) + ", ";
        EXPECT_TRUE(waiter.failureCause().starts_with("The display service " + service.name +
                                                      " was busy: " + self))
            << waiter.failureCause();
        EXPECT_TRUE(waiter.failureCause().ends_with(
            ") held it for more than 35 s. Try again when it has finished."))
            << waiter.failureCause();

        sleeps.clear();
        EXPECT_EQ(waiter.open(service), nullptr);
        EXPECT_TRUE(sleeps.empty()) << "a service busy through one wait is not waited for again";
        waiter.candidates();
        EXPECT_EQ(waiter.failureCause(), "") << "a new search starts without a cause";
    }
    EXPECT_EQ(registry.avServicesCreated(entry), 2);
}

// Another program holds the service of another display: the command finds the M34WQ on its
// free service and never waits for the busy one.
TEST_F(MacosBusLock, PassesByABusyServiceOfAnotherDisplay) {
    registry.add({.monitor = nullptr});  // a display that does not answer DDC/CI
    const uint64_t m34wq = registry.add({.monitor = makeMonitor()});
    MacosDisplayBus other(folder());
    const std::unique_ptr<DisplayChannel> held = other.open(other.candidates().front());
    ASSERT_NE(held, nullptr);

    std::vector<microseconds> lockSleeps;
    MacosDisplayBus bus(
        folder(), [&](microseconds step) { lockSleeps.push_back(step); }, [] { return 0us; });
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runCommand({"status"}, bus, linkSleep(), out, err), 0) << err.str();
    EXPECT_TRUE(out.str().starts_with("PBP: off\n")) << out.str();
    EXPECT_TRUE(lockSleeps.empty());
    for (const standin::Transfer& transfer : registry.transfers()) {
        EXPECT_EQ(transfer.entryId, m34wq);
    }
}

// The folder must be this user's own: one others may write in is refused, and channels go on
// without a lock rather than lock where another user could stall them.
TEST_F(MacosBusLock, AFolderOthersMayWriteInIsNotUsed) {
    registry.add({.monitor = makeMonitor()});
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_all | fs::perms::others_write);
    MacosDisplayBus bus(folder());
    EXPECT_NE(bus.open(bus.candidates().front()), nullptr);
    EXPECT_TRUE(fs::is_empty(folder()));
}

}  // namespace
}  // namespace bipanel
