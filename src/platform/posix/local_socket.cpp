/*
 * Builds the address of a Unix socket at a given path, refusing an empty path or one that leaves
 * no room for sun_path's terminating zero.
 */
#include "platform/posix/local_socket.h"

#include <sys/socket.h>

#include <cstring>

namespace bipanel {

std::optional<sockaddr_un> pathSocketAddress(std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

}  // namespace bipanel
