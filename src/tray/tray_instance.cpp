/*
 * Keeps one tray per program: claim() takes a kernel lock on a file in the tray folder, or asks
 * the tray holding that lock to open its menu. When it gets the lock, it binds the socket that
 * later starts will ask. serve() must follow a First claim that got a listener: it hooks the
 * listener into the event loop. accept() then gives each connection a Client with a read notifier
 * and a deadline timer. read() collects one line, answers "ok" to a known request, drops the
 * client and emits the matching signal. drop() frees the place and turns accepting back on.
 */
#include "tray/tray_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/posix/local_socket.h"
#include "tray/tray_socket.h"

namespace bipanel {
namespace {

// Pause between two asks of a tray that holds the lock but does not listen yet; tests inject sleep
// to advance their clock by it.
constexpr auto kRetryPause = std::chrono::milliseconds(50);
// A request is one line: a word, and an open request's token.
constexpr size_t kLongestRequest = kOpenRequest.size() + 1 + kLongestActivationToken;
constexpr char kOk[] = "ok\n";

// Reads errno when called, so it must come before any other call that may change errno.
QString errorText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

// got gathers the bytes received so far; the notifier and timer are children of the TrayInstance
// and are released in drop() or the destructor.
struct TrayInstance::Client {
    QSocketNotifier* notifier = nullptr;
    QTimer* deadline = nullptr;
    std::string got;
};

TrayInstance::TrayInstance(const QString& program, QObject* parent)
    : TrayInstance(
          program,
          Options{.runtime = QFile::decodeName(QByteArray::fromStdString(userSocketFolder()))},
          parent) {}

TrayInstance::TrayInstance(const QString& program, Options options, QObject* parent)
    : QObject(parent),
      program_(program),
      options_(std::move(options)),
      socketName_(traySocketName(QFile::encodeName(program).toStdString())) {
    // An empty sleep becomes a real one, so claim() can call options_.sleep unchecked.
    if (!options_.sleep) {
        options_.sleep = [](std::chrono::milliseconds pause) {
            std::this_thread::sleep_for(pause);
        };
    }
}

// Plain delete here, not deleteLater, since no event loop runs the deletions after this. The
// socket file is removed only when this instance listened, so a HandedOver or Silent one never
// removes another tray's socket.
TrayInstance::~TrayInstance() {
    for (auto& [fd, client] : clients_) {
        delete client->notifier;
        delete client->deadline;
        ::close(fd);
    }
    delete listening_;
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlinkat(folder_->fd(), socketName_.c_str(), 0);
    }
    if (lock_ >= 0) {
        ::close(lock_);  // releases the lock
    }
}

TrayInstance::Role TrayInstance::claim() {
    folder_ = std::make_unique<TrayFolder>(QFile::encodeName(options_.runtime).toStdString(),
                                           QFile::encodeName(options_.shared).toStdString(), true,
                                           socketName_);
    // Without a usable folder there is no lock, so this tray runs as First and may run beside
    // another.
    if (!folder_->usable()) {
        problem_ = QString::fromLocal8Bit(folder_->problem().c_str());
        return Role::First;
    }
    const std::optional<sockaddr_un> address = folder_->address(socketName_);
    const std::string lockName = trayLockName(QFile::encodeName(program_).toStdString());
    // Never through a symbolic link: the folder is private, but a link would lead out of it.
    lock_ = ::openat(folder_->fd(), lockName.c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    // An empty address means the socket's path does not fit a sockaddr_un.
    if (lock_ < 0 || !address) {
        problem_ = QStringLiteral("cannot use the lock in %1 for the tray: %2")
                       .arg(QString::fromLocal8Bit(folder_->path().c_str()),
                            address ? errorText() : QStringLiteral("name too long"));
        return Role::First;
    }
    const Clock::time_point deadline = options_.now() + options_.handOverBound;
    for (;;) {
        // Non-blocking, so a held lock leads to asking the holder instead of waiting on it; EINTR
        // is treated like a held lock and tried again.
        if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
            break;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            problem_ = QStringLiteral("cannot lock %1: %2")
                           .arg(QString::fromStdString(lockName), errorText());
            return Role::First;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - options_.now());
        // The wait is clamped to zero once past the deadline, so even with handOverBound 0 the
        // holder is asked once. NoAnswer means a live but silent tray: Silent, and its socket
        // stays.
        switch (askTray(*address, openRequest(activationToken_),
                        std::max(left, std::chrono::milliseconds(0)))) {
            case TrayAnswer::Yes:
                return Role::HandedOver;
            case TrayAnswer::NoAnswer:
                return Role::Silent;
            case TrayAnswer::NotListening:
                break;  // the other tray is starting, or has just ended: try again
        }
        if (options_.now() >= deadline) {
            return Role::Silent;
        }
        options_.sleep(kRetryPause);
    }

    // A socket file left by a tray that crashed is in the way of bind(); nobody listens on it.
    ::unlinkat(folder_->fd(), socketName_.c_str(), 0);
    // A failure here still returns First with problem_ set; listener_ is left at -1, so serve()
    // does nothing.
    listener_ = openLocalSocket().release();
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listener_, 4) != 0) {
        problem_ = QStringLiteral("cannot listen in %1 for later starts: %2")
                       .arg(QString::fromLocal8Bit(folder_->path().c_str()), errorText());
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }
    return Role::First;
}

void TrayInstance::serve() {
    // Guards a failed claim and a second call.
    if (listener_ < 0 || listening_) {
        return;
    }
    listening_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
    connect(listening_, &QSocketNotifier::activated, this, &TrayInstance::accept);
    resume_ = new QTimer(this);
    resume_->setSingleShot(true);
    resume_->setInterval(options_.descriptorPause);
    connect(resume_, &QTimer::timeout, this, [this] { pauseAccepting(false); });
}

void TrayInstance::pauseAccepting(bool paused) {
    listening_->setEnabled(!paused);
}

void TrayInstance::accept() {
    // Drains queued connections until the queue is empty or clientCap places are taken. With the
    // default cap of 8 and 8 clients, the loop ends and accepting pauses until drop() frees a
    // place.
    while (static_cast<int>(clients_.size()) < options_.clientCap) {
        const int fd = acceptLocal(listener_).release();
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // No descriptor (or memory) left: the connection stays queued, and asking again
                // at once would fail the same way, over and over. Later, or when a client leaves.
                pauseAccepting(true);
                resume_->start();
            }
            return;
        }
        auto client = std::make_unique<Client>();
        client->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(client->notifier, &QSocketNotifier::activated, this, [this, fd] { read(fd); });
        client->deadline = new QTimer(this);
        client->deadline->setSingleShot(true);
        connect(client->deadline, &QTimer::timeout, this, [this, fd] { drop(fd); });
        // Each client gets its own timer; a client silent for clientDeadline (2000 ms by default)
        // is dropped.
        client->deadline->start(options_.clientDeadline);
        clients_[fd] = std::move(client);
    }
    pauseAccepting(true);  // every place taken: the next one frees one
}

void TrayInstance::read(int fd) {
    // The loop ends on a newline, when no more data is waiting, at end of stream, or when the line
    // grows too long; bytes after the first newline are ignored.
    Client& client = *clients_.at(fd);
    for (;;) {
        char chunk[kLongestRequest];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;  // the rest of the line is still coming
        }
        if (n <= 0) {
            return drop(fd);
        }
        client.got.append(chunk, static_cast<size_t>(n));
        const size_t end = client.got.find('\n');
        if (end != std::string::npos) {
            break;
        }
        if (client.got.size() > kLongestRequest) {
            return drop(fd);
        }
    }
    // The request is the text before the first newline.
    const std::string request = client.got.substr(0, client.got.find('\n'));
    const std::optional<std::string> open = openRequestToken(request);
    const bool refresh = request == kRefreshRequest;
    // Unknown requests get no answer and are just closed.
    if (open || refresh) {
        (void)sendLocal(fd, kOk, std::strlen(kOk));  // non-blocking: a full queue drops it
    }
    // The client is dropped, and its reference last used, before the signal, so slots run with the
    // place already free.
    drop(fd);
    if (open) {
        emit openRequested(QString::fromLatin1(open->data(), static_cast<qsizetype>(open->size())));
    } else if (refresh) {
        emit refreshRequested();
    }
}

void TrayInstance::drop(int fd) {
    const auto it = clients_.find(fd);
    // An unknown fd is ignored, for the case where the timer and the notifier both fire for one
    // client.
    if (it == clients_.end()) {
        return;
    }
    // Called from the client's own notifier or timer: they go once control is back in the loop.
    it->second->notifier->setEnabled(false);
    it->second->notifier->deleteLater();
    it->second->deadline->stop();
    it->second->deadline->deleteLater();
    clients_.erase(it);
    ::close(fd);
    // A place, and a descriptor, are free again.
    resume_->stop();
    pauseAccepting(false);
}

}  // namespace bipanel
