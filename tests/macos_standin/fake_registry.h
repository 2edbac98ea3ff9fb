#pragma once
// The fake I/O registry behind the IOKit and Core Foundation stand-in (IOKit/IOKitLib.h,
// CoreFoundation/CoreFoundation.h here): registry entries with a service name, a "Location"
// property and an AV service, whose I2C transfers reach an emulated M34WQ. It counts every
// object it hands out and every release, so a test can prove that each is released exactly
// once, and it notes every call the real platform would refuse or that breaks ownership.
//
// The IOKit calls see one registry: the one constructed last and not yet destroyed.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "emulator/m34wq.h"

namespace bipanel::standin {

// What an entry's "Location" property holds: nothing, a text, or a number.
struct NoProperty {};
using Property = std::variant<NoProperty, std::string, int>;

struct Service {
    Property location = std::string("External");
    bool hasAvService = true;  // IOAVServiceCreateWithService yields a service
    // The display behind the AV service; none: every transfer fails, as with a display that
    // does not answer.
    std::shared_ptr<emulator::M34WQ> monitor;
    std::string serviceName = "DCPAVServiceProxy";
};

// One I2C transfer through an AV service, as the display side made it.
struct Transfer {
    uint64_t entryId;
    bool write;
    uint32_t chip;
    uint32_t dataAddress;
    std::vector<uint8_t> bytes;  // written, or as read back
    int status;
    std::thread::id thread;  // who made it, when several programs share the registry
};

class FakeRegistry {
  public:
    FakeRegistry();
    ~FakeRegistry();
    FakeRegistry(const FakeRegistry&) = delete;
    FakeRegistry& operator=(const FakeRegistry&) = delete;

    // Adds an entry at the end of registry order. Returns its registry entry ID.
    uint64_t add(Service service);
    // The entry leaves the registry, as when its display is unplugged. AV services already
    // created on it fail every transfer from then on.
    void remove(uint64_t entryId);

    // Objects handed out (registry objects, property values, keys, matching descriptions, AV
    // services) and not yet released; and all handed out so far.
    int outstanding() const;
    int handedOut() const;
    // What the real platform would refuse: a release of an object already released or never
    // handed out, use of a released object, a wrong port, allocator or option.
    std::vector<std::string> misuses() const;

    // AV services created on the entry so far.
    int avServicesCreated(uint64_t entryId) const;
    std::vector<Transfer> transfers() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
    State* previous_;
};

}  // namespace bipanel::standin
