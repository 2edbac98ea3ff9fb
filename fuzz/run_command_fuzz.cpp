// runCommand with any argument list against a fresh emulated M34WQ, in virtual time, with or
// without faults of the monitor.
//
// Input: an optional fault header, then the arguments separated by NUL bytes
// ("set\0brightness\0" "30"); an empty argument part is the empty list. At most
// kMaxArguments are taken. The header is kFaultMark and kHeaderSize - 1 bytes: after how many
// transfers the faults strike, then failed writes, failed reads, corrupt checksums and error
// replies (0xFF: for good), flags (1: changes ignored, 2: absent), reads before a change
// shows, and the transfers before the monitor vanishes and before it returns (0: never).
//
// Whatever the input: the status is 0, 1 or 2; 1 exactly when the error stream holds
// "Error: " and one of the texts a command can fail with; 2 means the usage text and nothing
// else; every channel is released; the virtual time spent stays within the bound the link's
// constants give for the command; and a change reported as done is what the monitor shows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/settings.h"
#include "cli/run_command.h"
#include "cli/terminal_text.h"
#include "emulator/emulated_display_bus.h"
#include "fuzz_check.h"
#include "link/monitor.h"
#include "link/pbp_error.h"
#include "support/command_line_texts.h"
#include "support/link_bounds.h"
#include "support/striking_bus.h"

namespace {

using bipanel::DisplayBus;
using bipanel::DisplayChannel;
using bipanel::Monitor;
using bipanel::emulator::Faults;
using bipanel::emulator::M34WQ;
using bipanel::fuzz::check;
using std::chrono::microseconds;

constexpr std::size_t kMaxArguments = 8;
constexpr uint8_t kFaultMark = 0xFF;
constexpr std::size_t kHeaderSize = 11;
using bipanel::testing::kUsageLine;

using bipanel::testing::bounds::kFind;
using bipanel::testing::bounds::kGet;
using bipanel::testing::bounds::kPBPSet;
using bipanel::testing::bounds::kSet;

// The command runCommand dispatches these arguments to.
enum class Command { usage, status, on, off, toggle, set };

Command commandOf(const std::vector<std::string>& args) {
    if (args.empty()) {
        return Command::usage;
    }
    const std::string& word = args[0];
    if (word == "status") {
        return Command::status;
    }
    if (word == "on" || word == "off") {
        return word == "on" ? Command::on : Command::off;
    }
    if (word == "toggle") {
        return Command::toggle;
    }
    if ((word == "source" && args.size() == 2) || (word == "set" && args.size() == 3)) {
        return Command::set;
    }
    return Command::usage;
}

microseconds boundOf(Command command) {
    const std::size_t reads = bipanel::settings.size() + 1;
    switch (command) {
        case Command::status:
            return kFind + static_cast<int>(reads) * kGet;
        case Command::on:
        case Command::off:
            return kFind + kPBPSet;
        case Command::toggle:
            return kFind + kGet + kPBPSet;
        case Command::set:
            return kFind + kSet;
        case Command::usage:
            break;
    }
    return kFind;
}

// Every text a command may fail with. The unknown-setting message repeats the id as typed,
// control characters and line feeds included.
bool knownError(std::string_view text, const std::vector<std::string>& args) {
    if (text == bipanel::kNotFound || text == bipanel::kNoReply || text == bipanel::kNotAccepted) {
        return true;
    }
    // Not found with no cause to name: the second line points at --verbose.
    if (text == std::string(bipanel::kNotFound) + "\n" + std::string(bipanel::kVerboseHint)) {
        return true;
    }
    const std::string searched = args.size() == 3 ? args[1] : "second-input";
    // The id is echoed as typed, with what a terminal would act on shown as escapes.
    if (text == bipanel::terminalSafe("Unknown setting '" + searched + "'")) {
        return true;
    }
    for (const bipanel::Setting& row : bipanel::settings) {
        std::string hint;
        for (const std::string& option : row.options) {
            hint += (hint.empty() ? "" : ", ") + option;
        }
        if (hint.empty()) {
            hint = "0-" + std::to_string(row.max);
        }
        if (text == "Invalid value. Use " + hint) {
            return true;
        }
    }
    return false;
}

// The monitor's feature behind a control, and what it should show after a change that was
// reported as done; nothing for a command that changes nothing.
struct Shown {
    bipanel::emulator::Feature feature;
    uint16_t value;
};
std::optional<Shown> shownAfter(Command command, const std::vector<std::string>& args,
                                bool toggledOff) {
    const bipanel::emulator::Feature pbp{true, 0x0E};
    switch (command) {
        case Command::on:
            return Shown{pbp, 2};
        case Command::off:
            return Shown{pbp, 0};
        case Command::toggle:
            return Shown{pbp, static_cast<uint16_t>(toggledOff ? 0 : 2)};
        case Command::set: {
            const bipanel::Setting* row =
                bipanel::findSetting(args.size() == 3 ? args[1] : "second-input");
            const std::optional<int64_t> value = row ? row->parse(args.back()) : std::nullopt;
            check(value.has_value(), "a change done was a valid one");
            const int64_t readBack = row->id == "osd-time" ? (*value + 1) * 5 : *value;
            return Shown{{row->control.kind == bipanel::Control::Kind::e0, row->control.code},
                         static_cast<uint16_t>(readBack)};
        }
        case Command::status:
        case Command::usage:
            break;
    }
    return std::nullopt;
}

struct Header {
    int strikeAt = 0;
    Faults faults;
};

std::optional<Header> headerOf(std::span<const uint8_t>& input) {
    if (input.size() < kHeaderSize || input[0] != kFaultMark) {
        return std::nullopt;
    }
    const auto count = [](uint8_t byte) { return byte == 0xFF ? 1'000'000 : byte % 32; };
    const auto transfers = [](uint8_t byte) { return byte == 0 ? -1 : static_cast<int>(byte); };
    Header header;
    header.strikeAt = input[1];
    header.faults.failWrites = count(input[2]);
    header.faults.failReads = count(input[3]);
    header.faults.corruptChecksums = count(input[4]);
    header.faults.errorReplies = count(input[5]);
    header.faults.ignoreChanges = (input[6] & 1) != 0;
    header.faults.absent = (input[6] & 2) != 0;
    header.faults.changeAfterReads = count(input[7]);
    header.faults.vanishAfterTransfers = transfers(input[8]);
    header.faults.returnAfterTransfers = transfers(input[9]);
    input = input.subspan(kHeaderSize);  // the last header byte only separates
    return header;
}

std::vector<std::string> argumentsOf(std::span<const uint8_t> input) {
    std::vector<std::string> args;
    if (input.empty()) {
        return args;
    }
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    std::size_t start = 0;
    while (args.size() < kMaxArguments) {
        const std::size_t end = text.find('\0', start);
        args.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> input(data, size);
    const std::optional<Header> header = headerOf(input);
    const std::vector<std::string> args = argumentsOf(input);

    microseconds now{0};
    auto monitor = std::make_shared<M34WQ>([&now] { return now; });
    bipanel::emulator::EmulatedDisplayBus emulated(monitor);
    const Header none;
    bipanel::testing::StrikingBus bus(emulated, *monitor, header ? header->faults : none.faults,
                                      header ? header->strikeAt : -1);
    const bipanel::Sleep sleep = [&now](microseconds duration) {
        check(duration.count() > 0, "the link sleeps forward only");
        now += duration;
    };
    const bool wasOn = monitor->reported({true, 0x0E}) == 2;

    std::ostringstream out;
    std::ostringstream err;
    const int status = bipanel::runCommand(args, bus, sleep, out, err);
    const std::string outText = out.str();
    const std::string errText = err.str();
    const Command command = commandOf(args);

    check(status == 0 || status == 1 || status == 2, "status is 0, 1 or 2");
    check((status == 1) == !errText.empty(), "the error stream is used exactly on failure");
    check((status == 2) == (command == Command::usage && errText.empty()),
          "usage exactly when the arguments form no command");
    if (status == 1) {
        check(errText.starts_with("Error: "), "the error line starts with \"Error: \"");
        check(errText.ends_with('\n'), "the error line ends with a line feed");
        check(knownError(std::string_view(errText).substr(7, errText.size() - 8), args),
              "the error is one of the texts a command fails with");
    }
    if (status == 2) {
        check(outText.starts_with(kUsageLine), "usage starts with the usage line");
        check(outText.find('\n', kUsageLine.size()) == outText.size() - 1,
              "usage is the usage line and the settings line");
    }
    if (status == 0) {
        if (const std::optional<Shown> shown = shownAfter(command, args, wasOn)) {
            check(monitor->reported(shown->feature) == shown->value,
                  "a change reported as done is what the monitor shows");
        }
    }
    check(outText.empty() || outText.back() == '\n', "output is whole lines");
    check(emulated.openChannels() == 0, "every channel is released");
    check(now <= boundOf(command), "the command stays within the link's bound");
    return 0;
}
