#include <mach-o/dyld.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cli/tray_module_location.h"

namespace bipanel {
namespace {

// Inside the app bundle: the programs in Contents/MacOS, loadable code in Contents/PlugIns.
constexpr const char* kModuleInBundle = "../PlugIns/bipanel-tray.so";

}  // namespace

std::filesystem::path trayModuleLocation(std::error_code& error) {
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);  // asks for the size
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) {
        error = std::make_error_code(std::errc::filename_too_long);
        return {};
    }
    path.resize(std::strlen(path.c_str()));
    // The path the program was started by, which may be the link on PATH: resolve it to the
    // file inside the bundle.
    const std::filesystem::path program = std::filesystem::canonical(path, error);
    if (error) {
        return {};
    }
    return program.parent_path() / kModuleInBundle;
}

}  // namespace bipanel
