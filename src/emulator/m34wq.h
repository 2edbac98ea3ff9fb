#pragma once
// An emulated M34WQ: a device model that speaks DDC/CI on the wire. It decodes request frames
// itself (length byte, opcode, XOR checksum over 0x6E, 0x51 and the message), keeps the current
// and maximum value of every feature the monitor has, and builds 12-byte VCP Feature Replies
// with the display's checksum. It models the monitor's quirks: the OSD display time is written
// as an index and read back in seconds, and a PBP change takes effect only after a delay.
// Faults can be switched on per test.
//
// This model knows nothing of the link that talks to it; it uses the standard library only.
// Every member is safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bipanel::emulator {

// Time since an arbitrary origin: a virtual clock in tests, the steady clock in the demo.
using Clock = std::function<std::chrono::microseconds()>;

// A feature of the display: a standard VCP code, or a sub-code on the vendor page 0xE0.
struct Feature {
    bool vendor;
    uint8_t code;
    friend constexpr auto operator<=>(const Feature&, const Feature&) = default;
};
constexpr Feature vcpFeature(uint8_t code) {
    return {false, code};
}
constexpr Feature vendorFeature(uint8_t code) {
    return {true, code};
}

// Fault switches. Counters count down as the fault fires; zero means off.
struct Faults {
    int failWrites = 0;             // the next N writes fail (non-zero status, request lost)
    int failReads = 0;              // the next N reads fail (non-zero status)
    int corruptChecksums = 0;       // the next N replies carry a wrong checksum
    int errorReplies = 0;           // the next N replies carry result code 0x01
    bool ignoreChanges = false;     // set requests are taken in but change nothing
    int changeAfterReads = 0;       // a change shows only after N get requests of its feature
    bool absent = false;            // the monitor is gone: every transfer fails
    int vanishAfterTransfers = -1;  // after N more transfers the monitor becomes absent
    int returnAfterTransfers = -1;  // while absent, after N failed transfers it comes back
};

// One request the model decoded, in arrival order.
struct Request {
    enum class Kind { get, set } kind;
    Feature feature;
    uint16_t value = 0;  // the value of a set request
};

class M34WQ {
  public:
    static constexpr uint8_t kChipAddress = 0x37;
    static constexpr uint8_t kHostAddress = 0x51;
    static constexpr std::chrono::microseconds kPBPDelay{1'500'000};

    explicit M34WQ(Clock clock);

    // The wire. Status 0 means the transfer happened; anything else is a NACK.
    int write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes);
    int read(uint8_t chip, uint8_t dataAddress, std::span<uint8_t> into);

    // The value a Get would report now (the display time in seconds), none for an unknown feature.
    std::optional<uint16_t> reported(Feature feature) const;
    // Sets the stored value directly, as the monitor's own buttons would. Takes effect at once.
    // The OSD display time is stored as its index 0..5. Any value is taken, even one past the
    // maximum, so tests can show what the link does with a value the monitor should not report.
    void store(Feature feature, uint16_t value);
    // The maximum a Get would report (30 seconds for the OSD display time).
    std::optional<uint16_t> maximum(Feature feature) const;

    Faults faults() const;
    void setFaults(const Faults& faults);
    void setAbsent(bool absent);
    std::vector<Request> requests() const;
    void clearRequests();

    // The stored values as text, and back. load() leaves the model unchanged and returns false
    // when the text is not a state this model wrote.
    std::string save() const;
    bool load(std::string_view text);
    // The stored value of every feature, as save() writes them (a pending change included).
    std::map<Feature, uint16_t> stored() const;

  private:
    struct State {
        uint16_t current;
        uint16_t maximum;
        std::optional<uint16_t> pending;        // a change not yet visible
        std::chrono::microseconds pendingAt{};  // when it becomes visible
        int pendingReads = 0;                   // get requests still to see before it shows
    };

    bool transferFails();  // counts a transfer against the absence switches
    void handleRequest(std::span<const uint8_t> message);
    bool due(const State& state) const;          // a pending change may show now
    uint16_t visible(const State& state) const;  // the stored value a get would see now
    void settle(State& state);                   // makes a due change the current value
    std::vector<uint8_t> reply(Feature feature, State* state);

    Clock clock_;
    mutable std::mutex mutex_;
    std::map<Feature, State> features_;
    Faults faults_;
    std::vector<Request> requests_;
    std::optional<std::vector<uint8_t>> pendingReply_;  // answer to the last get request
};

}  // namespace bipanel::emulator
