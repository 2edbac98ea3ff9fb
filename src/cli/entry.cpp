#include "cli/entry.h"

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/run_command.h"
#include "menubar/tray_app.h"

namespace bipanel {

Sleep realSleep() {
    return [](std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); };
}

int entry(int argc, char** argv, DisplayBus& bus, Sleep sleep) {
    // The catalogue is built with the program's static data, before main runs.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    if (args.empty()) {
        return runTray(argc, argv, bus, std::move(sleep));
    }
    const int status = runCommand(args, bus, sleep, std::cout, std::cerr);
    std::cout.flush();
    return status;
}

}  // namespace bipanel
