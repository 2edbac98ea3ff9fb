// The tray of the session, in a menu bar, on X11 or on Wayland, listens on a socket in the
// user's socket folder.
#include "cli/quick_action.h"
#include "tray/tray_socket.h"

namespace bipanel {

void tellTrayOfChange(const std::string& program) {
    askTrayToRefresh(program);
}

}  // namespace bipanel
