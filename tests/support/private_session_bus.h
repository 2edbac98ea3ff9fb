#pragma once
// A session bus of a test's own (Linux), for tests of what goes over D-Bus: nothing else is on it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cerrno>

namespace bipanel::testing {

// A session bus of its own, ended with the test however the test ends. The daemon is kept by a
// shell that waits for the end of a pipe whose other end only this process holds, then ends the
// daemon: an abort closes the pipe as surely as the destructor does. Neither holds the test's
// output, so a runner waiting for it is not kept waiting. Started with posix_spawn: Qt starts a
// program with a fork that shares the parent's memory, after which the thread sanitizer ends
// the parent at its next new thread.
struct PrivateBus {
    pid_t pid = -1;  // the shell that keeps the daemon
    int keep = -1;   // our end of its pipe
    QString address;
    bool started = false;  // false when there is no dbus-daemon to run

    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    void start() {
        int control[2];
        int out[2];
        if (::pipe2(control, O_CLOEXEC) != 0) {
            return;
        }
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(control[0]);
            ::close(control[1]);
            return;
        }
        // The address goes to descriptor 3, which only the daemon keeps: without a daemon, the
        // read below ends at once.
        static const char kKeeper[] =
            "exec 3>&1 1>/dev/null; "
            "dbus-daemon --session --nofork --nopidfile --print-address=3 </dev/null 2>/dev/null & "
            "exec 3>&-; read -r line; kill $!; wait $!";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, control[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(kKeeper), nullptr};
        started = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(control[0]);
        ::close(out[1]);
        keep = control[1];
        QByteArray line;
        char c = 0;
        while (started && !line.endsWith('\n')) {
            const ssize_t got = ::read(out[0], &c, 1);
            if (got == 1) {
                line.append(c);
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(out[0]);
        started = started && line.endsWith('\n');
        address = QString::fromUtf8(line).trimmed();
    }
    ~PrivateBus() {
        if (keep >= 0) {
            ::close(keep);  // the shell ends the daemon, then itself
        }
        if (pid > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
};

}  // namespace bipanel::testing
