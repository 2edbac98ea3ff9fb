// The tray of an X11 or Wayland session listens on a socket in the user's runtime folder.
#include "cli/quick_action.h"
#include "tray/tray_socket.h"

namespace bipanel {

void tellTrayOfChange(const std::string& program) {
    askTrayToRefresh(program);
}

}  // namespace bipanel
