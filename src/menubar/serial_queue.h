#pragma once
// A serial work queue: one background thread that runs submitted work items one at a time,
// in submission order. The tray face runs every monitor operation on one of these, so the
// GUI thread never waits for the monitor and two pieces of work never overlap on the wire.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace bipanel {

// A request to stop, raised once and never lowered, that waits can watch: a wait on it ends
// when its time is up or when the request comes, whichever is first. (What std::stop_token
// does here; Apple's libc++ has no <stop_token>.)
class StopFlag {
  public:
    StopFlag() = default;
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

    // Raises the flag and ends every wait on it. Raising it again does nothing.
    void request();
    bool requested() const;
    // Waits up to `duration`, less when the flag is raised; true when it is.
    bool waitFor(std::chrono::steady_clock::duration duration) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable raised_;
    bool requested_ = false;
};

class SerialQueue {
  public:
    using Work = std::function<void()>;

    // Starts the thread, named `label` where the OS keeps thread names (at most 15 bytes).
    explicit SerialQueue(std::string label);
    // stop().
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Returns at once; `work` runs later on the queue's thread. Ignored once stopping.
    void submit(Work work);

    // Drops the work not yet started, waits for the item that is running and ends the thread.
    // Calling it again does nothing. Not to be called from the queue's own thread.
    void stop();

    // True from the start of stop() on; work that is running may use it to cut itself short.
    bool stopping() const;
    // Raised at the start of stop(), before it waits for the running item: waits of that item
    // that watch it end there.
    const StopFlag& stopFlag() const { return stop_; }

  private:
    void loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> pending_;
    bool stopping_ = false;
    StopFlag stop_;
    std::string label_;
    std::thread thread_;  // last: started once everything it reads exists
};

}  // namespace bipanel
