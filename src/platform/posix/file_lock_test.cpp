/*
 * Tests lockExclusive and lockHolder with real flocks on one scratch file but a virtual clock. The
 * recorder's sleeps only move now_ forward, so waits end at once, and the list of sleeps shows
 * exactly how a bound was spent. Every descriptor comes from its own open(), because a flock
 * belongs to the open file description: two separate opens contend as two programs would. Tests
 * that need a different process fork a child that holds the lock, and talk to it through pipes.
 */
#include "platform/posix/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/lock_turns.h"

namespace bipanel {
namespace {

using std::chrono::microseconds;
using namespace std::chrono_literals;

// A scratch file that two descriptors open independently, as two programs would.
class FileLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() / "bipanel-lock-XXXXXX").string();
        // mkostemp() creates the file. `made` closes its descriptor when SetUp returns, and the
        // tests open the file again by its path.
        FileDescriptor made(::mkostemp(path_.data(), O_CLOEXEC));
        ASSERT_TRUE(made.valid());
    }
    void TearDown() override { ::unlink(path_.c_str()); }

    FileDescriptor openAgain() const {
        return FileDescriptor(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
    }
    // Sleeps that take exactly what they ask for, on a virtual monotonic clock.
    auto recorder() {
        // Returns at once and moves the virtual clock forward by exactly the step it was asked
        // for.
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
    EXPECT_EQ(lockExclusive(fd.get(), 1s, recorder(), clock()).error, 0);
    EXPECT_TRUE(sleeps_.empty());
}

TEST_F(FileLockTest, HeldLockIsWaitedForUpToTheBound) {
    FileDescriptor holder = openAgain();
    // With a bound of 0, a free lock is taken at the first look.
    ASSERT_EQ(lockExclusive(holder.get(), 0us, recorder(), clock()).error, 0);
    FileDescriptor waiter = openAgain();
    EXPECT_EQ(lockExclusive(waiter.get(), 25ms, recorder(), clock()).error, EWOULDBLOCK);
    // Trace: busy at 0 ms, sleep min(10, 25) = 10. Busy at 10 ms, sleep 10. Busy at 20 ms, sleep
    // min(10, 5) = 5. At 25 ms the wait has reached the bound, so it returns.
    EXPECT_EQ(sleeps_, (std::vector<microseconds>{10ms, 10ms, 5ms}));
}

TEST_F(FileLockTest, TheBoundIsTimeOnTheClockNotSleepsRequested) {
    FileDescriptor holder = openAgain();
    ASSERT_EQ(lockExclusive(holder.get(), 0us, recorder(), clock()).error, 0);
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
        // Each sleep takes what it asked for plus `overslept`. With 20 ms extra, the clock reads
        // 30, 60, then 90 ms ≥ 85 ms: three sleeps of 10 ms. With 1 s extra, the first sleep
        // already ends past the bound.
        const auto oversleeping = [&](microseconds step) {
            sleeps_.push_back(step);
            now_ += step + each.overslept;
        };
        EXPECT_EQ(lockExclusive(waiter.get(), 85ms, oversleeping, clock()).error, EWOULDBLOCK);
        EXPECT_EQ(sleeps_, each.sleeps) << "each sleep is at most what is left of the bound";
        // The wait ends at the first look past 85 ms. That is 90 ms in the first case, within 85 +
        // 20 = 105 ms.
        EXPECT_LE(now_ - start, 85ms + each.overslept) << "it ends at the first look past it";
    }
}

TEST_F(FileLockTest, LockEndsWithItsDescriptor) {
    FileDescriptor waiter = openAgain();
    {
        FileDescriptor holder = openAgain();
        ASSERT_EQ(lockExclusive(holder.get(), 0us, recorder(), clock()).error, 0);
        // The waiter's own open() contends with the holder, although both descriptors belong to
        // this process.
        EXPECT_EQ(lockExclusive(waiter.get(), 0us, recorder(), clock()).error, EWOULDBLOCK);
    }
    // `holder` closed its descriptor at the end of the block, which freed the lock.
    EXPECT_EQ(lockExclusive(waiter.get(), 0us, recorder(), clock()).error, 0);
}

TEST_F(FileLockTest, LockReleasedWhileWaitingIsTaken) {
    FileDescriptor waiter = openAgain();
    FileDescriptor holder = openAgain();
    ASSERT_EQ(lockExclusive(holder.get(), 0us, recorder(), clock()).error, 0);
    // This sleep never moves the clock, so the 1 s bound cannot end the wait; only the release
    // can. The third look takes the lock after two sleeps.
    const auto releaseOnSecondSleep = [&](microseconds step) {
        sleeps_.push_back(step);
        if (sleeps_.size() == 2) {
            holder.reset();
        }
    };
    EXPECT_EQ(lockExclusive(waiter.get(), 1s, releaseOnSecondSleep, clock()).error, 0);
    EXPECT_EQ(sleeps_.size(), 2u);
}

// Another program that holds the lock on `path` from construction until it is dropped.
class OtherHolder {
  public:
    // The child reports through `ready` whether it got the lock. It then blocks reading `release`
    // until the parent closes the write end.
    explicit OtherHolder(const std::string& path) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            return;
        }
        FileDescriptor readyIn(ready[0]), readyOut(ready[1]);
        FileDescriptor releaseIn(release[0]), releaseOut(release[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            // As every holder does (recording itself where the system does not tell); the lock
            // is free by now.
            const auto none = [](microseconds) {};
            const char locked =
                fd >= 0 && lockExclusive(fd, 0us, none, steadyClock()).error == 0 ? 'y' : 'n';
            (void)!::write(readyOut.get(), &locked, 1);
            // The child closes its own copy of the write end. Otherwise its read would never see
            // end of file.
            releaseOut.reset();
            char byte;
            // read() returns 0 once every write end is closed. The child then exits, and its lock
            // ends with its descriptors.
            while (::read(releaseIn.get(), &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        // Closing the parent's copy of the write end means a child that dies before writing makes
        // this read return 0 instead of blocking.
        readyOut.reset();
        char locked = 'n';
        // Counts as locked only when exactly one byte arrives and it is 'y'.
        locked_ = ::read(readyIn.get(), &locked, 1) == 1 && locked == 'y';
        release_ = std::move(releaseOut);
    }
    ~OtherHolder() {
        release_.reset();  // the child's read ends, and with it the child and its lock
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool locked() const { return locked_; }

  private:
    pid_t pid_ = -1;
    bool locked_ = false;
    FileDescriptor release_;
};

// The holder is named only when one program held the lock at every look.
TEST_F(FileLockTest, BusyNamesTheHolderOnlyWhenOneProgramHeldItThroughout) {
    FileDescriptor waiter = openAgain();
    {
        FileDescriptor holder = openAgain();
        ASSERT_EQ(lockExclusive(holder.get(), 0us, recorder(), clock()).error, 0);
        // lockHolder() names whoever holds the lock on this file, which is this process here, even
        // though it is asked through the waiter's descriptor.
        const std::string self = lockHolder(waiter.get());
        if (self.empty()) {
            // An empty answer means the system cannot name the holder, so there is nothing to
            // compare.
            GTEST_SKIP() << "this system does not tell a lock's holder";
        }
        const LockWait one = lockExclusive(waiter.get(), 30ms, recorder(), clock());
        EXPECT_EQ(one.error, EWOULDBLOCK);
        EXPECT_EQ(one.holder, self);
        // rfind(x, 0) == 0 checks that the holder text starts with x.
        EXPECT_EQ(one.holder.rfind("pid " + std::to_string(::getpid()), 0), 0u) << one.holder;
    }
    // This program lets go halfway and another takes the lock: two holders, none named.
    std::unique_ptr<OtherHolder> other;
    FileDescriptor first = openAgain();
    ASSERT_EQ(lockExclusive(first.get(), 0us, recorder(), clock()).error, 0);
    // On the first sleep, this process lets go and a forked child takes the lock. The first look
    // saw this process and the next one sees the child, so `several` is set.
    const auto handOver = [&](microseconds step) {
        now_ += step;
        if (!other) {
            first.reset();
            other = std::make_unique<OtherHolder>(path_);
            ASSERT_TRUE(other->locked());
        }
    };
    const LockWait several = lockExclusive(waiter.get(), 30ms, handOver, clock());
    EXPECT_EQ(several.error, EWOULDBLOCK);
    EXPECT_EQ(several.holder, "");
    // With no holder named, the message takes the "other programs' work" form, and exactly 35 s is
    // written as "35 s".
    EXPECT_EQ(busyMessage("The bus", several.holder, 35s),
              "The bus was busy with other programs' work for more than 35 s. Try again when "
              "they have finished.");
}

// A holder killed while it holds names nobody afterwards: the next waiter takes the lock, or
// names the program that took it since, never the dead one (whose record, where the system
// keeps none, stays behind).
TEST_F(FileLockTest, AHolderKilledIsNeverNamed) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    FileDescriptor readyIn(ready[0]), readyOut(ready[1]);
    // The child takes the lock, says so, then pauses until it is killed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const FileDescriptor fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
        const auto none = [](microseconds) {};
        if (lockExclusive(fd.get(), 0us, none, steadyClock()).error != 0) {
            ::_exit(1);
        }
        (void)!::write(readyOut.get(), "y", 1);
        for (;;) {
            ::pause();
        }
    }
    readyOut.reset();
    char byte = 0;
    ASSERT_EQ(::read(readyIn.get(), &byte, 1), 1);
    FileDescriptor waiter = openAgain();
    const LockWait held = lockExclusive(waiter.get(), 30ms, recorder(), clock());
    EXPECT_EQ(held.error, EWOULDBLOCK);
    // The text names the child's pid, followed by ", " and its name.
    EXPECT_EQ(held.holder.rfind("pid " + std::to_string(child) + ", ", 0), 0u) << held.holder;

    // SIGKILL gives the child no chance to clean up. Once waitpid() has reaped it, its descriptors
    // and its lock are gone.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // Any record the dead child left stays behind, but its pid is no longer alive, so nobody is
    // named.
    EXPECT_EQ(lockHolder(waiter.get()), "") << "nobody holds it";
    {
        FileDescriptor next = openAgain();
        ASSERT_EQ(lockExclusive(next.get(), 0us, recorder(), clock()).error, 0);
        // `next`, opened by this process, now holds the lock, so the waiter must name this process
        // and not the dead child.
        const LockWait wait = lockExclusive(waiter.get(), 30ms, recorder(), clock());
        EXPECT_EQ(wait.error, EWOULDBLOCK);
        EXPECT_EQ(wait.holder.rfind("pid " + std::to_string(::getpid()) + ", ", 0), 0u)
            << wait.holder;
    }
    // `next` was closed at the end of the block, so the waiter takes the lock at one look.
    EXPECT_EQ(lockExclusive(waiter.get(), 0us, recorder(), clock()).error, 0);
}

// Waiters that share turns: one that asked later waits for one that asked first, even while
// the lock is free; one that is gone holds nobody up.
TEST_F(FileLockTest, WaitersTakeTheLockInTheOrderTheyAsked) {
    const std::filesystem::path folder = path_ + ".turns";
    const LockTurns turns(folder, "lock.");
    ASSERT_TRUE(turns.keeps());
    FileDescriptor waiter = openAgain();
    {
        // This ticket is taken 1 ms before the waiter's start, so it is ahead in the queue.
        LockTurns::Ticket ahead = turns.take(now_ - 1ms);
        ASSERT_TRUE(ahead.valid());
        const auto aheadLeavesOnSecondSleep = [&](microseconds step) {
            sleeps_.push_back(step);
            now_ += step;
            if (sleeps_.size() == 2) {
                // Replacing the ticket with an empty one gives up its turn. The waiter's next look
                // finds itself first.
                ahead = LockTurns::Ticket();
            }
        };
        const LockWait wait =
            lockExclusive(waiter.get(), 1s, aheadLeavesOnSecondSleep, clock(), &turns);
        EXPECT_EQ(wait.error, 0);
        // The lock was free throughout. The two sleeps show the waiter held back only by the
        // ticket ahead.
        EXPECT_EQ(sleeps_.size(), 2u) << "the free lock waits for the waiter ahead";
    }
    waiter.reset();
    sleeps_.clear();
    // A waiter that was killed left its ticket, with no lock on it, behind.
    const std::filesystem::path gone = folder / "lock.00000000000000000001.1.0";
    // The temporary FileDescriptor closes at once, so the ticket file exists with no lock held on
    // it.
    FileDescriptor(::open(gone.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    waiter = openAgain();
    EXPECT_EQ(lockExclusive(waiter.get(), 1s, recorder(), clock(), &turns).error, 0);
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_FALSE(std::filesystem::exists(gone)) << "a gone waiter's ticket is cleared away";
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a waiter's own ticket ends with its wait";
    std::filesystem::remove_all(folder);
}

TEST_F(FileLockTest, BadDescriptorReportsItsError) {
    // flock() fails on -1 with EBADF, which is returned at once without sleeping.
    EXPECT_EQ(lockExclusive(-1, 1s, recorder(), clock()).error, EBADF);
    EXPECT_TRUE(sleeps_.empty());
}

}  // namespace
}  // namespace bipanel
