// The options a command may start with, and where --verbose sends its lines.
#include "cli/verbose_trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/command_options.h"

namespace bipanel {
namespace {

// Each case gives the arguments, the flags takeOptions should report and what it should leave.
// Options are taken only while they lead, so one after the command word, or an unknown one such as
// --version, stays.
TEST(CommandOptions, TakenOffTheFrontInAnyOrder) {
    struct Case {
        std::vector<std::string> args;
        bool notify;
        bool verbose;
        std::vector<std::string> rest;
    };
    const Case cases[] = {
        {{"status"}, false, false, {"status"}},
        {{"--notify", "on"}, true, false, {"on"}},
        {{"--verbose", "status"}, false, true, {"status"}},
        {{"--notify", "--verbose", "toggle"}, true, true, {"toggle"}},
        {{"--verbose", "--notify", "toggle"}, true, true, {"toggle"}},
        {{"--verbose"}, false, true, {}},
        {{"--verbose", "--version"}, false, true, {"--version"}},
        // Only at the front: after the command word they are its arguments.
        {{"status", "--verbose"}, false, false, {"status", "--verbose"}},
        {{"set", "brightness", "--notify"}, false, false, {"set", "brightness", "--notify"}},
    };
    for (const Case& c : cases) {
        // takeOptions removes what it takes from the vector itself, so each case works on a copy
        // and compares what is left with rest.
        std::vector<std::string> args = c.args;
        const CommandOptions options = takeOptions(args);
        EXPECT_EQ(options.notify, c.notify);
        EXPECT_EQ(options.verbose, c.verbose);
        EXPECT_EQ(args, c.rest);
    }
}

TEST(VerboseTrace, OneSafeLinePerStepWithTheTimeItTook) {
    // The clock starts at one second, not zero, so the first time must be counted from when the
    // sink was made.
    std::chrono::microseconds now{1'000'000};
    std::ostringstream err;
    const Trace trace = verboseTrace(err, [&] { return now; });

    now += std::chrono::microseconds(12'345);
    trace("connector card0-DP-1: connected");
    now += std::chrono::microseconds(90'000);
    // The control bytes must come out as \x1b and \x07 escapes, while the quotes stay as they are.
    trace("EDID name \"\x1b]0;x\a\"");
    // No time passes before this step, so it shows 0.0 ms: each time runs from the line before it.
    trace("chose card0-DP-1 i2c-4");

    EXPECT_EQ(err.str(),
              "bipanel: connector card0-DP-1: connected (12.3 ms)\n"
              "bipanel: EDID name \"\\x1b]0;x\\x07\" (90.0 ms)\n"
              "bipanel: chose card0-DP-1 i2c-4 (0.0 ms)\n");
}

}  // namespace
}  // namespace bipanel
