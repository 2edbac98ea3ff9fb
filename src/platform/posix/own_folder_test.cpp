/*
 * Tests openOwnFolder on folders under a fresh mkdtemp root. A missing folder, a private one and
 * one readable by others all open without a problem and end up 0700. A sticky world-writable
 * folder, a symbolic link and a plain file fail with their expected problem and refused flag, and
 * the refused folder keeps its mode. When run as root, a folder given to another user is refused
 * as well.
 */
#include "platform/posix/own_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace bipanel {
namespace {

namespace fs = std::filesystem;

class OwnFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string folder = (fs::temp_directory_path() / "bipanel-own-XXXXXX");
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        root_ = folder;
    }
    void TearDown() override { fs::remove_all(root_); }

    // lstat reads a link's own mode; the mask drops the file type, so the result compares as
    // permission, setuid, setgid and sticky bits only, and 0 when the path is missing.
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    fs::path root_;
};

TEST_F(OwnFolderTest, OpensTheUsersOwnFolderPrivately) {
    const struct {
        const char* name;
        int mode;  // the folder as found; -1: missing
    } cases[] = {
        {"missing, made with its parents", -1},
        {"private already", 0700},
        {"others may read and search it", 0755},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case has its own parent named after it, so the missing case also makes a missing
        // parent.
        const fs::path folder = root_ / each.name / "bipanel";
        if (each.mode >= 0) {
            fs::create_directories(folder);
            ::chmod(folder.c_str(), static_cast<mode_t>(each.mode));
        }
        const OwnFolder opened = openOwnFolder(folder);
        EXPECT_TRUE(opened.fd.valid());
        EXPECT_EQ(opened.problem, "");
        // In the 0755 case, read and search are taken from group and others too.
        EXPECT_EQ(modeOf(folder), 0700u) << "whoever can open it could lock it";
    }
}

TEST_F(OwnFolderTest, RefusesAFolderThatIsNotTheUsersOwn) {
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory(root_ / "shared");
    ::chmod((root_ / "shared").c_str(), 01777);
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "link");
    std::ofstream(root_ / "file") << "x";
    const struct {
        const char* name;
        std::string problem;
        bool refused;
    } cases[] = {
        {"shared", "other users may write in it", true},
        {"link", "it is a symbolic link, not a folder of its own", true},
        {"file", "Not a directory", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const OwnFolder opened = openOwnFolder(root_ / each.name);
        EXPECT_FALSE(opened.fd.valid());
        EXPECT_EQ(opened.problem, each.problem);
        EXPECT_EQ(opened.refused, each.refused);
    }
    // The check failed before the mode step, so the mode stays.
    EXPECT_EQ(modeOf(root_ / "shared"), 01777u) << "a refused folder is left as it is";
}

TEST_F(OwnFolderTest, RefusesAnotherUsersFolder) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    fs::create_directory(root_ / "theirs");
    // Handed to another uid with 0755, so ownership is the only reason left to refuse it.
    ASSERT_EQ(::chown((root_ / "theirs").c_str(), 65534, 65534), 0);
    ::chmod((root_ / "theirs").c_str(), 0755);
    const OwnFolder opened = openOwnFolder(root_ / "theirs");
    EXPECT_FALSE(opened.fd.valid());
    EXPECT_EQ(opened.problem, "it belongs to another user");
    EXPECT_TRUE(opened.refused);
    EXPECT_EQ(modeOf(root_ / "theirs"), 0755u);
}

}  // namespace
}  // namespace bipanel
