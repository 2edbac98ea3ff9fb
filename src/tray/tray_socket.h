#pragma once
// Where a session's tray keeps its lock and socket, and how a program talks to it over that
// socket. Plain system calls and the standard library: commands use it without loading Qt.
//
// The folder is the user's socket folder (userSocketFolder(): $XDG_RUNTIME_DIR on Linux, the
// user's own temporary folder on macOS) or, without one, a private folder <shared>/bipanel-<uid>
// (/tmp/bipanel-<uid>) made 0700. Either must be a real folder (no symbolic link), belong to the
// user and be writable by nobody else; one another user made first is refused, never used.
// Everything in it is reached through the folder's descriptor. Linux names a socket through
// /proc/self/fd/<n>/<name>, so a long folder path changes nothing; macOS names it by its path,
// and where that would not fit a socket address, the private folder is used instead.
//
// The protocol is one request line and one answer line: "open" (a later start asks the tray to
// open its menu) or "refresh" (a command changed the monitor), each answered "ok".

#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/file_descriptor.h"

namespace bipanel {

class TrayFolder {
  public:
    // `runtime`: the user's socket folder, used when it is an absolute path in which
    // `socketName` has an address; otherwise the private folder inside `shared`, made when
    // missing if `create` (the tray makes it; a command only looks for it).
    TrayFolder(const std::string& runtime, const std::string& shared, bool create,
               std::string_view socketName);

    bool usable() const { return dir_.valid(); }
    int fd() const { return dir_.get(); }
    const std::string& path() const { return path_; }
    // Why it cannot be used, one line naming the folder; empty when it is simply not there.
    const std::string& problem() const { return problem_; }

    // The socket address of `name` inside the folder; nothing when the folder is unusable or
    // the name too long for any address.
    std::optional<sockaddr_un> address(std::string_view name) const;

  private:
    bool openPrivate(const std::string& shared, bool create);  // false when refused
    void refuse(const std::string& why);

    std::string path_;
    std::string problem_;
    FileDescriptor dir_;
};

// The files of `program`'s tray inside its folder.
std::string trayLockName(std::string_view program);
std::string traySocketName(std::string_view program);

inline constexpr std::string_view kOpenRequest = "open";
inline constexpr std::string_view kRefreshRequest = "refresh";

// A later start's request to open: kOpenRequest, then, after a space, the token its launcher
// gave it to bring a window forward (XDG_ACTIVATION_TOKEN on Wayland) when it is one a request
// can carry: 1 to kLongestActivationToken visible ASCII characters. Anything else stays behind.
inline constexpr std::size_t kLongestActivationToken = 200;
std::string openRequest(std::string_view activationToken);
// The token an open request carries (empty for none); nothing when `request` is no open request.
std::optional<std::string> openRequestToken(std::string_view request);

enum class TrayAnswer {
    Yes,           // the tray took the request
    NotListening,  // nobody listens there (yet), or its queue is full: worth asking again
    NoAnswer,      // a listener took the connection but did not answer within `wait`
};

// Sends `request` (without its line feed) and waits up to `wait` for the answer.
TrayAnswer askTray(const sockaddr_un& address, std::string_view request,
                   std::chrono::milliseconds wait);

// After a command that changed the monitor: when `program`'s tray runs in this session, asks it
// to refresh now rather than at its next tick. Never creates anything, never waits long.
void askTrayToRefresh(std::string_view program);

}  // namespace bipanel
