#pragma once
// The most virtual time the link's operations may take, from its constants, with the one
// candidate that the emulated display side lists: every read failing all its attempts, and
// every failed read followed by a search that fails too.

#include <chrono>

#include "link/monitor.h"

namespace bipanel::testing::bounds {

using std::chrono::microseconds;

constexpr microseconds read() {
    microseconds total{0};
    for (int attempt = 0; attempt < Monitor::kReadAttempts; ++attempt) {
        total += Monitor::kFirstBackOff + attempt * Monitor::kBackOffStep + Monitor::kReplyDelay;
    }
    return total;
}
constexpr microseconds kRead = read();
constexpr microseconds kFind = kRead;  // one candidate, one probe
constexpr microseconds kCreation = kFind;
constexpr microseconds kGet = kRead + kFind + kRead;
constexpr microseconds set(microseconds pollDelay) {
    return Monitor::kWritesPerSet * Monitor::kPollsPerWrite * (pollDelay + kRead + kFind + kRead);
}
constexpr microseconds kSet = set(Monitor::kPollDelay);
constexpr microseconds kPBPSet = set(Monitor::kSettlePollDelay);

static_assert(kRead == std::chrono::milliseconds(1950));

}  // namespace bipanel::testing::bounds
