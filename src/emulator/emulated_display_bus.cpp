/*
 * Puts a shared emulated monitor behind the DisplayBus interface. The fixed entries become
 * candidates, and open() finds one by name and makes a Channel for it. A monitor entry's channel
 * forwards every transfer to the M34WQ. A silent entry's channel holds no monitor, so its writes
 * succeed and its reads NACK. open() records each name it opens, and each Channel's destructor
 * reports back through noteClosed(), both under the mutex. Tests use these records to count live
 * channels and check the order of releases.
 */
#include "emulator/emulated_display_bus.h"

#include <algorithm>
#include <utility>

namespace bipanel::emulator {
namespace {

constexpr int kNack = -1;

}  // namespace

// An open channel. Monitor channels forward to the M34WQ; silent ones take writes and never
// answer. Closing tells the bus, which must outlive its channels.
class EmulatedDisplayBus::Channel : public DisplayChannel {
  public:
    Channel(EmulatedDisplayBus& bus, std::string name, std::shared_ptr<M34WQ> monitor)
        : bus_(bus), name_(std::move(name)), monitor_(std::move(monitor)) {}
    ~Channel() override { bus_.noteClosed(name_); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int write(uint8_t chip, uint8_t dataAddress, std::span<const uint8_t> bytes) override {
        return monitor_ ? monitor_->write(chip, dataAddress, bytes) : 0;
    }
    int read(uint8_t chip, uint8_t dataAddress, std::span<uint8_t> into) override {
        // A silent channel has no reply to give, so its reads fail with the same -1 the monitor
        // uses for a NACK.
        return monitor_ ? monitor_->read(chip, dataAddress, into) : kNack;
    }

  private:
    EmulatedDisplayBus& bus_;
    std::string name_;
    std::shared_ptr<M34WQ> monitor_;  // null for a display that never answers
};

EmulatedDisplayBus::EmulatedDisplayBus(std::shared_ptr<M34WQ> monitor)
    : EmulatedDisplayBus(std::move(monitor), {{"card0-DP-1", "External", Entry::Kind::monitor}}) {}

EmulatedDisplayBus::EmulatedDisplayBus(std::shared_ptr<M34WQ> monitor, std::vector<Entry> entries)
    : monitor_(std::move(monitor)), entries_(std::move(entries)) {}

std::vector<DisplayBus::Candidate> EmulatedDisplayBus::candidates() {
    std::vector<Candidate> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) {
        out.push_back({entry.name, entry.location});
    }
    return out;
}

std::unique_ptr<DisplayChannel> EmulatedDisplayBus::open(const Candidate& candidate) {
    // entries_ is never changed after construction, so it is searched without the lock, and the
    // first entry with the candidate's name is used.
    const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.name == candidate.name; });
    // Unknown names and unopenable entries give null before the lock is taken, so they are never
    // recorded in opened_.
    if (entry == entries_.end() || entry->kind == Entry::Kind::unopenable) {
        return nullptr;
    }
    auto monitor = entry->kind == Entry::Kind::monitor ? monitor_ : nullptr;
    auto channel = std::make_unique<Channel>(*this, entry->name, std::move(monitor));
    std::lock_guard lock(mutex_);
    opened_.push_back(entry->name);
    return channel;
}

int EmulatedDisplayBus::openChannels() const {
    std::lock_guard lock(mutex_);
    // A Channel adds its name to closed_ only when destroyed, so the difference counts live
    // channels: three opens and one close give 2.
    return static_cast<int>(opened_.size() - closed_.size());
}

std::vector<std::string> EmulatedDisplayBus::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> EmulatedDisplayBus::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void EmulatedDisplayBus::noteClosed(const std::string& name) {
    std::lock_guard lock(mutex_);
    closed_.push_back(name);
}

}  // namespace bipanel::emulator
