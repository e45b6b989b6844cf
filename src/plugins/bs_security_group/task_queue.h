// Tasks that each hand their one result to a queue with room for every
// task's result, so a task never waits to deliver, not even after the thread
// that started it has stopped listening; and the lanes of threads they run
// on, kept per region.
//
// A task owns everything it touches: its job (with the copies it captured)
// and a share of the queue, which lives until the last of the requester and
// the tasks lets go of it. A task that throws, and a task that gets no thread
// (none could start, or none came free in time), deliver a result made from
// the failure's text, so a requester that takes as many results as it
// started tasks never waits for one that will not come. A task whose
// requester has stopped listening before it started is dropped unrun: its
// result would go unread.
//
// Lanes bound the threads: at most threads_per_lane tasks of one lane run at
// once, the others wait in the lane's line, in order, so that the tasks of a
// slow region (and those left running after their request has answered)
// never hold back those of another region, and the threads of all lanes
// together stay few. A lane's threads end once its line is empty.
//
//   auto queue = std::make_shared<ResultQueue<Result>>();
//   for (...) StartTask(lanes, region, queue, [params, ips] { return work(params, ips); }, failedResult);
//   Result r = queue->Take();
//   queue->StopListening();
//
// Thread-safe.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/format.h"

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

  // The requester takes no more results: tasks not yet started are dropped,
  // running ones may stop early.
  void StopListening() { listening_ = false; }
  bool listening() const { return listening_; }

 private:
  std::atomic<bool> listening_{true};
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<R> results_;
};

class TaskLanes {
 public:
  using Refused = std::function<void(const std::string&)>;

  // A task that waited longer than max_wait in its line is refused rather
  // than run: its requester has waited as long as for a call to the cloud.
  TaskLanes(size_t threads_per_lane, std::chrono::milliseconds max_wait)
      : threads_per_lane_(threads_per_lane), max_wait_(max_wait) {}
  TaskLanes(const TaskLanes&) = delete;
  TaskLanes& operator=(const TaskLanes&) = delete;
  // Waits for every lane's threads to end (they hold the lanes).
  ~TaskLanes() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return lanes_.empty(); });
  }

  // Runs task on a thread of the lane: at once while fewer than
  // threads_per_lane run there, otherwise after the tasks before it. When
  // it cannot run (no thread starts, or it waited past max_wait), refused
  // gets the reason instead. Neither may throw.
  void Run(const std::string& lane_name, std::function<void()> task, Refused refused) {
    std::unique_lock lock(mu_);
    Lane& lane = lanes_[lane_name];
    lane.line.push_back(Waiting{std::move(task), std::move(refused), std::chrono::steady_clock::now()});
    if (lane.threads >= threads_per_lane_) return;
    ++lane.threads;
    lock.unlock();
    std::string failure;
    try {
      std::thread([this, lane_name] { Work(lane_name); }).detach();
      return;
    } catch (const std::system_error& e) {
      failure = e.what();
    }
    lock.lock();
    --lane.threads;
    if (lane.threads > 0) return;  // the lane's other threads take the line
    std::deque<Waiting> stranded = std::move(lane.line);
    lanes_.erase(lane_name);
    lock.unlock();
    idle_.notify_all();
    for (Waiting& w : stranded) w.refused(failure);
  }

  // Threads alive in all lanes.
  size_t threads() const {
    const std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& [name, lane] : lanes_) n += lane.threads;
    return n;
  }

 private:
  struct Waiting {
    std::function<void()> task;
    Refused refused;
    std::chrono::steady_clock::time_point since;
  };
  struct Lane {
    std::deque<Waiting> line;
    size_t threads = 0;
  };

  void Work(const std::string& lane_name) {
    pthread_setname_np(pthread_self(), "region-task");
    std::unique_lock lock(mu_);
    Lane& lane = lanes_[lane_name];  // kept while this thread counts in it
    while (!lane.line.empty()) {
      Waiting w = std::move(lane.line.front());
      lane.line.pop_front();
      lock.unlock();
      const auto waited = std::chrono::steady_clock::now() - w.since;
      if (waited > max_wait_) {
        w.refused(Format("no thread free for %s within %d ms (%d of its tasks run at once)", lane_name,
                         max_wait_.count(), threads_per_lane_));
      } else {
        w.task();
      }
      lock.lock();
    }
    if (--lane.threads == 0) lanes_.erase(lane_name);
    const bool empty = lanes_.empty();
    lock.unlock();
    if (empty) idle_.notify_all();
  }

  const size_t threads_per_lane_;
  const std::chrono::milliseconds max_wait_;
  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::map<std::string, Lane> lanes_;
};

// Runs job() on a thread of the lane and puts what it returns on the queue;
// an exception, or a task that gets no thread, puts failed(its text)
// instead; nothing when the queue's requester stopped listening before the
// job started.
template <class R, class Job>
void StartTask(TaskLanes& lanes, const std::string& lane, const std::shared_ptr<ResultQueue<R>>& queue, Job job,
               std::function<R(const std::string&)> failed) {
  auto run = [queue, job = std::move(job), failed]() mutable {
    if (!queue->listening()) return;
    try {
      queue->Put(job());
    } catch (const std::exception& e) {
      queue->Put(failed(e.what()));
    } catch (...) {
      queue->Put(failed("unknown exception"));
    }
  };
  lanes.Run(lane, std::move(run), [queue, failed](const std::string& why) { queue->Put(failed(why)); });
}

}  // namespace skarvel::securitygroup
