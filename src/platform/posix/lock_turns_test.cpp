/*
 * Tests LockTurns in a fresh mkdtemp folder per test. Tickets go first by the time they were asked
 * for, not by the order in which they were taken, and a dropped ticket's file is removed so the
 * next waiter comes first. Locks that share a folder keep separate orders through their prefixes.
 * Two equal times still sort one way, and a folder that others may write in keeps no turns at all.
 */
#include "platform/posix/lock_turns.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace bipanel {
namespace {

using namespace std::chrono_literals;

class LockTurnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string folder = (std::filesystem::temp_directory_path() / "bipanel-turns-XXXXXX");
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        folder_ = folder;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
};

TEST_F(LockTurnsTest, TheEarliestLiveTicketIsFirst) {
    // The "turns" subfolder is missing, so this constructor makes it through openOwnFolder.
    const LockTurns turns(folder_ / "turns", "bus.");
    ASSERT_TRUE(turns.keeps());
    // Taken out of order: the time asked decides, whatever the order of taking.
    LockTurns::Ticket third = turns.take(3'000'000us);
    LockTurns::Ticket first = turns.take(1'000'000us);
    LockTurns::Ticket second = turns.take(2'000'000us);
    ASSERT_TRUE(first.valid() && second.valid() && third.valid());
    EXPECT_TRUE(turns.isFirst(first));
    EXPECT_FALSE(turns.isFirst(second));
    EXPECT_FALSE(turns.isFirst(third));
    // An invalid ticket searches from the end of the names, so any live ticket ahead of it makes
    // it not first.
    EXPECT_FALSE(turns.isFirst(LockTurns::Ticket())) << "no ticket comes after every live one";

    // Move-assigning an empty ticket gives up the old one and unlinks its file.
    first = LockTurns::Ticket();
    EXPECT_TRUE(turns.isFirst(second));
    EXPECT_FALSE(turns.isFirst(third));
    second = LockTurns::Ticket();
    EXPECT_TRUE(turns.isFirst(third));
    third = LockTurns::Ticket();
    EXPECT_TRUE(turns.isFirst(LockTurns::Ticket()));
    // Each dropped ticket unlinked its own file, so nothing is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder_ / "turns"));
}

TEST_F(LockTurnsTest, LocksSharingAFolderKeepTheirOwnTurns) {
    // Both use the mkdtemp folder, which is 0700 and this user's own. Each turns object lists only
    // names with its prefix followed by a digit, so bus14 never sees bus4's earlier ticket.
    const LockTurns bus4(folder_, "i2c-4.");
    const LockTurns bus14(folder_, "i2c-14.");
    LockTurns::Ticket early = bus4.take(1s);
    LockTurns::Ticket late = bus14.take(2s);
    EXPECT_TRUE(bus14.isFirst(late)) << "nobody waits for i2c-14 before it";
    EXPECT_TRUE(bus4.isFirst(early));
}

TEST_F(LockTurnsTest, TwoWaitersAskingAtOnceBothGetAPlace) {
    const LockTurns turns(folder_ / "turns", "bus.");
    LockTurns::Ticket one = turns.take(5s);
    // The same time and pid give the same leading name; the random tags then decide, so the names
    // differ and sort one way.
    LockTurns::Ticket other = turns.take(5s);
    ASSERT_TRUE(one.valid() && other.valid());
    EXPECT_NE(turns.isFirst(one), turns.isFirst(other)) << "exactly one of them goes first";
}

TEST_F(LockTurnsTest, WithoutAFolderNobodyWaitsForTurns) {
    std::filesystem::create_directory(folder_ / "shared");
    // Writable by others, so ownFolderProblem refuses it and the turns keep no folder.
    std::filesystem::permissions(folder_ / "shared", std::filesystem::perms::all);  // 0777
    const LockTurns turns(folder_ / "shared", "bus.");
    EXPECT_FALSE(turns.keeps()) << "a folder others may write in keeps no turns";
    const LockTurns::Ticket ticket = turns.take(1s);
    EXPECT_FALSE(ticket.valid());
    // Without a folder isFirst answers true, so the waiter takes the lock whenever it is free.
    EXPECT_TRUE(turns.isFirst(ticket));
}

}  // namespace
}  // namespace bipanel
