#include "cli/run_command.h"

#include <algorithm>
#include <array>
#include <sstream>

#include "cli/setting_commands.h"
#include "cli/terminal_text.h"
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

// A change's confirmation goes to `held`, to be printed once the change has lasted.
int dispatch(Monitor& monitor, const std::vector<std::string>& args, std::ostream& out,
             std::ostream& held) {
    if (args.empty()) {
        return usage(out);
    }
    const std::string& word = args.front();
    if (word == "status") {
        const uint16_t mode = monitor.get(kPBPMode);  // read before anything is printed
        out << "PBP: " << modeName(mode) << "\n";
        printSettingsListing(monitor, out);
    } else if (word == "on" || word == "off") {
        turn(monitor, word == "on", held);
    } else if (word == "toggle") {
        turn(monitor, monitor.get(kPBPMode) != 2, held);
    } else if (word == "source" && args.size() == 2) {
        setSetting(monitor, "second-input", args[1], held);
    } else if (word == "set" && args.size() == 3) {
        setSetting(monitor, args[1], args[2], held);
    } else {
        return usage(out);
    }
    return kStatusDone;
}

}  // namespace

void writeErrorLine(std::ostream& err, std::string_view text) {
    const std::string line = "Error: " + terminalSafe(text) + "\n";
    err.write(line.data(), static_cast<std::streamsize>(line.size()));
    err.flush();
}

int runCommand(const std::vector<std::string>& args, DisplayBus& bus, const Sleep& sleep,
               std::ostream& out, std::ostream& err, const Trace& trace) {
    std::ostringstream held;
    try {
        int status = kStatusDone;
        {
            Monitor monitor(bus, sleep, trace);  // before any argument is looked at
            status = dispatch(monitor, args, out, held);
        }
        // Closing the monitor can still lose a change: the demo saves its state then.
        if (std::string failure = bus.takeCloseFailure(); !failure.empty()) {
            throw PBPError(failure);
        }
        out << held.str();
        return status;
    } catch (const PBPError& error) {
        (void)bus.takeCloseFailure();  // the command's own failure is the one to report
        writeErrorLine(err, error.description());
        if (error.description() == kNotFound) {
            // What the display side saw, or where to look when it saw nothing.
            const std::string cause = bus.failureCause();
            const std::string line = !cause.empty() ? terminalSafe(cause) + "\n"
                                     : !trace       ? std::string(kVerboseHint) + "\n"
                                                    : std::string();
            err.write(line.data(), static_cast<std::streamsize>(line.size()));
            err.flush();
        }
        return kStatusFailed;
    }
}

}  // namespace bipanel
