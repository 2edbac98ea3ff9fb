// CPU time and peak memory of `bipanel-demo <args>` run as a whole process, as a user runs
// it: its real sleeps included in the wall time, but not in the CPU time.
//
// usage: demo_process_bench <path to bipanel-demo> [runs] [args...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <bipanel-demo> [runs] [args...]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<char*> command{argv[1]};
    for (int i = 3; i < argc; ++i) {
        command.push_back(argv[i]);
    }
    if (command.size() == 1) {
        static char status[] = "status";
        command.push_back(status);
    }
    command.push_back(nullptr);

    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            execv(command[0], command.data());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || wait4(child, &status, 0, &usage) < 0) {
            std::perror("run");
            return 1;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu =
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        std::printf("run %d: exit %d, wall %.3f s, cpu %.1f ms, peak rss %ld KiB\n", run + 1,
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1, wall, cpu * 1000.0,
                    usage.ru_maxrss);
    }
    return 0;
}
