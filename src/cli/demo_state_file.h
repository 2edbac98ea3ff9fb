#pragma once
// Where `bipanel-demo` keeps its emulated monitor's settings between runs, as a real monitor
// keeps its own: $XDG_STATE_HOME/bipanel/demo-monitor, else ~/.local/state/bipanel/. Every demo
// process shares the file: each reads it whole, and replaces it whole under a lock (flock) on
// its folder, so a save that fails leaves nothing behind, not even a lock file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "link/display_side.h"

namespace bipanel {

// How long a save waits for another demo process's save. A save holds the lock for one small
// read, write, sync and rename: milliseconds, seconds on a disk under heavy load. A lock held
// longer belongs to a program that is stuck (stopped in a debugger, say).
inline constexpr std::chrono::seconds kStateLockBound{10};

// The state file's path, or nothing when neither XDG_STATE_HOME nor HOME is an absolute path.
std::optional<std::filesystem::path> demoStatePath();

// The file's text; nothing when it is missing, unreadable or implausibly large. Takes no lock:
// the file is only ever replaced whole, so it is read whole, old or new.
std::optional<std::string> readStateFile(const std::filesystem::path& path);

// Replaces the file with what `update` makes of its current text (nothing when it is missing or
// too large to be a state), under the lock: creates the folder when needed, waits for the lock
// up to kStateLockBound (sleeping through `sleep`), and removes the temporary files of killed
// writers. Returns "" or why it could not; the file is then unchanged. A file that exists but
// cannot be read is a failure: its settings are not overwritten unseen.
std::string updateStateFile(
    const std::filesystem::path& path,
    const std::function<std::string(const std::optional<std::string>& current)>& update,
    const Sleep& sleep);

}  // namespace bipanel
