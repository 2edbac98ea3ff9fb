#pragma once
// The display side of `bipanel-demo`: the emulated M34WQ, shared by every demo process as one
// real monitor behind one bus is. A piece of work holds the demo's lock from the opening of its
// first channel to the closing of its last, so demo processes take turns as programs on a real
// bus do: opening waits for another program's piece of work within the bus's bound, then loads
// the state file's settings; closing saves the settings this piece of work changed (merged over
// the file's, so a writer that took no lock loses nothing either) and lets go. A process that
// only reads never writes. A save that fails is kept as the close failure, which the front ends
// report as the failure of their piece of work. A state file that cannot be read as one is kept
// aside under a new name, and a line on the notices stream names both files. A file that cannot
// be read at all (no permission, not a regular file), or a state folder that cannot be used,
// is left as it is: the monitor then shows its factory settings and a change fails to save. A
// piece of work that changes nothing names the file or folder in a line (once per process); one
// that changes something fails, and its error says why.

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "cli/demo_state_file.h"
#include "emulator/emulated_display_bus.h"

namespace bipanel {

class DemoDisplayBus : public DisplayBus {
  public:
    // The longest opening waits for another program's piece of work: a real bus's bound.
    static constexpr std::chrono::microseconds kLockWait = kMonitorLockWait;

    // Without a path there is nowhere to keep the state: the monitor starts at its factory
    // values each time, and a change cannot be saved. `clock` drives the monitor and measures
    // the lock's wait (the steady clock in the program); `sleep` is the wait's sleep. `notices`
    // (standard error in the program) gets the line about a state file kept aside.
    explicit DemoDisplayBus(std::optional<std::filesystem::path> statePath);
    DemoDisplayBus(std::optional<std::filesystem::path> statePath, emulator::Clock clock,
                   Sleep sleep);
    DemoDisplayBus(std::optional<std::filesystem::path> statePath, emulator::Clock clock,
                   Sleep sleep, std::ostream& notices);

    std::vector<Candidate> candidates() override;
    std::unique_ptr<DisplayChannel> open(const Candidate& candidate) override;
    std::string failureCause() const override;
    std::string takeCloseFailure() override;

    emulator::M34WQ& monitor() { return *monitor_; }

  private:
    class SavingChannel;
    bool beginWork();
    void load();
    // Writes `line` to the notices, unless this process already has.
    void notice(const std::string& line);
    void channelClosed();
    std::string save(const std::map<emulator::Feature, uint16_t>& changed);

    std::optional<std::filesystem::path> statePath_;
    emulator::Clock clock_;
    Sleep sleep_;
    std::ostream& notices_;
    std::set<std::string> noticed_;  // lines already written; under mutex_
    std::string unusable_;           // why this piece of work has no state to load; under mutex_
    std::shared_ptr<emulator::M34WQ> monitor_;
    emulator::EmulatedDisplayBus bus_;
    const std::string factory_;  // the monitor's state as built

    std::mutex mutex_;  // the piece of work: the fields below
    int openChannels_ = 0;
    StateLock lock_;                                // held while channels are open
    std::map<emulator::Feature, uint16_t> loaded_;  // the settings as the first channel found them

    mutable std::mutex resultMutex_;
    std::string cause_;
    std::string closeFailure_;
};

}  // namespace bipanel
