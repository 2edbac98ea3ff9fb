#include "menubar/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

// stop() raises the stop flag before it waits: a running item that waits on the flag is
// released by it, and stop() then returns.
TEST(SerialQueue, StopRaisesTheFlagBeforeWaiting) {
    SerialQueue queue("test");
    std::promise<void> started;
    bool released = false;
    queue.submit([&] {
        started.set_value();
        released = queue.stopFlag().waitFor(std::chrono::hours(1));
    });
    started.get_future().wait();
    EXPECT_FALSE(queue.stopFlag().requested());

    queue.stop();  // would wait an hour for an item whose wait is not cut short

    EXPECT_TRUE(released);
    EXPECT_TRUE(queue.stopFlag().requested());
}

// A wait on the flag ends at once when it is raised before, when it is raised during, and at
// its time when it is not raised at all (here a time of nothing).
TEST(StopFlag, WaitEndsWhenRaisedOrWhenItsTimeIsUp) {
    StopFlag early;
    early.request();
    early.request();  // a second request changes nothing
    EXPECT_TRUE(early.requested());
    EXPECT_TRUE(early.waitFor(std::chrono::hours(1)));

    StopFlag during;
    auto waited =
        std::async(std::launch::async, [&] { return during.waitFor(std::chrono::hours(1)); });
    during.request();
    EXPECT_TRUE(waited.get());

    const StopFlag never;
    EXPECT_FALSE(never.waitFor(std::chrono::steady_clock::duration::zero()));
    EXPECT_FALSE(never.requested());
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
