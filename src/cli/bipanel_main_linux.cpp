// `bipanel`: Bipanel on the computer's own displays, through DRM connectors and i2c-dev.
#include <cstdlib>
#include <filesystem>

#include "cli/entry.h"
#include "platform/linux/linux_display_bus.h"

int main(int argc, char** argv) {
    const bipanel::Sleep sleep = bipanel::realSleep();
    // This user's programs take turns on each bus in the order they asked; the turns live in
    // the session's runtime folder, and without one each takes a bus whenever it is free.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path turns = runtime != nullptr && runtime[0] == '/'
                                            ? std::filesystem::path(runtime) / "bipanel-turns"
                                            : std::filesystem::path();
    bipanel::LinuxDisplayBus bus("/sys", "/dev", sleep, {}, bipanel::LinuxDisplayBus::kLockWait,
                                 turns);
    return bipanel::entry(argc, argv, bus, sleep);
}
