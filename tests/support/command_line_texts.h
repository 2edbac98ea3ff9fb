#pragma once
// What the command line prints, as tests expect it: the usage text, and the status listing of
// the emulated M34WQ as it leaves the factory.

#include <array>
#include <string>
#include <string_view>

namespace bipanel::testing {

inline constexpr std::string_view kUsageLine =
    "usage: Bipanel status | on | off | toggle | source <hdmi1|hdmi2|dp> | set <setting> "
    "<value>\n";

inline const std::string kUsage =
    std::string(kUsageLine) +
    "settings: second-input, picture-mode, brightness, contrast, sharpness, gamma, color-temp, "
    "black-eq, low-blue-light, aim-stabilizer, volume, led, quick-up, quick-down, quick-right, "
    "quick-left, osd-time, osd-transparency\n";

// One line per setting, after the PBP line.
inline const std::array<std::string, 18> kFactoryListingLines = {
    "Second Input: HDMI 1  [second-input]\n",
    "Picture Mode: Standard  [picture-mode]\n",
    "Brightness: 80  [brightness]\n",
    "Contrast: 50  [contrast]\n",
    "Sharpness: 5  [sharpness]\n",
    "Gamma: 2.2  [gamma]\n",
    "Color Temperature: Normal  [color-temp]\n",
    "Black Equalizer: 10  [black-eq]\n",
    "Low Blue Light: 0  [low-blue-light]\n",
    "Aim Stabilizer Sync: Off  [aim-stabilizer]\n",
    "Volume: 50  [volume]\n",
    "LED Indicator: Always ON  [led]\n",
    "Quick Switch Up: Brightness  [quick-up]\n",
    "Quick Switch Down: Contrast  [quick-down]\n",
    "Quick Switch Right: Volume  [quick-right]\n",
    "Quick Switch Left: Input  [quick-left]\n",
    "OSD Display Time: 20 s  [osd-time]\n",
    "OSD Transparency: 0%  [osd-transparency]\n",
};

// The first `rows` lines of the factory listing.
inline std::string factoryListing(std::size_t rows = kFactoryListingLines.size()) {
    std::string text;
    for (std::size_t row = 0; row < rows; ++row) {
        text += kFactoryListingLines[row];
    }
    return text;
}

}  // namespace bipanel::testing
