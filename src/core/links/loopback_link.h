// A link whose device lives in the same process: each frame handed over is answered by a callback on the
// link's own thread. Used by tests, benchmarks and anything that wants the engine without a port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/links/link.h"

namespace zorvan {

class LoopbackLink : public Link {
 public:
  // Gets the request frame, returns the reply bytes (empty: no answer).
  using Responder = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;

  LoopbackLink(LinkHost& host, Transport kind, Responder responder, size_t piece_size = 0);
  ~LoopbackLink() override;

  Transport kind() const override { return kind_; }
  bool Open(const std::string& port) override;
  void Close() override;
  bool IsOpen() const override { return open_; }
  void Transmit() override;

  uint64_t exchanges() const { return exchanges_; }
  uint64_t rejected() const { return rejected_; }

 private:
  void Run();

  LinkHost& host_;
  Transport kind_;
  Responder responder_;
  size_t piece_size_;
  std::atomic<bool> open_{false};
  std::atomic<uint64_t> exchanges_{0};
  std::atomic<uint64_t> rejected_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace zorvan
