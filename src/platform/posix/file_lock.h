#pragma once
// Exclusive advisory locks (flock) for programs that share one device node or file: each takes
// its turn instead of interleaving with another. The lock belongs to the open descriptor and
// ends when the descriptor is closed, so a FileDescriptor is the lock's owner too.
//
// A wait is bounded in time read from a monotonic clock, not in sleeps requested: a loaded
// machine oversleeps every step, and the bound must still hold. Waiters that share a LockTurns
// take the lock in the order they asked for it.

#include <chrono>
#include <functional>
#include <string>

namespace bipanel {

class LockTurns;

// How often a held lock is tried again while waiting for it.
inline constexpr std::chrono::milliseconds kLockRetry{10};

// The longest a piece of work waits for another program's lock on its monitor (a real bus, or
// the demo's). It covers the longest piece of work of a link whose reads are answered: a PBP
// change the monitor never confirms, 2 writes and 30 polls of 1 s plus a 90 ms read each
// (32.7 s), after the find's probe. A holder past that is stuck, or its monitor is not
// answering either.
inline constexpr std::chrono::microseconds kMonitorLockWait{35'000'000};

// Time since an arbitrary start that never goes back (the steady clock in the programs).
using MonotonicClock = std::function<std::chrono::microseconds()>;
MonotonicClock steadyClock();

// What a wait for a lock came to.
struct LockWait {
    int error = 0;  // 0 locked; EWOULDBLOCK when others kept it throughout; else flock()'s errno
    // With EWOULDBLOCK: the one program that held the lock at every look during the wait, as
    // lockHolder() tells it; empty when several took turns with it, or when it cannot be told.
    std::string holder;
};

// Takes an exclusive flock on `fd` when it is free and, with `turns`, no waiter that asked
// before is still waiting; else looks again every kLockRetry, sleeping through `sleep`, until
// `now` shows `bound` passed since the first look (a bound of 0 looks once).
LockWait lockExclusive(int fd, std::chrono::microseconds bound,
                       const std::function<void(std::chrono::microseconds)>& sleep,
                       const MonotonicClock& now, const LockTurns* turns = nullptr);

// The process holding a flock on the file open at `fd`, as "pid N, name"; empty when that
// cannot be told. Linux tells from /proc/locks; elsewhere it is the record that the holder left
// with noteLockHolder() (lock_holder_record.h), while its pid is alive. The name is the holder's
// own choice: not safe to print raw.
std::string lockHolder(int fd);
// Where the system does not tell a lock's holder, records this program as the holder of the
// lock it has just taken on `fd`, for lockHolder(); nothing where it tells. lockExclusive()
// does this whenever it takes a lock.
void noteLockHolder(int fd);

// What a trace says of a lock found busy, after "<where> is busy: ": who kept it, and whether
// through a whole wait (`waited`) or at one look.
std::string busyTrace(const LockWait& wait, bool waited);

// The line that says a monitor's lock stayed held. With the holder: "<where> was busy: another
// program (<holder>) held it for more than <wait>. Try again when it has finished."; without:
// "<where> was busy with other programs' work for more than <wait>. Try again when they have
// finished."
std::string busyMessage(const std::string& where, const std::string& holder,
                        std::chrono::microseconds wait);

}  // namespace bipanel
