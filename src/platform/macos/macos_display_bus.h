#pragma once
// The display side on macOS. Candidates are the I/O registry's display AV service proxies
// ("DCPAVServiceProxy") in registry order, each with its "Location" property: "External" for a
// display on a cable, "Embedded" for the built-in panel. A channel is the display AV service
// created on one of them; its transfers are the service's I2C write and read, with the chip and
// data address passed through as they come.
//
// A candidate is named by its registry entry ID, which stays the same for as long as the entry
// exists; a display unplugged and plugged in again is a new entry, and the old name opens as
// null. With a trace (DisplayBus::setTrace), each entry listed with its location and each
// open's outcome is one line. Neither call throws. Every registry and Core Foundation object
// obtained here is released here, once, on every path.
//
// Several programs share a monitor as on Linux: a channel holds an exclusive flock, for its
// whole life, on a file of this user's lock folder that names its AV service
// ("<candidate name>.lock"), so another program's transfers never land between a request and
// its reply; a second channel of this bus on the same service shares that lock. When another
// program holds it, open waits up to the lock wait, measured on the monotonic clock it was given
// and sleeping through its Sleep, taking turns in the order the waiters asked (the turns are
// kept in the same folder), then gives up and names the holder in failureCause(); openIfFree
// gives up at once, so the link can try the free candidates first.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "link/display_side.h"
#include "platform/posix/file_lock.h"

namespace bipanel {

class MacosDisplayBus : public DisplayBus {
  public:
    // The longest a channel waits for another program's lock on its AV service.
    static constexpr std::chrono::microseconds kLockWait = kMonitorLockWait;

    // `lockFolder`: where this user's programs keep the lock files and turns, created 0700 and
    // used only when it is this user's own (own_folder.h); without one, channels take no lock.
    // Without a sleep or a clock, the real ones (the steady clock).
    explicit MacosDisplayBus(std::filesystem::path lockFolder = {}, Sleep sleep = {},
                             MonotonicClock clock = {},
                             std::chrono::microseconds lockWait = kLockWait);
    ~MacosDisplayBus() override;

    // Every "DCPAVServiceProxy" entry in registry order, named "DCPAVServiceProxy-0x<entry ID>".
    // The location is the "Location" text; none when the property is missing or not a text.
    std::vector<Candidate> candidates() override;
    // The AV service of the named entry; null when the entry is gone or has no AV service.
    std::unique_ptr<DisplayChannel> open(const Candidate& candidate) override;
    Opened openIfFree(const Candidate& candidate) override;
    std::string failureCause() const override;

  private:
    struct ServiceLock;
    // The lock on the named service, shared with this bus's other channels on it; null when
    // another program kept it (the cause is noted) or, without a lock folder, an empty lock.
    std::shared_ptr<ServiceLock> lockService(const std::string& name);

    std::filesystem::path lockFolder_;
    Sleep sleep_;
    MonotonicClock clock_;
    std::chrono::microseconds lockWait_;
    bool waitForLocks_ = true;    // false during openIfFree
    bool metBusy_ = false;        // openIfFree met a service another program held
    std::set<std::string> busy_;  // services whose lock wait ran out: not waited for again

    std::mutex locksMutex_;
    std::map<std::string, std::weak_ptr<ServiceLock>> locks_;  // services this bus holds locked

    mutable std::mutex causeMutex_;
    std::string cause_;
};

}  // namespace bipanel
