// Manual-reset events and a wait on several of them, on std::mutex and std::condition_variable.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvan {

// How long a waiter keeps looking before it sleeps: a device on a fast link answers within this, and a
// sleeping thread costs two context switches per exchange.
inline constexpr std::chrono::microseconds kEventSpin{60};

class Event {
 public:
  void Set() {
    std::scoped_lock lock(mu_);
    set_ = true;
    fast_.store(true, std::memory_order_release);
    cv_.notify_all();
  }
  void Reset() {
    std::scoped_lock lock(mu_);
    set_ = false;
    fast_.store(false, std::memory_order_release);
  }
  bool IsSet() const {
    std::scoped_lock lock(mu_);
    return set_;
  }
  // True if the event was set within the time-out.
  // `spin`: how long to look before sleeping.
  bool Wait(std::chrono::milliseconds timeout, std::chrono::microseconds spin = kEventSpin) {
    const auto spin_end = std::chrono::steady_clock::now() + spin;
    while (!fast_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < spin_end)
      std::this_thread::yield();
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [this] { return set_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  std::atomic<bool> fast_{false};
};

// N manual-reset events; WaitAny answers the lowest signalled index, so the index is the priority.
class EventSet {
 public:
  explicit EventSet(int count) : set_(static_cast<size_t>(count), false) {}

  void Set(int i) {
    std::scoped_lock lock(mu_);
    set_[static_cast<size_t>(i)] = true;
    cv_.notify_all();
  }
  void Reset(int i) {
    std::scoped_lock lock(mu_);
    set_[static_cast<size_t>(i)] = false;
  }
  bool IsSet(int i) const {
    std::scoped_lock lock(mu_);
    return set_[static_cast<size_t>(i)];
  }
  // Lowest signalled index, or -1 on time-out. Events whose bit is set in `ignore` do not end the wait.
  int WaitAny(std::chrono::milliseconds timeout, uint32_t ignore = 0) {
    std::unique_lock lock(mu_);
    int found = -1;
    cv_.wait_for(lock, timeout, [&] {
      for (size_t i = 0; i < set_.size(); ++i)
        if (set_[i] && !(ignore & (1u << i))) {
          found = static_cast<int>(i);
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> set_;
};

}  // namespace zorvan
