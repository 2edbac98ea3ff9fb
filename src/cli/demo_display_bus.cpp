#include "cli/demo_display_bus.h"

#include <chrono>
#include <utility>

#include "cli/demo_state_file.h"

namespace bipanel {
namespace {

std::chrono::microseconds steadyNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

// Forwards to the emulated monitor's channel and saves the monitor's state when closed.
class DemoDisplayBus::SavingChannel : public DisplayChannel {
  public:
    SavingChannel(DemoDisplayBus& bus, std::unique_ptr<DisplayChannel> inner)
        : bus_(bus), inner_(std::move(inner)) {}
    ~SavingChannel() override { bus_.save(); }

    int write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) override {
        return inner_->write(chip, dataAddress, bytes);
    }
    int read(uint8_t chip, uint8_t dataAddress, std::span<uint8_t> into) override {
        return inner_->read(chip, dataAddress, into);
    }

  private:
    DemoDisplayBus& bus_;
    std::unique_ptr<DisplayChannel> inner_;
};

DemoDisplayBus::DemoDisplayBus(std::optional<std::filesystem::path> statePath)
    : statePath_(std::move(statePath)),
      monitor_(std::make_shared<emulator::M34WQ>(steadyNow)),
      bus_(monitor_) {
    if (statePath_) {
        if (std::optional<std::string> text = readStateFile(*statePath_)) {
            monitor_->load(*text);  // a corrupt state leaves the factory values
        }
    }
}

std::vector<DisplayBus::Candidate> DemoDisplayBus::candidates() {
    return bus_.candidates();
}

std::unique_ptr<DisplayChannel> DemoDisplayBus::open(const Candidate& candidate) {
    std::unique_ptr<DisplayChannel> channel = bus_.open(candidate);
    if (!channel) {
        return nullptr;
    }
    return std::make_unique<SavingChannel>(*this, std::move(channel));
}

void DemoDisplayBus::save() {
    if (statePath_) {
        writeStateFile(*statePath_, monitor_->save());
    }
}

}  // namespace bipanel
