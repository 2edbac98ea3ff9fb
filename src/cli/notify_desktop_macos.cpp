// On macOS the notification is AppleScript's `display notification`, through osascript, which
// needs no bundle, no permission asked first and no Qt. The title and text go to the script as
// its arguments, never into its text, so no quote or backslash in an error can change it.
#include <chrono>
#include <string>

#include "cli/brief_program.h"
#include "cli/quick_action.h"

namespace bipanel {
namespace {

// As long as a command waits for the notification service on Linux.
constexpr std::chrono::milliseconds kNotifyBound{900};

}  // namespace

bool notifyDesktop(const std::string& title, const std::string& text) {
    return runBriefly({"/usr/bin/osascript", "-e", "on run argv", "-e",
                       "display notification (item 2 of argv) with title (item 1 of argv)", "-e",
                       "end run", title, text},
                      kNotifyBound);
}

}  // namespace bipanel
