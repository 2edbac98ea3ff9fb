/*
 * Tests LinuxDisplayBus against scratch sysfs and /dev trees built by SysfsTree: which connectors
 * are listed and in what order, how a connector's name leads to its adapter, when open fails and
 * what failureCause then says, and how the flock on a node is waited for, shared and released.
 * WaitLog gives the bus a virtual sleep and clock, so a lock wait ends without real time passing
 * and can free the other holder partway through. The other holder is this same process through its
 * own descriptor, which flock treats as a separate holder. The last tests cover I2cChannel's
 * refusals and FileDescriptor's ownership.
 */
#include "platform/linux/linux_display_bus.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/linux/i2c_channel.h"
#include "platform/posix/file_descriptor.h"
#include "support/scratch_dir.h"

namespace bipanel {
namespace {

namespace fs = std::filesystem;
using Candidate = DisplayBus::Candidate;

// A scratch sysfs and /dev laid out like the kernel's: connectors live under devices/ and
// class/drm holds links to them. Removed with everything in it when dropped.
class SysfsTree {
  public:
    SysfsTree() {
        // Both roots exist even in an otherwise empty tree, so a test only adds the entries it is
        // about.
        fs::create_directories(drm());
        fs::create_directories(dev());
    }

    // Lets other users walk the tree, for a check made as an unprivileged user.
    void shareWithEveryone() const {
        // Symlinked directories are skipped because fs::permissions would act on their targets,
        // which the walk reaches on its own.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
            if (entry.is_directory() && !entry.is_symlink()) {
                fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
            }
        }
        // The iterator never yields the root itself, so the root is opened up separately.
        fs::permissions(root_, fs::perms::all, fs::perm_options::add);
    }

    fs::path drm() const { return root_ / "sys/class/drm"; }
    fs::path dev() const { return root_ / "dev"; }
    // Every connector made by connector() lives under this one PCI function, so they all belong to
    // the same GPU folder.
    fs::path devices() const { return root_ / "sys/devices/pci0000:00/0000:00:02.0/drm"; }

    // A connector directory with a status file (none when `status` is empty), linked from
    // class/drm. Returns the connector's directory.
    fs::path connector(const std::string& name, std::optional<std::string_view> status) {
        const fs::path dir = devices() / name;
        fs::create_directories(dir);
        if (status) {
            write(dir / "status", *status);
        }
        // The link is relative, as the kernel's are, so it resolves wherever the scratch folder
        // lives: from sys/class/drm it reads "../../devices/pci0000:00/0000:00:02.0/drm/<name>".
        fs::create_directory_symlink(fs::relative(dir, drm()), drm() / name);
        return dir;
    }
    static void write(const fs::path& path, std::string_view bytes) {
        // Binary mode and an explicit length let bytes such as NUL reach the file unchanged.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));
    }
    // The node is an empty regular file, not a character device: it opens read-write and takes a
    // flock, but answers no I2C ioctl.
    void node(int adapter) { write(dev() / ("i2c-" + std::to_string(adapter)), ""); }

    // Uses the default lock wait and no turns folder, so a waiter takes the node as soon as it
    // finds it free.
    LinuxDisplayBus bus(Sleep sleep = {}, MonotonicClock clock = {}) const {
        return LinuxDisplayBus(sys(), dev(), std::move(sleep), std::move(clock));
    }
    fs::path sys() const { return root_ / "sys"; }

  private:
    // scratch_ is declared before root_, so it already exists when root_ is initialised from its
    // path.
    ScratchDir scratch_{"bipanel-sysfs"};
    const fs::path root_ = scratch_.path();
};

// Each candidate becomes "<name> <location>", with "?" when there is no location, e.g.
// "card0-eDP-1 Internal".
std::vector<std::string> names(const std::vector<Candidate>& candidates) {
    std::vector<std::string> result;
    for (const Candidate& c : candidates) {
        result.push_back(c.name + " " + c.location.value_or("?"));
    }
    return result;
}

// Card and index compare as numbers (card2 before card10, DP-2 before DP-10), while connector
// types compare byte by byte, so "VGA" sorts before "eDP".
TEST(LinuxDisplayBusTest, ListsConnectedConnectorsInCardTypeIndexOrder) {
    SysfsTree tree;
    // Connected, in scrambled creation order.
    for (const char* name : {"card10-DP-1", "card2-DP-10", "card2-HDMI-A-1", "card0-eDP-1",
                             "card0-LVDS-1", "card0-DSI-1"}) {
        tree.connector(name, "connected\n");
    }
    // A status is still accepted without its newline, or with trailing spaces, tabs and a carriage
    // return.
    tree.connector("card2-DP-2", "connected");          // no newline
    tree.connector("card0-VGA-1", "connected \t\r\n");  // trailing whitespace
    // Not connected, or no usable status.
    tree.connector("card0-DP-1", "disconnected\n");
    tree.connector("card0-HDMI-A-1", "unknown\n");
    // Each of these is rejected: text after the newline, a capital letter, an over-long file, no
    // status file, non-text bytes, and a status that is a directory.
    tree.connector("card0-DP-3", "connected\ngarbage");
    tree.connector("card0-DP-4", "Connected\n");
    tree.connector("card0-DP-8", "connected" + std::string(100, ' '));  // too long for a status
    tree.connector("card0-DP-5", std::nullopt);
    tree.connector("card0-DP-6", std::string_view("\xff\x00\xfe connected", 12));
    fs::create_directories(tree.connector("card0-DP-7", std::nullopt) / "status");
    // Entries that are not connectors, each with a status that would otherwise count.
    for (const char* name : {"card0", "renderD128", "card0-DP-07", "card-DP-1", "cardX-DP-1",
                             "card0-DP", "card0-D P-1", "card0-DP-99999999999", "\xff\xfe-1"}) {
        tree.connector(name, "connected\n");
    }
    SysfsTree::write(tree.drm() / "version", "drm 1.1.0 20060810\n");
    // A plain file and a dangling link in class/drm are skipped, not followed.
    SysfsTree::write(tree.drm() / "card3-DP-1", "connected\n");  // a file, not a directory
    fs::create_symlink("nowhere", tree.drm() / "card4-DP-1");    // dangling

    const std::vector<std::string> expected = {
        "card0-DSI-1 Internal",    "card0-LVDS-1 Internal", "card0-VGA-1 External",
        "card0-eDP-1 Internal",    "card2-DP-2 External",   "card2-DP-10 External",
        "card2-HDMI-A-1 External", "card10-DP-1 External",
    };
    EXPECT_EQ(names(tree.bus().candidates()), expected);
}

// A missing root, a root that is a file and an empty path all give an empty list instead of
// throwing.
TEST(LinuxDisplayBusTest, MissingOrUnreadableRootListsNothing) {
    SysfsTree tree;
    EXPECT_TRUE(LinuxDisplayBus(tree.drm() / "absent", tree.dev()).candidates().empty());
    SysfsTree::write(tree.drm() / "file", "card0-DP-1\n");
    EXPECT_TRUE(LinuxDisplayBus(tree.drm() / "file", tree.dev()).candidates().empty());
    EXPECT_TRUE(LinuxDisplayBus("", tree.dev()).candidates().empty());
}

// How a connector leads to its adapter, and which adapter open() uses.
struct AdapterCase {
    const char* what;
    std::optional<std::string> ddcLink;
    std::vector<std::string> entries;  // directories inside the connector; "file:x" is a file
    std::optional<uint32_t> expected;
};

// An i2c-N directory inside the connector (an AUX adapter) wins over the ddc link, and among
// several the lowest N wins. The link's last component is parsed whether the link is relative,
// absolute or ends in a slash. Malformed names such as "i2c-010" or "i2c-07" give no adapter.
TEST(LinuxDisplayBusTest, FindsTheAdapterByAuxDirectoryThenByDdcLink) {
    const AdapterCase cases[] = {
        {"relative ddc link", "../../../i2c-4", {}, 4},
        {"absolute ddc link", "/sys/devices/pci0000:00/0000:00:02.0/i2c-5", {}, 5},
        {"ddc link with trailing slash", "../../../i2c-6/", {}, 6},
        {"aux directory before the ddc link", "../../../i2c-4", {"i2c-9"}, 9},
        {"aux directory", std::nullopt, {"i2c-7", "drm_dp_aux0"}, 7},
        {"lowest of two aux directories", std::nullopt, {"i2c-9", "i2c-8"}, 8},
        {"lowest of four aux directories", std::nullopt, {"i2c-9", "i2c-1", "i2c-5", "i2c-7"}, 1},
        {"lowest, not first", std::nullopt, {"i2c-2", "i2c-6", "i2c-4", "i2c-3"}, 2},
        {"garbage ddc link falls back to aux directory", "../../card0", {"i2c-3"}, 3},
        {"ddc link to a malformed name", "../../i2c-07", {}, std::nullopt},
        {"aux name that is a file", std::nullopt, {"file:i2c-3"}, std::nullopt},
        {"malformed aux names", std::nullopt, {"i2c-", "i2c-x", "i2c-010", "i2c-3x"}, std::nullopt},
        {"ddc that is a file", std::nullopt, {"file:ddc"}, std::nullopt},
        {"no adapter", std::nullopt, {}, std::nullopt},
    };
    // Each case gets its own tree; the counter still gives each connector a distinct name.
    int index = 1;
    for (const AdapterCase& c : cases) {
        SysfsTree tree;
        const std::string name = "card0-DP-" + std::to_string(index++);
        const fs::path dir = tree.connector(name, "connected\n");
        if (c.ddcLink) {
            fs::create_symlink(*c.ddcLink, dir / "ddc");
        }
        for (const std::string& entry : c.entries) {
            if (entry.starts_with("file:")) {
                SysfsTree::write(dir / entry.substr(5), "i2c-2\n");
            } else {
                fs::create_directory(dir / entry);
            }
        }
        // Nodes 0 to 9 all exist, so a case without an expected adapter fails for want of a
        // pairing, not for want of a node.
        for (int adapter = 0; adapter < 10; ++adapter) {
            tree.node(adapter);
        }
        LinuxDisplayBus bus = tree.bus();
        const Candidate candidate{name, "External"};
        // adapterOf and open must agree: a found adapter opens, and no adapter means a null
        // channel.
        EXPECT_EQ(bus.adapterOf(candidate), c.expected) << c.what;
        EXPECT_EQ(bus.open(candidate) != nullptr, c.expected.has_value()) << c.what;
    }
}

// Adapters are planted at drm/../i2c-4 and drm/x/i2c-4, so any name joined onto the class path
// without being checked would reach a real node.
TEST(LinuxDisplayBusTest, OpensOnlyWellFormedConnectorNames) {
    SysfsTree tree;
    tree.node(4);
    fs::create_directories(tree.drm() / "../i2c-4");  // would be found by a path that escapes
    fs::create_directories(tree.drm() / "x/i2c-4");
    LinuxDisplayBus bus = tree.bus();
    for (const char* name : {"..", "../drm", "x", "card0-DP-1/..", "", "/", "card0"}) {
        EXPECT_EQ(bus.adapterOf({name, "External"}), std::nullopt) << name;
        EXPECT_EQ(bus.open({name, "External"}), nullptr) << name;
    }
}

TEST(LinuxDisplayBusTest, OpenIsNullWhenTheNodeCannotBeOpened) {
    SysfsTree tree;
    fs::create_directory(tree.connector("card0-DP-1", "connected\n") / "i2c-3");
    fs::create_directory(tree.connector("card0-DP-2", "connected\n") / "i2c-4");
    // The node exists but is a directory, which cannot be opened read-write.
    fs::create_directory(tree.dev() / "i2c-4");  // a directory cannot be opened for writing
    LinuxDisplayBus bus = tree.bus();
    EXPECT_EQ(bus.open({"card0-DP-1", "External"}), nullptr) << "missing node";
    EXPECT_EQ(bus.open({"card0-DP-2", "External"}), nullptr) << "directory as node";
    EXPECT_EQ(bus.open({"card0-DP-9", "External"}), nullptr) << "no such connector";
}

// Without write permission the channel must fail, because it needs read and write on the node.
TEST(LinuxDisplayBusTest, OpenIsNullWithoutPermission) {
    SysfsTree tree;
    fs::create_directory(tree.connector("card0-DP-1", "connected\n") / "i2c-3");
    tree.node(3);
    // Readable by all, writable by none: a read-only open would work, a channel must not.
    fs::permissions(tree.dev() / "i2c-3",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Root opens the node whatever its mode, so only a non-root run can check this directly.
    if (::geteuid() != 0) {
        EXPECT_EQ(tree.bus().open({"card0-DP-1", "External"}), nullptr);
        return;
    }
    // Root opens any node whatever its mode, so the attempt is made by a child that has
    // given up root for an unprivileged user.
    tree.shareWithEveryone();
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        // setgroups and setgid come before setuid, because once the uid is given up the other two
        // calls are no longer permitted.
        const bool dropped =
            ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        LinuxDisplayBus bus = tree.bus();
        // card0-DP-1 names i2c-3 through its own AUX directory, so the advice concerns the udev
        // rule's group, not loading a module.
        const bool refused =
            dropped && bus.open({"card0-DP-1", "External"}) == nullptr &&
            bus.failureCause() == "Cannot open " + (tree.dev() / "i2c-3").string() +
                                      " (card0-DP-1): Permission denied. Bipanel's udev rule "
                                      "(60-bipanel-i2c.rules) gives access to group i2c: join it "
                                      "with \"sudo usermod -aG i2c $USER\", then log out and in "
                                      "again.";
        ::_exit(!dropped ? 2 : refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: opened without permission or no cause named, 2: could not drop root";
}

// The descriptors of this process that refer to `path`, with their open flags.
std::vector<int> openFlagsOf(const fs::path& path) {
    std::vector<int> flags;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error_code overload turns an entry that cannot be read into an empty path that is
        // skipped, instead of an exception.
        if (fs::read_symlink(entry.path(), error) != path) {
            continue;
        }
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        std::string value;
        while (info >> key >> value) {
            if (key == "flags:") {
                // fdinfo prints the flags in octal, hence base 8.
                flags.push_back(std::stoi(value, nullptr, 8));
            }
        }
    }
    return flags;
}

TEST(LinuxDisplayBusTest, ChannelHoldsOneReadWriteCloseOnExecDescriptorUntilDropped) {
    SysfsTree tree;
    fs::create_directory(tree.connector("card0-DP-1", "connected\n") / "i2c-3");
    tree.node(3);
    // canonical() resolves any link in the scratch path so the comparison with /proc entries can
    // match.
    const fs::path node = fs::canonical(tree.dev() / "i2c-3");
    LinuxDisplayBus bus = tree.bus();

    std::unique_ptr<DisplayChannel> channel = bus.open({"card0-DP-1", "External"});
    ASSERT_NE(channel, nullptr);
    const std::vector<int> flags = openFlagsOf(node);
    // One descriptor only: the channel does its transfers and keeps its lock on the same
    // descriptor.
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0] & O_ACCMODE, O_RDWR);
    // Close-on-exec keeps the descriptor, and with it the lock, out of any program this process
    // starts.
    EXPECT_NE(flags[0] & O_CLOEXEC, 0);

    channel.reset();
    // Dropping the channel closes its descriptor.
    EXPECT_TRUE(openFlagsOf(node).empty());
}

TEST(LinuxDisplayBusTest, TransfersOnANodeThatIsNoAdapterFail) {
    SysfsTree tree;
    fs::create_directory(tree.connector("card0-DP-1", "connected\n") / "i2c-3");
    tree.node(3);  // a regular file: opens, but answers no I2C ioctl
    std::unique_ptr<DisplayChannel> channel = tree.bus().open({"card0-DP-1", "External"});
    ASSERT_NE(channel, nullptr);
    // The bytes are only a request for the calls to carry; whatever they mean, a regular file
    // cannot carry out the transfer.
    const std::array<uint8_t, 4> request = {0x82, 0x01, 0x10, 0xAC};
    std::array<uint8_t, 12> reply{};
    EXPECT_NE(channel->write(0x37, 0x51, request), 0);
    EXPECT_NE(channel->read(0x37, 0x51, reply), 0);
    // Whatever the file system answered, the failures leave the channel failing.
    EXPECT_NE(channel->write(0x37, 0x51, request), 0);
    EXPECT_NE(channel->read(0x37, 0x51, reply), 0);
}

TEST(LinuxDisplayBusTest, ChannelRefusesOtherChipsAndOversizedMessages) {
    SysfsTree tree;
    tree.node(3);
    // The channel is built straight on a plain file's descriptor, so every case below stops at a
    // refusal before any transfer could succeed.
    I2cChannel channel(FileDescriptor(::open((tree.dev() / "i2c-3").c_str(), O_RDWR | O_CLOEXEC)));
    std::array<uint8_t, 12> reply{};
    const std::array<uint8_t, 1> byte = {0x00};
    // 0x37 is the only chip used with success elsewhere; each chip listed here is refused with
    // EPERM in both directions.
    for (uint8_t chip : {0x00, 0x36, 0x38, 0x50, 0x6E, 0x7F, 0xFF}) {
        EXPECT_EQ(channel.write(chip, 0x51, byte), EPERM) << int(chip);
        EXPECT_EQ(channel.read(chip, 0x51, reply), EPERM) << int(chip);
    }
    std::vector<uint8_t> big(I2cChannel::kMaxMessage);
    // The message carries the data address before its payload, so kMaxMessage payload bytes make
    // kMaxMessage + 1, one over.
    EXPECT_EQ(channel.write(0x37, 0x51, big), EMSGSIZE);  // with the data address, one too many
    big.push_back(0);
    EXPECT_EQ(channel.read(0x37, 0x51, big), EMSGSIZE);
    // An empty buffer has nothing to fill and succeeds at once.
    EXPECT_EQ(channel.read(0x37, 0x51, std::span<uint8_t>()), 0);  // nothing to fill
}

// A sleep that records each wait and may act once the waits add up to `at`.
// Sleeps on a virtual monotonic clock; `then` runs once the sleeps reach `at`.
struct WaitLog {
    std::vector<std::chrono::microseconds> sleeps;
    std::chrono::microseconds total{0};
    // With the default of -1 µs, a `then` that is set runs on the very first sleep.
    std::chrono::microseconds at{-1};
    std::function<void()> then;
    std::chrono::microseconds now{0};
    Sleep sleeper() {
        return [this](std::chrono::microseconds time) {
            sleeps.push_back(time);
            total += time;
            // Only sleeping moves the clock, so the bus's waits advance time by exactly what it
            // asked to sleep.
            now += time;
            if (then && total >= at) {
                // exchange clears `then` before calling it, so it runs once even if it leads to
                // further sleeps.
                std::exchange(then, nullptr)();
            }
        };
    }
    MonotonicClock clock() {
        return [this] { return now; };
    }
};

// Another program's descriptor on the node, holding its flock.
FileDescriptor holdLock(const fs::path& node) {
    // A descriptor of its own is a separate open file description, so its flock conflicts with the
    // bus's even within this process.
    FileDescriptor fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    return fd;
}
bool lockable(const fs::path& node) {
    // The probe descriptor closes at the end of the call, releasing its lock; a node that failed
    // to open fails the flock and counts as not lockable.
    FileDescriptor fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(LinuxDisplayBusLock, WaitsForAHeldBusWithinTheBoundAndNamesTheHolder) {
    SysfsTree tree;
    fs::create_directory(tree.connector("card0-DP-1", "connected\n") / "i2c-3");
    tree.node(3);
    const FileDescriptor other = holdLock(tree.dev() / "i2c-3");
    WaitLog log;
    LinuxDisplayBus bus = tree.bus(log.sleeper(), log.clock());
    // candidates() runs a round first, so the pair name given to open is one that round listed.
    ASSERT_EQ(bus.candidates().size(), 1u);

    EXPECT_EQ(bus.open({"card0-DP-1 i2c-3", "External"}), nullptr);

    // The wait is 3500 sleeps, the first of 10 ms, adding up to the lock wait, which the message
    // gives as 35 s.
    EXPECT_EQ(log.total, LinuxDisplayBus::kLockWait);
    EXPECT_EQ(log.sleeps.size(), 3500u);
    EXPECT_EQ(log.sleeps.front(), std::chrono::milliseconds(10));
    std::string name;
    // The holder is this process, so the message names its pid and its /proc/self/comm.
    std::getline(std::ifstream("/proc/self/comm"), name);
    EXPECT_EQ(bus.failureCause(), (tree.dev() / "i2c-3").string() +
                                      " (card0-DP-1) was busy: another program (pid " +
                                      std::to_string(::getpid()) + ", " + name +
                                      ") held it for more than 35 s. Try again when it has "
                                      "finished.");
    bus.candidates();
    EXPECT_EQ(bus.failureCause(), "") << "a new search starts without a cause";
}

TEST(LinuxDisplayBusLock, ANodeThatStayedBusyIsWaitedForOncePerSearch) {
    // Two candidates on one node: a DisplayPort connector's AUX adapter, which another
    // connector's ddc link also names.
    SysfsTree tree;
    fs::create_directory(tree.connector("card0-DP-1", "connected\n") / "i2c-3");
    // Both connectors reach i2c-3, one by its AUX directory and one by its ddc link, which gives
    // two candidates on one node.
    fs::create_symlink("../card0-DP-1/i2c-3", tree.connector("card0-DP-2", "connected\n") / "ddc");
    tree.node(3);
    const FileDescriptor other = holdLock(tree.dev() / "i2c-3");
    WaitLog log;
    LinuxDisplayBus bus = tree.bus(log.sleeper(), log.clock());

    for (int search = 0; search < 2; ++search) {
        // Only the total is reset; `now` keeps rising, so the clock stays monotonic across
        // searches.
        log.total = {};
        const std::vector<Candidate> candidates = bus.candidates();
        ASSERT_EQ(candidates.size(), 2u);
        for (const Candidate& c : candidates) {
            EXPECT_EQ(bus.open(c), nullptr) << c.name;
        }
        // The second candidate finds the node in busy_ and does not wait, so each search waits one
        // lock wait, not two, and the next search waits afresh.
        EXPECT_EQ(log.total, LinuxDisplayBus::kLockWait) << "search " << search;
    }
}

TEST(LinuxDisplayBusLock, OpensAsSoonAsTheHolderLetsGo) {
    SysfsTree tree;
    fs::create_directory(tree.connector("card0-DP-1", "connected\n") / "i2c-3");
    tree.node(3);
    FileDescriptor other = holdLock(tree.dev() / "i2c-3");
    WaitLog log;
    // The holder lets go once 2 s of sleeps have passed, so open must retry the lock after each
    // sleep.
    log.at = std::chrono::seconds(2);
    log.then = [&] { other.reset(); };
    LinuxDisplayBus bus = tree.bus(log.sleeper(), log.clock());

    std::unique_ptr<DisplayChannel> channel = bus.open({"card0-DP-1", "External"});

    EXPECT_NE(channel, nullptr);
    // No sleep follows the release: the bus stops as soon as it gets the lock.
    EXPECT_EQ(log.total, std::chrono::seconds(2));
    EXPECT_FALSE(lockable(tree.dev() / "i2c-3")) << "now this bus holds it";
    channel.reset();
    EXPECT_TRUE(lockable(tree.dev() / "i2c-3"));
    // A successful open leaves no cause.
    EXPECT_EQ(bus.failureCause(), "");
}

TEST(LinuxDisplayBusLock, ChannelsOfOneBusShareTheNodesLockUntilTheLastGoes) {
    // A Monitor re-finding its display opens a second channel on the node while it still
    // holds the first, then drops the first.
    SysfsTree tree;
    fs::create_directory(tree.connector("card0-DP-1", "connected\n") / "i2c-3");
    tree.node(3);
    WaitLog log;
    LinuxDisplayBus bus = tree.bus(log.sleeper(), log.clock());
    // The second open finds the node already locked by this bus and shares that lock instead of
    // waiting on itself.
    std::unique_ptr<DisplayChannel> first = bus.open({"card0-DP-1", "External"});
    ASSERT_NE(first, nullptr);
    std::unique_ptr<DisplayChannel> second = bus.open({"card0-DP-1", "External"});
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(log.sleeps.empty()) << "no wait for its own lock";

    first.reset();
    // The node stays locked while any channel of this bus is alive, and is released only with the
    // last.
    EXPECT_FALSE(lockable(tree.dev() / "i2c-3"));
    second.reset();
    EXPECT_TRUE(lockable(tree.dev() / "i2c-3"));
}

TEST(LinuxDisplayBusCause, NamesWhatKeptTheNodeClosed) {
    struct CauseCase {
        const char* what;
        bool i2cDevClass;
        bool directoryNode;
        // Whether sys/class/i2c-dev exists tells a missing module apart from a missing node.
        std::string reason;  // after "Cannot open <node> (card0-DP-1): "
    };
    const CauseCase cases[] = {
        {"no node, no i2c-dev class", false, false,
         "the i2c-dev kernel module is not loaded. Load it with \"sudo modprobe i2c-dev\"."},
        {"no node although i2c-dev is loaded", true, false, "No such file or directory."},
        {"a directory where the node belongs", true, true, "Is a directory."},
    };
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.what);
        SysfsTree tree;
        fs::create_directory(tree.connector("card0-DP-1", "connected\n") / "i2c-3");
        if (c.i2cDevClass) {
            fs::create_directories(tree.sys() / "class/i2c-dev");
        }
        if (c.directoryNode) {
            fs::create_directory(tree.dev() / "i2c-3");
        }
        LinuxDisplayBus bus = tree.bus();
        bus.candidates();
        EXPECT_EQ(bus.open({"card0-DP-1 i2c-3", "External"}), nullptr);
        EXPECT_EQ(bus.failureCause(),
                  "Cannot open " + (tree.dev() / "i2c-3").string() + " (card0-DP-1): " + c.reason);
    }
}

// The GPU has a display class and DRIVER=nouveau; its only bus is an unclaimed nvkm bus, and the
// HDMI connector names none, so the candidate pairs the connector with i2c-5 by EDID.
TEST(LinuxDisplayBusCause, NamesTheDriverNotTheBusWhenTheBusIsTriedForItsEdid) {
    // nouveau's HDMI connector names no adapter: the GPU's nvkm bus is tried for its EDID, and
    // may as well be the thermal sensor's. A cause line names the driver, never that bus.
    struct CauseCase {
        const char* what;
        bool i2cDevLoaded;
        std::string line;  // %s stands for the holder
    };
    const CauseCase cases[] = {
        {"module not loaded", false,
         "Cannot open one of nouveau's display buses (card0-HDMI-A-1): the i2c-dev kernel "
         "module is not loaded. Load it with \"sudo modprobe i2c-dev\"."},
        {"bus held", true,
         "One of nouveau's display buses (card0-HDMI-A-1) was busy: another program (%s) held "
         "it for more than 35 s. Try again when it has finished."},
    };
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    const std::string holder = "pid " + std::to_string(::getpid()) + ", " + name;
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.what);
        SysfsTree tree;
        const fs::path gpu = tree.sys() / "devices/pci0000:00/0000:01:00.0";
        const fs::path hdmi = gpu / "drm/card0/card0-HDMI-A-1";
        fs::create_directories(hdmi);
        fs::create_directories(gpu / "i2c-5");
        SysfsTree::write(gpu / "class", "0x030000\n");
        SysfsTree::write(gpu / "uevent", "DRIVER=nouveau\nPCI_CLASS=30000\n");
        SysfsTree::write(gpu / "i2c-5/name", "nvkm-0000:01:00.0-bus-0005\n");
        SysfsTree::write(hdmi / "status", "connected\n");
        // A 128-byte EDID of filler bytes; the bus is never read, so its content is never compared
        // here.
        SysfsTree::write(hdmi / "edid", std::string(128, '\x01'));
        fs::create_directory_symlink(fs::relative(hdmi, tree.drm()), tree.drm() / "card0-HDMI-A-1");
        // Stays empty in the module case, where no node exists to hold.
        FileDescriptor other;
        if (c.i2cDevLoaded) {
            fs::create_directories(tree.sys() / "class/i2c-dev");
            tree.node(5);
            other = holdLock(tree.dev() / "i2c-5");
        }
        WaitLog log;
        LinuxDisplayBus bus = tree.bus(log.sleeper(), log.clock());
        ASSERT_EQ(names(bus.candidates()),
                  std::vector<std::string>{"card0-HDMI-A-1 i2c-5 External"});

        EXPECT_EQ(bus.open({"card0-HDMI-A-1 i2c-5", "External"}), nullptr);

        std::string line = c.line;
        // The holder's pid and name are only known at run time, so they are spliced in.
        if (const std::size_t at = line.find("%s"); at != std::string::npos) {
            line.replace(at, 2, holder);
        }
        EXPECT_EQ(bus.failureCause(), line);
    }
}

// i2c-3 fails as a directory and i2c-4 is missing with no i2c-dev class; the missing module has
// the higher severity, so it is what failureCause reports even though i2c-3 failed first.
TEST(LinuxDisplayBusCause, TheMissingModuleOutranksLesserCauses) {
    SysfsTree tree;
    fs::create_directory(tree.connector("card0-DP-1", "connected\n") / "i2c-3");
    fs::create_directory(tree.connector("card0-DP-2", "connected\n") / "i2c-4");
    fs::create_directory(tree.dev() / "i2c-3");  // opens with EISDIR
    LinuxDisplayBus bus = tree.bus();
    for (const Candidate& c : bus.candidates()) {
        EXPECT_EQ(bus.open(c), nullptr);
    }
    EXPECT_EQ(bus.failureCause(), "Cannot open " + (tree.dev() / "i2c-4").string() +
                                      " (card0-DP-2): the i2c-dev kernel module is not loaded. "
                                      "Load it with \"sudo modprobe i2c-dev\".");
}

TEST(FileDescriptorTest, ClosesOnceAndMovesOwnership) {
    static_assert(!std::is_copy_constructible_v<FileDescriptor>);
    static_assert(!std::is_copy_assignable_v<FileDescriptor>);
    // F_GETFD fails on a closed descriptor, so this tells whether the number is still open.
    auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    std::array<int, 2> pipe{};
    ASSERT_EQ(::pipe2(pipe.data(), O_CLOEXEC), 0);

    FileDescriptor outer;
    {
        FileDescriptor reader(pipe[0]);
        FileDescriptor moved(std::move(reader));
        EXPECT_FALSE(reader.valid());  // NOLINT(bugprone-use-after-move): checking the move
        outer = std::move(moved);
        EXPECT_TRUE(isOpen(pipe[0]));
    }
    EXPECT_TRUE(isOpen(pipe[0]));
    EXPECT_EQ(outer.get(), pipe[0]);
    // Assigning a new descriptor closes the one held before.
    outer = FileDescriptor(pipe[1]);  // closes the reader, takes the writer
    EXPECT_FALSE(isOpen(pipe[0]));
    EXPECT_TRUE(isOpen(pipe[1]));
    outer.reset();
    EXPECT_FALSE(isOpen(pipe[1]));
}

}  // namespace
}  // namespace bipanel
