/*
 * Lists the I/O registry's DCPAVServiceProxy entries as candidates named by their registry entry
 * ID in hex, and opens one by finding the entry again by that ID, taking a file lock for the
 * service, and only then creating its display AV service. A channel holds the service and a shared
 * lock, so every channel this bus opens on one service shares a single flock, which is released
 * with the last of them. candidates() starts each search afresh. openIfFree() turns waiting off
 * for one open and reports whether another program's lock stopped it. Notes and the failure cause
 * explain what was found or refused.
 */
#include "platform/macos/macos_display_bus.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/macos/av_service_calls.h"
#include "platform/macos/registry_objects.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/lock_turns.h"
#include "platform/posix/own_folder.h"

namespace bipanel {
namespace {

// The registry name matched to find the AV services; it also starts every candidate name.
constexpr const char* kServiceName = "DCPAVServiceProxy";
constexpr const char* kLocationKey = "Location";
constexpr std::string_view kNamePrefix = "DCPAVServiceProxy-0x";
// Longer than any location text the registry uses; a longer one is not one of ours.
constexpr std::size_t kMaxLocation = 63;

// Lowercase hex with no leading zeros: entry 0x1000 gives "DCPAVServiceProxy-0x1000". Sixteen
// digits hold any 64-bit ID, so to_chars never runs out of room.
std::string nameOf(uint64_t entryId) {
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), entryId, 16).ptr;
    return std::string(kNamePrefix) + std::string(digits.data(), end);
}

// The inverse of nameOf. A name without the prefix, with no digits after it, with anything after
// the hex digits, or over 64 bits gives nothing, so "DCPAVServiceProxy-0x1g" is refused.
std::optional<uint64_t> entryIdOf(std::string_view name) {
    if (!name.starts_with(kNamePrefix) || name.size() == kNamePrefix.size()) {
        return std::nullopt;
    }
    name.remove_prefix(kNamePrefix.size());
    uint64_t id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id, 16);
    if (error != std::errc() || end != name.data() + name.size()) {
        return std::nullopt;
    }
    return id;
}

// The entry's "Location" text; nothing when it has none, or a value that is not a text.
std::optional<std::string> locationOf(io_registry_entry_t entry) {
    // The property key has to be a CFString, which is created here and released by CfObject.
    const CfObject key(
        CFStringCreateWithCString(kCFAllocatorDefault, kLocationKey, kCFStringEncodingUTF8));
    if (!key) {
        return std::nullopt;
    }
    const CfObject value(IORegistryEntryCreateCFProperty(entry, static_cast<CFStringRef>(key.get()),
                                                         kCFAllocatorDefault, 0));
    if (!value || CFGetTypeID(value.get()) != CFStringGetTypeID()) {
        return std::nullopt;
    }
    // Room for kMaxLocation bytes plus the terminator. CFStringGetCString fails on a longer text,
    // which then counts as no location.
    std::array<char, kMaxLocation + 1> text{};
    if (!CFStringGetCString(static_cast<CFStringRef>(value.get()), text.data(),
                            static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8)) {
        return std::nullopt;
    }
    return std::string(text.data());
}

// One display AV service, owned and released when the channel is dropped, and the lock on it,
// let go when the last channel on it is.
class AvServiceChannel : public DisplayChannel {
  public:
    AvServiceChannel(CfObject service, std::shared_ptr<const void> lock)
        : service_(std::move(service)), lock_(std::move(lock)) {}

    // A span too long for the 32-bit count is refused with kIOReturnBadArgument, so the cast below
    // never truncates. Otherwise the IOKit status comes back as is, 0 on success.
    int write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) override {
        if (bytes.size() > kMaxTransfer) {
            return static_cast<int>(kIOReturnBadArgument);
        }
        return IOAVServiceWriteI2C(service_.get(), chip, dataAddress, bytes.data(),
                                   static_cast<uint32_t>(bytes.size()));
    }

    // The same size guard as write, for the buffer being filled.
    int read(uint8_t chip, uint8_t dataAddress, std::span<uint8_t> into) override {
        if (into.size() > kMaxTransfer) {
            return static_cast<int>(kIOReturnBadArgument);
        }
        return IOAVServiceReadI2C(service_.get(), chip, dataAddress, into.data(),
                                  static_cast<uint32_t>(into.size()));
    }

  private:
    // The calls take a 32-bit count.
    static constexpr std::size_t kMaxTransfer = std::numeric_limits<uint32_t>::max();

    CfObject service_;
    // Shared with the bus's map and with the other channels on this service; the flock lasts while
    // any of them holds it.
    std::shared_ptr<const void> lock_;
};

}  // namespace

// The descriptor that holds the flock on a service's lock file; none without a lock folder.
struct MacosDisplayBus::ServiceLock {
    // Left invalid when locking was skipped, so such a ServiceLock holds nothing.
    FileDescriptor fd;
};

// An empty sleep or clock is replaced by a real thread sleep and the steady clock, so only callers
// who pass their own get other timing.
MacosDisplayBus::MacosDisplayBus(std::filesystem::path lockFolder, Sleep sleep,
                                 MonotonicClock clock, std::chrono::microseconds lockWait)
    : lockFolder_(std::move(lockFolder)),
      sleep_(sleep ? std::move(sleep) : Sleep([](std::chrono::microseconds time) {
          std::this_thread::sleep_for(time);
      })),
      clock_(clock ? std::move(clock) : steadyClock()),
      lockWait_(lockWait) {}

MacosDisplayBus::~MacosDisplayBus() = default;

// Each search clears the last failure cause and the set of services found busy, so a service given
// up on in an earlier search is waited for again.
std::vector<DisplayBus::Candidate> MacosDisplayBus::candidates() {
    {
        std::lock_guard guard(causeMutex_);
        cause_.clear();
    }
    busy_.clear();
    std::vector<Candidate> result;
    RegistryObject iterator;
    // The call takes over the matching description, whatever it returns.
    if (const kern_return_t status = IOServiceGetMatchingServices(
            kIOMainPortDefault, IOServiceNameMatching(kServiceName), iterator.out());
        status != KERN_SUCCESS) {
        note(std::string("the I/O registry lists no ") + kServiceName + " services (status " +
             std::to_string(status) + ")");
        return result;
    }
    // An entry whose ID cannot be read is skipped. The "no service" note comes whenever the loop
    // ends with nothing listed, including when every entry's ID failed.
    for (;;) {
        const RegistryObject entry(IOIteratorNext(iterator.get()));
        if (!entry) {
            if (result.empty()) {
                note(std::string("the I/O registry has no ") + kServiceName +
                     " service: no display with an AV service");
            }
            return result;
        }
        uint64_t entryId = 0;
        if (IORegistryEntryGetRegistryEntryID(entry.get(), &entryId) == KERN_SUCCESS) {
            result.push_back({nameOf(entryId), locationOf(entry.get())});
            const std::optional<std::string>& location = result.back().location;
            note("AV service " + result.back().name + ": Location " +
                 (location ? "\"" + *location + "\"" : std::string("none")));
        }
    }
}

// The steps run in a fixed order: parse the name, look the entry up by ID, take the lock, and only
// then create the AV service. A busy or vanished service therefore never gets an AV service
// created.
std::unique_ptr<DisplayChannel> MacosDisplayBus::open(const Candidate& candidate) {
    const std::optional<uint64_t> entryId = entryIdOf(candidate.name);
    if (!entryId) {
        note("cannot open " + candidate.name + ": not an AV service's name");
        return nullptr;
    }
    // The call takes over the matching description.
    const RegistryObject entry(
        IOServiceGetMatchingService(kIOMainPortDefault, IORegistryEntryIDMatching(*entryId)));
    if (!entry) {
        note("cannot open " + candidate.name + ": its registry entry is gone (unplugged?)");
        return nullptr;
    }
    // Null only when another program holds the service. Without a usable folder or lock file, an
    // empty lock comes back and the open goes on.
    std::shared_ptr<ServiceLock> lock = lockService(candidate.name);
    if (!lock) {
        return nullptr;
    }
    CfObject service(IOAVServiceCreateWithService(kCFAllocatorDefault, entry.get()));
    if (!service) {
        note("cannot open " + candidate.name + ": no display AV service on its entry");
        return nullptr;
    }
    note("opened the AV service of " + candidate.name);
    return std::make_unique<AvServiceChannel>(std::move(service), std::move(lock));
}

// metBusy_ is set by lockService only when a held lock refused this no-wait try. busy is therefore
// false when the name is bad or the entry is gone. waitForLocks_ is restored so later opens wait
// again.
DisplayBus::Opened MacosDisplayBus::openIfFree(const Candidate& candidate) {
    waitForLocks_ = false;
    metBusy_ = false;
    std::unique_ptr<DisplayChannel> channel = open(candidate);
    waitForLocks_ = true;
    const bool busy = !channel && metBusy_;
    return {std::move(channel), busy};
}

// A name this bus already holds gets the same lock back, so a second channel on the service does
// not wait for the first. An expired map entry is dropped and the file is locked anew.
std::shared_ptr<MacosDisplayBus::ServiceLock> MacosDisplayBus::lockService(
    const std::string& name) {
    {
        std::lock_guard guard(locksMutex_);
        if (const auto found = locks_.find(name); found != locks_.end()) {
            if (std::shared_ptr<ServiceLock> held = found->second.lock()) {
                return held;
            }
            locks_.erase(found);
        }
    }
    // Without a folder of this user's own there is nowhere safe to lock: go on without, as a
    // program alone on the monitor does.
    OwnFolder folder = lockFolder_.empty() ? OwnFolder{} : openOwnFolder(lockFolder_);
    if (!folder.fd.valid()) {
        return std::make_shared<ServiceLock>();
    }
    // For example "DCPAVServiceProxy-0x1000.lock". Opening it relative to the folder's descriptor
    // with O_NOFOLLOW means a symbolic link at that name is not followed.
    const std::string file = name + ".lock";
    FileDescriptor fd;
    do {
        fd.reset(::openat(folder.fd.get(), file.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    } while (!fd.valid() && errno == EINTR);
    if (!fd.valid()) {
        return std::make_shared<ServiceLock>();
    }
    // A service that stayed busy through one wait is not waited for again in this search.
    const bool wait = waitForLocks_ && !busy_.contains(name);
    const LockTurns turns(std::move(folder.fd), name + ".turn.");
    // A zero wait makes this a single try; it is used by openIfFree and for a service already
    // found busy in this search.
    const LockWait locked = lockExclusive(fd.get(), wait ? lockWait_ : std::chrono::microseconds{0},
                                          sleep_, clock_, &turns);
    if (locked.error == EWOULDBLOCK) {
        note("the AV service of " + name + " is busy: " + busyTrace(locked, waitForLocks_));
    }
    if (locked.error == EWOULDBLOCK && !waitForLocks_) {
        metBusy_ = true;  // to be waited for later, if no free candidate is the monitor
        return nullptr;
    }
    // Busy through a whole wait. The name is remembered so that later opens in this search fail at
    // once, and the cause names the holder for failureCause.
    if (locked.error == EWOULDBLOCK) {
        busy_.insert(name);
        std::lock_guard guard(causeMutex_);
        cause_ = busyMessage("The display service " + name, locked.holder, lockWait_);
        return nullptr;
    }
    // Any other answer means the file takes no locks: go on without.
    auto lock = std::make_shared<ServiceLock>(ServiceLock{std::move(fd)});
    std::lock_guard guard(locksMutex_);
    locks_[name] = lock;
    return lock;
}

// cause_ is written by candidates and lockService under the same mutex, so a reader on another
// thread gets a whole text.
std::string MacosDisplayBus::failureCause() const {
    std::lock_guard guard(causeMutex_);
    return cause_;
}

}  // namespace bipanel
