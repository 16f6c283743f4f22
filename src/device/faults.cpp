/*
 * Parses fault rules from their colon-separated text, decides for each answered request which rule
 * fires, and rewrites the encoded reply to match. ParseFault turns an action name and KEY=VALUE
 * parts into a FaultRule. FaultInjector keeps a match count, a fire count and a generator seeded
 * from the rule for each rule; Decide walks the rules in order under a mutex, so counters and
 * draws advance in request order. ApplyFault then changes, shortens or clears the reply bytes.
 */
#include "device/faults.h"

#include <cstdlib>
#include <sstream>

#include "device/device_model.h"

namespace zorvan {

bool ParseLong(const std::string& s, long lo, long hi, long& out) {
  // An empty string is rejected first because strtol would read it as 0 and still leave end on the
  // terminator.
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // The end pointer must reach the terminator, so "12x" fails; strtol does accept leading
  // whitespace. An overflowing value saturates and is caught by the range check for the bounds
  // used here.
  if (*end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::string FaultActionName(FaultAction a) {
  switch (a) {
    case FaultAction::kDrop: return "drop";
    case FaultAction::kChecksum: return "checksum";
    case FaultAction::kProgram: return "program";
    case FaultAction::kDelay: return "delay";
    case FaultAction::kEmpty: return "empty";
    case FaultAction::kPartial: return "partial";
    case FaultAction::kClose: return "close";
  }
  // Reached only for a value outside the listed actions.
  return "?";
}

std::optional<FaultRule> ParseFault(const std::string& text, std::string* error) {
  std::vector<std::string> parts;
  std::stringstream ss(text);
  // "delay:ms=250:every=3" splits into "delay", "ms=250" and "every=3"; empty text gives no parts.
  for (std::string part; std::getline(ss, part, ':');) parts.push_back(part);
  if (parts.empty()) {
    Fail(error, "empty fault");
    return std::nullopt;
  }
  FaultRule r;
  static const std::pair<const char*, FaultAction> kActions[] = {
      {"drop", FaultAction::kDrop},   {"checksum", FaultAction::kChecksum}, {"program", FaultAction::kProgram},
      {"delay", FaultAction::kDelay}, {"empty", FaultAction::kEmpty},       {"partial", FaultAction::kPartial},
      {"close", FaultAction::kClose}};
  bool known = false;
  // Names are matched exactly and case-sensitively.
  for (const auto& [name, a] : kActions)
    if (parts[0] == name) {
      r.action = a;
      known = true;
    }
  if (!known) {
    Fail(error, "unknown fault action '" + parts[0] + "'");
    return std::nullopt;
  }
  // Keys are applied in order, so a repeated key keeps its last value; the value is everything
  // after the first '='.
  for (size_t i = 1; i < parts.size(); ++i) {
    const auto eq = parts[i].find('=');
    if (eq == std::string::npos) {
      Fail(error, "expected KEY=VALUE, got '" + parts[i] + "'");
      return std::nullopt;
    }
    const std::string key = parts[i].substr(0, eq), value = parts[i].substr(eq + 1);
    long v = 0;
    bool ok = true;
    if (key == "kind") {
      if (value == "any") r.kind = FaultKind::kAny;
      else if (value == "meters") r.kind = FaultKind::kMeters;
      else if (value == "read") r.kind = FaultKind::kRead;
      else if (value == "write") r.kind = FaultKind::kWrite;
      else if (value == "lock") r.kind = FaultKind::kLock;
      else ok = false;
    } else if (key == "item") {
      ok = ParseLong(value, 0, 255, v);
      // item= sets the kind as well, so order matters: "kind=read:item=5" ends as an item rule,
      // while "item=5:kind=read" ends as a read rule and the item is ignored.
      r.kind = FaultKind::kItem;
      r.item = static_cast<int>(v);
    } else if (key == "every") {
      ok = ParseLong(value, 1, 1000000000, v);
      r.every = static_cast<int>(v);
    } else if (key == "p") {
      char* end = nullptr;
      const double p = std::strtod(value.c_str(), &end);
      // Both ends of 0..1 are allowed; p=0 never fires and p=1 always does, because the draw lies
      // in [0,1).
      ok = !value.empty() && *end == '\0' && p >= 0.0 && p <= 1.0;
      r.probability = p;
    } else if (key == "seed") {
      ok = ParseLong(value, 0, 0xFFFFFFFFL, v);
      r.seed = static_cast<uint32_t>(v);
    } else if (key == "ms") {
      ok = ParseLong(value, 0, 600000, v);
      r.delay_ms = static_cast<int>(v);
    } else if (key == "bytes") {
      ok = ParseLong(value, 0, kFrameCapacity, v);
      r.bytes = static_cast<int>(v);
    } else if (key == "after") {
      ok = ParseLong(value, 0, 1000000000, v);
      r.after = static_cast<int>(v);
    } else if (key == "id") {
      ok = ParseLong(value, 0, 255, v);
      r.device_id = static_cast<int>(v);
    } else if (key == "times") {
      ok = ParseLong(value, 0, 1000000000, v);
      r.times = static_cast<int>(v);
    } else {
      Fail(error, "unknown fault key '" + key + "'");
      return std::nullopt;
    }
    if (!ok) {
      Fail(error, "bad value for " + key + ": '" + value + "'");
      return std::nullopt;
    }
  }
  return r;
}

FaultInjector::FaultInjector(std::vector<FaultRule> rules) {
  // Each rule starts with zero counts and its own generator, so two rules with the same seed draw
  // identical sequences.
  for (auto& r : rules) rules_.push_back(State{r, 0, 0, std::mt19937(r.seed)});
}

bool FaultInjector::Matches(const FaultRule& r, const Packet& rq) {
  const bool meters = rq.command() == cmd::kRead && rq.group() == kGroupSystem && rq.channel() == item::kMeters;
  // Rules with a device ID compare it with the frame's device-ID byte before any kind test.
  if (r.device_id >= 0 && rq.frame[off::kDeviceId] != r.device_id) return false;
  switch (r.kind) {
    case FaultKind::kAny: return true;
    case FaultKind::kMeters: return meters;
    case FaultKind::kRead: return rq.command() == cmd::kRead && !meters;
    case FaultKind::kWrite: return rq.command() == cmd::kWrite;
    case FaultKind::kLock: return rq.command() == cmd::kLock;
    case FaultKind::kItem:
      // Item rules match only reads and writes of the system group; locks never match.
      return (rq.command() == cmd::kRead || rq.command() == cmd::kWrite) && rq.group() == kGroupSystem &&
             rq.channel() == r.item;
  }
  return false;
}

FaultDecision FaultInjector::Decide(const Packet& rq) {
  std::lock_guard lock(mu_);
  FaultDecision d;
  // Every matching rule is counted and, with p= set, draws from its generator even after an
  // earlier rule has already fired, so one rule's sequence does not depend on the others.
  for (auto& s : rules_) {
    if (!Matches(s.rule, rq)) continue;
    ++s.matched;
    bool fire = true;
    if (s.rule.every > 0) fire = s.matched % static_cast<uint64_t>(s.rule.every) == 0;
    if (s.rule.probability >= 0) {
      // Drawn for every matching request, so the sequence does not depend on other rules.
      const bool chance = std::uniform_real_distribution<double>(0.0, 1.0)(s.rng) < s.rule.probability;
      fire = fire && chance;
    }
    // With every=3 and after=4, match 3 is passed over and matches 6, 9 and so on fire.
    if (s.matched <= static_cast<uint64_t>(s.rule.after)) fire = false;
    if (s.rule.times >= 0 && s.fired >= s.rule.times) fire = false;
    // Only the first rule that fires decides; later firing rules still count their matches but not
    // a fire.
    if (!fire || d.hit) continue;
    ++s.fired;
    d.hit = true;
    d.action = s.rule.action;
    // The delay is passed on only for delay actions; bytes is copied always but used only by
    // partial.
    d.delay_ms = s.rule.action == FaultAction::kDelay ? s.rule.delay_ms : 0;
    d.bytes = s.rule.bytes;
  }
  return d;
}

bool ApplyFault(const FaultDecision& d, const Packet& rq, std::vector<uint8_t>& reply, uint8_t noise) {
  if (!d.hit) return true;
  switch (d.action) {
    case FaultAction::kDrop:
    case FaultAction::kClose:
      reply.clear();
      return false;
    case FaultAction::kDelay:
      return true;
    case FaultAction::kChecksum: {
      // The checksum sits just before the last byte; XOR with 0xFF makes sure it differs, turning
      // 0x3C into 0xC3.
      const size_t at = reply.size() - 2;
      reply[at] ^= 0xFF;
      return true;
    }
    case FaultAction::kProgram: {
      // The program byte is advanced by one, with kFixedLockProgram wrapping to 0, and the
      // checksum after the data is then recomputed so the frame still validates.
      reply[off::kProgram] = static_cast<uint8_t>((reply[off::kProgram] + 1) % (kFixedLockProgram + 1));
      const int n = reply[off::kLength];
      reply[off::kData + n] = FrameChecksum(reply.data(), n);
      return true;
    }
    case FaultAction::kEmpty: {
      // The real answer is replaced by an empty reply built from the request, using the noise byte
      // drawn by the caller.
      const Packet p = MakeReply(rq, cmd::kEmpty, nullptr, 0, noise);
      reply.assign(p.frame.begin(), p.frame.begin() + p.frame_size());
      return true;
    }
    case FaultAction::kPartial: {
      // With no byte count, half the reply is kept, rounded down: 13 bytes keep 6. A count of 0
      // clears the reply and returns false, so nothing is sent.
      const size_t keep = d.bytes < 0 ? reply.size() / 2 : std::min(reply.size(), static_cast<size_t>(d.bytes));
      reply.resize(keep);
      return keep > 0;
    }
  }
  return true;
}

}  // namespace zorvan
