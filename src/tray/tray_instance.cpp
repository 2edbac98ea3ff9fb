#include "tray/tray_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace bipanel {
namespace {

using Clock = std::chrono::steady_clock;

// The request and its answer, one line each.
constexpr char kOpen[] = "open\n";
constexpr char kOpening[] = "ok\n";
// How long a later start waits for the first tray: it may be starting itself, with its lock
// taken and its socket not yet listening, or busy for a moment on the GUI thread.
constexpr auto kHandOverBound = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(50);

std::optional<sockaddr_un> socketAddress(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (bytes.isEmpty() || static_cast<size_t>(bytes.size()) >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    return address;
}

void closeQuietly(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Writes all of `text`, or fails; `fd` is blocking.
bool writeAll(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::send(fd, text, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Whether `fd` delivers `expected` before `deadline`.
bool readLine(int fd, const char* expected, Clock::time_point deadline) {
    std::string got;
    while (got.size() < std::strlen(expected)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char chunk[16];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got.append(chunk, static_cast<size_t>(n));
    }
    return got == expected;
}

enum class Asked { Yes, NotListening, NoAnswer };

Asked askToOpen(const sockaddr_un& address, Clock::time_point deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Asked::NoAnswer;
    }
    Asked result = Asked::NotListening;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        result =
            writeAll(fd, kOpen) && readLine(fd, kOpening, deadline) ? Asked::Yes : Asked::NoAnswer;
    }
    ::close(fd);
    return result;
}

}  // namespace

TrayInstance::TrayInstance(const QString& program, QObject* parent) : QObject(parent) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // /tmp is shared by every user: the user id keeps the names apart there.
    const QString base = QDir::isAbsolutePath(runtime)
                             ? runtime + QLatin1Char('/') + program
                             : QStringLiteral("/tmp/%1-%2").arg(program).arg(::getuid());
    lockPath_ = base + QStringLiteral("-tray.lock");
    socketPath_ = base + QStringLiteral("-tray.socket");
}

TrayInstance::~TrayInstance() {
    for (auto& [fd, notifier] : clients_) {
        delete notifier;
        ::close(fd);
    }
    delete listening_;
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(QFile::encodeName(socketPath_).constData());
    }
    closeQuietly(lock_);  // releases the lock
}

TrayInstance::Role TrayInstance::claim() {
    const std::optional<sockaddr_un> address = socketAddress(socketPath_);
    lock_ = ::open(QFile::encodeName(lockPath_).constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ < 0 || !address) {
        return Role::First;
    }
    const Clock::time_point deadline = Clock::now() + kHandOverBound;
    for (;;) {
        if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
            break;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return Role::First;
        }
        switch (askToOpen(*address, deadline)) {
            case Asked::Yes:
                return Role::HandedOver;
            case Asked::NoAnswer:
                return Role::Silent;
            case Asked::NotListening:
                break;  // the other tray is starting, or has just ended: try again
        }
        if (Clock::now() >= deadline) {
            return Role::Silent;
        }
        std::this_thread::sleep_for(kRetryPause);
    }

    // A socket file left by a tray that crashed is in the way of bind(); nobody listens on it.
    ::unlink(address->sun_path);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ >= 0 &&
        (::bind(listener_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
         ::listen(listener_, 4) != 0)) {
        ::close(listener_);
        listener_ = -1;
    }
    return Role::First;
}

void TrayInstance::serve() {
    if (listener_ < 0 || listening_) {
        return;
    }
    listening_ = new QSocketNotifier(listener_, QSocketNotifier::Read);
    connect(listening_, &QSocketNotifier::activated, this, &TrayInstance::accept);
}

void TrayInstance::accept() {
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            return;  // EAGAIN: none left
        }
        auto* notifier = new QSocketNotifier(client, QSocketNotifier::Read);
        clients_[client] = notifier;
        connect(notifier, &QSocketNotifier::activated, this, [this, client] { answer(client); });
    }
}

void TrayInstance::answer(int client) {
    // The request is one short line, sent at once; anything else ends the connection.
    char request[sizeof kOpen] = {};
    const ssize_t n = ::recv(client, request, sizeof request - 1, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    const bool open = n > 0 && std::strcmp(request, kOpen) == 0;
    if (open) {
        ::send(client, kOpening, std::strlen(kOpening), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    const auto it = clients_.find(client);
    it->second->setEnabled(false);
    it->second->deleteLater();
    clients_.erase(it);
    ::close(client);
    if (open) {
        emit openRequested();
    }
}

}  // namespace bipanel
