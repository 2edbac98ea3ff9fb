#include "platform/macos/macos_display_bus.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/macos/av_service_calls.h"
#include "platform/macos/registry_objects.h"

namespace bipanel {
namespace {

constexpr const char* kServiceName = "DCPAVServiceProxy";
constexpr const char* kLocationKey = "Location";
constexpr std::string_view kNamePrefix = "DCPAVServiceProxy-0x";
// Longer than any location text the registry uses; a longer one is not one of ours.
constexpr std::size_t kMaxLocation = 63;

std::string nameOf(uint64_t entryId) {
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), entryId, 16).ptr;
    return std::string(kNamePrefix) + std::string(digits.data(), end);
}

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
    std::array<char, kMaxLocation + 1> text{};
    if (!CFStringGetCString(static_cast<CFStringRef>(value.get()), text.data(),
                            static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8)) {
        return std::nullopt;
    }
    return std::string(text.data());
}

// One display AV service, owned and released when the channel is dropped.
class AvServiceChannel : public DisplayChannel {
  public:
    explicit AvServiceChannel(CfObject service) : service_(std::move(service)) {}

    int write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) override {
        if (bytes.size() > kMaxTransfer) {
            return static_cast<int>(kIOReturnBadArgument);
        }
        return IOAVServiceWriteI2C(service_.get(), chip, dataAddress, bytes.data(),
                                   static_cast<uint32_t>(bytes.size()));
    }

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
};

}  // namespace

std::vector<DisplayBus::Candidate> MacosDisplayBus::candidates() {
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
    CfObject service(IOAVServiceCreateWithService(kCFAllocatorDefault, entry.get()));
    if (!service) {
        note("cannot open " + candidate.name + ": no display AV service on its entry");
        return nullptr;
    }
    note("opened the AV service of " + candidate.name);
    return std::make_unique<AvServiceChannel>(std::move(service));
}

}  // namespace bipanel
