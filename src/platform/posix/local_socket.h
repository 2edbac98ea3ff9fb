#pragma once
// Unix-domain stream sockets between this user's programs, made the same way on every system:
// non-blocking, closed on exec, and a write to a peer that has gone fails with EPIPE instead of
// raising SIGPIPE. Each system does it with what it has (local_socket_linux.cpp,
// local_socket_macos.cpp).

#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/file_descriptor.h"

namespace bipanel {

// A new socket; invalid with errno set when the system gives none.
FileDescriptor openLocalSocket();

// The next connection waiting on `listener`; invalid with errno set when there is none (EAGAIN)
// or it cannot be taken.
FileDescriptor acceptLocal(int listener);

// send() that never raises SIGPIPE.
ssize_t sendLocal(int fd, const void* data, size_t size);

// The address of `name` inside the folder open at `folder`, whose path is `path`; nothing when
// no address can name it. Linux names the folder by its descriptor, so any depth fits; macOS by
// its path, which must fit sun_path's 104 bytes.
std::optional<sockaddr_un> localSocketAddress(int folder, const std::string& path,
                                              std::string_view name);

// The address of the socket at `path`; nothing when the path does not fit sun_path (its last
// byte stays for the terminating zero).
std::optional<sockaddr_un> pathSocketAddress(std::string_view path);

// The folder where this user's sockets go, as the session sets it: $XDG_RUNTIME_DIR on Linux
// (empty when unset); on macOS the user's own temporary folder ($TMPDIR, else the one the
// system keeps for the user), without a trailing slash.
std::string userSocketFolder();
// The environment variable that names it, for tests that move it.
extern const char* const kUserSocketFolderVariable;

}  // namespace bipanel
