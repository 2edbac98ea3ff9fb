/*
 * Runs the program. It first holds any standard streams that started closed, then sends a call
 * without arguments to the tray. Otherwise it takes the options, answers the version option, or
 * runs one command with an optional trace and a QuickAction wrapped around its error stream.
 * finishOutput ends every command path, so output that was lost turns into a failure.
 */
#include "cli/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/command_options.h"
#include "cli/quick_action.h"
#include "cli/run_command.h"
#include "cli/verbose_trace.h"
#include "tray/tray_app.h"

namespace bipanel {

void holdClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open returns the lowest free descriptor, and the loop fills 0, 1 and 2 in order, so
            // a closed fd receives this /dev/null; a descriptor landing on any other number is
            // closed again.
            const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
            if (held != fd && held >= 0) {
                ::close(held);
            }
        }
    }
}

int finishOutput(int status, std::FILE* out, const std::ostream& stream, std::ostream& err) {
    // Cleared so that a nonzero errno afterwards comes from this flush.
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    const int error = errno;
    if (flushed && !std::ferror(out) && !stream.bad()) {
        return status;
    }
    std::string text = "Could not write to standard output";
    if (error != 0) {
        // For example, a flush that fails with EPIPE appends the system's text for that errno.
        text += ": " + std::generic_category().message(error);
    }
    writeErrorLine(err, text);
    return kStatusFailed;
}

Sleep realSleep() {
    return [](std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); };
}

int entry(int argc, char** argv, DisplayBus& bus, Sleep sleep) {
    holdClosedStandardStreams();
    // The catalogue is built with the program's static data, before main runs.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    if (args.empty()) {
        return runTray(argc, argv, bus, std::move(sleep));
    }
    const CommandOptions options = takeOptions(args);
    if (!args.empty() && args.front() == kVersionOption) {
        std::cout << "bipanel " << BIPANEL_VERSION << "\n";  // the monitor is not looked for
        return finishOutput(kStatusDone, stdout, std::cout, std::cerr);
    }
    QuickAction action(args, options.notify, std::filesystem::path(argv[0]).filename().string(),
                       std::cerr);
    // The description goes to standard error only, never into a notification.
    Trace trace;
    if (options.verbose) {
        trace = verboseTrace(std::cerr);
        bus.setTrace(trace);
    }
    // std::cout writes through to stdout.
    const int status = runCommand(args, bus, sleep, std::cout, action.err(), trace);
    bus.setTrace({});
    // Lost output is reported through action.err(), so with --notify it also becomes the
    // notification text.
    return action.finish(finishOutput(status, stdout, std::cout, action.err()));
}

}  // namespace bipanel
