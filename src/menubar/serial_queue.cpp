/*
 * Runs submitted work on one thread in submission order. submit() appends under the mutex and
 * wakes loop(), which takes one item at a time and runs it outside the lock. stop() marks the
 * queue as stopping, drops the backlog, raises the StopFlag and joins the thread.
 */
#include "menubar/serial_queue.h"

#include <utility>

#include "menubar/tray_platform.h"

namespace bipanel {

void StopFlag::request() {
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    raised_.notify_all();
}

bool StopFlag::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

bool StopFlag::waitFor(std::chrono::steady_clock::duration duration) const {
    std::unique_lock lock(mutex_);
    return raised_.wait_for(lock, duration, [this] { return requested_; });
}

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
    stop();
}

void SerialQueue::submit(Work work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        pending_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::stop() {
    std::deque<Work> dropped;  // destroyed outside the lock
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(pending_);
    }
    // Raised after the lock is released and before the join, so a running item that waits on
    // stopFlag() ends its wait and the join can return.
    stop_.request();
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool SerialQueue::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void SerialQueue::loop() {
    nameThisThread(label_);
    for (;;) {
        Work work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            // Checked before pending_, so once stopping, work still queued is never run.
            if (stopping_) {
                return;
            }
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        work();
    }
}

}  // namespace bipanel
