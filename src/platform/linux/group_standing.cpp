/*
 * Places the user running this process relative to one group by comparing two lists of gids: the
 * process's own groups and the groups the database lists for the user. The name overload gathers
 * both lists with getgrnam, getgroups, getegid, getpwuid and getgrouplist, then hands them to the
 * overload that takes ids, which tests call with made-up values. groupAdvice turns the resulting
 * standing into the end of a user-facing sentence.
 */
#include "platform/linux/group_standing.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace bipanel {

GroupStanding groupStanding(std::optional<gid_t> group, std::span<const gid_t> session,
                            std::span<const gid_t> database) {
    if (!group) {
        return GroupStanding::unknown;
    }
    auto holds = [&](std::span<const gid_t> groups) {
        return std::find(groups.begin(), groups.end(), *group) != groups.end();
    };
    // The session is checked first, so a group the process holds counts as inSession even when the
    // database no longer lists the user in it.
    if (holds(session)) {
        return GroupStanding::inSession;
    }
    return holds(database) ? GroupStanding::memberNotInSession : GroupStanding::notMember;
}

GroupStanding groupStanding(const std::string& groupName) {
    const struct group* entry = ::getgrnam(groupName.c_str());
    if (entry == nullptr) {
        return GroupStanding::unknown;
    }
    const gid_t group = entry->gr_gid;
    // getgroups(0, nullptr) returns the count, and a negative answer is treated as zero. The
    // second call may fill fewer entries, so the vector is cut to what was actually returned.
    std::vector<gid_t> session(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(session.size()), session.data());
    session.resize(static_cast<std::size_t>(std::max(count, 0)));
    // The effective group is added by hand because the list getgroups returns need not include it.
    session.push_back(::getegid());

    const struct passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr) {
        return GroupStanding::unknown;
    }
    // Starts with room for 64. When the buffer is too small, getgrouplist returns -1 and sets
    // found to the number needed, so the loop grows the vector to that size and tries again.
    std::vector<gid_t> database(64);
    int found = static_cast<int>(database.size());
    while (::getgrouplist(user->pw_name, user->pw_gid, database.data(), &found) == -1) {
        if (static_cast<std::size_t>(found) <= database.size()) {
            return GroupStanding::unknown;  // an answer that does not say how many to expect
        }
        database.resize(static_cast<std::size_t>(found));
    }
    // After a successful call, found holds the number of entries written.
    database.resize(static_cast<std::size_t>(found));
    return groupStanding(group, session, database);
}

std::string groupAdvice(GroupStanding standing, std::string_view groupName) {
    const std::string name(groupName);
    switch (standing) {
        case GroupStanding::memberNotInSession:
            return ". You are in group " + name +
                   ", but this session began before you joined it: log out and in again.";
        case GroupStanding::inSession:
            return ", which this session has, yet the bus is not the group's: is the rule "
                   "installed? Apply it with \"sudo udevadm trigger\".";
        case GroupStanding::unknown:
        case GroupStanding::notMember:
            break;
    }
    // unknown and notMember both get the advice to join the group.
    return ": join it with \"sudo usermod -aG " + name + " $USER\", then log out and in again.";
}

}  // namespace bipanel
