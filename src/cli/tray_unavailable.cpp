// Stands in for the tray face in builds without it.
#include <iostream>

#include "cli/quick_action.h"
#include "tray/tray_app.h"

namespace bipanel {

int runTray(int, char**, DisplayBus&, Sleep) {
    std::cerr << "bipanel: the tray face is not built into this program; "
                 "give it a command, e.g. 'bipanel status'\n";
    return 1;
}

bool notifyDesktop(const std::string&, const std::string&) {
    return false;
}

}  // namespace bipanel
