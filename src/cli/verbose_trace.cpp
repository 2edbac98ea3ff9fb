/*
 * Builds a trace that writes each line to err with the "bipanel: " prefix, made terminal-safe and
 * followed by the time since the previous line. The previous time is held in a shared pointer, so
 * copies of the trace share one running clock.
 */
#include "cli/verbose_trace.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "cli/terminal_text.h"

namespace bipanel {
namespace {

// Milliseconds with one decimal: "0.0", "12.3", "35000.0".
std::string milliseconds(std::chrono::microseconds time) {
    // Rounds to the nearest tenth of a millisecond, e.g. 12345 µs gives (12345 + 50) / 100 = 123,
    // printed as "12.3".
    const long long tenths = (time.count() + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

Trace verboseTrace(std::ostream& err, TraceClock clock) {
    if (!clock) {
        clock = [] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        };
    }
    // The first line is timed from the moment the trace was made.
    auto last = std::make_shared<std::chrono::microseconds>(clock());
    return [&err, clock = std::move(clock), last](std::string_view line) {
        const std::chrono::microseconds now = clock();
        const std::string text =
            "bipanel: " + terminalSafe(line) + " (" + milliseconds(now - *last) + " ms)\n";
        *last = now;
        err.write(text.data(), static_cast<std::streamsize>(text.size()));
        err.flush();
    };
}

}  // namespace bipanel
