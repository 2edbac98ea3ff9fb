#include "menubar/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace bipanel {
namespace {

TEST(SerialQueue, RunsWorkInSubmissionOrderOnOneBackgroundThread) {
    SerialQueue queue("test");
    std::vector<int> order;  // written by the queue's thread only, read after `done`
    std::vector<std::thread::id> threads;
    std::promise<void> done;
    constexpr int kItems = 200;
    for (int i = 0; i < kItems; ++i) {
        queue.submit([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            if (i == kItems - 1) {
                done.set_value();
            }
        });
    }
    done.get_future().wait();

    ASSERT_EQ(order.size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(threads[i], threads.front());
    }
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(SerialQueue, StopDropsWaitingWorkAndWaitsForTheRunningItem) {
    SerialQueue queue("test");
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool sawStopping = false;
    bool finished = false;
    bool laterRan = false;
    queue.submit([&] {
        started.set_value();
        released.wait();
        sawStopping = queue.stopping();
        finished = true;
    });
    queue.submit([&] { laterRan = true; });
    started.get_future().wait();

    std::thread stopper([&] { queue.stop(); });
    while (!queue.stopping()) {
        std::this_thread::yield();
    }
    release.set_value();
    stopper.join();  // returns only once the running item has ended

    EXPECT_TRUE(finished);
    EXPECT_TRUE(sawStopping);
    EXPECT_FALSE(laterRan);
}

// stop() requests the stop token before it waits: a running item that waits on the token
// is released by it, and stop() then returns.
TEST(SerialQueue, StopRequestsTheTokenBeforeWaiting) {
    SerialQueue queue("test");
    std::promise<void> started;
    bool released = false;
    queue.submit([&] {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        started.set_value();
        never.wait(lock, queue.stopToken(), [] { return false; });
        released = queue.stopToken().stop_requested();
    });
    started.get_future().wait();
    EXPECT_FALSE(queue.stopToken().stop_requested());

    queue.stop();  // would wait forever for an item whose wait is not cut short

    EXPECT_TRUE(released);
}

TEST(SerialQueue, IgnoresWorkSubmittedAfterStopAndStopsOnce) {
    std::atomic<bool> ran{false};
    {
        SerialQueue queue("test");
        queue.stop();
        queue.submit([&] { ran = true; });
        queue.stop();
    }  // the destructor stops once more
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace bipanel
