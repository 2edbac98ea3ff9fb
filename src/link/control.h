#pragma once
// Which monitor control a frame addresses: a standard MCCS VCP code, or a sub-code on the
// monitor's vendor page reached through VCP code 0xE0.

#include <cstdint>

namespace bipanel {

struct Control {
    enum class Kind : uint8_t { vcp, e0 };

    Kind kind;
    uint8_t code;

    static constexpr Control vcp(uint8_t code) { return {Kind::vcp, code}; }
    static constexpr Control e0(uint8_t code) { return {Kind::e0, code}; }

    friend constexpr bool operator==(const Control&, const Control&) = default;
};

// The PBP mode: 0 off, 1 picture-in-picture, 2 PBP on.
inline constexpr Control kPBPMode = Control::e0(0x0E);

}  // namespace bipanel
