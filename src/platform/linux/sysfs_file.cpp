/*
 * Reads one small attribute with a single non-blocking read, retrying an open or read cut short by
 * a signal, and returns it whole or empty.
 */
#include "platform/linux/sysfs_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/file_descriptor.h"

namespace bipanel::sysfs {

std::string readAttribute(const std::filesystem::path& path, std::size_t limit) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (raw < 0 && errno == EINTR);
    FileDescriptor fd(raw);
    if (!fd.valid()) {
        return {};
    }
    // One byte past the limit, so a read that fills it shows the attribute is longer: with the
    // default 64, a 65-byte read is refused.
    std::string buffer(limit + 1, '\0');
    ssize_t got;
    do {
        got = ::read(fd.get(), buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got <= 0 || static_cast<std::size_t>(got) > limit) {
        return {};
    }
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
}

}  // namespace bipanel::sysfs
