#pragma once
// The display side on Linux. Candidates are the connected DRM connectors in sysfs; a channel
// is the i2c-dev node of the connector's DDC adapter, found through the connector's `ddc`
// link or, for DisplayPort, the AUX adapter directory (i2c-N) inside the connector.
//
// Neither call throws: an unreadable or malformed sysfs entry is skipped, and a connector
// without an adapter, or whose node cannot be opened, opens as null.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "link/display_side.h"

namespace bipanel {

class LinuxDisplayBus : public DisplayBus {
  public:
    explicit LinuxDisplayBus(std::filesystem::path drmRoot = "/sys/class/drm",
                             std::filesystem::path devRoot = "/dev");

    // Connected connectors by card, type and index; eDP, LVDS and DSI are "Internal", the
    // rest "External". The name is the connector's sysfs name, e.g. "card1-DP-2".
    std::vector<Candidate> candidates() override;
    std::unique_ptr<DisplayChannel> open(const Candidate& candidate) override;

    // The number N of the connector's adapter i2c-N, if it has one.
    std::optional<uint32_t> adapterOf(const Candidate& candidate) const;

  private:
    std::filesystem::path drmRoot_;
    std::filesystem::path devRoot_;
};

}  // namespace bipanel
