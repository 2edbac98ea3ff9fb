#pragma once
// The seam between the link and whatever carries its bytes: an OS I2C adapter or the emulated
// monitor. The link owns each channel it opens and closes it by dropping it; it sleeps only
// through the Sleep it was given, so tests can run its schedules in virtual time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/trace.h"

namespace bipanel {

// One open I2C channel to one display. Closing is the destructor.
class DisplayChannel {
  public:
    virtual ~DisplayChannel() = default;
    // Writes `bytes` to `chip` after the data address byte. 0 means written.
    virtual int write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) = 0;
    // Reads exactly into.size() bytes from `chip`. 0 means `into` is filled.
    virtual int read(uint8_t chip, uint8_t dataAddress, std::span<uint8_t> into) = 0;
};

// Lists candidate displays in a stable order and opens a channel on one.
class DisplayBus {
  public:
    struct Candidate {
        std::string name;
        std::optional<std::string> location;  // "External" or "Internal", when known
    };
    virtual ~DisplayBus() = default;
    virtual std::vector<Candidate> candidates() = 0;
    // Null when the candidate cannot be opened (no adapter, no access). Where another program
    // holds the display's bus, waits for it within the display side's bound.
    virtual std::unique_ptr<DisplayChannel> open(const Candidate& candidate) = 0;

    // As open(), but without waiting for another program: `busy` tells that the candidate was
    // left because another program held its bus, so it may be opened (waiting) later. A
    // display side without such locks opens as open() does.
    struct Opened {
        std::unique_ptr<DisplayChannel> channel;
        bool busy = false;
    };
    virtual Opened openIfFree(const Candidate& candidate) { return {open(candidate), false}; }

    // What kept the last candidates()/open() round from reaching a display, when the display
    // side saw a likely cause the user can fix (a missing module, a permission, a bus held by
    // another program): one line naming it and the fix. Empty when nothing points to a cause.
    // The link never reads it; the front ends show it after the not-found message.
    virtual std::string failureCause() const { return {}; }

    // Why closing the last channel lost the work done through it, when it did: the demo's
    // emulated monitor could not save a change. The text of the error that the piece of work
    // (a command, a menu operation) fails with; empty when closing went well. Reading clears it.
    // The link never reads it; the front ends ask once the Monitor is dropped.
    virtual std::string takeCloseFailure() { return {}; }

    // Where the display side describes what it looks at while candidates are listed and
    // opened (see link/trace.h); empty, the default, for silence.
    void setTrace(Trace trace) { trace_ = std::move(trace); }

  protected:
    // Hands one line to the trace, when there is one.
    void note(std::string_view line) const {
        if (trace_) {
            trace_(line);
        }
    }
    bool tracing() const { return static_cast<bool>(trace_); }

  private:
    Trace trace_;
};

// The link's only clock: blocks the calling thread for the given time.
using Sleep = std::function<void(std::chrono::microseconds)>;

}  // namespace bipanel
