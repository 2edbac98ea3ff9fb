#pragma once
// Where the user stands with the group that the udev rule gives display buses to: a session
// (this process's groups, fixed at login) can lag behind the group database, and then what
// helps is logging out and in, not joining again.

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bipanel {

enum class GroupStanding {
    unknown,             // no such group, or the user cannot be looked up
    notMember,           // the group database does not list the user in it
    memberNotInSession,  // listed, but this process does not have it: joined since login
    inSession,           // this process has it
};

// Decides from the facts: the group's id, this process's groups, the user's groups in the
// group database.
GroupStanding groupStanding(std::optional<gid_t> group, std::span<const gid_t> session,
                            std::span<const gid_t> database);

// The same for `groupName` and the user running this process, from getgroups(), getgrnam()
// and getgrouplist().
GroupStanding groupStanding(const std::string& groupName);

// What to do about a bus the rule gives to group `groupName` that could not be opened: the
// end of the sentence "... gives access to group <name>", from its punctuation on.
std::string groupAdvice(GroupStanding standing, std::string_view groupName);

}  // namespace bipanel
