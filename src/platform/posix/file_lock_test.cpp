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
    // Sleeps that take exactly what they ask for, on a virtual monotonic clock.
    auto recorder() {
        return [this](microseconds step) {
            sleeps_.push_back(step);
            now_ += step;
        };
    }
    MonotonicClock clock() {
        return [this] { return now_; };
    }

    std::string path_;
    std::vector<microseconds> sleeps_;
    microseconds now_{1'000'000'000};  // a monotonic clock starts anywhere
};

TEST_F(FileLockTest, FreeLockIsTakenWithoutSleeping) {
    FileDescriptor fd = openAgain();
    EXPECT_EQ(lockExclusive(fd.get(), 1s, recorder(), clock()), 0);
    EXPECT_TRUE(sleeps_.empty());
}

TEST_F(FileLockTest, HeldLockIsWaitedForUpToTheBound) {
    FileDescriptor holder = openAgain();
    ASSERT_EQ(lockExclusive(holder.get(), 0us, recorder(), clock()), 0);
    FileDescriptor waiter = openAgain();
    EXPECT_EQ(lockExclusive(waiter.get(), 25ms, recorder(), clock()), EWOULDBLOCK);
    EXPECT_EQ(sleeps_, (std::vector<microseconds>{10ms, 10ms, 5ms}));
}

TEST_F(FileLockTest, TheBoundIsTimeOnTheClockNotSleepsRequested) {
    FileDescriptor holder = openAgain();
    ASSERT_EQ(lockExclusive(holder.get(), 0us, recorder(), clock()), 0);
    FileDescriptor waiter = openAgain();
    const struct {
        const char* load;
        microseconds overslept;  // what each sleep takes beyond the 10 ms asked
        std::vector<microseconds> sleeps;
    } cases[] = {
        {"each sleep takes three times its length", 20ms, {10ms, 10ms, 10ms}},
        {"the clock jumps past the bound in one sleep", 1s, {10ms}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.load);
        sleeps_.clear();
        const microseconds start = now_;
        const auto oversleeping = [&](microseconds step) {
            sleeps_.push_back(step);
            now_ += step + each.overslept;
        };
        EXPECT_EQ(lockExclusive(waiter.get(), 85ms, oversleeping, clock()), EWOULDBLOCK);
        EXPECT_EQ(sleeps_, each.sleeps) << "each sleep is at most what is left of the bound";
        EXPECT_LE(now_ - start, 85ms + each.overslept) << "it ends at the first look past it";
    }
}

TEST_F(FileLockTest, LockEndsWithItsDescriptor) {
    FileDescriptor waiter = openAgain();
    {
        FileDescriptor holder = openAgain();
        ASSERT_EQ(lockExclusive(holder.get(), 0us, recorder(), clock()), 0);
        EXPECT_EQ(lockExclusive(waiter.get(), 0us, recorder(), clock()), EWOULDBLOCK);
    }
    EXPECT_EQ(lockExclusive(waiter.get(), 0us, recorder(), clock()), 0);
}

TEST_F(FileLockTest, LockReleasedWhileWaitingIsTaken) {
    FileDescriptor waiter = openAgain();
    FileDescriptor holder = openAgain();
    ASSERT_EQ(lockExclusive(holder.get(), 0us, recorder(), clock()), 0);
    const auto releaseOnSecondSleep = [&](microseconds step) {
        sleeps_.push_back(step);
        if (sleeps_.size() == 2) {
            holder.reset();
        }
    };
    EXPECT_EQ(lockExclusive(waiter.get(), 1s, releaseOnSecondSleep, clock()), 0);
    EXPECT_EQ(sleeps_.size(), 2u);
}

TEST_F(FileLockTest, BadDescriptorReportsItsError) {
    EXPECT_EQ(lockExclusive(-1, 1s, recorder(), clock()), EBADF);
    EXPECT_TRUE(sleeps_.empty());
}

}  // namespace
}  // namespace bipanel
