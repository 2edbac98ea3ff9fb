#include "cli/demo_state_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/posix/atomic_file.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/file_lock.h"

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

std::optional<std::string> readStateFile(const std::filesystem::path& path) {
    std::optional<std::string> text;
    if (!readSmallFile(path, kMaxStateSize, text).empty()) {
        return std::nullopt;
    }
    return text;
}

std::string updateStateFile(
    const std::filesystem::path& path,
    const std::function<std::string(const std::optional<std::string>& current)>& update,
    const Sleep& sleep) {
    if (std::string failure = makeFolders(path.parent_path()); !failure.empty()) {
        return failure;
    }
    // The folder is the lock: locking it creates nothing, and it outlives every replacement.
    FileDescriptor lock(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock.valid()) {
        return std::generic_category().message(errno);
    }
    if (const int error = lockExclusive(lock.get(), kStateLockBound, sleep); error != 0) {
        return error == EWOULDBLOCK ? "another program kept it locked for " +
                                          std::to_string(kStateLockBound.count()) + " s"
                                    : std::generic_category().message(error);
    }
    removeStaleTemporaries(path);
    std::optional<std::string> current;
    if (std::string failure = readSmallFile(path, kMaxStateSize, current); !failure.empty()) {
        return failure;
    }
    return replaceFile(path, update(current));
}  // the lock ends with its descriptor

}  // namespace bipanel
