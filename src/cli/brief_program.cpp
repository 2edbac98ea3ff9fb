/*
 * Runs an external program for a bounded time: it spawns the program with its standard input,
 * output and error on /dev/null, polls every 10 ms for it to finish, and kills and reaps it once
 * the bound passes. Only a normal exit with status 0 counts as success; an empty command, a failed
 * setup, a failed spawn, a timeout or a signal all give false. FileActions owns the spawn file
 * actions, and reaped wraps waitpid so interrupted waits are retried.
 */
#include "cli/brief_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace bipanel {
namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn's file actions, released whatever happens.
class FileActions {
  public:
    // ready_ records whether init succeeded, so the destructor destroys only actions that were
    // initialized.
    FileActions() { ready_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ready_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    // Copying is deleted because two copies would each destroy the same actions.
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Standard input, output and error from and to /dev/null.
    bool silence() {
        // Fails when init failed or when any of the three opens cannot be added; descriptors 0, 1
        // and 2 are replaced in the child only.
        return ready_ &&
               ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
               ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0;
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ready_ = false;
};

// waitpid() that goes on through signals; the child's status, or nothing while it runs.
bool reaped(pid_t pid, int flags, int& status) {
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, flags);
        // A wait interrupted by a signal is retried rather than taken as an answer.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            status = -1;  // gone, or never ours to wait for: not a success
        }
        // With WNOHANG a running child makes waitpid return 0, which reads as not yet reaped; a
        // reaped child or an error both end the wait.
        return got != 0;
    }
}

}  // namespace

// posix_spawn, not posix_spawnp, is used, so words[0] is taken as a path and PATH is not searched.
bool runBriefly(const std::vector<std::string>& words, std::chrono::milliseconds bound) {
    if (words.empty()) {
        return false;
    }
    FileActions actions;
    if (!actions.silence()) {
        return false;
    }
    std::vector<char*> argv;
    for (const std::string& word : words) {
        // argv needs char*, and the strings in words stay alive until posix_spawn has copied them.
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), environ) != 0) {
        return false;
    }
    const Clock::time_point deadline = Clock::now() + bound;
    int status = 0;
    // Polls rather than blocks so the deadline can be checked between waits.
    while (!reaped(pid, WNOHANG, status)) {
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            reaped(pid, 0, status);
            return false;
        }
        // The bound can be overshot by up to one pause plus the time to kill and reap.
        const timespec pause{0, 10'000'000};  // 10 ms
        ::nanosleep(&pause, nullptr);
    }
    // A child ended by a signal, or a status of -1 set by reaped, does not satisfy WIFEXITED, so
    // it counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bipanel
