#pragma once
// The options a command may start with, in any order, before its command word: `--notify`
// (a failure also shows as a desktop notification), `--verbose` (each step of finding the
// monitor is described on standard error). `--version` is a command of its own.

#include <string>
#include <string_view>
#include <vector>

namespace bipanel {

inline constexpr std::string_view kNotifyOption = "--notify";
inline constexpr std::string_view kVerboseOption = "--verbose";
inline constexpr std::string_view kVersionOption = "--version";

struct CommandOptions {
    bool notify = false;
    bool verbose = false;
};

// Takes the options off the front of `args`, leaving the command.
CommandOptions takeOptions(std::vector<std::string>& args);

}  // namespace bipanel
