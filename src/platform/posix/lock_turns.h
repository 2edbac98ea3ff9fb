#pragma once
// The order in which programs asked for one lock, so that under a burst each gets it in turn
// instead of whoever happens to try at the right moment. A waiter keeps a ticket in a folder
// while it waits: a file named by the lock's prefix and the time it asked on the monotonic clock
// (then its pid and a random tag), on which it holds a flock. The waiter whose ticket comes first
// among the live ones may take the lock. A ticket whose flock is free belongs to a waiter that is
// gone (killed, say) and is removed by whoever finds it. Programs that keep no ticket (another
// user's, whose folder is their own) still take the lock whenever it is free: the order holds among
// the programs that share the folder.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/file_descriptor.h"

namespace bipanel {

class LockTurns {
  public:
    // A place in the order; it is given up when dropped.
    class Ticket {
      public:
        Ticket() = default;
        ~Ticket();
        Ticket(Ticket&&) noexcept = default;
        Ticket& operator=(Ticket&&) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        bool valid() const { return file_.valid(); }

      private:
        friend class LockTurns;
        void giveUp() noexcept;

        int folder_ = -1;  // the turns' folder, which the turns keep open longer than a ticket
        std::string name_;
        FileDescriptor file_;  // holds the ticket's flock
    };

    // The turns on one lock kept in `folder`, which only this user may write in (see
    // own_folder.h), as files whose names begin with `prefix`; an invalid folder keeps none.
    LockTurns(FileDescriptor folder, std::string prefix)
        : folder_(std::move(folder)), prefix_(std::move(prefix)) {}
    // The same in `folder`, made 0700 when missing; none when it is not this user's own.
    LockTurns(const std::filesystem::path& folder, std::string prefix);

    bool keeps() const { return folder_.valid(); }

    // A place for a waiter that asked at `askedAt`; an invalid ticket when none can be made (no
    // folder, no space): the waiter then goes without one.
    Ticket take(std::chrono::microseconds askedAt) const;
    // Whether no live ticket taken before `ticket` is left. Removes the gone waiters' tickets it
    // meets. An invalid ticket comes after every live one.
    bool isFirst(const Ticket& ticket) const;

  private:
    // The names of the tickets in the folder, lowest (first taken) first.
    std::vector<std::string> ticketNames() const;

    FileDescriptor folder_;
    std::string prefix_;
};

}  // namespace bipanel
