#pragma once
// The display side of `bipanel-demo`: the emulated M34WQ, running on the steady clock, whose
// settings are loaded from the state file at start and saved each time the link lets go of a
// channel, so the next run finds them as a real monitor would.

#include <filesystem>
#include <memory>
#include <optional>

#include "emulator/emulated_display_bus.h"

namespace bipanel {

class DemoDisplayBus : public DisplayBus {
  public:
    // Without a path the monitor starts at its factory values and nothing is saved.
    explicit DemoDisplayBus(std::optional<std::filesystem::path> statePath);

    std::vector<Candidate> candidates() override;
    std::unique_ptr<DisplayChannel> open(const Candidate& candidate) override;

    emulator::M34WQ& monitor() { return *monitor_; }

  private:
    class SavingChannel;
    void save();

    std::optional<std::filesystem::path> statePath_;
    std::shared_ptr<emulator::M34WQ> monitor_;
    emulator::EmulatedDisplayBus bus_;
};

}  // namespace bipanel
