/*
 * Models the monitor's side of the wire. write() checks the chip and the fault switches, then
 * decodes a request frame and passes the message to handleRequest(). handleRequest() records the
 * request and either builds the reply to a get or applies or schedules a set. read() then hands
 * that reply out once. Each feature's State holds a current value, a maximum and perhaps a pending
 * change. Every public member except the constructor takes the one mutex, and the private helpers
 * run under the caller's lock.
 */
#include "emulator/m34wq.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

namespace bipanel::emulator {
namespace {

constexpr uint8_t kDisplayAddress = 0x6E;  // the display's 8-bit write address
constexpr uint8_t kLengthBit = 0x80;
constexpr uint8_t kGetOpcode = 0x01;
constexpr uint8_t kReplyOpcode = 0x02;
constexpr uint8_t kSetOpcode = 0x03;
constexpr uint8_t kVendorPage = 0xE0;
constexpr uint8_t kResultOk = 0x00;
constexpr uint8_t kResultUnsupported = 0x01;
constexpr uint8_t kReplyChecksumSeed = 0x50;  // the host's virtual source address
constexpr size_t kReplySize = 12;
constexpr int kNack = -1;

constexpr Feature kPBPMode = vendorFeature(0x0E);
constexpr Feature kOSDTime = vendorFeature(0x30);
constexpr uint16_t kOSDSecondsPerStep = 5;

constexpr std::string_view kStateHeader = "bipanel-demo-state 1";

struct FactoryValue {
    Feature feature;
    uint16_t value;
    uint16_t maximum;
};

// Every feature the monitor answers for, as it leaves the factory. The OSD display time is
// kept as an index 0..5.
constexpr std::array kFactory{
    FactoryValue{vendorFeature(0x0E), 0, 2},    // PBP mode
    FactoryValue{vendorFeature(0x0F), 0, 2},    // second input
    FactoryValue{vendorFeature(0x2C), 0, 8},    // picture mode
    FactoryValue{vcpFeature(0x10), 80, 100},    // brightness
    FactoryValue{vcpFeature(0x12), 50, 100},    // contrast
    FactoryValue{vcpFeature(0x87), 5, 10},      // sharpness
    FactoryValue{vendorFeature(0x07), 3, 5},    // gamma
    FactoryValue{vendorFeature(0x03), 1, 3},    // colour temperature
    FactoryValue{vendorFeature(0x02), 10, 20},  // black equalizer
    FactoryValue{vendorFeature(0x0B), 0, 10},   // low blue light
    FactoryValue{vendorFeature(0x0A), 0, 1},    // aim stabilizer
    FactoryValue{vcpFeature(0x62), 50, 100},    // volume
    FactoryValue{vendorFeature(0x31), 0, 2},    // LED
    FactoryValue{vendorFeature(0x32), 6, 7},    // quick switch up
    FactoryValue{vendorFeature(0x33), 5, 7},    // quick switch down
    FactoryValue{vendorFeature(0x34), 3, 7},    // quick switch right
    FactoryValue{vendorFeature(0x35), 4, 7},    // quick switch left
    FactoryValue{vendorFeature(0x30), 3, 5},    // OSD display time (index)
    FactoryValue{vendorFeature(0x2F), 0, 4},    // OSD transparency
};

// The OSD display time is stored as an index but reported in seconds.
uint16_t onWire(Feature feature, uint16_t stored) {
    if (feature == kOSDTime) {
        // Index i is reported as (i + 1) * 5 seconds, so the factory index 3 gives 20 and the
        // maximum 5 gives 30.
        return static_cast<uint16_t>((stored + 1) * kOSDSecondsPerStep);
    }
    return stored;
}

// A request frame is: length byte (0x80 | n), n message bytes, checksum over the display
// address, the host address and everything before it. Returns the message when all of that
// holds.
std::optional<std::span<const uint8_t>> messageOf(std::span<const uint8_t> frame) {
    // The top bit of the first byte marks it as a length byte; without that bit, or with fewer
    // than two bytes, there is no frame.
    if (frame.size() < 2 || (frame[0] & kLengthBit) == 0) {
        return std::nullopt;
    }
    // The low seven bits give n, so a length byte of 0x83 means three message bytes and a frame of
    // exactly 5 bytes.
    const size_t length = frame[0] & ~kLengthBit & 0xFF;
    if (frame.size() != length + 2) {
        return std::nullopt;
    }
    uint8_t checksum = kDisplayAddress ^ M34WQ::kHostAddress;
    // Every byte but the last, the length byte included, is folded in; the result must equal the
    // last byte.
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        checksum ^= frame[i];
    }
    if (checksum != frame.back()) {
        return std::nullopt;
    }
    return frame.subspan(1, length);
}

// Splits "a b c" at single spaces; empty fields are kept so stray spaces are caught.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        const size_t space = line.find(' ', start);
        // With no space left, npos - start makes substr take the rest of the line. So "vcp  10 80"
        // splits into four fields, one of them empty, and is rejected.
        out.push_back(line.substr(start, space - start));
        if (space == std::string_view::npos) {
            return out;
        }
        start = space + 1;
    }
}

template <typename T>
bool parseNumber(std::string_view text, int base, size_t maxDigits, T& out) {
    // The digit limit is checked before parsing, so long runs of leading zeros are refused.
    // from_chars must use up the whole text, so any trailing character fails.
    if (text.empty() || text.size() > maxDigits) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

M34WQ::M34WQ(Clock clock) : clock_(std::move(clock)) {
    if (!clock_) {
        const auto origin = std::chrono::steady_clock::now();
        clock_ = [origin] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - origin);
        };
    }
    // Every factory feature gets a State with its default value and no pending change; nothing
    // else ever adds a feature to features_.
    for (const auto& factory : kFactory) {
        features_.emplace(factory.feature, State{factory.value, factory.maximum, {}});
    }
}

int M34WQ::write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    // The chip test short-circuits, so transfers to other chips never count against the vanish or
    // return counters.
    if (chip != kChipAddress || transferFails()) {
        return kNack;
    }
    if (faults_.failWrites > 0) {
        --faults_.failWrites;
        return kNack;
    }
    if (dataAddress != kHostAddress) {
        return 0;
    }
    // The display answers only the latest request; anything it cannot decode leaves no answer.
    pendingReply_.reset();
    // A frame with a bad length or checksum still gets status 0; the host only finds out when its
    // read NACKs for want of a reply.
    if (const auto message = messageOf(bytes)) {
        handleRequest(*message);
    }
    return 0;
}

int M34WQ::read(uint8_t chip, uint8_t /*dataAddress*/, std::span<uint8_t> into) {
    std::lock_guard lock(mutex_);
    if (chip != kChipAddress || transferFails()) {
        return kNack;
    }
    if (faults_.failReads > 0) {
        --faults_.failReads;
        return kNack;
    }
    if (!pendingReply_) {
        return kNack;
    }
    // A shorter buffer gets the first bytes of the 12-byte reply, and a longer one is zero-filled
    // past them.
    const size_t count = std::min(into.size(), pendingReply_->size());
    std::copy_n(pendingReply_->begin(), count, into.begin());
    std::fill(into.begin() + static_cast<std::ptrdiff_t>(count), into.end(), uint8_t{0});
    pendingReply_.reset();
    return 0;
}

std::optional<uint16_t> M34WQ::reported(Feature feature) const {
    std::lock_guard lock(mutex_);
    const auto found = features_.find(feature);
    if (found == features_.end()) {
        return std::nullopt;
    }
    // Uses visible() rather than settle(), so looking neither applies a due change nor spends one
    // of its counted reads.
    return onWire(feature, visible(found->second));
}

void M34WQ::store(Feature feature, uint16_t value) {
    std::lock_guard lock(mutex_);
    const auto found = features_.find(feature);
    if (found == features_.end()) {
        return;
    }
    found->second.current = value;
    found->second.pending.reset();
    found->second.pendingReads = 0;
}

std::optional<uint16_t> M34WQ::maximum(Feature feature) const {
    std::lock_guard lock(mutex_);
    const auto found = features_.find(feature);
    if (found == features_.end()) {
        return std::nullopt;
    }
    return onWire(feature, found->second.maximum);
}

Faults M34WQ::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void M34WQ::setFaults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

void M34WQ::setAbsent(bool absent) {
    std::lock_guard lock(mutex_);
    faults_.absent = absent;
}

std::vector<Request> M34WQ::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void M34WQ::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::string M34WQ::save() const {
    std::lock_guard lock(mutex_);
    std::string text(kStateHeader);
    text += '\n';
    for (const auto& [feature, state] : features_) {
        std::array<char, 32> line{};
        const auto value = state.pending.value_or(state.current);
        // Features come out in map order, standard codes before the vendor page, each line like
        // "vcp 10 80". A pending change is written as if it had already happened, so a load
        // applies it at once.
        const int length = std::snprintf(line.data(), line.size(), "%s %02x %u\n",
                                         feature.vendor ? "vendor" : "vcp", unsigned{feature.code},
                                         unsigned{value});
        text.append(line.data(), static_cast<size_t>(length));
    }
    return text;
}

std::map<Feature, uint16_t> M34WQ::stored() const {
    std::lock_guard lock(mutex_);
    std::map<Feature, uint16_t> values;
    for (const auto& [feature, state] : features_) {
        values.emplace(feature, state.pending.value_or(state.current));
    }
    return values;
}

bool M34WQ::load(std::string_view text) {
    // Every line ends in a newline, so a cut-off last line is caught as well.
    if (text.empty() || text.back() != '\n') {
        return false;
    }
    text.remove_suffix(1);
    std::map<Feature, uint16_t> loaded;
    bool header = true;
    // The lock is held from the first line on, but features_ changes only after every check has
    // passed, so a rejected text leaves the model untouched.
    std::lock_guard lock(mutex_);
    // start runs one past each newline. The last line, left without a newline by remove_suffix, is
    // still read, and then start passes the end.
    for (size_t start = 0; start <= text.size();) {
        const size_t newline = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, newline - start);
        start = newline + 1;
        if (header) {
            if (line != kStateHeader) {
                return false;
            }
            header = false;
            continue;
        }
        const auto parts = fields(line);
        if (parts.size() != 3 || (parts[0] != "vcp" && parts[0] != "vendor")) {
            return false;
        }
        uint8_t code = 0;
        unsigned value = 0;
        if (parts[1].size() != 2 || !parseNumber(parts[1], 16, 2, code) ||
            !parseNumber(parts[2], 10, 5, value)) {
            return false;
        }
        const Feature feature{parts[0] == "vendor", code};
        const auto found = features_.find(feature);
        // Each line must name a known feature, be within its stored maximum (the OSD time as an
        // index up to 5) and not repeat an earlier line.
        if (found == features_.end() || value > found->second.maximum ||
            !loaded.emplace(feature, static_cast<uint16_t>(value)).second) {
            return false;
        }
    }
    // With only known features taken and no repeats allowed, equal sizes mean every feature
    // appeared exactly once.
    if (loaded.size() != features_.size()) {
        return false;
    }
    for (auto& [feature, state] : features_) {
        state.current = loaded.at(feature);
        state.pending.reset();
        state.pendingReads = 0;
    }
    return true;
}

bool M34WQ::transferFails() {
    // While absent, every transfer fails and any unread reply is lost. With returnAfterTransfers
    // at 2, two transfers fail, the second clears absence and sets the counter to -1, and the
    // third goes through.
    if (faults_.absent) {
        pendingReply_.reset();
        if (faults_.returnAfterTransfers > 0 && --faults_.returnAfterTransfers == 0) {
            faults_.absent = false;
            faults_.returnAfterTransfers = -1;
        }
        return true;
    }
    // With vanishAfterTransfers at 3, three more transfers succeed and the third marks the monitor
    // absent, once only.
    if (faults_.vanishAfterTransfers > 0 && --faults_.vanishAfterTransfers == 0) {
        // This transfer still goes through; the next one finds no monitor.
        faults_.absent = true;
        faults_.vanishAfterTransfers = -1;
    }
    return false;
}

void M34WQ::handleRequest(std::span<const uint8_t> message) {
    const auto be16 = [](uint8_t hi, uint8_t lo) { return static_cast<uint16_t>(hi << 8 | lo); };
    std::optional<Request> request;
    // The opcode and the length pick the form; the vendor forms also need 0xE0 in the second byte,
    // and sets carry the value high byte first.
    if (message.size() == 2 && message[0] == kGetOpcode) {
        request = Request{Request::Kind::get, vcpFeature(message[1])};
    } else if (message.size() == 3 && message[0] == kGetOpcode && message[1] == kVendorPage) {
        request = Request{Request::Kind::get, vendorFeature(message[2])};
    } else if (message.size() == 4 && message[0] == kSetOpcode) {
        request = Request{Request::Kind::set, vcpFeature(message[1]), be16(message[2], message[3])};
    } else if (message.size() == 5 && message[0] == kSetOpcode && message[1] == kVendorPage) {
        request =
            Request{Request::Kind::set, vendorFeature(message[2]), be16(message[3], message[4])};
    }
    if (!request) {
        return;  // some other command: the display has nothing to say
    }
    requests_.push_back(*request);

    const auto found = features_.find(request->feature);
    State* state = found == features_.end() ? nullptr : &found->second;
    if (request->kind == Request::Kind::get) {
        if (state != nullptr) {
            settle(*state);
        }
        // A get for an unknown feature still answers, with the unsupported result code and zeros.
        pendingReply_ = reply(request->feature, state);
        return;
    }

    // A set for an unknown feature, above the maximum, or while changes are ignored is dropped
    // with no error or reply. The value is compared in stored units, so the OSD time must be sent
    // as an index.
    if (state == nullptr || request->value > state->maximum || faults_.ignoreChanges) {
        return;
    }
    // Only PBP mode waits on the clock. A negative changeAfterReads counts as zero, and a later
    // set replaces any pending change.
    const auto delay = request->feature == kPBPMode ? kPBPDelay : std::chrono::microseconds::zero();
    const int reads = std::max(faults_.changeAfterReads, 0);
    if (delay == std::chrono::microseconds::zero() && reads == 0) {
        state->current = request->value;
        state->pending.reset();
        state->pendingReads = 0;
        return;
    }
    state->pending = request->value;
    state->pendingAt = clock_() + delay;
    state->pendingReads = reads;
}

bool M34WQ::due(const State& state) const {
    // With changeAfterReads at 2 and no delay, two gets answer the old value and the third settles
    // and answers the new one.
    return state.pending && state.pendingReads <= 0 && clock_() >= state.pendingAt;
}

uint16_t M34WQ::visible(const State& state) const {
    return due(state) ? *state.pending : state.current;
}

// Only a get calls this, so a due change becomes current at the next get, not when its time comes.
void M34WQ::settle(State& state) {
    if (due(state)) {
        state.current = *state.pending;
        state.pending.reset();
    }
}

std::vector<uint8_t> M34WQ::reply(Feature feature, State* state) {
    uint8_t result = kResultOk;
    uint16_t max = 0;
    uint16_t value = 0;
    if (state == nullptr) {
        result = kResultUnsupported;
    } else if (faults_.errorReplies > 0) {
        --faults_.errorReplies;
        result = kResultUnsupported;
    } else {
        max = onWire(feature, state->maximum);
        value = onWire(feature, state->current);
        // Answered with the old value: one read closer to the change showing.
        if (state->pending && state->pendingReads > 0) {
            --state->pendingReads;
        }
    }

    // Display address, a length byte for 8 message bytes, opcode and result, then the feature as
    // code and 0 or as 0xE0 and sub-code, then maximum and value high byte first.
    std::vector<uint8_t> bytes{kDisplayAddress,
                               static_cast<uint8_t>(kLengthBit | 8),
                               kReplyOpcode,
                               result,
                               feature.vendor ? kVendorPage : feature.code,
                               feature.vendor ? feature.code : uint8_t{0},
                               static_cast<uint8_t>(max >> 8),
                               static_cast<uint8_t>(max & 0xFF),
                               static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value & 0xFF)};
    // The reply checksum starts from 0x50 instead of the request's 0x6E ^ 0x51, and it covers
    // every byte above, the display address included.
    uint8_t checksum = kReplyChecksumSeed;
    for (const uint8_t byte : bytes) {
        checksum ^= byte;
    }
    if (faults_.corruptChecksums > 0) {
        --faults_.corruptChecksums;
        checksum ^= 0xFF;
    }
    bytes.push_back(checksum);
    // Ten bytes plus the checksum make 11, so one zero byte pads the reply to 12.
    bytes.resize(kReplySize, 0);
    return bytes;
}

}  // namespace bipanel::emulator
