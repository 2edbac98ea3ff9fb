#include "menubar/serial_queue.h"

#include <utility>

#include "menubar/tray_platform.h"

namespace bipanel {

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
    stop_.request_stop();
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
