#include "cli/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace bipanel {
namespace {

TEST(TerminalText, EscapesWhatDoesNotPrintAndKeepsTheRest) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"brightness", "brightness"},
        {"Helligkeit-\u00e4\u00df \u8f1d\u5ea6 \U0001f600",
         "Helligkeit-\u00e4\u00df \u8f1d\u5ea6 \U0001f600"},
        {"\x1b]0;x\a\x1b[2J", "\\x1b]0;x\\x07\\x1b[2J"},
        {"tab\there\nnew\rline\x7f", "tab\\x09here\\x0anew\\x0dline\\x7f"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"bad\xff\xfe utf8", "bad\\xff\\xfe utf8"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"\xc0\xaf overlong", "\\xc0\\xaf overlong"},
        {"\xed\xa0\x80 surrogate", "\\xed\\xa0\\x80 surrogate"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\u009b31m"},
        // C1 controls from the first to the last, as code points like every non-ASCII one.
        {"\xc2\x80|\xc2\x9f", "\\u0080|\\u009f"},
        {"rtl \u202egnp.exe", "rtl \\u202egnp.exe"},
        {"tag \U000e0001", "tag \\U000e0001"},
        {"line\u2028sep", "line\\u2028sep"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& each : cases) {
        // The expected text is streamed with any failure, so the case that failed can be told
        // apart from the others.
        EXPECT_EQ(terminalSafe(each.text), each.shown) << each.shown;
    }
}

}  // namespace
}  // namespace bipanel
