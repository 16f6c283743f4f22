// Seeded, reproducible faults a simulated device can show on purpose.
//
// Text form, one rule per --fault:   ACTION[:KEY=VALUE]...
//   ACTION  drop      send no reply
//           checksum  reply with a corrupted checksum
//           program   reply for another program (program byte changed, checksum still right)
//           delay     reply late (ms=N, default 1000)
//           empty     reply 0x52 instead of the real answer
//           partial   send only the first bytes of the reply (bytes=N, default half of it)
//           close     close the connection instead of replying (TCP; USB: the device is unplugged;
//                     the serial line cannot close, so there it acts as drop)
//   kind=   any (default) | meters | read (reads other than meter polls) | write | lock | item=N
//   item=N  requests of system item N (implies the kind)
//   every=N the Nth, 2Nth, ... matching request
//   p=X     each matching request with probability X (0..1), drawn from seed=S (default 1)
//   times=N stop after N faults
//   after=N leave the first N matching requests alone (a transfer that fails part-way)
//   id=N    only requests addressed to RS-485 device ID N (one device of a bus)
// Without every= or p= the rule hits every matching request. Rules are tried in the order given; the
// first that fires decides, and every rule counts the requests it matches.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/protocol/packet.h"

namespace zorvan {

// A whole decimal number within [lo, hi]; false for anything else.
bool ParseLong(const std::string& s, long lo, long hi, long& out);

enum class FaultAction { kDrop, kChecksum, kProgram, kDelay, kEmpty, kPartial, kClose };
enum class FaultKind { kAny, kMeters, kRead, kWrite, kLock, kItem };

struct FaultRule {
  FaultAction action = FaultAction::kDrop;
  FaultKind kind = FaultKind::kAny;
  int item = -1;
  int every = 0;         // 0: not by count
  double probability = -1;  // <0: not by chance
  uint32_t seed = 1;
  int delay_ms = 1000;
  int bytes = -1;        // partial: <0 means half of the reply
  int times = -1;        // <0: unlimited
  int after = 0;         // matching requests passed over before any fires
  int device_id = -1;    // >=0: only requests to this RS-485 ID (frame byte 7; 0 over USB and TCP)
};

// Parses one rule; on failure returns nullopt and a reason in `error`.
std::optional<FaultRule> ParseFault(const std::string& text, std::string* error = nullptr);
std::string FaultActionName(FaultAction a);

// What to do to one reply.
struct FaultDecision {
  bool hit = false;
  FaultAction action = FaultAction::kDrop;
  int delay_ms = 0;
  int bytes = -1;
};

class FaultInjector {
 public:
  explicit FaultInjector(std::vector<FaultRule> rules = {});
  // Decides for one answered request. Thread-safe; the sequence of decisions depends only on the sequence
  // of requests and the seeds.
  FaultDecision Decide(const Packet& request);
  bool empty() const { return rules_.empty(); }

 private:
  struct State {
    FaultRule rule;
    uint64_t matched = 0;
    int fired = 0;
    std::mt19937 rng;
  };
  static bool Matches(const FaultRule& r, const Packet& rq);

  std::mutex mu_;
  std::vector<State> rules_;
};

// Applies a decision to an encoded reply (program, checksum, empty and partial change the bytes).
// Returns false when no bytes are to be sent at all.
bool ApplyFault(const FaultDecision& d, const Packet& request, std::vector<uint8_t>& reply, uint8_t noise);

}  // namespace zorvan
