/*
 * Talks to the monitor over a DisplayBus: find walks the bus's candidates, probes each with a read
 * of the PBP mode and keeps the first channel that answers in av_. read sends a get request and
 * retries it on a growing back-off; get and set go through it, and either may call refind to
 * replace av_ when a read fails. set writes the request and then polls with read until the value
 * reads back enough times in a row. Every wait goes through the injected Sleep, so the schedule is
 * deterministic under virtual time.
 */
#include "link/monitor.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "link/frames.h"
#include "link/pbp_error.h"

namespace bipanel {
namespace {

constexpr const char* kExternal = "External";

}  // namespace

// av_ is declared after bus_, sleep_ and trace_, so all three are already set when find runs in
// this initializer list.
Monitor::Monitor(DisplayBus& bus, Sleep sleep, Trace trace)
    : bus_(bus),
      sleep_(std::move(sleep)),
      trace_(std::move(trace)),
      av_(find(bus_, sleep_, trace_)) {
    if (!av_) {
        throw PBPError(kNotFound);
    }
}

// Candidates are tried in the bus's order: first every free one, then the busy ones in the order
// they were met.
std::unique_ptr<DisplayChannel> Monitor::find(DisplayBus& bus, const Sleep& sleep,
                                              const Trace& trace) {
    auto note = [&](const std::string& line) {
        if (trace) {
            trace(line);
        }
    };
    // A channel whose probe failed is closed here, before the next candidate is opened.
    auto answers = [&](std::unique_ptr<DisplayChannel>& channel, const std::string& name) {
        if (!channel) {
            note(name + ": passed over, it could not be opened");
            return false;
        }
        if (!read(*channel, kPBPMode, sleep, trace, name)) {
            note(name +
                 ": passed over, no valid reply to the PBP mode read (not an M34WQ, or "
                 "DDC/CI is off in its menu)");
            return false;
        }
        note("chose " + name);
        return true;
    };
    // busy holds pointers into candidates, which lives until find returns, so they stay valid for
    // the second loop.
    const std::vector<DisplayBus::Candidate> candidates = bus.candidates();
    std::vector<const DisplayBus::Candidate*> busy;
    for (const DisplayBus::Candidate& candidate : candidates) {
        // The comparison is exact and case-sensitive, so "external" or a missing location is
        // passed over without being opened.
        if (candidate.location != kExternal) {
            note(candidate.name + ": passed over, location " +
                 candidate.location.value_or("unknown") + ", not External");
            continue;
        }
        // openIfFree does not wait; a busy candidate is only recorded here, and an opened one that
        // fails its probe is released at the end of this iteration.
        DisplayBus::Opened opened = bus.openIfFree(candidate);
        if (opened.busy) {
            note(candidate.name + ": busy, tried again after the free candidates");
            busy.push_back(&candidate);
        } else if (answers(opened.channel, candidate.name)) {
            return std::move(opened.channel);
        }
    }
    // Reached only when no free candidate answered; bus.open may then block until the other
    // program lets go.
    for (const DisplayBus::Candidate* candidate : busy) {
        std::unique_ptr<DisplayChannel> channel = bus.open(*candidate);  // waits for its turn
        if (answers(channel, candidate->name)) {
            return channel;
        }
    }
    note(candidates.empty() ? "no M34WQ: no candidates at all" : "no M34WQ among the candidates");
    return nullptr;
}

// Only find passes a trace, so the reads made by get and set are never traced, while a re-find
// they trigger is.
std::optional<uint16_t> Monitor::read(DisplayChannel& channel, Control control, const Sleep& sleep,
                                      const Trace& trace, std::string_view probe) {
    const std::vector<uint8_t> request = readRequest(control);
    // The sleep before attempt n is 40 + 150·n ms: 40, 190, 340, 490, 640, together 1.7 s when all
    // five attempts fail.
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        sleep(kFirstBackOff + attempt * kBackOffStep);
        // The text is built only when there is a trace, so an untraced read does no string work.
        const std::string step = trace ? std::string(probe) + ": probe " +
                                             std::to_string(attempt + 1) +
                                             ", wrote to 0x37 at 0x51: " + hexBytes(request)
                                       : std::string();
        // A failed write skips the reply delay and goes straight to the next attempt's back-off.
        if (const int status = channel.write(kChipAddress, kDataAddress, request); status != 0) {
            if (trace) {
                trace(step + ": write failed (status " + std::to_string(status) + ")");
            }
            continue;
        }
        // The reply delay is slept whenever the write succeeded, even if the read that follows
        // fails.
        sleep(kReplyDelay);
        std::array<uint8_t, kReplyLength> reply{};
        if (const int status = channel.read(kChipAddress, kDataAddress, reply); status != 0) {
            if (trace) {
                trace(step + ", read failed (status " + std::to_string(status) + ")");
            }
            continue;
        }
        // A reply is accepted only if parseReply passes it for this very control; any rejection is
        // treated like a failed read and retried.
        const std::optional<uint16_t> value = parseReply(reply, control);
        if (trace) {
            trace(step + ", received " + hexBytes(reply) + ": " +
                  (value ? "value " + std::to_string(*value)
                         : std::string(replyProblem(reply, control))));
        }
        if (value) {
            return value;
        }
    }
    return std::nullopt;
}

// The write status is discarded; set learns whether it landed only from its polls.
void Monitor::write(Control control, int64_t value) {
    (void)av_->write(kChipAddress, kDataAddress, writeRequest(control, value));
}

// find is traced through trace_, so a re-find reports its search just like the first one.
bool Monitor::refind() {
    std::unique_ptr<DisplayChannel> found = find(bus_, sleep_, trace_);
    if (!found) {
        return false;
    }
    av_ = std::move(found);  // releases the previous channel at once
    return true;
}

// At most two reads, one on each side of a single re-find; if the re-find finds nothing, the
// current channel stays in av_.
uint16_t Monitor::get(Control control) {
    if (std::optional<uint16_t> value = read(*av_, control, sleep_)) {
        return *value;
    }
    if (refind()) {
        if (std::optional<uint16_t> value = read(*av_, control, sleep_)) {
            return *value;
        }
    }
    throw PBPError(kNoReply);
}

// At most kWritesPerSet writes and kPollsPerWrite polls per write, 30 polls in all.
void Monitor::set(Control control, int64_t value, std::optional<int64_t> readBack, int settle) {
    const int64_t expected = readBack.value_or(value);
    // Example with settle 3: polls reading 7, 7, 0, 7, 7, 7 give streaks 1, 2, 0, 1, 2, 3 and
    // return at the sixth poll.
    const std::chrono::microseconds delay = settle > 1 ? kSettlePollDelay : kPollDelay;
    settle = std::max(settle, 1);  // a run of no polls would take a mismatch for success
    for (int pass = 0; pass < kWritesPerSet; ++pass) {
        write(control, value);
        int streak = 0;
        bool seen = false;
        for (int poll = 0; poll < kPollsPerWrite; ++poll) {
            sleep_(delay);
            std::optional<uint16_t> result = read(*av_, control, sleep_);
            // A failed poll re-finds once and reads again on the new channel; if that fails too,
            // the poll counts as a mismatch and breaks the streak.
            if (!result && refind()) {
                result = read(*av_, control, sleep_);
            }
            const bool matches = result && *result == expected;
            streak = matches ? streak + 1 : 0;
            if (streak == settle) {
                return;
            }
            seen = seen || matches;
        }
        if (seen) {
            break;  // the monitor showed the value in this pass; no second write
        }
    }
    throw PBPError(kNotAccepted);
}

// Settle kPBPSettle also selects the one-second poll delay, since it is above 1.
void Monitor::pbpOn() {
    set(kPBPMode, 2, std::nullopt, kPBPSettle);
}

void Monitor::pbpOff() {
    set(kPBPMode, 0, std::nullopt, kPBPSettle);
}

// Any value other than 2, including 0, counts as off.
bool Monitor::isPBPOn() {
    return get(kPBPMode) == 2;
}

}  // namespace bipanel
