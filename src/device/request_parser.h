// Cuts a byte stream into request frames, on every transport alike. Garbage, truncated frames and frames
// that fail their checks are skipped; the parser finds the next good frame behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/protocol/packet.h"

namespace zorvan {

class RequestParser {
 public:
  enum class Result { kNone, kFrame, kBad };

  void Feed(const uint8_t* bytes, size_t count);
  // The next event: a good frame (in `out`), a skipped bad candidate (its bytes in `bad`, if given), or
  // nothing until more bytes arrive.
  Result Next(Packet& out, std::vector<uint8_t>* bad = nullptr);
  // Forgets everything buffered.
  void Reset() { pending_.clear(); }
  size_t pending() const { return pending_.size(); }

 private:
  enum class Candidate { kIncomplete, kGood, kBad };
  Candidate Parse(size_t start, Packet& out, size_t& consumed) const;
  void DropThroughFirstSync(std::vector<uint8_t>* bad);

  std::vector<uint8_t> pending_;
};

}  // namespace zorvan
