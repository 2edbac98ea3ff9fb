// The demo's state file and the monitor every demo process shares through it: where it lives,
// replacement under its lock, loading at each piece of work, saving only what changed, and
// saves that fail.
#include "cli/demo_state_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>

#include <fstream>
#include <set>

#include "cli/demo_display_bus.h"
#include "platform/posix/file_descriptor.h"

namespace bipanel {
namespace {

namespace fs = std::filesystem;

const emulator::Feature kBrightness = emulator::vcpFeature(0x10);
const emulator::Feature kContrast = emulator::vcpFeature(0x12);
const emulator::Clock fixedClock = [] { return std::chrono::microseconds{0}; };
const Sleep noSleep = [](std::chrono::microseconds) {};

class DemoStateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bipanel-state-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = folder / "bipanel" / "demo-monitor";
    }
    void TearDown() override { fs::remove_all(folder); }

    void writeRaw(const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::set<std::string> names() const {
        std::set<std::string> found;
        if (fs::exists(path.parent_path())) {
            for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path())) {
                found.insert(entry.path().filename().string());
            }
        }
        return found;
    }

    fs::path folder;
    fs::path path;
};

// Replaces the whole text, as the demo's save does.
std::function<std::string(const std::optional<std::string>&)> becomes(std::string text) {
    return [text](const std::optional<std::string>&) { return text; };
}

TEST_F(DemoStateFile, UpdatesAtomicallyUnderItsLock) {
    ASSERT_EQ(updateStateFile(path, becomes("first"), noSleep), "");
    std::optional<std::string> seen;
    ASSERT_EQ(updateStateFile(
                  path,
                  [&](const std::optional<std::string>& current) {
                      seen = current;
                      return std::string("second");
                  },
                  noSleep),
              "");
    EXPECT_EQ(seen, "first") << "the update starts from the file's current text";
    EXPECT_EQ(readStateFile(path), "second");
    EXPECT_EQ(names(), std::set<std::string>{"demo-monitor"});
}

TEST_F(DemoStateFile, MissingOrUnreadableGivesNothing) {
    EXPECT_EQ(readStateFile(path), std::nullopt);
    fs::create_directories(path);  // a folder where the file should be
    EXPECT_EQ(readStateFile(path), std::nullopt);
    EXPECT_EQ(updateStateFile(path, becomes("x"), noSleep), "Is a directory");
}

TEST_F(DemoStateFile, AnUpdateRemovesTemporariesOfKilledWriters) {
    writeRaw("old");
    std::ofstream(path.string() + ".Xy12Ab") << "half";
    ASSERT_EQ(updateStateFile(path, becomes("new"), noSleep), "");
    EXPECT_EQ(names(), std::set<std::string>{"demo-monitor"});
}

TEST_F(DemoStateFile, AnUpdateWaitsForTheLockWithinItsBound) {
    fs::create_directories(path.parent_path());
    FileDescriptor other(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);  // another program's save, stuck
    std::chrono::microseconds slept{0};
    const Sleep recording = [&](std::chrono::microseconds step) { slept += step; };
    EXPECT_EQ(updateStateFile(path, becomes("x"), recording),
              "another program kept it locked for 10 s");
    EXPECT_EQ(slept, kStateLockBound);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(DemoStateFile, BadFilesGiveAFreshMonitor) {
    const std::string bad[] = {"", "garbage\n", std::string(100 * 1024, 'x'),
                               std::string("\0\xff\x01", 3)};
    for (const std::string& text : bad) {
        writeRaw(text);
        DemoDisplayBus bus(path, fixedClock, noSleep);
        auto channel = bus.open(bus.candidates().front());
        EXPECT_EQ(bus.monitor().reported(kBrightness), 80);
    }
}

// One demo process: a bus of its own on the shared state file.
struct Process {
    explicit Process(const fs::path& path) : bus(path, fixedClock, noSleep) {}
    std::unique_ptr<DisplayChannel> open() { return bus.open(bus.candidates().front()); }
    std::optional<uint16_t> brightness() { return bus.monitor().reported(kBrightness); }
    DemoDisplayBus bus;
};

TEST_F(DemoStateFile, SettingsSurviveBetweenRuns) {
    {
        Process first(path);
        auto channel = first.open();
        first.bus.monitor().store(kBrightness, 30);
    }  // the link lets go of the channel: saved
    Process second(path);
    auto channel = second.open();
    EXPECT_EQ(second.brightness(), 30);
}

TEST_F(DemoStateFile, ParallelChangesAllLast) {
    Process a(path);
    Process b(path);
    auto channelA = a.open();
    auto channelB = b.open();
    a.bus.monitor().store(kBrightness, 30);
    b.bus.monitor().store(kContrast, 40);
    channelA.reset();
    channelB.reset();  // b saves after a: only its own change goes over a's
    EXPECT_EQ(a.bus.takeCloseFailure(), "");
    EXPECT_EQ(b.bus.takeCloseFailure(), "");
    Process c(path);
    auto channel = c.open();
    EXPECT_EQ(c.brightness(), 30);
    EXPECT_EQ(c.bus.monitor().reported(kContrast), 40);
}

TEST_F(DemoStateFile, ReadingNeverWritesAndEachOpenLoadsAfresh) {
    Process tray(path);
    tray.open().reset();  // a refresh
    EXPECT_TRUE(names().empty()) << "nothing created by a piece of work that changed nothing";

    Process command(path);
    auto channel = command.open();
    command.bus.monitor().store(kBrightness, 20);
    channel.reset();
    const auto saved = fs::last_write_time(path);

    auto refresh = tray.open();
    EXPECT_EQ(tray.brightness(), 20) << "the next refresh shows the other program's change";
    refresh.reset();
    EXPECT_EQ(fs::last_write_time(path), saved) << "and does not write it back";
    EXPECT_EQ(readStateFile(path), command.bus.monitor().save());
}

TEST_F(DemoStateFile, ChannelsOfOnePieceOfWorkShareOneLoadAndOneSave) {
    Process process(path);
    auto first = process.open();
    process.bus.monitor().store(kBrightness, 10);
    auto refound = process.open();  // a re-find while the first is still held
    EXPECT_EQ(process.brightness(), 10) << "not reloaded";
    first.reset();
    EXPECT_FALSE(fs::exists(path)) << "not saved while a channel is open";
    refound.reset();
    Process later(path);
    auto channel = later.open();
    EXPECT_EQ(later.brightness(), 10) << "saved when the last one closed";
}

TEST_F(DemoStateFile, AFailedSaveIsTheCloseFailureAndChangesNothing) {
    std::ofstream(folder / "file") << "x";
    fs::create_directories(folder / "folder" / "demo-monitor");
    const struct {
        std::optional<fs::path> path;
        std::string failure;
    } cases[] = {
        {std::nullopt,
         "Could not save the demo monitor's state: neither XDG_STATE_HOME nor HOME is an "
         "absolute path"},
        {folder / "folder" / "demo-monitor", "Could not save the demo monitor's state to " +
                                                 (folder / "folder" / "demo-monitor").string() +
                                                 ": Is a directory"},
        {folder / "file" / "demo-monitor", "Could not save the demo monitor's state to " +
                                               (folder / "file" / "demo-monitor").string() +
                                               ": Not a directory"},
        {fs::path("/dev/null/bipanel/demo-monitor"),
         "Could not save the demo monitor's state to /dev/null/bipanel/demo-monitor: Not a "
         "directory"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.failure);
        DemoDisplayBus bus(each.path, fixedClock, noSleep);
        bus.open(bus.candidates().front()).reset();
        EXPECT_EQ(bus.takeCloseFailure(), "") << "nothing changed: nothing to save";
        auto channel = bus.open(bus.candidates().front());
        bus.monitor().store(kBrightness, 30);
        channel.reset();
        EXPECT_EQ(bus.takeCloseFailure(), each.failure);
        EXPECT_EQ(bus.takeCloseFailure(), "") << "taken once";
        channel = bus.open(bus.candidates().front());
        EXPECT_EQ(bus.monitor().reported(kBrightness), 80) << "the next piece of work reloads";
    }
    EXPECT_TRUE(fs::is_empty(folder / "folder" / "demo-monitor"));
}

TEST_F(DemoStateFile, PathFollowsTheStateHome) {
    const char* savedState = getenv("XDG_STATE_HOME");
    const char* savedHome = getenv("HOME");
    const std::string oldState = savedState ? savedState : "";
    const std::string oldHome = savedHome ? savedHome : "";
    setenv("XDG_STATE_HOME", "/state", 1);
    EXPECT_EQ(demoStatePath(), fs::path("/state/bipanel/demo-monitor"));
    setenv("XDG_STATE_HOME", "relative", 1);  // ignored, as the base directory rules say
    setenv("HOME", "/home/user", 1);
    EXPECT_EQ(demoStatePath(), fs::path("/home/user/.local/state/bipanel/demo-monitor"));
    unsetenv("XDG_STATE_HOME");
    unsetenv("HOME");
    EXPECT_EQ(demoStatePath(), std::nullopt);
    savedState ? setenv("XDG_STATE_HOME", oldState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
    savedHome ? setenv("HOME", oldHome.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace bipanel
