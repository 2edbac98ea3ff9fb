// The holder's record, as macOS keeps it, exercised here too: it is plain POSIX.
#include "platform/posix/lock_holder_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/posix/file_descriptor.h"

namespace bipanel {
namespace {

namespace fs = std::filesystem;

// A locked file and a locked folder: the record is in the one, beside what the other holds.
class LockHolderRecord : public ::testing::TestWithParam<bool> {
  protected:
    // With the parameter true the target is the temporary folder itself, whose record is the
    // kLockHolderRecordName file inside it; with false it is an empty file named "lock", whose
    // record is written into its own bytes.
    void SetUp() override {
        std::string made = (fs::temp_directory_path() / "bipanel-holder-XXXXXX").string();
        ASSERT_NE(::mkdtemp(made.data()), nullptr);
        root_ = made;
        target_ = GetParam() ? root_ : root_ / "lock";
        if (!GetParam()) {
            // The descriptor is only needed to create the file and is not kept.
            FileDescriptor(::open(target_.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    // A folder opens read-only as a directory, which is enough for flock and the reader. A file
    // opens read-write so that writeLockHolderRecord can pwrite and ftruncate it.
    FileDescriptor open() const {
        return FileDescriptor(
            ::open(target_.c_str(), (GetParam() ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC));
    }

    fs::path root_;
    fs::path target_;
};

TEST_P(LockHolderRecord, NamesTheLiveHolderAndNeverAKilledOne) {
    const FileDescriptor waiter = open();
    ASSERT_TRUE(waiter.valid());
    EXPECT_EQ(readLockHolderRecord(waiter.get()), "") << "no record yet";

    // Another program takes the lock, records itself and stays until it is killed.
    int ready[2];
    // The child writes one byte once it holds the lock and has written its record, so the parent's
    // check cannot run ahead of the write.
    ASSERT_EQ(::pipe(ready), 0);
    FileDescriptor readyIn(ready[0]), readyOut(ready[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never returns into the test: it exits on failure or pauses until killed.
    if (child == 0) {
        const FileDescriptor fd = open();
        if (!fd.valid() || ::flock(fd.get(), LOCK_EX) != 0) {
            ::_exit(1);
        }
        // writeLockHolderRecord turns the line break into a space so the record stays one line,
        // which the expected text below checks.
        writeLockHolderRecord(fd.get(), ::getpid(), "holder\nwith a line break");
        (void)!::write(readyOut.get(), "y", 1);
        for (;;) {
            ::pause();
        }
    }
    // With its own write end closed, the parent's read returns 0 instead of blocking if the child
    // dies before writing.
    readyOut.reset();
    char byte = 0;
    ASSERT_EQ(::read(readyIn.get(), &byte, 1), 1);
    EXPECT_EQ(readLockHolderRecord(waiter.get()),
              "pid " + std::to_string(child) + ", holder with a line break");

    // SIGKILL leaves the record in place; once waitpid has reaped the child, kill(pid, 0) fails
    // and the reader names nobody.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(readLockHolderRecord(waiter.get()), "") << "its record names a pid that is gone";

    // The next holder writes over the stale record, a shorter one included.
    const FileDescriptor next = open();
    // LOCK_NB: the killed child's flock went with it, so the lock must be free now.
    ASSERT_EQ(::flock(next.get(), LOCK_EX | LOCK_NB), 0);
    writeLockHolderRecord(next.get(), ::getpid(), "b");
    EXPECT_EQ(readLockHolderRecord(waiter.get()), "pid " + std::to_string(::getpid()) + ", b");
    // The folder's record is written aside under a pid-suffixed name and renamed over the old one;
    // a single entry shows nothing was left aside.
    if (GetParam()) {
        EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1)
            << "one record in the folder, nothing aside";
    }
}

TEST_P(LockHolderRecord, WhatIsNotARecordNamesNobody) {
    const FileDescriptor fd = open();
    ASSERT_TRUE(fd.valid());
    // Each text fails one check of the reader: empty, no space or line end, a non-digit pid, zero,
    // negative, characters after the digits, and a pid too large for pid_t.
    for (const std::string text : {"", "12345", "x 1\n", "0 zero\n", "-1 minus\n", "1x name\n",
                                   "99999999999999999999 big\n"}) {
        SCOPED_TRACE(text);
        // Written straight where the reader looks, without writeLockHolderRecord.
        const fs::path file = GetParam() ? target_ / kLockHolderRecordName : target_;
        FileDescriptor out(::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
        ASSERT_EQ(::write(out.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        EXPECT_EQ(readLockHolderRecord(fd.get()), "");
    }
}

INSTANTIATE_TEST_SUITE_P(FileAndFolder, LockHolderRecord, ::testing::Bool(),
                         [](const auto& each) { return each.param ? "Folder" : "File"; });

}  // namespace
}  // namespace bipanel
