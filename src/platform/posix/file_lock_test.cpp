#include "platform/posix/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/file_descriptor.h"

namespace bipanel {
namespace {

using std::chrono::microseconds;
using namespace std::chrono_literals;

// A scratch file that two descriptors open independently, as two programs would.
class FileLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() / "bipanel-lock-XXXXXX").string();
        FileDescriptor made(::mkostemp(path_.data(), O_CLOEXEC));
        ASSERT_TRUE(made.valid());
    }
    void TearDown() override { ::unlink(path_.c_str()); }

    FileDescriptor openAgain() const {
        return FileDescriptor(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
    }
    auto recorder() {
        return [this](microseconds step) { sleeps_.push_back(step); };
    }

    std::string path_;
    std::vector<microseconds> sleeps_;
};

TEST_F(FileLockTest, FreeLockIsTakenWithoutSleeping) {
    FileDescriptor fd = openAgain();
    EXPECT_EQ(lockExclusive(fd.get(), 1s, recorder()), 0);
    EXPECT_TRUE(sleeps_.empty());
}

TEST_F(FileLockTest, HeldLockIsWaitedForUpToTheBound) {
    FileDescriptor holder = openAgain();
    ASSERT_EQ(lockExclusive(holder.get(), 0us, recorder()), 0);
    FileDescriptor waiter = openAgain();
    EXPECT_EQ(lockExclusive(waiter.get(), 25ms, recorder()), EWOULDBLOCK);
    EXPECT_EQ(sleeps_, (std::vector<microseconds>{10ms, 10ms, 5ms}));
}

TEST_F(FileLockTest, LockEndsWithItsDescriptor) {
    FileDescriptor waiter = openAgain();
    {
        FileDescriptor holder = openAgain();
        ASSERT_EQ(lockExclusive(holder.get(), 0us, recorder()), 0);
        EXPECT_EQ(lockExclusive(waiter.get(), 0us, recorder()), EWOULDBLOCK);
    }
    EXPECT_EQ(lockExclusive(waiter.get(), 0us, recorder()), 0);
}

TEST_F(FileLockTest, LockReleasedWhileWaitingIsTaken) {
    FileDescriptor waiter = openAgain();
    FileDescriptor holder = openAgain();
    ASSERT_EQ(lockExclusive(holder.get(), 0us, recorder()), 0);
    const auto releaseOnSecondSleep = [&](microseconds step) {
        sleeps_.push_back(step);
        if (sleeps_.size() == 2) {
            holder.reset();
        }
    };
    EXPECT_EQ(lockExclusive(waiter.get(), 1s, releaseOnSecondSleep), 0);
    EXPECT_EQ(sleeps_.size(), 2u);
}

TEST_F(FileLockTest, BadDescriptorReportsItsError) {
    EXPECT_EQ(lockExclusive(-1, 1s, recorder()), EBADF);
    EXPECT_TRUE(sleeps_.empty());
}

}  // namespace
}  // namespace bipanel
