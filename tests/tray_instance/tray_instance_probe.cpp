// Runs one side of a tray's single-instance socket as a process of its own, for
// tray_instance_process_test.sh. The folder is chosen as the program chooses it: $XDG_RUNTIME_DIR,
// else a private folder inside <shared>.
//
//   tray <program> <shared> <client deadline ms> [<pause ms with no descriptor left>]
//       Claims and prints its role: first, handed-over or silent (and on standard error why it
//       runs alone, when it does). The first serves: prints "open" or "refresh" for each
//       request. Reads commands on standard input: "awake" prints how often its event loop has
//       woken, "fds" how many descriptors it holds, "spare <n>" lets it open only n more
//       descriptors from then on (and says "spare <n>"); it ends at the end of its input.
//   idle <program> <shared> <clients>
//       Connects that many clients that send nothing, one after another as the tray takes them,
//       prints "connected N", then waits until the tray has closed every one: "dropped N".
//   flood <program> <shared> <clients>
//       Tries that many connections at once, without waiting, and prints "connected N", the
//       number it holds; each line on standard input tries as many more (the tray takes
//       connections only while it has the processor, so one round may find only its queue free).
//       Holds them until the end of its input.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tray/tray_instance.h"
#include "tray/tray_socket.h"

namespace {

using bipanel::TrayInstance;

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count - 1;  // the iterator's own
}

std::optional<sockaddr_un> trayAddress(const std::string& program, const std::string& shared) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string socket = bipanel::traySocketName(program);
    static const bipanel::TrayFolder folder(runtime ? runtime : "", shared, false, socket);
    return folder.address(socket);
}

int connectTo(const sockaddr_un& address, bool wait) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int tray(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TrayInstance::Options options;
    options.runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    options.shared = QString::fromLocal8Bit(argv[3]);
    options.clientDeadline = std::chrono::milliseconds(std::atoi(argv[4]));
    // A later start asks for as long as a starved machine may take to answer: the test is of
    // the hand-over, not of its bound (tray_instance_test.cpp keeps that on its own clock).
    options.handOverBound = std::chrono::seconds(30);
    if (argc > 5) {
        options.descriptorPause = std::chrono::milliseconds(std::atoi(argv[5]));
    }
    TrayInstance instance(QString::fromLocal8Bit(argv[2]), options);
    const TrayInstance::Role role = instance.claim();
    if (!instance.problem().isEmpty()) {
        std::cerr << qPrintable(instance.problem()) << "\n";
    }
    std::cout << (role == TrayInstance::Role::First        ? "first"
                  : role == TrayInstance::Role::HandedOver ? "handed-over"
                                                           : "silent")
              << std::endl;
    if (role != TrayInstance::Role::First) {
        return 0;
    }
    long awake = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     [&awake] { ++awake; });
    QObject::connect(&instance, &TrayInstance::openRequested,
                     [] { std::cout << "open" << std::endl; });
    QObject::connect(&instance, &TrayInstance::refreshRequested,
                     [] { std::cout << "refresh" << std::endl; });
    instance.serve();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64];
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        line[n] = '\0';
        if (std::string(line).starts_with("awake")) {
            std::cout << "awake " << awake << std::endl;
        } else if (std::string(line).starts_with("fds")) {
            std::cout << "fds " << openDescriptors() << std::endl;
        } else if (std::string(line).starts_with("spare ")) {
            const int spare = std::atoi(line + 6);
            const auto limit = static_cast<rlim_t>(openDescriptors() + spare);
            const rlimit descriptors{limit, limit};
            ::setrlimit(RLIMIT_NOFILE, &descriptors);
            std::cout << "spare " << spare << std::endl;
        }
    });
    return app.exec();
}

int idle(const sockaddr_un& address, int clients) {
    std::vector<pollfd> open;
    for (int i = 0; i < clients; ++i) {
        const int fd = connectTo(address, true);
        if (fd < 0) {
            std::perror("connect");
            return 1;
        }
        open.push_back({fd, POLLIN, 0});
    }
    std::cout << "connected " << open.size() << std::endl;
    size_t dropped = 0;
    while (dropped < open.size()) {
        if (::poll(open.data(), open.size(), -1) < 0 && errno != EINTR) {
            return 1;
        }
        for (pollfd& client : open) {
            char byte;
            if (client.fd >= 0 && client.revents != 0 && ::recv(client.fd, &byte, 1, 0) <= 0) {
                ::close(client.fd);
                client.fd = -1;  // poll skips it
                ++dropped;
            }
        }
    }
    std::cout << "dropped " << dropped << std::endl;
    return 0;
}

int flood(const sockaddr_un& address, int clients) {
    std::vector<int> open;
    std::string line;
    do {
        for (int i = 0; i < clients; ++i) {
            const int fd = connectTo(address, false);
            if (fd >= 0) {
                open.push_back(fd);
            }
        }
        std::cout << "connected " << open.size() << std::endl;
    } while (std::getline(std::cin, line));
    for (const int fd : open) {
        ::close(fd);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 4 ? argv[1] : "";
    if (mode == "tray") {
        return tray(argc, argv);
    }
    if (mode == "idle" || mode == "flood") {
        const std::optional<sockaddr_un> address = trayAddress(argv[2], argv[3]);
        if (!address) {
            std::cerr << "no tray folder\n";
            return 1;
        }
        return mode == "idle" ? idle(*address, std::atoi(argv[4]))
                              : flood(*address, std::atoi(argv[4]));
    }
    std::cerr << "usage: tray_instance_probe tray|idle|flood <program> <shared> <number> [...]\n";
    return 2;
}
