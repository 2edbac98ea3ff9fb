/*
 * Tests the atomic file helpers inside a fresh folder made for each test. Each test makes files
 * there and calls one helper. It then checks the reason text the helper returns and the exact set
 * of names left in the folder, so a leftover temporary or a file moved to the wrong name fails the
 * test. TearDown removes the folder and everything in it.
 */
#include "platform/posix/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace bipanel {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bipanel-atomic-XXXXXX").string();
        // mkdtemp() fills in the XXXXXX inside the buffer itself, so `pattern` then holds the real
        // folder's path. A fatal failure here keeps the test body from running.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Gives bare file names, not paths, so the expected sets need not know the folder's random
    // name.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }
    // Creates the file, or truncates it, leaving the single byte "x".
    void touch(const std::string& name) const { std::ofstream(folder_ / name) << "x"; }

    fs::path folder_;
};

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndLeavesNothingElse) {
    const fs::path path = folder_ / "state";
    ASSERT_EQ(replaceFile(path, "first"), "");
    ASSERT_EQ(replaceFile(path, "second"), "");
    std::optional<std::string> text;
    ASSERT_EQ(readSmallFile(path, 100, text), "");
    EXPECT_EQ(text, "second");
    // Only the target is left, which shows that neither replacement left its temporary file after
    // the rename.
    EXPECT_EQ(names(), std::set<std::string>{"state"});
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masks st_mode down to the permission bits, so the file type bits do not spoil the
    // comparison.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Each case fails at a different point of a replacement. Afterwards the folder must hold exactly
// what was made before, and the folder used as a target must still be empty.
TEST_F(AtomicFileTest, AFailedReplacementLeavesTheOldFileAndNoTemporary) {
    touch("plain");
    fs::create_directory(folder_ / "folder");
    const struct {
        fs::path path;
        const char* reason;
    } cases[] = {
        {folder_ / "folder", "Is a directory"},
        {folder_ / "plain" / "state", "Not a directory"},
        {folder_ / std::string(300, 'n'), "File name too long"},
        {folder_ / "missing" / "state", "No such file or directory"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.path.string());
        EXPECT_EQ(replaceFile(each.path, "text"), each.reason);
    }
    EXPECT_EQ(names(), (std::set<std::string>{"folder", "plain"}));
    EXPECT_TRUE(fs::is_empty(folder_ / "folder"));
}

TEST_F(AtomicFileTest, ReadsSmallFilesOnly) {
    // `text` starts out holding a value, so the test shows that a missing file clears it rather
    // than leaving the old value.
    std::optional<std::string> text = "stale";
    EXPECT_EQ(readSmallFile(folder_ / "missing", 10, text), "");
    EXPECT_EQ(text, std::nullopt) << "a missing file is no failure";
    // 11 bytes against a maxSize of 10: one byte over the limit is enough to fail.
    std::ofstream(folder_ / "big") << std::string(11, 'x');
    EXPECT_EQ(readSmallFile(folder_ / "big", 10, text), "File too large");
    EXPECT_EQ(text, std::nullopt) << "too large to be the caller's";
    EXPECT_EQ(readSmallFile(folder_, 10, text), "Is a directory");
    // /dev/null exists but is a character device, neither a folder nor a regular file.
    EXPECT_EQ(readSmallFile("/dev/null", 10, text), "Not a regular file");
    EXPECT_EQ(readSmallFile("/dev/null/state", 10, text), "Not a directory");
}

TEST_F(AtomicFileTest, KeepsAFileAsideUnderTheFirstFreeName) {
    const fs::path path = folder_ / "state";
    // Because state.bad-1 is taken, the first free name is state.bad-2.
    touch("state.bad-1");  // someone's earlier one, never replaced
    std::ofstream(path) << "mine";
    fs::path keptAs;
    ASSERT_EQ(keepAside(path, "bad", keptAs), "");
    EXPECT_EQ(keptAs, folder_ / "state.bad-2");
    EXPECT_EQ(names(), (std::set<std::string>{"state.bad-1", "state.bad-2"}));
    std::optional<std::string> text;
    ASSERT_EQ(readSmallFile(keptAs, 10, text), "");
    EXPECT_EQ(text, "mine");
    // `state` has been moved away, so a second keepAside finds nothing to move.
    EXPECT_EQ(keepAside(path, "bad", keptAs), "No such file or directory");
}

TEST_F(AtomicFileTest, MakesFoldersPrivately) {
    const fs::path deep = folder_ / "a" / "b";
    ASSERT_EQ(makeFolders(deep), "");
    // Calling it again on folders that already exist is not an error.
    ASSERT_EQ(makeFolders(deep), "") << "existing folders are fine";
    struct stat info {};
    ASSERT_EQ(::stat(deep.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    touch("plain");
    EXPECT_EQ(makeFolders(folder_ / "plain"), "Not a directory");
    EXPECT_EQ(makeFolders("/dev/null/bipanel"), "Not a directory");
    fs::path tooLong = folder_ / "long";
    while (tooLong.native().size() < 5000) {
        tooLong /= std::string(99, 'd');
    }
    EXPECT_EQ(makeFolders(tooLong), "File name too long");
    EXPECT_FALSE(fs::exists(folder_ / "long")) << "nothing made";
}

TEST_F(AtomicFileTest, RemovesOnlyStaleTemporariesOfItsFile) {
    // Only `state.` followed by exactly six letters or digits is removed. Five or seven
    // characters, a '-' among them, or another file's prefix are all kept.
    for (const char* name : {"state", "state.lock", "state.Ab3dE9", "state.000000", "state.Ab3dE",
                             "state.Ab3dE9x", "state.Ab-dE9", "other.Ab3dE9"}) {
        touch(name);
    }
    removeStaleTemporaries(folder_ / "state");
    EXPECT_EQ(names(), (std::set<std::string>{"state", "state.lock", "state.Ab3dE", "state.Ab3dE9x",
                                              "state.Ab-dE9", "other.Ab3dE9"}));
}

}  // namespace
}  // namespace bipanel
