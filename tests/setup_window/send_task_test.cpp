#include "setup_window/send_task.h"

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/qt_test_support.h"
#include "support/test_support.h"

namespace zinth {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// A send that notices its stop only 800 ms after it is asked (a slow check, a blocking call):
// the GUI thread must not wait for it when a new send starts.
SendOutcome slow_to_stop(const DeviceSettings&, std::stop_token stop) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(800ms);
    return delivered_outcome();
}

TEST(SendTask, AStartRightAfterACancelDoesNotWaitForTheCancelledSend) {
    QObject receiver;
    int first_outcomes = 0;
    std::optional<SendOutcome> second;
    {
        SendTask task{&receiver};
        ASSERT_TRUE(task.start(slow_to_stop, {}, [&](const SendOutcome&) { ++first_outcomes; }));
        task.cancel();

        const auto start = testing::Clock::now();
        const bool started = task.start(
            [](const DeviceSettings&, std::stop_token) { return missing_fields_outcome(); }, {},
            [&](const SendOutcome& outcome) { second = outcome; });
        const double took = testing::seconds_since(start);
        ASSERT_TRUE(started);
        EXPECT_LT(took, 0.05) << "the cancelled worker was waited for";
        ASSERT_TRUE(wait_until([&] { return second.has_value(); }));
        EXPECT_EQ(*second, missing_fields_outcome());
    }  // every worker joined: the cancelled ones end within their stop check
    QCoreApplication::processEvents();
    EXPECT_EQ(first_outcomes, 0) << "a cancelled send's outcome is dropped";
}

// The outcome is already queued to the window when the send is cancelled (the user pressed
// Cancel as the answer came in): it is dropped when it arrives. Only a missed catch can come of
// the timing here, never a false failure: the worker is given time to queue it, unseen.
TEST(SendTask, AnOutcomeQueuedBeforeACancelIsDropped) {
    QObject receiver;
    int outcomes = 0;
    std::atomic<bool> returned{false};
    SendTask task{&receiver};
    ASSERT_TRUE(task.start(
        [&](const DeviceSettings&, std::stop_token) {
            returned = true;
            return delivered_outcome();
        },
        {}, [&](const SendOutcome&) { ++outcomes; }));
    const auto give_up = testing::Clock::now() + 10s;
    while (!returned && testing::Clock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(300ms);  // no events processed: the outcome waits in the queue
    task.cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(outcomes, 0) << "an outcome queued before the cancel was shown";
}

}  // namespace
}  // namespace zinth
