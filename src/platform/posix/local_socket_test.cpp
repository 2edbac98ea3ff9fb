// Local sockets as each system makes them: non-blocking and closed on exec whether made or
// accepted, a write to a peer that has gone fails with EPIPE and leaves the process running,
// and an address takes a path only while sun_path has room for it and its terminating zero.
#include "platform/posix/local_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace bipanel {
namespace {

namespace fs = std::filesystem;

void expectSettled(int fd) {
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "not closed on exec";
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking";
}

TEST(LocalSocketTest, MadeAndAcceptedAlikeAndQuietToAPeerThatHasGone) {
    std::string folder = (fs::temp_directory_path() / "bipanel-socket-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const FileDescriptor listener = openLocalSocket();
    ASSERT_TRUE(listener.valid());
    expectSettled(listener.get());
    const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto address = localSocketAddress(dir.get(), folder, "s");
    ASSERT_TRUE(address);
    const auto* raw = reinterpret_cast<const sockaddr*>(&*address);
    ASSERT_EQ(::bind(listener.get(), raw, sizeof *address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);

    FileDescriptor accepted = acceptLocal(listener.get());
    EXPECT_FALSE(accepted.valid());
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;

    FileDescriptor client = openLocalSocket();
    ASSERT_EQ(::connect(client.get(), raw, sizeof *address), 0);
    accepted = acceptLocal(listener.get());
    ASSERT_TRUE(accepted.valid());
    expectSettled(accepted.get());

    client.reset();
    EXPECT_EQ(sendLocal(accepted.get(), "ok\n", 3), -1);
    EXPECT_EQ(errno, EPIPE);
    fs::remove_all(folder);
}

TEST(LocalSocketTest, PathAddressFitsSunPathWithItsZero) {
    const size_t room = sizeof(sockaddr_un{}.sun_path);
    const std::string longest(room - 1, 'a');
    const auto fits = pathSocketAddress(longest);
    ASSERT_TRUE(fits);
    EXPECT_EQ(std::string(fits->sun_path), longest);
    EXPECT_EQ(fits->sun_family, AF_UNIX);
    EXPECT_FALSE(pathSocketAddress(std::string(room, 'a')));
    EXPECT_FALSE(pathSocketAddress(""));
}

}  // namespace
}  // namespace bipanel
