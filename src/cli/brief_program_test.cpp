// A helper program run briefly: its status decides, its words reach it untouched by any shell,
// and one that would run on is killed at the bound instead of holding the command.
#include "cli/brief_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace bipanel {
namespace {

using std::chrono::milliseconds;

TEST(BriefProgramTest, SucceedsOnlyWhenItEndsWellInTime) {
    // An error's text may hold quotes, a backslash, a dollar and a leading dash.
    const std::string tricky = "-n \"it\" can't \\ $HOME `x`";
    const struct {
        const char* what;
        std::vector<std::string> words;
        milliseconds bound;
        bool succeeds;
    } cases[] = {
        {"ends with 0", {"/bin/sh", "-c", "exit 0"}, milliseconds(30000), true},
        {"ends with 1", {"/bin/sh", "-c", "exit 1"}, milliseconds(30000), false},
        {"killed by a signal", {"/bin/sh", "-c", "kill -9 $$"}, milliseconds(30000), false},
        {"words as they are",
         {"/bin/sh", "-c", "[ \"$1\" = \"$2\" ]", "sh", tricky, tricky},
         milliseconds(30000),
         true},
        {"words told apart",
         {"/bin/sh", "-c", "[ \"$1\" = \"$2\" ]", "sh", tricky, tricky + " "},
         milliseconds(30000),
         false},
        {"no such program", {"/nonexistent/osascript"}, milliseconds(30000), false},
        {"still running at the bound", {"/bin/sh", "-c", "exec sleep 600"}, milliseconds(0), false},
        {"no words", {}, milliseconds(30000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(runBriefly(c.words, c.bound), c.succeeds);
    }
}

}  // namespace
}  // namespace bipanel
