/*
 * Defines the catalogue table, the option list its four quick-switch rows share, the OSD display
 * time conversion and lookup by id. Each row gives id, title, group, control and options, with
 * max, submenu and conversions falling back to the Setting constructor's defaults unless written
 * out. findSetting hands out pointers into the table, which stays unchanged for the life of the
 * program.
 */
#include "catalogue/settings.h"

namespace bipanel {

// Integer division truncates toward zero: 15 seconds gives 2, 12 gives 1, 7 gives 0, and anything
// under 5 gives -1. It undoes apply's readBack of (index + 1) * 5 for the seconds the monitor
// reports.
int64_t displayTimeFromSeconds(int64_t seconds) {
    return seconds / 5 - 1;
}

// quickSwitchOptions is defined before settings in this file, so it is built first.
const std::vector<std::string> quickSwitchOptions{
    "Aim Stabilizer Sync", "Black Equalizer", "Low Blue Light", "Volume", "Input", "Contrast",
    "Brightness",          "Picture Mode",
};

namespace {
using G = Setting::Group;
using C = Control;
}  // namespace

// clang-format off
const std::vector<Setting> settings{
    {"second-input", "Second Input", G::pbp, C::e0(0x0F), {"HDMI 1", "HDMI 2", "DP"}},
    {"picture-mode", "Picture Mode", G::picture, C::e0(0x2C),
     {"Standard", "FPS", "RTS/RPG", "Movie", "Reader", "sRGB", "Custom 1", "Custom 2", "Custom 3"}},
    {"brightness", "Brightness", G::picture, C::vcp(0x10), {}},
    {"contrast", "Contrast", G::picture, C::vcp(0x12), {}},
    {"sharpness", "Sharpness", G::picture, C::vcp(0x87), {}, 10},
    {"gamma", "Gamma", G::picture, C::e0(0x07), {"Off", "1.8", "2.0", "2.2", "2.4", "2.6"}},
    {"color-temp", "Color Temperature", G::picture, C::e0(0x03),
     {"Cool", "Normal", "Warm", "User Define"}},
    {"black-eq", "Black Equalizer", G::picture, C::e0(0x02), {}, 20},
    {"low-blue-light", "Low Blue Light", G::picture, C::e0(0x0B), {}, 10},
    {"aim-stabilizer", "Aim Stabilizer Sync", G::picture, C::e0(0x0A), {"Off", "On"}},
    {"volume", "Volume", G::system, C::vcp(0x62), {}},
    {"led", "LED Indicator", G::system, C::e0(0x31), {"Always ON", "Always OFF", "Standby ON"}},
    {"quick-up", "Up", G::system, C::e0(0x32), quickSwitchOptions, 100, "Quick Switch"},
    {"quick-down", "Down", G::system, C::e0(0x33), quickSwitchOptions, 100, "Quick Switch"},
    {"quick-right", "Right", G::system, C::e0(0x34), quickSwitchOptions, 100, "Quick Switch"},
    {"quick-left", "Left", G::system, C::e0(0x35), quickSwitchOptions, 100, "Quick Switch"},
    {"osd-time", "Display Time", G::system, C::e0(0x30),
     {"5 s", "10 s", "15 s", "20 s", "25 s", "30 s"}, 100, "OSD", Setting::identity,
     displayTimeFromSeconds},
    {"osd-transparency", "Transparency", G::system, C::e0(0x2F),
     {"0%", "20%", "40%", "60%", "80%"}, 100, "OSD"},
};
// clang-format on

const Setting* findSetting(std::string_view id) {
    // A linear scan in table order comparing whole ids exactly; the first matching row is
    // returned, and with unique ids that is the only one.
    for (const Setting& row : settings) {
        if (row.id == id) {
            return &row;
        }
    }
    // An unknown id, a prefix of one, a different case or the empty string all end here.
    return nullptr;
}

}  // namespace bipanel
