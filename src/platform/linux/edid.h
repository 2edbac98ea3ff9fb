#pragma once
// A display's EDID base block: reading it from the display's EEPROM at I2C address 0x50, and
// the two questions discovery asks of it. Only block 0 is ever read (no segment pointer), and
// the only byte written is the EEPROM's word offset, 0, as the kernel's own EDID probe does.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace bipanel::edid {

inline constexpr uint8_t kChipAddress = 0x50;
inline constexpr std::size_t kBlockSize = 128;
using Block = std::array<uint8_t, kBlockSize>;

// Whether `block` is a base block: the fixed 8-byte header and a sum of 0 modulo 256.
bool isValidBlock(std::span<const uint8_t> block);

// Whether a valid base block describes a monitor rather than a built-in panel: monitors name
// their product in a display descriptor (tag 0xFC), which laptop panels leave out in favour
// of unspecified text (tag 0xFE).
bool describesMonitor(std::span<const uint8_t> block);

// Whether the first kBlockSize bytes of `edidFile` (a connector's `edid` attribute) are
// `block`. An empty or short file matches nothing.
bool sameBaseBlock(std::span<const uint8_t> edidFile, const Block& block);

// Who a base block says the display is, for diagnosis: the manufacturer's three letters, the
// product code, the serial number, and the product name and serial text of its display
// descriptors when it has them ("manufacturer GSM, product 0x5b7f, serial 16843009, name
// \"M34WQ\""). Descriptor text is the display's own and is not cleaned: the reader makes it
// safe to show. "not a valid EDID" for anything else.
std::string describe(std::span<const uint8_t> block);

// Reads block 0 over an open i2c-dev descriptor: one I2C_RDWR holding the offset write and the
// read, or, where the adapter refuses I2C_RDWR with EINVAL, I2C_SLAVE 0x50 and write()/read().
// Nothing when a transfer fails or comes up short; the bytes are not checked.
std::optional<Block> readBaseBlock(int fd);

}  // namespace bipanel::edid
