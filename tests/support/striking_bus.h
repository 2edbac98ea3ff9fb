#pragma once
// Stands between the link and a display side and switches the emulated monitor's faults on
// after a number of transfers, counted over every channel: 0 before the search, 2 once the
// monitor has been found (after the probe's request and reply). So a fault can meet an
// operation rather than the search that precedes it.

#include <memory>
#include <span>
#include <utility>

#include "emulator/m34wq.h"
#include "link/display_side.h"

namespace bipanel::testing {

class StrikingBus : public DisplayBus {
  public:
    static constexpr int kBeforeSearch = 0;
    static constexpr int kOnceFound = 2;

    StrikingBus(DisplayBus& inner, emulator::M34WQ& monitor, const emulator::Faults& faults,
                int strikeAt)
        : inner_(inner), monitor_(monitor), faults_(faults), strikeAt_(strikeAt) {
        if (strikeAt_ == 0) {
            monitor_.setFaults(faults_);
        }
    }

    std::vector<Candidate> candidates() override { return inner_.candidates(); }
    std::unique_ptr<DisplayChannel> open(const Candidate& candidate) override {
        std::unique_ptr<DisplayChannel> channel = inner_.open(candidate);
        return channel ? std::make_unique<Channel>(*this, std::move(channel)) : nullptr;
    }

  private:
    class Channel : public DisplayChannel {
      public:
        Channel(StrikingBus& bus, std::unique_ptr<DisplayChannel> inner)
            : bus_(bus), inner_(std::move(inner)) {}
        int write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) override {
            const int status = inner_->write(chip, dataAddress, bytes);
            bus_.transferred();
            return status;
        }
        int read(uint8_t chip, uint8_t dataAddress, std::span<uint8_t> into) override {
            const int status = inner_->read(chip, dataAddress, into);
            bus_.transferred();
            return status;
        }

      private:
        StrikingBus& bus_;
        std::unique_ptr<DisplayChannel> inner_;
    };

    void transferred() {
        if (++transfers_ == strikeAt_) {
            monitor_.setFaults(faults_);
        }
    }

    DisplayBus& inner_;
    emulator::M34WQ& monitor_;
    emulator::Faults faults_;
    int strikeAt_;
    int transfers_ = 0;
};

}  // namespace bipanel::testing
