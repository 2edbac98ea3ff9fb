// Naming values (label) and reading them from user text (parse), across every kind of row.
#include <gtest/gtest.h>

#include "catalogue/normal_form.h"
#include "catalogue/settings.h"

namespace bipanel {
namespace {

TEST(SettingLabel, OptionTextOrDecimalNumber) {
    struct Case {
        const char* id;
        int64_t value;
        const char* label;
    };
    const Case cases[] = {
        {"brightness", 42, "42"},
        {"brightness", 0, "0"},
        {"brightness", -7, "-7"},
        {"picture-mode", 8, "Custom 3"},
        {"picture-mode", 9, "9"},
        {"picture-mode", -1, "-1"},
        {"picture-mode", 0, "Standard"},
        {"osd-time", -1, "-1"},
        {"quick-up", 3, "Volume"},
        {"color-temp", 2, "Warm"},
        {"volume", INT64_MIN, "-9223372036854775808"},
        {"volume", INT64_MAX, "9223372036854775807"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findSetting(c.id)->label(c.value), c.label) << c.id << " " << c.value;
    }
}

TEST(SettingParse, EveryKindOfRow) {
    constexpr std::optional<int64_t> none;
    struct Case {
        const char* id;
        const char* text;
        std::optional<int64_t> value;
    };
    const Case cases[] = {
        // Options by their normal form, in any case, spacing and punctuation.
        {"osd-transparency", "20", 1},
        {"osd-transparency", "20%", 1},
        {"osd-transparency", " 20 %", 1},
        {"osd-transparency", "0", 0},
        {"osd-transparency", "3", 3},  // not a name: the bare index of "60%"
        {"osd-transparency", "100", none},
        {"osd-transparency", "-1", none},
        {"osd-time", "10 s", 1},
        {"osd-time", "10s", 1},
        {"osd-time", "10S", 1},
        {"osd-time", "5", 5},  // "5" is not "5 s": the index of "30 s"
        {"osd-time", "10", none},
        {"osd-time", "30", none},
        {"gamma", "2.2", 3},
        {"gamma", "22", 3},
        {"gamma", "2", 2},
        {"gamma", "1", 1},
        {"gamma", "OFF", 0},
        {"gamma", "3.0", none},
        {"second-input", "hdmi1", 0},
        {"second-input", "HDMI 1", 0},
        {"second-input", "hdmi-1", 0},
        {"second-input", "HDMI2", 1},
        {"second-input", "dp", 2},
        {"second-input", "1", 1},
        {"second-input", "3", none},
        {"second-input", "hdmi3", none},
        {"picture-mode", "rts/rpg", 2},
        {"picture-mode", "RTS-RPG", 2},
        {"picture-mode", "SRGB", 5},
        {"picture-mode", "custom 3", 8},
        {"picture-mode", "8", 8},
        {"picture-mode", "9", none},
        {"color-temp", "user define", 3},
        {"color-temp", "UserDefine", 3},
        {"led", "always-on", 0},
        {"led", "1", 1},
        {"aim-stabilizer", "on", 1},
        {"aim-stabilizer", "2", none},
        {"quick-up", "picture mode", 7},
        {"quick-down", "input", 4},
        {"quick-left", "low-blue-light", 2},
        // Plain numbers: optional single sign, ASCII digits, 64 bits, then bounded.
        {"brightness", "0", 0},
        {"brightness", "100", 100},
        {"brightness", "+100", 100},
        {"brightness", "007", 7},
        {"brightness", "-0", 0},
        {"brightness", "101", none},
        {"brightness", "-5", none},
        {"brightness", "50%", none},
        {"brightness", " 50", none},
        {"brightness", "50 ", none},
        {"brightness", "5 0", none},
        {"brightness", "", none},
        {"brightness", "+", none},
        {"brightness", "-", none},
        {"brightness", "++5", none},
        {"brightness", "+-5", none},
        {"brightness", "0x10", none},
        {"brightness", "9223372036854775807", none},
        {"brightness", "9223372036854775808", none},
        {"brightness", "-9223372036854775809", none},
        {"brightness", "99999999999999999999999", none},
        {"brightness", "\xd9\xa5", none},  // ARABIC-INDIC DIGIT FIVE: a number, not ASCII
        {"brightness", "fifty", none},
        {"sharpness", "10", 10},
        {"sharpness", "11", none},
        {"black-eq", "20", 20},
        {"black-eq", "21", none},
        {"low-blue-light", "10", 10},
        // Non-ASCII: Unicode letters are kept (and lower-cased), symbols dropped.
        {"gamma", "\xef\xbc\xaf\xef\xbc\xa6\xef\xbc\xa6", none},  // fullwidth "OFF" stays
        {"gamma", "Off\xe2\x84\xa2", 0},                          // TRADE MARK SIGN dropped
        {"led", "Always \xe2\x80\x94 ON", 0},                     // EM DASH dropped
        {"second-input", "\xc3\x89HDMI 1", none},                 // É is a letter, kept
        {"second-input", "HDMI\xff 1", 0},                        // invalid UTF-8 byte dropped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findSetting(c.id)->parse(c.text), c.value) << c.id << " '" << c.text << "'";
    }
}

TEST(NormalForm, LowerCasesAndKeepsLettersAndNumbersOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"RTS/RPG", "rtsrpg"},
        {"HDMI 1", "hdmi1"},
        {"1.8", "18"},
        {"20%", "20"},
        {"10 s", "10s"},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // "Été" -> "été"
        {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},    // "ΣΑ" -> "σα"
        {"\xe2\x85\xa2", "\xe2\x85\xb2"},            // ROMAN NUMERAL THREE, lower-cased
        {"a\xe2\x82\xac"
         "b",
         "ab"},  // EURO SIGN dropped
        {"", ""},
    };
    for (const auto& [text, normal] : cases) {
        EXPECT_EQ(normalForm(text), normal) << text;
    }
}

}  // namespace
}  // namespace bipanel
