#include "cli/demo_display_bus.h"

#include <thread>
#include <utility>

#include "cli/demo_state_file.h"

namespace bipanel {
namespace {

std::chrono::microseconds steadyNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void realSleep(std::chrono::microseconds duration) {
    std::this_thread::sleep_for(duration);
}

constexpr const char* kNoStateFolder =
    "Could not save the demo monitor's state: neither XDG_STATE_HOME nor HOME is an absolute path";

}  // namespace

// Forwards to the emulated monitor's channel and tells the bus when it opens and closes.
class DemoDisplayBus::SavingChannel : public DisplayChannel {
  public:
    SavingChannel(DemoDisplayBus& bus, std::unique_ptr<DisplayChannel> inner)
        : bus_(bus), inner_(std::move(inner)) {
        bus_.channelOpened();
    }
    ~SavingChannel() override { bus_.channelClosed(); }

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
    : DemoDisplayBus(std::move(statePath), steadyNow, realSleep) {}

DemoDisplayBus::DemoDisplayBus(std::optional<std::filesystem::path> statePath,
                               emulator::Clock clock, Sleep sleep)
    : statePath_(std::move(statePath)),
      sleep_(std::move(sleep)),
      monitor_(std::make_shared<emulator::M34WQ>(std::move(clock))),
      bus_(monitor_),
      factory_(monitor_->save()) {}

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

std::string DemoDisplayBus::takeCloseFailure() {
    std::lock_guard lock(mutex_);
    return std::exchange(closeFailure_, {});
}

void DemoDisplayBus::channelOpened() {
    std::lock_guard lock(mutex_);
    if (openChannels_++ > 0) {
        return;  // a re-find while the link still holds a channel: the same piece of work
    }
    std::optional<std::string> text;
    if (statePath_) {
        text = readStateFile(*statePath_);
    }
    if (!text || !monitor_->load(*text)) {
        monitor_->load(factory_);  // no state, or one this model did not write
    }
    loaded_ = monitor_->stored();
}

void DemoDisplayBus::channelClosed() {
    std::lock_guard lock(mutex_);
    if (--openChannels_ > 0) {
        return;
    }
    std::map<emulator::Feature, uint16_t> changed;
    for (const auto& [feature, value] : monitor_->stored()) {
        if (loaded_.at(feature) != value) {
            changed.emplace(feature, value);
        }
    }
    if (!changed.empty()) {
        closeFailure_ = save(changed);
    }
}

std::string DemoDisplayBus::save(const std::map<emulator::Feature, uint16_t>& changed) {
    if (!statePath_) {
        return kNoStateFolder;
    }
    const std::string reason = updateStateFile(
        *statePath_,
        [&](const std::optional<std::string>& current) {
            // What this process changed, over what the file holds now.
            emulator::M34WQ merged([] { return std::chrono::microseconds{0}; });
            if (current) {
                merged.load(*current);  // else, or when it is no state, the factory values
            }
            for (const auto& [feature, value] : changed) {
                merged.store(feature, value);
            }
            return merged.save();
        },
        sleep_);
    if (reason.empty()) {
        return {};
    }
    return "Could not save the demo monitor's state to " + statePath_->string() + ": " + reason;
}

}  // namespace bipanel
