/*
 * Waits a bounded time for an exclusive flock and turns the result of a wait into the text people
 * see. lockExclusive looks at the lock repeatedly. When it is busy, it asks lockHolder() who holds
 * it. It measures the wait on the clock it is given and sleeps through the sleep function it is
 * given, so tests drive both. With a LockTurns, only the waiter whose ticket is first calls flock
 * at all; the others count the lock as busy.
 */
#include "platform/posix/file_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/posix/lock_turns.h"

namespace bipanel {
namespace {

// Retries only when a signal interrupts the call. It returns 0 once locked, else flock's errno,
// which is EWOULDBLOCK while another descriptor holds the lock, because of LOCK_NB.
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
    // The ticket is taken at the wait's start time. Without turns an empty Ticket stands in, and
    // it is never consulted.
    const LockTurns::Ticket ticket = turns ? turns->take(start) : LockTurns::Ticket();
    // Who held the lock at each look, to tell one stuck program from a queue of others' work.
    std::optional<std::string> seen;
    bool several = false;
    for (;;) {
        const bool first = !turns || turns->isFirst(ticket);
        // A waiter behind another ticket counts the lock as busy without trying it, so it waits
        // even while the lock is free.
        const int error = first ? tryLock(fd) : EWOULDBLOCK;
        // Any other error, such as EBADF, returns at once without sleeping.
        if (error != EWOULDBLOCK) {
            if (error == 0) {
                noteLockHolder(fd);
            }
            return {error, {}};
        }
        std::string holder = lockHolder(fd);
        // Once set, `several` stays set. An unknown holder, or a holder different from the last
        // look (say pid 5, then pid 7), means no single program can be named.
        several = several || holder.empty() || (seen && *seen != holder);
        seen = std::move(holder);
        const std::chrono::microseconds waited = now() - start;
        if (waited >= bound) {
            return {EWOULDBLOCK, several ? std::string() : *seen};
        }
        // The last sleep is cut to what remains of the bound. With a 25 ms bound the sleeps are
        // 10, 10 and 5 ms.
        sleep(std::min<std::chrono::microseconds>(kLockRetry, bound - waited));
    }
}

std::string busyTrace(const LockWait& wait, bool waited) {
    return (wait.holder.empty() ? "other programs' work"
                                : "another program (" + wait.holder + ")") +
           (waited ? " kept it through the whole wait" : " holds it");
}

std::string busyMessage(const std::string& where, const std::string& holder,
                        std::chrono::microseconds wait) {
    // Rounds up to whole seconds: 35'000'000 µs gives "35 s", and 35'000'001 µs gives "36 s".
    const std::string seconds = std::to_string((wait.count() + 999'999) / 1'000'000) + " s";
    if (holder.empty()) {
        return where + " was busy with other programs' work for more than " + seconds +
               ". Try again when they have finished.";
    }
    return where + " was busy: another program (" + holder + ") held it for more than " + seconds +
           ". Try again when it has finished.";
}

}  // namespace bipanel
