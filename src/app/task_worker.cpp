#include "app/task_worker.h"

#include <spdlog/spdlog.h>

#include <algorithm>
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

bool TaskWorker::waiting(const std::string& tag) const {
    return std::any_of(queue_.begin(), queue_.end(),
                       [&tag](const Entry& entry) { return entry.tag == tag; });
}

bool TaskWorker::post(Task task, std::string tag) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return true;
        if (!tag.empty() && waiting(tag)) return true;
        if (queue_.size() >= capacity_) return false;
        queue_.push_back({std::move(task), std::move(tag)});
    }
    wake_.notify_one();
    return true;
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
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            entry.task();
        } catch (const std::exception& error) {
            spdlog::error("{}", error.what());
        }
        lock.lock();
    }
}

}  // namespace ombrix::app
