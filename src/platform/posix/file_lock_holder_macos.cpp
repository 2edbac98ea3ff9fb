// macOS does not say who holds a flock: each holder leaves a record of itself.
#include <stdlib.h>
#include <unistd.h>

#include "platform/posix/file_lock.h"
#include "platform/posix/lock_holder_record.h"

namespace bipanel {

std::string lockHolder(int fd) {
    return readLockHolderRecord(fd);
}

void noteLockHolder(int fd) {
    writeLockHolderRecord(fd, ::getpid(), ::getprogname());
}

}  // namespace bipanel
