// The stand-in's IOKit, Core Foundation and AV service calls, over the fake registry.
#include "macos_standin/fake_registry.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "platform/macos/av_service_calls.h"

namespace bipanel::standin {

// A Core Foundation object; its address is its CFTypeRef.
struct CfThing {
    // The address of each object is the key it is stored under in State::things, so a CFTypeRef
    // cast back from it finds the object again; references starts at 1 for the caller that created
    // it.
    enum class Kind { string, number, dictionary, avService } kind;
    std::string text;                 // string: the text; dictionary: the service name matched
    std::optional<uint64_t> matchId;  // dictionary: the entry ID matched
    uint64_t entryId = 0;             // avService: the entry it was created on
    // The object stays in the map after this reaches 0, so a later use of the same reference is
    // found and logged as a misuse rather than touching freed memory.
    int references = 1;
};

// A registry object: an entry or an iterator over entries.
struct Handle {
    // Numbered by State::nextHandle rather than by address; like CfThing, a handle is kept after
    // its last release so that stale numbers are recognised.
    enum class Kind { entry, iterator } kind;
    uint64_t entryId = 0;         // entry
    std::vector<uint64_t> order;  // iterator: the entries matched, in registry order
    std::size_t next = 0;         // iterator: the next one to hand out
    int references = 1;
};

// All shared by the C functions through the active pointer; each of them takes the mutex first, so
// calls from several threads see one consistent registry.
struct FakeRegistry::State {
    // Mutable so that the const accessors such as outstanding() can lock it too.
    mutable std::mutex mutex;
    // A vector rather than a map so that matching hands entries out in the order they were added.
    std::vector<std::pair<uint64_t, Service>> entries;  // registry order
    uint64_t nextEntryId = 0x100000a11;
    std::map<const void*, std::unique_ptr<CfThing>> things;
    std::map<io_object_t, Handle> handles;
    io_object_t nextHandle = 0x1003;
    // Counts every object and handle ever made and is never lowered, so a test can compare it with
    // outstanding() to see how many were released.
    int handedOut = 0;
    std::vector<std::string> misuses;
    std::map<uint64_t, int> avCreated;
    std::vector<Transfer> transfers;

    // Linear search, null once remove() has dropped the entry; handles keep their entry ID, so
    // this is how later calls notice the entry has gone.
    const Service* entry(uint64_t entryId) const {
        for (const auto& [id, service] : entries) {
            if (id == entryId) {
                return &service;
            }
        }
        return nullptr;
    }

    CfThing* make(CfThing thing) {
        auto owned = std::make_unique<CfThing>(std::move(thing));
        CfThing* raw = owned.get();
        things.emplace(raw, std::move(owned));
        ++handedOut;
        return raw;
    }

    io_object_t makeHandle(Handle handle) {
        const io_object_t number = nextHandle++;
        handles.emplace(number, std::move(handle));
        ++handedOut;
        return number;
    }

    // The live object behind a reference, or null (noting the misuse).
    CfThing* live(CFTypeRef ref, const char* call) {
        const auto found = things.find(ref);
        if (found == things.end() || found->second->references <= 0) {
            misuses.push_back(std::string(call) + ": not a live object");
            return nullptr;
        }
        return found->second.get();
    }

    Handle* liveHandle(io_object_t object, const char* call) {
        const auto found = handles.find(object);
        if (found == handles.end() || found->second.references <= 0) {
            misuses.push_back(std::string(call) + ": not a live registry object");
            return nullptr;
        }
        return &found->second;
    }

    // The call takes over one reference to the matching description.
    std::optional<CfThing> consumeMatching(mach_port_t port, CFDictionaryRef matching,
                                           const char* call) {
        if (port != kIOMainPortDefault) {
            misuses.push_back(std::string(call) + ": not the main port");
        }
        // A null description returns here without a logged misuse.
        if (matching == nullptr) {
            return std::nullopt;
        }
        CfThing* thing = live(matching, call);
        if (thing == nullptr || thing->kind != CfThing::Kind::dictionary) {
            return std::nullopt;
        }
        // Dropped before the caller looks at what the description matches, so a description of the
        // wrong sort (an ID match given to IOServiceGetMatchingServices, say) is still consumed;
        // the copy returned outlives the reference.
        --thing->references;
        return *thing;
    }

    // The AV service's display, for a transfer; null when it is gone or does not answer.
    emulator::M34WQ* display(IOAVServiceRef service, uint64_t& entryId, const char* call) {
        CfThing* thing = live(service, call);
        if (thing == nullptr || thing->kind != CfThing::Kind::avService) {
            return nullptr;
        }
        // Set before the entry is looked up, so the transfer log still names the entry when it has
        // been removed.
        entryId = thing->entryId;
        const Service* present = entry(entryId);
        return present ? present->monitor.get() : nullptr;
    }
};

namespace {

// Set by the newest FakeRegistry; each constructor keeps the one before it and its destructor puts
// it back, so registries nest in stack order.
FakeRegistry::State* active = nullptr;

constexpr CFTypeID kStringType = 7;
constexpr CFTypeID kNumberType = 22;
constexpr CFTypeID kDictionaryType = 18;
constexpr CFTypeID kAvServiceType = 1000;

// With no registry installed there is nothing to answer from, so the process stops at once instead
// of reading through a null pointer.
FakeRegistry::State& state() {
    if (active == nullptr) {
        std::abort();  // an IOKit call with no fake registry in place
    }
    return *active;
}

}  // namespace

// Becomes the registry all the C calls below use until it is destroyed.
FakeRegistry::FakeRegistry() : state_(std::make_unique<State>()), previous_(active) {
    active = state_.get();
}

FakeRegistry::~FakeRegistry() {
    active = previous_;
}

uint64_t FakeRegistry::add(Service service) {
    std::lock_guard lock(state_->mutex);
    const uint64_t id = state_->nextEntryId;
    // Entry IDs grow by a fixed step, so no two entries added to one registry share an ID.
    state_->nextEntryId += 0x1c;
    state_->entries.emplace_back(id, std::move(service));
    return id;
}

void FakeRegistry::remove(uint64_t entryId) {
    std::lock_guard lock(state_->mutex);
    // Handles and iterators already made for this entry stay live; only lookups through entry()
    // start failing.
    std::erase_if(state_->entries, [&](const auto& entry) { return entry.first == entryId; });
}

int FakeRegistry::outstanding() const {
    std::lock_guard lock(state_->mutex);
    // Counts only what still holds a reference: a string created and released once adds 1 to
    // handedOut() and 0 here.
    int count = 0;
    for (const auto& [ref, thing] : state_->things) {
        count += thing->references > 0;
    }
    for (const auto& [object, handle] : state_->handles) {
        count += handle.references > 0;
    }
    return count;
}

int FakeRegistry::handedOut() const {
    std::lock_guard lock(state_->mutex);
    return state_->handedOut;
}

std::vector<std::string> FakeRegistry::misuses() const {
    std::lock_guard lock(state_->mutex);
    return state_->misuses;
}

int FakeRegistry::avServicesCreated(uint64_t entryId) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->avCreated.find(entryId);
    return found == state_->avCreated.end() ? 0 : found->second;
}

std::vector<Transfer> FakeRegistry::transfers() const {
    std::lock_guard lock(state_->mutex);
    return state_->transfers;
}

}  // namespace bipanel::standin

using bipanel::standin::CfThing;
using bipanel::standin::Handle;
using bipanel::standin::state;

extern "C" {

// The allocator and port checks below compare against these values.
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const mach_port_t kIOMainPortDefault = 0;

// Lets callers test CFGetTypeID(x) == CFStringGetTypeID(), which holds only for string objects.
CFTypeID CFStringGetTypeID(void) {
    return bipanel::standin::kStringType;
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const CfThing* thing = s.live(cf, "CFGetTypeID");
    if (thing == nullptr) {
        // A dead or unknown reference gets type 0, which equals none of the constants above.
        return 0;
    }
    switch (thing->kind) {
        case CfThing::Kind::string:
            return bipanel::standin::kStringType;
        case CfThing::Kind::number:
            return bipanel::standin::kNumberType;
        case CfThing::Kind::dictionary:
            return bipanel::standin::kDictionaryType;
        case CfThing::Kind::avService:
            return bipanel::standin::kAvServiceType;
    }
    return 0;
}

void CFRelease(CFTypeRef cf) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (CfThing* thing = s.live(cf, "CFRelease")) {
        // A second release of the same object finds references at 0 and is logged as a misuse
        // instead.
        --thing->references;
    }
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (alloc != kCFAllocatorDefault || encoding != kCFStringEncodingUTF8 || cStr == nullptr) {
        s.misuses.push_back("CFStringCreateWithCString: unexpected arguments");
        return nullptr;
    }
    // The text is copied into the object, so the caller's buffer may change afterwards.
    return reinterpret_cast<CFStringRef>(s.make({CfThing::Kind::string, cStr, {}, 0, 1}));
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const CfThing* thing = s.live(theString, "CFStringGetCString");
    // bufferSize is checked for being negative before the cast, which would otherwise turn it into
    // a huge size; the terminating zero must fit too, so "DP" needs 3 bytes and a bufferSize of 2
    // returns 0 with the buffer untouched.
    if (thing == nullptr || thing->kind != CfThing::Kind::string ||
        encoding != kCFStringEncodingUTF8 || bufferSize < 0 ||
        thing->text.size() + 1 > static_cast<std::size_t>(bufferSize)) {
        return 0;
    }
    std::memcpy(buffer, thing->text.c_str(), thing->text.size() + 1);
    return 1;
}

CFMutableDictionaryRef IOServiceNameMatching(const char* name) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return reinterpret_cast<CFMutableDictionaryRef>(
        s.make({CfThing::Kind::dictionary, name, {}, 0, 1}));
}

CFMutableDictionaryRef IORegistryEntryIDMatching(uint64_t entryID) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // An ID description keeps text empty; IOServiceGetMatchingServices tells the two sorts apart
    // by whether matchId is set.
    return reinterpret_cast<CFMutableDictionaryRef>(
        s.make({CfThing::Kind::dictionary, {}, entryID, 0, 1}));
}

kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching,
                                           io_iterator_t* existing) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const std::optional<CfThing> description =
        s.consumeMatching(mainPort, matching, "IOServiceGetMatchingServices");
    // Only name descriptions are accepted here; an ID description has been consumed all the same.
    if (!description || description->matchId) {
        return static_cast<kern_return_t>(kIOReturnBadArgument);
    }
    // The iterator keeps the IDs matched now: entries added later are not seen, and a name nothing
    // matches still succeeds with an empty iterator.
    Handle iterator{Handle::Kind::iterator};
    for (const auto& [id, service] : s.entries) {
        if (service.serviceName == description->text) {
            iterator.order.push_back(id);
        }
    }
    *existing = s.makeHandle(std::move(iterator));
    return KERN_SUCCESS;
}

io_service_t IOServiceGetMatchingService(mach_port_t mainPort, CFDictionaryRef matching) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const std::optional<CfThing> description =
        s.consumeMatching(mainPort, matching, "IOServiceGetMatchingService");
    // Returns 0 for a name description and for an ID the registry no longer holds, after consuming
    // the description in both cases.
    if (!description || !description->matchId || s.entry(*description->matchId) == nullptr) {
        return 0;
    }
    return s.makeHandle({Handle::Kind::entry, *description->matchId});
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    Handle* handle = s.liveHandle(iterator, "IOIteratorNext");
    if (handle == nullptr || handle->kind != Handle::Kind::iterator) {
        // A released iterator or an entry handle given here yields 0 like an exhausted iterator.
        return 0;
    }
    // An entry that left the registry meanwhile is passed over, as the kernel's iterator does.
    while (handle->next < handle->order.size()) {
        // next is advanced before the check, so a removed entry is passed over for good and the
        // loop cannot revisit it.
        const uint64_t id = handle->order[handle->next++];
        if (s.entry(id) != nullptr) {
            // Each entry handed out is a new handle with one reference, which the caller must
            // release with IOObjectRelease.
            return s.makeHandle({Handle::Kind::entry, id});
        }
    }
    return 0;
}

kern_return_t IOObjectRelease(io_object_t object) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    Handle* handle = s.liveHandle(object, "IOObjectRelease");
    if (handle == nullptr) {
        return static_cast<kern_return_t>(kIOReturnBadArgument);
    }
    // Works on entries and iterators alike; releasing past zero is logged by liveHandle on the
    // next call.
    --handle->references;
    return KERN_SUCCESS;
}

kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Only the handle is checked, so the ID of an entry already removed is still reported.
    const Handle* handle = s.liveHandle(entry, "IORegistryEntryGetRegistryEntryID");
    if (handle == nullptr || handle->kind != Handle::Kind::entry) {
        return static_cast<kern_return_t>(kIOReturnBadArgument);
    }
    *entryID = handle->entryId;
    return KERN_SUCCESS;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const Handle* handle = s.liveHandle(entry, "IORegistryEntryCreateCFProperty");
    // Both lookups run before any check, so a bad handle and a bad key are each logged.
    const CfThing* name = s.live(key, "IORegistryEntryCreateCFProperty");
    if (allocator != kCFAllocatorDefault || options != 0) {
        s.misuses.push_back("IORegistryEntryCreateCFProperty: unexpected allocator or options");
    }
    // Only the "Location" key has a value; any other key yields null, as an absent property would.
    if (handle == nullptr || handle->kind != Handle::Kind::entry || name == nullptr ||
        name->kind != CfThing::Kind::string || name->text != "Location") {
        return nullptr;
    }
    const bipanel::standin::Service* service = s.entry(handle->entryId);
    if (service == nullptr) {
        return nullptr;
    }
    if (const auto* text = std::get_if<std::string>(&service->location)) {
        return s.make({CfThing::Kind::string, *text, {}, 0, 1});
    }
    if (std::holds_alternative<int>(service->location)) {
        // A number object carries no value in the fake, so only its type can be told from it.
        return s.make({CfThing::Kind::number, {}, {}, 0, 1});
    }
    return nullptr;
}

IOAVServiceRef IOAVServiceCreateWithService(CFAllocatorRef allocator, io_service_t service) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (allocator != kCFAllocatorDefault) {
        s.misuses.push_back("IOAVServiceCreateWithService: unexpected allocator");
    }
    const Handle* handle = s.liveHandle(service, "IOAVServiceCreateWithService");
    if (handle == nullptr || handle->kind != Handle::Kind::entry) {
        return nullptr;
    }
    const bipanel::standin::Service* present = s.entry(handle->entryId);
    if (present == nullptr || !present->hasAvService) {
        return nullptr;
    }
    // Counted per entry so tests can check how often a service was created for one display.
    ++s.avCreated[handle->entryId];
    return s.make({CfThing::Kind::avService, {}, {}, handle->entryId, 1});
}

IOReturn IOAVServiceWriteI2C(IOAVServiceRef service, uint32_t chipAddress, uint32_t dataAddress,
                             const void* bytes, uint32_t count) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    uint64_t entryId = 0;
    bipanel::emulator::M34WQ* monitor = s.display(service, entryId, "IOAVServiceWriteI2C");
    const std::span<const uint8_t> sent(static_cast<const uint8_t*>(bytes), count);
    int status = static_cast<int>(kIOReturnNotResponding);
    // Addresses that do not fit in a byte never reach the monitor: chipAddress 0x137 leaves status
    // at kIOReturnNotResponding.
    if (monitor != nullptr && chipAddress <= 0xFF && dataAddress <= 0xFF) {
        status = monitor->write(static_cast<uint8_t>(chipAddress),
                                static_cast<uint8_t>(dataAddress), sent);
    }
    // Every write is logged, failed ones included, with the bytes sent and the calling thread.
    s.transfers.push_back({entryId,
                           true,
                           chipAddress,
                           dataAddress,
                           {sent.begin(), sent.end()},
                           status,
                           std::this_thread::get_id()});
    return status;
}

IOReturn IOAVServiceReadI2C(IOAVServiceRef service, uint32_t chipAddress, uint32_t dataAddress,
                            void* buffer, uint32_t count) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    uint64_t entryId = 0;
    bipanel::emulator::M34WQ* monitor = s.display(service, entryId, "IOAVServiceReadI2C");
    const std::span<uint8_t> into(static_cast<uint8_t*>(buffer), count);
    int status = static_cast<int>(kIOReturnNotResponding);
    if (monitor != nullptr && chipAddress <= 0xFF && dataAddress <= 0xFF) {
        status = monitor->read(static_cast<uint8_t>(chipAddress), static_cast<uint8_t>(dataAddress),
                               into);
    }
    // The bytes logged are the buffer's contents after the call, so a failed read records whatever
    // the caller's buffer held.
    s.transfers.push_back({entryId,
                           false,
                           chipAddress,
                           dataAddress,
                           {into.begin(), into.end()},
                           status,
                           std::this_thread::get_id()});
    return status;
}

}  // extern "C"
