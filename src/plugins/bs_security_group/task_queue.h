// Tasks that each run on a thread of their own and hand their one result to
// a queue with room for every task's result, so a task never waits to
// deliver, not even after the thread that started it has stopped listening.
//
// A task owns everything it touches: its job (with the copies it captured)
// and a share of the queue, which lives until the last of the requester and
// the tasks lets go of it. A task that throws, and a thread that cannot be
// started, deliver a result made from the failure's text, so every started
// task delivers exactly once and a requester that takes as many results as it
// started tasks never waits for one that will not come.
//
//   auto queue = std::make_shared<ResultQueue<Result>>();
//   for (...) StartTask(queue, [params, ips] { return work(params, ips); }, failedResult);
//   Result r = queue->Take();
//
// Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace skarvel::securitygroup {

template <class R>
class ResultQueue {
 public:
  // Never waits: the queue grows to hold every task's result.
  void Put(R result) {
    {
      const std::lock_guard lock(mu_);
      results_.push_back(std::move(result));
    }
    ready_.notify_one();
  }

  // Waits for the next result, in the order the tasks delivered them.
  R Take() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return !results_.empty(); });
    R result = std::move(results_.front());
    results_.pop_front();
    return result;
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<R> results_;
};

// Runs job() on a thread of its own and puts what it returns on the queue;
// an exception, or a thread that cannot start, puts failed(its text) instead.
template <class R, class Job>
void StartTask(const std::shared_ptr<ResultQueue<R>>& queue, Job job, std::function<R(const std::string&)> failed) {
  auto run = [queue, job = std::move(job), failed]() mutable {
    try {
      queue->Put(job());
    } catch (const std::exception& e) {
      queue->Put(failed(e.what()));
    } catch (...) {
      queue->Put(failed("unknown exception"));
    }
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error& e) {
    queue->Put(failed(e.what()));
  }
}

}  // namespace skarvel::securitygroup
