#pragma once
// A display side that puts the emulated M34WQ behind the link's DisplayBus seam. Besides the
// monitor it can list other candidates: displays that never answer and connectors that cannot
// be opened, with "Internal" or "External" locations, so tests can drive the link's search.
// It records what was opened and closed, so tests can check that every channel is released.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/m34wq.h"
#include "link/display_side.h"

namespace bipanel::emulator {

class EmulatedDisplayBus : public DisplayBus {
  public:
    struct Entry {
        enum class Kind { monitor, silent, unopenable };
        std::string name;
        std::optional<std::string> location;
        Kind kind = Kind::monitor;
    };

    // One external candidate, "card0-DP-1", that is the monitor.
    explicit EmulatedDisplayBus(std::shared_ptr<M34WQ> monitor);
    EmulatedDisplayBus(std::shared_ptr<M34WQ> monitor, std::vector<Entry> entries);

    std::vector<Candidate> candidates() override;
    std::unique_ptr<DisplayChannel> open(const Candidate& candidate) override;

    M34WQ& monitor() { return *monitor_; }
    int openChannels() const;                 // channels open right now
    std::vector<std::string> opened() const;  // names of every open(), in order
    std::vector<std::string> closed() const;  // names of every channel closed, in order

  private:
    class Channel;
    void noteClosed(const std::string& name);

    std::shared_ptr<M34WQ> monitor_;
    std::vector<Entry> entries_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::string> closed_;
};

}  // namespace bipanel::emulator
