/*
 * Implements manual-reset flags kept under a mutex, mirrored in an atomic bitmask and paired with
 * a non-blocking eventfd that every SetMany writes to. Wait drains the eventfd, scans the flags,
 * then polls the eventfd together with an optional descriptor, so a flag set from another thread
 * wakes a poll that is already blocked. Waiting never clears a flag; only Reset and ResetAll do.
 */
#include "core/links/link_signals.h"

#include "core/protocol/events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace zorvan {

LinkSignals::LinkSignals(int count) : set_(static_cast<size_t>(count), false) {
  // If eventfd fails, wake_fd_ stays negative and ok() reports false.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

LinkSignals::~LinkSignals() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void LinkSignals::SetMany(uint32_t mask) {
  {
    std::scoped_lock lock(mu_);
    for (size_t i = 0; i < set_.size(); ++i)
      if (mask & (1u << i)) set_[i] = true;
    // The atomic copy lets the spin loop in Wait test flags without taking the mutex.
    bits_.fetch_or(mask, std::memory_order_release);
  }
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void LinkSignals::Reset(int i) {
  std::scoped_lock lock(mu_);
  set_[static_cast<size_t>(i)] = false;
  bits_.fetch_and(~Bit(i), std::memory_order_release);
}

bool LinkSignals::IsSet(int i) const {
  std::scoped_lock lock(mu_);
  return set_[static_cast<size_t>(i)];
}

void LinkSignals::ResetAll() {
  std::scoped_lock lock(mu_);
  for (size_t i = 0; i < set_.size(); ++i) set_[i] = false;
  bits_.store(0, std::memory_order_release);
}

int LinkSignals::LowestIn(uint32_t mask) const {
  std::scoped_lock lock(mu_);
  for (size_t i = 0; i < set_.size(); ++i)
    if (set_[i] && (mask & (1u << i))) return static_cast<int>(i);
  return -1;
}

void LinkSignals::Drain() {
  uint64_t value = 0;
  // Reads until the non-blocking eventfd is empty, which also resets its counter to zero.
  while (::read(wake_fd_, &value, sizeof value) > 0) {
  }
}

int LinkSignals::Wait(uint32_t mask, int fd, std::chrono::milliseconds timeout, bool* readable) {
  using Clock = std::chrono::steady_clock;
  if (readable) *readable = false;
  const bool forever = timeout.count() < 0;
  const auto deadline = Clock::now() + (forever ? Clock::duration::zero() : Clock::duration(timeout));
  if (fd < 0) {
    // The next frame usually follows within microseconds of the last reply: look before sleeping.
    const auto spin_end = Clock::now() + spin_;
    while (!(bits_.load(std::memory_order_acquire) & mask) && Clock::now() < spin_end) std::this_thread::yield();
  }
  for (;;) {
    // Drain before looking, so a Set that lands after the look still wakes the poll below.
    Drain();
    if (const int i = LowestIn(mask); i >= 0) return i;
    int wait_ms = -1;
    if (!forever) {
      // Rounded up, so 0.3 ms left polls for 1 ms instead of returning before the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return -1;
      wait_ms = static_cast<int>(left);
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
    const int r = ::poll(fds, fd >= 0 ? 2 : 1, wait_ms);
    if (r < 0 && errno != EINTR) return -1;
    // A set flag wins over a readable descriptor; only when none is set does the caller learn that
    // the descriptor is readable.
    if (r > 0 && fd >= 0 && fds[1].revents != 0) {
      if (const int i = LowestIn(mask); i >= 0) return i;
      if (readable) *readable = true;
      return -1;
    }
  }
}

void LinkSignals::StopThread(std::thread& thread, int end, int go, std::chrono::milliseconds settle, bool was_open) {
  if (thread.joinable()) {
    SetMany(Bit(end) | Bit(go));
    thread.join();
  }
  // Each reset is followed by the settle pause: with 4 signals and a 10 ms settle the close pauses
  // 40 ms.
  if (was_open)
    for (int i = 0; i < static_cast<int>(set_.size()); ++i) {
      Reset(i);
      std::this_thread::sleep_for(settle);
    }
  ResetAll();
}

}  // namespace zorvan
