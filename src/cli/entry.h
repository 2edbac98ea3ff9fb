#pragma once
// The program's entry, shared by `bipanel` and `bipanel-demo`, which differ only in the display
// side they hand over. With arguments it runs one command; without, the tray face.

#include "link/display_side.h"

namespace bipanel {

int entry(int argc, char** argv, DisplayBus& bus, Sleep sleep);

// Sleeps the calling thread for real: the link's clock in both programs.
Sleep realSleep();

}  // namespace bipanel
