/*
 * Finds the tray module relative to the running program, by reading /proc/self/exe and joining
 * kTrayModulePath to that file's folder.
 */
#include "cli/tray_module_location.h"
#include "tray/tray_module.h"

namespace bipanel {

std::filesystem::path trayModuleLocation(std::error_code& error) {
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return program.parent_path() / kTrayModulePath;
}

}  // namespace bipanel
