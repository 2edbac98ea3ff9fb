#pragma once
// Who holds a lock, for systems whose kernel does not say (macOS has no /proc/locks). The
// program that takes the lock leaves a record of its pid and name: in the locked file itself,
// or, when the lock is on a folder, in a file of that folder. A waiter that found the lock held
// reads the record back. Whoever holds the lock next writes over it; a record left by a program
// that is gone (killed while holding, say) names a pid that is no longer alive, and so names
// nobody.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace bipanel {

// The record's file inside a locked folder.
inline constexpr char kLockHolderRecordName[] = ".lock-holder";

// Records `pid` and `name` as the holder of the lock on the file or folder open at `fd`, which
// this program has just taken. A record that cannot be written is left out: it only names.
void writeLockHolderRecord(int fd, pid_t pid, std::string_view name);

// The holder recorded for the file or folder open at `fd`, as "pid N, name"; empty without a
// record, or when its pid is no longer alive. Asked after the lock was found held, so a live
// record names the program holding it (each holder writes its own when it takes the lock).
std::string readLockHolderRecord(int fd);

}  // namespace bipanel
