#pragma once
// The display side on macOS. Candidates are the I/O registry's display AV service proxies
// ("DCPAVServiceProxy") in registry order, each with its "Location" property: "External" for a
// display on a cable, "Embedded" for the built-in panel. A channel is the display AV service
// created on one of them; its transfers are the service's I2C write and read, with the chip and
// data address passed through as they come.
//
// A candidate is named by its registry entry ID, which stays the same for as long as the entry
// exists; a display unplugged and plugged in again is a new entry, and the old name opens as
// null. With a trace (DisplayBus::setTrace), each entry listed with its location and each
// open's outcome is one line. Neither call throws. Every registry and Core Foundation object
// obtained here is released here, once, on every path.

#include <memory>
#include <vector>

#include "link/display_side.h"

namespace bipanel {

class MacosDisplayBus : public DisplayBus {
  public:
    // Every "DCPAVServiceProxy" entry in registry order, named "DCPAVServiceProxy-0x<entry ID>".
    // The location is the "Location" text; none when the property is missing or not a text.
    std::vector<Candidate> candidates() override;
    // The AV service of the named entry; null when the entry is gone or has no AV service.
    std::unique_ptr<DisplayChannel> open(const Candidate& candidate) override;
};

}  // namespace bipanel
