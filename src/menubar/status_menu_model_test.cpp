// The rows of the status menu as both drawings take them: the values a slider row offers where
// a menu cannot hold a slider, and what the rows carry besides their texts (which the Qt menu's
// and the exported menu's tests compare whole).
#include "menubar/status_menu_model.h"

#include <gtest/gtest.h>

#include "catalogue/settings.h"

namespace bipanel {
namespace {

// Includes both ends, so range(0, 10) holds 11 values.
std::vector<int64_t> range(int64_t from, int64_t to) {
    std::vector<int64_t> values;
    for (int64_t v = from; v <= to; ++v) {
        values.push_back(v);
    }
    return values;
}

// Each case is run through sliderChoices. At or below the ticked maximum the current value never
// changes the result. Above it, only an in-range current that is not already a step is inserted.
TEST(SliderChoices, EveryValueUpToTwentyStepsOfTenAboveWithTheCurrentOneInPlace) {
    const std::vector<int64_t> tens{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    struct Case {
        int64_t max;
        std::optional<int64_t> current;
        std::vector<int64_t> expected;
    };
    // {21, 15} gives 0, 10, 20 from the loop, then 21 as the maximum, with 15 inserted between 10
    // and 20.
    const Case cases[] = {
        {10, 5, range(0, 10)},
        {10, std::nullopt, range(0, 10)},
        {10, 14, range(0, 10)},  // out of range: the slider could not show it either
        {20, 7, range(0, 20)},
        {100, std::nullopt, tens},
        {100, 80, tens},
        {100, 0, tens},
        {100, 100, tens},
        {100, 75, {0, 10, 20, 30, 40, 50, 60, 70, 75, 80, 90, 100}},
        {100, 3, {0, 3, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {100, 99, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 99, 100}},
        {100, -1, tens},
        {100, 101, tens},
        {21, 15, {0, 10, 15, 20, 21}},  // the maximum is always there
    };
    // The streamed text prints -999 for an empty current, so failures from different cases can be
    // told apart.
    for (const Case& c : cases) {
        EXPECT_EQ(sliderChoices(c.max, c.current), c.expected)
            << "max " << c.max << ", current " << c.current.value_or(-999);
    }
}

// Searches depth first, checking each row before its children, and returns the first row whose
// text starts with the prefix. The trailing ": " in the callers' prefixes keeps it matching the
// row itself rather than a child entry.
const MenuRow* find(const std::vector<MenuRow>& rows, const QString& prefix) {
    for (const MenuRow& row : rows) {
        if (row.text.startsWith(prefix)) {
            return &row;
        }
        if (const MenuRow* inside = find(row.children, prefix)) {
            return inside;
        }
    }
    return nullptr;
}

TEST(StatusMenuRows, RowsCarryTheirSettingAndTheValueChoosingThemStores) {
    // Only values are given, so busy is false and found is true by default. That yields the full
    // menu with the pbp mode unknown.
    const std::vector<MenuRow> rows =
        statusMenuRows({.values = {{"brightness", 75}, {"color-temp", 2}, {"osd-time", -1}}});

    const MenuRow* brightness = find(rows, QStringLiteral("Brightness: "));
    ASSERT_TRUE(brightness);
    EXPECT_EQ(brightness->kind, MenuRow::Kind::Slider);
    EXPECT_EQ(brightness->text, QStringLiteral("Brightness: 75"));
    EXPECT_TRUE(brightness->enabled);
    EXPECT_EQ(brightness->setting, findSetting("brightness"));
    // Twelve children: the eleven steps 0..100 plus the current value 75 inserted between 70 and
    // 80.
    ASSERT_EQ(brightness->children.size(), 12u);
    for (const MenuRow& value : brightness->children) {
        EXPECT_EQ(value.kind, MenuRow::Kind::Value);
        EXPECT_EQ(value.setting, brightness->setting);
        EXPECT_EQ(value.text, QString::number(*value.value));
        // value is optional, so each child is checked only when it holds exactly 75.
        EXPECT_EQ(value.checked, value.value == 75) << value.value.value_or(-1);
    }

    // Looks for Warm among the option row's own entries, not in the whole menu.
    const MenuRow* warm =
        find(find(rows, QStringLiteral("Color Temperature: "))->children, QStringLiteral("Warm"));
    ASSERT_TRUE(warm);
    EXPECT_EQ(warm->kind, MenuRow::Kind::Entry);
    EXPECT_EQ(warm->setting, findSetting("color-temp"));
    // 2 is Warm's index among the options, the same number stored in values.
    EXPECT_EQ(warm->value, 2);
    EXPECT_TRUE(warm->checked);

    // A value outside the options marks none of them.
    const MenuRow* osd = find(rows, QStringLiteral("Display Time: "));
    ASSERT_TRUE(osd);
    // Shows the text the catalogue's label gives for -1, which lies outside the options.
    EXPECT_EQ(osd->text, QStringLiteral("Display Time: -1"));
    for (const MenuRow& entry : osd->children) {
        EXPECT_FALSE(entry.checked) << entry.text.toStdString();
    }

    // Without a value a slider row cannot be moved: disabled, nothing marked.
    const MenuRow* volume = find(rows, QStringLiteral("Volume: "));
    ASSERT_TRUE(volume);
    // Volume is missing from values, which gives the "?" text.
    EXPECT_EQ(volume->text, QStringLiteral("Volume: ?"));
    EXPECT_FALSE(volume->enabled);
    for (const MenuRow& value : volume->children) {
        EXPECT_FALSE(value.checked);
    }
}

TEST(StatusMenuRows, EveryVariantEndsWithASeparatorAndQuit) {
    // The three layouts: the default full menu, busy (which wins over not found), and not found
    // with a cause.
    const MenuState states[] = {
        {},
        {.busy = true, .found = false},
        {.found = false, .notFoundCause = "no display answers"},
    };
    for (const MenuState& state : states) {
        const std::vector<MenuRow> rows = statusMenuRows(state);
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[rows.size() - 2].kind, MenuRow::Kind::Separator);
        EXPECT_EQ(rows.back().kind, MenuRow::Kind::Quit);
        EXPECT_EQ(rows.back().text, QStringLiteral("Quit"));
    }
    const std::vector<MenuRow> missing = statusMenuRows(states[2]);
    // Four rows: the not-found line, its cause, the separator and Quit.
    ASSERT_EQ(missing.size(), 4u);
    EXPECT_EQ(missing[0].text, kNotFoundText);
    EXPECT_EQ(missing[1].kind, MenuRow::Kind::Cause);
    EXPECT_EQ(missing[1].text, QStringLiteral("no display answers"));
    EXPECT_FALSE(missing[0].enabled || missing[1].enabled);
}

}  // namespace
}  // namespace bipanel
