#include "cli/run_command.h"

#include <algorithm>
#include <array>

#include "cli/setting_commands.h"
#include "link/monitor.h"
#include "link/pbp_error.h"

namespace bipanel {
namespace {

constexpr const char* kUsage =
    "usage: Bipanel status | on | off | toggle | source <hdmi1|hdmi2|dp> | set <setting> <value>";

std::string_view modeName(uint16_t mode) {
    constexpr std::array<std::string_view, 3> names{"off", "PIP", "on"};
    return names[std::min<uint16_t>(mode, 2)];
}

int usage(std::ostream& out) {
    out << kUsage << "\n";
    printSettingsLine(out);
    return kStatusUsage;
}

void turn(Monitor& monitor, bool on, std::ostream& out) {
    if (on) {
        monitor.pbpOn();
        out << "PBP on\n";
    } else {
        monitor.pbpOff();
        out << "PBP off\n";
    }
}

int dispatch(Monitor& monitor, const std::vector<std::string>& args, std::ostream& out) {
    if (args.empty()) {
        return usage(out);
    }
    const std::string& word = args.front();
    if (word == "status") {
        const uint16_t mode = monitor.get(kPBPMode);  // read before anything is printed
        out << "PBP: " << modeName(mode) << "\n";
        printSettingsListing(monitor, out);
    } else if (word == "on" || word == "off") {
        turn(monitor, word == "on", out);
    } else if (word == "toggle") {
        turn(monitor, monitor.get(kPBPMode) != 2, out);
    } else if (word == "source" && args.size() == 2) {
        setSetting(monitor, "second-input", args[1], out);
    } else if (word == "set" && args.size() == 3) {
        setSetting(monitor, args[1], args[2], out);
    } else {
        return usage(out);
    }
    return kStatusDone;
}

}  // namespace

int runCommand(const std::vector<std::string>& args, DisplayBus& bus, const Sleep& sleep,
               std::ostream& out, std::ostream& err) {
    try {
        Monitor monitor(bus, sleep);  // before any argument is looked at
        return dispatch(monitor, args, out);
    } catch (const PBPError& error) {
        err << "Error: " << error.description() << "\n" << std::flush;
        if (const std::string cause = error.description() == kNotFound ? bus.failureCause() : "";
            !cause.empty()) {
            err << cause << "\n" << std::flush;  // what the display side saw in the way
        }
        return kStatusFailed;
    }
}

}  // namespace bipanel
