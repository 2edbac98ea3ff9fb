/*
 * Builds the get and set frames the link writes to a display and checks the 12-byte replies it
 * reads back. frame() wraps every message in a length byte and an XOR checksum seeded with the
 * header addresses. replyProblem checks a reply in a fixed order and names the first problem
 * found; parseReply returns a value only when there is none. hexBytes renders bytes for trace
 * lines.
 */
#include "link/frames.h"

#include <stdexcept>
#include <string>

#include "link/trace.h"

namespace bipanel {
namespace {

constexpr uint8_t kLengthBase = 0x80;
constexpr uint8_t kGetVCPFeature = 0x01;
constexpr uint8_t kVCPFeatureReply = 0x02;
constexpr uint8_t kSetVCPFeature = 0x03;
constexpr uint8_t kVendorPage = 0xE0;
constexpr uint8_t kDisplayAddress = 0x6E;
constexpr uint8_t kRequestChecksumSeed = 0x6E ^ 0x51;  // destination and source in the header
constexpr uint8_t kReplyChecksum = 0x6E ^ 0x50;        // display and virtual host address

// Prepends the length byte and appends the checksum to a message.
std::vector<uint8_t> frame(std::initializer_list<uint8_t> message) {
    std::vector<uint8_t> bytes;
    bytes.reserve(message.size() + 2);
    // Example: a two-byte get gets length byte 0x82.
    bytes.push_back(static_cast<uint8_t>(kLengthBase + message.size()));
    bytes.insert(bytes.end(), message);
    uint8_t checksum = kRequestChecksumSeed;
    for (uint8_t byte : bytes) {
        checksum ^= byte;
    }
    bytes.push_back(checksum);
    return bytes;
}

}  // namespace

std::vector<uint8_t> readRequest(Control control) {
    if (control.kind == Control::Kind::vcp) {
        return frame({kGetVCPFeature, control.code});
    }
    return frame({kGetVCPFeature, kVendorPage, control.code});
}

std::vector<uint8_t> writeRequest(Control control, int64_t value) {
    const bool vcp = control.kind == Control::Kind::vcp;
    // Vendor values fit one byte; anything outside the range throws out_of_range before a frame is
    // built.
    const int64_t limit = vcp ? 0xFFFF : 0xFF;
    if (value < 0 || value > limit) {
        throw std::out_of_range("writeRequest: value " + std::to_string(value) + " outside 0.." +
                                std::to_string(limit));
    }
    const auto high = static_cast<uint8_t>(value >> 8);
    const auto low = static_cast<uint8_t>(value & 0xFF);
    if (vcp) {
        return frame({kSetVCPFeature, control.code, high, low});
    }
    // The high byte is sent as 0x00, so writeRequest(e0(0x0E), 2) gives 85 03 e0 0e 00 02 55.
    return frame({kSetVCPFeature, kVendorPage, control.code, 0x00, low});
}

std::string_view replyProblem(std::span<const uint8_t> reply, Control control) {
    if (reply.size() < kReplyLength) {
        return "too short";
    }
    if (reply[0] != kDisplayAddress) {
        return "not from the display (first byte not 6e)";
    }
    // The top bit marks a length byte; the reply carries eight bytes after it.
    if ((reply[1] & 0x7F) != 8) {
        return "wrong length byte";
    }
    uint8_t checksum = 0;
    // XORing bytes 1 through 10 must give 0x6E ^ 0x50, which is the same as seeding the checksum
    // with the header.
    for (std::size_t i = 1; i <= 10; ++i) {
        checksum ^= reply[i];
    }
    if (checksum != kReplyChecksum) {
        return "checksum mismatch";
    }
    if (reply[2] != kVCPFeatureReply) {
        return "not a VCP feature reply";
    }
    if (reply[3] != 0x00) {
        return "control not supported (result code not 0)";
    }
    // A vendor reply carries 0xE0 in byte 4 and the sub-code in byte 5.
    const bool sameControl = control.kind == Control::Kind::vcp
                                 ? reply[4] == control.code
                                 : reply[4] == kVendorPage && reply[5] == control.code;
    if (!sameControl) {
        return "reply for another control";
    }
    return {};
}

std::optional<uint16_t> parseReply(std::span<const uint8_t> reply, Control control) {
    if (!replyProblem(reply, control).empty()) {
        return std::nullopt;
    }
    // The current value sits in bytes 8 and 9, high byte first.
    return static_cast<uint16_t>(reply[8] << 8 | reply[9]);
}

std::string hexBytes(std::span<const uint8_t> bytes) {
    // Lowercase pairs separated by spaces, e.g. {0x6E, 0x02} gives "6e 02"; no bytes gives an
    // empty string.
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace bipanel
