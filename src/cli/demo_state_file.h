#pragma once
// Where `bipanel-demo` keeps its emulated monitor's settings between runs, as a real monitor
// keeps its own: $XDG_STATE_HOME/bipanel/demo-monitor, else ~/.local/state/bipanel/. Every demo
// process shares the file: each reads it whole, and replaces it whole under a lock (flock) on
// its folder, so a save that fails leaves nothing behind, not even a lock file. The same lock
// is the demo monitor's bus: a piece of work holds it from open to close.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "link/display_side.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/file_lock.h"

namespace bipanel {

// How long a save that holds no lock yet waits for another demo process. A save holds the lock
// for one small read, write, sync and rename: milliseconds, seconds on a disk under heavy load.
// A lock held longer belongs to a program that is stuck (stopped in a debugger, say).
inline constexpr std::chrono::seconds kStateLockBound{10};

// The state file's path, or nothing when neither XDG_STATE_HOME nor HOME is an absolute path.
std::optional<std::filesystem::path> demoStatePath();

// The lock on the state file's folder, or why it could not be taken.
struct StateLock {
    FileDescriptor folder;  // holds the lock while valid
    std::string failure;    // when not held: the folder's error, or that another program held it
    std::string folderProblem;  // when the folder cannot be used: why, as openOwnFolder says
    bool busy = false;          // other programs held it throughout the wait
    std::string holder;         // then, the one that held it throughout, when it can be told
};

// Creates the folder when needed (0700) and takes its lock, waiting up to `bound` on `clock`,
// in turn with the other demo processes (the turns are kept beside the state file). A folder
// that is not this user's own is refused, never locked.
StateLock lockStateFolder(const std::filesystem::path& path, std::chrono::microseconds bound,
                          const Sleep& sleep, const MonotonicClock& clock);

// The file's text, read whole (it is only ever replaced whole): nothing when it is missing,
// else its text or why it could not be read ("File too large", "Not a regular file", ...).
struct StateText {
    std::optional<std::string> text;
    std::string failure;
};
StateText readStateFile(const std::filesystem::path& path);

// Makes the new text of the file from its current one (nothing when it is missing); nothing
// when the current text must not be replaced.
using StateUpdate =
    std::function<std::optional<std::string>(const std::optional<std::string>& current)>;
// What updateStateFile() says when the update refuses the current text.
inline constexpr const char* kNotAState = "it holds no state of the demo monitor";

// Replaces the file with what `update` makes of its current text, under `lock`, which must be
// held; removes the temporary files of killed writers first. Returns "" or why it could not;
// the file is then unchanged. A file that exists but cannot be read is a failure: its settings
// are not overwritten unseen.
std::string updateStateFile(const std::filesystem::path& path, const StateUpdate& update,
                            const StateLock& lock);
// The same, taking the lock first for kStateLockBound.
std::string updateStateFile(const std::filesystem::path& path, const StateUpdate& update,
                            const Sleep& sleep, const MonotonicClock& clock);

}  // namespace bipanel
