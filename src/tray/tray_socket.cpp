/*
 * Finds the folder a tray and its commands share, builds socket addresses inside it, and carries
 * the one-line request and answer between them. TrayFolder's constructor prefers the runtime
 * folder when its path is absolute and the socket name fits an address there, else opens, and when
 * asked makes, the private folder; every refusal goes through refuse(), which drops the descriptor
 * and records a one-line problem. askTray fixes one deadline before connecting, so sending the
 * request and reading "ok\n" share the same `wait`. openRequest and openRequestToken are the two
 * ends of the open request and its optional activation token.
 */
#include "tray/tray_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/local_socket.h"
#include "platform/posix/own_folder.h"

namespace bipanel {
namespace {

using Clock = std::chrono::steady_clock;

// How long a command waits for a tray to take its refresh request; a tray slower than that
// still reads the request once it gets to it.
constexpr std::chrono::milliseconds kRefreshWait{1000};

// With O_NOFOLLOW a symbolic link fails with ELOOP, and with O_DIRECTORY anything that is not a
// folder fails with ENOTDIR; the constructor reports both as "not a folder of its own".
int openFolder(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool ready(int fd, short events, Clock::time_point deadline) {
    // Each pass recomputes what is left, so a poll interrupted by a signal never waits past the
    // deadline; under a millisecond left truncates to 0 and counts as timed out.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd wait{fd, events, 0};
        const int n = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0;
    }
}

// Partial sends are resumed from where they stopped; EAGAIN waits for the socket to become
// writable, and a send of zero bytes or any other error gives false.
bool sendLine(int fd, std::string_view request, Clock::time_point deadline) {
    std::string line(request);
    line += '\n';
    std::string_view left = line;
    while (!left.empty()) {
        const ssize_t n = sendLocal(fd, left.data(), left.size());
        if (n > 0) {
            left.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && ready(fd, POLLOUT, deadline)) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Reads until at least three bytes have arrived, up to eight per read, then compares everything
// read: "ok\n" is true, while "no\n", a closed connection or extra bytes arriving in the same read
// give false.
bool answeredOk(int fd, Clock::time_point deadline) {
    constexpr std::string_view kOk = "ok\n";
    std::string got;
    while (got.size() < kOk.size()) {
        char chunk[8];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            got.append(chunk, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && ready(fd, POLLIN, deadline)) {
            continue;
        } else {
            return false;
        }
    }
    return got == kOk;
}

}  // namespace

// An empty or relative `runtime` goes straight to the private folder. If the runtime folder opens
// but `socketName` has no address in it, the private folder is used instead. If it does not open
// at all, the error from openat is reported below.
TrayFolder::TrayFolder(const std::string& runtime, const std::string& shared, bool create,
                       std::string_view socketName) {
    bool privateFolder = runtime.empty() || runtime.front() != '/';
    if (!privateFolder) {
        path_ = runtime;
        dir_.reset(openFolder(AT_FDCWD, runtime.c_str()));
        // Too deep for a socket address on this system: the private folder instead.
        privateFolder = dir_.valid() && !localSocketAddress(dir_.get(), path_, socketName);
    }
    if (privateFolder && !openPrivate(shared, create)) {
        return;
    }
    if (!dir_.valid()) {
        // Only a missing folder with `create` false leaves problem_ empty, so callers can tell an
        // absent tray from a refused folder.
        if (errno == ENOENT && !create) {
            return;  // no tray has run here
        }
        refuse(errno == ELOOP || errno == ENOTDIR ? "not a folder of its own"
                                                  : std::strerror(errno));
        return;
    }
    // An existing folder, whether found or just made, is accepted only when ownFolderProblem has
    // nothing to say about it.
    if (const std::string problem = ownFolderProblem(dir_.get()); !problem.empty()) {
        refuse(problem);
    }
}

// For uid 1000 and `shared` "/tmp", path_ becomes "/tmp/bipanel-1000". EEXIST is accepted so an
// existing folder reaches the ownership check in the constructor. A failed open still returns
// true, and the constructor then reports it from errno.
bool TrayFolder::openPrivate(const std::string& shared, bool create) {
    // Made and opened relative to `shared`, by a name no later step looks up again.
    const std::string name = "bipanel-" + std::to_string(::getuid());
    path_ = shared + "/" + name;
    dir_.reset();
    const FileDescriptor parent(::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        refuse(std::strerror(errno));
        return false;
    }
    if (create && ::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse(std::strerror(errno));
        return false;
    }
    dir_.reset(openFolder(parent.get(), name.c_str()));
    return true;
}

// Resetting dir_ makes usable() false, so address() returns nothing for a refused folder.
void TrayFolder::refuse(const std::string& why) {
    dir_.reset();
    problem_ = "cannot use " + path_ + " for the tray: " + why;
}

std::optional<sockaddr_un> TrayFolder::address(std::string_view name) const {
    if (!usable()) {
        return std::nullopt;
    }
    return localSocketAddress(dir_.get(), path_, name);
}

std::string trayLockName(std::string_view program) {
    return std::string(program) + "-tray.lock";
}

namespace {

// Only characters strictly between space and DEL pass, so a token can never hold a space or line
// feed that would split the request; bytes above 0x7f fail as well. For example, "abc1" passes,
// while "abc 1" and "" do not.
bool isActivationToken(std::string_view token) {
    return !token.empty() && token.size() <= kLongestActivationToken &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

// With a valid token "xyz" the result is "open xyz"; an invalid token is dropped and the result is
// plain "open".
std::string openRequest(std::string_view activationToken) {
    std::string request(kOpenRequest);
    if (isActivationToken(activationToken)) {
        request.append(" ").append(activationToken);
    }
    return request;
}

// "open" gives an empty token and "open xyz" gives "xyz"; "opened", "open " and "open" followed by
// a space and an invalid token all give nothing.
std::optional<std::string> openRequestToken(std::string_view request) {
    if (request == kOpenRequest) {
        return std::string();
    }
    if (request.starts_with(kOpenRequest) && request.size() > kOpenRequest.size() &&
        request[kOpenRequest.size()] == ' ') {
        const std::string_view token = request.substr(kOpenRequest.size() + 1);
        if (isActivationToken(token)) {
            return std::string(token);
        }
    }
    return std::nullopt;
}

std::string traySocketName(std::string_view program) {
    return std::string(program) + "-tray.socket";
}

// Any connect failure, not only a missing listener, is reported as NotListening.
TrayAnswer askTray(const sockaddr_un& address, std::string_view request,
                   std::chrono::milliseconds wait) {
    const Clock::time_point deadline = Clock::now() + wait;
    const FileDescriptor fd = openLocalSocket();
    if (!fd.valid()) {
        return TrayAnswer::NoAnswer;
    }
    // A Unix socket connects at once or not at all: EAGAIN when the listener's queue is full.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return TrayAnswer::NotListening;
    }
    return sendLine(fd.get(), request, deadline) && answeredOk(fd.get(), deadline)
               ? TrayAnswer::Yes
               : TrayAnswer::NoAnswer;
}

// `create` is false and the shared folder is "/tmp", so a command never makes the private folder.
// When no usable folder or address exists, nothing is sent, and the answer is ignored.
void askTrayToRefresh(std::string_view program) {
    const std::string socketName = traySocketName(program);
    const TrayFolder folder(userSocketFolder(), "/tmp", false, socketName);
    if (const std::optional<sockaddr_un> address = folder.address(socketName)) {
        (void)askTray(*address, kRefreshRequest, kRefreshWait);
    }
}

}  // namespace bipanel
