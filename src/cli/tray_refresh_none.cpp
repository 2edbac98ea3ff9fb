// Builds without a tray: there is nobody to tell.
#include "cli/quick_action.h"

namespace bipanel {

void tellTrayOfChange(const std::string&) {}

}  // namespace bipanel
