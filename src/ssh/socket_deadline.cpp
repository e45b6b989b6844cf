#include "ssh/socket_deadline.h"

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace skarvel::ssh {

// The one watcher: the armed deadlines ordered by time, and a thread that
// sleeps until the earliest.
class Watcher {
 public:
  static Watcher& Instance() {
    // Never destroyed: its thread may still wait when the process exits.
    static Watcher* watcher = new Watcher();
    return *watcher;
  }

  void Arm(SocketDeadline* d) {
    std::lock_guard lock(mu_);
    armed_.insert({d->at_, d});
    if (!thread_started_) {
      thread_started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    changed_.notify_one();
  }

  void Disarm(SocketDeadline* d) {
    std::lock_guard lock(mu_);
    armed_.erase({d->at_, d});
  }

  bool Expired(const SocketDeadline* d) {
    std::lock_guard lock(mu_);
    return d->expired_;
  }

 private:
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (armed_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto [at, first] = *armed_.begin();
      if (std::chrono::steady_clock::now() < at) {
        changed_.wait_until(lock, at);
        continue;
      }
      // Under the lock: the owner cannot disarm and close the descriptor
      // meanwhile, so it is still the socket the deadline was set for.
      ::shutdown(first->fd_, SHUT_RDWR);
      first->expired_ = true;
      armed_.erase(armed_.begin());
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::pair<std::chrono::steady_clock::time_point, SocketDeadline*>> armed_;
  bool thread_started_ = false;
};

SocketDeadline::SocketDeadline(int fd, std::chrono::milliseconds limit)
    : fd_(fd), at_(std::chrono::steady_clock::now() + limit) {
  if (fd_ >= 0) Watcher::Instance().Arm(this);
}

SocketDeadline::~SocketDeadline() {
  if (fd_ >= 0) Watcher::Instance().Disarm(this);
}

bool SocketDeadline::Expired() const { return fd_ >= 0 && Watcher::Instance().Expired(this); }

}  // namespace skarvel::ssh
