// The emulated M34WQ's own request decoding and state file, driven by any sequence of
// operations: raw writes and reads with any chip and data address, well-formed get and set
// frames, fault switches, direct stores, the clock moving on, and load() of any text.
//
// Input: either "S" followed by a state file's text, which load() gets whole; or a stream of
// operations, one byte each followed by its arguments (see step()).
//
// Invariants: a write fails exactly when the chip is wrong, the monitor is absent or a write
// fault is pending; a well-formed get is answered with a reply that keeps the wire rules and
// carries what reported() showed; an immediate change shows at once; a rejected load leaves
// save() unchanged; a state this model saved loads back to the same text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/m34wq.h"
#include "fuzz_check.h"

namespace {

using bipanel::emulator::Faults;
using bipanel::emulator::Feature;
using bipanel::emulator::M34WQ;
using bipanel::emulator::Request;
using bipanel::fuzz::check;
using std::chrono::microseconds;

// The only chip address the emulated monitor answers at; write() and read() expect any other chip
// to be refused, and every well-formed get and set is sent to it with kHost as the data address.
constexpr uint8_t kChip = 0x37;
constexpr uint8_t kHost = 0x51;
// set() leaves kPBPMode out of its immediate-change check, and treats kOSDTime specially because
// the model stores it as an index but reports a derived value.
constexpr Feature kPBPMode{true, 0x0E};
constexpr Feature kOSDTime{true, 0x30};
// Features that feature() draws from for most picks, mixing both pages; after a load that
// succeeds, each one is checked against its maximum.
constexpr Feature kKnown[] = {
    {true, 0x0E},  {true, 0x0F},  {true, 0x2C}, {false, 0x10}, {false, 0x12},
    {false, 0x87}, {true, 0x07},  {true, 0x03}, {true, 0x02},  {true, 0x0B},
    {true, 0x0A},  {false, 0x62}, {true, 0x31}, {true, 0x32},  {true, 0x33},
    {true, 0x34},  {true, 0x35},  {true, 0x30}, {true, 0x2F},
};
// A load operation reads u16() % kMaxLoad bytes, so at most 1023 bytes of text, and fewer if the
// input ends first.
constexpr std::size_t kMaxLoad = 1024;

// Reads the input front to back; past its end every byte is 0.
class Reader {
  public:
    // The position only advances while bytes remain, so reading past the end returns zeros
    // indefinitely and never fails.
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
    // Unlike byte(), this stops at the end of the input instead of padding, so asking for 5 bytes
    // with 2 left returns 2.
    std::vector<uint8_t> bytes(std::size_t count) {
        std::vector<uint8_t> out;
        while (out.size() < count && !done()) {
            out.push_back(byte());
        }
        return out;
    }
    std::string text(std::size_t count) {
        const std::vector<uint8_t> raw = bytes(count);
        return std::string(raw.begin(), raw.end());
    }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A request frame as the host sends it: length byte, message, checksum over 0x6E and 0x51.
std::vector<uint8_t> frame(std::vector<uint8_t> message) {
    // Bit 7 marks the length byte, so a vendor get with message {0x01, 0xE0, code} starts with
    // 0x83; the checksum is the XOR of 0x6E, kHost and every byte before it, the length byte
    // included.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(0x80 | message.size())};
    bytes.insert(bytes.end(), message.begin(), message.end());
    uint8_t checksum = 0x6E ^ kHost;
    for (uint8_t byte : bytes) {
        checksum ^= byte;
    }
    bytes.push_back(checksum);
    return bytes;
}

class Session {
  public:
    // The monitor's clock reads now_, so operation 6 moving now_ forward is the only way emulated
    // time passes.
    Session() : monitor_([this] { return now_; }) {}

    void loadWhole(std::string_view text) { load(text); }

    void step(Reader& in) {
        // The first byte picks one of ten operations; for example 23 % 10 selects a set. Arguments
        // read after the input ends come out as zeros.
        switch (in.byte() % 10) {
            case 0:
                rawWrite(in);
                break;
            case 1:
                rawRead(in);
                break;
            case 2:
                get(feature(in));
                break;
            case 3: {
                const Feature target = feature(in);
                set(target, in.u16());
                break;
            }
            case 4:
                setFaults(in);
                break;
            case 5: {
                const Feature target = feature(in);
                store(target, in.u16());
                break;
            }
            case 6:
                now_ += std::chrono::milliseconds(in.u16());
                break;
            case 7:
                load(in.text(in.u16() % kMaxLoad));
                break;
            case 8:
                roundTrip();
                break;
            default:
                query(feature(in));
                break;
        }
    }

  private:
    // Picks below 0xC0, three quarters of the range, land on a known feature; the rest build an
    // arbitrary feature whose page comes from the pick's low bit and whose code comes from the
    // next byte.
    static Feature feature(Reader& in) {
        const uint8_t pick = in.byte();
        if (pick < 0xC0) {
            return kKnown[pick % std::size(kKnown)];
        }
        return Feature{(pick & 1) != 0, in.byte()};
    }
    // Mostly the display's chip and the host address, sometimes anything.
    static uint8_t chip(Reader& in) {
        // Picks from 0xE0 upward take the next byte as the chip, and that byte may itself be
        // kChip.
        const uint8_t pick = in.byte();
        return pick < 0xE0 ? kChip : in.byte();
    }
    static uint8_t dataAddress(Reader& in) {
        const uint8_t pick = in.byte();
        return pick < 0xE0 ? kHost : in.byte();
    }

    // The stored maximum: the OSD display time is kept as an index 0..5.
    std::optional<uint16_t> storedMaximum(Feature target) const {
        if (target == kOSDTime) {
            return 5;
        }
        return monitor_.maximum(target);
    }

    // Faults are captured before the call, so the check compares the result with the faults that
    // were in force when the write began.
    int write(uint8_t chipAddress, uint8_t data, std::span<const uint8_t> bytes) {
        const Faults before = monitor_.faults();
        const int status = monitor_.write(chipAddress, data, bytes);
        const bool refused = chipAddress != kChip || before.absent || before.failWrites > 0;
        check((status != 0) == refused, "a write fails exactly for a wrong chip or a fault");
        return status;
    }

    // Only one direction is checked: a read on the right chip with no fault pending may still
    // fail, so success is never required.
    int read(uint8_t chipAddress, uint8_t data, std::span<uint8_t> into) {
        const Faults before = monitor_.faults();
        const int status = monitor_.read(chipAddress, data, into);
        if (chipAddress != kChip || before.absent || before.failReads > 0) {
            check(status != 0, "a read fails for a wrong chip or a fault");
        }
        return status;
    }

    void rawWrite(Reader& in) {
        const uint8_t chipAddress = chip(in);
        const uint8_t data = dataAddress(in);
        const std::vector<uint8_t> bytes = in.bytes(in.byte() % 24);
        write(chipAddress, data, bytes);
    }

    void rawRead(Reader& in) {
        const uint8_t chipAddress = chip(in);
        const uint8_t data = dataAddress(in);
        // The buffer is filled with 0xCC, so a tail the monitor never writes cannot pass as zeros;
        // its length ranges from 0 to 23.
        std::vector<uint8_t> into(in.byte() % 24, 0xCC);
        if (read(chipAddress, data, into) == 0) {
            for (std::size_t i = 12; i < into.size(); ++i) {
                check(into[i] == 0, "bytes past the 12-byte reply read as 0");
            }
        }
    }

    // The reported value and the request-log length are taken before the write, so the checks
    // judge the reply against the state the request found.
    void get(Feature target) {
        const Faults before = monitor_.faults();
        const std::optional<uint16_t> shown = monitor_.reported(target);
        const std::size_t logged = monitor_.requests().size();
        const std::vector<uint8_t> request =
            target.vendor ? frame({0x01, 0xE0, target.code}) : frame({0x01, target.code});
        if (write(kChip, kHost, request) != 0) {
            return;
        }
        const std::vector<Request> requests = monitor_.requests();
        check(requests.size() == logged + 1 && requests.back().kind == Request::Kind::get &&
                  requests.back().feature == target,
              "a well-formed get is decoded");

        std::vector<uint8_t> reply(12);
        if (read(kChip, kHost, reply) != 0) {
            return;
        }
        // The checksum starts at 0x50 and covers bytes 0..9. It must match byte 10 exactly when no
        // corrupt-checksum fault was pending.
        uint8_t sum = 0x50;
        for (std::size_t i = 0; i < 10; ++i) {
            sum ^= reply[i];
        }
        check((sum == reply[10]) == (before.corruptChecksums <= 0), "the reply checksum");
        check(reply[0] == 0x6E && reply[1] == 0x88 && reply[2] == 0x02, "the reply header");
        check(target.vendor ? reply[4] == 0xE0 && reply[5] == target.code : reply[4] == target.code,
              "the reply echoes the feature");
        // A reply counts as answered only for a feature the model reports and when no error-reply
        // fault was pending; that decides between result codes 0x00 and 0x01.
        const bool answered = shown.has_value() && before.errorReplies <= 0;
        check(reply[3] == (answered ? 0x00 : 0x01), "the result code");
        if (answered) {
            // The value is in bytes 8 and 9, high byte first, so 0x01 and 0x2C give 300; the
            // maximum is in bytes 6 and 7.
            check(reply[8] * 256 + reply[9] == *shown, "the reply carries the reported value");
            check(reply[6] * 256 + reply[7] == monitor_.maximum(target), "the reply's maximum");
        }
    }

    void set(Feature target, uint16_t value) {
        const Faults before = monitor_.faults();
        const std::vector<uint8_t> request =
            target.vendor ? frame({0x03, 0xE0, target.code, static_cast<uint8_t>(value >> 8),
                                   static_cast<uint8_t>(value)})
                          : frame({0x03, target.code, static_cast<uint8_t>(value >> 8),
                                   static_cast<uint8_t>(value)});
        if (write(kChip, kHost, request) != 0) {
            return;
        }
        const std::optional<uint16_t> maximum = storedMaximum(target);
        // A change counts as immediate only when the value fits the stored maximum, no fault holds
        // changes back, and the target is not PBP mode.
        const bool immediate = maximum && value <= *maximum && !before.ignoreChanges &&
                               before.changeAfterReads <= 0 && !(target == kPBPMode);
        if (immediate) {
            // The OSD time is set as an index, so setting 2 must then report (2 + 1) * 5 = 15.
            const uint16_t shown =
                target == kOSDTime ? static_cast<uint16_t>((value + 1) * 5) : value;
            check(monitor_.reported(target) == shown, "an immediate change shows at once");
        }
    }

    void setFaults(Reader& in) {
        // Bytes are read as signed, so 0x80..0xFF become -128..-1 and fault counts can be negative
        // as well as up to 127.
        const auto small = [&in] { return static_cast<int>(static_cast<int8_t>(in.byte())); };
        Faults faults;
        faults.failWrites = small();
        faults.failReads = small();
        faults.corruptChecksums = small();
        faults.errorReplies = small();
        faults.ignoreChanges = (in.byte() & 1) != 0;
        faults.changeAfterReads = small();
        faults.absent = (in.byte() & 1) != 0;
        faults.vanishAfterTransfers = small();
        faults.returnAfterTransfers = small();
        monitor_.setFaults(faults);
    }

    // Writes straight into the model with no frame, so a value above the maximum can be stored,
    // which a set would not make immediate.
    void store(Feature target, uint16_t value) {
        monitor_.store(target, value);
        const std::optional<uint16_t> maximum = storedMaximum(target);
        if (maximum && value > *maximum) {
            pastMaximum_ = true;  // the state file cannot hold this; see roundTrip()
        }
    }

    // The state is saved before the load, so a rejected load can be shown to have changed nothing.
    void load(std::string_view text) {
        const std::string before = monitor_.save();
        if (!monitor_.load(text)) {
            check(monitor_.save() == before, "a rejected load leaves the state unchanged");
            return;
        }
        // A successful load replaces whatever was stored directly, so no value past the maximum
        // remains and round trips must load again.
        pastMaximum_ = false;
        for (const Feature known : kKnown) {
            check(monitor_.reported(known) <= monitor_.maximum(known),
                  "a loaded value is within the maximum");
        }
        roundTrip();
    }

    // A value stored past its maximum can make the saved text unloadable, so the load is required
    // to succeed only when none is present; the state must be unchanged either way.
    void roundTrip() {
        const std::string saved = monitor_.save();
        const bool loaded = monitor_.load(saved);
        if (!pastMaximum_) {
            check(loaded, "a saved state loads");
        }
        check(monitor_.save() == saved, "loading a saved state changes nothing");
    }

    void query(Feature target) {
        const std::optional<uint16_t> shown = monitor_.reported(target);
        const std::optional<uint16_t> maximum = monitor_.maximum(target);
        check(shown.has_value() == maximum.has_value(), "a known feature has both");
    }

    // Declared before monitor_, so it is initialized before the clock lambda can read it.
    microseconds now_{0};
    M34WQ monitor_;
    bool pastMaximum_ = false;
};

}  // namespace

// Input starting with 'S' tests one whole-text load; anything else runs as a stream of operations,
// and empty input runs none.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Session session;
    if (size > 0 && data[0] == 'S') {
        session.loadWhole(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
        return 0;
    }
    Reader in(data, size);
    // At most 256 operations per input keeps each run short, however long the input is.
    for (int steps = 0; steps < 256 && !in.done(); ++steps) {
        session.step(in);
    }
    return 0;
}
