#pragma once
// Exclusive advisory locks (flock) for programs that share one device node or file: each takes
// its turn instead of interleaving with another. The lock belongs to the open descriptor and
// ends when the descriptor is closed, so a FileDescriptor is the lock's owner too.

#include <chrono>
#include <functional>

namespace bipanel {

// How often a held lock is tried again while waiting for it.
inline constexpr std::chrono::milliseconds kLockRetry{10};

// Takes an exclusive flock on `fd`: at once when it is free, else tried again every kLockRetry,
// sleeping through `sleep`, until the sleeps add up to `bound`. Returns 0 when locked,
// EWOULDBLOCK when another holder kept it throughout, else the errno of flock().
int lockExclusive(int fd, std::chrono::microseconds bound,
                  const std::function<void(std::chrono::microseconds)>& sleep);

}  // namespace bipanel
