// The demo's state file: where it lives, atomic replacement, and bad files giving a fresh
// monitor.
#include "cli/demo_state_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "cli/demo_display_bus.h"

namespace bipanel {
namespace {

namespace fs = std::filesystem;

class DemoStateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bipanel-state-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = folder / "bipanel" / "demo-monitor";
    }
    void TearDown() override { fs::remove_all(folder); }

    void writeRaw(const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path folder;
    fs::path path;
};

TEST_F(DemoStateFile, WritesAtomicallyAndReadsBack) {
    ASSERT_TRUE(writeStateFile(path, "first"));
    ASSERT_TRUE(writeStateFile(path, "second"));
    EXPECT_EQ(readStateFile(path), "second");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(DemoStateFile, MissingOrUnreadableGivesNothing) {
    EXPECT_EQ(readStateFile(path), std::nullopt);
    fs::create_directories(path);  // a folder where the file should be
    EXPECT_EQ(readStateFile(path), std::nullopt);
    EXPECT_FALSE(writeStateFile(path, "x"));
}

TEST_F(DemoStateFile, BadFilesGiveAFreshMonitor) {
    const std::string bad[] = {"", "garbage\n", std::string(100 * 1024, 'x'),
                               std::string("\0\xff\x01", 3)};
    for (const std::string& text : bad) {
        writeRaw(text);
        DemoDisplayBus bus(path);
        EXPECT_EQ(bus.monitor().reported(emulator::vcpFeature(0x10)), 80);
    }
}

TEST_F(DemoStateFile, SettingsSurviveBetweenRuns) {
    {
        DemoDisplayBus bus(path);
        bus.monitor().store(emulator::vcpFeature(0x10), 30);
        bus.open(bus.candidates().front());  // the link lets go of a channel: saved
    }
    DemoDisplayBus bus(path);
    EXPECT_EQ(bus.monitor().reported(emulator::vcpFeature(0x10)), 30);
}

TEST_F(DemoStateFile, PathFollowsTheStateHome) {
    const char* savedState = getenv("XDG_STATE_HOME");
    const char* savedHome = getenv("HOME");
    const std::string oldState = savedState ? savedState : "";
    const std::string oldHome = savedHome ? savedHome : "";
    setenv("XDG_STATE_HOME", "/state", 1);
    EXPECT_EQ(demoStatePath(), fs::path("/state/bipanel/demo-monitor"));
    setenv("XDG_STATE_HOME", "relative", 1);  // ignored, as the base directory rules say
    setenv("HOME", "/home/user", 1);
    EXPECT_EQ(demoStatePath(), fs::path("/home/user/.local/state/bipanel/demo-monitor"));
    unsetenv("XDG_STATE_HOME");
    unsetenv("HOME");
    EXPECT_EQ(demoStatePath(), std::nullopt);
    savedState ? setenv("XDG_STATE_HOME", oldState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
    savedHome ? setenv("HOME", oldHome.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace bipanel
