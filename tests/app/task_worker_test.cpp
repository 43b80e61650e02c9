#include "app/task_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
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
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(log.texts(spdlog::level::err), std::vector<std::string>{"the site went away"});
}

TEST(TaskWorker, StopDropsWhatIsStillQueued) {
    TaskWorker worker;
    std::promise<void> entered;
    std::promise<void> release;
    bool ran_later = false;
    worker.post([&] {
        entered.set_value();
        release.get_future().wait();
    });
    worker.post([&] { ran_later = true; });
    worker.start();
    entered.get_future().wait();
    EXPECT_TRUE(worker.request_stop());
    EXPECT_FALSE(worker.request_stop());
    worker.post([&] { ran_later = true; });
    release.set_value();
    worker.join();
    EXPECT_FALSE(ran_later);
}

TEST(TaskWorker, StopsWithoutEverStarting) {
    TaskWorker worker;
    worker.post([] {});
    EXPECT_TRUE(worker.request_stop());
    worker.join();
}

}  // namespace
}  // namespace ombrix::app
