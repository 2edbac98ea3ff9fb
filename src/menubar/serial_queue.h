#pragma once
// A serial work queue: one background thread that runs submitted work items one at a time,
// in submission order. The tray face runs every monitor operation on one of these, so the
// GUI thread never waits for the monitor and two pieces of work never overlap on the wire.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace bipanel {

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
    // Requested at the start of stop(), before it waits for the running item: waits of that
    // item that watch it end there.
    std::stop_token stopToken() const { return stop_.get_token(); }

  private:
    void loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> pending_;
    bool stopping_ = false;
    std::stop_source stop_;
    std::string label_;
    std::thread thread_;  // last: started once everything it reads exists
};

}  // namespace bipanel
