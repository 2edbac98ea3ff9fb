#pragma once
// The display side of `bipanel-demo`: the emulated M34WQ, shared by every demo process as one
// real monitor is. Opening a channel (the first, when the link holds several) loads the state
// file's current settings; closing the last one saves the settings this process changed, merged
// over the file's current ones under the file's lock, so parallel changes all last and a
// process that only reads never writes. A save that fails is kept as the close failure, which
// the front ends report as the failure of their piece of work.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "emulator/emulated_display_bus.h"

namespace bipanel {

class DemoDisplayBus : public DisplayBus {
  public:
    // Without a path there is nowhere to keep the state: the monitor starts at its factory
    // values each time, and a change cannot be saved. `clock` drives the monitor (the steady
    // clock in the program); `sleep` is the wait for another process's save.
    explicit DemoDisplayBus(std::optional<std::filesystem::path> statePath);
    DemoDisplayBus(std::optional<std::filesystem::path> statePath, emulator::Clock clock,
                   Sleep sleep);

    std::vector<Candidate> candidates() override;
    std::unique_ptr<DisplayChannel> open(const Candidate& candidate) override;
    std::string takeCloseFailure() override;

    emulator::M34WQ& monitor() { return *monitor_; }

  private:
    class SavingChannel;
    void channelOpened();
    void channelClosed();
    std::string save(const std::map<emulator::Feature, uint16_t>& changed);

    std::optional<std::filesystem::path> statePath_;
    Sleep sleep_;
    std::shared_ptr<emulator::M34WQ> monitor_;
    emulator::EmulatedDisplayBus bus_;
    const std::string factory_;  // the monitor's state as built

    std::mutex mutex_;
    int openChannels_ = 0;
    std::map<emulator::Feature, uint16_t> loaded_;  // the settings as the first channel found them
    std::string closeFailure_;
};

}  // namespace bipanel
