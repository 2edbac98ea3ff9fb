#pragma once
// Where the tray face's module is, found from the running program's own file. Each system
// lays out its programs differently and has its own file: tray_module_location_linux.cpp,
// tray_module_location_macos.cpp.

#include <filesystem>
#include <system_error>

namespace bipanel {

// The module's path; on failure sets `error` and returns an empty path.
std::filesystem::path trayModuleLocation(std::error_code& error);

}  // namespace bipanel
