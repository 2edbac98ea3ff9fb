// Linux tells who holds a flock: /proc/locks lists each lock with its holder's pid.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

#include "platform/posix/file_lock.h"

namespace bipanel {

std::string lockHolder(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return {};
    }
    std::ostringstream key;
    key << std::hex << (major(info.st_dev) < 0x10 ? "0" : "") << major(info.st_dev) << ':'
        << (minor(info.st_dev) < 0x10 ? "0" : "") << minor(info.st_dev) << ':' << std::dec
        << info.st_ino;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, file;
        fields >> id >> kind;
        if (kind == "->") {
            continue;  // a waiter, not the holder
        }
        fields >> mode >> access >> pid >> file;
        if (kind == "FLOCK" && file == key.str()) {
            std::ifstream comm("/proc/" + pid + "/comm");
            std::string name;
            std::getline(comm, name);
            return "pid " + pid + (name.empty() ? "" : ", " + name);
        }
    }
    return {};
}

// The kernel keeps the record; a device node (a real bus) must never be written to anyway.
void noteLockHolder(int) {}

}  // namespace bipanel
