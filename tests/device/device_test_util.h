// Small helpers shared by the device tests: request frames and a blocking reply reader.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/protocol/packet.h"

namespace zorvan::test {

inline Packet Request(uint8_t command, uint8_t program, uint8_t group, uint8_t channel, uint8_t block,
                      const std::vector<uint8_t>& data = std::vector<uint8_t>(8, 0),
                      Transport link = Transport::kNetwork, uint8_t id = 0) {
  Packet p = Packet::Request();
  p.SetHead(command, link, id, program, group, channel, block, static_cast<uint8_t>(data.size()));
  for (size_t i = 0; i < data.size(); ++i) p.data()[i] = data[i];
  p.Finalise(42);
  return p;
}

inline std::vector<uint8_t> Bytes(const Packet& p) {
  return std::vector<uint8_t>(p.frame.begin(), p.frame.begin() + p.frame_size());
}

inline std::vector<uint8_t> DataOf(const Packet& p) { return std::vector<uint8_t>(p.data(), p.data() + p.length()); }

// Reads from `fd` until one frame is complete or `timeout_ms` passes. False on time-out or end of stream.
inline bool ReadFrame(int fd, Packet& rx, int timeout_ms = 3000) {
  rx = Packet{};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    uint8_t b;
    // One byte at a time so nothing after the frame is swallowed.
    const ssize_t n = ::read(fd, &b, 1);
    if (n <= 0) return false;
    if (FeedBytes(rx, &b, 1)) return true;
  }
}

inline bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (w <= 0) return false;
    at += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace zorvan::test
