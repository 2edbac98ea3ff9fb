// Built only with ThreadSanitizer on Linux, and linked ahead of the C library into every program
// of that build. The checker follows descriptors through the calls it knows (open, dup, socket,
// close, ...), but not openat: a descriptor made by openat looks to it like whatever another
// thread last had under that number, and closing it on this thread is then reported as a race.
// Here openat is routed through open, which the checker knows, by the folder's entry under
// /proc/self/fd; where that path would not fit, the call goes to the kernel as it was.

#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int openSeen(int folder, const char* name, int flags, mode_t mode) {
    if (folder == AT_FDCWD || name == nullptr || name[0] == '/') {
        return ::open(name, flags, mode);
    }
    char path[PATH_MAX];
    const int length = snprintf(path, sizeof path, "/proc/self/fd/%d/%s", folder, name);
    if (folder < 0 || length < 0 || static_cast<size_t>(length) >= sizeof path) {
        return static_cast<int>(::syscall(SYS_openat, folder, name, flags, mode));
    }
    return ::open(path, flags, mode);
}

mode_t modeArgument(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(arguments, int))
               : 0;
}

}  // namespace

extern "C" {

int openat(int folder, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openSeen(folder, name, flags, mode);
}

int openat64(int folder, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openSeen(folder, name, flags, mode);
}

}  // extern "C"
