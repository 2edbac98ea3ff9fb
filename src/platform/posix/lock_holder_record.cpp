#include "platform/posix/lock_holder_record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "platform/posix/file_descriptor.h"

namespace bipanel {
namespace {

// A record is one short line: the pid, a space, the name.
constexpr std::size_t kMaxRecord = 128;

bool isFolder(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

bool writeAll(int fd, std::string_view text, off_t at) {
    while (!text.empty()) {
        const ssize_t n = ::pwrite(fd, text.data(), text.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    return true;
}

std::string readSome(int fd) {
    std::array<char, kMaxRecord> buffer{};
    ssize_t n;
    do {
        n = ::pread(fd, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

void writeLockHolderRecord(int fd, pid_t pid, std::string_view name) {
    std::string record = std::to_string(pid) + ' ';
    for (char c : name.substr(0, kMaxRecord - 32)) {
        record += c == '\n' ? ' ' : c;
    }
    record += '\n';
    if (!isFolder(fd)) {
        // Over the old record, then cut to length: a reader sees one whole line either way, and
        // a cut that fails leaves only the old record's tail after that line, never read.
        [[maybe_unused]] const bool written =
            writeAll(fd, record, 0) && ::ftruncate(fd, static_cast<off_t>(record.size())) == 0;
        return;
    }
    // Written aside and renamed over the old one, so a reader never sees half of it.
    const std::string aside = std::string(kLockHolderRecordName) + '.' + std::to_string(pid);
    const FileDescriptor file(
        ::openat(fd, aside.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid() || !writeAll(file.get(), record, 0) ||
        ::renameat(fd, aside.c_str(), fd, kLockHolderRecordName) != 0) {
        (void)::unlinkat(fd, aside.c_str(), 0);
    }
}

std::string readLockHolderRecord(int fd) {
    std::string record;
    if (isFolder(fd)) {
        const FileDescriptor file(
            ::openat(fd, kLockHolderRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.valid()) {
            return {};
        }
        record = readSome(file.get());
    } else {
        record = readSome(fd);
    }
    const std::size_t space = record.find(' ');
    const std::size_t end = record.find('\n');
    if (space == std::string::npos || end == std::string::npos || space > end) {
        return {};
    }
    pid_t pid = 0;
    const auto [rest, error] = std::from_chars(record.data(), record.data() + space, pid);
    if (error != std::errc() || rest != record.data() + space || pid <= 0 || !alive(pid)) {
        return {};
    }
    const std::string name = record.substr(space + 1, end - space - 1);
    return "pid " + std::to_string(pid) + (name.empty() ? "" : ", " + name);
}

}  // namespace bipanel
