#include "catalogue/monitor_values.h"

#include <algorithm>

namespace bipanel {

int64_t value(Monitor& monitor, const Setting& setting) {
    return setting.fromDevice(monitor.get(setting.control));
}

void apply(Monitor& monitor, const Setting& setting, int64_t value) {
    const int64_t device = setting.toDevice(value);
    int64_t readBack = device;
    if (setting.id == "osd-time") {
        // The monitor takes the index and reports seconds: index 2 reads back as 15. Clamped
        // only to keep the arithmetic defined; the frame builder refuses a value past a byte.
        readBack = (std::clamp<int64_t>(value, -1, 255) + 1) * 5;
    }
    monitor.set(setting.control, device, readBack, 1);
}

}  // namespace bipanel
