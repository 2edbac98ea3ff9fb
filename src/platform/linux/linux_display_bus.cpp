/*
 * Finds and opens the DDC/CI buses of connected displays under sysRoot_ and devRoot_. candidates
 * rescans, and plan pairs each connected external connector with adapters by one rule per plan:
 * its own adapter, a GPU bus whose EDID is the connector's, an MST bus with no readable EDID, or a
 * bus of a GPU without connectors whose EDID describes a monitor. open and openIfFree walk those
 * plans. openPlan has lockNode open and flock the node, and pairingHolds confirms the pairing from
 * EDIDs that edidAt caches per adapter. The most severe failure cause is kept for failureCause.
 */
#include "platform/linux/linux_display_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/linux/group_standing.h"
#include "platform/linux/i2c_channel.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/file_lock.h"
#include "platform/posix/lock_turns.h"
#include "platform/posix/own_folder.h"

namespace bipanel {
namespace fs = std::filesystem;
namespace {

constexpr const char* kInternal = "Internal";
constexpr const char* kExternal = "External";

// Retries open when a signal interrupts it. errno is left as the last failed open set it, and
// lockNode reads it right after.
int openRetrying(const fs::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Where the user stands with group i2c, for the trace.
std::string describeStanding(GroupStanding standing) {
    switch (standing) {
        case GroupStanding::notMember:
            return "you are not in group i2c";
        case GroupStanding::memberNotInSession:
            return "you are in group i2c, but this session began before you joined it";
        case GroupStanding::inSession:
            return "this session is in group i2c";
        case GroupStanding::unknown:
            break;
    }
    return "no group i2c here";
}

// Adapter 4 gives "i2c-4", which is both the node's file name under devRoot_ and how adapters
// appear in notes.
std::string adapterName(uint32_t adapter) {
    return "i2c-" + std::to_string(adapter);
}

}  // namespace

// The descriptor that holds a node's flock; it is also the one channels on the node transfer
// through. Closing it ends the lock.
struct LinuxDisplayBus::NodeLock {
    FileDescriptor fd;
};

// An empty sleep or clock is replaced by std::this_thread::sleep_for or steadyClock(), so a caller
// may pass none and tests may pass their own.
LinuxDisplayBus::LinuxDisplayBus(fs::path sysRoot, fs::path devRoot, Sleep sleep,
                                 MonotonicClock clock, std::chrono::microseconds lockWait,
                                 fs::path turnsRoot)
    : sysRoot_(std::move(sysRoot)),
      devRoot_(std::move(devRoot)),
      sleep_(sleep ? std::move(sleep) : Sleep([](std::chrono::microseconds time) {
          std::this_thread::sleep_for(time);
      })),
      clock_(clock ? std::move(clock) : steadyClock()),
      lockWait_(lockWait),
      turnsRoot_(std::move(turnsRoot)) {}

LinuxDisplayBus::~LinuxDisplayBus() = default;

std::vector<DisplayBus::Candidate> LinuxDisplayBus::candidates() {
    {
        // The cause is reset under causeMutex_, the same mutex failureCause reads it under.
        std::lock_guard guard(causeMutex_);
        severity_ = Severity::none;
        cause_.clear();
    }
    // A new round forgets every EDID read and every node found busy, so buses are read and waited
    // for afresh.
    edids_.clear();
    busy_.clear();
    plans_ = plan();
    if (tracing()) {
        describeRound();
    }
    std::vector<Candidate> result;
    result.reserve(plans_.size());
    // A candidate carries only a name and a location. open finds its plan again by that name.
    for (const Plan& p : plans_) {
        result.push_back({p.name, p.location});
    }
    return result;
}

std::vector<LinuxDisplayBus::Plan> LinuxDisplayBus::plan() {
    // topology_ is kept after planning, because pairingHolds, adapterOf, lockNode and the trace
    // all consult it.
    topology_ = sysfs::scan(sysRoot_);
    const sysfs::Topology& t = topology_;
    // The display buses of a GPU that no connector names: where connectors that name no
    // adapter find theirs.
    auto unclaimedBuses = [&](const sysfs::Device& device) {
        std::vector<sysfs::Adapter> buses;
        for (const sysfs::Adapter& adapter : device.adapters) {
            // A bus qualifies only if isDisplayBusName accepts its name and no connector claims
            // it. Claimed buses are reached through their own connector's plans.
            if (sysfs::isDisplayBusName(adapter.name) && !t.claimed(adapter.number)) {
                buses.push_back(adapter);
            }
        }
        return buses;
    };
    auto pair = [](const std::string& owner, uint32_t adapter, Pairing pairing,
                   std::string_view suffix = {}) {
        // Example: owner "DP-1", adapter 7 and suffix " ?" give the name "DP-1 i2c-7 ?". The owner
        // is kept so that a plain connector name can find all of its pairs.
        return Plan{owner + " " + adapterName(adapter) + std::string(suffix), kExternal, pairing,
                    adapter, owner};
    };

    std::vector<Plan> plans;
    std::vector<Plan> unmatched;
    for (const sysfs::Connector& c : t.connectors) {
        if (!c.connected) {
            continue;
        }
        if (c.internal) {
            // Internal connectors are listed without an adapter, so they appear as candidates but
            // are not given a bus.
            plans.push_back({c.name, kInternal});
            continue;
        }
        // Counts plans so far. A connector that adds none still gets a plan with nothing to open
        // it with, so it stays visible as a candidate.
        const std::size_t before = plans.size() + unmatched.size();
        for (uint32_t adapter : c.adapters) {
            plans.push_back(pair(c.name, adapter, Pairing::own));
        }
        // A connector that names an adapter may still be an MST port whose display answers
        // only on a DPMST bus (amdgpu registers an AUX adapter in its MST connectors too).
        const sysfs::Device* device = t.device(c.device);
        if (device != nullptr && device->displayController) {
            for (const sysfs::Adapter& bus : unclaimedBuses(*device)) {
                const bool mst = bus.name == "DPMST";
                // A byEdid pair needs the connector's EDID, and the bus must be either any
                // unclaimed display bus when the connector names no adapter, or a DPMST bus.
                // Example: a connector naming AUX adapter 3, on a GPU with an unclaimed DPMST bus
                // 7, gets i2c-3 as own and i2c-7 as byEdid.
                if (!c.edid.empty() && (c.adapters.empty() || mst)) {
                    plans.push_back(pair(c.name, bus.number, Pairing::byEdid));
                }
                // Unidentified guesses arise only for DPMST buses of connectors that name no
                // adapter, whether or not sysfs has their EDID. They are held in unmatched until
                // every connector has been planned.
                if (c.adapters.empty() && mst) {
                    unmatched.push_back(pair(c.name, bus.number, Pairing::unidentified, " ?"));
                }
            }
        }
        if (plans.size() + unmatched.size() == before) {
            plans.push_back({c.name, kExternal});  // nothing to open it with
        }
    }
    // Appending here places every unidentified guess after all connectors' own and byEdid plans. A
    // connector's plain name therefore tries its likelier pairs first.
    plans.insert(plans.end(), unmatched.begin(), unmatched.end());

    for (const sysfs::Device& device : t.devices) {
        const bool hasConnectors =
            std::any_of(t.connectors.begin(), t.connectors.end(),
                        [&](const sysfs::Connector& c) { return c.device == device.path; });
        // A display controller with connectors is left to the connector rules above. Only
        // controllers with no connectors offer their unclaimed buses, as monitorEdid plans named
        // after the device.
        if (!device.displayController || hasConnectors) {
            continue;
        }
        for (const sysfs::Adapter& bus : unclaimedBuses(device)) {
            plans.push_back(pair(device.name, bus.number, Pairing::monitorEdid));
        }
    }
    return plans;
}

std::unique_ptr<DisplayChannel> LinuxDisplayBus::open(const Candidate& candidate) {
    auto known = [&] {
        return std::any_of(plans_.begin(), plans_.end(), [&](const Plan& p) {
            return p.name == candidate.name || p.owner == candidate.name;
        });
    };
    // A name no plan knows causes one replan, with the EDID cache cleared, in case the topology
    // changed since candidates. busy_ and the failure cause are kept.
    if (!known()) {
        edids_.clear();
        plans_ = plan();
    }
    for (const Plan& p : plans_) {
        if (p.name == candidate.name) {
            return openPlan(p);
        }
    }
    // A connector's plain name: the first of its pairs that opens.
    for (const Plan& p : plans_) {
        // Only an owner that parseConnectorName accepts is tried by its plain name. Its pairs are
        // taken in plan order, and the first that locks and passes pairingHolds is returned.
        if (p.owner == candidate.name && sysfs::parseConnectorName(p.owner)) {
            if (std::unique_ptr<DisplayChannel> channel = openPlan(p)) {
                return channel;
            }
        }
    }
    return nullptr;
}

DisplayBus::Opened LinuxDisplayBus::openIfFree(const Candidate& candidate) {
    // Lock waits are off for this call: a busy node makes lockNode give up at once and set
    // metBusy_. busy is reported only when nothing opened and some node was busy, so the caller
    // can try free candidates first and come back.
    waitForLocks_ = false;
    metBusy_ = false;
    std::unique_ptr<DisplayChannel> channel = open(candidate);
    waitForLocks_ = true;
    const bool busy = !channel && metBusy_;
    return {std::move(channel), busy};
}

std::optional<uint32_t> LinuxDisplayBus::adapterOf(const Candidate& candidate) {
    // Builds plans if no round has run yet. The first paired plan matching by name or owner gives
    // the adapter, which for a plain connector name is its first pair in plan order.
    if (plans_.empty()) {
        plans_ = plan();
    }
    for (const Plan& p : plans_) {
        if (p.pairing != Pairing::none && (p.name == candidate.name || p.owner == candidate.name)) {
            return p.adapter;
        }
    }
    // A connector that is not connected still names its own adapters.
    if (const sysfs::Connector* c = topology_.connector(candidate.name);
        c != nullptr && !c->adapters.empty()) {
        // Disconnected connectors get no plans, so their first named adapter is taken from the
        // scan.
        return c->adapters.front();
    }
    return std::nullopt;
}

std::unique_ptr<DisplayChannel> LinuxDisplayBus::openPlan(const Plan& p) {
    if (p.pairing == Pairing::none) {
        note(p.name + ": passed over, no I2C adapter to reach it through");
        return nullptr;
    }
    // Only an own pairing passes matched as true, which names the node's path in messages instead
    // of the driver's buses.
    std::shared_ptr<NodeLock> lock = lockNode(p.adapter, p.owner, p.pairing == Pairing::own);
    if (!lock) {
        return nullptr;
    }
    // The pairing is checked while the node's lock is held, so an EDID read for it goes through
    // the same NodeLock.
    if (!pairingHolds(p, lock)) {
        switch (p.pairing) {
            case Pairing::byEdid:
                note(p.name + ": passed over, the EDID on " + adapterName(p.adapter) + " is not " +
                     p.owner + "'s");
                break;
            case Pairing::unidentified:
                note(p.name + ": passed over, " + adapterName(p.adapter) +
                     " has a readable EDID, or " + p.owner + "'s EDID is on another bus");
                break;
            default:
                note(p.name + ": passed over, the EDID on " + adapterName(p.adapter) +
                     " describes no monitor, or the built-in panel");
                break;
        }
        return nullptr;
    }
    // The aliasing constructor gives the channel a pointer to lock->fd that keeps the whole
    // NodeLock alive. The flock therefore lasts as long as any channel on the node.
    return std::make_unique<I2cChannel>(std::shared_ptr<const FileDescriptor>(lock, &lock->fd));
}

bool LinuxDisplayBus::pairingHolds(const Plan& p, const std::shared_ptr<NodeLock>& lock) {
    // Rejects a bus that returns a built-in panel's EDID, compared against the EDID files of
    // internal connectors.
    auto isPanels = [&](const edid::Block& block) {
        return std::any_of(topology_.connectors.begin(), topology_.connectors.end(),
                           [&](const sysfs::Connector& c) {
                               return c.internal && edid::sameBaseBlock(c.edid, block);
                           });
    };
    const sysfs::Connector* connector = topology_.connector(p.owner);
    switch (p.pairing) {
        case Pairing::none:
            return false;
        case Pairing::own:
            return true;
        case Pairing::byEdid: {
            const std::optional<edid::Block> block = edidAt(p.adapter, p.owner, lock);
            // The EDID read over I2C must be valid, must equal the first block of the connector's
            // sysfs EDID, and must not be a panel's.
            return connector != nullptr && block && edid::isValidBlock(*block) &&
                   edid::sameBaseBlock(connector->edid, *block) && !isPanels(*block);
        }
        case Pairing::unidentified: {
            // Its EDID read gave nothing usable, and the connector's EDID is nowhere else.
            const std::optional<edid::Block> block = edidAt(p.adapter, p.owner, lock);
            if (connector == nullptr || (block && edid::isValidBlock(*block))) {
                return false;
            }
            const sysfs::Device* device = topology_.device(connector->device);
            if (device == nullptr) {
                return false;
            }
            // Other buses are read with no held lock, so edidAt locks each one itself. A bus that
            // cannot be locked or read yields nothing and does not rule this pairing out.
            for (const sysfs::Adapter& other : device->adapters) {
                if (other.number == p.adapter || !sysfs::isDisplayBusName(other.name) ||
                    topology_.claimed(other.number)) {
                    continue;
                }
                const std::optional<edid::Block> theirs = edidAt(other.number, p.owner, nullptr);
                if (theirs && edid::sameBaseBlock(connector->edid, *theirs)) {
                    return false;
                }
            }
            return true;
        }
        case Pairing::monitorEdid: {
            const std::optional<edid::Block> block = edidAt(p.adapter, p.owner, lock);
            // describesMonitor also checks validity, so an invalid or missing block fails here.
            return block && edid::describesMonitor(*block) && !isPanels(*block);
        }
    }
    // Reached only for a Pairing value outside the cases above.
    return false;
}

std::optional<edid::Block> LinuxDisplayBus::edidAt(uint32_t adapter, const std::string& owner,
                                                   const std::shared_ptr<NodeLock>& held) {
    // Cached results include failed reads, so each adapter is read at most once between clears of
    // edids_.
    if (const auto cached = edids_.find(adapter); cached != edids_.end()) {
        return cached->second;
    }
    // Read on a descriptor of its own: the EDID chip is selected on it, never on one that a
    // channel selects 0x37 on. The node's lock covers it.
    std::shared_ptr<NodeLock> lock = held ? held : lockNode(adapter, owner, false);
    if (!lock) {
        // A lock failure is the one outcome not cached, so a node that is busy now can still be
        // read later in the round.
        return std::nullopt;  // not cached: the node may be free next time
    }
    FileDescriptor fd(openRetrying(node(adapter), O_RDWR | O_CLOEXEC | O_NOCTTY));
    std::optional<edid::Block> block;
    if (fd.valid()) {
        block = edid::readBaseBlock(fd.get());
    }
    // A failed open or read is cached as nothing too. The bus is not asked again until candidates
    // or open clears the cache.
    edids_[adapter] = block;
    note("EDID at 0x50 on " + adapterName(adapter) + " (for " + owner +
         "): " + (block ? edid::describe(*block) : std::string("no reply")));
    return block;
}

std::string LinuxDisplayBus::driverOf(uint32_t adapter) const {
    // Returns the driver of the first device listing the adapter, or an empty string when no
    // device does.
    for (const sysfs::Device& device : topology_.devices) {
        for (const sysfs::Adapter& a : device.adapters) {
            if (a.number == adapter) {
                return device.driver;
            }
        }
    }
    return {};
}

// Picks which permission message applies. A bus a connector claims, or one named DPMST, is taken
// to be given to group i2c by the udev rule, and any other bus to be root's.
bool LinuxDisplayBus::grantedByRule(uint32_t adapter) const {
    if (topology_.claimed(adapter)) {
        return true;
    }
    for (const sysfs::Device& device : topology_.devices) {
        for (const sysfs::Adapter& a : device.adapters) {
            if (a.number == adapter) {
                return a.name == "DPMST";
            }
        }
    }
    return false;
}

std::shared_ptr<LinuxDisplayBus::NodeLock> LinuxDisplayBus::lockNode(uint32_t adapter,
                                                                     const std::string& owner,
                                                                     bool matched) {
    {
        std::lock_guard guard(locksMutex_);
        // Returns the NodeLock still held by a channel or an EDID read, so the process never
        // flocks the same node on a second descriptor, which would conflict with its own lock.
        // Expired entries are dropped.
        if (const auto found = locks_.find(adapter); found != locks_.end()) {
            if (std::shared_ptr<NodeLock> held = found->second.lock()) {
                return held;
            }
            locks_.erase(found);
        }
    }
    const fs::path path = node(adapter);
    // A bus tried for its EDID is not named: it may well be another display's, or no
    // display's at all, and a user who gave it to themselves would gain nothing.
    const std::string driver = driverOf(adapter);
    // Examples: matched gives "/dev/i2c-4 (DP-1)" for a devRoot_ of /dev, and unmatched gives "one
    // of amdgpu's display buses (DP-2)".
    const std::string where = matched ? path.string() + " (" + owner + ")"
                                      : "one of " + (driver.empty() ? "the GPU" : driver) +
                                            "'s display buses (" + owner + ")";
    const bool granted = grantedByRule(adapter);
    FileDescriptor fd(openRetrying(path, O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        // errno is saved at once, since the string building and calls below may change it.
        const int error = errno;
        if (tracing()) {
            // strerrorname_np gives the symbolic name, such as "EACCES", or null, in which case
            // the number is shown.
            const char* name = ::strerrorname_np(error);
            note("cannot open " + path.string() + " (for " + owner +
                 "): " + (name != nullptr ? name : std::to_string(error)) + ", " +
                 std::generic_category().message(error) +
                 (error == ENOENT && !topology_.i2cDevLoaded ? ", the i2c-dev module is not loaded"
                  : error == ENOENT                          ? ", no such node"
                  : error == EACCES || error == EPERM
                      ? std::string(granted ? ", the udev rule gives it to group i2c"
                                            : ", no connector names it: root's") +
                            ", " + describeStanding(groupStanding("i2c"))
                      : ""));
        }
        // Each failure reports one cause with a severity. noteCause keeps a new cause only if it
        // ranks above the one held, so the round ends with its worst cause and, among equals, the
        // first.
        if (error == ENOENT && !topology_.i2cDevLoaded) {
            noteCause(Severity::noModule,
                      "Cannot open " + where +
                          ": the i2c-dev kernel module is not loaded. Load it with \"sudo "
                          "modprobe i2c-dev\".");
        } else if ((error == EACCES || error == EPERM) && granted) {
            noteCause(Severity::permission,
                      "Cannot open " + where + ": " + std::generic_category().message(error) +
                          ". Bipanel's udev rule (60-bipanel-i2c.rules) gives access to group "
                          "i2c" +
                          groupAdvice(groupStanding("i2c"), "i2c"));
        } else if (error == EACCES || error == EPERM) {
            // A bus no connector names: the rule cannot tell it from the card's other buses.
            noteCause(Severity::permission,
                      "Cannot open " + where + ": " + std::generic_category().message(error) +
                          ". The udev rule leaves them to root, as no connector names them: run "
                          "\"sudo bipanel\", or find the monitor's bus and give it to yourself "
                          "with a rule of your own (see \"man bipanel\").");
        } else {
            noteCause(Severity::other,
                      "Cannot open " + where + ": " + std::generic_category().message(error) + ".");
        }
        return nullptr;
    }
    // A node that stayed busy through one wait is not waited for again in this search.
    const bool wait = waitForLocks_ && !busy_.contains(adapter);
    // With no turnsRoot_, LockTurns gets a default FileDescriptor. Otherwise it gets the folder
    // from openOwnFolder with a prefix such as "i2c-4.".
    const LockTurns turns(turnsRoot_.empty() ? FileDescriptor() : openOwnFolder(turnsRoot_).fd,
                          adapterName(adapter) + ".");
    // A wait of zero makes a single attempt. Otherwise lockExclusive may wait up to lockWait_,
    // using sleep_ and clock_.
    const LockWait locked = lockExclusive(fd.get(), wait ? lockWait_ : std::chrono::microseconds{0},
                                          sleep_, clock_, &turns);
    if (locked.error == EWOULDBLOCK && tracing()) {
        note(path.string() + " (for " + owner + ") is busy: " + busyTrace(locked, waitForLocks_));
    }
    if (locked.error == EWOULDBLOCK && !waitForLocks_) {
        // In no-wait mode, busy_ is left alone, so a later waiting open in this round still waits
        // for this node.
        metBusy_ = true;  // to be waited for later, if no free candidate is the monitor
        return nullptr;
    }
    if (locked.error == EWOULDBLOCK) {
        // A node still busy after a full wait is not waited for again this round.
        busy_.insert(adapter);
        std::string subject = where;
        // where begins in lowercase ("one of ..."), so its first letter is raised before it opens
        // a sentence.
        subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
        noteCause(Severity::held, busyMessage(subject, locked.holder, lockWait_));
        return nullptr;
    }
    // Any other answer means the node takes no locks (never so for i2c-dev): go on without.
    note("opened " + path.string() + " (for " + owner + ")");
    // The map holds only a weak reference. The lock, and with it the descriptor and the flock,
    // ends when the last channel or EDID read lets go.
    auto lock = std::make_shared<NodeLock>(NodeLock{std::move(fd)});
    std::lock_guard guard(locksMutex_);
    locks_[adapter] = lock;
    return lock;
}

fs::path LinuxDisplayBus::node(uint32_t adapter) const {
    return devRoot_ / adapterName(adapter);
}

std::string LinuxDisplayBus::describeAdapter(uint32_t adapter) const {
    for (const sysfs::Device& device : topology_.devices) {
        for (const sysfs::Adapter& a : device.adapters) {
            if (a.number == adapter) {
                return adapterName(adapter) + " \"" + a.name + "\"";
            }
        }
    }
    return adapterName(adapter);
}

void LinuxDisplayBus::describeRound() const {
    const sysfs::Topology& t = topology_;
    if (!t.i2cDevLoaded) {
        note("the i2c-dev kernel module is not loaded: no bus can be opened");
    }
    if (t.connectors.empty()) {
        note("no DRM connectors in " + (sysRoot_ / "class/drm").string());
    }
    for (const sysfs::Connector& c : t.connectors) {
        std::string line = "connector " + c.name + ": " +
                           (c.connected ? "connected" : "disconnected") + ", " +
                           (c.internal ? "internal" : "external");
        for (uint32_t adapter : c.adapters) {
            // ddcLink marks which of the connector's adapters is its DDC link, and the others are
            // labelled AUX.
            line += std::string(c.ddcLink == adapter ? ", DDC" : ", AUX") + " adapter " +
                    adapterName(adapter);
        }
        if (c.adapters.empty()) {
            line += ", names no adapter";
        }
        const sysfs::Device* device = t.device(c.device);
        line += ", driver " +
                (device != nullptr && !device->driver.empty() ? device->driver : "unknown");
        if (c.connected) {
            line += ", EDID " + (c.edid.empty() ? std::string("none") : edid::describe(c.edid));
        }
        if (!c.connected) {
            line += ": passed over, nothing connected";
        } else if (c.internal) {
            line += ": passed over, the built-in panel is never touched";
        }
        note(line);
    }
    for (const sysfs::Device& device : t.devices) {
        if (!device.displayController) {
            continue;
        }
        std::string line = "display controller " + device.name + ", driver " +
                           (device.driver.empty() ? "unknown" : device.driver) + ", buses";
        bool any = false;
        for (const sysfs::Adapter& a : device.adapters) {
            if (sysfs::isDisplayBusName(a.name)) {
                line += std::string(any ? ", " : " ") + describeAdapter(a.number) +
                        (t.claimed(a.number) ? " (a connector's)" : "");
                any = true;
            }
        }
        note(any ? line : line + ": none of its own");
    }
    for (const Plan& p : plans_) {
        // Internal plans are left out, since their connector lines already explain them.
        if (p.location != kExternal) {
            continue;
        }
        static constexpr std::array<const char*, 5> kWhy = {
            "nothing to open it with", "the connector's own adapter",
            "a bus of the GPU, if its EDID is the connector's",
            "an MST bus whose EDID cannot be read, if the connector's EDID is nowhere else",
            "a bus of a GPU without connectors, if its EDID describes a monitor"};
        // kWhy is indexed by the Pairing value, so its entries must stay in the order of Pairing's
        // values.
        note("candidate " + p.name + ": " + kWhy[static_cast<std::size_t>(p.pairing)]);
    }
}

void LinuxDisplayBus::noteCause(Severity severity, std::string text) {
    std::lock_guard guard(causeMutex_);
    // Strictly greater: a cause of equal severity does not replace the one already kept.
    if (severity > severity_) {
        severity_ = severity;
        cause_ = std::move(text);
    }
}

std::string LinuxDisplayBus::failureCause() const {
    std::lock_guard guard(causeMutex_);
    // Returns a copy under the mutex, so a concurrent noteCause cannot change it while it is read.
    return cause_;
}

}  // namespace bipanel
