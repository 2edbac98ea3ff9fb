// Builds whose tray takes no requests (the macOS menu bar, or no tray at all): it refreshes on
// its own schedule.
#include "cli/quick_action.h"

namespace bipanel {

void tellTrayOfChange(const std::string&) {}

}  // namespace bipanel
