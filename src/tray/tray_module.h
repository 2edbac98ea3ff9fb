#pragma once
// The interface between the program and the tray face's loadable module. The module is built
// with the same compiler and standard library as the program, from the same sources, so C++
// types cross it as they are.

#include "link/display_side.h"

extern "C" {
using BipanelRunTray = int(int argc, char** argv, bipanel::DisplayBus& bus, bipanel::Sleep sleep);
// Shows one desktop notification; non-zero when the desktop took it. Absent where the desktop
// has no notification service the module can reach.
using BipanelNotify = int(const char* title, const char* text);
}

namespace bipanel {

inline constexpr const char* kTrayEntryPoint = "bipanelRunTray";
inline constexpr const char* kNotifyEntryPoint = "bipanelNotify";
// The module's file name, and where it lives relative to the program's own folder: in the
// build tree and in an installation alike, programs are in bin/ and the module in lib/bipanel/.
inline constexpr const char* kTrayModulePath = "../lib/bipanel/bipanel-tray.so";

}  // namespace bipanel
