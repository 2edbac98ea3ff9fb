// macOS has no flags for socket() or accept(): fcntl() sets them just after, and the socket
// option SO_NOSIGPIPE keeps SIGPIPE away. An address names its folder by path (there is no
// /proc), so a folder too deep for sun_path's 104 bytes has none.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/posix/local_socket.h"

namespace bipanel {
namespace {

// Sets close-on-exec, non-blocking and no SIGPIPE on `fd`; closes it (errno kept) when one fails.
FileDescriptor settle(int raw) {
    FileDescriptor fd(raw);
    if (!fd.valid()) {
        return fd;
    }
    const int on = 1;
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0 || status < 0 ||
        ::fcntl(fd.get(), F_SETFL, status | O_NONBLOCK) != 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
        const int error = errno;
        fd.reset();
        errno = error;
    }
    return fd;
}

}  // namespace

const char* const kUserSocketFolderVariable = "TMPDIR";

FileDescriptor openLocalSocket() {
    return settle(::socket(AF_UNIX, SOCK_STREAM, 0));
}

FileDescriptor acceptLocal(int listener) {
    return settle(::accept(listener, nullptr, nullptr));
}

ssize_t sendLocal(int fd, const void* data, size_t size) {
    return ::send(fd, data, size, 0);
}

std::optional<sockaddr_un> localSocketAddress(int, const std::string& path, std::string_view name) {
    return pathSocketAddress(path + "/" + std::string(name));
}

// The login session sets $TMPDIR to the user's own folder under /var/folders; a program started
// without it (by a tool that clears the environment) asks the system for the same folder.
std::string userSocketFolder() {
    std::string folder;
    if (const char* temporary = std::getenv(kUserSocketFolderVariable);
        temporary != nullptr && temporary[0] == '/') {
        folder = temporary;
    } else if (const size_t size = ::confstr(_CS_DARWIN_USER_TEMP_DIR, nullptr, 0); size > 0) {
        std::vector<char> text(size);
        if (::confstr(_CS_DARWIN_USER_TEMP_DIR, text.data(), text.size()) == size) {
            folder = text.data();
        }
    }
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

}  // namespace bipanel
