#pragma once
// The program's entry, shared by `bipanel` and `bipanel-demo`, which differ only in the display
// side they hand over. With arguments it runs one command; without, the tray face.

#include <cstdio>
#include <iosfwd>

#include "link/display_side.h"

namespace bipanel {

int entry(int argc, char** argv, DisplayBus& bus, Sleep sleep);

// Sleeps the calling thread for real: the link's clock in both programs.
Sleep realSleep();

// Gives a standard stream the program started without a descriptor that cannot be written or
// read (/dev/null opened the other way), so no file the program opens later (the demo's lock
// or state, the tray's lock) takes its number and receives its output.
void holdClosedStandardStreams();

// Flushes `out` (standard output, which `stream` writes through) at the end of a command. As
// GNU tools do, a command whose output was lost fails and says so on `err`: whether the loss
// shows at this flush or only in the stream's error flag, set by an earlier write (EIO on a
// terminal that hung up, written line by line).
int finishOutput(int status, std::FILE* out, const std::ostream& stream, std::ostream& err);

}  // namespace bipanel
