// The permission hint tells a user who never joined the bus's group from one whose session
// predates joining it.
#include "platform/linux/group_standing.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace bipanel {
namespace {

TEST(GroupStanding, FromTheSessionAndTheDatabase) {
    struct Case {
        const char* what;
        std::optional<gid_t> group;
        std::vector<gid_t> session;
        std::vector<gid_t> database;
        GroupStanding standing;
    };
    const Case cases[] = {
        {"no such group", std::nullopt, {100}, {100}, GroupStanding::unknown},
        {"never joined", 997, {100, 27}, {100, 27}, GroupStanding::notMember},
        {"joined since login", 997, {100, 27}, {100, 27, 997}, GroupStanding::memberNotInSession},
        {"in this session", 997, {100, 997}, {100, 997}, GroupStanding::inSession},
        // newgrp, or a session that has a group the database has since dropped
        {"session only", 997, {997}, {100}, GroupStanding::inSession},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(groupStanding(c.group, c.session, c.database), c.standing);
    }
}

TEST(GroupStanding, AdviceForEachStanding) {
    EXPECT_EQ(groupAdvice(GroupStanding::notMember, "i2c"),
              ": join it with \"sudo usermod -aG i2c $USER\", then log out and in again.");
    EXPECT_EQ(groupAdvice(GroupStanding::unknown, "i2c"),
              groupAdvice(GroupStanding::notMember, "i2c"));
    EXPECT_EQ(groupAdvice(GroupStanding::memberNotInSession, "i2c"),
              ". You are in group i2c, but this session began before you joined it: log out and "
              "in again.");
    EXPECT_NE(groupAdvice(GroupStanding::inSession, "i2c").find("udevadm trigger"),
              std::string::npos);
}

// This process's own groups: whatever group it runs with is in its session.
TEST(GroupStanding, ThisProcessHasItsOwnGroup) {
    if (const struct group* own = ::getgrgid(::getegid())) {
        EXPECT_EQ(groupStanding(own->gr_name), GroupStanding::inSession);
    }
    EXPECT_EQ(groupStanding("no-such-group-of-bipanel"), GroupStanding::unknown);
}

}  // namespace
}  // namespace bipanel
