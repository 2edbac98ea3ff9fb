/*
 * Reads and checks a display's EDID base block. isValidBlock comes before every other query, so
 * describesMonitor and describe only scan the four 18-byte descriptors of a full, checksummed
 * block. sameBaseBlock compares a connector's sysfs EDID file with a block read over I2C.
 * readBaseBlock does that read as a single two-message transfer through I2cDevTransfers and leaves
 * validation to its caller.
 */
#include "platform/linux/edid.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "platform/linux/i2c_dev_transfers.h"

namespace bipanel::edid {
namespace {

constexpr std::array<uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Byte offsets of the four 18-byte descriptors. The last one ends at byte 125, so every index used
// below stays inside a 128-byte block.
constexpr std::array<std::size_t, 4> kDescriptors = {54, 72, 90, 108};
constexpr uint8_t kProductNameTag = 0xFC;
constexpr uint8_t kSerialTextTag = 0xFF;

// The text of a display descriptor: up to 13 bytes, ended by a line feed.
std::string descriptorText(std::span<const uint8_t> block, uint8_t tag) {
    // Only the first descriptor with the tag is read. With no such descriptor the result is empty,
    // and describe then leaves that field out.
    for (std::size_t at : kDescriptors) {
        if (block[at] == 0 && block[at + 1] == 0 && block[at + 2] == 0 && block[at + 3] == tag) {
            // Bytes 5 to 17 of a descriptor are its 13 text bytes. The text is cut at the first
            // line feed and trailing spaces are trimmed: "M34WQ\n" padded with spaces gives
            // "M34WQ", and 13 bytes with no line feed are kept whole before trimming.
            std::string text(block.begin() + static_cast<std::ptrdiff_t>(at + 5),
                             block.begin() + static_cast<std::ptrdiff_t>(at + 18));
            text = text.substr(0, text.find('\n'));
            while (!text.empty() && text.back() == ' ') {
                text.pop_back();
            }
            return text;
        }
    }
    return {};
}

// Always "0x" and four lowercase digits, zero-padded, with bits above 16 ignored: 0x12 gives
// "0x0012".
std::string hex16(unsigned value) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) {
        text += kDigits[(value >> shift) & 0xF];
    }
    return text;
}

}  // namespace

bool isValidBlock(std::span<const uint8_t> block) {
    // The size is checked first, so neither the header comparison nor the sum can run past a short
    // span.
    if (block.size() != kBlockSize || !std::equal(kHeader.begin(), kHeader.end(), block.begin())) {
        return false;
    }
    // The sum is unsigned, and 128 bytes total at most 32640, so it cannot overflow. Byte 127 is
    // the checksum that makes a valid block's total a multiple of 256.
    return std::accumulate(block.begin(), block.end(), 0u) % 256 == 0;
}

bool describesMonitor(std::span<const uint8_t> block) {
    // Validity is checked first, so descriptor offsets are only read in a full-size block.
    if (!isValidBlock(block)) {
        return false;
    }
    // A display descriptor starts with three zero bytes; its tag is the fourth.
    return std::any_of(kDescriptors.begin(), kDescriptors.end(), [&](std::size_t at) {
        return block[at] == 0 && block[at + 1] == 0 && block[at + 2] == 0 &&
               block[at + 3] == kProductNameTag;
    });
}

bool sameBaseBlock(std::span<const uint8_t> edidFile, const Block& block) {
    // The length is checked before std::equal reads kBlockSize bytes of the file. Extension blocks
    // after the first are ignored.
    return edidFile.size() >= kBlockSize &&
           std::equal(block.begin(), block.end(), edidFile.begin());
}

std::string describe(std::span<const uint8_t> block) {
    if (!isValidBlock(block)) {
        return "not a valid EDID";
    }
    // Three letters of five bits each, 1 for 'A', big-endian in bytes 8 and 9.
    const unsigned packed = unsigned(block[8]) << 8 | block[9];
    std::string text = "manufacturer ";
    for (int shift = 10; shift >= 0; shift -= 5) {
        const unsigned letter = (packed >> shift) & 0x1F;
        text += letter >= 1 && letter <= 26 ? char('A' + letter - 1) : '?';
    }
    // Unlike the manufacturer, the product code is little-endian: bytes 0x7f, 0x5b give "0x5b7f".
    text += ", product " + hex16(unsigned(block[10]) | unsigned(block[11]) << 8);
    // A little-endian 32-bit number: four bytes of 0x01 give 16843009.
    const uint32_t serial = uint32_t(block[12]) | uint32_t(block[13]) << 8 |
                            uint32_t(block[14]) << 16 | uint32_t(block[15]) << 24;
    text += ", serial " + std::to_string(serial);
    if (const std::string name = descriptorText(block, kProductNameTag); !name.empty()) {
        text += ", name \"" + name + "\"";
    }
    if (const std::string serialText = descriptorText(block, kSerialTextTag); !serialText.empty()) {
        text += ", serial text \"" + serialText + "\"";
    }
    return text;
}

std::optional<Block> readBaseBlock(int fd) {
    uint8_t offset = 0;
    Block block{};
    // Both spans point at locals that live through the call. The single byte written is the EEPROM
    // offset 0, and the read that follows fills all 128 bytes of block.
    const std::array<I2cMessage, 2> messages = {I2cMessage{false, std::span(&offset, 1)},
                                                I2cMessage{true, block}};
    // Any non-zero status, including EIO for a short read, gives nothing. A complete read is
    // returned as is, and callers check it with isValidBlock.
    if (I2cDevTransfers(fd).transfer(kChipAddress, messages) != 0) {
        return std::nullopt;
    }
    return block;
}

}  // namespace bipanel::edid
