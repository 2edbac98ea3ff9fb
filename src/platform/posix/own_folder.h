#pragma once
// Folders that hold what only this user's programs may touch (locks, turns, sockets, state).
// One that another user owns, or that others may write in, could be used by them to stall or
// mislead this user's programs, so it is refused rather than used.

#include <filesystem>
#include <string>

#include "platform/posix/file_descriptor.h"

namespace bipanel {

// Why the folder open at `fd` is not this user's own ("it belongs to another user", "other
// users may write in it"), or the system's message when it cannot be looked at; empty when it
// is fine.
std::string ownFolderProblem(int fd);

// Creates `folder` and its missing parents (each new one 0700), opens it (never through a
// symbolic link) and checks it with ownFolderProblem(). A folder others may only read or search
// is closed to them: whoever can open it can lock it. On failure the descriptor is invalid and
// `problem` says why.
struct OwnFolder {
    FileDescriptor fd;
    std::string problem;
    bool refused = false;  // it is there, but not this user's own: `problem` is ownFolderProblem()
};
OwnFolder openOwnFolder(const std::filesystem::path& folder);

}  // namespace bipanel
