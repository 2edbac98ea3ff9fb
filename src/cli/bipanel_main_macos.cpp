// `bipanel` on macOS: Bipanel on the computer's own displays, through the I/O registry's
// display AV services.
#include <cstdlib>
#include <filesystem>

#include "cli/entry.h"
#include "platform/macos/macos_display_bus.h"

namespace {

// Where this user's programs lock each AV service and keep their turns on it: the user's cache
// folder, else the user's own temporary folder; none without either.
std::filesystem::path lockFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / "Library" / "Caches" / "org.bipanel.Bipanel" / "locks";
    }
    const char* temporary = std::getenv("TMPDIR");
    if (temporary != nullptr && temporary[0] == '/') {
        return std::filesystem::path(temporary) / "org.bipanel.Bipanel-locks";
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const bipanel::Sleep sleep = bipanel::realSleep();
    bipanel::MacosDisplayBus bus(lockFolder(), sleep);
    return bipanel::entry(argc, argv, bus, sleep);
}
