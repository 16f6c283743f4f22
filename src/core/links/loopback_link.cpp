/*
 * Runs a worker thread that waits on a condition variable for Transmit, passes the host's send
 * frame to the responder and feeds the reply back in pieces. Open always restarts the thread
 * through Close, and Close sets stop_ and joins, so the destructor leaves no thread running.
 */
#include "core/links/loopback_link.h"

#include <algorithm>

namespace zorvan {

LoopbackLink::LoopbackLink(LinkHost& host, Transport kind, Responder responder, size_t piece_size)
    : host_(host), kind_(kind), responder_(std::move(responder)), piece_size_(piece_size) {}

LoopbackLink::~LoopbackLink() { Close(); }

bool LoopbackLink::Open(const std::string&) {
  Close();
  {
    std::scoped_lock lock(mu_);
    stop_ = false;
    pending_ = false;
  }
  open_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void LoopbackLink::Close() {
  {
    std::scoped_lock lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  open_ = false;
}

void LoopbackLink::Transmit() {
  std::scoped_lock lock(mu_);
  pending_ = true;
  cv_.notify_all();
}

void LoopbackLink::Run() {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return pending_ || stop_; });
      if (stop_) return;
      pending_ = false;
    }
    const Packet& tx = host_.SendBuffer(kind_);
    const std::vector<uint8_t> request(tx.frame.begin(), tx.frame.begin() + tx.frame_size());
    const std::vector<uint8_t> reply = responder_(request);
    RxResult result = RxResult::kIncomplete;
    // A zero piece size sends the whole reply at once; the max with 1 keeps the step positive for
    // an empty reply.
    const size_t step = piece_size_ == 0 ? std::max<size_t>(reply.size(), 1) : piece_size_;
    // Feeding stops as soon as the host accepts or rejects; an empty reply leaves the result
    // incomplete and counts as rejected.
    for (size_t at = 0; at < reply.size() && result == RxResult::kIncomplete; at += step)
      result = host_.Receive(kind_, reply.data() + at, std::min(step, reply.size() - at));
    ++exchanges_;
    if (result != RxResult::kAccepted) {
      ++rejected_;
      host_.ClearBuffers(kind_, false);
    }
    host_.ExchangeDone();
  }
}

}  // namespace zorvan
