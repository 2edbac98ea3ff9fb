#pragma once
// The display side on Linux. Candidates are the connected DRM connectors in sysfs paired with
// the I2C adapters that may reach their display; a channel is the adapter's i2c-dev node.
//
// For each connected external connector, in card, type and index order:
//   1. its own adapters: the DisplayPort AUX adapter inside it, then the one its `ddc` link
//      names (amdgpu links DisplayPort connectors to DDC pins a DisplayPort sink never uses);
//   2. when it names none (NVIDIA's driver, nouveau's HDMI and DVI, MST connectors): each
//      display bus of the same GPU that no connector claims; it opens only when the EDID read
//      there at 0x50 is the connector's own. Connectors that name one get the GPU's unclaimed
//      "DPMST" buses on the same terms, for MST ports with an AUX adapter of their own.
// Then, for MST connectors whose EDID matched nowhere (hubs that garble EDID reads), each
// "DPMST" adapter whose EDID could not be read. Last, for a display controller with no DRM
// connectors at all (NVIDIA's driver without modeset): each of its display buses, which opens
// only when its EDID is valid and describes a monitor.
// Internal panels and disconnected connectors are listed or skipped but never opened, and their
// adapters are never touched. The candidate's name is "<connector> i2c-N" (or
// "<PCI function> i2c-N"); a connector's plain name opens the first of its pairs that opens.
//
// A channel holds an exclusive flock on its node for its whole life, so another program's
// transfers never land between a request and its reply. A second channel of this bus on the
// same node shares that lock. When another program holds the lock, open waits up to the
// lock wait, measured on the monotonic clock it was given and sleeping through its Sleep, and
// then gives up; openIfFree gives up at once, so the link can try the free candidates first.
//
// With a trace (DisplayBus::setTrace), each round describes every DRM connector and display
// controller it saw, every candidate, every node it opened or could not open and why (the
// holder when another program held it), and every EDID it read.
//
// Neither call throws: an unreadable or malformed sysfs entry is skipped, and a candidate that
// cannot be opened opens as null. What kept candidates from opening is kept for failureCause().

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/display_side.h"
#include "platform/linux/display_topology.h"
#include "platform/linux/edid.h"
#include "platform/posix/file_lock.h"

namespace bipanel {

class LinuxDisplayBus : public DisplayBus {
  public:
    // The longest a channel waits for another program's lock on its node.
    static constexpr std::chrono::microseconds kLockWait = kMonitorLockWait;

    // Without a sleep or a clock, the real ones (the steady clock). `turnsRoot`: the folder where
    // this user's programs keep their turns on the buses (lock_turns.h); without one, a waiter
    // takes a node whenever it finds it free.
    explicit LinuxDisplayBus(std::filesystem::path sysRoot = "/sys",
                             std::filesystem::path devRoot = "/dev", Sleep sleep = {},
                             MonotonicClock clock = {},
                             std::chrono::microseconds lockWait = kLockWait,
                             std::filesystem::path turnsRoot = {});
    ~LinuxDisplayBus() override;

    std::vector<Candidate> candidates() override;
    std::unique_ptr<DisplayChannel> open(const Candidate& candidate) override;
    Opened openIfFree(const Candidate& candidate) override;
    std::string failureCause() const override;

    // The adapter i2c-N a candidate opens (for a plain connector name, its first own adapter).
    std::optional<uint32_t> adapterOf(const Candidate& candidate);

  private:
    enum class Pairing { none, own, byEdid, unidentified, monitorEdid };
    struct Plan {
        std::string name;
        std::optional<std::string> location;
        Pairing pairing = Pairing::none;
        uint32_t adapter = 0;
        std::string owner;  // the connector, or the display controller's PCI function
    };
    struct NodeLock;
    enum class Severity { none, other, held, permission, noModule };

    std::vector<Plan> plan();
    std::unique_ptr<DisplayChannel> openPlan(const Plan& plan);
    bool pairingHolds(const Plan& plan, const std::shared_ptr<NodeLock>& lock);
    std::optional<edid::Block> edidAt(uint32_t adapter, const std::string& owner,
                                      const std::shared_ptr<NodeLock>& held);
    // `matched`: whether the adapter is known to be the owner's (a connector names it); a
    // cause line names only such a bus, and otherwise the driver whose buses were tried.
    std::shared_ptr<NodeLock> lockNode(uint32_t adapter, const std::string& owner, bool matched);
    // Whether the udev rule gives users this bus (a connector names it, or it is an MST
    // port's), which decides what a permission failure advises.
    bool grantedByRule(uint32_t adapter) const;
    std::string driverOf(uint32_t adapter) const;
    std::filesystem::path node(uint32_t adapter) const;
    void noteCause(Severity severity, std::string text);
    // The trace's lines for the topology and the candidates of a round.
    void describeRound() const;
    std::string describeAdapter(uint32_t adapter) const;

    std::filesystem::path sysRoot_;
    std::filesystem::path devRoot_;
    Sleep sleep_;
    MonotonicClock clock_;
    std::chrono::microseconds lockWait_;
    std::filesystem::path turnsRoot_;
    bool waitForLocks_ = true;  // false during openIfFree
    bool metBusy_ = false;      // openIfFree met a node another program held

    // The last round: what candidates() saw and the EDIDs read since.
    sysfs::Topology topology_;
    std::vector<Plan> plans_;
    std::map<uint32_t, std::optional<edid::Block>> edids_;
    std::set<uint32_t> busy_;  // nodes whose lock wait ran out: not waited for again

    std::mutex locksMutex_;
    std::map<uint32_t, std::weak_ptr<NodeLock>> locks_;  // nodes this bus holds locked

    mutable std::mutex causeMutex_;
    Severity severity_ = Severity::none;
    std::string cause_;
};

}  // namespace bipanel
