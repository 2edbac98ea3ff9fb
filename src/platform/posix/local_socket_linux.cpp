// Linux sets a socket's flags as it is made or accepted, in one call, so no other thread's
// fork() and exec() sees it without close-on-exec; MSG_NOSIGNAL keeps SIGPIPE away.
#include <sys/socket.h>

#include <cstdlib>

#include "platform/posix/local_socket.h"

namespace bipanel {

const char* const kUserSocketFolderVariable = "XDG_RUNTIME_DIR";

FileDescriptor openLocalSocket() {
    return FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

FileDescriptor acceptLocal(int listener) {
    return FileDescriptor(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

ssize_t sendLocal(int fd, const void* data, size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

// The folder's descriptor stands for its path, so the address stays short however deep the
// folder is. chdir() would do the same for the whole process, threads and all.
std::optional<sockaddr_un> localSocketAddress(int folder, const std::string&,
                                              std::string_view name) {
    return pathSocketAddress("/proc/self/fd/" + std::to_string(folder) + "/" + std::string(name));
}

std::string userSocketFolder() {
    const char* runtime = std::getenv(kUserSocketFolderVariable);
    return runtime ? runtime : "";
}

}  // namespace bipanel
