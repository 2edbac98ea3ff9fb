/*
 * Pins the catalogue as data: the order of its eighteen ids, each row's title, group, control,
 * option count, max and submenu, the exact option texts, the group headers, which rows convert
 * values, and how findSetting matches ids. Changing a row in settings.cpp means changing the
 * matching expectation here, because both the table order and the option texts are compared
 * element by element. The conversion test checks only that toDevice and fromDevice are the
 * identity, except fromDevice on osd-time, which is checked against sample seconds.
 */
#include "catalogue/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bipanel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Collects the ids in table order, so the ordering test compares positions as well as membership.
std::vector<std::string> ids() {
    std::vector<std::string> result;
    for (const Setting& row : settings) {
        result.push_back(row.id);
    }
    return result;
}

// Order counts here, not just the set of ids: a reordered row fails even when every id is still
// present.
TEST(Settings, EighteenRowsInOrder) {
    EXPECT_THAT(ids(), ElementsAre("second-input", "picture-mode", "brightness", "contrast",
                                   "sharpness", "gamma", "color-temp", "black-eq", "low-blue-light",
                                   "aim-stabilizer", "volume", "led", "quick-up", "quick-down",
                                   "quick-right", "quick-left", "osd-time", "osd-transparency"));
}

TEST(Settings, RowsAsTheTableGivesThem) {
    using G = Setting::Group;
    // One expected row per table row, in the same order; the conversions are left out and tested
    // on their own below.
    struct Row {
        const char* title;
        G group;
        Control control;
        std::size_t optionCount;
        int64_t max;
        std::optional<std::string> submenu;
    };
    const Row rows[] = {
        {"Second Input", G::pbp, Control::e0(0x0F), 3, 100, {}},
        {"Picture Mode", G::picture, Control::e0(0x2C), 9, 100, {}},
        {"Brightness", G::picture, Control::vcp(0x10), 0, 100, {}},
        {"Contrast", G::picture, Control::vcp(0x12), 0, 100, {}},
        {"Sharpness", G::picture, Control::vcp(0x87), 0, 10, {}},
        {"Gamma", G::picture, Control::e0(0x07), 6, 100, {}},
        {"Color Temperature", G::picture, Control::e0(0x03), 4, 100, {}},
        {"Black Equalizer", G::picture, Control::e0(0x02), 0, 20, {}},
        {"Low Blue Light", G::picture, Control::e0(0x0B), 0, 10, {}},
        {"Aim Stabilizer Sync", G::picture, Control::e0(0x0A), 2, 100, {}},
        {"Volume", G::system, Control::vcp(0x62), 0, 100, {}},
        {"LED Indicator", G::system, Control::e0(0x31), 3, 100, {}},
        {"Up", G::system, Control::e0(0x32), 8, 100, "Quick Switch"},
        {"Down", G::system, Control::e0(0x33), 8, 100, "Quick Switch"},
        {"Right", G::system, Control::e0(0x34), 8, 100, "Quick Switch"},
        {"Left", G::system, Control::e0(0x35), 8, 100, "Quick Switch"},
        {"Display Time", G::system, Control::e0(0x30), 6, 100, "OSD"},
        {"Transparency", G::system, Control::e0(0x2F), 5, 100, "OSD"},
    };
    // ASSERT rather than EXPECT, so a table of a different length stops before rows is indexed out
    // of bounds in the loop.
    ASSERT_EQ(settings.size(), std::size(rows));
    for (std::size_t i = 0; i < settings.size(); ++i) {
        // Each failure inside the loop carries the id of the row it came from.
        SCOPED_TRACE(settings[i].id);
        EXPECT_EQ(settings[i].title, rows[i].title);
        EXPECT_EQ(settings[i].group, rows[i].group);
        EXPECT_EQ(settings[i].control, rows[i].control);
        EXPECT_EQ(settings[i].options.size(), rows[i].optionCount);
        EXPECT_EQ(settings[i].max, rows[i].max);
        EXPECT_EQ(settings[i].submenu, rows[i].submenu);
    }
}

// Exact texts matter because label returns them verbatim and parse matches user text against their
// normal form.
TEST(Settings, OptionTexts) {
    EXPECT_THAT(findSetting("second-input")->options, ElementsAre("HDMI 1", "HDMI 2", "DP"));
    EXPECT_THAT(findSetting("picture-mode")->options,
                ElementsAre("Standard", "FPS", "RTS/RPG", "Movie", "Reader", "sRGB", "Custom 1",
                            "Custom 2", "Custom 3"));
    EXPECT_THAT(findSetting("gamma")->options,
                ElementsAre("Off", "1.8", "2.0", "2.2", "2.4", "2.6"));
    EXPECT_THAT(findSetting("color-temp")->options,
                ElementsAre("Cool", "Normal", "Warm", "User Define"));
    EXPECT_THAT(findSetting("aim-stabilizer")->options, ElementsAre("Off", "On"));
    EXPECT_THAT(findSetting("led")->options, ElementsAre("Always ON", "Always OFF", "Standby ON"));
    EXPECT_THAT(findSetting("osd-time")->options,
                ElementsAre("5 s", "10 s", "15 s", "20 s", "25 s", "30 s"));
    EXPECT_THAT(findSetting("osd-transparency")->options,
                ElementsAre("0%", "20%", "40%", "60%", "80%"));
    EXPECT_THAT(quickSwitchOptions,
                ElementsAre("Aim Stabilizer Sync", "Black Equalizer", "Low Blue Light", "Volume",
                            "Input", "Contrast", "Brightness", "Picture Mode"));
    // The four key rows must hold exactly the shared list's texts in its order, compared element
    // by element.
    for (const char* id : {"quick-up", "quick-down", "quick-right", "quick-left"}) {
        EXPECT_THAT(findSetting(id)->options, ElementsAreArray(quickSwitchOptions)) << id;
    }
}

TEST(Settings, GroupsAndTheirTexts) {
    using G = Setting::Group;
    // allCases must hold the three groups in menu order.
    EXPECT_THAT(G::allCases, ElementsAre(G::pbp, G::picture, G::system));
    EXPECT_EQ(G(G::pbp).rawValue(), "PIP/PBP");
    EXPECT_EQ(G(G::picture).rawValue(), "Picture");
    EXPECT_EQ(G(G::system).rawValue(), "System");
}

TEST(Settings, DisplayTimeConvertsSecondsToAnIndexAndNothingElseConverts) {
    const Setting& osdTime = *findSetting("osd-time");
    // Each pair is reported seconds and expected index; 12 and 7 show truncation to 1 and 0, while
    // 0 and 4 both fall to -1.
    const std::pair<int64_t, int64_t> seconds[] = {{5, 0}, {10, 1}, {30, 5}, {12, 1},
                                                   {7, 0}, {0, -1}, {4, -1}};
    for (const auto& [reported, index] : seconds) {
        EXPECT_EQ(osdTime.fromDevice(reported), index) << reported;
    }
    // Display time is written as the index unchanged; only reading back converts.
    EXPECT_EQ(osdTime.toDevice(3), 3);
    for (const Setting& row : settings) {
        EXPECT_EQ(row.toDevice(57), 57) << row.id;
        // osd-time is skipped because its fromDevice turns 57 into 10.
        if (row.id != "osd-time") {
            EXPECT_EQ(row.fromDevice(57), 57) << row.id;
        }
    }
}

TEST(Settings, FindMatchesWholeIdsCaseSensitively) {
    // The result must be the address of the third table row itself, not an equal copy.
    EXPECT_EQ(findSetting("brightness"), &settings[2]);
    EXPECT_EQ(findSetting("Brightness"), nullptr);
    EXPECT_EQ(findSetting("bright"), nullptr);
    EXPECT_EQ(findSetting(""), nullptr);
}

}  // namespace
}  // namespace bipanel
