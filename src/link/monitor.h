#pragma once
// One open link to the M34WQ: finds it among the bus's candidates, reads controls with
// retries and back-off, and writes controls with verification by read-back.
//
// Every operation blocks the calling thread; its only timing is the Sleep it was given.
// A Monitor is made for one piece of work and dropped afterwards. It is used by one thread
// at a time. The bus must outlive it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "link/control.h"
#include "link/display_side.h"
#include "link/trace.h"

namespace bipanel {

class Monitor {
  public:
    // Finds and probes the monitor. Throws PBPError(kNotFound) when no candidate answers.
    // `trace`, when given, hears each step of every search for the monitor: each candidate
    // passed over and why, each probe's bytes, the choice.
    Monitor(DisplayBus& bus, Sleep sleep, Trace trace = {});

    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // The control's current value. Throws PBPError(kNoReply). May re-find the monitor.
    uint16_t get(Control control);

    // Writes `value` and polls until the monitor reports `readBack` (default: `value`)
    // `settle` times in a row. Throws PBPError(kNotAccepted). May re-find the monitor.
    void set(Control control, int64_t value, std::optional<int64_t> readBack = std::nullopt,
             int settle = 1);

    void pbpOn();
    void pbpOff();
    bool isPBPOn();

    // Schedule of the link, in microseconds.
    static constexpr int kReadAttempts = 5;
    static constexpr std::chrono::microseconds kFirstBackOff{40'000};
    static constexpr std::chrono::microseconds kBackOffStep{150'000};
    static constexpr std::chrono::microseconds kReplyDelay{50'000};
    static constexpr std::chrono::microseconds kPollDelay{400'000};
    static constexpr std::chrono::microseconds kSettlePollDelay{1'000'000};
    static constexpr int kPollsPerWrite = 15;
    static constexpr int kWritesPerSet = 2;
    static constexpr int kPBPSettle = 3;

  private:
    // The first external candidate that opens and answers a read of the PBP mode. Candidates
    // whose bus another program holds are tried last, so a busy bus of another display does
    // not hold up a free one.
    static std::unique_ptr<DisplayChannel> find(DisplayBus& bus, const Sleep& sleep,
                                                const Trace& trace);
    // One read with up to five attempts; nothing when every attempt failed. A probe names its
    // candidate in `probe` and describes each attempt to `trace`.
    static std::optional<uint16_t> read(DisplayChannel& channel, Control control,
                                        const Sleep& sleep, const Trace& trace = {},
                                        std::string_view probe = {});
    // One set request through av_, unchecked: a lost write shows in the read-back.
    void write(Control control, int64_t value);
    // Replaces av_ with a freshly found channel, if any. Returns whether it did.
    bool refind();

    DisplayBus& bus_;
    Sleep sleep_;
    Trace trace_;
    std::unique_ptr<DisplayChannel> av_;
};

}  // namespace bipanel
