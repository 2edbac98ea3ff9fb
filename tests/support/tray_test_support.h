#pragma once
// Test equipment for the tray face: an emulated M34WQ on a clock that the ddc thread advances
// by sleeping in virtual time, a display side on which chosen controls stop answering, and a
// recorder of alerts.

#include <QSlider>
#include <QString>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "emulator/emulated_display_bus.h"
#include "emulator/m34wq.h"
#include "link/control.h"
#include "link/display_side.h"
#include "link/frames.h"
#include "menubar/app_delegate.h"

namespace bipanel::testing {

// A value for every row of the menu, all within range.
inline const std::map<std::string, int64_t> kAllValues{
    {"second-input", 1},   {"picture-mode", 4}, {"brightness", 75},
    {"contrast", 50},      {"sharpness", 5},    {"gamma", 3},
    {"color-temp", 2},     {"black-eq", 10},    {"low-blue-light", 3},
    {"aim-stabilizer", 1}, {"volume", 30},      {"led", 2},
    {"quick-up", 0},       {"quick-down", 3},   {"quick-right", 6},
    {"quick-left", 7},     {"osd-time", 2},     {"osd-transparency", 1},
};

// Virtual time that a worker thread may advance while another reads it. Sleeping takes no
// real time; it only moves the clock the emulated monitor reads.
class SharedVirtualTime {
  public:
    Sleep sleeper() {
        return [this](std::chrono::microseconds duration) { now_ += duration.count(); };
    }
    emulator::Clock clock() {
        return [this] { return std::chrono::microseconds(now_.load()); };
    }

  private:
    std::atomic<int64_t> now_{0};
};

// A display side in front of another whose chosen controls stop answering get requests:
// the request still reaches the monitor, the read of its reply fails. It can also name a
// cause for failing to reach a display, as the Linux display side does.
class SilencingBus : public DisplayBus {
  public:
    explicit SilencingBus(DisplayBus& inner) : inner_(inner) {}

    // Get requests for `control` go unanswered once `answered` more of them were answered.
    void silence(Control control, int answered = 0) {
        std::lock_guard lock(mutex_);
        silenced_.emplace_back(readRequest(control), answered);
    }
    void answerAll() {
        std::lock_guard lock(mutex_);
        silenced_.clear();
    }
    void setFailureCause(std::string cause) {
        std::lock_guard lock(mutex_);
        cause_ = std::move(cause);
    }
    // Get requests that went unanswered so far.
    int unanswered() const { return unanswered_; }

    std::string failureCause() const override {
        std::lock_guard lock(mutex_);
        return cause_ ? *cause_ : inner_.failureCause();
    }

    std::vector<Candidate> candidates() override { return inner_.candidates(); }
    std::unique_ptr<DisplayChannel> open(const Candidate& candidate) override {
        std::unique_ptr<DisplayChannel> channel = inner_.open(candidate);
        if (!channel) {
            return nullptr;
        }
        return std::make_unique<Channel>(*this, std::move(channel));
    }

  private:
    class Channel : public DisplayChannel {
      public:
        Channel(SilencingBus& bus, std::unique_ptr<DisplayChannel> inner)
            : bus_(bus), inner_(std::move(inner)) {}
        int write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) override {
            dropReply_ = !bus_.answers(bytes);
            return inner_->write(chip, dataAddress, bytes);
        }
        int read(uint8_t chip, uint8_t dataAddress, std::span<uint8_t> into) override {
            if (std::exchange(dropReply_, false)) {
                return 1;
            }
            return inner_->read(chip, dataAddress, into);
        }

      private:
        SilencingBus& bus_;
        std::unique_ptr<DisplayChannel> inner_;
        bool dropReply_ = false;
    };

    bool answers(std::span<const uint8_t> request) {
        std::lock_guard lock(mutex_);
        for (auto& [silencedRequest, answered] : silenced_) {
            if (std::equal(request.begin(), request.end(), silencedRequest.begin(),
                           silencedRequest.end())) {
                if (answered-- > 0) {
                    return true;
                }
                ++unanswered_;
                return false;
            }
        }
        return true;
    }

    DisplayBus& inner_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::vector<uint8_t>, int>> silenced_;
    std::optional<std::string> cause_;
    std::atomic<int> unanswered_{0};
};

// An emulated M34WQ behind a SilencingBus, on shared virtual time.
struct EmulatedM34WQ {
    SharedVirtualTime time;
    std::shared_ptr<emulator::M34WQ> monitor = std::make_shared<emulator::M34WQ>(time.clock());
    emulator::EmulatedDisplayBus emulated{monitor};
    SilencingBus bus{emulated};

    // The set requests the monitor has decoded, in order.
    std::vector<emulator::Request> sets() const {
        std::vector<emulator::Request> found;
        for (const emulator::Request& request : monitor->requests()) {
            if (request.kind == emulator::Request::Kind::set) {
                found.push_back(request);
            }
        }
        return found;
    }
};

// Records every alert instead of showing it.
struct AlertLog {
    std::vector<std::pair<QString, QString>> calls;
    AppDelegate::Alert recorder() {
        return [this](const QString& message, const QString& informative) {
            calls.emplace_back(message, informative);
        };
    }
};

// The emulator's name for a link control.
inline emulator::Feature feature(Control control) {
    return {control.kind == Control::Kind::e0, control.code};
}

// Where the slider's handle has its centre, in the slider, when it stands at `value`.
inline QPoint at(const QSlider& slider, int value) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = value;
    option.sliderValue = value;
    option.tickPosition = slider.tickPosition();
    option.tickInterval = slider.tickInterval();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return slider.style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider)
        .center();
}

}  // namespace bipanel::testing
