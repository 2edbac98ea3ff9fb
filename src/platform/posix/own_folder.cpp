/*
 * Opens a folder for this user's private use. makeFolders creates it and its parents, and it is
 * opened without following a link. The open folder is checked for its owner and for write bits for
 * group or others, and then loses every permission bit for group and others. A failed step leaves
 * the descriptor empty and puts the reason in problem; refused is set only when the folder is a
 * link or fails the ownership check.
 */
#include "platform/posix/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/posix/atomic_file.h"

namespace bipanel {

std::string ownFolderProblem(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::generic_category().message(errno);
    }
    // Compared with the real user id.
    if (status.st_uid != ::getuid()) {
        return "it belongs to another user";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "other users may write in it";
    }
    return {};
}

OwnFolder openOwnFolder(const std::filesystem::path& folder) {
    OwnFolder opened;
    if (opened.problem = makeFolders(folder); !opened.problem.empty()) {
        return opened;
    }
    // O_NOFOLLOW: a link put in the folder's place is not followed to somebody else's folder.
    FileDescriptor fd;
    do {
        fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } while (!fd.valid() && errno == EINTR);
    if (!fd.valid()) {
        const int error = errno;
        struct stat link {};
        // O_NOFOLLOW makes opening a link fail; lstat tells that case apart from other failures,
        // whose errno was saved first because lstat may overwrite it.
        opened.refused = ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        opened.problem = opened.refused ? "it is a symbolic link, not a folder of its own"
                                        : std::generic_category().message(error);
        return opened;
    }
    if (opened.problem = ownFolderProblem(fd.get()); !opened.problem.empty()) {
        opened.refused = true;
        return opened;
    }
    // Others who may open it may also lock it, and stall every program that waits on it.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 ||
        ((status.st_mode & 077) != 0 && ::fchmod(fd.get(), status.st_mode & 0700) != 0)) {
        opened.problem = std::generic_category().message(errno);
        return opened;
    }
    opened.fd = std::move(fd);
    return opened;
}

}  // namespace bipanel
