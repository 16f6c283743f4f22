// The manual-reset events of one link thread, waitable together with a file descriptor (socket or port),
// so a blocked link thread wakes as soon as it is asked to end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/protocol/events.h"

namespace zorvan {

class LinkSignals {
 public:
  explicit LinkSignals(int count);
  ~LinkSignals();
  LinkSignals(const LinkSignals&) = delete;
  LinkSignals& operator=(const LinkSignals&) = delete;

  bool ok() const { return wake_fd_ >= 0; }
  // How long a wait without a file descriptor looks before it sleeps (the next frame usually follows a reply
  // within microseconds); set before the thread starts.
  void set_spin(std::chrono::microseconds spin) { spin_ = spin; }
  void Set(int i) { SetMany(Bit(i)); }
  // Sets several at once with a single wake-up of the waiting thread.
  void SetMany(uint32_t mask);
  void Reset(int i);
  bool IsSet(int i) const;
  void ResetAll();

  static constexpr uint32_t Bit(int i) { return 1u << i; }

  // Waits until one of the signals in `mask` is set (returns the lowest such index), `fd` (if >= 0) is
  // readable (returns -1 with *readable true), or the time-out passes (returns -1). A negative time-out
  // waits without limit.
  int Wait(uint32_t mask, int fd, std::chrono::milliseconds timeout, bool* readable = nullptr);
  // Ends a link thread: sets `end` and `go` (so a thread parked between exchanges wakes too), joins it,
  // then resets every signal with `settle` after each, as a link's close does.
  void StopThread(std::thread& thread, int end, int go, std::chrono::milliseconds settle, bool was_open);
  // A pause that ends early when a signal in `mask` is set; false then.
  bool Sleep(uint32_t mask, std::chrono::milliseconds duration) { return Wait(mask, -1, duration) < 0; }

 private:
  int LowestIn(uint32_t mask) const;
  void Drain();

  mutable std::mutex mu_;
  std::vector<bool> set_;
  std::atomic<uint32_t> bits_{0};  // set_ as a mask, for a waiter that looks before it sleeps
  int wake_fd_ = -1;
  std::chrono::microseconds spin_{kEventSpin};
};

}  // namespace zorvan
