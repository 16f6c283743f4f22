// A pipe that wakes a transport thread to stop, and waits that end early when it does.
#pragma once

#include <poll.h>

#include <chrono>

namespace zorvan {

// Waits `ms` milliseconds unless `stop_fd` becomes readable first; false when asked to stop.
inline bool WaitUnlessStopped(int stop_fd, int ms) {
  if (ms <= 0) return true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd p{stop_fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return false;
  }
}

}  // namespace zorvan
