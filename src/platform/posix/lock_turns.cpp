#include "platform/posix/lock_turns.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "platform/posix/own_folder.h"

namespace bipanel {
namespace {

// Ticket names sort as the order they stand for: the time asked, zero-padded, comes first.
std::string ticketName(std::chrono::microseconds askedAt, unsigned long long tag) {
    char name[64];
    std::snprintf(
        name, sizeof name, "%020lld.%d.%016llx",
        static_cast<long long>(std::max<std::chrono::microseconds::rep>(askedAt.count(), 0)),
        static_cast<int>(::getpid()), tag);
    return name;
}

int openAt(int folder, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(folder, name, flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int tryFlock(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// Whether the waiter that took ticket `name` still waits; a gone waiter's ticket is removed.
bool stillWaiting(int folder, const std::string& name) {
    const FileDescriptor ticket(openAt(folder, name.c_str(), O_RDONLY));
    if (!ticket.valid()) {
        return false;  // given up meanwhile
    }
    if (tryFlock(ticket.get(), LOCK_SH) == EWOULDBLOCK) {
        return true;
    }
    ::unlinkat(folder, name.c_str(), 0);
    return false;
}

}  // namespace

LockTurns::LockTurns(const std::filesystem::path& folder, std::string prefix)
    : LockTurns(openOwnFolder(folder).fd, std::move(prefix)) {}

std::vector<std::string> LockTurns::ticketNames() const {
    std::vector<std::string> names;
    const int listed = openAt(folder_.get(), ".", O_RDONLY | O_DIRECTORY);
    if (listed < 0) {
        return names;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), ::closedir);
    if (!dir) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        // A ticket: the prefix, then the time's digits.
        if (name.size() > prefix_.size() && name.starts_with(prefix_) &&
            name[prefix_.size()] >= '0' && name[prefix_.size()] <= '9') {
            names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

LockTurns::Ticket::~Ticket() {
    giveUp();
}

LockTurns::Ticket& LockTurns::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        giveUp();
        folder_ = other.folder_;
        name_ = std::move(other.name_);
        file_ = std::move(other.file_);
    }
    return *this;
}

void LockTurns::Ticket::giveUp() noexcept {
    if (file_.valid()) {
        ::unlinkat(folder_, name_.c_str(), 0);  // before the flock ends with the descriptor
        file_.reset();
    }
}

LockTurns::Ticket LockTurns::take(std::chrono::microseconds askedAt) const {
    Ticket ticket;
    if (!keeps()) {
        return ticket;
    }
    std::random_device random;
    // Between its making and its flock a ticket looks like a gone waiter's, and another waiter
    // may remove it: then the flock holds a file without a name, and another is made.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const unsigned long long tag = (static_cast<unsigned long long>(random()) << 32) | random();
        const std::string name = prefix_ + ticketName(askedAt, tag);
        FileDescriptor file(openAt(folder_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
        if (!file.valid()) {
            return ticket;
        }
        struct stat status {};
        if (tryFlock(file.get(), LOCK_EX) == 0 && ::fstat(file.get(), &status) == 0 &&
            status.st_nlink > 0) {
            ticket.folder_ = folder_.get();
            ticket.name_ = name;
            ticket.file_ = std::move(file);
            return ticket;
        }
        ::unlinkat(folder_.get(), name.c_str(), 0);
    }
    return ticket;
}

bool LockTurns::isFirst(const Ticket& ticket) const {
    if (!keeps()) {
        return true;
    }
    const std::vector<std::string> names = ticketNames();
    // Nearest first: the waiter just ahead is the likeliest to still be there.
    auto before =
        ticket.valid() ? std::lower_bound(names.begin(), names.end(), ticket.name_) : names.end();
    while (before != names.begin()) {
        --before;
        if (stillWaiting(folder_.get(), *before)) {
            return false;
        }
    }
    return true;
}

}  // namespace bipanel
