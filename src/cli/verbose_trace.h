#pragma once
// Where `--verbose` sends the link's and the display side's description of the search for the
// monitor: standard error, one line per step, each "bipanel: <step> (<time> ms)", the time
// being how long the step took (since the line before, or since the sink was made).

#include <chrono>
#include <functional>
#include <ostream>

#include "link/trace.h"

namespace bipanel {

using TraceClock = std::function<std::chrono::microseconds()>;

// A Trace that writes each line to `err` in one piece, made safe for a terminal. Without a
// clock, the steady clock.
Trace verboseTrace(std::ostream& err, TraceClock clock = {});

}  // namespace bipanel
