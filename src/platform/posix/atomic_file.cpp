/*
 * Writes, reads and moves small files so that a crash or an ending signal leaves either the old or
 * the new content under a name, never a partial file. replaceFile writes the text to a randomly
 * named temporary file beside the target, syncs it and renames it over the target. While that
 * temporary exists, a TemporaryGuard makes SIGINT, SIGTERM and SIGHUP unlink it before the process
 * ends, through the process-wide armedFolder and armedName that the handler reads.
 * removeStaleTemporaries deletes leftovers whose names isTemporaryName accepts, and keepAside
 * moves a file to the first free numbered name. Every function returns an empty string on success
 * or the reason text.
 */
#include "platform/posix/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/posix/file_descriptor.h"

namespace bipanel {
namespace {

// The target name, a dot and this many characters must fit in NAME_MAX, which replaceFile checks.
// isTemporaryName expects exactly this length.
constexpr std::size_t kSuffixLength = 6;  // as mkstemp's XXXXXX
// Sixty-two letters and digits; isTemporaryName accepts only these after the dot.
constexpr std::string_view kSuffixChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Each try that meets an existing name picks a new random name; after 100 collisions replaceFile
// gives up.
constexpr int kNameAttempts = 100;
constexpr std::array kEndingSignals{SIGINT, SIGTERM, SIGHUP};

std::string reason(int error) {
    return std::generic_category().message(error);
}

std::string lastReason() {
    return reason(errno);
}

// Repeats the call while a signal interrupts it with EINTR. The result and errno come from the
// last call.
int retryOnInterrupt(const auto& call) {
    int result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// The temporary file the signal handler removes: a folder descriptor and a name in it. The name
// is written before the descriptor is published, and the handler reads the descriptor first.
std::atomic<int> armedFolder{-1};
// Holds any file name plus its terminator. replaceFile's length check keeps the copied name within
// it.
std::array<char, NAME_MAX + 1> armedName{};
// The handler loads armedFolder, which must be lock-free to be used from a signal handler.
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void removeArmedTemporary(int signal) {
    const int saved = errno;
    // The acquire load pairs with the release store in arm, so a folder seen here comes with its
    // complete name. A value of -1 means nothing is armed.
    const int folder = armedFolder.load(std::memory_order_acquire);
    if (folder >= 0) {
        ::unlinkat(folder, armedName.data(), 0);
    }
    // The interrupted code keeps the errno it had; unlinkat may have changed it.
    errno = saved;
    ::raise(signal);  // the handler was reset to the default action: the process ends
}

// While alive, the signals that would end the process remove the armed temporary file first.
// Signals the program ignores or handles itself are left as they are. One at a time per process.
class TemporaryGuard {
  public:
    // The member lock is taken first, so only one guard exists in the process at a time. Handlers
    // are installed only where the current action is the default, and installed_ records where
    // that happened.
    TemporaryGuard() : lock_(mutex()) {
        struct sigaction action {};
        action.sa_handler = removeArmedTemporary;
        // SA_RESETHAND restores the default action as the handler starts, so its raise ends the
        // process. SA_NODEFER keeps the signal unblocked, so that raise is delivered at once.
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            struct sigaction current {};
            // True only when reading the old action worked, the old action was the default, and
            // installing ours worked.
            installed_[i] = ::sigaction(kEndingSignals[i], nullptr, &current) == 0 &&
                            current.sa_handler == SIG_DFL &&
                            ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
        }
    }
    // Disarms first, so a late signal cannot unlink a name the caller now owns, then restores the
    // default only for signals this guard took over.
    ~TemporaryGuard() {
        disarm();
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            if (installed_[i]) {
                ::signal(kEndingSignals[i], SIG_DFL);
            }
        }
    }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;

    // Disarms before copying, so the handler never pairs a live folder with a half-copied name.
    // The name is copied with its terminator and published last.
    void arm(int folder, const std::string& name) {
        disarm();
        std::memcpy(armedName.data(), name.c_str(), name.size() + 1);
        armedFolder.store(folder, std::memory_order_release);
    }
    void disarm() { armedFolder.store(-1, std::memory_order_release); }

  private:
    // One mutex for the whole process, created on first use.
    static std::mutex& mutex() {
        static std::mutex guardMutex;
        return guardMutex;
    }
    std::lock_guard<std::mutex> lock_;
    std::array<bool, kEndingSignals.size()> installed_{};
};

// For example, "settings.json" becomes something like "settings.json.Ab3xQ9". The generator is per
// thread and seeded once, so threads share no generator state.
std::string temporaryName(std::string_view target) {
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kSuffixChars.size() - 1);
    std::string name(target);
    name += '.';
    for (std::size_t i = 0; i < kSuffixLength; ++i) {
        name += kSuffixChars[pick(random)];
    }
    return name;
}

// Keeps writing after partial writes and EINTR. It returns false on any other error, with errno
// left from the failing write.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// O_DIRECTORY makes this fail on anything but a folder. The later *at calls then all work in the
// folder this descriptor refers to.
FileDescriptor openFolder(const std::filesystem::path& folder) {
    return FileDescriptor(retryOnInterrupt(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

}  // namespace

// Creates each component in turn with mode 0700 and ignores EEXIST, so existing parts stay as they
// are; for example, "/a/b" tries "/", "/a" and "/a/b". A final stat then confirms that the whole
// path is a folder.
std::string makeFolders(const std::filesystem::path& folder) {
    if (folder.native().size() >= PATH_MAX) {
        return reason(ENAMETOOLONG);  // before any part of it is made
    }
    std::filesystem::path prefix;
    for (const std::filesystem::path& part : folder) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return lastReason();
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return lastReason();
    }
    return S_ISDIR(info.st_mode) ? std::string() : reason(ENOTDIR);
}

std::string readSmallFile(const std::filesystem::path& path, std::size_t maxSize,
                          std::optional<std::string>& text) {
    // A missing file returns an empty reason with text left empty, so callers can tell absence
    // from failure.
    text.reset();
    // Non-blocking, so a FIFO put in the file's place cannot hold the program up.
    FileDescriptor fd(retryOnInterrupt(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
    if (!fd.valid()) {
        return errno == ENOENT ? std::string() : lastReason();
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return lastReason();
    }
    if (S_ISDIR(info.st_mode)) {
        return reason(EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return "Not a regular file";
    }
    // The size from fstat rejects large files before anything is read.
    if (static_cast<std::uintmax_t>(info.st_size) > maxSize) {
        return reason(EFBIG);
    }
    // One byte more than allowed: filling the buffer shows that the file grew past maxSize after
    // fstat.
    std::string read(maxSize + 1, '\0');
    std::size_t done = 0;
    while (done < read.size()) {
        const ssize_t got = ::read(fd.get(), read.data() + done, read.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return lastReason();
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    if (done > maxSize) {
        return reason(EFBIG);  // it grew while being read
    }
    read.resize(done);
    text = std::move(read);
    return {};
}

std::string replaceFile(const std::filesystem::path& path, std::string_view text) {
    const std::string target = path.filename().string();
    // For example, with a NAME_MAX of 255, the target name can be at most 248 characters.
    if (target.size() + 1 + kSuffixLength > NAME_MAX) {
        return reason(ENAMETOOLONG);
    }
    const FileDescriptor folder = openFolder(path.parent_path());
    if (!folder.valid()) {
        return lastReason();
    }
    // The guard exists before the first temporary is created, and its destructor restores the
    // signals on every return.
    TemporaryGuard guard;
    std::string name;
    FileDescriptor file;
    for (int attempt = 0; attempt < kNameAttempts && !file.valid(); ++attempt) {
        name = temporaryName(target);
        guard.arm(folder.get(), name);  // before it exists: no moment where a signal misses it
        file.reset(retryOnInterrupt([&] {
            // O_EXCL turns an existing name into EEXIST, which leads to a new name. Any other
            // error returns at once. O_NOFOLLOW refuses a symbolic link at the name.
            return ::openat(folder.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        }));
        if (!file.valid() && errno != EEXIST) {
            return lastReason();
        }
    }
    // Reached only after every try met an existing name, so errno still reads EEXIST.
    if (!file.valid()) {
        return lastReason();
    }
    std::string failure;
    // Syncing before the rename makes sure the content is on disk before the target name points at
    // it.
    if (!writeAll(file.get(), text) || ::fsync(file.get()) != 0) {
        failure = lastReason();
    }
    // release hands the descriptor over, so FileDescriptor does not close it a second time. A
    // close error is kept unless an earlier failure was already recorded.
    if (::close(file.release()) != 0 && failure.empty()) {
        failure = lastReason();
    }
    // Both names are in the same folder, so the rename replaces the target in one step, and
    // readers see the old file or the new one.
    if (failure.empty() &&
        ::renameat(folder.get(), name.c_str(), folder.get(), target.c_str()) != 0) {
        failure = lastReason();
    }
    // On any failure the temporary is removed and the target is left as it was.
    if (!failure.empty()) {
        ::unlinkat(folder.get(), name.c_str(), 0);
        return failure;
    }
    // After the rename the temporary's name has become the target, so the handler must no longer
    // remove it.
    guard.disarm();
    (void)::fsync(folder.get());  // the rename lasts across a power cut; not needed to succeed
    return {};
}

// For example, "config.json" with the tag "bad" tries "config.json.bad-1", then
// "config.json.bad-2", and so on up to 1000. The new name is set only on success.
std::string keepAside(const std::filesystem::path& path, std::string_view tag,
                      std::filesystem::path& keptAs) {
    constexpr int kNames = 1000;
    for (int number = 1; number <= kNames; ++number) {
        std::filesystem::path candidate = path;
        candidate += "." + std::string(tag) + "-" + std::to_string(number);
        // A new link fails on an existing name, where a rename would replace it.
        if (::link(path.c_str(), candidate.c_str()) == 0) {
            // If the old name cannot be removed, the new link is removed too, leaving the file
            // only under its original name.
            if (::unlink(path.c_str()) != 0) {
                const std::string failure = lastReason();
                ::unlink(candidate.c_str());
                return failure;
            }
            keptAs = std::move(candidate);
            return {};
        }
        if (errno != EEXIST) {
            return lastReason();
        }
    }
    // All 1000 numbered names already exist.
    return reason(EEXIST);
}

// Works on a best-effort basis: any failure returns without a report.
void removeStaleTemporaries(const std::filesystem::path& path) {
    const std::string target = path.filename().string();
    FileDescriptor folder = openFolder(path.parent_path());
    if (!folder.valid()) {
        return;
    }
    // fdopendir takes over the descriptor it is given, so it gets a duplicate. The folder
    // descriptor stays open for unlinkat, and closedir closes only the duplicate.
    const int listed = ::dup(folder.get());
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (isTemporaryName(entry->d_name, target)) {
            ::unlinkat(folder.get(), entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

// Accepts exactly the names temporaryName makes: for the target "a.json", "a.json.Xy12Zq" matches,
// while "a.json.tmp" and "a.json.Xy12Z!" do not.
bool isTemporaryName(std::string_view name, std::string_view target) {
    if (name.size() != target.size() + 1 + kSuffixLength || !name.starts_with(target) ||
        name[target.size()] != '.') {
        return false;
    }
    return name.substr(target.size() + 1).find_first_not_of(kSuffixChars) == std::string_view::npos;
}

}  // namespace bipanel
