#pragma once
// A display's EDID EEPROM at I2C address 0x50, as a 24C02-style part behaves: 256 bytes and one
// read position. A write's first byte sets the position (the word offset), further bytes are
// stored from there; a read returns bytes from the position on, advancing it byte by byte and
// wrapping from 255 to 0. The position lasts between transactions and between programs. It
// starts at 128, where the kernel's read of block 0 at boot leaves it, so a reader that does
// not write offset 0 first gets the second half.
//
// Not thread-safe: the emulated adapter that owns it answers one message at a time.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace bipanel {

class EdidEeprom {
  public:
    static constexpr std::size_t kSize = 256;
    static constexpr std::size_t kBootPosition = 128;

    // Block 0 holds `base`; the rest reads as an unprogrammed part, 0xFF.
    explicit EdidEeprom(std::span<const uint8_t, 128> base) {
        bytes_.fill(0xFF);
        std::copy(base.begin(), base.end(), bytes_.begin());
    }

    void write(std::span<const uint8_t> data) {
        if (data.empty()) {
            return;  // an address-only write moves nothing
        }
        position_ = data[0];
        for (uint8_t byte : data.subspan(1)) {
            bytes_[position_] = byte;
            position_ = (position_ + 1) % kSize;
        }
    }

    void read(std::span<uint8_t> data) {
        for (uint8_t& byte : data) {
            byte = bytes_[position_];
            position_ = (position_ + 1) % kSize;
        }
    }

  private:
    std::array<uint8_t, kSize> bytes_{};
    std::size_t position_ = kBootPosition;
};

}  // namespace bipanel
