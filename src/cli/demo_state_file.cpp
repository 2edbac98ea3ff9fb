#include "cli/demo_state_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/posix/atomic_file.h"
#include "platform/posix/lock_turns.h"
#include "platform/posix/own_folder.h"

namespace bipanel {
namespace {

constexpr std::size_t kMaxStateSize = 64 * 1024;

}  // namespace

std::optional<std::filesystem::path> demoStatePath() {
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    if (stateHome != nullptr && stateHome[0] == '/') {
        return std::filesystem::path(stateHome) / "bipanel" / "demo-monitor";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "state" / "bipanel" / "demo-monitor";
    }
    return std::nullopt;
}

StateLock lockStateFolder(const std::filesystem::path& path, std::chrono::microseconds bound,
                          const Sleep& sleep, const MonotonicClock& clock) {
    StateLock lock;
    // The folder is the lock: locking it creates nothing, and it outlives every replacement.
    // Another user's folder, or one others may write in, could be locked or filled by them.
    OwnFolder folder = openOwnFolder(path.parent_path());
    if (!folder.fd.valid()) {
        lock.folderProblem = folder.problem;
        lock.failure = folder.refused
                           ? "cannot use " + path.parent_path().string() + ": " + folder.problem
                           : folder.problem;
        return lock;
    }
    // The turns are kept beside the state file, and are gone when nobody waits. They get the
    // folder opened again, a descriptor of their own.
    const LockTurns turns(
        FileDescriptor(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        "." + path.filename().string() + ".turn.");
    if (const LockWait wait = lockExclusive(folder.fd.get(), bound, sleep, clock, &turns);
        wait.error != 0) {
        lock.busy = wait.error == EWOULDBLOCK;
        if (lock.busy) {
            lock.holder = wait.holder;
            lock.failure = (wait.holder.empty() ? "other programs kept it locked for "
                                                : "another program kept it locked for ") +
                           std::to_string((bound.count() + 999'999) / 1'000'000) + " s";
        } else {
            lock.failure = std::generic_category().message(wait.error);
        }
        return lock;
    }
    lock.folder = std::move(folder.fd);
    return lock;
}

StateText readStateFile(const std::filesystem::path& path) {
    StateText state;
    state.failure = readSmallFile(path, kMaxStateSize, state.text);
    return state;
}

std::string updateStateFile(const std::filesystem::path& path, const StateUpdate& update,
                            const StateLock& lock) {
    if (!lock.folder.valid()) {
        return lock.failure;
    }
    removeStaleTemporaries(path);
    const StateText current = readStateFile(path);
    if (!current.failure.empty()) {
        return current.failure;
    }
    const std::optional<std::string> text = update(current.text);
    if (!text) {
        return kNotAState;
    }
    return replaceFile(path, *text);
}

std::string updateStateFile(const std::filesystem::path& path, const StateUpdate& update,
                            const Sleep& sleep, const MonotonicClock& clock) {
    return updateStateFile(path, update, lockStateFolder(path, kStateLockBound, sleep, clock));
}  // the lock ends with its descriptor

}  // namespace bipanel
