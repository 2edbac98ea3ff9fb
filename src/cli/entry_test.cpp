// What the program's entry does around a command: output lost on the way fails the command,
// and standard streams started closed are held so no file the program opens takes their place.
#include "cli/entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "cli/run_command.h"

namespace bipanel {
namespace {

// Standard output on a terminal that hung up: written line by line, the first line's write
// fails with EIO there and then, and only the stream's error flag remembers it at the end.
TEST(Entry, OutputLostBeforeTheFinalFlushFailsTheCommand) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ::close(master);  // the terminal hangs up
    std::FILE* out = ::fdopen(terminal, "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::setvbuf(out, nullptr, _IOLBF, BUFSIZ), 0);  // as stdout on a terminal
    std::fputs("PBP on\n", out);
    ASSERT_TRUE(std::ferror(out)) << "the line's write failed";

    std::ostringstream stream;
    std::ostringstream err;
    EXPECT_EQ(finishOutput(kStatusDone, out, stream, err), kStatusFailed);
    EXPECT_TRUE(err.str().starts_with("Error: Could not write to standard output")) << err.str();
    std::fclose(out);

    // Output that arrived fails nothing.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("PBP on\n", file);
    std::ostringstream quiet;
    EXPECT_EQ(finishOutput(kStatusDone, file, stream, quiet), kStatusDone);
    EXPECT_EQ(quiet.str(), "");
    std::fclose(file);
}

// In a child started without the stream: after holding, the stream's descriptor is /dev/null,
// cannot carry the stream's output, and the next file opened gets another number.
TEST(Entry, StandardStreamsStartedClosedAreHeld) {
    for (int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(closed);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(closed);
            holdClosedStandardStreams();
            std::array<char, 64> target{};
            const std::string link = "/proc/self/fd/" + std::to_string(closed);
            const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
            if (length < 0 ||
                std::string(target.data(), static_cast<std::size_t>(length)) != "/dev/null") {
                ::_exit(1);
            }
            const bool output = closed != STDIN_FILENO;
            char byte = 'x';
            if ((output ? ::write(closed, &byte, 1) : ::read(closed, &byte, 1)) >= 0) {
                ::_exit(2);  // the held descriptor must refuse the stream's direction
            }
            const int next = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::_exit(next == closed ? 3 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace bipanel
