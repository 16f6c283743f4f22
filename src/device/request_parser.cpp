#include "device/request_parser.h"

#include <algorithm>

namespace zorvan {
namespace {
// Enough for two of the longest frames; anything older than that cannot be part of a frame.
constexpr size_t kMaxPending = 2 * kFrameCapacity + 64;
}  // namespace

void RequestParser::Feed(const uint8_t* bytes, size_t count) { pending_.insert(pending_.end(), bytes, bytes + count); }

RequestParser::Candidate RequestParser::Parse(size_t start, Packet& out, size_t& consumed) const {
  out = Packet{};
  size_t used = 0;
  const bool done = FeedBytes(out, pending_.data() + start, pending_.size() - start, &used);
  consumed = used;
  // The console always sends 5A 5A 5A 88: a candidate without the tag is not a frame, whatever follows.
  if (out.rx_count > 3 && out.frame[3] != kHeaderTag) return Candidate::kBad;
  if (!done) return Candidate::kIncomplete;
  if (out.trailer_copy != kTrailer) return Candidate::kBad;
  if (FrameChecksum(out.frame.data(), out.length()) != out.checksum_copy) return Candidate::kBad;
  return Candidate::kGood;
}

void RequestParser::DropThroughFirstSync(std::vector<uint8_t>* bad) {
  auto it = std::find(pending_.begin(), pending_.end(), kSync);
  if (it != pending_.end()) ++it;
  if (bad) bad->assign(pending_.begin(), it);
  pending_.erase(pending_.begin(), it);
}

RequestParser::Result RequestParser::Next(Packet& out, std::vector<uint8_t>* bad) {
  // Bytes before the first sync byte can never start a frame.
  auto first = std::find(pending_.begin(), pending_.end(), kSync);
  pending_.erase(pending_.begin(), first);
  if (pending_.empty()) return Result::kNone;

  size_t consumed = 0;
  switch (Parse(0, out, consumed)) {
    case Candidate::kGood:
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
      return Result::kFrame;
    case Candidate::kBad: {
      // Keep what the bad candidate swallowed: a good frame may start inside it.
      std::vector<uint8_t> skipped;
      DropThroughFirstSync(&skipped);
      if (bad) *bad = std::move(skipped);
      return Result::kBad;
    }
    case Candidate::kIncomplete:
      break;
  }
  // A truncated frame followed by a complete one: the complete one wins, so a console that resends after
  // a lost piece is answered at once rather than after its bytes fill the truncated frame's length.
  for (size_t k = 1; k + 4 <= pending_.size(); ++k) {
    if (pending_[k] != kSync || pending_[k + 1] != kSync || pending_[k + 2] != kSync || pending_[k + 3] != kHeaderTag)
      continue;
    Packet later;
    size_t used = 0;
    if (Parse(k, later, used) == Candidate::kGood) {
      if (bad) bad->assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
      return Result::kBad;
    }
  }
  if (pending_.size() > kMaxPending) {
    DropThroughFirstSync(bad);
    return Result::kBad;
  }
  return Result::kNone;
}

}  // namespace zorvan
