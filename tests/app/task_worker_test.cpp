/*
 * Exercises a worker that runs posted tasks one after another on a thread of its own. The tests
 * post lambdas that write to locals by reference, then use promises both to hold the worker inside
 * a task and to learn that it has got past one. Waiting on a promise also makes the locals
 * readable without a lock, because the write came before the promise was set. Waits on a promise
 * from the test's side end after ten seconds, so a stuck worker fails a test instead of hanging
 * it.
 */
#include "app/task_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_recorder.h"

namespace ombrix::app {
namespace {

TEST(TaskWorker, RunsTasksInOrderAndGoesOnAfterOneThrows) {
    testing::LogRecorder log;
    TaskWorker worker;
    std::vector<int> ran;
    std::promise<void> done;
    worker.post([&] { ran.push_back(1); });
    worker.post([] { throw std::runtime_error("the site went away"); });
    worker.post([&] { ran.push_back(2); });
    worker.post([&] { done.set_value(); });
    worker.start();
    // The fourth task sets this promise, so once it is ready the three before it have ended, the
    // throwing one included.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(log.texts(spdlog::level::err), std::vector<std::string>{"the site went away"});
}

TEST(TaskWorker, StopDropsWhatIsStillQueued) {
    TaskWorker worker;
    std::promise<void> entered;
    std::promise<void> release;
    bool ran_later = false;
    // Holds the worker inside the first task, so the second is certain to be still queued when the
    // stop is asked for.
    worker.post([&] {
        entered.set_value();
        release.get_future().wait();
    });
    worker.post([&] { ran_later = true; });
    worker.start();
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the worker never took its first task";
    EXPECT_TRUE(worker.request_stop());
    EXPECT_FALSE(worker.request_stop());
    worker.post([&] { ran_later = true; });
    // Has to come before join: a stop does not interrupt the task under way, and this one waits
    // for the release.
    release.set_value();
    worker.join();
    EXPECT_FALSE(ran_later);
}

TEST(TaskWorker, ATaggedTaskJoinsOneOfItsTagThatWaitsButNotOneUnderWay) {
    TaskWorker worker(5);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<std::string> ran;
    std::promise<void> done;
    worker.post(
        [&] {
            ran.push_back("check");
            entered.set_value();
            released.wait();
        },
        "check");
    worker.start();
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the worker never took its first task";
    // The check under way may have asked the site already: a later one waits its turn, and the
    // ones after that join it. Untagged tasks never join.
    EXPECT_TRUE(worker.post([&] { ran.push_back("second check"); }, "check"));
    EXPECT_TRUE(worker.post([&] { ran.push_back("third check"); }, "check"));
    EXPECT_TRUE(worker.post([&] { ran.push_back("ping"); }, "ping"));
    EXPECT_TRUE(worker.post([&] { ran.push_back("second ping"); }, "ping"));
    EXPECT_TRUE(worker.post([&] { ran.push_back("games"); }));
    EXPECT_TRUE(worker.post([&] { ran.push_back("games"); }));
    EXPECT_TRUE(worker.post([&] { done.set_value(); }));
    // Five wait: the queue is full until the worker takes one.
    EXPECT_FALSE(worker.post([&] { ran.push_back("one too many"); }));
    release.set_value();
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A post that joined returned true, yet its own lambda never ran: "third check" and "second
    // ping" are absent.
    EXPECT_EQ(ran, (std::vector<std::string>{"check", "second check", "ping", "games", "games"}));
    std::promise<void> again;
    // The earlier "ping" has run, so its tag is free again. Were it still held, this task would
    // join nothing and never set the promise.
    EXPECT_TRUE(worker.post([&] { again.set_value(); }, "ping"));
    EXPECT_EQ(again.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(TaskWorker, StopsWithoutEverStarting) {
    TaskWorker worker;
    worker.post([] {});
    EXPECT_TRUE(worker.request_stop());
    worker.join();
}

}  // namespace
}  // namespace ombrix::app
