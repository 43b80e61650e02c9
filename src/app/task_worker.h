#pragma once
// One thread that runs queued tasks one at a time, first in, first out. post and request_stop
// are safe from any thread; start and join belong to the owner. A task that throws a
// std::exception is logged and the worker goes on.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ombrix::app {

class TaskWorker {
  public:
    using Task = std::function<void()>;

    TaskWorker() = default;
    TaskWorker(const TaskWorker&) = delete;
    TaskWorker& operator=(const TaskWorker&) = delete;
    ~TaskWorker();

    void start();
    // Tasks posted after a stop was requested are dropped.
    void post(Task task);
    // False when a stop was already requested. Tasks still queued are dropped.
    bool request_stop();
    // Waits for the task under way, if the worker was started.
    void join();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ombrix::app
