#pragma once
// The command-line face: runs one command against the monitor and returns the exit status,
// 0 done, 1 failed (the error line went to `err`), 2 usage (the usage text went to `out`).

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "link/display_side.h"
#include "link/trace.h"

namespace bipanel {

inline constexpr int kStatusDone = 0;
inline constexpr int kStatusFailed = 1;
inline constexpr int kStatusUsage = 2;

// Opens the monitor before it looks at any argument, so without a monitor every invocation
// ends with the not-found error. `err` should be unbuffered: the error line is written at once.
// A change's confirmation is printed only once the monitor is closed and the display side has
// not lost the change (DisplayBus::takeCloseFailure); that failure fails the command.
// When no monitor is found and the display side names no cause, a second line points at
// --verbose, unless `trace` is given: then the search was described to it (see link/trace.h).
int runCommand(const std::vector<std::string>& args, DisplayBus& bus, const Sleep& sleep,
               std::ostream& out, std::ostream& err, const Trace& trace = {});

// The line after the not-found error when nothing points to a cause.
inline constexpr std::string_view kVerboseHint =
    "To see each display and bus tried, and why each was passed over, run \"bipanel --verbose "
    "status\".";

// "Error: ", the text made safe for a terminal and a line feed, handed to `err` in one piece
// and flushed: one write(2) on an unbuffered standard error.
void writeErrorLine(std::ostream& err, std::string_view text);

}  // namespace bipanel
