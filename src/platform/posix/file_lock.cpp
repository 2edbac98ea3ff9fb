#include "platform/posix/file_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>  // major() and minor() on Linux; <sys/types.h> has them elsewhere
#endif

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/posix/lock_turns.h"

namespace bipanel {
namespace {

int tryLock(int fd) {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

}  // namespace

MonotonicClock steadyClock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
}

LockWait lockExclusive(int fd, std::chrono::microseconds bound,
                       const std::function<void(std::chrono::microseconds)>& sleep,
                       const MonotonicClock& now, const LockTurns* turns) {
    const std::chrono::microseconds start = now();
    const LockTurns::Ticket ticket = turns ? turns->take(start) : LockTurns::Ticket();
    // Who held the lock at each look, to tell one stuck program from a queue of others' work.
    std::optional<std::string> seen;
    bool several = false;
    for (;;) {
        const bool first = !turns || turns->isFirst(ticket);
        const int error = first ? tryLock(fd) : EWOULDBLOCK;
        if (error != EWOULDBLOCK) {
            return {error, {}};
        }
        std::string holder = lockHolder(fd);
        several = several || holder.empty() || (seen && *seen != holder);
        seen = std::move(holder);
        const std::chrono::microseconds waited = now() - start;
        if (waited >= bound) {
            return {EWOULDBLOCK, several ? std::string() : *seen};
        }
        sleep(std::min<std::chrono::microseconds>(kLockRetry, bound - waited));
    }
}

std::string lockHolder(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return {};
    }
    std::ostringstream key;
    key << std::hex << (major(info.st_dev) < 0x10 ? "0" : "") << major(info.st_dev) << ':'
        << (minor(info.st_dev) < 0x10 ? "0" : "") << minor(info.st_dev) << ':' << std::dec
        << info.st_ino;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, file;
        fields >> id >> kind;
        if (kind == "->") {
            continue;  // a waiter, not the holder
        }
        fields >> mode >> access >> pid >> file;
        if (kind == "FLOCK" && file == key.str()) {
            std::ifstream comm("/proc/" + pid + "/comm");
            std::string name;
            std::getline(comm, name);
            return "pid " + pid + (name.empty() ? "" : ", " + name);
        }
    }
    return {};
}

std::string busyMessage(const std::string& where, const std::string& holder,
                        std::chrono::microseconds wait) {
    const std::string seconds = std::to_string((wait.count() + 999'999) / 1'000'000) + " s";
    if (holder.empty()) {
        return where + " was busy with other programs' work for more than " + seconds +
               ". Try again when they have finished.";
    }
    return where + " was busy: another program (" + holder + ") held it for more than " + seconds +
           ". Try again when it has finished.";
}

}  // namespace bipanel
