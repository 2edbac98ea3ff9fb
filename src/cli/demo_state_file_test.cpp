// The demo's state file and the monitor every demo process shares through it: where it lives,
// replacement under its lock, loading at each piece of work, saving only what changed, and
// saves that fail.
#include "cli/demo_state_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "cli/demo_display_bus.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/lock_holder_record.h"
#include "support/virtual_time.h"

namespace bipanel {
namespace {

namespace fs = std::filesystem;

// Brightness and contrast as VCP features; the tests expect the factory brightness to be 80.
const emulator::Feature kBrightness = emulator::vcpFeature(0x10);
const emulator::Feature kContrast = emulator::vcpFeature(0x12);
// Lets a free lock be taken without real or virtual time passing.
const Sleep noSleep = [](std::chrono::microseconds) {};

// Each test gets a fresh temporary folder, and the state file sits one folder below it, so the
// code under test creates and locks the bipanel folder itself.
class DemoStateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bipanel-state-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = folder / "bipanel" / "demo-monitor";
    }
    void TearDown() override { fs::remove_all(folder); }

    // Plants bytes straight into place, taking no lock, to stand for files the demo did not write.
    void writeRaw(const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Lists the state folder so tests can check that no lock, turn or temporary file is left
    // behind.
    std::set<std::string> names() const {
        std::set<std::string> found;
        if (fs::exists(path.parent_path())) {
            for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path())) {
                // Where the system does not tell a lock's holder, the holder's record of itself.
                if (entry.path().filename() != kLockHolderRecordName) {
                    found.insert(entry.path().filename().string());
                }
            }
        }
        return found;
    }

    std::string readRaw(const fs::path& file) const {
        std::ostringstream text;
        text << std::ifstream(file, std::ios::binary).rdbuf();
        return text.str();
    }

    fs::path folder;
    fs::path path;
    testing::VirtualTime time;  // every demo process's clock, so a lock's wait ends
    // Taken once, so every call in a test reads the same virtual time.
    const MonotonicClock clock = time.clock();
};

// Replaces the whole text, as the demo's save does.
StateUpdate becomes(std::string text) {
    return [text](const std::optional<std::string>&) { return text; };
}

// The second update sees the first one's text, and the folder ends holding only the state file.
TEST_F(DemoStateFile, UpdatesAtomicallyUnderItsLock) {
    ASSERT_EQ(updateStateFile(path, becomes("first"), noSleep, clock), "");
    std::optional<std::string> seen;
    ASSERT_EQ(updateStateFile(
                  path,
                  [&](const std::optional<std::string>& current) {
                      seen = current;
                      return std::string("second");
                  },
                  noSleep, clock),
              "");
    EXPECT_EQ(seen, "first") << "the update starts from the file's current text";
    EXPECT_EQ(readStateFile(path).text, "second");
    EXPECT_EQ(names(), std::set<std::string>{"demo-monitor"});
    // An update that returns nothing yields kNotAState and leaves the file as it was.
    EXPECT_EQ(
        updateStateFile(
            path, [](const std::optional<std::string>&) { return std::nullopt; }, noSleep, clock),
        kNotAState);
    EXPECT_EQ(readStateFile(path).text, "second") << "an update that refuses changes nothing";
}

// Whatever stands in the file's place that cannot be read is never replaced: not by the file's
// update, not by a demo process's save, which fails naming why.
TEST_F(DemoStateFile, WhatCannotBeReadIsNeverReplaced) {
    fs::create_directories(path.parent_path());
    std::string socketReason;  // open(2) of a socket: ENXIO on Linux, EOPNOTSUPP on macOS
    const struct {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"a folder", [&] { fs::create_directory(path); }, "Is a directory"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "Not a regular file"},
        {"a socket",
         [&] {
             FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM, 0));
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(path.native().size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, path.c_str());
             ASSERT_EQ(
                 ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                 0);
             const FileDescriptor opened(
                 ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
             const int error = errno;
             ASSERT_FALSE(opened.valid());
             socketReason = std::generic_category().message(error);
         },
         nullptr},
        {"a file too large to be a state", [&] { writeRaw(std::string(100 * 1024, 'x')); },
         "File too large"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // Clears whatever the previous case left in the file's place, folder or file alike.
        fs::remove_all(path);
        each.make();
        const fs::file_type type = fs::symlink_status(path).type();
        const std::string reason = each.reason ? each.reason : socketReason;
        // The read and the update fail for the same reason, so what is there is never overwritten
        // unseen.
        EXPECT_EQ(readStateFile(path).failure, reason);
        EXPECT_EQ(updateStateFile(path, becomes("x"), noSleep, clock), reason);

        std::ostringstream notices;
        // The bus takes the virtual sleeper, so waiting on the lock costs no real time.
        DemoDisplayBus bus(path, time.clock(), time.sleeper(), notices);
        auto channel = bus.open(bus.candidates().front());
        if (fs::exists(path)) {  // a file too large is kept aside at the open, see below
            // A change makes the close try to save, which must fail without a notice line.
            bus.monitor().store(kBrightness, 30);
            channel.reset();
            EXPECT_EQ(bus.takeCloseFailure(), "Could not save the demo monitor's state to " +
                                                  path.string() + ": " + reason);
            EXPECT_EQ(fs::symlink_status(path).type(), type) << "still in its place";
            EXPECT_EQ(notices.str(), "") << "the failed save says why";
            // Two pieces of work that only read: the first writes the unreadable line, the second
            // finds it already noticed.
            bus.open(bus.candidates().front()).reset();
            bus.open(bus.candidates().front()).reset();
            EXPECT_EQ(notices.str(), "The demo monitor's state file " + path.string() +
                                         " could not be read (" + reason +
                                         "); the monitor starts from its factory settings, and "
                                         "no change is saved over it.\n")
                << "said once, by the first piece of work that only reads";
        }
    }
}

// A stray file named as a temporary of the state file stands for a writer killed halfway; the next
// update removes it.
TEST_F(DemoStateFile, AnUpdateRemovesTemporariesOfKilledWriters) {
    writeRaw("old");
    std::ofstream(path.string() + ".Xy12Ab") << "half";
    ASSERT_EQ(updateStateFile(path, becomes("new"), noSleep, clock), "");
    EXPECT_EQ(names(), std::set<std::string>{"demo-monitor"});
}

// Another descriptor's flock on the folder stands for a stuck program.
TEST_F(DemoStateFile, AnUpdateWaitsForTheLockWithinItsBound) {
    fs::create_directories(path.parent_path());
    FileDescriptor other(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);  // another program's save, stuck
    // The wait runs the whole kStateLockBound on the virtual clock; (10,000,000 µs + 999,999) /
    // 1,000,000 reports 10 s.
    EXPECT_EQ(updateStateFile(path, becomes("x"), time.sleeper(), clock),
              "another program kept it locked for 10 s");
    EXPECT_EQ(time.now(), kStateLockBound);
    // No lock taken, so the state file is never created.
    EXPECT_FALSE(fs::exists(path));
}

// A file that is there and read whole but is no state of this monitor (cut short, garbage, too
// large) is moved aside, never overwritten, and a line names both files.
TEST_F(DemoStateFile, AFileThatIsNoStateIsKeptAsideAndNamed) {
    // Empty, garbage, over the 64 KiB limit, and raw bytes: each is moved aside, the too-large one
    // included.
    const std::string bad[] = {"", "garbage\n", std::string(100 * 1024, 'x'),
                               std::string("\0\xff\x01", 3)};
    int kept = 0;
    for (const std::string& text : bad) {
        SCOPED_TRACE(text.substr(0, 10));
        writeRaw(text);
        std::ostringstream notices;
        DemoDisplayBus bus(path, time.clock(), time.sleeper(), notices);
        auto channel = bus.open(bus.candidates().front());
        EXPECT_EQ(bus.monitor().reported(kBrightness), 80) << "the factory settings";
        // Numbers count up across cases because each earlier kept file stays: .unreadable-1, then
        // -2, and so on.
        const fs::path keptAs = path.string() + ".unreadable-" + std::to_string(++kept);
        EXPECT_EQ(notices.str(), "The demo monitor's state file " + path.string() +
                                     " could not be read as one: kept as " + keptAs.string() +
                                     "; the monitor starts from its factory settings.\n");
        EXPECT_EQ(readRaw(keptAs), text) << "kept as it was";
        // After keeping aside, nothing is in the file's place until the save recreates it.
        EXPECT_FALSE(fs::exists(path));
        bus.monitor().store(kContrast, 40);
        channel.reset();
        EXPECT_EQ(bus.takeCloseFailure(), "");
        // With the file gone, the save merges the change over a fresh monitor, giving this
        // monitor's own text.
        EXPECT_EQ(readStateFile(path).text, bus.monitor().save()) << "a state again";
        fs::remove(path);
    }
}

TEST_F(DemoStateFile, AFileThatCannotBeKeptAsideIsNotReplaced) {
    writeRaw("garbage\n");
    // Every name is taken, so keepAside fails with File exists and the garbage stays in place.
    for (int number = 1; number <= 1000; ++number) {  // every name it may take is taken
        std::ofstream(path.string() + ".unreadable-" + std::to_string(number));
    }
    std::ostringstream notices;
    DemoDisplayBus bus(path, time.clock(), time.sleeper(), notices);
    auto channel = bus.open(bus.candidates().front());
    bus.monitor().store(kBrightness, 30);
    channel.reset();
    EXPECT_EQ(notices.str(), "The demo monitor's state file " + path.string() +
                                 " could not be read as one: it could not be kept aside "
                                 "(File exists), so no change is saved over it.\n");
    // The save reads the garbage, the merge refuses it, and kNotAState is the reason.
    EXPECT_EQ(bus.takeCloseFailure(),
              "Could not save the demo monitor's state to " + path.string() + ": " + kNotAState);
    EXPECT_EQ(readRaw(path), "garbage\n");
}

// One demo process: a bus of its own on the shared state file, on the shared virtual clock.
struct Process {
    Process(const fs::path& path, testing::VirtualTime& time)
        : bus(path, time.clock(), time.sleeper()) {}
    std::unique_ptr<DisplayChannel> open() { return bus.open(bus.candidates().front()); }
    std::optional<uint16_t> brightness() { return bus.monitor().reported(kBrightness); }
    DemoDisplayBus bus;
};

// The channel closing at the end of the block is the last close, which saves brightness 30; the
// second process's first open loads it.
TEST_F(DemoStateFile, SettingsSurviveBetweenRuns) {
    {
        Process first(path, time);
        auto channel = first.open();
        first.bus.monitor().store(kBrightness, 30);
    }  // the link lets go of the channel: saved
    Process second(path, time);
    auto channel = second.open();
    EXPECT_EQ(second.brightness(), 30);
}

// As on a real bus, a piece of work waits for another one to finish, then starts from what it
// left; one that waits past the bound is not found, and the cause names the holder.
TEST_F(DemoStateFile, PiecesOfWorkTakeTurns) {
    // Both processes share the file and the virtual clock; a holds the lock for as long as
    // channelA lives.
    Process a(path, time);
    Process b(path, time);
    auto channelA = a.open();
    a.bus.monitor().store(kBrightness, 30);

    const std::chrono::microseconds start = time.now();
    // b waits kLockWait on the virtual clock, then gives up without a channel.
    EXPECT_EQ(b.open(), nullptr) << "a holds the monitor";
    EXPECT_EQ(time.now() - start, DemoDisplayBus::kLockWait) << "on the clock";
    // This program holds it, named as the system names programs: by the executable's name.
    EXPECT_EQ(b.bus.failureCause(), path.parent_path().string() +
                                        " (the demo monitor) was busy: another program (pid " +
                                        std::to_string(::getpid()) +
                                        ", cli_tests) held it for more than 35 s. Try again "
                                        "when it has finished.");

    // a's last close saves 30 and lets go, so b's next open gets the lock and loads it.
    channelA.reset();
    EXPECT_EQ(a.bus.takeCloseFailure(), "");
    // A new search clears b's busy cause.
    b.bus.candidates();
    EXPECT_EQ(b.bus.failureCause(), "") << "a new search starts without a cause";
    auto channelB = b.open();
    ASSERT_NE(channelB, nullptr);
    EXPECT_EQ(b.brightness(), 30) << "what a left";
}

TEST_F(DemoStateFile, ReadingNeverWritesAndEachOpenLoadsAfresh) {
    // tray stands for a program that only refreshes: changing nothing, it saves nothing and leaves
    // the folder empty.
    Process tray(path, time);
    tray.open().reset();  // a refresh
    EXPECT_TRUE(names().empty()) << "nothing created by a piece of work that changed nothing";

    Process command(path, time);
    auto channel = command.open();
    command.bus.monitor().store(kBrightness, 20);
    channel.reset();
    // The write time shows below that a reading piece of work never writes.
    const auto saved = fs::last_write_time(path);

    // The same bus again: its new piece of work reloads from the file.
    auto refresh = tray.open();
    EXPECT_EQ(tray.brightness(), 20) << "the next refresh shows the other program's change";
    refresh.reset();
    EXPECT_EQ(fs::last_write_time(path), saved) << "and does not write it back";
    EXPECT_EQ(readStateFile(path).text, command.bus.monitor().save());
}

TEST_F(DemoStateFile, ChannelsOfOnePieceOfWorkShareOneLoadAndOneSave) {
    Process process(path, time);
    auto first = process.open();
    process.bus.monitor().store(kBrightness, 10);
    // A second open while the first channel lives belongs to the same piece of work.
    auto refound = process.open();  // a re-find while the first is still held
    EXPECT_EQ(process.brightness(), 10) << "not reloaded";
    first.reset();
    EXPECT_FALSE(fs::exists(path)) << "not saved while a channel is open";
    refound.reset();
    Process later(path, time);
    auto channel = later.open();
    EXPECT_EQ(later.brightness(), 10) << "saved when the last one closed";
}

// Four paths whose save must fail: none at all, a folder in the file's place, a file in the
// folder's place, and a device on the way.
TEST_F(DemoStateFile, AFailedSaveIsTheCloseFailureAndChangesNothing) {
    // A plain file, so a path under it fails with Not a directory.
    std::ofstream(folder / "file") << "x";
    // The state path itself is a directory, which the read refuses.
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
        DemoDisplayBus bus(each.path, time.clock(), time.sleeper());
        // A piece of work that changes nothing never saves, so even an unusable path gives no
        // failure.
        bus.open(bus.candidates().front()).reset();
        EXPECT_EQ(bus.takeCloseFailure(), "") << "nothing changed: nothing to save";
        auto channel = bus.open(bus.candidates().front());
        bus.monitor().store(kBrightness, 30);
        channel.reset();
        EXPECT_EQ(bus.takeCloseFailure(), each.failure);
        EXPECT_EQ(bus.takeCloseFailure(), "") << "taken once";
        // Brightness back at 80: each open starts from the factory state, and the failed change
        // was never kept.
        channel = bus.open(bus.candidates().front());
        EXPECT_EQ(bus.monitor().reported(kBrightness), 80) << "the next piece of work reloads";
    }
    // The save neither replaced nor filled the directory standing in the file's place.
    EXPECT_TRUE(fs::is_empty(folder / "folder" / "demo-monitor"));
}

TEST_F(DemoStateFile, PathFollowsTheStateHome) {
    // Both variables are saved first and restored at the end, since the process environment
    // outlives this test.
    const char* savedState = getenv("XDG_STATE_HOME");
    const char* savedHome = getenv("HOME");
    const std::string oldState = savedState ? savedState : "";
    const std::string oldHome = savedHome ? savedHome : "";
    // An absolute XDG_STATE_HOME wins over HOME.
    setenv("XDG_STATE_HOME", "/state", 1);
    EXPECT_EQ(demoStatePath(), fs::path("/state/bipanel/demo-monitor"));
    setenv("XDG_STATE_HOME", "relative", 1);  // ignored, as the base directory rules say
    setenv("HOME", "/home/user", 1);
    EXPECT_EQ(demoStatePath(), fs::path("/home/user/.local/state/bipanel/demo-monitor"));
    unsetenv("XDG_STATE_HOME");
    unsetenv("HOME");
    // With neither variable set there is no state path.
    EXPECT_EQ(demoStatePath(), std::nullopt);
    savedState ? setenv("XDG_STATE_HOME", oldState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
    savedHome ? setenv("HOME", oldHome.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace bipanel
