#pragma once
// Virtual time for the link's schedules: a Sleep that records every sleep and advances a
// clock that the emulated monitor reads. Nothing sleeps for real.

#include <chrono>
#include <vector>

#include "link/display_side.h"

namespace bipanel::testing {

class VirtualTime {
  public:
    std::chrono::microseconds now() const { return now_; }
    const std::vector<std::chrono::microseconds>& sleeps() const { return sleeps_; }
    void clearSleeps() { sleeps_.clear(); }
    void advance(std::chrono::microseconds by) { now_ += by; }

    Sleep sleeper() {
        return [this](std::chrono::microseconds duration) {
            sleeps_.push_back(duration);
            now_ += duration;
        };
    }
    // A clock function for the emulated monitor.
    auto clock() const {
        return [this] { return now_; };
    }

  private:
    std::chrono::microseconds now_{0};
    std::vector<std::chrono::microseconds> sleeps_;
};

// Shorthand for sleep sequences in expectations: ms(40) == 40'000 µs.
constexpr std::chrono::microseconds ms(long long count) {
    return std::chrono::milliseconds(count);
}

}  // namespace bipanel::testing
