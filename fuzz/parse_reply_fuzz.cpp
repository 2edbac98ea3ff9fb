// parseReply with any bytes for any control, judged against the reply rules written out here
// a second time: a reply is accepted exactly when it keeps every rule, and then yields bytes 8
// and 9. The same input also drives the request builders with any control and value.
//
// Input: byte 0 picks the kind (bit 0: vendor page), byte 1 the code, the rest is the reply.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "fuzz_check.h"
#include "link/frames.h"

namespace {

using bipanel::Control;
using bipanel::fuzz::check;

uint8_t xorOf(std::span<const uint8_t> bytes) {
    uint8_t sum = 0;
    for (uint8_t byte : bytes) {
        sum ^= byte;
    }
    return sum;
}

// The reply rules: display address, length 8 (bit 7 free), checksum over 0x50 and bytes 0..9,
// VCP Feature Reply, result 0, and the control echoed back.
std::optional<uint16_t> expectedValue(std::span<const uint8_t> reply, Control control) {
    if (reply.size() < 12) {
        return std::nullopt;
    }
    const bool echoed = control.kind == Control::Kind::vcp
                            ? reply[4] == control.code
                            : reply[4] == 0xE0 && reply[5] == control.code;
    const bool valid = reply[0] == 0x6E && (reply[1] & 0x7F) == 8 &&
                       (0x50 ^ xorOf(reply.subspan(0, 10))) == reply[10] && reply[2] == 0x02 &&
                       reply[3] == 0x00 && echoed;
    if (!valid) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(reply[8] * 256 + reply[9]);
}

void checkReply(std::span<const uint8_t> reply, Control control) {
    const std::optional<uint16_t> value = bipanel::parseReply(reply, control);
    check(value == expectedValue(reply, control), "accepted exactly when the rules hold");
    if (value) {
        check(reply[0] == 0x6E, "an accepted reply comes from the display address");
    }
    if (reply.size() >= 12) {
        // Byte 11 and anything after it are not looked at.
        std::vector<uint8_t> changed(reply.begin(), reply.begin() + 12);
        changed[11] ^= 0xA5;
        check(bipanel::parseReply(changed, control) == value, "byte 11 is not looked at");
    }
}

void checkRequests(Control control, int64_t value) {
    const bool vcp = control.kind == Control::Kind::vcp;
    const std::vector<uint8_t> read = bipanel::readRequest(control);
    check(read.size() == (vcp ? 4u : 5u), "read request length");
    check(read[0] == 0x80 + read.size() - 2, "read request length byte");
    check(xorOf(read) == (0x6E ^ 0x51), "read request checksum");

    const int64_t limit = vcp ? 0xFFFF : 0xFF;
    try {
        const std::vector<uint8_t> write = bipanel::writeRequest(control, value);
        check(value >= 0 && value <= limit, "a value out of range is refused");
        check(write.size() == (vcp ? 6u : 7u), "write request length");
        check(write[0] == 0x80 + write.size() - 2 && write[1] == 0x03, "write request header");
        check(xorOf(write) == (0x6E ^ 0x51), "write request checksum");
        const std::size_t at = write.size() - 3;
        check(write[at] * 256 + write[at + 1] == value, "the value travels big-endian");
    } catch (const std::out_of_range&) {
        check(value < 0 || value > limit, "a value in range is taken");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const Control control = (data[0] & 1) != 0 ? Control::e0(data[1]) : Control::vcp(data[1]);
    const std::span<const uint8_t> reply(data + 2, size - 2);
    checkReply(reply, control);

    int64_t value = 0;
    std::memcpy(&value, reply.data(), std::min(reply.size(), sizeof value));
    checkRequests(control, value);
    checkRequests(control, value & 0x1FFFF);  // mostly near the range, where the edges are
    return 0;
}
