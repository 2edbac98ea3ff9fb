// What the program's entry does around a command: output lost on the way fails the command,
// and standard streams started closed are held so no file the program opens takes their place.
#include "cli/entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
            struct stat held {
            }, null{};
            if (::fstat(closed, &held) != 0 || ::stat("/dev/null", &null) != 0 ||
                held.st_dev != null.st_dev || held.st_ino != null.st_ino) {
                ::_exit(1);  // not /dev/null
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
