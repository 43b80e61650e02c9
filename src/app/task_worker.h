#pragma once
// One thread that runs queued tasks one at a time, first in, first out, with a bounded queue.
// post and request_stop are safe from any thread; start and join belong to the owner. A task
// that throws a std::exception is logged and the worker goes on.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ombrix::app {

class TaskWorker {
  public:
    using Task = std::function<void()>;

    explicit TaskWorker(std::size_t capacity = 32) : capacity_(capacity) {}
    TaskWorker(const TaskWorker&) = delete;
    TaskWorker& operator=(const TaskWorker&) = delete;
    ~TaskWorker();

    void start();
    // False when `capacity` tasks already wait: the task is dropped. A task with a `tag` joins
    // a task of the same tag that still waits: it is dropped, and the answer is true. It never
    // joins one under way, which may have asked the site before this task was posted. Tasks
    // posted after a stop was requested are dropped too.
    bool post(Task task, std::string tag = {});
    // False when a stop was already requested. Tasks still queued are dropped.
    bool request_stop();
    // Waits for the task under way, if the worker was started.
    void join();

  private:
    struct Entry {
        Task task;
        std::string tag;
    };

    void run();
    bool waiting(const std::string& tag) const;

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ombrix::app
