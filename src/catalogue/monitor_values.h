#pragma once
// Reading and applying a catalogue row's value on an open Monitor.

#include <cstdint>

#include "catalogue/setting.h"
#include "link/monitor.h"

namespace bipanel {

// The row's value as the monitor reports it, after fromDevice; never clamped to the row's
// range. Throws the PBPError of Monitor::get.
int64_t value(Monitor& monitor, const Setting& setting);

// Writes the value and waits until the monitor reports it back (for "osd-time": the display
// time in seconds). Throws PBPError "Monitor did not accept the change".
void apply(Monitor& monitor, const Setting& setting, int64_t value);

}  // namespace bipanel
