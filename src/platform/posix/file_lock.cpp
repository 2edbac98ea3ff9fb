#include "platform/posix/file_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>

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

int lockExclusive(int fd, std::chrono::microseconds bound,
                  const std::function<void(std::chrono::microseconds)>& sleep) {
    std::chrono::microseconds waited{0};
    for (;;) {
        const int error = tryLock(fd);
        if (error != EWOULDBLOCK || waited >= bound) {
            return error;
        }
        const std::chrono::microseconds step =
            std::min<std::chrono::microseconds>(kLockRetry, bound - waited);
        sleep(step);
        waited += step;
    }
}

}  // namespace bipanel
