/*
 * Table tests that pin the parsers' strict rules. Each row pairs an input with its expected
 * answer, and each loop prints the input on failure so that the failing row can be told apart. The
 * accepted forms come first in each table, followed by near misses that must be refused.
 */
#include "platform/linux/drm_sysfs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace bipanel::sysfs {
namespace {

struct NameCase {
    std::string_view name;
    std::optional<ConnectorName> expected;
};

TEST(DrmSysfsTest, ConnectorNamesParseStrictly) {
    using namespace std::string_view_literals;
    // The rows cover dashed types such as HDMI-A and the largest card number 1048575. They also
    // cover refusals for a leading zero, a sign, path pieces, trailing whitespace or a newline, an
    // embedded NUL, 1048576, a 20-digit index and a 36-character type.
    const NameCase cases[] = {
        {"card0-DP-1", ConnectorName{0, "DP", 1}},
        {"card1-HDMI-A-2", ConnectorName{1, "HDMI-A", 2}},
        {"card0-eDP-1", ConnectorName{0, "eDP", 1}},
        {"card10-DVI-D-10", ConnectorName{10, "DVI-D", 10}},
        {"card0-Virtual-1", ConnectorName{0, "Virtual", 1}},
        {"card1048575-DP-0", ConnectorName{1048575, "DP", 0}},
        // not connectors
        {"card0", std::nullopt},
        {"renderD128", std::nullopt},
        {"version", std::nullopt},
        {"controlD64", std::nullopt},
        // malformed
        {"", std::nullopt},
        {"card", std::nullopt},
        {"card-DP-1", std::nullopt},
        {"cardX-DP-1", std::nullopt},
        {"card+0-DP-1", std::nullopt},
        {"card00-DP-1", std::nullopt},
        {"card0-DP-01", std::nullopt},
        {"card0-DP-", std::nullopt},
        {"card0-DP", std::nullopt},
        {"card0--1", std::nullopt},
        {"card0---1", std::nullopt},
        {"card0-DP--1", std::nullopt},
        {"card0--DP-1", std::nullopt},
        {"card0-D P-1", std::nullopt},
        {"card0-DP/..-1", std::nullopt},
        {"card0-../../x-1", std::nullopt},
        {"card0-DP-1 ", std::nullopt},
        {"card0-DP-1\n", std::nullopt},
        {"card0-\xff\xfe-1", std::nullopt},
        {"card0-DP-1\0x"sv, std::nullopt},
        {"card1048576-DP-1", std::nullopt},
        {"card0-DP-99999999999999999999", std::nullopt},
        {"card0-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-1", std::nullopt},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(parseConnectorName(c.name), c.expected) << '"' << c.name << '"';
    }
}

TEST(DrmSysfsTest, AdapterNamesParseStrictly) {
    // i2c-4294967297 is 2^32 + 1; the seven-digit limit refuses it before any wraparound could
    // turn it into 1.
    const std::pair<std::string_view, std::optional<uint32_t>> cases[] = {
        {"i2c-0", 0},        {"i2c-7", 7},   {"i2c-1048575", 1048575},
        {"i2c-", {}},        {"i2c-07", {}}, {"i2c--1", {}},
        {"i2c-+1", {}},      {"i2c-1a", {}}, {"i2c-1 ", {}},
        {"i2c-1048576", {}}, {"I2C-1", {}},  {"i2c1", {}},
        {"dev-i2c-1", {}},   {"", {}},       {"i2c-4294967297", {}},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(parseAdapterName(name), expected) << '"' << name << '"';
    }
}

TEST(DrmSysfsTest, OnlyBuiltInPanelTypesAreInternal) {
    for (std::string_view type : {"eDP", "LVDS", "DSI"}) {
        EXPECT_TRUE(isInternalType(type)) << type;
    }
    // Matching is exact and case-sensitive, so edp, EDP and DSI2 count as external.
    for (std::string_view type :
         {"DP", "HDMI-A", "HDMI-B", "DVI-D", "VGA", "edp", "EDP", "DSI2", "Unknown", ""}) {
        EXPECT_FALSE(isInternalType(type)) << type;
    }
}

TEST(DrmSysfsTest, StatusMustReadConnected) {
    using namespace std::string_view_literals;
    // Any trailing whitespace is accepted, but a leading space, a second line, a NUL before the
    // newline or the prefix "connecte" must all fail.
    const std::pair<std::string_view, bool> cases[] = {
        {"connected\n", true},
        {"connected", true},
        {"connected \t\r\n\n", true},
        {"disconnected\n", false},
        {"unknown\n", false},
        {"Connected\n", false},
        {" connected\n", false},
        {"connected\nconnected\n", false},
        {"connected\0\n"sv, false},
        {"connectedx", false},
        {"connecte", false},
        {"", false},
        {"\n", false},
        {"\xff\x00\x80"sv, false},
    };
    for (const auto& [status, expected] : cases) {
        // PrintToString escapes control and high bytes, so a failing status is shown legibly.
        EXPECT_EQ(readsConnected(status), expected) << testing::PrintToString(std::string(status));
    }
}

}  // namespace
}  // namespace bipanel::sysfs
