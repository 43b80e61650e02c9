#include "app/task_worker.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace ombrix::app {

TaskWorker::~TaskWorker() {
    request_stop();
    join();
}

void TaskWorker::start() {
    thread_ = std::thread([this] { run(); });
}

void TaskWorker::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

bool TaskWorker::request_stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    return true;
}

void TaskWorker::join() {
    if (thread_.joinable()) thread_.join();
}

void TaskWorker::run() {
    while (true) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& error) {
            spdlog::error("{}", error.what());
        }
    }
}

}  // namespace ombrix::app
