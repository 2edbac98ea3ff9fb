#pragma once
// DDC/CI frames for Get VCP Feature, Set VCP Feature and the VCP Feature Reply.
//
// Requests are the bytes that follow the I2C header (chip 0x37, data address 0x51): a length
// byte 0x80 + n, n message bytes, and a checksum that folds in the header's 0x6E ^ 0x51.
// Vendor-page controls carry 0xE0 and their sub-code where a standard control has its code.
// A reply is 12 bytes: 6E, length, 02, result, code (or E0, sub-code), type, max hi/lo,
// value hi/lo, checksum over the virtual host address 0x50, and one byte not looked at.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "link/control.h"

namespace bipanel {

inline constexpr uint8_t kChipAddress = 0x37;
inline constexpr uint8_t kDataAddress = 0x51;
inline constexpr std::size_t kReplyLength = 12;

// The get request for `control`: 4 bytes for vcp, 5 for e0.
std::vector<uint8_t> readRequest(Control control);

// The set request: 6 bytes for vcp (value 0..65535), 7 for e0 (value 0..255).
// Throws std::out_of_range for a value outside the control's range; it is never truncated.
std::vector<uint8_t> writeRequest(Control control, int64_t value);

// The current value of a reply to the get request for `control`, or nothing when any check
// fails. Only the first kReplyLength bytes are looked at; a shorter reply is rejected.
std::optional<uint16_t> parseReply(std::span<const uint8_t> reply, Control control);

// What parseReply rejects a reply for, in a few words ("checksum mismatch"); empty when it
// accepts it.
std::string_view replyProblem(std::span<const uint8_t> reply, Control control);

}  // namespace bipanel
